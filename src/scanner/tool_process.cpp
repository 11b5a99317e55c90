#include "scanner/tool_process.h"
#include "platform/platform.h"

#include <QDeadlineTimer>
#include <QProcess>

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

// Sets up and starts a child; on failure returns why, with Qt's description.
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

}

RunResult run_to_end(const QString& program, const QStringList& arguments, int timeout_ms,
                     Decoding decoding)
{
    RunResult result;
    QProcess process;
    result.start_error = start_child(process, program, arguments, QProcess::SeparateChannels,
                                     result.error_text);
    if (!result.started())
        return result;
    const qint64 pid = process.processId();

    // waitForFinished drains both pipes while it waits, so neither can fill up.
    if (!process.waitForFinished(timeout_ms < 0 ? -1 : timeout_ms)
        && process.state() != QProcess::NotRunning) {
        result.timed_out = true;
        process.kill();
        process.waitForFinished(-1);
    }
    platform::unregister_child(pid);
    result.exit_code = result.timed_out ? -1 : exit_code_of(process);
    result.stdout_text = decode(process.readAllStandardOutput(), decoding);
    result.stderr_text = decode(process.readAllStandardError(), decoding);
    return result;
}

struct StreamingProcess::Impl {
    QProcess process;
    bool merged = false;
    bool started = false;
    qint64 pid = 0; // registered while the child runs
    QString error_text;
    QByteArray out;  // standard output not yet handed out
    QByteArray err;  // all of standard error

    // Moves what the process object has read into our buffers and notes the end.
    void collect()
    {
        out += process.readAllStandardOutput();
        if (!merged)
            err += process.readAllStandardError();
        if (pid != 0 && process.state() == QProcess::NotRunning) {
            platform::unregister_child(pid);
            pid = 0;
        }
    }

    bool running() const { return started && process.state() != QProcess::NotRunning; }

    // Takes one whole line off the buffer. A CR as the last byte may be the
    // first half of CR LF, so it ends a line only once the output has ended.
    std::optional<QString> take_line(bool output_ended)
    {
        for (qsizetype i = 0; i < out.size(); ++i) {
            const char c = out.at(i);
            if (c == '\n' || c == '\r') {
                qsizetype end = i + 1;
                if (c == '\r') {
                    if (end == out.size() && !output_ended)
                        return std::nullopt;
                    if (end < out.size() && out.at(end) == '\n')
                        ++end;
                }
                const QString line = QString::fromUtf8(out.constData(), i);
                out.remove(0, end);
                return line;
            }
        }
        if (output_ended && !out.isEmpty()) {
            const QString line = QString::fromUtf8(out);
            out.clear();
            return line;
        }
        return std::nullopt;
    }

    void kill_and_reap()
    {
        if (!running())
            return;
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
    d->process.waitForFinished(0); // notices an end that no wait has seen yet
    d->collect();
    return !d->running();
}

std::optional<QString> StreamingProcess::read_line(int wait_ms)
{
    const QDeadlineTimer deadline(wait_ms < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(wait_ms));
    for (;;) {
        d->collect();
        const bool ended = !d->running();
        if (auto line = d->take_line(ended))
            return line;
        if (ended || deadline.hasExpired())
            return std::nullopt;
        // Waits for standard output; standard error is drained meanwhile.
        d->process.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    }
}

void StreamingProcess::pause(int ms)
{
    if (d->running())
        d->process.waitForFinished(ms);
    d->collect();
}

void StreamingProcess::terminate()
{
    d->kill_and_reap();
}

QString StreamingProcess::wait_and_read_rest()
{
    if (d->running())
        d->process.waitForFinished(-1);
    d->collect();
    const QString rest = QString::fromUtf8(d->out);
    d->out.clear();
    return rest;
}

QString StreamingProcess::stderr_text() const
{
    d->collect();
    return QString::fromUtf8(d->err);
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

QString describe_start_failure(const QString& error_text, const QString& program)
{
    return error_text + QStringLiteral(": '") + program + QLatin1Char('\'');
}

ProbeOutcome probe(const QString& program, const QStringList& arguments, int timeout_ms)
{
    ProbeOutcome outcome;
    outcome.result = run_to_end(program, arguments, timeout_ms, Decoding::System);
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
        queue.post(QStringLiteral("error"), os_error.arg(outcome.failure));
        return true;
    case ProbeOutcome::Kind::TimedOut:
        queue.post(QStringLiteral("error"), failed.arg(outcome.failure));
        return true;
    case ProbeOutcome::Kind::Answered:
        break;
    }
    return false;
}

}
