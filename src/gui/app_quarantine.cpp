// The quarantine from the main window: the header menu's entries, the log
// view's context menu on a detection line, and the action a run's end takes.
#include "gui/app.h"
#include "gui/desktop_open.h"
#include "gui/off_gui_thread.h"
#include "gui/quarantine_dialog.h"
#include "quarantine/quarantine_texts.h"
#include "scanner/signature_info.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QUrl>

namespace {

const QString MOVE = QStringLiteral("Flytta till karantän");
const QString DELETE = QStringLiteral("Ta bort filen permanent…");
const QString SHOW_IN_FOLDER = QStringLiteral("Visa i mapp");
const QString COPY_PATH = QStringLiteral("Kopiera sökväg");
const QString COPY = QStringLiteral("Kopiera");
const QString MARK_FALSE_ALARM = QStringLiteral("Markera som falsklarm");
const QString DELETE_TITLE = QStringLiteral("Ta bort filen permanent");
const QString DELETE_QUESTION = QStringLiteral("Filen tas bort för gott, utan att hamna i karantänen, och kan inte "
                                               "återställas:\n\n%1\n\nHittad som: %2");
const QString DELETE_CONFIRM = QStringLiteral("Ta bort permanent");
const QString CANCEL = QStringLiteral("Avbryt");
const QString FAILED_TITLE = QStringLiteral("Karantän");
const QString LOG_FOLDER = QStringLiteral("logs");
const QString LOG_FOLDER_TITLE = QStringLiteral("Öppna loggmappen");

// The signature databases in use, "daily 27500", for the record.
QStringList versions_in_use(const ClamAVRunner* runner)
{
    QStringList out;
    if (!runner)
        return out;
    for (const signature_info::Database& db : signature_info::read_folder(signature_info::folder_in_use(*runner)))
        out << QStringLiteral("%1 %2").arg(db.name).arg(db.version);
    return out;
}

}

void ClamAVScannerApp::_set_up_quarantine()
{
    quarantine_store = std::make_unique<QuarantineStore>(QuarantineStore::default_folder());
    // What an interrupted move, restore or deletion left is finished or
    // rolled back before anything else touches the store.
    for (const QString& line : quarantine_store->recover())
        thread_handler->get_queue()->post(MessageKind::Warning, line);
    QObject::connect(root, &MainWindow::quarantine_requested, root, [this] { open_quarantine(); });
    QObject::connect(root, &MainWindow::open_log_folder_requested, root, [this] { open_log_folder(); });
    QObject::connect(root, &MainWindow::log_menu_requested, root,
                     [this](const QPoint& pos, bool keyboard) { show_log_menu(pos, keyboard); });
    QObject::connect(thread_handler.get(), &ThreadHandler::run_ended, root,
                     [this](const QList<QuarantineStore::Detection>& found) { apply_on_detection(found); });
}

void ClamAVScannerApp::_report(const QuarantineStore::Outcome& outcome)
{
    const MessageKind kind = outcome.ok() ? MessageKind::Success
                             : outcome.result == QuarantineStore::Outcome::Result::Refused ? MessageKind::Warning
                                                                                          : MessageKind::Error;
    thread_handler->get_queue()->post(kind, outcome.message);
    if (!outcome.note.isEmpty())
        thread_handler->get_queue()->post(MessageKind::Warning, outcome.note);
}

void ClamAVScannerApp::open_quarantine()
{
    if (quarantine_dialog) {
        quarantine_dialog->raise();
        quarantine_dialog->activateWindow();
        return;
    }
    auto* dialog = new QuarantineDialog(*quarantine_store, thread_handler->get_queue(), root);
    dialog->on_item_done = [this](const QuarantineItem& item, bool restored, const file_ops::NativePath& restored_to) {
        record_action(restored ? history::ActionKind::Restored : history::ActionKind::RemovedFromQuarantine,
                      item.original_path, item.signature, item.id, restored_to);
    };
    quarantine_dialog = dialog;
    dialog->show();
}

void ClamAVScannerApp::open_log_folder()
{
    const QString folder = QFileInfo(thread_handler->logger->log_dir).absoluteFilePath();
    desktop_open::show_folder(root, LOG_FOLDER_TITLE, folder);
}

void ClamAVScannerApp::show_log_menu(const QPoint& pos, bool from_keyboard)
{
    QPlainTextEdit* view = root->log_view();
    const QTextBlock block = from_keyboard ? view->textCursor().block() : view->cursorForPosition(pos).block();
    const auto found = ThreadHandler::detection_at(block);

    delete log_menu.data();
    auto* menu = new QMenu(root);
    menu->setObjectName(QStringLiteral("log_menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    log_menu = menu;
    if (found) {
        const QuarantineStore::Detection detection = *found;
        QObject::connect(menu->addAction(MOVE), &QAction::triggered, root,
                         [this, detection] { move_to_quarantine(detection); });
        QObject::connect(menu->addAction(DELETE), &QAction::triggered, root,
                         [this, detection] { delete_detected_file(detection); });
        QObject::connect(menu->addAction(SHOW_IN_FOLDER), &QAction::triggered, root,
                         [this, detection] { show_in_folder(detection); });
        QObject::connect(menu->addAction(COPY_PATH), &QAction::triggered, root,
                         [this, detection] { copy_path(detection); });
        QObject::connect(menu->addAction(MARK_FALSE_ALARM), &QAction::triggered, root,
                         [this, detection] { mark_false_alarm(detection); });
        menu->addSeparator();
    }
    QAction* copy = menu->addAction(COPY);
    copy->setEnabled(view->textCursor().hasSelection());
    QObject::connect(copy, &QAction::triggered, view, &QPlainTextEdit::copy);
    menu->addSeparator();
    menu->addActions(root->header_actions());
    menu->popup(view->viewport()->mapToGlobal(pos));
}

void ClamAVScannerApp::move_to_quarantine(const QuarantineStore::Detection& detection)
{
    QuarantineStore::Detection d = detection;
    d.signature_versions = versions_in_use(clamav_runner.get());
    const QuarantineStore::Outcome outcome = off_gui_thread([&] { return quarantine_store->move_in(d); });
    if (outcome.ok())
        record_action(history::ActionKind::Quarantined, d.path, d.signature, outcome.item_id);
    _report(outcome);
    if (!outcome.ok()) {
        QMessageBox box(QMessageBox::Warning, FAILED_TITLE, outcome.message, QMessageBox::Ok, root);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    if (auto* dialog = qobject_cast<QuarantineDialog*>(quarantine_dialog.data()))
        dialog->reload();
}

void ClamAVScannerApp::delete_detected_file(const QuarantineStore::Detection& detection)
{
    // Says exactly what goes, and asks first.
    QMessageBox box(QMessageBox::Warning, DELETE_TITLE,
                    DELETE_QUESTION.arg(detection.path.display(), detection.signature), QMessageBox::NoButton, root);
    box.setTextFormat(Qt::PlainText);
    QPushButton* confirm = box.addButton(DELETE_CONFIRM, QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(CANCEL, QMessageBox::RejectRole);
    box.setDefaultButton(cancel);
    box.exec();
    if (box.clickedButton() != confirm)
        return;
    const QuarantineStore::Outcome outcome = off_gui_thread([&] { return QuarantineStore::delete_file(detection); });
    if (outcome.ok())
        record_action(history::ActionKind::Deleted, detection.path, detection.signature);
    _report(outcome);
    if (!outcome.ok()) {
        QMessageBox failed(QMessageBox::Warning, FAILED_TITLE, outcome.message, QMessageBox::Ok, root);
        failed.setTextFormat(Qt::PlainText);
        failed.exec();
    }
}

void ClamAVScannerApp::show_in_folder(const QuarantineStore::Detection& detection)
{
    desktop_open::show_folder(root, SHOW_IN_FOLDER, detection.path.parent().to_qstring());
}

void ClamAVScannerApp::copy_path(const QuarantineStore::Detection& detection)
{
    QApplication::clipboard()->setText(detection.path.to_qstring());
}

void ClamAVScannerApp::apply_on_detection(const QList<QuarantineStore::Detection>& detections)
{
    if (detections.isEmpty() || settings->get_on_detection() != OnDetection::Quarantine)
        return;
    const QStringList versions = versions_in_use(clamav_runner.get());
    for (QuarantineStore::Detection d : detections) {
        d.signature_versions = versions;
        const QuarantineStore::Outcome outcome = off_gui_thread([&] { return quarantine_store->move_in(d); });
        if (outcome.ok())
            record_action(history::ActionKind::Quarantined, d.path, d.signature, outcome.item_id);
        _report(outcome);
    }
    if (auto* dialog = qobject_cast<QuarantineDialog*>(quarantine_dialog.data()))
        dialog->reload();
}
