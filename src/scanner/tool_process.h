#pragma once
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "utils/message_queue.h"


// Runs the ClamAV tools: argument lists without a shell, no console window,
// both pipes drained while a child runs, lines decoded as UTF-8 with
// invalid bytes replaced. Used on worker threads only; no event loop needed.
// A tool may print without end: what is kept of its output stays bounded.
namespace tool_process {

// How much of a captured output is kept: its first `head` and last `tail`
// bytes, with a note of how much was left out between them.
struct OutputLimits {
    qsizetype head;
    qsizetype tail;
};
inline constexpr OutputLimits CAPTURE_LIMITS{256 * 1024, 64 * 1024}; // a whole run's output
inline constexpr OutputLimits PROBE_LIMITS{2 * 1024, 1024}; // texts shown from a probe
// Standard output that is waiting to be read as lines: the child is not
// read from while this much is unread, so a flood cannot fill memory.
inline constexpr qsizetype BACKLOG_LIMIT = 1024 * 1024;
// A line longer than this is cut there; a path is never that long.
inline constexpr qsizetype LINE_LIMIT = 64 * 1024;

// Keeps the first and last part of a stream of bytes.
class BoundedText {
public:
    explicit BoundedText(OutputLimits limits = CAPTURE_LIMITS)
        : limits_(limits)
    {
    }
    void append(const QByteArray& bytes);
    // The kept bytes; when some were left out, a note says how many.
    QByteArray bytes() const;

private:
    OutputLimits limits_;
    QByteArray head_;
    QByteArray tail_;
    qsizetype left_out_ = 0;
};

// Why a child could not be started, from the operating system's error code.
enum class StartError {
    None,
    NotFound, // ENOENT / ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND
    AccessDenied, // EACCES, EPERM / ERROR_ACCESS_DENIED
    BadFormat, // ENOEXEC / Windows error 216 (ERROR_EXE_MACHINE_TYPE_MISMATCH)
    Other,
};

enum class Decoding { Utf8, System };

// Sets up a child as every tool is set up (its own group, registered, no
// input) and starts it; on failure returns why, with Qt's description.
StartError start_child(QProcess& process, const QString& program, const QStringList& arguments,
                       QProcess::ProcessChannelMode mode, QString& error_text);

struct RunResult {
    StartError start_error = StartError::None;
    QString error_text; // the operating system's description of a start failure
    bool timed_out = false; // the limit passed and the child was killed
    int exit_code = -1; // negative when the child died of a signal (or was killed)
    QString stdout_text;
    QString stderr_text;
    bool started() const { return start_error == StartError::None; }
};

// Runs a child to its end, capturing both outputs apart, each within
// `limits`; kills it at the time limit.
RunResult run_to_end(const QString& program, const QStringList& arguments, int timeout_ms, Decoding decoding,
                     OutputLimits limits = CAPTURE_LIMITS);

// The operating system's description of a start failure, with the program named.
QString describe_start_failure(const QString& error_text, const QString& program);

// A version probe: run to the end with the system's decoding and a limit.
struct ProbeOutcome {
    enum class Kind {
        Answered, // the tool ran to its end; see result.exit_code
        BadFormat, // cannot run on this machine
        StartFailed, // any other start failure; `failure` describes it
        TimedOut, // killed at the limit; `failure` describes it
    };
    Kind kind = Kind::Answered;
    QString failure;
    RunResult result;
};
ProbeOutcome probe(const QString& program, const QStringList& arguments, int timeout_ms);


// When the probe got no answer, posts why as an "error" in the caller's texts
// (`os_error` for a start failure, `failed` for the limit; each with %1) or
// calls `bad_format`, and returns true; returns false when the tool answered.
bool post_probe_failure(const ProbeOutcome& outcome, MessageQueue& queue, const QString& os_error,
                        const QString& failed, const std::function<void()>& bad_format);

// A child whose standard output is read line by line while it runs. Standard
// error is collected apart (or merged into standard output) for the whole run.
class StreamingProcess {
public:
    enum class Channels { Separate, Merged };

    StreamingProcess();
    ~StreamingProcess(); // kills a child that still runs
    StreamingProcess(const StreamingProcess&) = delete;
    StreamingProcess& operator=(const StreamingProcess&) = delete;

    // Starts the child; returns StartError::None on success.
    StartError start(const QString& program, const QStringList& arguments, Channels channels);
    QString start_error_text() const;

    // True once the child has ended. While much output waits unread, the
    // child is not looked at (nor read from) until that has been taken.
    bool has_exited();
    // Waits at most `wait_ms` for a whole line (LF, CR LF or a lone CR) and
    // returns it untrimmed; nothing when no whole line came in time.
    std::optional<QString> read_line(int wait_ms);
    // The same line as raw bytes, with the bytes that ended it (none for
    // the last line of the output when it has no end).
    std::optional<QByteArray> read_raw_line(int wait_ms);
    // True while more standard output waits than the backlog limit.
    bool backlogged() const;
    // Waits up to `ms`, draining both pipes; returns early when the child
    // ends or when the unread backlog is full.
    void pause(int ms);
    // Ends the child at once (no gentler shutdown first).
    void terminate();
    // Waits for the end without limit; returns the unread standard output.
    QString wait_and_read_rest();
    // Standard error as collected (its first and last part when long).
    QString stderr_text() const;
    int exit_code() const;
    qint64 process_id() const; // the child's pid while it runs, 0 otherwise

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The reading loop of a streaming run. Each pass: the stop test (which ends
// the child and calls `on_stop`), the exit test, a line (waiting about 0.1 s
// for it) and up to `lines_per_pass` - 1 whole lines already there after it,
// then a pause of 0.1 s. When a flood fills the backlog,
// the lines already there are handed on at once. `on_idle` runs after a pass
// that brought no line; `on_pause` after one whose lines were followed by no
// other within 20 ms. After the loop the rest of the output is handed on
// line by line, blank lines included; returns true when stopped.
struct LineHandlers {
    std::function<void(const QByteArray& raw_line)> on_line;
    std::function<void()> on_stop;
    std::function<void()> on_idle;
    std::function<void()> on_pause;
    // One line a pass, or more for a tool that tells every file it scans.
    int lines_per_pass = 1;
};
// The run was stopped, or the program is ending by a signal: its handler
// ends the tools at once, before the stop reaches the run.
bool stop_requested(const std::atomic<bool>& stop);
bool read_until_end(StreamingProcess& child, const std::atomic<bool>& stop, const LineHandlers& handlers);

// A raw line without the bytes that ended it.
QByteArray strip_line_end(const QByteArray& raw_line);

}
