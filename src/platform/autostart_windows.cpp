// The value "TALVIK Antivirus" under the user's Run key, which Windows runs
// at login.
#include "platform/autostart.h"

#include <QSettings>

namespace platform::autostart {

namespace {

const QString RUN_KEY = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString VALUE_NAME = QStringLiteral("TALVIK Antivirus");
const QString NOT_WRITTEN = QStringLiteral("Värdet %1 i registret kan inte skrivas (%2).");
const QString NOT_REMOVED = QStringLiteral("Värdet %1 i registret kan inte tas bort (%2).");

// Any status but AccessError gets the general text, including NoError, which disable() can pass.
QString reason(QSettings::Status status)
{
    return status == QSettings::AccessError ? QStringLiteral("åtkomst nekad") : QStringLiteral("registerfel");
}

}

QString location()
{
    // For display in messages; the functions below open RUN_KEY and name the value separately.
    return RUN_KEY + QLatin1Char('\\') + VALUE_NAME;
}

QString enable(const QString& program, const QStringList& arguments, const QString&)
{
    // The Run key names no working folder: the program finds its own.
    QSettings run(RUN_KEY, QSettings::NativeFormat);
    run.setValue(VALUE_NAME, windows_command_line(program, arguments));
    // setValue() returns nothing, so a failure shows only in status(), read once sync() has
    // written the change.
    run.sync();
    if (run.status() != QSettings::NoError)
        return NOT_WRITTEN.arg(location(), reason(run.status()));
    return QString();
}

QString disable()
{
    QSettings run(RUN_KEY, QSettings::NativeFormat);
    // A value that is not there is success, so disable() can be called again without harm.
    if (!run.contains(VALUE_NAME))
        return QString();
    run.remove(VALUE_NAME);
    run.sync();
    // Looks for the value once more, so a removal that reported no error but left it in place
    // still counts as failed.
    if (run.status() != QSettings::NoError || run.contains(VALUE_NAME))
        return NOT_REMOVED.arg(location(), reason(run.status()));
    return QString();
}

bool enabled()
{
    // Tells only that the value exists, not that its command line names this program.
    return QSettings(RUN_KEY, QSettings::NativeFormat).contains(VALUE_NAME);
}

}
