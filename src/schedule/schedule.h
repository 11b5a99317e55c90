#pragma once
#include "config/settings.h"
#include "history/history_record.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTime>
#include <nlohmann/json.hpp>
#include <optional>

// When the program runs by itself: a scan and a signature update, each on
// its own timer of the desktop's scheduler, started as a headless run.
// Kept in config.json as a group of its own.
struct Schedule {
    enum class ScanTarget { Quick, Home, Folders };
    enum class ScanRepeat { Daily, Weekly };
    enum class UpdateRepeat { Daily, EveryHours };

    struct Scan {
        bool enabled = false;
        ScanTarget target = ScanTarget::Quick;
        QStringList folders; // ScanTarget::Folders
        ScanRepeat repeat = ScanRepeat::Daily;
        int weekday = 1; // ScanRepeat::Weekly: 1 Monday … 7 Sunday
        QTime time{12, 0};
        bool operator==(const Scan&) const = default;
    } scan;

    struct Update {
        bool enabled = false;
        UpdateRepeat repeat = UpdateRepeat::EveryHours;
        QTime time{12, 0}; // UpdateRepeat::Daily
        int hours = 4; // UpdateRepeat::EveryHours, one of HOUR_CHOICES
        bool operator==(const Update&) const = default;
    } update;

    // A run missed while the computer was off or the user logged out runs
    // at the next login.
    bool catch_up = true;

    // The intervals an update may repeat at: those that divide the day, so
    // every interval is the same length.
    static const QList<int> HOUR_CHOICES;

    // The schedule kept in the settings; absent or unreadable members keep
    // their defaults, each unreadable one named in `problems`.
    static Schedule stored(const Settings& settings, QStringList* problems = nullptr);
    // Into the settings, replacing the one kept there, and saved at once.
    bool save_to(Settings& settings) const;

    // The settings' schedule group and its members.
    static Schedule from_json(const nlohmann::ordered_json& group, QStringList* problems = nullptr);
    nlohmann::ordered_json to_json() const;

    // Why this schedule cannot be kept, in one Swedish line; empty when it can.
    QString problem() const;

    bool operator==(const Schedule&) const = default;
};

namespace schedule {

enum class Job { Scan, Update };

// The name of a job's units and tasks: "talvik-antivirus-scan", "…-update".
QString job_name(Job job);

// The program's arguments for a job's headless run (after the executable):
// "--headless" and what it does. `home` is the folder a home scan covers.
QStringList headless_arguments(const Schedule& s, Job job, const QString& home);

// systemd's calendar expression for the job ("*-*-* 02:30:00",
// "Mon *-*-* 02:30:00", "*-*-* 00/4:00:00").
QString on_calendar(const Schedule& s, Job job);

// The random delay the scheduler adds, so that many machines do not ask the
// mirrors at the same minute: seconds.
int randomized_delay_seconds(Job job);

// One word of an ExecStart line, quoted by systemd's rules: in double quotes,
// with '\\' and '"' escaped, '%' doubled (a specifier otherwise) and, in an
// argument, '$' doubled (a variable otherwise; the command itself is not
// expanded). Absent for a word systemd cannot carry (a control character
// such as a line break).
std::optional<QString> systemd_word(const QString& word, bool command = false);

// A folder as a unit's WorkingDirectory= takes it: '%' doubled. Absent for
// one systemd cannot carry: not a whole path, a control character, or a
// blank or backslash at its end (stripped, or read as a line that goes on).
std::optional<QString> systemd_directory(const QString& folder);

// The unit texts for a job: the service runs `executable` with the headless
// arguments at the lowest priority in `folder` (where the settings file of
// the window that made the job is), the timer starts it. Absent when a word
// of the command or the folder cannot be written.
struct Units {
    QString service;
    QString timer;
};
std::optional<Units> systemd_units(const Schedule& s, Job job, const QString& executable, const QString& home,
                                   const QString& folder);


// The Task Scheduler expands %NAME% in a task's arguments and knows no
// escape for '%'. A task's argument therefore holds '|' (which no Windows
// path can hold) for each '%', and the scheduled run turns it back.
QString task_argument(const QString& word);
QString from_task_argument(const QString& word);

// The Task Scheduler's XML definition of a job, started in `folder` (where
// the settings file of the window that made it is); `start_day` dates the
// trigger's first start (its time of day is the job's).
QString task_xml(const Schedule& s, Job job, const QString& executable, const QString& home, const QString& folder,
                 const QDate& start_day);

// When the job next runs after `now` by its own rule (no random delay);
// absent when it is off.
std::optional<QDateTime> next_run_after(const Schedule& s, Job job, const QDateTime& now);

// "måndag 21 december 02:30" (today and tomorrow said so: "i dag 02:30",
// "i morgon 02:30").
QString when_text(const QDateTime& when, const QDateTime& now);

// A time of day as it is being typed into a time field: "3", "03", "03:3",
// "03:30", "3.30", "330", "0330". Hours before a ':' or '.', minutes after
// it; without one, one or two digits are hours, three or four the hours and
// two digits of minutes. Absent when the text cannot become a time.
struct TypedTime {
    QTime time;
    bool complete = false; // nothing more can be typed to it
};
std::optional<TypedTime> typed_time(const QString& typed);

// The last scan as the glance line tells it: "mappskanning i dag 14:52,
// klar, inga hot", or "ingen ännu".
QString last_scan_text(const std::optional<history::RunRecord>& last, const QDateTime& now);

// The line that tells at a glance how protected the computer is: the last
// scan and its outcome, then the next scheduled scan and update.
// "Senaste skanning: … — nästa schemalagda: …"
QString glance_line(const QString& last_scan, const std::optional<QDateTime>& next_scan,
                    const std::optional<QDateTime>& next_update, const QDateTime& now);

}
