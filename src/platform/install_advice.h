#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// How to install ClamAV on the running system, for the setup dialog of a
// machine without it. Linux systems are told apart by their os-release
// file; Windows has no package manager to name and keeps the download page.
namespace install_advice {

// The fields of an os-release file that tell the system apart.
struct OsRelease {
    QString id; // "debian", "ubuntu", "fedora", ...
    QStringList id_like; // the systems it derives from, closest first
    QString pretty_name; // "Debian GNU/Linux 12 (bookworm)"
};

// Reads KEY=value lines, values quoted with " or ' or bare, with the
// shell's backslash escapes inside double quotes; comments and other lines
// are skipped.
OsRelease parse_os_release(const QByteArray& text);

struct Advice {
    QString system; // the system's name as the advice gives it
    QString command; // the one command that installs the three parts; empty when not known
    QString text; // the whole advice, in Swedish
};

// The advice for a system: the package manager's command for Debian,
// Ubuntu and their kin, Fedora and its kin, openSUSE and Arch; for any other
// system a hint to look for the package "clamav".
Advice for_system(const OsRelease& release);

// The running system's advice: from /etc/os-release (or /usr/lib/os-release);
// absent on Windows, where the download page is the way.
std::optional<Advice> for_this_system();

}
