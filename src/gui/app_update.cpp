#include "gui/app.h"

#include <QMessageBox>
#include <QPushButton>

namespace {

const QString ERROR_TITLE = QStringLiteral("Fel");
const QString NOT_CONFIGURED = QStringLiteral("ClamAV är inte konfigurerat");
const QString WARNING_TITLE = QStringLiteral("Varning");
const QString ALREADY_UPDATING = QStringLiteral("En uppdatering pågår redan");

}

void ClamAVScannerApp::update_database()
{
    if (!settings->is_configured() || !freshclam_runner) {
        QMessageBox::critical(root, ERROR_TITLE, NOT_CONFIGURED);
        configure_clamav(false);
        return;
    }
    if (freshclam_runner->is_active()) {
        QMessageBox::warning(root, WARNING_TITLE, ALREADY_UPDATING);
        return;
    }

    // The worker shares the runner that is current now; a runner replaced
    // meanwhile stays valid until the worker ends.
    const std::shared_ptr<FreshclamRunner> runner = freshclam_runner;
    update_thread = Worker::start([runner] { runner->update_database(); });
    update_button->setEnabled(false);
    progress_bar->start();
}
