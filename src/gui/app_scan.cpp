/*
 * Chooses what to scan and runs the scan. Dialogs and outside paths all end in the same two
 * fields: current_target_ holds the target, or the first of several, and current_targets_ is
 * filled only when there are at least two. start_scan reads them, takes the run lock, opens a
 * history record and hands copies to a worker, so a new choice does not affect a scan under way.
 */
#include "gui/app.h"
#include "utils/run_lock.h"
#include "platform/platform.h"
#include "utils/counted.h"
#include "utils/text_safety.h"

#include <QFileDialog>
#include <QFileInfo>

namespace {

const QString CHOOSE_FILE_TITLE = QStringLiteral("Välj fil att skanna");
const QString CHOOSE_FOLDER_TITLE = QStringLiteral("Välj mapp att skanna");
const QString ALL_FILES = QStringLiteral("Alla filer (%1)");
const QString FILE_TARGET = QStringLiteral("  📄 %1");
const QString FOLDER_TARGET = QStringLiteral("  📂 %1");
const QString SEVERAL_TARGETS = QStringLiteral("  🗂 %1 mål: %2");

const QString NO_TARGET = QStringLiteral("Välj en fil eller mapp att skanna");
const QString INVALID_TARGET = QStringLiteral("Ogiltig mål: %1");
const QString INVALID_TARGETS = QStringLiteral("Ogiltiga mål, %1 finns inte: %2");

}

void ClamAVScannerApp::select_file()
{
    const QString file_path = QFileDialog::getOpenFileName(root_, CHOOSE_FILE_TITLE, QString(),
                                                           ALL_FILES.arg(platform::all_files_pattern()));
    if (file_path.isEmpty())
        return;
    current_target_ = platform::native(file_path);
    // A list left from an earlier choice must go, or start_scan would scan that list instead of
    // the new target.
    current_targets_.clear();
    root_->show_target(FILE_TARGET.arg(*current_target_));
    _target_chosen();
}

void ClamAVScannerApp::select_folder()
{
    const QString folder_path = QFileDialog::getExistingDirectory(root_, CHOOSE_FOLDER_TITLE);
    if (folder_path.isEmpty())
        return;
    current_target_ = platform::native(folder_path);
    current_targets_.clear();
    root_->show_target(FOLDER_TARGET.arg(*current_target_));
    _target_chosen();
}

bool ClamAVScannerApp::select_target(const QString& path)
{
    // A path from outside (command line, drop) is taken as the dialogs take
    // their answer: absolute, in the platform's form, a folder or a file.
    // Anything else leaves the current target as it is and says why.
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists()) {
        thread_handler_->get_queue()->post(MessageKind::Error, INVALID_TARGET.arg(text_safety::escape_controls(path)));
        return false;
    }
    current_target_ = platform::native(info.absoluteFilePath());
    current_targets_.clear();
    root_->show_target((info.isDir() ? FOLDER_TARGET : FILE_TARGET).arg(*current_target_));
    _target_chosen();
    return true;
}

// Takes the paths that exist and reports the rest in one message. Returns false, with the target
// unchanged, only when none can be used.
bool ClamAVScannerApp::select_targets(const QStringList& paths)
{
    QStringList taken;
    QStringList missing;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (!path.isEmpty() && info.exists())
            taken << platform::native(info.absoluteFilePath());
        else
            missing << path;
    }
    if (missing.size() == 1)
        thread_handler_->get_queue()->post(MessageKind::Error,
                                           INVALID_TARGET.arg(text_safety::escape_controls(missing.first())));
    else if (!missing.isEmpty())
        thread_handler_->get_queue()->post(
            MessageKind::Error,
            INVALID_TARGETS.arg(counted::files_or_folders(missing.size()), counted::name_paths(missing)));
    // A single remaining path is handled as an ordinary target. Of three paths with one missing,
    // two are taken as a list; with two missing, the last goes to select_target, which also clears
    // the old list.
    if (taken.size() <= 1)
        return !taken.isEmpty() && select_target(taken.first());
    // Set for a list as well, because start_scan tells from this field whether anything has been
    // chosen.
    current_target_ = taken.first();
    current_targets_ = taken;
    root_->show_target(SEVERAL_TARGETS.arg(taken.size()).arg(counted::name_paths(taken)));
    _target_chosen();
    return true;
}

// While a run is active the display is left alone, since it then belongs to that run.
void ClamAVScannerApp::_target_chosen()
{
    // What the last run found is not said of the new target.
    if (thread_handler_ && !(clamav_runner_ && clamav_runner_->is_active()))
        thread_handler_->show_ready();
}

void ClamAVScannerApp::start_scan()
{
    // A missing target is passed on as the reason not to start. Reading *current_target_ further
    // down relies on _may_start refusing when it is given one.
    if (!_may_start(RunKind::Scan, current_target_ ? std::nullopt : std::optional<QString>(NO_TARGET)))
        return;
    std::shared_ptr<RunLock> lock = _take_run_lock(RunKind::Scan);
    if (!lock)
        return;
    const std::shared_ptr<ClamAVRunner> runner = clamav_runner_;
    if (current_targets_.size() > 1) {
        const QStringList targets = current_targets_;
        begin_history_run(history::RunKind::TargetsScan, targets);
        _start_worker(RunKind::Scan, std::move(lock), [runner, targets] { runner->scan_targets(targets); });
        return;
    }
    const MessageQueuePtr queue = thread_handler_->get_queue();
    const QString target = *current_target_;
    begin_history_run(QFileInfo(target).isDir() ? history::RunKind::FolderScan : history::RunKind::FileScan, {target});
    _start_worker(RunKind::Scan, std::move(lock), [runner, queue, target] { _scan_target(runner, queue, target); });
}

void ClamAVScannerApp::_scan_target(const std::shared_ptr<ClamAVRunner>& runner, const MessageQueuePtr& queue,
                                    const QString& target)
{
    // Looked up again on the worker, as the target may have been removed or replaced since it was
    // chosen; if it is neither file nor folder, the queue gets an error.
    const QFileInfo info(target);
    if (info.isFile())
        runner->scan_file(target);
    else if (info.isDir())
        runner->scan_directory(target);
    else
        queue->post(MessageKind::Error, INVALID_TARGET.arg(text_safety::escape_controls(target)));
}

// Stops a scan and a signature update alike; each runner is tested on its own, so nothing happens
// when neither is active.
void ClamAVScannerApp::stop_scan()
{
    if (clamav_runner_ && clamav_runner_->is_active())
        clamav_runner_->stop();
    if (freshclam_runner_ && freshclam_runner_->is_active())
        freshclam_runner_->stop();
}
