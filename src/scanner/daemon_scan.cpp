#include "scanner/clamav_runner.h"
#include "platform/local_socket.h"
#include "platform/tree_walk.h"
#include "quarantine/detection.h"
#include "scanner/clamd_session.h"
#include "utils/counted.h"
#include "utils/text_safety.h"
#include "utils/timestamp.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <map>
#include <set>
#include <cerrno>
#include <unordered_map>

namespace {

const QString NOT_ANSWERING = QStringLiteral(
    "ClamAV-motorn svarar inte; skanningen avbröts och resultatet är ofullständigt");
const QString FALLBACK_BATCH = QStringLiteral("%1 som ClamAV-motorn inte kunde läsa skannas med clamscan (%2)");
const QString NO_FALLBACK_FOLDER = QStringLiteral(
    "ClamAV-motorn kunde inte läsa %1, och ingen mapp för clamscan fanns");
const QString FILE_UNREADABLE = QStringLiteral("Filen kunde inte läsas: %1 (%2)");
const QString INFECTED_TEXT = QStringLiteral("[%1] INFECTED: %2 - %3");
const QString CLEAN_TEXT = QStringLiteral("[%1] CLEAN: %2");
const QByteArray FOLDER_UNREADABLE_LINE = QByteArrayLiteral(": Can't open directory.");

constexpr int CONNECT_TIMEOUT_MS = 5000;
constexpr int PUMP_WAIT_MS = 50;
constexpr int RECONNECTS = 3;
// Arguments per invocation of the classic scanner in a fallback batch.
constexpr int BATCH_SIZE = 500;

using Answer = ClamdSession::Answer;

Answer read_answer(const QByteArray& reply, const QByteArray& sent_path)
{
    return ClamdSession::read_answer(reply, sent_path);
}

// A path as the daemon and a link need it: whole, from the root, in its bytes.
QByteArray absolute(const QByteArray& path)
{
    return path.startsWith('/') ? path : tree_walk::encode(QDir::currentPath()) + '/' + path;
}

// The file as it stood when opened for the daemon.
file_ops::Info identity_of(const tree_walk::Opened& opened)
{
    file_ops::Info info;
    info.kind = file_ops::Kind::Regular;
    info.device = opened.device;
    info.inode = opened.inode;
    info.size = opened.size;
    info.mtime_ns = opened.mtime_ns;
    info.ctime_ns = opened.ctime_ns;
    return info;
}

QString files_text(qsizetype count)
{
    return counted::text(count, QStringLiteral("fil"), QStringLiteral("filer"));
}

}

ClamAVRunner::FolderRunResult ClamAVRunner::_run_daemon_walk(const QString& target,
                                                             const std::function<void()>& on_stop)
{
    FolderRunResult result;
    ScanSummary summary;
    summary.scanned_directories = 0;
    summary.scanned_files = 0;
    summary.infected_files = 0;
    summary.total_errors = 0;
    // This invocation's counts are what it adds to the run's account.
    const qint64 files_before = account_->files_scanned();
    const qint64 bytes_before = account_->bytes_scanned();
    const qint64 threats_before = account_->threats().size();
    const auto unopened = [this] {
        return account_->not_scanned_count(account::Reason::NoAccess)
            + account_->not_scanned_count(account::Reason::Unreadable)
            + account_->not_scanned_count(account::Reason::EngineError);
    };
    const qint64 missed_before = unopened();
    const qint64 false_alarms_before = account_->false_alarms();
    const auto began = std::chrono::steady_clock::now();
    const bool by_path = clamd_engine->requests_by_path.load();
    const int window = clamd_engine->request_window();
    const QByteArray root = tree_walk::encode(target);

    struct Open {
        QByteArray path;
        qint64 size;
        QByteArray sent; // the path named to the daemon, when asked by path
        std::optional<file_ops::Info> before; // the file as it stood when sent
    };
    std::unordered_map<quint64, Open> open;
    QList<QByteArray> unreadable; // by the daemon; the classic scanner tries them
    QString unreadable_reason;
    const auto handlers = _scan_line_handlers();
    int reconnects = 0;
    // Since a request was last answered, or none was open.
    auto last_answer = std::chrono::steady_clock::now();

    auto session = ClamdSession::open(clamd_engine->socket_path(), CONNECT_TIMEOUT_MS);
    // A file's size is known once it is open (or looked up, by path); an
    // empty file holds nothing to find.
    const auto submit = [&](const QByteArray& path, qint64 size) -> bool {
        if (by_path) {
            if (size < 0)
                size = tree_walk::size_of(path);
            if (size <= 0 && path != root)
                return false;
            const QByteArray sent = absolute(path);
            file_ops::Info before;
            const bool seen = file_ops::info_of(file_ops::NativePath::from_raw(path), before).ok();
            open[session->scan_path(sent)] = {path, size, sent, seen ? std::optional(before) : std::nullopt};
            return true;
        }
        const auto opened = tree_walk::open_regular(path, path == root);
        if (opened.fd < 0) {
            if (opened.error != 0) {
                // Unreadable to the user too: told as the classic scanner tells it.
                _note_unopened(path, opened.error);
                if (opened.error != ENOENT)
                    handlers.on_other(path + ": Access denied");
            }
            return false;
        }
        if (opened.size == 0 && path != root) {
            tree_walk::close_file(opened.fd);
            return false;
        }
        open[session->scan_descriptor(opened.fd)] = {path, opened.size, {}, identity_of(opened)};
        return true;
    };
    const auto on_reply = [&](quint64 id, const QByteArray& reply) {
        const auto it = open.find(id);
        if (it == open.end())
            return;
        last_answer = std::chrono::steady_clock::now();
        const Open file = it->second;
        open.erase(it);
        const Answer answer = read_answer(reply, file.sent);
        switch (answer.kind) {
        case Answer::Kind::Clean:
            account_->scanned(file.size);
            break;
        case Answer::Kind::Found:
            verdict_file_ = file.before ? file.before : file_ops::Info{}; // unknown: no false alarm
            handlers.on_infected(file.path, answer.text); // a limit alert is told there
            verdict_file_.reset();
            break;
        case Answer::Kind::Error:
            unreadable.append(file.path);
            if (unreadable_reason.isEmpty())
                unreadable_reason = text_safety::escape_controls(answer.text);
            break;
        }
        _file_done(file.size);
    };
    // Keeps the session going until `enough` holds; false when the run
    // cannot go on (stopped, or the daemon lost or silent).
    const auto pump_until = [&](const std::function<bool()>& enough) -> bool {
        while (!enough()) {
            if (tool_process::stop_requested(stop_scanning))
                return false;
            if (open.empty())
                last_answer = std::chrono::steady_clock::now();
            // A daemon that lives (it answers its ping) but answers no
            // request for as long as one file may take is stuck all the same;
            // it is ended, and the next scan starts one afresh.
            if (std::chrono::steady_clock::now() - last_answer > std::chrono::milliseconds(file_timeout_ms)) {
                result.engine_failure = NOT_ANSWERING;
                clamd_engine->shut_down();
                return false;
            }
            if (!session || !session->pump(PUMP_WAIT_MS, on_reply)) {
                // The daemon closed the session: a living daemon gets the
                // open files again on a new one.
                if (reconnects++ >= RECONNECTS || !clamd_engine->still_serving(run_engine_.generation)) {
                    result.engine_failure = _engine_lost();
                    if (result.engine_failure.isEmpty())
                        result.engine_failure = NOT_ANSWERING;
                    return false;
                }
                const auto again = std::move(open);
                open.clear();
                session = ClamdSession::open(clamd_engine->socket_path(), CONNECT_TIMEOUT_MS);
                if (!session)
                    continue;
                for (const auto& [id, file] : again)
                    submit(file.path, file.size);
                continue;
            }
            if (session->silent_ms() > daemon_silence_ms) {
                if (!clamd_engine->answers()) {
                    result.engine_failure = NOT_ANSWERING;
                    return false;
                }
                session->heard();
            }
        }
        return true;
    };

    bool going = session != nullptr || pump_until([] { return false; });
    tree_walk::Visitor visitor;
    visitor.excluded = _walk_excluded_folders();
    visitor.sizes = false; // read from the open file
    std::atomic<bool> walk_stop{false};
    visitor.on_folder = [&](const QByteArray&) {
        summary.scanned_directories = *summary.scanned_directories + 1;
        if (tool_process::stop_requested(stop_scanning))
            walk_stop.store(true);
    };
    visitor.on_problem = [&](const QByteArray& path, tree_walk::Problem problem, int error) {
        _note_problem(path, static_cast<int>(problem), error);
        if (problem == tree_walk::Problem::CannotOpenFolder)
            handlers.on_other(path + FOLDER_UNREADABLE_LINE);
    };
    // The walk stops once the run cannot go on.
    visitor.on_file = [&](const QByteArray& path, qint64 size) {
        if (!going)
            return;
        if (size == 0 && path != root)
            return;
        if (_excluded_name(path))
            return;
        submit(path, size);
        going = pump_until([&] { return session && session->outstanding() < window; });
        if (!going)
            walk_stop.store(true);
    };
    if (going) {
        tree_walk::walk(root, visitor, walk_stop);
        going = going && pump_until([&] { return session && session->outstanding() == 0; });
    }
    // After a stop the daemon would go on with every request still open.
    if (tool_process::stop_requested(stop_scanning) && session && session->outstanding() > 0)
        clamd_engine->end_work(run_settings_.preload_engine);
    session.reset();

    if (tool_process::stop_requested(stop_scanning)) {
        result.stopped = true;
        on_stop();
        return result;
    }
    if (!result.engine_failure.isEmpty())
        return result;
    if (!unreadable.isEmpty())
        _scan_fallback_batch(unreadable, unreadable_reason);

    // The summary counts what the account holds: threats alone are infected
    // files, and the data is that of the files read.
    summary.scanned_files = account_->files_scanned() - files_before;
    // Marked false alarms are counted here and taken off where the line is told.
    summary.infected_files = account_->threats().size() - threats_before + account_->false_alarms()
        - false_alarms_before;
    // Errors as the classic scanner counts them: what could not be opened.
    summary.total_errors = unopened() - missed_before;
    const qint64 data_bytes = account_->bytes_scanned() - bytes_before;
    // The summary as the classic scanner gives it.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const auto line = [&](const QString& text) { handlers.on_summary_line(text.toUtf8()); };
    handlers.on_summary_line(ScanOutputParser::SUMMARY_HEADER);
    line(QStringLiteral("Scanned directories: %1").arg(*summary.scanned_directories));
    line(QStringLiteral("Scanned files: %1").arg(*summary.scanned_files));
    line(QStringLiteral("Infected files: %1").arg(*summary.infected_files));
    if (*summary.total_errors > 0)
        line(QStringLiteral("Total errors: %1").arg(*summary.total_errors));
    line(QStringLiteral("Data scanned: %1 MB").arg(static_cast<double>(data_bytes) / (1024.0 * 1024.0), 0, 'f', 2));
    line(QStringLiteral("Time: %1 sec (%2 m %3 s)")
             .arg(seconds, 0, 'f', 3)
             .arg(static_cast<qint64>(seconds) / 60)
             .arg(static_cast<qint64>(seconds) % 60));
    result.summary = summary;
    result.exit_code = *summary.infected_files > 0 ? 1 : 0;
    return result;
}

void ClamAVRunner::_scan_fallback_batch(const QList<QByteArray>& files, const QString& why)
{
    message_queue->post(MessageKind::Warning, FALLBACK_BATCH.arg(files_text(files.size()), why));
    // Each file is given to the scanner through a link of a plain name, so
    // that any name (line breaks, bytes that are no text) arrives whole and
    // every answer belongs to a known file.
    const QString folder = clamd_engine->batch_folder();
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        message_queue->post(MessageKind::Error, NO_FALLBACK_FOLDER.arg(files_text(files.size())));
        for (const QByteArray& file : files)
            account_->not_scanned(_real_path(file), account::Reason::EngineError, why);
        return;
    }
    const QByteArray lead = tree_walk::encode(folder) + '/';
    for (qsizetype from = 0; from < files.size() && !tool_process::stop_requested(stop_scanning); from += BATCH_SIZE) {
        std::map<QByteArray, QByteArray> real; // link -> the file it stands for
        QStringList arguments{QStringLiteral("--infected"), QStringLiteral("--alert-exceeds-max=yes"),
                              QStringLiteral("--alert-encrypted=yes")};
        for (qsizetype i = from; i < std::min<qsizetype>(files.size(), from + BATCH_SIZE); ++i) {
            const QByteArray link = lead + QByteArray::number(i);
            QFile::remove(tree_walk::decode(link));
            if (!tree_walk::make_link(absolute(files.at(i)), link))
                continue;
            real[link] = files.at(i);
            arguments << tree_walk::decode(link);
        }
        auto handlers = _scan_line_handlers();
        const auto to_real = [&real](const QByteArray& path) {
            const auto it = real.find(path);
            return it == real.end() ? path : it->second;
        };
        ScanOutputParser::Handlers mapped = handlers;
        std::set<QByteArray> told; // links whose file is in the account already
        mapped.on_infected = [&](const QByteArray& path, const QString& signature) {
            told.insert(path);
            handlers.on_infected(to_real(path), signature);
        };
        mapped.on_other = [&](const QByteArray& line) {
            QByteArray shown = line;
            for (const auto& [link, file] : real)
                if (line.startsWith(link + ": "))
                    shown = file + line.mid(link.size());
            handlers.on_other(shown);
        };
        mapped.on_summary_line = [](const QByteArray&) {};
        ScanOutputParser parser(mapped);
        tool_process::StreamingProcess child;
        if (child.start(clamscan_path, _scan_arguments(arguments), tool_process::StreamingProcess::Channels::Separate)
            != tool_process::StartError::None) {
            for (const auto& [link, file] : real)
                account_->not_scanned(_real_path(file), account::Reason::EngineError, why);
            continue;
        }
        tool_process::LineHandlers lines;
        lines.on_line = [&parser](const QByteArray& line) { parser.feed(line); };
        lines.on_idle = [&parser] { parser.flush(); };
        tool_process::read_until_end(child, stop_scanning, lines);
        parser.finish();
        // Told only by its detections: every other file of the batch that
        // the scanner did not name as unreadable was scanned clean.
        const bool whole = !tool_process::stop_requested(stop_scanning) && parser.summary().has_value();
        for (const auto& [link, file] : real) {
            const QByteArray path = _real_path(file);
            if (told.count(link) == 0 && !account_->was_not_scanned(path)) {
                if (whole)
                    account_->scanned(std::max<qint64>(0, tree_walk::size_of(file)));
                else
                    account_->not_scanned(path, account::Reason::EngineError, why);
            }
            QFile::remove(tree_walk::decode(link));
        }
    }
}

bool ClamAVRunner::_scan_file_on_daemon(const QString& file_path)
{
    const QByteArray path = tree_walk::encode(file_path);
    const QString shown = _shown(file_path);
    const QByteArray real = _real_path(path);
    const auto opened = tree_walk::open_regular(path, true);
    if (opened.fd < 0) {
        message_queue->post(MessageKind::Error,
                            FILE_UNREADABLE.arg(shown,
                                                opened.error != 0 ? tree_walk::error_text(opened.error)
                                                                  : QStringLiteral("ingen vanlig fil")));
        if (opened.error != 0)
            _note_unopened(path, opened.error);
        else
            account_->fail(QStringLiteral("ingen vanlig fil"));
        return true;
    }
    auto session = ClamdSession::open(clamd_engine->socket_path(), CONNECT_TIMEOUT_MS);
    if (!session) {
        tree_walk::close_file(opened.fd);
        const QString why = _engine_lost().isEmpty() ? NOT_ANSWERING : _engine_lost();
        message_queue->post(MessageKind::Error, why);
        account_->fail(why);
        return true;
    }
    std::optional<QByteArray> reply;
    bool silent = false;
    const qint64 log_from = clamd_engine->log_size();
    const quint64 id = session->scan_descriptor(opened.fd);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(file_timeout_ms);
    while (!reply) {
        if (!session->pump(PUMP_WAIT_MS, [&](quint64 got, const QByteArray& text) {
                if (got == id)
                    reply = text;
            })) {
            break;
        }
        if (session->silent_ms() > daemon_silence_ms) {
            if (!clamd_engine->answers()) {
                silent = true;
                break;
            }
            session->heard();
        }
        if (std::chrono::steady_clock::now() > deadline) {
            silent = true;
            clamd_engine->shut_down(); // stuck: the next scan starts one afresh
            break;
        }
    }
    if (!reply) {
        const QString lost = silent ? QString() : _engine_lost();
        message_queue->post(MessageKind::Error, lost.isEmpty() ? NOT_ANSWERING : lost);
        account_->fail(lost.isEmpty() ? NOT_ANSWERING : lost);
        return true;
    }
    const Answer answer = read_answer(*reply, QByteArray());
    switch (answer.kind) {
    case Answer::Kind::Clean:
        if (_file_temp_trouble(clamd_engine->temp_file_trouble_since(log_from)))
            return true;
        account_->scanned(opened.size);
        message_queue->post(MessageKind::Clean, CLEAN_TEXT.arg(timestamp_now(), shown));
        return true;
    case Answer::Kind::Found:
        if (const auto unscannable = _limit_reason(answer.text)) {
            account_->not_scanned(real, unscannable->reason, unscannable->text);
        } else {
            verdict_file_ = identity_of(opened);
            _report_detection(INFECTED_TEXT.arg(timestamp_now(), shown, text_safety::escape_controls(answer.text)),
                              target_aliases.isEmpty() ? file_ops::NativePath::from_qstring(file_path)
                                                       : file_ops::NativePath::from_tool_output(real),
                              answer.text, opened.size);
            verdict_file_.reset();
        }
        return true;
    case Answer::Kind::Error:
        break;
    }
    message_queue->post(MessageKind::Warning,
                        FALLBACK_BATCH.arg(files_text(1), text_safety::escape_controls(answer.text)));
    return false;
}
