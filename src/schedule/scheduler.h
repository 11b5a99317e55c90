#pragma once
#include "schedule/schedule.h"

#include <QDateTime>
#include <QString>
#include <optional>

// The desktop's own scheduler: systemd user timers on Linux (units in
// ~/.config/systemd/user, driven with `systemctl --user`), the Task
// Scheduler on Windows (`schtasks.exe`). The tools are looked up on PATH.
namespace scheduler {

// Why no job can be scheduled here, in one Swedish line; empty when the
// scheduler answers.
QString unavailable_reason();

struct Result {
    bool ok = true;
    QString message; // why not, in Swedish, when !ok
};

// Installs the jobs that `s` switches on, with `executable` (an absolute
// path) as their program started in `folder` (the folder of the settings
// file they are to read), and removes those it switches off. A job that
// could not be installed leaves nothing of itself behind.
Result apply(const Schedule& s, const QString& executable, const QString& home, const QString& folder);

// When the scheduler will next start the job: the time it reports, else
// the time by the job's rule; absent when the job is not installed. `s` is
// what was applied.
std::optional<QDateTime> next_run(const Schedule& s, schedule::Job job);

// Since when the job has been installed as it stands (its last change);
// absent when it is not installed or the scheduler cannot tell.
std::optional<QDateTime> installed_at(schedule::Job job);

// Linux: the folder the unit files go in ($XDG_CONFIG_HOME/systemd/user,
// ~/.config/systemd/user when unset). Windows: the Task Scheduler's folder
// of the program's tasks.
QString job_location();

// A path as a scheduled run was given it, back in its own form (Windows:
// see schedule::task_argument; Linux: unchanged).
QString path_from_job(const QString& argument);

}
