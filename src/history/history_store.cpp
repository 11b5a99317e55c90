/*
 * Keeps the history as one text file of JSON lines, oldest first, that is only ever added to at
 * the end or replaced whole by a shorter one. Both ways of changing it take the same lock in the
 * history folder, so a line cannot be added while the file is being replaced; the readers take no
 * lock. A detected file's fate is not stored in its run: later actions are lines of their own, and
 * fold_actions joins them to the runs in memory after reading. Byte offsets handed out with lines
 * lead back to single runs, but hold only until the next compaction, which is why a run's id is
 * checked too.
 */
#include "history/history_store.h"
#include "config/settings.h"
#include "utils/console.h"
#include "utils/counted.h"
#include "utils/text_safety.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QThread>
#include <algorithm>
#include <map>
#include <string_view>

#include <cerrno>

namespace history {

const QString HistoryStore::FILE_NAME = QStringLiteral("history.jsonl");

namespace {

const QString LOCK_NAME = QStringLiteral("history.lock");
// Lies in the same folder as the history file, so that the final rename stays within one file
// system and can replace the file in one go.
const QString TEMP_NAME = QStringLiteral("history.jsonl.new");
// 1 MiB, both for reading lines forwards and for copying the kept part in a compaction.
constexpr qint64 CHUNK = 1 << 20;
constexpr qint64 TAIL_CHUNK = 64 * 1024;
// Retries after the first attempt: at most 10 pauses of 50 ms, so a blocked rename holds up the
// caller, and the lock, for about half a second.
constexpr int RENAME_ATTEMPTS = 10;
constexpr unsigned long RENAME_PAUSE_MS = 50;

const QString NOT_WRITTEN = QStringLiteral("Historiken kunde inte skrivas: %1");
const QString SKIPPED = QStringLiteral("Historiken: %1 i %2 kunde inte läsas och hoppades över (%3)");
const QString COMPACT_FAILED = QStringLiteral("Historiken kunde inte rensas: %1");
const QString STEP_FAILED = QStringLiteral("steget %1 misslyckades");

QString step_name(HistoryStore::Step step)
{
    // There is no default branch, so a compiler can warn when a new step is added without a text.
    // The empty string below is reached only by a value outside the enum.
    switch (step) {
    case HistoryStore::Step::AppendWrite:
        return QStringLiteral("skriva posten");
    case HistoryStore::Step::AppendSync:
        return QStringLiteral("spara posten på disk");
    case HistoryStore::Step::CompactWrite:
        return QStringLiteral("skriva den nya filen");
    case HistoryStore::Step::CompactSync:
        return QStringLiteral("spara den nya filen på disk");
    case HistoryStore::Step::CompactRename:
        return QStringLiteral("byta ut filen");
    case HistoryStore::Step::CompactSyncFolder:
        return QStringLiteral("spara mappen på disk");
    }
    return QString();
}

// Succeeds when the folder is already there, and creates missing parents too. The error text is
// written only if the caller passed somewhere to put it.
bool ensure_folder(const file_ops::NativePath& folder, QString* error)
{
    if (QDir().mkpath(folder.to_qstring()))
        return true;
    if (error)
        *error = NOT_WRITTEN.arg(QStringLiteral("mappen %1 kunde inte skapas").arg(text_safety::escape_path(folder)));
    return false;
}

}

// Counts every skipped line but keeps the reasons of the first three only, so a badly damaged file
// gives a message of limited length.
void SkippedLines::add(qint64 line_number, const QString& reason)
{
    ++count_;
    if (first_.size() < 3)
        first_ << QStringLiteral("rad %1: %2").arg(line_number).arg(reason);
}

// The same count and the same three places as add, for a reader that knows where a line starts in
// bytes but not its number.
void SkippedLines::add_at(qint64 offset, const QString& reason)
{
    ++count_;
    if (first_.size() < 3)
        first_ << QStringLiteral("raden vid byte %1: %2").arg(offset).arg(reason);
}

// Prints one message for the whole file, and nothing when no line was skipped. With five skipped
// lines the first three are named and the text ends in "och 2 till".
void SkippedLines::report(const file_ops::NativePath& file) const
{
    if (count_ == 0)
        return;
    QString named = first_.join(QStringLiteral("; "));
    if (count_ > first_.size())
        named += QStringLiteral("; och %1 till").arg(count_ - first_.size());
    console::print(SKIPPED.arg(counted::text(count_, QStringLiteral("rad"), QStringLiteral("rader")),
                               text_safety::escape_path(file), named));
}

HistoryStore::HistoryStore(file_ops::NativePath folder)
    : folder_(std::move(folder))
{
}

file_ops::NativePath HistoryStore::default_folder()
{
    return file_ops::NativePath::from_qstring(Settings::user_dir());
}

file_ops::NativePath HistoryStore::file() const
{
    return folder_.join(FILE_NAME);
}

bool HistoryStore::append(const RunRecord& run, QString* error)
{
    return append_line(to_line(run), error);
}

bool HistoryStore::append(const ActionRecord& action, QString* error)
{
    return append_line(to_line(action), error);
}

// Adds one record and returns true only once it has been synced. The folder has to be made first,
// since the lock file lies in it.
bool HistoryStore::append_line(const QByteArray& line, QString* error)
{
    if (!ensure_folder(folder_, error))
        return false;
    // Held until the function returns: the look at the last byte, the write and the sync must not
    // be interleaved with another append or with a compaction's copy and rename.
    const file_ops::FolderLock lock(folder_.join(LOCK_NAME));
    // Opened for appending and for reading its last byte, created for this
    // user alone when missing, as a descriptor the system can sync.
    const int fd = file_ops::open_append_descriptor(file().to_qstring());
    if (fd < 0) {
        if (error)
            *error = NOT_WRITTEN.arg(qt_error_string(errno));
        return false;
    }
    // Unbuffered, so that the bytes have left the program when write returns; otherwise the sync
    // below could run before they reached the descriptor.
    QFile file;
    if (!file.open(fd, QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered,
                   QFileDevice::AutoCloseHandle)) {
        // A QFile that failed to open has not taken over the descriptor, so it is closed by hand
        // here. After a successful open, AutoCloseHandle closes it on each return.
        file_ops::close_descriptor(fd);
        if (error)
            *error = NOT_WRITTEN.arg(file.errorString());
        return false;
    }
    // A line that a crash cut short gets its end first, so that this record
    // stands on a line of its own.
    QByteArray bytes;
    // Room for the record's own line break and for one that may have to go before it.
    bytes.reserve(line.size() + 2);
    if (const qint64 size = file.size(); size > 0) {
        char last = '\n';
        if (!file.seek(size - 1) || file.read(&last, 1) != 1) {
            if (error)
                *error = NOT_WRITTEN.arg(file.errorString());
            return false;
        }
        if (last != '\n')
            bytes += '\n';
    }
    bytes += line;
    bytes += '\n';
    // The record and its line breaks go in a single write. When step() says no, nothing is written
    // and the file has no error of its own, so the step's name is reported instead.
    if (!step(Step::AppendWrite) || file.write(bytes) != bytes.size()) {
        if (error)
            *error = NOT_WRITTEN.arg(file.error() != QFileDevice::NoError
                                         ? file.errorString()
                                         : STEP_FAILED.arg(step_name(Step::AppendWrite)));
        return false;
    }
    // A false from here on does not mean that the line is absent: it has been written, but is not
    // known to have reached the disk.
    if (!step(Step::AppendSync) || !file_ops::sync_descriptor(file.handle())) {
        if (error)
            *error = NOT_WRITTEN.arg(STEP_FAILED.arg(step_name(Step::AppendSync)));
        return false;
    }
    return true;
}

bool HistoryStore::open_for_reading(QFile& f) const
{
    return file_ops::open_shared_read(file().to_qstring(), f);
}

// Calls back with each line, without its line break, and the byte offset where it starts. Blank
// lines are passed on as well, and so is a last line without a break. A missing file is an empty
// history and gives true. from_offset should be the start of a line, or the first call gets only
// the rest of one.
bool HistoryStore::for_each_line(const std::function<void(qint64, const QByteArray&)>& line, qint64 from_offset) const
{
    if (!QFile::exists(file().to_qstring()))
        return true;
    QFile f;
    if (!open_for_reading(f) || !f.seek(from_offset))
        return false;
    // The part of a line that the previous chunks ended in. If one chunk ends in "cd" from byte 3
    // and the next begins with "e" and a line break, the callback gets "cde" with offset 3.
    QByteArray pending;
    qint64 pending_offset = 0;
    qint64 offset = from_offset;
    QByteArray chunk;
    while (true) {
        chunk = f.read(CHUNK);
        if (chunk.isEmpty())
            break;
        qsizetype from = 0;
        while (true) {
            const qsizetype end = chunk.indexOf('\n', from);
            if (end < 0) {
                if (pending.isEmpty())
                    pending_offset = offset + from;
                pending.append(chunk.constData() + from, chunk.size() - from);
                break;
            }
            if (pending.isEmpty()) {
                // A view into the chunk without a copy, valid only during the call: the chunk is
                // overwritten by the next read, so a callback that keeps the bytes must copy them.
                line(offset + from, QByteArray::fromRawData(chunk.constData() + from, end - from));
            } else {
                pending.append(chunk.constData() + from, end - from);
                line(pending_offset, pending);
                pending.clear();
            }
            from = end + 1;
        }
        offset += chunk.size();
    }
    if (!pending.isEmpty())
        line(pending_offset, pending);
    // An empty read ends the loop both at the end of the file and on an error; only the file's
    // error state tells them apart.
    return f.error() == QFileDevice::NoError;
}

HistoryStore::Contents HistoryStore::read() const
{
    Contents contents;
    SkippedLines skipped;
    qint64 number = 0;
    for_each_line([&](qint64, const QByteArray& line) {
        // Counted before blank lines are left out, so that the number in a message matches the
        // line number in an editor.
        ++number;
        if (line.trimmed().isEmpty())
            return;
        ParsedLine parsed = parse_line(line);
        if (parsed.run)
            contents.runs << std::move(*parsed.run);
        else if (parsed.action)
            contents.actions << std::move(*parsed.action);
        else
            skipped.add(number, parsed.error);
    });
    skipped.report(file());
    contents.skipped_lines = skipped.count();
    // Done after the last line, as an action can only be matched once the runs it may belong to
    // have been read.
    fold_actions(contents.runs, contents.actions);
    return contents;
}

// Finds the newest run, or the newest scan, from the end of the file without reading all of it.
// Later actions are not folded into the result. bytes_read, when given, is set on every return and
// includes bytes read a second time for lines that cross a chunk border.
std::optional<RunRecord> HistoryStore::last_run(bool scans_only, qint64* bytes_read) const
{
    qint64 read_total = 0;
    const auto done = [&](std::optional<RunRecord> run) {
        if (bytes_read)
            *bytes_read = read_total;
        return run;
    };
    QFile f;
    if (!open_for_reading(f))
        return done(std::nullopt);
    const auto read_at = [&](qint64 at, qint64 length, QByteArray& into) {
        into.resize(length);
        if (!f.seek(at) || f.read(into.data(), length) != length)
            return false;
        read_total += length;
        return true;
    };
    const auto wanted = [&](const QByteArray& line) -> std::optional<RunRecord> {
        // A cheap test that spares most other lines the JSON parsing. It relies on to_line writing
        // this text without spaces; parse_line still decides what the line is.
        if (!line.contains("\"type\":\"run\""))
            return std::nullopt;
        ParsedLine parsed = parse_line(line);
        if (parsed.run && (!scans_only || is_scan(parsed.run->kind)))
            return parsed.run;
        return std::nullopt;
    };
    // Backwards through the file a chunk at a time, each byte looked at once:
    // a line is read whole when its start is found, from the chunk when it
    // lies in it and from the file otherwise. At most LAST_RUN_BOUND bytes
    // from the end are looked at, so that a long line without an end (or a
    // long tail of other records) costs a bounded time.
    const qint64 size = f.size();
    qint64 line_end = size; // the end of the line whose start is sought
    qint64 pos = size; // everything from here on has been looked at
    QByteArray block;
    QByteArray line;
    while (pos > 0 && size - pos < LAST_RUN_BOUND) {
        const qint64 from = std::max<qint64>(0, pos - TAIL_CHUNK);
        if (!read_at(from, pos - from, block))
            return done(std::nullopt);
        qsizetype i = block.size();
        while (i > 0) {
            // Only the first i bytes are searched, so each hit lies before the previous one. The
            // break that ends the file gives an empty line first, which is turned down.
            const size_t hit = std::string_view(block.constData(), size_t(i)).rfind('\n');
            if (hit == std::string_view::npos)
                break;
            i = qsizetype(hit);
            const qint64 start = from + i + 1;
            const qint64 length = line_end - start;
            // The line lies wholly in this block. Otherwise it began here and ended in a block
            // already replaced: with 100000 bytes the first block starts at 34464, so a line from
            // 30000 to 40000 is found in the second block and read again from the file.
            if (line_end <= pos) {
                if (auto run = wanted(QByteArray::fromRawData(block.constData() + i + 1, qsizetype(length))))
                    return done(std::move(run));
            } else if (length <= LAST_RUN_BOUND) {
                if (!read_at(start, length, line))
                    return done(std::nullopt);
                if (auto run = wanted(line))
                    return done(std::move(run));
            }
            line_end = from + i;
        }
        pos = from;
    }
    // The first line of the file has no line break before it, so the loop never finds its start;
    // it is tried here if the search got all the way back.
    if (pos == 0 && line_end > 0 && line_end <= LAST_RUN_BOUND) {
        if (!read_at(0, line_end, line))
            return done(std::nullopt);
        return done(wanted(line));
    }
    return done(std::nullopt);
}

// Reads one run at an offset obtained earlier, with its actions folded in. After a compaction the
// offset may point into another record or past the end; the id check then gives nothing instead of
// the wrong run.
std::optional<RunRecord> HistoryStore::run_at(qint64 offset, const QString& id) const
{
    QFile f;
    if (!open_for_reading(f) || !f.seek(offset))
        return std::nullopt;
    const QByteArray line = f.readLine();
    ParsedLine parsed = parse_line(line.endsWith('\n') ? line.chopped(1) : line);
    if (!parsed.run || parsed.run->id != id)
        return std::nullopt;
    if (parsed.run->detections.isEmpty())
        return parsed.run;
    // The actions on its files come after it.
    QList<ActionRecord> actions;
    // Later runs are needed for the matching, not for the result. If a second run found the same
    // file at 12:00 and it was deleted at 13:00, the action belongs to that run; without it in the
    // list, fold_actions would give it to this one.
    QList<RunRecord> later;
    while (!f.atEnd()) {
        const QByteArray next = f.readLine();
        if (!next.contains("\"type\":\"action\"") && !next.contains("\"type\":\"run\""))
            continue;
        ParsedLine p = parse_line(next.endsWith('\n') ? next.chopped(1) : next);
        if (p.action)
            actions << std::move(*p.action);
        else if (p.run && !p.run->detections.isEmpty())
            later << std::move(*p.run);
    }
    QList<RunRecord> runs{*parsed.run};
    runs += later;
    fold_actions(runs, actions);
    // fold_actions changes the runs in place and keeps their order, so the wanted run is still
    // first.
    return runs.first();
}

// Drops the records at the start of the file that are older than the given days, by copying the
// rest to a new file and renaming it over the old one. Every failure before the rename leaves the
// history as it was.
HistoryStore::Compaction HistoryStore::compact(int days, const QDateTime& now)
{
    Compaction result;
    // At least one day is kept, even for zero or a negative number. A record dated exactly at the
    // cutoff stays.
    const QDateTime cutoff = now.toUTC().addDays(-std::max(days, 1));
    // Held through the rename: a record appended after the copy but before the rename would vanish
    // with the old file.
    const file_ops::FolderLock lock(folder_.join(LOCK_NAME));
    if (!QFile::exists(file().to_qstring()))
        return result;
    QFile f;
    if (!open_for_reading(f)) {
        result.error = COMPACT_FAILED.arg(f.errorString());
        return result;
    }
    // The oldest records come first: read until the first one to keep. A
    // record dated after `now` (written while the clock was wrong) says
    // nothing of its age; it goes with the old ones when an old record comes
    // after it, and is kept otherwise.
    const QDateTime now_utc = now.toUTC();
    qint64 keep_from = -1;
    qint64 future_from = -1; // the first future-dated record since the last old one
    int pending = 0; // lines from there on, dropped with it or kept with it
    int old_count = 0;
    // Take the lines old, future-dated, unreadable, old, recent: the second old one adds the two
    // pending lines and itself, so four are dropped and copying starts at the recent one. With
    // old, future-dated, recent, only one is dropped and copying starts at the future-dated one.
    while (!f.atEnd()) {
        const qint64 at = f.pos();
        const QByteArray line = f.readLine();
        const QByteArray body = line.endsWith('\n') ? line.chopped(1) : line;
        if (body.trimmed().isEmpty())
            continue;
        const QDateTime t = record_time(body);
        if (t.isValid() && t > now_utc) {
            if (future_from < 0)
                future_from = at;
            ++pending;
        } else if (t.isValid() && t >= cutoff) {
            // The search stops here; everything after this point is copied unread, whatever its
            // date.
            keep_from = future_from >= 0 ? future_from : at;
            break;
        } else if (!t.isValid() && future_from >= 0) {
            ++pending; // an unreadable line among future-dated ones
        } else if (!t.isValid()) {
            ++old_count;
        } else {
            old_count += pending + 1;
            pending = 0;
            future_from = -1;
        }
    }
    // No recent record was found. Future-dated ones at the end are kept; without them keep_from
    // stays negative and the new file becomes empty.
    if (keep_from < 0)
        keep_from = future_from;
    result.dropped = old_count;
    // Nothing to drop, so the file is not rewritten. Blank lines alone do not count as something
    // to drop.
    if (result.dropped == 0)
        return result;

    const auto fail = [&](const QString& why) {
        result.error = COMPACT_FAILED.arg(why);
        return result;
    };
    const file_ops::NativePath temp = folder_.join(TEMP_NAME);
    file_ops::remove_file(temp); // what an interrupted compaction left
    file_ops::File out;
    if (const file_ops::Error e = file_ops::create_new(temp, out); !e.ok())
        return fail(e.text);
    if (!step(Step::CompactWrite)) {
        file_ops::remove_file(temp);
        return fail(STEP_FAILED.arg(step_name(Step::CompactWrite)));
    }
    qint64 written = 0;
    if (keep_from >= 0) {
        f.seek(keep_from);
        while (!f.atEnd()) {
            const QByteArray chunk = f.read(CHUNK);
            if (chunk.isEmpty() && f.error() != QFileDevice::NoError) {
                file_ops::remove_file(temp);
                return fail(f.errorString());
            }
            if (const file_ops::Error e = file_ops::write_at(out, written, chunk.constData(), chunk.size()); !e.ok()) {
                file_ops::remove_file(temp);
                return fail(e.text);
            }
            written += chunk.size();
        }
    }
    if (!step(Step::CompactSync)) {
        file_ops::remove_file(temp);
        return fail(STEP_FAILED.arg(step_name(Step::CompactSync)));
    }
    // The contents must be on disk before the rename; otherwise a crash could leave the history's
    // name on a file whose data never arrived.
    if (const file_ops::Error e = file_ops::sync(out); !e.ok()) {
        file_ops::remove_file(temp);
        return fail(e.text);
    }
    out.close();
    f.close();
    if (!step(Step::CompactRename)) {
        file_ops::remove_file(temp);
        return fail(STEP_FAILED.arg(step_name(Step::CompactRename)));
    }
    // Windows renames over no file that is open, however it is shared: a
    // reader of another instance is waited for a moment, then the old file
    // stays as it is, whole, until the next start.
    file_ops::Error renamed = file_ops::rename_replace(temp, file());
    // Only errors that another program's open file can cause are worth waiting for; any other ends
    // the attempts at once.
    for (int attempt = 0; attempt < RENAME_ATTEMPTS && !renamed.ok()
         && (renamed.kind == file_ops::ErrorKind::AccessDenied || renamed.kind == file_ops::ErrorKind::Busy);
         ++attempt) {
        QThread::msleep(RENAME_PAUSE_MS);
        renamed = file_ops::rename_replace(temp, file());
    }
    if (!renamed.ok()) {
        file_ops::remove_file(temp);
        return fail(renamed.text);
    }
    // Set before the folder is synced, so a result can carry both this and an error: the file has
    // been replaced, but the rename is not confirmed on disk. Offsets into the old file no longer
    // hold either way.
    result.rewritten = true;
    if (!step(Step::CompactSyncFolder))
        return fail(STEP_FAILED.arg(step_name(Step::CompactSyncFolder)));
    if (const file_ops::Error e = file_ops::sync_folder(folder_); !e.ok())
        return fail(e.text);
    return result;
}

// Gives each detection the state left by the last action matched to it. The actions must come in
// the order they were done, since a later one overwrites an earlier one and a quarantining has to
// be seen before what is done to its item.
void fold_actions(QList<RunRecord>& runs, const QList<ActionRecord>& actions)
{
    if (actions.isEmpty())
        return;
    QHash<QString, qsizetype> by_id;
    // Per detected file: the runs that found it, in the order of their start.
    std::map<QByteArray, QList<std::pair<qsizetype, qsizetype>>> by_path;
    for (qsizetype r = 0; r < runs.size(); ++r) {
        if (runs[r].detections.isEmpty())
            continue;
        by_id.insert(runs[r].id, r);
        for (qsizetype d = 0; d < runs[r].detections.size(); ++d)
            by_path[runs[r].detections[d].path.raw()].append({r, d});
    }
    // Sorted by start so that the last fitting run in the search by path is the newest. Runs with
    // equal starts keep their order in the list.
    for (auto& [path, found] : by_path)
        std::stable_sort(found.begin(), found.end(), [&runs](const auto& a, const auto& b) {
            return runs[a.first].started < runs[b.first].started;
        });
    // A quarantine item's later actions go where its move went, wherever
    // it was restored to.
    QHash<QString, Detection*> by_item;
    for (const ActionRecord& action : actions) {
        Detection* target = nullptr;
        // Comes before the run and the path: if a file is quarantined, and a later run finds a new
        // file at the same path, deleting the old item still changes the old detection. A
        // quarantining is not looked up here, as it is what ties the item to a detection.
        if (action.action != ActionKind::Quarantined && !action.item_id.isEmpty())
            target = by_item.value(action.item_id);
        if (!target && !action.run_id.isEmpty()) {
            if (const auto it = by_id.constFind(action.run_id); it != by_id.constEnd())
                for (Detection& d : runs[*it].detections)
                    if (d.path == action.path)
                        target = &d;
        }
        // Reached when the item and the run give no match, for example when the run is no longer
        // on record. For runs started at 10:00 and 12:00, an action at 11:00 goes to the first and
        // one at 13:00 to the second; one before both is left out.
        if (!target) {
            const auto it = by_path.find(action.path.raw());
            if (it == by_path.end())
                continue;
            for (const auto& [r, d] : it->second)
                if (runs[r].started <= action.at)
                    target = &runs[r].detections[d];
        }
        if (target) {
            target->state = state_after(action.action);
            target->state_at = action.at;
            // Cleared by every other action, so that a file restored elsewhere and then
            // quarantined again does not keep the old place.
            target->restored_to = action.action == ActionKind::Restored ? action.restored_to : file_ops::NativePath();
            if (action.action == ActionKind::Quarantined && !action.item_id.isEmpty())
                by_item.insert(action.item_id, target);
        }
    }
}

}
