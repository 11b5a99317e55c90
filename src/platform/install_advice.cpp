/*
 * Works out the Swedish text that tells a user how to install ClamAV. for_this_system reads the
 * os-release file, parse_os_release turns its lines into an OsRelease, and for_system looks the
 * ids up in FAMILIES and fills in the text. Ids outside that table lead to the general hint and an
 * empty command. Nothing is kept between calls; the constants are the only shared data.
 */
#include "platform/install_advice.h"
#include "platform/platform.h"

#include <QFile>

namespace install_advice {

namespace {

const QString KNOWN = QStringLiteral("Installera ClamAV på %1 i en terminal med\n%2");
const QString UNKNOWN = QStringLiteral("Installera ClamAV på %1 med systemets pakethanterare; paketet heter "
                                       "oftast \"clamav\".");
const QString THIS_SYSTEM = QStringLiteral("det här systemet");

const QString APT = QStringLiteral("sudo apt install clamav clamav-freshclam clamav-daemon");
const QString DNF = QStringLiteral("sudo dnf install clamav clamav-update clamd");
const QString ZYPPER = QStringLiteral("sudo zypper install clamav");
const QString PACMAN = QStringLiteral("sudo pacman -S clamav");

// A family of systems, by the ids it and its derivatives carry.
struct Family {
    // Compared whole, so a variant needs its own entry: "suse" does not cover "opensuse-leap".
    QStringList ids;
    const QString* command;
};

const Family FAMILIES[] = {
    {{QStringLiteral("debian"), QStringLiteral("ubuntu")}, &APT},
    {{QStringLiteral("fedora")}, &DNF},
    {{QStringLiteral("opensuse"), QStringLiteral("suse"), QStringLiteral("opensuse-leap"),
      QStringLiteral("opensuse-tumbleweed"), QStringLiteral("sles")},
     &ZYPPER},
    {{QStringLiteral("arch")}, &PACMAN},
};

QString unquoted(QStringView value)
{
    value = value.trimmed();
    // At least two characters, or a lone quote would count as its own start and end and the length
    // below would turn negative.
    if (value.size() >= 2 && value.front() == value.back()
        && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\''))) {
        const bool escapes = value.front() == QLatin1Char('"');
        value = value.mid(1, value.size() - 2);
        if (!escapes)
            return value.toString();
        QString out;
        out.reserve(value.size());
        for (qsizetype i = 0; i < value.size(); ++i) {
            // The backslash is dropped and the next character taken as it is: a\$b gives a$b. A
            // backslash at the very end has nothing to escape and stays.
            if (value[i] == QLatin1Char('\\') && i + 1 < value.size())
                ++i;
            out += value[i];
        }
        return out;
    }
    return value.toString();
}

const QString* command_of(const QString& id)
{
    for (const Family& family : FAMILIES)
        if (family.ids.contains(id))
            return family.command;
    return nullptr;
}

}

OsRelease parse_os_release(const QByteArray& text)
{
    OsRelease release;
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // -1 is a line without '=', 0 one with an empty key. Only the first '=' divides, so a
        // value may hold more of them.
        if (eq <= 0)
            continue;
        const QString key = line.left(eq);
        const QString value = unquoted(QStringView(line).mid(eq + 1));
        if (key == QLatin1String("ID"))
            release.id = value.toLower();
        else if (key == QLatin1String("ID_LIKE"))
            release.id_like = value.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        else if (key == QLatin1String("PRETTY_NAME"))
            release.pretty_name = value;
    }
    return release;
}

Advice for_system(const OsRelease& release)
{
    Advice advice;
    advice.system = release.pretty_name.isEmpty() ? THIS_SYSTEM : release.pretty_name;
    // The system itself first, then what it derives from, closest first.
    for (const QString& id : QStringList{release.id} + release.id_like) {
        // With id "linuxmint" and id_like "ubuntu debian", the first lookup gives null and the
        // second finds APT. An empty id matches no family.
        if (const QString* command = command_of(id)) {
            advice.command = *command;
            break;
        }
    }
    // Both values go in with one call to arg, so a "%2" inside the system's name is not taken for
    // a place to fill.
    advice.text = advice.command.isEmpty() ? UNKNOWN.arg(advice.system) : KNOWN.arg(advice.system, advice.command);
    return advice;
}

std::optional<Advice> for_this_system()
{
    if (!platform::installs_by_package_manager())
        return std::nullopt;
    // The second path is tried only when the first cannot be opened; what is read of either stops
    // at 64 KiB.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        QFile file(QString::fromLatin1(path));
        if (file.open(QIODevice::ReadOnly))
            return for_system(parse_os_release(file.read(64 * 1024)));
    }
    // Empty fields give "det här systemet" and the general hint.
    return for_system({});
}

}
