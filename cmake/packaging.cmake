# Installed layout and the Debian package.
install(TARGETS talvik-antivirus RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
