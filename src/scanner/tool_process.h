#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "utils/message_queue.h"

class QProcess;

// Runs the ClamAV tools: argument lists without a shell, no console window,
// both pipes drained while a child runs, lines decoded as UTF-8 with
// invalid bytes replaced. Used on worker threads only; no event loop needed.
namespace tool_process {

// Why a child could not be started, from the operating system's error code.
enum class StartError {
    None,
    NotFound,      // ENOENT / ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND
    AccessDenied,  // EACCES, EPERM / ERROR_ACCESS_DENIED
    BadFormat,     // ENOEXEC / Windows error 216 (ERROR_EXE_MACHINE_TYPE_MISMATCH)
    Other,
};

enum class Decoding { Utf8, System };

struct RunResult {
    StartError start_error = StartError::None;
    QString error_text;   // the operating system's description of a start failure
    bool timed_out = false; // the limit passed and the child was killed
    int exit_code = -1;   // negative when the child died of a signal (or was killed)
    QString stdout_text;
    QString stderr_text;
    bool started() const { return start_error == StartError::None; }
};

// Runs a child to its end, capturing both outputs apart; kills it at the limit.
RunResult run_to_end(const QString& program, const QStringList& arguments, int timeout_ms,
                     Decoding decoding);

// The operating system's description of a start failure, with the program named.
QString describe_start_failure(const QString& error_text, const QString& program);

// A version probe: run to the end with the system's decoding and a limit.
struct ProbeOutcome {
    enum class Kind {
        Answered,    // the tool ran to its end; see result.exit_code
        BadFormat,   // cannot run on this machine
        StartFailed, // any other start failure; `failure` describes it
        TimedOut,    // killed at the limit; `failure` describes it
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

    bool has_exited();
    // Waits at most `wait_ms` for a whole line (LF, CR LF or a lone CR) and
    // returns it untrimmed; nothing when no whole line came in time.
    std::optional<QString> read_line(int wait_ms);
    // Waits up to `ms`, draining both pipes; returns early when the child ends.
    void pause(int ms);
    // Ends the child at once (no gentler shutdown first).
    void terminate();
    // Waits for the end without limit; returns the unread standard output.
    QString wait_and_read_rest();
    QString stderr_text() const; // everything collected from standard error
    int exit_code() const;
    qint64 process_id() const;   // the child's pid while it runs, 0 otherwise

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}
