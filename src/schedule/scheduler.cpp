/*
 * Runs one external tool to its end and folds a failed start, a timeout, a crash or a non-zero
 * exit code into a Call with ok false and an error text for the caller to show.
 */
#include "platform/platform.h"
#include "schedule/scheduler_os.h"
#include "utils/text_safety.h"

#include <QProcess>

namespace scheduler::os {

namespace {
constexpr int CALL_TIMEOUT_MS = 60'000;
}

Call run_tool(const QString& program, const QStringList& args)
{
    Call call;
    QProcess process;
    platform::prepare_child_process(process);
    process.start(program, args);
    if (!process.waitForStarted(CALL_TIMEOUT_MS)) {
        call.error = process.errorString();
        return call;
    }
    process.closeWriteChannel();
    if (!process.waitForFinished(CALL_TIMEOUT_MS)) {
        // kill() does not wait, so the second wait lets the process end before its QProcess goes
        // out of scope. Each wait has its own full timeout.
        process.kill();
        process.waitForFinished(CALL_TIMEOUT_MS);
        call.error = QStringLiteral("svarade inte");
        return call;
    }
    call.out = platform::decode_system(process.readAllStandardOutput());
    call.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!call.ok) {
        const QString err = platform::decode_system(process.readAllStandardError()).trimmed();
        call.error = text_safety::escape_controls(err.isEmpty() ? QStringLiteral("kod %1").arg(process.exitCode())
                                                                : err.section(QLatin1Char('\n'), 0, 0));
    }
    return call;
}

}
