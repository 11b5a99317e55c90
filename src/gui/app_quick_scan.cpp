#include "gui/app.h"
#include "utils/quick_scan.h"

#include <QMessageBox>
#include <QPushButton>

namespace {

const QString ERROR_TITLE = QStringLiteral("Fel");
const QString NOT_CONFIGURED = QStringLiteral("ClamAV är inte konfigurerat");
const QString WARNING_TITLE = QStringLiteral("Varning");
const QString ALREADY_SCANNING = QStringLiteral("En skanning pågår redan");
const QString QUESTION_TITLE = QStringLiteral("Snabbskanning");
const QString QUESTION = QStringLiteral("\n\nVill du starta snabbskanningen?");
const QString NOTHING_TO_SCAN = QStringLiteral("Inga kritiska områden hittades att skanna");

}

void ClamAVScannerApp::quick_scan()
{
    if (!settings->is_configured() || !clamav_runner) {
        QMessageBox::critical(root, ERROR_TITLE, NOT_CONFIGURED);
        configure_clamav(false);
        return;
    }
    if (clamav_runner->is_active()) {
        QMessageBox::warning(root, WARNING_TITLE, ALREADY_SCANNING);
        return;
    }

    const QString summary = QuickScanLocations::get_quick_scan_summary();
    const auto answer = QMessageBox::question(root, QUESTION_TITLE, summary + QUESTION,
                                              QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;

    // Listed afresh: folders may have come or gone while the question was open.
    const QStringList locations = QuickScanLocations::get_critical_locations();
    if (locations.isEmpty()) {
        QMessageBox::warning(root, WARNING_TITLE, NOTHING_TO_SCAN);
        return;
    }

    // The worker keeps the runner alive even if the setup dialog replaces it.
    const std::shared_ptr<ClamAVRunner> runner = clamav_runner;
    scan_thread = Worker::start([runner, locations] { _quick_scan_target(runner, locations); });
    scan_button->setEnabled(false);
    progress_bar->start();
}

void ClamAVScannerApp::_quick_scan_target(const std::shared_ptr<ClamAVRunner>& runner, const QStringList& locations)
{
    if (runner)
        runner->scan_multiple_directories(locations);
}
