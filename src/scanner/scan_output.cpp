#include "scanner/clamav_runner.h"
#include "utils/timestamp.h"

namespace {

const QString SUMMARY_PREFIX = QStringLiteral("SCAN SUMMARY");
const QString SUMMARY_HEADER = QStringLiteral("----------- SCAN SUMMARY -----------");
const QString SEPARATOR = QStringLiteral(": ");
const QString FOUND = QStringLiteral("FOUND");
const QString OK = QStringLiteral("OK");

const QString INFECTED_TEXT = QStringLiteral("[%1] INFECTED: %2 - %3");
const QString CLEAN_TEXT = QStringLiteral("[%1] CLEAN: %2");
const QString ERROR_TEXT = QStringLiteral("[%1] ERROR: %2 - %3");
const QString RETURN_CODE = QStringLiteral("Return code: %1");
const QString PLAIN_TEXT = QStringLiteral("[%1] %2");

}

void ClamAVRunner::_process_scan_line(const QString& line)
{
    const QString timestamp = timestamp_now();

    if (line.startsWith(SUMMARY_PREFIX) || line.startsWith(SUMMARY_HEADER)) {
        message_queue->post(QStringLiteral("info"), line);
        return;
    }

    if (line.contains(SEPARATOR) && (line.contains(FOUND) || line.contains(OK))) {
        // The path may itself hold ": "; the scanner's verdict follows the last one.
        const qsizetype at = line.lastIndexOf(SEPARATOR);
        const QString file_path = line.left(at).trimmed();
        const QString result = line.mid(at + SEPARATOR.size()).trimmed();
        if (result.contains(FOUND)) {
            const QString signature = QString(result).remove(FOUND).trimmed();
            message_queue->post(QStringLiteral("infected"), INFECTED_TEXT.arg(timestamp, file_path, signature));
        } else if (result.contains(OK)) {
            message_queue->post(QStringLiteral("clean"), CLEAN_TEXT.arg(timestamp, file_path));
        }
        return;
    }

    if (!line.isEmpty())
        message_queue->post(QStringLiteral("info"), PLAIN_TEXT.arg(timestamp, line));
}

void ClamAVRunner::_process_scan_result(const QString& file_path, const QString& stdout_text,
                                        const QString& stderr_text, int returncode)
{
    const QString timestamp = timestamp_now();

    if (returncode == 0) {
        message_queue->post(QStringLiteral("clean"), CLEAN_TEXT.arg(timestamp, file_path));
        return;
    }
    if (returncode == 1) {
        const qsizetype at = stdout_text.indexOf(FOUND);
        if (at >= 0) {
            const QString signature = stdout_text.left(at).trimmed();
            message_queue->post(QStringLiteral("infected"), INFECTED_TEXT.arg(timestamp, file_path, signature));
        }
        return;
    }
    const QString error_msg = stderr_text.isEmpty() ? RETURN_CODE.arg(returncode) : stderr_text.trimmed();
    message_queue->post(QStringLiteral("error"), ERROR_TEXT.arg(timestamp, file_path, error_msg));
}
