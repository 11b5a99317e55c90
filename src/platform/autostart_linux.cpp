// The XDG autostart entry: $XDG_CONFIG_HOME/autostart/ (~/.config/autostart/
// when that is unset or not absolute), a desktop entry that the session
// starts at login.
#include "platform/autostart.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstring>

namespace platform::autostart {

namespace {

const QString NO_FOLDER = QStringLiteral("Mappen %1 kan inte skapas (%2), så programmet kan inte startas vid "
                                         "inloggning.");
const QString NOT_WRITTEN = QStringLiteral("Autostartfilen %1 kan inte skrivas (%2).");
const QString NOT_REMOVED = QStringLiteral("Autostartfilen %1 kan inte tas bort (%2).");
const QString ENTRY_NAME = QStringLiteral("se.talvik.Antivirus.desktop");

// Puts an errno value into words for the messages above; one without a text of its own gets the
// system's, in the system's language.
QString reason(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return QStringLiteral("åtkomst nekad");
    case EROFS:
        return QStringLiteral("filsystemet är skrivskyddat");
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("disken är full");
    case ENOTDIR:
    case EEXIST:
        return QStringLiteral("en fil står där en mapp ska vara");
    case EISDIR:
        return QStringLiteral("en mapp står där filen ska vara");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

QString autostart_dir()
{
    const QString config_home = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An unset variable reads as empty, which is not absolute, so it takes the same fallback as a
    // relative path.
    const QString base = QDir::isAbsolutePath(config_home) ? config_home : home_dir() + QStringLiteral("/.config");
    return QDir::cleanPath(base + QStringLiteral("/autostart"));
}

}

QString location()
{
    return autostart_dir() + QLatin1Char('/') + ENTRY_NAME;
}

QString enable(const QString& program, const QStringList& arguments, const QString& working_dir)
{
    const QString dir = autostart_dir();
    // errno is cleared before each step because a successful call leaves it alone, and an old
    // value would then be reported as the reason. Where it is still 0 after a failure, a likely
    // code stands in.
    errno = 0;
    if (!QDir().mkpath(dir) || !QFileInfo(dir).isDir()) {
        const int error = errno ? errno : ENOTDIR;
        // Both values go into one arg() call, so a "%2" within the path is not replaced by the
        // reason.
        return NO_FOLDER.arg(dir, reason(error));
    }
    const QString path = location();
    if (QFileInfo(path).isDir())
        return NOT_WRITTEN.arg(path, reason(EISDIR));
    // QSaveFile writes to a temporary file and commit() renames it into place, so an earlier entry
    // stays whole until the new one is complete.
    QSaveFile file(path);
    errno = 0;
    if (!file.open(QIODevice::WriteOnly)) {
        const int error = errno ? errno : EACCES;
        return NOT_WRITTEN.arg(path, reason(error));
    }
    const QByteArray text = desktop_entry(program, arguments, working_dir).toUtf8();
    errno = 0;
    if (file.write(text) != text.size() || !file.commit()) {
        // Read before cancelWriting(), whose own system calls may change errno.
        const int error = errno ? errno : EIO;
        file.cancelWriting();
        return NOT_WRITTEN.arg(path, reason(error));
    }
    return QString();
}

QString disable()
{
    const QString path = location();
    // exists() follows links and is false for one whose target is gone, so the link itself is
    // asked for too; otherwise it would be left behind.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return QString();
    errno = 0;
    if (!QFile::remove(path))
        return NOT_REMOVED.arg(path, reason(errno ? errno : EACCES));
    return QString();
}

bool enabled()
{
    // A link to a regular file counts as an entry, a folder or a broken link does not. The
    // contents are not looked at.
    return QFileInfo(location()).isFile();
}

}
