#pragma once
#include "account/run_account.h"
#include "config/settings.h"
#include "history/run_recorder.h"
#include "quarantine/quarantine_store.h"
#include "utils/logger.h"
#include "utils/message_queue.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// A run without a window (a scheduled job, a terminal): the settings of
// config.json in the working directory, as the window reads them (the
// per-user folder when started from the desktop), the same runners, log
// file and on_detection as a run from the window; each detection and the
// outcome on standard output. Qt Core only.
namespace headless {

struct Request {
    enum class Kind { Scan, QuickScan, Update };
    Kind kind = Kind::Scan;
    QStringList targets; // Kind::Scan: absolute paths
    bool scheduled = false; // started by the scheduler (so the history says)
    bool from_desktop = false; // works in the per-user folder, as the window does then
    // Links that stand for targets whose names are no text, and the real
    // names' bytes: what is reported and acted on is the real one.
    QList<QPair<QByteArray, QByteArray>> aliases;
};

// The classic scanner's exit codes.
enum ExitCode { NothingFound = 0, Found = 1, Failed = 2 };

struct Hooks {
    // One desktop notification; not sent when empty.
    std::function<void(const QString& summary, const QString& body)> notify;
    // Each line for standard output; standard output when empty.
    std::function<void(const QString&)> out;
    // Each line for standard error; standard error when empty.
    std::function<void(const QString&)> err;
    // Where discovery looks for the tools; the platform's places when absent.
    std::optional<Settings::StandardPaths> standard_paths;
};

// Reads what the runners post: writes each message to the log file, prints
// what the user must see, collects the detections and notes anything that
// means the run did not cover what was asked.
class Consumer {
public:
    // `recorder`, when given, writes the run's history record from the
    // same messages.
    Consumer(Logger& logger, std::function<void(const QString&)> out, qint64 run_started_ns, history::RunKind kind,
             history::RunRecorder* recorder = nullptr);

    void take(const QueueMessage& message);
    const QList<QuarantineStore::Detection>& detections() const { return detections_; }
    // The run's closed account, once its end has come.
    const std::shared_ptr<const account::RunAccount>& account() const { return account_; }
    // Writes a line of the run's own to the log and to standard output.
    void say(MessageKind kind, const QString& text);

private:
    Logger& logger_;
    std::function<void(const QString&)> out_;
    qint64 run_started_ns_;
    history::RunKind kind_;
    history::RunRecorder* recorder_;
    QList<QuarantineStore::Detection> detections_;
    std::shared_ptr<const account::RunAccount> account_;
};

// The exit code of a scan run from its account: 1 when anything was found
// (as the classic scanner), else 2 when it was not complete, failed, was
// stopped or never ended, else 0.
ExitCode scan_exit_code(const Consumer& consumer);

// The whole headless program: a QCoreApplication over argc/argv, the lock
// of the run's kind, the run and its end. Returns the exit code.
int main(int argc, char** argv, const Request& request, Hooks hooks = {});

// The lock file of a run kind in the per-user folder, shared with the
// window's runs of that kind.
QString lock_path(Request::Kind kind);

}
