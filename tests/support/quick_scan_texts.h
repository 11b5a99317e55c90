/*
 * Builds the expected text from fixed Swedish wording and a list of candidate paths.
 * expected_area_lines makes one line per area, and expected_summary puts a heading with the count
 * above them and closing advice below.
 */
#pragma once
// The quick scan's summary as the user must see it, with `count` places, on
// this platform: the six areas named by their names and paths here, the home
// folder shown as "~".
#include "platform/platform.h"
#include "utils/quick_scan.h"

#include <QDir>
#include <QString>
#include <QStringList>

inline QStringList expected_area_lines(const QStringList& candidates = QuickScanLocations::candidates())
{
    // Paired with the candidates by index, so both lists must keep the same order.
    const QStringList names = {
        QStringLiteral("✓ Autostart-mappen %1 (program som startar automatiskt)"),
        QStringLiteral("✓ Temporära filer i %1"),
        QStringLiteral("✓ Nedladdningsmappen %1 (nyligen nedladdade filer)"),
        QStringLiteral("✓ Skrivbordet %1 (användarnedladdningar)"),
        QStringLiteral("✓ Programinställningar i %1 (där malware ofta gömmer sig)"),
        QStringLiteral("✓ Programdata i %1 (där malware ofta gömmer sig)"),
    };
    // cleanPath drops a trailing slash, which the prefix test below relies on.
    const QString home = QDir::cleanPath(platform::home_dir());
    QStringList lines;
    for (int i = 0; i < names.size(); ++i) {
        QString path = candidates.value(i);
        // The added slash spares sibling folders: with home /home/al, /home/al/x becomes ~/x, but
        // /home/alan/x stays whole.
        if (path.startsWith(home + QLatin1Char('/')))
            path = QStringLiteral("~") + path.mid(home.size());
        // A missing candidate leaves an empty path here, not a missing line.
        lines << names[i].arg(path);
    }
    return lines;
}

inline QString expected_summary(qsizetype count, const QStringList& candidates = QuickScanLocations::candidates())
{
    // The count is independent of the candidates; 1 gives "(1 plats)", 0 or 6 "platser".
    return QStringLiteral("SNABBSKANNING - Kritiska områden (%1 %2)\n"
                          "\n"
                          "Följande områden kommer att skannas:\n"
                          "\n")
               .arg(count)
               .arg(count == 1 ? QStringLiteral("plats") : QStringLiteral("platser"))
        + expected_area_lines(candidates).join(QLatin1Char('\n'))
        + QStringLiteral("\n"
                         "\n"
                         "Detta är en snabb kontroll av de mest riskfyllda områdena.\n"
                         "För fullständig skanning, välj en specifik mapp eller hela filsystemet (/).\n");
}
