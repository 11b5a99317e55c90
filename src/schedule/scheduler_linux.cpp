// systemd user timers: one service and one timer per job, in the user's
// unit folder, reloaded and enabled with `systemctl --user`.
#include "schedule/scheduler.h"
#include "platform/platform.h"
#include "schedule/scheduler_os.h"
#include "utils/text_safety.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <map>

namespace {

using schedule::Job;

const QString NO_SYSTEMCTL = QStringLiteral(
    "Schemaläggning är inte möjlig här: systemctl finns inte (datorn har ingen systemd)");
const QString NO_USER_INSTANCE = QStringLiteral(
    "Schemaläggning är inte möjlig här: ingen systemd-användarinstans svarar (systemctl --user: %1)");
const QString CALL_FAILED = QStringLiteral("systemctl --user %1 misslyckades: %2");
const QString WRITE_FAILED = QStringLiteral("Kunde inte skriva %1: %2");
const QString REMOVE_FAILED = QStringLiteral("Kunde inte ta bort %1");
const QString BAD_WORD = QStringLiteral(
    "Programmets sökväg eller en mapp att skanna innehåller ett styrtecken och kan inte skrivas i en systemd-enhet");
const QString BAD_FOLDER = QStringLiteral(
    "Mappen med config.json (%1) kan inte skrivas som arbetsmapp i en systemd-enhet: den innehåller ett styrtecken "
    "eller slutar med ett blanksteg eller ett omvänt snedstreck");

using scheduler::os::Call;

// Looks the tool up anew on each call. A missing systemctl comes back as a failed Call whose error
// is exactly NO_SYSTEMCTL; unavailable_reason compares against that text to tell this case from a
// user instance that does not answer, so the text must stay unwrapped here.
Call systemctl(const QStringList& args)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("systemctl"));
    if (program.isEmpty()) {
        Call call;
        call.error = NO_SYSTEMCTL;
        return call;
    }
    return scheduler::os::run_tool(program, QStringList{QStringLiteral("--user")} + args);
}

QString unit_path(Job job, const char* suffix)
{
    return QDir(scheduler::job_location()).filePath(schedule::job_name(job) + QLatin1String(suffix));
}

QString timer_name(Job job)
{
    return schedule::job_name(job) + QStringLiteral(".timer");
}

// A unit file as it was before this change: restored when the change fails.
struct Previous {
    QString path;
    std::optional<QByteArray> bytes; // absent: there was none
};

// Must be called before the path is written. A path that cannot be opened is recorded as having
// had no file, which tells restore to remove what was put there.
Previous remember(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {path, std::nullopt};
    return {path, file.readAll()};
}

// QSaveFile writes to a temporary file and replaces the real one in commit(), so a failure at any
// of the three steps leaves the earlier unit file as it was.
bool write_file(const QString& path, const QByteArray& bytes, QString* error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = WRITE_FAILED.arg(text_safety::escape_controls(path), file.errorString());
        return false;
    }
    return true;
}

// Undoes file changes only: once the manager has been told to reload, the caller must reload it
// again afterwards. Errors are dropped because the caller is already returning the failure that
// led here.
void restore(const QList<Previous>& previous)
{
    for (const Previous& p : previous) {
        if (p.bytes) {
            QString ignored;
            write_file(p.path, *p.bytes, &ignored);
        } else {
            QFile::remove(p.path);
        }
    }
}

}

namespace scheduler {

QString path_from_job(const QString& argument)
{
    return argument;
}

std::optional<QDateTime> installed_at(Job job)
{
    // The timer's unit file is written whenever the job is set up or changed.
    const QFileInfo timer(unit_path(job, ".timer"));
    if (!timer.exists())
        return std::nullopt;
    return timer.lastModified().toUTC();
}

QString job_location()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative path counts as unset, as the XDG base directory rules ask; otherwise the unit
    // folder would depend on the working directory.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir(platform::home_dir()).filePath(QStringLiteral(".config"));
    return QDir(config).filePath(QStringLiteral("systemd/user"));
}

QString unavailable_reason()
{
    // A query that changes nothing but needs an answer from the user's manager, so its success
    // shows both that the tool exists and that the instance is running.
    const Call probe = systemctl({QStringLiteral("show-environment")});
    if (probe.ok)
        return QString();
    if (probe.error == NO_SYSTEMCTL)
        return NO_SYSTEMCTL;
    return NO_USER_INSTANCE.arg(probe.error);
}

// The order matters: checks and unit texts first, then removals, then writing, then one reload,
// then enable and restart. Nothing on disk is touched until the reason check, the folder check and
// the texts of the enabled jobs have passed.
Result apply(const Schedule& s, const QString& executable, const QString& home, const QString& folder)
{
    if (const QString reason = unavailable_reason(); !reason.isEmpty())
        return {false, reason};
    // The folder is only needed for a job that will be installed, so switching both jobs off works
    // even from a folder that no unit could name.
    if ((s.scan.enabled || s.update.enabled) && !schedule::systemd_directory(folder))
        return {false, BAD_FOLDER.arg(text_safety::escape_controls(folder))};

    const Job jobs[] = {Job::Scan, Job::Update};
    auto enabled = [&s](Job job) { return job == Job::Scan ? s.scan.enabled : s.update.enabled; };
    std::map<Job, schedule::Units> units;
    for (const Job job : jobs) {
        if (!enabled(job))
            continue;
        // Texts for both jobs are made before the first change, so a word that cannot be written
        // in one job does not leave the other half applied.
        const auto texts = schedule::systemd_units(s, job, executable, home, folder);
        if (!texts)
            return {false, BAD_WORD};
        units[job] = *texts;
    }

    // Jobs switched off: stopped, disabled and their files gone.
    bool removed = false;
    for (const Job job : jobs) {
        // The timer file is the mark of an installed job. A job that is off and has no such file
        // is skipped without calling systemctl.
        if (enabled(job) || !QFileInfo::exists(unit_path(job, ".timer")))
            continue;
        // Comes before the files are deleted, since systemctl needs the unit file to know which
        // links disable should take away. The result is not checked; only a file that stays behind
        // counts as a failure.
        systemctl({QStringLiteral("disable"), QStringLiteral("--now"), timer_name(job)});
        for (const char* suffix : {".timer", ".service"}) {
            const QString path = unit_path(job, suffix);
            if (QFileInfo::exists(path) && !QFile::remove(path))
                return {false, REMOVE_FAILED.arg(text_safety::escape_controls(path))};
        }
        // Makes the reload below happen even when no unit is written, so that the manager drops
        // the deleted ones.
        removed = true;
    }

    // Jobs switched on or changed: written, then loaded and started.
    QList<Previous> previous;
    if (!units.empty() && !QDir().mkpath(job_location()))
        return {
            false,
            WRITE_FAILED.arg(text_safety::escape_controls(job_location()), QStringLiteral("mappen kan inte skapas"))};
    for (const auto& [job, texts] : units) {
        for (const auto& [suffix, text] : {std::pair{".service", texts.service}, std::pair{".timer", texts.timer}}) {
            const QString path = unit_path(job, suffix);
            // Recorded before the write, so the list also covers the file whose write fails. If
            // the scan's service is written and its timer is not, restore handles both paths.
            previous << remember(path);
            QString error;
            if (!write_file(path, text.toUtf8(), &error)) {
                restore(previous);
                return {false, error};
            }
        }
    }
    // With both jobs off and none installed there is nothing for the manager to read again.
    if (units.empty() && !removed)
        return {};
    const QStringList reload{QStringLiteral("daemon-reload")};
    if (const Call call = systemctl(reload); !call.ok) {
        restore(previous);
        // The files are back in their earlier state, so the manager is asked to read them once
        // more. The error returned is that of the first reload.
        systemctl(reload);
        return {false, CALL_FAILED.arg(reload.join(QLatin1Char(' ')), call.error)};
    }
    for (const auto& [job, texts] : units) {
        // enable for the next login, restart so that a changed time counts now.
        for (const QStringList& args : {QStringList{QStringLiteral("enable"), timer_name(job)},
                                        QStringList{QStringLiteral("restart"), timer_name(job)}}) {
            if (const Call call = systemctl(args); !call.ok) {
                for (const auto& [other, unused] : units)
                    systemctl({QStringLiteral("disable"), QStringLiteral("--now"), timer_name(other)});
                restore(previous);
                systemctl(reload);
                return {false, CALL_FAILED.arg(args.join(QLatin1Char(' ')), call.error)};
            }
        }
    }
    return {};
}

std::optional<QDateTime> next_run(const Schedule& s, Job job)
{
    if (job == Job::Scan ? !s.scan.enabled : !s.update.enabled)
        return std::nullopt;
    if (!QFileInfo::exists(unit_path(job, ".timer")))
        return std::nullopt;
    // With unix timestamps the value is an @ followed by seconds since 1970: "@1700000000" loses
    // its first character and becomes the number 1700000000. A failed call, an empty answer,
    // another format or a number that is not positive falls through to the job's own rule.
    const Call call = systemctl({QStringLiteral("show"), timer_name(job), QStringLiteral("--timestamp=unix"),
                                 QStringLiteral("--property=NextElapseUSecRealtime"), QStringLiteral("--value")});
    const QString value = call.out.trimmed();
    if (call.ok && value.startsWith(QLatin1Char('@'))) {
        bool number = false;
        const qint64 seconds = value.mid(1).toLongLong(&number);
        if (number && seconds > 0)
            return QDateTime::fromSecsSinceEpoch(seconds);
    }
    // A manager that does not say (not started yet): the timer's own rule.
    return schedule::next_run_after(s, job, QDateTime::currentDateTime());
}

}
