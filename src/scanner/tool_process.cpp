#include "scanner/tool_process.h"
#include "platform/platform.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <algorithm>
#include <utility>

namespace tool_process {

namespace {

StartError to_start_error(platform::StartFailure failure)
{
    switch (failure) {
    case platform::StartFailure::NotFound:
        return StartError::NotFound;
    case platform::StartFailure::AccessDenied:
        return StartError::AccessDenied;
    case platform::StartFailure::BadFormat:
        return StartError::BadFormat;
    case platform::StartFailure::Other:
        break;
    }
    return StartError::Other;
}

}

StartError start_child(QProcess& process, const QString& program, const QStringList& arguments,
                       QProcess::ProcessChannelMode mode, QString& error_text)
{
    platform::prepare_child_process(process);
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessChannelMode(mode);
    process.setStandardInputFile(QProcess::nullDevice()); // a tool that reads input sees its end
    process.start(QIODevice::ReadOnly);
    if (process.waitForStarted(-1)) {
        platform::register_child(process.processId());
        return StartError::None;
    }
    error_text = process.errorString();
    if (process.error() != QProcess::FailedToStart)
        return StartError::Other;
    return to_start_error(platform::classify_start_failure(error_text));
}

namespace {


int exit_code_of(const QProcess& process)
{
    if (process.exitStatus() == QProcess::CrashExit) {
        // Unix reports the signal number; keep it apart from every real status.
        const int code = process.exitCode();
        return code > 0 ? -code : -1;
    }
    return process.exitCode();
}

QString decode(const QByteArray& bytes, Decoding decoding)
{
    return decoding == Decoding::Utf8 ? QString::fromUtf8(bytes) : platform::decode_system(bytes);
}

// Each wait on a child is this short, so that a tool that floods a pipe
// leaves little in the process object between two takes.
constexpr int WAIT_STEP_MS = 10;

}

void BoundedText::append(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    const qsizetype room = limits_.head - head_.size();
    if (room > 0) {
        head_ += bytes.left(room);
        if (bytes.size() <= room)
            return;
    }
    const QByteArray rest = room > 0 ? bytes.mid(room) : bytes;
    tail_ += rest;
    if (tail_.size() > limits_.tail) {
        const qsizetype drop = tail_.size() - limits_.tail;
        left_out_ += drop;
        tail_.remove(0, drop);
    }
}

QByteArray BoundedText::bytes() const
{
    if (left_out_ == 0)
        return head_ + tail_;
    return head_ + "\n[... " + QByteArray::number(left_out_) + " byte utel\xc3\xa4mnade ...]\n" + tail_;
}

namespace {

// Moves what the process object holds into the two captures.
void take_output(QProcess& process, BoundedText& out, BoundedText* err)
{
    out.append(process.readAllStandardOutput());
    if (err)
        err->append(process.readAllStandardError());
}

}

RunResult run_to_end(const QString& program, const QStringList& arguments, int timeout_ms, Decoding decoding,
                     OutputLimits limits)
{
    RunResult result;
    QProcess process;
    result.start_error = start_child(process, program, arguments, QProcess::SeparateChannels, result.error_text);
    if (!result.started())
        return result;
    const qint64 pid = process.processId();

    BoundedText out(limits);
    BoundedText err(limits);
    const QDeadlineTimer deadline(timeout_ms < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(timeout_ms));
    // Short waits drain both pipes; each take keeps the captures bounded.
    while (process.state() != QProcess::NotRunning) {
        if (deadline.hasExpired()) {
            result.timed_out = true;
            platform::kill_child_group(pid);
            process.kill();
            process.waitForFinished(-1);
            break;
        }
        process.waitForFinished(WAIT_STEP_MS);
        take_output(process, out, &err);
    }
    take_output(process, out, &err);
    platform::unregister_child(pid);
    result.exit_code = result.timed_out ? -1 : exit_code_of(process);
    result.stdout_text = decode(out.bytes(), decoding);
    result.stderr_text = decode(err.bytes(), decoding);
    return result;
}

struct StreamingProcess::Impl {
    QProcess process;
    bool merged = false;
    bool started = false;
    qint64 pid = 0; // registered while the child runs
    QString error_text;
    QByteArray out; // standard output; what lies before `pos` is handed out
    qsizetype pos = 0;
    BoundedText err; // standard error, its first and last part
    bool skipping = false; // the rest of an overlong line is being dropped

    qsizetype unread() const { return out.size() - pos; }

    // Moves what the process object has read into our buffers and notes the end.
    void collect()
    {
        if (pos > 0 && (pos >= 64 * 1024 || pos * 2 >= out.size())) {
            out.remove(0, pos);
            pos = 0;
        }
        out += process.readAllStandardOutput();
        if (!merged)
            err.append(process.readAllStandardError());
        if (pid != 0 && process.state() == QProcess::NotRunning) {
            platform::unregister_child(pid);
            pid = 0;
        }
    }

    bool running() const { return started && process.state() != QProcess::NotRunning; }
    bool backlogged() const { return unread() > BACKLOG_LIMIT; }

    // Waits on the child in short steps, taking its output after each.
    // Returns at the end, at the deadline, when the backlog is full, or
    // (with `for_line`) once more output has come.
    void wait(const QDeadlineTimer& deadline, bool for_line)
    {
        while (running() && !backlogged()) {
            const qint64 left = deadline.remainingTime();
            if (left == 0)
                return;
            const int step = left < 0 || left > WAIT_STEP_MS ? WAIT_STEP_MS : static_cast<int>(left);
            const qsizetype before = unread();
            if (for_line)
                process.waitForReadyRead(step);
            else
                process.waitForFinished(step);
            collect();
            if (for_line && unread() > before)
                return;
        }
    }

    QByteArray take(qsizetype n)
    {
        QByteArray bytes = out.mid(pos, n);
        pos += n;
        return bytes;
    }

    // Takes one whole line off the buffer, with its end. A CR as the last
    // byte may be the first half of CR LF, so it ends a line only once the
    // output has ended. An overlong line is cut at the limit and the rest of
    // it dropped.
    std::optional<QByteArray> take_line(bool output_ended)
    {
        for (;;) {
            const char* data = out.constData() + pos;
            const qsizetype scan = std::min(unread(), LINE_LIMIT);
            qsizetype end = -1;
            for (qsizetype i = 0; i < scan; ++i) {
                const char c = data[i];
                if (c != '\n' && c != '\r')
                    continue;
                end = i + 1;
                if (c == '\r') {
                    if (end == unread() && !output_ended)
                        return std::nullopt;
                    if (end < unread() && data[end] == '\n')
                        ++end;
                }
                break;
            }
            if (end < 0 && unread() >= LINE_LIMIT) {
                if (skipping) {
                    pos += LINE_LIMIT;
                    continue;
                }
                skipping = true;
                return take(LINE_LIMIT);
            }
            if (end < 0) {
                if (!output_ended || unread() == 0)
                    return std::nullopt;
                QByteArray line = take(unread());
                if (std::exchange(skipping, false))
                    return std::nullopt;
                return line;
            }
            QByteArray line = take(end);
            if (std::exchange(skipping, false))
                continue; // the end of a line already handed out, cut
            return line;
        }
    }

    void kill_and_reap()
    {
        if (!running())
            return;
        platform::kill_child_group(process.processId());
        process.kill();
        process.waitForFinished(10'000);
        collect();
    }
};

StreamingProcess::StreamingProcess()
    : d(std::make_unique<Impl>())
{
}

StreamingProcess::~StreamingProcess()
{
    d->kill_and_reap();
    if (d->pid != 0)
        platform::unregister_child(d->pid);
}

StartError StreamingProcess::start(const QString& program, const QStringList& arguments, Channels channels)
{
    d->merged = channels == Channels::Merged;
    const StartError error = start_child(d->process, program, arguments,
                                         d->merged ? QProcess::MergedChannels : QProcess::SeparateChannels,
                                         d->error_text);
    d->started = error == StartError::None;
    if (d->started)
        d->pid = d->process.processId();
    return error;
}

QString StreamingProcess::start_error_text() const
{
    return d->error_text;
}

bool StreamingProcess::has_exited()
{
    if (!d->running())
        return true;
    if (d->backlogged())
        return false; // the unread output comes first
    d->process.waitForFinished(0); // notices an end that no wait has seen yet
    d->collect();
    return !d->running();
}

std::optional<QByteArray> StreamingProcess::read_raw_line(int wait_ms)
{
    // A line already there needs no look at the child.
    if (d->running()) {
        if (auto line = d->take_line(false))
            return line;
    }
    const QDeadlineTimer deadline(wait_ms < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(wait_ms));
    for (;;) {
        d->collect();
        const bool ended = !d->running();
        if (auto line = d->take_line(ended))
            return line;
        if (ended || deadline.hasExpired() || d->backlogged())
            return std::nullopt;
        // Waits for standard output; standard error is drained meanwhile.
        d->wait(deadline, true);
    }
}

std::optional<QString> StreamingProcess::read_line(int wait_ms)
{
    if (auto raw = read_raw_line(wait_ms))
        return QString::fromUtf8(strip_line_end(*raw));
    return std::nullopt;
}

bool StreamingProcess::backlogged() const
{
    return d->backlogged();
}

void StreamingProcess::pause(int ms)
{
    d->wait(QDeadlineTimer(ms), false);
    d->collect();
}

void StreamingProcess::terminate()
{
    d->kill_and_reap();
}

QString StreamingProcess::wait_and_read_rest()
{
    QByteArray rest;
    for (;;) {
        d->collect();
        const bool ended = !d->running();
        while (auto line = d->take_line(ended))
            rest += *line;
        if (ended)
            break;
        d->wait(QDeadlineTimer(QDeadlineTimer::Forever), false);
    }
    return QString::fromUtf8(rest);
}

QString StreamingProcess::stderr_text() const
{
    d->collect();
    return QString::fromUtf8(d->err.bytes());
}

int StreamingProcess::exit_code() const
{
    if (!d->started || d->running())
        return -1;
    return exit_code_of(d->process);
}

qint64 StreamingProcess::process_id() const
{
    return d->running() ? d->process.processId() : 0;
}

QByteArray strip_line_end(const QByteArray& raw_line)
{
    qsizetype n = raw_line.size();
    while (n > 0 && (raw_line.at(n - 1) == '\n' || raw_line.at(n - 1) == '\r'))
        --n;
    return raw_line.left(n);
}

bool stop_requested(const std::atomic<bool>& stop)
{
    return stop.load() || platform::termination_signal() != 0;
}

bool read_until_end(StreamingProcess& child, const std::atomic<bool>& stop, const LineHandlers& handlers)
{
    // A line written in pieces (a name with line breaks cut by the writer's
    // buffer) mostly has its rest within far less than this.
    constexpr int PAUSE_MS = 20;
    bool stopped = false;
    for (;;) {
        if (stop_requested(stop)) {
            child.terminate();
            stopped = true;
            if (handlers.on_stop)
                handlers.on_stop();
            break;
        }
        if (child.has_exited())
            break;
        if (const auto line = child.read_raw_line(100)) {
            handlers.on_line(*line);
            // The lines already there follow, as many as the caller takes
            // in a pass.
            int taken = 1;
            for (; taken < handlers.lines_per_pass && !stop_requested(stop); ++taken) {
                const auto more = child.read_raw_line(0);
                if (!more)
                    break;
                handlers.on_line(*more);
            }
            // The output has paused: unless a line follows within a moment,
            // the caller hears so now rather than a pass later.
            if (handlers.on_pause && taken < handlers.lines_per_pass && !stop_requested(stop)) {
                if (const auto next = child.read_raw_line(PAUSE_MS))
                    handlers.on_line(*next);
                else
                    handlers.on_pause();
            }
        } else if (handlers.on_idle) {
            handlers.on_idle();
        }
        // A flood: what is already there is handed on at once.
        while (child.backlogged() && !stop_requested(stop)) {
            const auto more = child.read_raw_line(0);
            if (!more)
                break;
            handlers.on_line(*more);
        }
        child.pause(100);
    }

    // The rest, as it was left when the child ended or was ended.
    for (;;) {
        while (const auto line = child.read_raw_line(0))
            handlers.on_line(*line);
        if (child.has_exited())
            break;
        child.pause(100);
    }
    while (const auto line = child.read_raw_line(0))
        handlers.on_line(*line);
    return stopped;
}

QString describe_start_failure(const QString& error_text, const QString& program)
{
    return error_text + QStringLiteral(": '") + program + QLatin1Char('\'');
}

ProbeOutcome probe(const QString& program, const QStringList& arguments, int timeout_ms)
{
    ProbeOutcome outcome;
    outcome.result = run_to_end(program, arguments, timeout_ms, Decoding::System, PROBE_LIMITS);
    const RunResult& r = outcome.result;
    if (r.start_error == StartError::BadFormat) {
        outcome.kind = ProbeOutcome::Kind::BadFormat;
    } else if (!r.started()) {
        outcome.kind = ProbeOutcome::Kind::StartFailed;
        outcome.failure = describe_start_failure(r.error_text, program);
    } else if (r.timed_out) {
        outcome.kind = ProbeOutcome::Kind::TimedOut;
        outcome.failure = QStringLiteral("no answer from '%1' within %2 seconds")
                              .arg(program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')),
                                   QString::number(timeout_ms / 1000.0));
    }
    return outcome;
}

bool post_probe_failure(const ProbeOutcome& outcome, MessageQueue& queue, const QString& os_error,
                        const QString& failed, const std::function<void()>& bad_format)
{
    switch (outcome.kind) {
    case ProbeOutcome::Kind::BadFormat:
        bad_format();
        return true;
    case ProbeOutcome::Kind::StartFailed:
        queue.post(MessageKind::Error, os_error.arg(outcome.failure));
        return true;
    case ProbeOutcome::Kind::TimedOut:
        queue.post(MessageKind::Error, failed.arg(outcome.failure));
        return true;
    case ProbeOutcome::Kind::Answered:
        break;
    }
    return false;
}

}
