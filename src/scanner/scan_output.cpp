/*
 * Sorts the scanner's output into verdicts, other lines and the summary, and turns them into
 * messages and account entries. Lines enter the parser through feed, which holds them until a
 * later verdict shows whether they were pieces of a file name, and its callbacks then fire in the
 * order of the output. finish has to come last, since the summary is read only there.
 * _scan_line_handlers supplies the runner's callbacks, while _process_scan_result judges a single
 * file by its return code and needs the output mainly for the signature.
 */
#include "scanner/scan_output.h"
#include "scanner/clamav_runner.h"
#include "scanner/tool_process.h"
#include "platform/tree_walk.h"
#include "quarantine/detection.h"
#include "utils/text_safety.h"
#include "utils/timestamp.h"

#include <QFileInfo>
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

const QByteArray SEPARATOR = QByteArrayLiteral(": ");
const QByteArray FOUND_BYTES = QByteArrayLiteral("FOUND");
const QByteArray OK_BYTES = QByteArrayLiteral("OK");
const QString FOUND = QStringLiteral("FOUND");
const QString OK = QStringLiteral("OK");

const QString INFECTED_TEXT = QStringLiteral("[%1] INFECTED: %2 - %3");
const QString CLEAN_TEXT = QStringLiteral("[%1] CLEAN: %2");
const QString ERROR_TEXT = QStringLiteral("[%1] ERROR: %2 - %3");
const QString RETURN_CODE = QStringLiteral("Return code: %1");
const QString PLAIN_TEXT = QStringLiteral("[%1] %2");
const QByteArray EMPTY_FILE = QByteArrayLiteral(": Empty file");
const QByteArray SYMBOLIC_LINK = QByteArrayLiteral(": Symbolic link");
const QByteArray EXCLUDED = QByteArrayLiteral(": Excluded");
const QByteArray CANNOT_OPEN_FOLDER = QByteArrayLiteral(": Can't open directory.");
const QByteArray ACCESS_DENIED = QByteArrayLiteral(": Access denied");

// A path is at most this long; held fragments beyond it explain nothing.
constexpr qsizetype HELD_LIMIT = 16 * 1024;

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A line with a verdict: the part after the last ": " holds FOUND or OK.
struct VerdictLine {
    QByteArray path; // everything before the last ": ", untrimmed
    bool infected = false;
    QString signature; // the verdict without FOUND, trimmed
};

// Tests a line (without its end) as the scanner's verdict line. A line that
// looks like one but names neither verdict gives `quiet`.
std::optional<VerdictLine> verdict_of(const QByteArray& line, bool& quiet)
{
    quiet = false;
    // FOUND or OK may still stand in the file name alone at this point; the part after the last
    // separator decides below.
    if (!line.contains(SEPARATOR) || (!line.contains(FOUND_BYTES) && !line.contains(OK_BYTES)))
        return std::nullopt;
    // The last separator is used because a name may hold ": " itself: "/tmp/a: b.txt: Eicar FOUND"
    // gives the path "/tmp/a: b.txt" and the signature "Eicar".
    const qsizetype at = line.lastIndexOf(SEPARATOR);
    const QByteArray result = line.mid(at + SEPARATOR.size()).trimmed();
    VerdictLine verdict;
    verdict.path = line.left(at);
    // FOUND is tested before OK, so a signature that happens to contain "OK" is still an
    // infection.
    if (result.contains(FOUND_BYTES)) {
        verdict.infected = true;
        verdict.signature = QString::fromUtf8(result).remove(FOUND).trimmed();
        return verdict;
    }
    if (result.contains(OK_BYTES))
        return verdict;
    // The word was in the name only, as in "/tmp/OK.txt: Empty file". hand_on drops such a line,
    // but until then it can still serve as a fragment of a longer name.
    quiet = true;
    return std::nullopt;
}

QByteArray trimmed(const QByteArray& bytes)
{
    qsizetype start = 0;
    qsizetype end = bytes.size();
    while (start < end && is_blank(bytes.at(start)))
        ++start;
    while (end > start && is_blank(bytes.at(end - 1)))
        --end;
    return bytes.mid(start, end - start);
}

}

const QByteArray ScanOutputParser::SUMMARY_HEADER = QByteArrayLiteral("----------- SCAN SUMMARY -----------");

ScanOutputParser::ScanOutputParser(Handlers handlers, ExistsTest exists)
    : handlers_(std::move(handlers))
    , exists_(std::move(exists))
{
}

bool ScanOutputParser::entry_exists(const QByteArray& path)
{
    if (path.isEmpty())
        return false;
    std::error_code error;
    // symlink_status does not follow a link, so a link with a missing target still counts as an
    // entry. The path is built from the raw bytes, with no text decoding that could change a name.
    const auto status = std::filesystem::symlink_status(
        std::filesystem::path(std::string(path.constData(), path.size())), error);
    // An error, such as a parent folder that may not be searched, counts as "does not exist".
    return !error && status.type() != std::filesystem::file_type::not_found;
}

void ScanOutputParser::feed(const QByteArray& raw_line)
{
    const QByteArray line = tool_process::strip_line_end(raw_line);
    bool quiet = false;
    const auto verdict_line = verdict_of(line, quiet);
    if (!verdict_line) {
        // The header test wins over Quiet, so that finish can find the summary. The raw line is
        // stored with its line end, because feed needs those bytes to rebuild a name that holds a
        // line break.
        const Kind kind = trimmed(line).startsWith(SUMMARY_HEADER) ? Kind::Header : quiet ? Kind::Quiet : Kind::Other;
        pending_.append(Line{raw_line, kind});
        held_bytes_ += raw_line.size();
        // Bounds the memory spent on output that never reaches a verdict. The oldest entry goes
        // first, which keeps the order of the callbacks.
        while (held_bytes_ > HELD_LIMIT)
            release_oldest();
        return;
    }

    // Every line since the last explained one may be a fragment of this
    // verdict's name: take the longest run that names an existing entry.
    QList<Line> window;
    if (held_verdict_)
        window = held_verdict_->lines;
    // The held verdict's lines come before the pending ones, so the window is in output order and
    // an index below the held verdict's line count lies inside that verdict.
    window += pending_;
    qsizetype first = window.size();
    QByteArray path = verdict_line->path;
    QByteArray joined = verdict_line->path;
    // The loop does not stop at the first match: a later one starts further back, so the longest
    // existing name wins. For the lines "/d/a" and "b: OK", "b" is tried only as part of "/d/a",
    // line break, "b"; if that exists, first becomes 0 and the held line is used up.
    for (qsizetype i = window.size() - 1; i >= 0; --i) {
        joined.prepend(window.at(i).raw);
        if (exists_(joined)) {
            first = i;
            path = joined;
        }
    }
    if (first == window.size() && !exists_(path)) {
        // Nothing exists by that name (any more): the line alone decides.
        path = trimmed(verdict_line->path);
    }

    const qsizetype held_size = held_verdict_ ? held_verdict_->lines.size() : 0;
    if (held_verdict_ && first >= held_size) {
        hand_on(*held_verdict_);
        for (qsizetype i = held_size; i < first; ++i)
            hand_on(window.at(i));
    } else {
        // The held verdict was only part of this longer name.
        for (qsizetype i = 0; i < first; ++i)
            hand_on(window.at(i));
    }
    held_verdict_.reset();
    pending_.clear();

    Verdict verdict;
    // The fragments stay with the verdict because the next line may prove this one to be a piece
    // of a still longer name.
    verdict.lines = window.mid(first);
    verdict.lines.append(Line{raw_line, Kind::Other});
    verdict.path = path;
    verdict.infected = verdict_line->infected;
    verdict.signature = verdict_line->signature;
    // Counted afresh, since the lines before first have been handed on and no longer take up room.
    held_bytes_ = 0;
    for (const Line& held : verdict.lines)
        held_bytes_ += held.raw.size();
    held_verdict_ = verdict;
}

void ScanOutputParser::flush()
{
    // Pending lines stay where they are: they came after this verdict and may belong to the name
    // in the next one.
    if (held_verdict_) {
        hand_on(*held_verdict_);
        for (const Line& line : held_verdict_->lines)
            held_bytes_ -= line.raw.size();
        held_verdict_.reset();
    }
}

void ScanOutputParser::flush_named()
{
    if (held_verdict_ && exists_(held_verdict_->path))
        flush();
}

void ScanOutputParser::finish()
{
    flush();
    // The summary is what follows the last dashed header; lines before it
    // are lines like any other.
    qsizetype header = -1;
    // The last header is taken because a file name may contain the header's text; an earlier match
    // is treated as ordinary output by hand_on.
    for (qsizetype i = 0; i < pending_.size(); ++i) {
        if (pending_.at(i).kind == Kind::Header)
            header = i;
    }
    const qsizetype others = header < 0 ? pending_.size() : header;
    for (qsizetype i = 0; i < others; ++i)
        hand_on(pending_.at(i));
    if (header >= 0) {
        ScanSummary summary;
        // Starts at the header itself, so on_summary_line receives it first. read_summary_line
        // ignores it, as it holds no ": ".
        for (qsizetype i = header; i < pending_.size(); ++i) {
            const QByteArray line = trimmed(tool_process::strip_line_end(pending_.at(i).raw));
            if (line.isEmpty())
                continue;
            read_summary_line(line, summary);
            if (handlers_.on_summary_line)
                handlers_.on_summary_line(line);
        }
        // Set only when a header was seen, so an empty summary() after finish means that the
        // output had none.
        summary_ = summary;
    }
    pending_.clear();
    held_bytes_ = 0;
}

// Blank and Quiet lines end here without a callback. A handler left unset is skipped, which lets a
// caller listen for verdicts only.
void ScanOutputParser::hand_on(const Line& line)
{
    const QByteArray text = trimmed(tool_process::strip_line_end(line.raw));
    if (text.isEmpty() || line.kind == Kind::Quiet)
        return;
    if (line.kind == Kind::Header) {
        // A header that turned out not to open the summary.
        if (handlers_.on_summary_line)
            handlers_.on_summary_line(text);
        return;
    }
    if (handlers_.on_other)
        handlers_.on_other(text);
}

void ScanOutputParser::hand_on(const Verdict& verdict)
{
    if (verdict.infected) {
        if (handlers_.on_infected)
            handlers_.on_infected(verdict.path, verdict.signature);
    } else if (handlers_.on_clean) {
        handlers_.on_clean(verdict.path);
    }
}

void ScanOutputParser::release_oldest()
{
    // A held verdict is older than the pending lines, so it goes first. held_bytes_ has to match
    // what is held exactly: the loop in feed relies on it reaching 0 once nothing is left.
    if (held_verdict_) {
        flush();
        return;
    }
    if (!pending_.isEmpty()) {
        const Line line = pending_.takeFirst();
        held_bytes_ -= line.raw.size();
        hand_on(line);
    }
}

QString temp_file_trouble(const QByteArray& text)
{
    // The signs are in lower case because they are compared with the lowered line; the "LibClamAV
    // Error:" prefix is matched in its original case.
    static const QByteArrayList signs{"temporary", "no space left", "write error", "can't write"};
    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype end = text.indexOf('\n', from);
        if (end < 0)
            end = text.size();
        const QByteArray line = text.mid(from, end - from).trimmed();
        // Moved on before any continue, or a line that does not match would be read for ever.
        from = end + 1;
        if (!line.startsWith("LibClamAV Error:"))
            continue;
        const QByteArray lower = line.toLower();
        for (const QByteArray& sign : signs)
            if (lower.contains(sign))
                return text_safety::escape_controls(QString::fromUtf8(line));
    }
    return QString();
}

void read_summary_line(const QByteArray& line, ScanSummary& summary)
{
    const qsizetype at = line.indexOf(SEPARATOR);
    if (at < 0)
        return;
    const QByteArray key = line.left(at).trimmed();
    bool ok = false;
    // The whole value must be an integer. "Scanned files: 12" sets scanned_files to 12, while a
    // value with a unit or a decimal point fails the conversion and leaves the summary untouched.
    const qint64 value = line.mid(at + SEPARATOR.size()).trimmed().toLongLong(&ok);
    if (!ok)
        return;
    if (key == "Known viruses")
        summary.known_viruses = value;
    else if (key == "Scanned directories")
        summary.scanned_directories = value;
    else if (key == "Scanned files")
        summary.scanned_files = value;
    else if (key == "Infected files")
        summary.infected_files = value;
    else if (key == "Total errors")
        summary.total_errors = value;
}

// The runner's side: the messages each piece of output becomes.

ScanOutputParser::Handlers ClamAVRunner::_scan_line_handlers()
{
    // The callbacks capture the runner by its bare pointer, so a parser that holds them must not
    // be fed or finished after the runner is gone.
    ScanOutputParser::Handlers handlers;
    handlers.on_infected = [this](const QByteArray& tool_path, const QString& signature) {
        const QByteArray path = _real_path(tool_path);
        const qint64 size = _size_of(tool_path);
        // Counted before the limit test: a file that was only partly scanned is still finished
        // work for the progress bar.
        if (counting_verdicts_)
            _file_done(size);
        // A limit alert says the file was not scanned whole; it is no detection.
        if (const auto unscannable = _limit_reason(signature)) {
            account_->not_scanned(path, unscannable->reason, unscannable->text);
            return;
        }
        _report_detection(INFECTED_TEXT.arg(timestamp_now(), text_safety::escape_bytes(path),
                                            text_safety::escape_controls(signature)),
                          file_ops::NativePath::from_tool_output(path), signature, size);
    };
    handlers.on_clean = [this](const QByteArray& tool_path) {
        const qint64 size = _size_of(tool_path);
        // The account is told in both modes; only the choice between a progress step and a visible
        // line depends on counting_verdicts_.
        account_->scanned(size);
        // In a folder run each clean file is a step of the progress, not a line.
        if (counting_verdicts_) {
            _file_done(size);
            return;
        }
        message_queue->post(MessageKind::Clean,
                            CLEAN_TEXT.arg(timestamp_now(), text_safety::escape_bytes(_real_path(tool_path))));
    };
    handlers.on_other = [this](const QByteArray& tool_line) {
        const QByteArray line = _real_path(tool_line);
        // What a folder run passes over is not news.
        if (counting_verdicts_
            && (line.endsWith(EMPTY_FILE) || line.endsWith(SYMBOLIC_LINK) || line.endsWith(EXCLUDED)))
            return;
        // What the scanner could not reach goes into the account.
        if (line.endsWith(CANNOT_OPEN_FOLDER)) {
            _note_problem(line.chopped(CANNOT_OPEN_FOLDER.size()),
                          static_cast<int>(tree_walk::Problem::CannotOpenFolder), 0);
        } else if (line.endsWith(ACCESS_DENIED)) {
            // A name with a line break arrives in pieces: what names no
            // entry is left to the program's own walk, which names it whole.
            const QByteArray path = tool_line.chopped(ACCESS_DENIED.size());
            if (tree_walk::size_of(path) >= 0)
                _note_unopened(_real_path(path), EACCES);
        }
        // A tool that prints without end: its other lines stop being shown.
        if (output_lines_shown_ >= OUTPUT_LINES_SHOWN) {
            ++output_lines_left_out_;
            return;
        }
        ++output_lines_shown_;
        message_queue->post(MessageKind::Info, PLAIN_TEXT.arg(timestamp_now(), text_safety::escape_bytes(line)));
    };
    handlers.on_summary_line = [this](const QByteArray& line) {
        QString text = text_safety::escape_bytes(line);
        // A marked false alarm counts as clean.
        static const QByteArray infected = QByteArrayLiteral("Infected files: ");
        // With one false alarm told, "Infected files: 3" is shown as 2, and the result never drops
        // below 0. Only the shown text changes; the parsed ScanSummary keeps the scanner's own
        // figure.
        if (false_alarms_told_ > 0 && line.startsWith(infected))
            text = QString::fromLatin1(infected)
                + QString::number(
                       std::max<qint64>(0, line.mid(infected.size()).trimmed().toLongLong() - false_alarms_told_));
        if (line.startsWith(ScanOutputParser::SUMMARY_HEADER))
            message_queue->post(MessageKind::Info, text);
        else
            message_queue->post(MessageKind::Info, PLAIN_TEXT.arg(timestamp_now(), text));
    };
    return handlers;
}

void ClamAVRunner::_process_scan_line(const QString& line)
{
    // The line is judged alone: the existence test is false for any path, so nothing is joined,
    // and finish hands the line on at once.
    ScanOutputParser parser(_scan_line_handlers(), [](const QByteArray&) { return false; });
    parser.feed(line.toUtf8());
    parser.finish();
}

void ClamAVRunner::_process_scan_result(const QString& file_path, const QString& stdout_text,
                                        const QString& stderr_text, int returncode)
{
    const QString timestamp = timestamp_now();
    const QString shown_path = _shown(file_path);

    const QByteArray path = _real_path(tree_walk::encode(file_path));
    const qint64 size = _size_of(tree_walk::encode(file_path));
    // The scanner's return code decides: 0 is clean, 1 is a find, and anything else is treated as
    // an error further down.
    if (returncode == 0) {
        account_->scanned(size);
        message_queue->post(MessageKind::Clean, CLEAN_TEXT.arg(timestamp, shown_path));
        return;
    }
    if (returncode == 1) {
        if (const auto signature = _file_signature(file_path, stdout_text)) {
            // Return code 1 also covers limit and encryption notices, so these are sorted out
            // before a detection is reported.
            if (const auto unscannable = _limit_reason(*signature)) {
                account_->not_scanned(path, unscannable->reason, unscannable->text);
                return;
            }
            // Without target aliases the detection carries the path as the caller gave it; with
            // them it carries the path that _real_path mapped.
            _report_detection(INFECTED_TEXT.arg(timestamp, shown_path, text_safety::escape_controls(*signature)),
                              target_aliases.isEmpty() ? file_ops::NativePath::from_qstring(file_path)
                                                       : file_ops::NativePath::from_tool_output(path),
                              *signature, size);
        }
        return;
    }
    // When standard error is empty the return code stands in, so neither the message nor a failed
    // account is left without a reason.
    const QString error_msg = stderr_text.isEmpty() ? RETURN_CODE.arg(returncode)
                                                    : text_safety::escape_lines(stderr_text.trimmed());
    message_queue->post(MessageKind::Error, ERROR_TEXT.arg(timestamp, shown_path, error_msg));
    // A file the scanner could not open is not scanned; any other error fails the run.
    if (stdout_text.contains(file_path + QString::fromLatin1(ACCESS_DENIED))
        || stderr_text.contains(QStringLiteral("Can't open file ") + file_path + QStringLiteral(": ")))
        _note_unopened(path, QFileInfo::exists(file_path) ? EACCES : ENOENT);
    else
        account_->fail(error_msg);
}

std::optional<QString> ClamAVRunner::_file_signature(const QString& file_path, const QString& stdout_text)
{
    // No FOUND anywhere gives nullopt, which the caller tells apart from a find whose name could
    // not be read.
    if (!stdout_text.contains(FOUND))
        return std::nullopt;
    // The scanner names the file as it was given, then ": " and the verdict.
    const QString lead = file_path + QStringLiteral(": ");
    for (qsizetype at = stdout_text.indexOf(lead); at >= 0; at = stdout_text.indexOf(lead, at + 1)) {
        // The name must open a line. Looking for "/a/x: " would otherwise also match inside
        // "/b/a/x: Eicar FOUND" and take another file's verdict.
        if (at > 0 && stdout_text.at(at - 1) != QLatin1Char('\n') && stdout_text.at(at - 1) != QLatin1Char('\r'))
            continue;
        const qsizetype from = at + lead.size();
        qsizetype to = stdout_text.indexOf(QLatin1Char('\n'), from);
        if (to < 0)
            to = stdout_text.size();
        const QString result = stdout_text.mid(from, to - from);
        // A further ": " means that the line belongs to a longer name: for the file "x", the line
        // "x: y: Eicar FOUND" is about "x: y" and is passed over.
        if (result.contains(FOUND) && !result.contains(QStringLiteral(": ")))
            return QString(result).remove(FOUND).trimmed();
    }
    // Otherwise the first line whose verdict holds FOUND.
    std::optional<QString> signature;
    ScanOutputParser::Handlers handlers;
    handlers.on_infected = [&signature](const QByteArray&, const QString& found) {
        if (!signature)
            signature = found;
    };
    ScanOutputParser parser(handlers, [](const QByteArray&) { return false; });
    for (const QString& line : stdout_text.split(QLatin1Char('\n'))) {
        parser.feed(line.toUtf8());
        // Flushed after each line, so a verdict is handed on by itself, and the handler above
        // keeps the first signature.
        parser.flush();
    }
    parser.finish();
    // FOUND was printed but no verdict line could be read: an empty signature is returned instead
    // of nullopt, so the caller still reports the file.
    if (!signature)
        signature = QString();
    return signature;
}
