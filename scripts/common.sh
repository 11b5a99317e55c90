# Shared by the start and test commands: the packages and the build.
# libssl-dev: SHA-256 from OpenSSL's libcrypto.
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins
  libgl-dev nlohmann-json3-dev libssl-dev)
# qt6-translations-l10n: Qt's own texts (file dialogs, message-box buttons) in Swedish.
RUN_PACKAGES=(clamav clamav-freshclam qt6-translations-l10n fonts-noto-color-emoji fonts-dejavu-core)
# The validators of the desktop entry and the AppStream metainfo; the
# message bus that the notification test starts for itself (Qt D-Bus comes
# with qt6-base-dev).
# ClamAV's daemon and its client, for the resident engine's tests.
# zip: archives nested and encrypted, for what a run could not look into.
# systemd: systemd-analyze checks the schedule's units, systemctl is asked
# for a user manager (none answers in a container, which is tested too).
# libglib2.0-bin: gio launches the autostart entry as a desktop would.
TEST_PACKAGES=(desktop-file-utils appstream dbus clamav-daemon clamdscan systemd zip libglib2.0-bin)

repo_root() { cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd; }

build_preset() {
  local preset="$1"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
}
