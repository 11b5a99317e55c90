#include "gui/app.h"
#include "platform/platform.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace {

const QString CHOOSE_FILE_TITLE = QStringLiteral("Välj fil att skanna");
const QString CHOOSE_FOLDER_TITLE = QStringLiteral("Välj mapp att skanna");
const QString ALL_FILES = QStringLiteral("Alla filer (%1)");
const QString FILE_TARGET = QStringLiteral("  📄 %1");
const QString FOLDER_TARGET = QStringLiteral("  📂 %1");

const QString ERROR_TITLE = QStringLiteral("Fel");
const QString NOT_CONFIGURED = QStringLiteral("ClamAV är inte konfigurerat");
const QString WARNING_TITLE = QStringLiteral("Varning");
const QString NO_TARGET = QStringLiteral("Välj en fil eller mapp att skanna");
const QString ALREADY_SCANNING = QStringLiteral("En skanning pågår redan");
const QString INVALID_TARGET = QStringLiteral("Ogiltig mål: %1");

// The chosen target in the target line, in the normal text colour; the label
// shows plain text, so a path is never read as markup.
void show_target(QLabel* label, const QString& text)
{
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setStyleSheet(QStringLiteral("color: %1; background-color: %2; border: 1px solid %3; padding: 4px 8px;")
                             .arg(theme::FG_TEXT, theme::BG_PANEL, theme::BORDER));
}

}

void ClamAVScannerApp::select_file()
{
    const QString file_path = QFileDialog::getOpenFileName(root, CHOOSE_FILE_TITLE, QString(),
                                                           ALL_FILES.arg(platform::all_files_pattern()));
    if (file_path.isEmpty())
        return;
    current_target = platform::native(file_path);
    show_target(target_label, FILE_TARGET.arg(*current_target));
}

void ClamAVScannerApp::select_folder()
{
    const QString folder_path = QFileDialog::getExistingDirectory(root, CHOOSE_FOLDER_TITLE);
    if (folder_path.isEmpty())
        return;
    current_target = platform::native(folder_path);
    show_target(target_label, FOLDER_TARGET.arg(*current_target));
}

void ClamAVScannerApp::start_scan()
{
    if (!settings->is_configured() || !clamav_runner) {
        QMessageBox::critical(root, ERROR_TITLE, NOT_CONFIGURED);
        configure_clamav(false);
        return;
    }
    if (!current_target) {
        QMessageBox::warning(root, WARNING_TITLE, NO_TARGET);
        return;
    }
    if (clamav_runner->is_active()) {
        QMessageBox::warning(root, WARNING_TITLE, ALREADY_SCANNING);
        return;
    }

    // The worker shares the runner and the queue, so a runner replaced
    // meanwhile stays valid until the worker ends.
    const std::shared_ptr<ClamAVRunner> runner = clamav_runner;
    const MessageQueuePtr queue = thread_handler->get_queue();
    const QString target = *current_target;
    scan_thread = Worker::start([runner, queue, target] { _scan_target(runner, queue, target); });
    scan_button->setEnabled(false);
    progress_bar->start();
}

void ClamAVScannerApp::_scan_target(const std::shared_ptr<ClamAVRunner>& runner, const MessageQueuePtr& queue,
                                    const QString& target)
{
    const QFileInfo info(target);
    if (info.isFile())
        runner->scan_file(target);
    else if (info.isDir())
        runner->scan_directory(target);
    else
        queue->post(MessageKind::Error, INVALID_TARGET.arg(target));
}

void ClamAVScannerApp::stop_scan()
{
    if (clamav_runner && clamav_runner->is_active())
        clamav_runner->stop();
    if (freshclam_runner && freshclam_runner->is_active())
        freshclam_runner->stop();
}
