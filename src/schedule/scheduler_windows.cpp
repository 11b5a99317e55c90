// The Task Scheduler: one task per job in the program's own task folder,
// defined by an XML file (only that form carries "run a missed start as
// soon as possible" and the low priority) and registered with schtasks.exe.
#include "schedule/scheduler.h"
#include "platform/platform.h"
#include "schedule/scheduler_os.h"
#include "utils/text_safety.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

using schedule::Job;

const QString NO_SCHTASKS = QStringLiteral("Schemaläggning är inte möjlig här: schtasks.exe finns inte");
const QString CALL_FAILED = QStringLiteral("schtasks.exe %1 misslyckades: %2");
const QString NO_TEMP = QStringLiteral("Kunde inte skriva uppgiftens beskrivning i den tillfälliga mappen");

using scheduler::os::Call;

QString program()
{
    return QStandardPaths::findExecutable(QStringLiteral("schtasks"));
}

Call schtasks(const QStringList& args)
{
    const QString exe = program();
    if (exe.isEmpty()) {
        Call call;
        call.error = NO_SCHTASKS;
        return call;
    }
    return scheduler::os::run_tool(exe, args);
}

QString task_name(Job job)
{
    return scheduler::job_location() + schedule::job_name(job);
}

}

namespace scheduler {

QString path_from_job(const QString& argument)
{
    return schedule::from_task_argument(argument);
}

std::optional<QDateTime> installed_at(Job)
{
    // The Task Scheduler keeps no time of a task's last change that it reports.
    return std::nullopt;
}

QString job_location()
{
    return QStringLiteral("\\TALVIK Antivirus\\");
}

QString unavailable_reason()
{
    return program().isEmpty() ? NO_SCHTASKS : QString();
}

Result apply(const Schedule& s, const QString& executable, const QString& home, const QString& folder)
{
    if (const QString reason = unavailable_reason(); !reason.isEmpty())
        return {false, reason};
    QTemporaryDir temp;
    if (!temp.isValid())
        return {false, NO_TEMP};
    for (const Job job : {Job::Scan, Job::Update}) {
        const bool on = job == Job::Scan ? s.scan.enabled : s.update.enabled;
        if (!on) {
            // Absent already is as good as deleted.
            if (const Call call = schtasks(
                    {QStringLiteral("/Delete"), QStringLiteral("/TN"), task_name(job), QStringLiteral("/F")});
                !call.ok && schtasks({QStringLiteral("/Query"), QStringLiteral("/TN"), task_name(job)}).ok)
                return {false, CALL_FAILED.arg(QStringLiteral("/Delete"), call.error)};
            continue;
        }
        const QString xml_path = QDir::toNativeSeparators(
            temp.filePath(schedule::job_name(job) + QStringLiteral(".xml")));
        QFile xml(xml_path);
        const QString text = schedule::task_xml(s, job, executable, home, folder, QDate::currentDate());
        QByteArray bytes("\xff\xfe", 2);
        bytes += QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        if (!xml.open(QIODevice::WriteOnly) || xml.write(bytes) != bytes.size())
            return {false, NO_TEMP};
        xml.close();
        // /F replaces a task of the same name: a change is a new definition.
        const Call call = schtasks({QStringLiteral("/Create"), QStringLiteral("/TN"), task_name(job),
                                    QStringLiteral("/XML"), xml_path, QStringLiteral("/F")});
        QFile::remove(xml_path);
        if (!call.ok)
            return {false, CALL_FAILED.arg(QStringLiteral("/Create"), call.error)};
    }
    return {};
}

std::optional<QDateTime> next_run(const Schedule& s, Job job)
{
    // schtasks.exe writes its times in the system's own date format; the
    // rule the task was made from gives the same time without parsing it.
    return schedule::next_run_after(s, job, QDateTime::currentDateTime());
}

}
