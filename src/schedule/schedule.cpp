/*
 * Keeps the schedule for scans and signature updates and translates it for everything that needs
 * it. A Schedule is read from the settings group member by member, with defaults standing in for
 * what cannot be read, and is written back whole. From it the free functions build either a
 * systemd service and timer or a Windows task, both running the same headless command line. The
 * next run is computed separately by next_run_after, so its rules must stay in step with
 * on_calendar and task_xml. The last functions word times for the user and parse a time being
 * typed.
 */
#include "schedule/schedule.h"
#include "platform/platform.h"
#include "utils/text_safety.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <array>

using json = nlohmann::ordered_json;

// Each choice divides 24, so runs counted from midnight stay evenly spaced across the day's end.
// With 5 the last run would be at 20:00 and the next at 00:00, four hours later. from_json accepts
// no other value, which also keeps zero out of the division in next_run_after.
const QList<int> Schedule::HOUR_CHOICES = {1, 2, 3, 4, 6, 8, 12};

namespace {

// The day tables start on Monday to match Qt's dayOfWeek and the stored weekday, both 1 for Monday
// to 7 for Sunday; they are indexed with that number minus one.
const std::array<const char*, 7> SYSTEMD_DAYS = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const std::array<const char*, 7> TASK_DAYS = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                              "Friday", "Saturday", "Sunday"};
const std::array<const char*, 7> SWEDISH_DAYS = {"måndag", "tisdag", "onsdag", "torsdag", "fredag", "lördag", "söndag"};
const std::array<const char*, 12> SWEDISH_MONTHS = {"januari",   "februari", "mars",     "april",
                                                    "maj",       "juni",     "juli",     "augusti",
                                                    "september", "oktober",  "november", "december"};

const QString NO_FOLDERS = QStringLiteral("Välj minst en mapp att skanna");
const QString FOLDER_MISSING = QStringLiteral("Mappen finns inte: %1");
const QString FOLDER_UNWRITABLE_NAME = QStringLiteral("Mappens namn kan inte skrivas i schemat (ett styrtecken): %1");
const QString BAD_MEMBER = QStringLiteral("%1.%2 kan inte läsas; standardvärdet används");
const QString BAD_GROUP = QStringLiteral("%1 kan inte läsas; inget är schemalagt");

// Shared by the settings, the timers and the texts shown to the user. Seconds are dropped, so the
// calendar expression and the task's start time append ":00" themselves.
QString time_text(const QTime& t)
{
    return t.toString(QStringLiteral("HH:mm"));
}

std::string to_std(const QString& s)
{
    return s.toUtf8().toStdString();
}

QString from_std(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A member read with a fallback: the type must match, else the default stays
// and the member is named.
template <class T, class Read>
void read_member(const json& object, const char* prefix, const char* name, T& out, Read read, QStringList* problems)
{
    // An absent member is no problem: the default stays and nothing is reported. Only a value that
    // is present but unreadable gets a message.
    const auto it = object.find(name);
    if (it == object.end())
        return;
    if (std::optional<T> value = read(*it)) {
        out = *value;
        return;
    }
    if (problems)
        *problems << BAD_MEMBER.arg(setting_keys::name(setting_keys::Key::Schedule),
                                    QString::fromLatin1(prefix) + QString::fromLatin1(name));
}

std::optional<bool> as_bool(const json& v)
{
    return v.is_boolean() ? std::optional<bool>(v.get<bool>()) : std::nullopt;
}

std::optional<QTime> as_time(const json& v)
{
    if (!v.is_string())
        return std::nullopt;
    const QTime t = QTime::fromString(from_std(v.get<std::string>()), QStringLiteral("HH:mm"));
    return t.isValid() ? std::optional<QTime>(t) : std::nullopt;
}

// The comparison is exact, case included, so the texts listed by the callers must be the very ones
// to_json writes, or a saved choice would be refused on the next load.
template <class E>
std::optional<E> as_choice(const json& v, std::initializer_list<std::pair<const char*, E>> choices)
{
    if (!v.is_string())
        return std::nullopt;
    for (const auto& [text, value] : choices)
        if (v.get<std::string>() == text)
            return value;
    return std::nullopt;
}

// Built on either system: the separators are written out.
QString windows_path(const QString& path)
{
    QString out = path;
    return out.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

// Replaces &, <, > and the double quote, which suffices for text between tags, the only place
// task_xml puts it.
QString xml_escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

}

// Without a stored group the result is a default Schedule and no problem is added; a group that
// exists but is damaged is reported by from_json.
Schedule Schedule::stored(const Settings& settings, QStringList* problems)
{
    const auto group = settings.get_group(setting_keys::Key::Schedule);
    return group ? from_json(*group, problems) : Schedule();
}

bool Schedule::save_to(Settings& settings) const
{
    return settings.save_group(setting_keys::Key::Schedule, to_json());
}

// Never fails as a whole: each member is judged alone, so a bad time costs only the time and the
// rest is kept. Pass a null problems to skip the messages.
Schedule Schedule::from_json(const json& group, QStringList* problems)
{
    Schedule s;
    const json* root = &group;
    if (!root->is_object()) {
        if (problems)
            *problems << BAD_GROUP.arg(setting_keys::name(setting_keys::Key::Schedule));
        return s;
    }
    read_member(*root, "", "catch_up", s.catch_up, as_bool, problems);
    if (const auto scan = root->find("scan"); scan != root->end() && scan->is_object()) {
        read_member(*scan, "scan.", "enabled", s.scan.enabled, as_bool, problems);
        read_member(
            *scan, "scan.", "target", s.scan.target,
            [](const json& v) {
                return as_choice<ScanTarget>(
                    v, {{"quick", ScanTarget::Quick}, {"home", ScanTarget::Home}, {"folders", ScanTarget::Folders}});
            },
            problems);
        read_member(
            *scan, "scan.", "folders", s.scan.folders,
            [](const json& v) -> std::optional<QStringList> {
                if (!v.is_array())
                    return std::nullopt;
                QStringList out;
                for (const json& item : v) {
                    // One item that is not a string rejects the entire list. A partly read list
                    // would silently scan fewer folders than were chosen.
                    if (!item.is_string())
                        return std::nullopt;
                    out << from_std(item.get<std::string>());
                }
                return out;
            },
            problems);
        read_member(
            *scan, "scan.", "repeat", s.scan.repeat,
            [](const json& v) {
                return as_choice<ScanRepeat>(v, {{"daily", ScanRepeat::Daily}, {"weekly", ScanRepeat::Weekly}});
            },
            problems);
        read_member(
            *scan, "scan.", "weekday", s.scan.weekday,
            [](const json& v) -> std::optional<int> {
                // The range matters beyond this function: on_calendar and task_xml index their day
                // tables with weekday - 1 and do not check it again.
                if (!v.is_number_integer() || v.get<int>() < 1 || v.get<int>() > 7)
                    return std::nullopt;
                return v.get<int>();
            },
            problems);
        read_member(*scan, "scan.", "time", s.scan.time, as_time, problems);
    }
    if (const auto update = root->find("update"); update != root->end() && update->is_object()) {
        read_member(*update, "update.", "enabled", s.update.enabled, as_bool, problems);
        read_member(
            *update, "update.", "repeat", s.update.repeat,
            [](const json& v) {
                return as_choice<UpdateRepeat>(
                    v, {{"daily", UpdateRepeat::Daily}, {"every_hours", UpdateRepeat::EveryHours}});
            },
            problems);
        read_member(*update, "update.", "time", s.update.time, as_time, problems);
        read_member(
            *update, "update.", "hours", s.update.hours,
            [](const json& v) -> std::optional<int> {
                if (!v.is_number_integer() || !HOUR_CHOICES.contains(v.get<int>()))
                    return std::nullopt;
                return v.get<int>();
            },
            problems);
    }
    return s;
}

// Writes both jobs in full, even a disabled one, so that switching a job off does not lose its
// time, folders or interval. Names and texts here must match those from_json looks for.
json Schedule::to_json() const
{
    json folders = json::array();
    for (const QString& folder : scan.folders)
        folders.push_back(to_std(folder));
    const char* target_text = scan.target == ScanTarget::Quick ? "quick"
        : scan.target == ScanTarget::Home                      ? "home"
                                                               : "folders";
    json out = json::object();
    // The JSON library makes an object of a braced list when every element is a pair starting with
    // a string; an element of another shape would turn the whole list into an array.
    out["scan"] = {
        {"enabled", scan.enabled}, {"target", target_text},
        {"folders", folders},      {"repeat", scan.repeat == ScanRepeat::Daily ? "daily" : "weekly"},
        {"weekday", scan.weekday}, {"time", to_std(time_text(scan.time))},
    };
    out["update"] = {
        {"enabled", update.enabled},
        {"repeat", update.repeat == UpdateRepeat::Daily ? "daily" : "every_hours"},
        {"time", to_std(time_text(update.time))},
        {"hours", update.hours},
    };
    out["catch_up"] = catch_up;
    return out;
}

// Returns an empty string when the schedule can be used, otherwise a message about the first
// obstacle. Only an enabled folder scan can have one. The answer depends on the disk at the time
// of the call, so a folder removed later is not noticed until it is asked again.
QString Schedule::problem() const
{
    if (!scan.enabled || scan.target != ScanTarget::Folders)
        return QString();
    if (scan.folders.isEmpty())
        return NO_FOLDERS;
    for (const QString& folder : scan.folders) {
        // Tested before the disk is asked, so a name with a control character gets its own message
        // even if the folder exists. The escaping keeps such characters from reaching the display
        // raw.
        if (!schedule::systemd_word(folder))
            return FOLDER_UNWRITABLE_NAME.arg(text_safety::escape_controls(folder));
        if (!QFileInfo(folder).isDir())
            return FOLDER_MISSING.arg(text_safety::escape_controls(folder));
    }
    return QString();
}

namespace schedule {

// The timer's Unit line names this plus ".service", so the service file must be installed under
// the same name for the timer to find it.
QString job_name(Job job)
{
    return job == Job::Scan ? QStringLiteral("talvik-antivirus-scan") : QStringLiteral("talvik-antivirus-update");
}

// Gives one plain argument per entry, without quoting: systemd_units and task_xml each add their
// own. An empty folder list would yield "--scan --" with nothing after it, which is the case
// problem() reports beforehand.
QStringList headless_arguments(const Schedule& s, Job job, const QString& home)
{
    QStringList args{QStringLiteral("--headless"), QStringLiteral("--scheduled")};
    if (job == Job::Update)
        return args << QStringLiteral("--update");
    switch (s.scan.target) {
    case Schedule::ScanTarget::Quick:
        return args << QStringLiteral("--quick-scan");
    case Schedule::ScanTarget::Home:
        return args << QStringLiteral("--scan") << home;
    case Schedule::ScanTarget::Folders:
        break;
    }
    // "--" ends the options: a folder whose name starts with '-' is a folder.
    return args << QStringLiteral("--scan") << QStringLiteral("--") << s.scan.folders;
}

// Builds systemd's calendar syntax. Every 6 hours becomes "*-*-* 00/6:00:00", meaning 00, 06, 12
// and 18 o'clock; a weekly scan with weekday 1 at 09:30 becomes "Mon *-*-* 09:30:00".
QString on_calendar(const Schedule& s, Job job)
{
    if (job == Job::Update) {
        if (s.update.repeat == Schedule::UpdateRepeat::EveryHours)
            return QStringLiteral("*-*-* 00/%1:00:00").arg(s.update.hours);
        return QStringLiteral("*-*-* %1:00").arg(time_text(s.update.time));
    }
    const QString daily = QStringLiteral("*-*-* %1:00").arg(time_text(s.scan.time));
    if (s.scan.repeat == Schedule::ScanRepeat::Weekly)
        return QString::fromLatin1(SYSTEMD_DAYS[static_cast<std::size_t>(s.scan.weekday - 1)]) + QLatin1Char(' ')
            + daily;
    return daily;
}

// Up to 5 minutes for a scan and 15 for an update, used by both the timer and the task.
// next_run_after leaves it out, so a run may start that much later than the time shown.
int randomized_delay_seconds(Job job)
{
    return job == Job::Scan ? 300 : 900;
}

// Quotes one word for an ExecStart line. Backslash and double quote get a backslash in front,
// while % and $ are doubled because systemd would otherwise expand them: the argument 5%$x becomes
// "5%%$$x". In the command itself, the first word, systemd does not expand $, so it stays single
// there. Control characters give nullopt, since a line break would end the setting.
std::optional<QString> systemd_word(const QString& word, bool command)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : word) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return std::nullopt;
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out += QLatin1Char('\\');
        else if (c == QLatin1Char('%') || (c == QLatin1Char('$') && !command))
            out += c;
        out += c;
    }
    return out + QLatin1Char('"');
}

// WorkingDirectory takes the rest of the line as it stands, without quotes, so only % is doubled.
// A final backslash would join the next line to this one and trailing space would be stripped,
// hence both are refused. An empty folder already fails the first test, which keeps back() from
// being called on it.
std::optional<QString> systemd_directory(const QString& folder)
{
    if (!folder.startsWith(QLatin1Char('/')) || folder.endsWith(QLatin1Char('\\')) || folder.back().isSpace())
        return std::nullopt;
    QString out;
    for (const QChar c : folder) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return std::nullopt;
        if (c == QLatin1Char('%'))
            out += c;
        out += c;
    }
    return out;
}

// Gives both units or none: a single word or folder that cannot be written makes the result
// nullopt, so no unit is built around a shortened command.
std::optional<Units> systemd_units(const Schedule& s, Job job, const QString& executable, const QString& home,
                                   const QString& folder)
{
    const auto directory = systemd_directory(folder);
    if (!directory)
        return std::nullopt;
    QStringList words;
    const QStringList command = QStringList{executable} + headless_arguments(s, job, home);
    for (qsizetype i = 0; i < command.size(); ++i) {
        const auto quoted = systemd_word(command[i], i == 0);
        if (!quoted)
            return std::nullopt;
        words << *quoted;
    }
    const QString what = job == Job::Scan ? QStringLiteral("schemalagd skanning")
                                          : QStringLiteral("schemalagd uppdatering av virusdefinitioner");
    Units units;
    // The values go in through one arg call, which fills all places in a single pass. With chained
    // calls, a "%3" inside a folder name would be taken for a place to fill.
    units.service = QStringLiteral("[Unit]\n"
                                   "Description=TALVIK Antivirus: %1\n"
                                   "\n"
                                   "[Service]\n"
                                   "Type=oneshot\n"
                                   "WorkingDirectory=%2\n"
                                   "ExecStart=%3\n"
                                   "Nice=19\n"
                                   "IOSchedulingClass=idle\n")
                        .arg(what, *directory, words.join(QLatin1Char(' ')));
    // Persistent makes systemd catch up on a run missed while the machine was off. Chained arg
    // calls work here because none of the inserted values contains a percent sign.
    units.timer = QStringLiteral("[Unit]\n"
                                 "Description=TALVIK Antivirus: %1 (timer)\n"
                                 "\n"
                                 "[Timer]\n"
                                 "OnCalendar=%2\n"
                                 "Persistent=%3\n"
                                 "RandomizedDelaySec=%4\n"
                                 "Unit=%5.service\n"
                                 "\n"
                                 "[Install]\n"
                                 "WantedBy=timers.target\n")
                      .arg(what, on_calendar(s, job), s.catch_up ? QStringLiteral("true") : QStringLiteral("false"))
                      .arg(randomized_delay_seconds(job))
                      .arg(job_name(job));
    return units;
}

// Task Scheduler may expand %NAME% in arguments, so % travels as |, a character Windows does not
// allow in file names. The swap comes before the quoting, and from_task_argument undoes it in the
// started program.
QString task_argument(const QString& word)
{
    return platform::windows_argument(QString(word).replace(QLatin1Char('%'), QLatin1Char('|')));
}

QString from_task_argument(const QString& word)
{
    return QString(word).replace(QLatin1Char('|'), QLatin1Char('%'));
}

// Builds the task definition on a copy of the schedule, because the folders must have backslashes
// before headless_arguments puts them in the command line. start_day is the first day the trigger
// applies; the time of day comes from the schedule.
QString task_xml(const Schedule& schedule, Job job, const QString& executable, const QString& home,
                 const QString& start_folder, const QDate& start_day)
{
    Schedule s = schedule;
    for (QString& folder : s.scan.folders)
        folder = windows_path(folder);
    QStringList args;
    for (const QString& arg : headless_arguments(s, job, windows_path(home)))
        args << task_argument(arg);
    const bool hourly = job == Job::Update && s.update.repeat == Schedule::UpdateRepeat::EveryHours;
    const bool weekly = job == Job::Scan && s.scan.repeat == Schedule::ScanRepeat::Weekly;
    // An hourly update is anchored at midnight, not at the stored time, so its runs fall on the
    // same hours as in on_calendar and next_run_after.
    const QTime at = hourly ? QTime(0, 0) : job == Job::Scan ? s.scan.time : s.update.time;
    QString repeat;
    if (weekly) {
        repeat = QStringLiteral("      <ScheduleByWeek>\n"
                                "        <WeeksInterval>1</WeeksInterval>\n"
                                "        <DaysOfWeek><%1 /></DaysOfWeek>\n"
                                "      </ScheduleByWeek>\n")
                     .arg(QString::fromLatin1(TASK_DAYS[static_cast<std::size_t>(s.scan.weekday - 1)]));
    } else {
        repeat = QStringLiteral("      <ScheduleByDay>\n"
                                "        <DaysInterval>1</DaysInterval>\n"
                                "      </ScheduleByDay>\n");
    }
    // The trigger itself fires daily at 00:00 and repeats within that day: 6 hours gives PT6H over
    // P1D, so 00, 06, 12 and 18 o'clock, after which the next day's trigger takes over.
    const QString repetition = hourly ? QStringLiteral("      <Repetition>\n"
                                                       "        <Interval>PT%1H</Interval>\n"
                                                       "        <Duration>P1D</Duration>\n"
                                                       "      </Repetition>\n")
                                            .arg(s.update.hours)
                                      : QString();
    const QString what = job == Job::Scan ? QStringLiteral("schemalagd skanning")
                                          : QStringLiteral("schemalagd uppdatering av virusdefinitioner");
    // The header declares UTF-16, so whoever saves the text must write it in that encoding. PT0S
    // lifts the time limit, which would otherwise stop a long scan. Each arg call fills the lowest
    // numbers left: %1 to %3, then %4, then %5 to %10 together. The paths must stay in that last
    // single call, because the executable and start folder may still contain percent signs.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
                          "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
                          "  <RegistrationInfo>\n"
                          "    <Description>TALVIK Antivirus: %1</Description>\n"
                          "  </RegistrationInfo>\n"
                          "  <Triggers>\n"
                          "    <CalendarTrigger>\n"
                          "      <StartBoundary>%2T%3:00</StartBoundary>\n"
                          "      <Enabled>true</Enabled>\n"
                          "      <RandomDelay>PT%4S</RandomDelay>\n"
                          "%5%6"
                          "    </CalendarTrigger>\n"
                          "  </Triggers>\n"
                          "  <Principals>\n"
                          "    <Principal id=\"Author\">\n"
                          "      <LogonType>InteractiveToken</LogonType>\n"
                          "      <RunLevel>LeastPrivilege</RunLevel>\n"
                          "    </Principal>\n"
                          "  </Principals>\n"
                          "  <Settings>\n"
                          "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n"
                          "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
                          "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
                          "    <StartWhenAvailable>%7</StartWhenAvailable>\n"
                          "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\n"
                          "    <Priority>7</Priority>\n"
                          "  </Settings>\n"
                          "  <Actions Context=\"Author\">\n"
                          "    <Exec>\n"
                          "      <Command>%8</Command>\n"
                          "      <Arguments>%9</Arguments>\n"
                          "      <WorkingDirectory>%10</WorkingDirectory>\n"
                          "    </Exec>\n"
                          "  </Actions>\n"
                          "</Task>\n")
        .arg(what, start_day.toString(Qt::ISODate), time_text(at))
        .arg(randomized_delay_seconds(job))
        .arg(repeat, repetition, s.catch_up ? QStringLiteral("true") : QStringLiteral("false"),
             xml_escaped(windows_path(executable)), xml_escaped(args.join(QLatin1Char(' '))),
             xml_escaped(windows_path(start_folder)));
}

// Gives the first planned time strictly after now, or nullopt for a disabled job. Candidates are
// built in local time from now's date, so now must be local too.
std::optional<QDateTime> next_run_after(const Schedule& s, Job job, const QDateTime& now)
{
    if (job == Job::Scan ? !s.scan.enabled : !s.update.enabled)
        return std::nullopt;
    const QDate today = now.date();
    if (job == Job::Update && s.update.repeat == Schedule::UpdateRepeat::EveryHours) {
        // Rounds up to the next multiple of the interval. At 13:20 with 6 hours, 13 / 6 is 2, so
        // the result is 3 * 6 = 18; at 18:00 sharp it is already 24, which means midnight
        // tomorrow.
        const int next_hour = (now.time().hour() / s.update.hours + 1) * s.update.hours;
        return next_hour >= 24 ? QDateTime(today.addDays(1), QTime(0, 0)) : QDateTime(today, QTime(next_hour, 0));
    }
    const QTime at = job == Job::Scan ? s.scan.time : s.update.time;
    // Eight days, today included, because a weekly scan whose time has passed today must find the
    // same weekday again: on Monday at 10:00, a Monday 09:00 scan is found at days == 7.
    for (int days = 0; days <= 7; ++days) {
        const QDate day = today.addDays(days);
        if (job == Job::Scan && s.scan.repeat == Schedule::ScanRepeat::Weekly && day.dayOfWeek() != s.scan.weekday)
            continue;
        const QDateTime candidate(day, at);
        if (candidate > now)
            return candidate;
    }
    return std::nullopt;
}

// Counts calendar days, not 24-hour spans: seen at 23:50, a run at 00:10 is tomorrow. It also
// serves past times, where yesterday gives -1 and so gets the full date, without a year.
QString when_text(const QDateTime& when, const QDateTime& now)
{
    const QDateTime local = when.toLocalTime();
    const qint64 days = now.toLocalTime().date().daysTo(local.date());
    const QString time = time_text(local.time());
    if (days == 0)
        return QStringLiteral("i dag %1").arg(time);
    if (days == 1)
        return QStringLiteral("i morgon %1").arg(time);
    return QStringLiteral("%1 %2 %3 %4")
        .arg(QString::fromUtf8(SWEDISH_DAYS[static_cast<std::size_t>(local.date().dayOfWeek() - 1)]))
        .arg(local.date().day())
        .arg(QString::fromUtf8(SWEDISH_MONTHS[static_cast<std::size_t>(local.date().month() - 1)]), time);
}

// Uses the time the scan ended. The kind is lowercased because the text follows a colon in
// glance_line.
QString last_scan_text(const std::optional<history::RunRecord>& last, const QDateTime& now)
{
    if (!last)
        return QStringLiteral("ingen ännu");
    const qsizetype found = last->detections.size();
    return QStringLiteral("%1 %2, %3, %4")
        .arg(history::kind_text(last->kind).toLower(), when_text(last->ended, now),
             history::outcome_text(last->outcome),
             found == 0 ? QStringLiteral("inga hot") : QStringLiteral("%1 hot").arg(found));
}

// The scan is named before the update whichever comes first. A job without a next run is left out,
// and the word for none appears only when both are missing.
QString glance_line(const QString& last_scan, const std::optional<QDateTime>& next_scan,
                    const std::optional<QDateTime>& next_update, const QDateTime& now)
{
    QStringList next;
    if (next_scan)
        next << QStringLiteral("skanning %1").arg(when_text(*next_scan, now));
    if (next_update)
        next << QStringLiteral("uppdatering %1").arg(when_text(*next_update, now));
    return QStringLiteral("Senaste skanning: %1 — nästa schemalagda: %2")
        .arg(last_scan, next.isEmpty() ? QStringLiteral("ingen") : next.join(QStringLiteral(", ")));
}

// Reads a time while it is still being typed; complete tells whether the minutes have both digits.
// "7" gives 07:00 and "7:3" gives 07:03, both incomplete, while "7:30" and "0730" are complete.
// Input that is no time gives nullopt.
std::optional<TypedTime> typed_time(const QString& typed)
{
    const qsizetype sep = typed.indexOf(QRegularExpression(QStringLiteral("[:.]")));
    const QString hours = sep < 0 ? typed : typed.left(sep);
    const QString minutes = sep < 0 ? QString() : typed.mid(sep + 1);
    // True for an empty string as well, so empty input and missing hours, as in ":30", are refused
    // by tests of their own. A second separator ends up in minutes and fails here.
    const auto digits = [](const QString& s) {
        return std::all_of(s.begin(), s.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
    };
    if (!digits(hours) || !digits(minutes) || typed.isEmpty())
        return std::nullopt;
    int h = 0;
    int m = 0;
    bool complete = false;
    if (sep >= 0) {
        if (hours.isEmpty() || hours.size() > 2 || minutes.size() > 2)
            return std::nullopt;
        h = hours.toInt();
        m = minutes.toInt();
        complete = minutes.size() == 2;
    } else if (hours.size() <= 2) {
        h = hours.toInt();
    } else if (hours.size() <= 4) {
        // Without a separator the last two digits are the minutes: "730" is 7 and 30. Three digits
        // stay incomplete because a fourth would shift the split, "1234" being 12:34 where "123"
        // was 1:23.
        h = hours.left(hours.size() - 2).toInt();
        m = hours.right(2).toInt();
        complete = hours.size() == 4;
    } else {
        return std::nullopt;
    }
    if (h > 23 || m > 59)
        return std::nullopt;
    return TypedTime{QTime(h, m), complete};
}

}
