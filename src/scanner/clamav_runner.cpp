#include "scanner/clamav_runner.h"
#include "platform/platform.h"
#include "scanner/help_texts.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <exception>

namespace {

const QString FILE_MISSING = QStringLiteral("Filen finns inte: %1");
const QString FOLDER_MISSING = QStringLiteral("Mappen finns inte: %1");
const QString NOT_A_FOLDER = QStringLiteral("Sökvägen är inte en mapp: %1");
const QString SCANNING_FILE = QStringLiteral("Skannar fil: %1");
const QString SCANNING_FOLDER = QStringLiteral("Skannar mapp: %1");
const QString SCAN_DONE = QStringLiteral("Skanning klar");
const QString FOLDER_DONE = QStringLiteral("Skanning av mapp klar: %1");
const QString STOPPED = QStringLiteral("Skanning avbruten");
const QString SCANNER_ERROR = QStringLiteral("ClamAV fel: %1");
const QString TIMEOUT = QStringLiteral("Timeout vid skanning av: %1");
const QString NOT_FOUND = QStringLiteral("%1 hittades inte: %2");
const QString ACCESS_DENIED = QStringLiteral("Åtkomst nekad: %1");
const QString OS_ERROR = QStringLiteral("OS-fel vid skanning: %1");
const QString OTHER_ERROR = QStringLiteral("Fel vid skanning: %1");

const QString VERSION = QStringLiteral("ClamAV version: %1");
const QString VERSION_FAILED = QStringLiteral("ClamAV version check failed: %1");
const QString PROBE_OS_ERROR = QStringLiteral("ClamAV compatibility check failed: %1");
const QString PROBE_FAILED = QStringLiteral("ClamAV test failed: %1");

const QString INFO = QStringLiteral("info");
const QString STATUS = QStringLiteral("status");
const QString WARNING = QStringLiteral("warning");
const QString ERROR_TYPE = QStringLiteral("error");

// File name endings of the signature databases the scanner loads from a folder.
const QStringList SIGNATURE_SUFFIXES = {
    QStringLiteral("cvd"), QStringLiteral("cld"), QStringLiteral("cud"), QStringLiteral("hdb"),
    QStringLiteral("hsb"), QStringLiteral("hdu"), QStringLiteral("hsu"), QStringLiteral("mdb"),
    QStringLiteral("msb"), QStringLiteral("mdu"), QStringLiteral("msu"), QStringLiteral("ndb"),
    QStringLiteral("ndu"), QStringLiteral("ldb"), QStringLiteral("ldu"), QStringLiteral("sdb"),
    QStringLiteral("zmd"), QStringLiteral("rmd"), QStringLiteral("idb"), QStringLiteral("cdb"),
    QStringLiteral("fp"),  QStringLiteral("sfp"), QStringLiteral("gdb"), QStringLiteral("pdb"),
    QStringLiteral("wdb"), QStringLiteral("cbc"), QStringLiteral("ftm"), QStringLiteral("crb"),
    QStringLiteral("ign"), QStringLiteral("ign2"), QStringLiteral("yar"), QStringLiteral("yara"),
    QStringLiteral("pwdb"), QStringLiteral("imp"),
};

bool holds_signatures(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo& entry : entries) {
        if (SIGNATURE_SUFFIXES.contains(entry.suffix(), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

using tool_process::describe_start_failure;

QString describe_exception(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

}

ClamAVRunner::ClamAVRunner(const QString& path, MessageQueuePtr queue)
    : clamscan_path(path)
    , message_queue(std::move(queue))
{
}

void ClamAVRunner::scan_file(const QString& file_path)
{
    if (!QFileInfo::exists(file_path)) {
        message_queue->post(ERROR_TYPE, FILE_MISSING.arg(file_path));
        return;
    }
    is_scanning.store(true);
    stop_scanning.store(false);

    try {
        if (_check_clamav_compatibility()) {
            message_queue->post(STATUS, SCANNING_FILE.arg(file_path));
            // A file run ends by itself or at its limit; the stop flag does not reach it.
            const auto run = tool_process::run_to_end(
                clamscan_path, _scan_arguments({QStringLiteral("--infected"), file_path}), file_timeout_ms,
                tool_process::Decoding::Utf8);
            switch (run.start_error) {
            case tool_process::StartError::None:
                if (run.timed_out)
                    message_queue->post(ERROR_TYPE, TIMEOUT.arg(file_path));
                else
                    _process_scan_result(file_path, run.stdout_text, run.stderr_text, run.exit_code);
                break;
            default:
                _post_start_failure(run.start_error, file_path, describe_start_failure(run.error_text, clamscan_path));
                break;
            }
        }
    } catch (const std::exception& e) {
        message_queue->post(ERROR_TYPE, OTHER_ERROR.arg(describe_exception(e)));
    } catch (...) {
        message_queue->post(ERROR_TYPE, OTHER_ERROR.arg(QStringLiteral("okänt fel")));
    }

    is_scanning.store(false);
    message_queue->post(STATUS, SCAN_DONE);
}

void ClamAVRunner::scan_directory(const QString& directory_path)
{
    const QFileInfo info(directory_path);
    if (!info.exists()) {
        message_queue->post(ERROR_TYPE, FOLDER_MISSING.arg(directory_path));
        return;
    }
    if (!info.isDir()) {
        message_queue->post(ERROR_TYPE, NOT_A_FOLDER.arg(directory_path));
        return;
    }
    is_scanning.store(true);
    stop_scanning.store(false);

    try {
        if (_check_clamav_compatibility()) {
            message_queue->post(STATUS, SCANNING_FOLDER.arg(directory_path));
            const FolderRunResult run = _run_folder_invocation(
                directory_path, [this] { message_queue->post(WARNING, STOPPED); });
            switch (run.start_error) {
            case tool_process::StartError::None: {
                const QString errors = run.stderr_text.trimmed();
                if (!errors.isEmpty())
                    message_queue->post(ERROR_TYPE, SCANNER_ERROR.arg(errors));
                if (!stop_scanning.load())
                    message_queue->post(STATUS, FOLDER_DONE.arg(directory_path));
                break;
            }
            default:
                _post_start_failure(run.start_error, directory_path, run.error_text);
                break;
            }
        }
    } catch (const std::exception& e) {
        message_queue->post(ERROR_TYPE, OTHER_ERROR.arg(describe_exception(e)));
    } catch (...) {
        message_queue->post(ERROR_TYPE, OTHER_ERROR.arg(QStringLiteral("okänt fel")));
    }

    is_scanning.store(false);
}

ClamAVRunner::FolderRunResult ClamAVRunner::_run_folder_invocation(const QString& directory,
                                                                   const std::function<void()>& on_stop)
{
    FolderRunResult result;
    tool_process::StreamingProcess child;
    result.start_error = child.start(
        clamscan_path,
        _scan_arguments({QStringLiteral("--recursive"), QStringLiteral("--infected"), directory}),
        tool_process::StreamingProcess::Channels::Separate);
    if (result.start_error != tool_process::StartError::None) {
        result.error_text = describe_start_failure(child.start_error_text(), clamscan_path);
        return result;
    }

    // Each pass: stop test, exit test, at most one line (waiting about 0.1 s
    // for it), then a pause of 0.1 s; standard error is collected meanwhile.
    for (;;) {
        if (stop_scanning.load()) {
            child.terminate();
            result.stopped = true;
            if (on_stop)
                on_stop();
            break;
        }
        if (child.has_exited())
            break;
        if (const auto line = child.read_line(100))
            _process_scan_line(line->trimmed());
        child.pause(100);
    }

    static const QRegularExpression line_break(QStringLiteral("\r\n|\r|\n"));
    const QString rest = child.wait_and_read_rest().trimmed();
    if (!rest.isEmpty()) {
        for (const QString& piece : rest.split(line_break)) {
            const QString line = piece.trimmed();
            if (!line.isEmpty())
                _process_scan_line(line);
        }
    }
    result.stderr_text = child.stderr_text();
    return result;
}

QStringList ClamAVRunner::_scan_arguments(const QStringList& arguments) const
{
    if (!holds_signatures(database_dir))
        return arguments;
    return QStringList{QStringLiteral("--database"), database_dir} + arguments;
}

void ClamAVRunner::_post_start_failure(tool_process::StartError error, const QString& target,
                                      const QString& os_error)
{
    switch (error) {
    case tool_process::StartError::NotFound:
        message_queue->post(ERROR_TYPE, NOT_FOUND.arg(platform::clamscan_name(), clamscan_path));
        break;
    case tool_process::StartError::AccessDenied:
        message_queue->post(WARNING, ACCESS_DENIED.arg(target));
        break;
    case tool_process::StartError::BadFormat:
        _handle_compatibility_error(platform::clamscan_name());
        break;
    case tool_process::StartError::Other:
        message_queue->post(ERROR_TYPE, OS_ERROR.arg(os_error));
        break;
    case tool_process::StartError::None:
        break;
    }
}

bool ClamAVRunner::_check_clamav_compatibility()
{
    try {
        const auto outcome = tool_process::probe(clamscan_path, {QStringLiteral("--version")}, probe_timeout_ms);
        if (tool_process::post_probe_failure(outcome, *message_queue, PROBE_OS_ERROR, PROBE_FAILED,
                                             [this] { _handle_compatibility_error(platform::clamscan_name()); }))
            return false;
        const tool_process::RunResult& probe = outcome.result;
        if (probe.exit_code == 0) {
            message_queue->post(INFO, VERSION.arg(probe.stdout_text.trimmed()));
            return true;
        }
        message_queue->post(ERROR_TYPE, VERSION_FAILED.arg(probe.stderr_text.trimmed()));
        return false;
    } catch (const std::exception& e) {
        message_queue->post(ERROR_TYPE, PROBE_FAILED.arg(describe_exception(e)));
    } catch (...) {
        message_queue->post(ERROR_TYPE, PROBE_FAILED.arg(QStringLiteral("okänt fel")));
    }
    return false;
}

void ClamAVRunner::_handle_compatibility_error(const QString& exe_name)
{
    message_queue->post(ERROR_TYPE, help_texts::COMPATIBILITY_HELP_TEXT(exe_name));
}
