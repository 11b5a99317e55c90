# Installed layout and the Debian package.
#
# bin/talvik-antivirus
# share/talvik-antivirus/manual.html
# share/talvik-antivirus/assets/{talvik.ico,talvik_logo_small.png}
# share/applications/se.talvik.Antivirus.desktop   (files and folders, the "Skanna med" action)
# share/kio/servicemenus/talvik-antivirus-scan.desktop  (Dolphin's context menu)
# share/file-manager/actions/talvik-antivirus-scan.desktop (file managers reading action files)
# share/metainfo/se.talvik.Antivirus.metainfo.xml   (software centres)
# share/icons/hicolor/<size>/apps/se.talvik.Antivirus.png
# share/doc/talvik-antivirus/copyright                (GPL-3.0-or-later)
#
# The program tells it runs installed by <exe dir>/../share/talvik-antivirus/assets.
install(TARGETS talvik-antivirus RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES
  ${CMAKE_CURRENT_SOURCE_DIR}/assets/talvik.ico
  ${CMAKE_CURRENT_SOURCE_DIR}/assets/talvik_logo_small.png
  DESTINATION ${TALVIK_DATA_SUBDIR}/assets)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/manual.html DESTINATION ${TALVIK_DATA_SUBDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/talvik-antivirus)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/se.talvik.Antivirus.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/talvik-antivirus-scan.servicemenu.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/kio/servicemenus
  RENAME talvik-antivirus-scan.desktop)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/talvik-antivirus-scan.action.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/file-manager/actions
  RENAME talvik-antivirus-scan.desktop)

# Software centres show the picture from a web address: where the project
# publishes its main window's screenshot (docs/images/window_main.png).
set(TALVIK_SCREENSHOT_URL "https://talvik-antivirus.example/screenshots/window_main.png"
  CACHE STRING "Web address of the main window's screenshot, for the AppStream metainfo")
# The release date follows SOURCE_DATE_EPOCH when that is set.
string(TIMESTAMP TALVIK_RELEASE_DATE "%Y-%m-%d" UTC)
set(TALVIK_METAINFO_FILE "${CMAKE_CURRENT_BINARY_DIR}/packaging/se.talvik.Antivirus.metainfo.xml")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/se.talvik.Antivirus.metainfo.xml.in
  "${TALVIK_METAINFO_FILE}" @ONLY)
install(FILES "${TALVIK_METAINFO_FILE}" DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 32 48 256)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/assets/hicolor/talvik-antivirus-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
    RENAME se.talvik.Antivirus.png)
endforeach()

# The manual's screenshots: the program in prepared states (scripts/take_screenshots.sh).
add_executable(talvik-screenshot-helper EXCLUDE_FROM_ALL tools/screenshots/screenshot_helper.cpp)
target_link_libraries(talvik-screenshot-helper PRIVATE talvik_gui)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "talvik-antivirus")
set(CPACK_PACKAGE_VENDOR "TALVIK Antivirus")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# Free software under the GNU General Public License, version 3 or later.
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_CURRENT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop front end for the ClamAV scanner and updater (Swedish)")
set(CPACK_PACKAGE_DESCRIPTION
"TALVIK Antivirus drives ClamAV's clamscan and freshclam and shows what they
report as a live, colour-coded log: scans of a file, a folder or the usual
places of malware, signature updates, and repairs of the updater's
configuration. Swedish user interface.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "TALVIK Antivirus <talvik-antivirus@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The run-time libraries come from the binary when dpkg-shlibdeps is there,
# else from this list; the platform plugins, Qt's own Swedish texts (file
# dialogs, message-box buttons) and ClamAV are always named.
find_program(TALVIK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TALVIK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n, clamav, clamav-freshclam")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6core6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6widgets6 (>= 6.4), libstdc++6 (>= 12), libssl3 (>= 3.0), qt6-qpa-plugins, qt6-translations-l10n, clamav, clamav-freshclam")
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji, fonts-dejavu-core")
# The resident scan engine: ClamAV's daemon and its client, when installed.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "clamav-daemon")
include(CPack)
