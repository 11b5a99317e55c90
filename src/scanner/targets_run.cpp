// Several files and folders in one run (a selection in a file manager, paths
// on the command line), told target by target like the quick scan's areas.
#include "scanner/clamav_runner.h"

#include "utils/text_safety.h"

#include <QFileInfo>

namespace {

const QString NO_TARGETS = QStringLiteral("Inga filer eller mappar att skanna");
const QString STARTED = QStringLiteral("Skannar %1 mål");
const QString STOPPED = QStringLiteral("Skanning avbruten");
const QString FAILED = QStringLiteral("Fel vid skanning: %1");

}

void ClamAVRunner::scan_targets(const QStringList& targets)
{
    if (targets.isEmpty()) {
        message_queue->post(MessageKind::Error, NO_TARGETS);
        return;
    }
    _run(FAILED, account::Kind::Targets, targets, [&] { _scan_each(targets, {STARTED, STOPPED, FAILED, false}); });
}
