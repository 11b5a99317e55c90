/*
 * Supplies the folders of a quick scan and the Swedish texts shown about them. Everything starts
 * from candidates(), which gives the platform's list or a replacement set by a test;
 * get_critical_locations() keeps the entries that exist, while area_lines() names candidates
 * without checking the disk. The summary joins both: a count of what exists now, then the lines
 * for the areas.
 */
#include "utils/quick_scan.h"
#include "platform/platform.h"

#include "utils/counted.h"
#include "utils/guarded.h"

#include <QDir>
#include <QFileInfo>
#include <QOperatingSystemVersion>

namespace {
// Empty means that the platform's list applies. An engaged but empty list is a replacement too,
// and gives no candidates.
Guarded<std::optional<QStringList>> g_test_candidates;
}

QStringList QuickScanLocations::candidates()
{
    // The argument of value_or is evaluated in either case, so the platform's list is built even
    // while a replacement is set.
    return g_test_candidates.load().value_or(platform::quick_scan_candidates());
}

void QuickScanLocations::set_candidates_for_testing(std::optional<QStringList> replacement)
{
    g_test_candidates = std::move(replacement);
}

// Looks at the disk on each call and caches nothing, so two calls can differ. The result is empty
// when no candidate exists.
QStringList QuickScanLocations::get_critical_locations()
{
    QStringList existing;
    for (const QString& candidate : candidates()) {
        if (QFileInfo::exists(candidate)) // a folder or any other kind of entry
            existing.append(candidate);
    }
    return existing;
}

QList<QPair<QString, QString>> QuickScanLocations::get_location_descriptions()
{
    return {
        {QStringLiteral("Startup"), QStringLiteral("Autostart-mappar (program som startar automatiskt)")},
        {QStringLiteral("Temp"), QStringLiteral("Temporära filer (ofta används för nedladdningar)")},
        {QStringLiteral("Downloads"), QStringLiteral("Nedladdningsmapp (nyligen nedladdade filer)")},
        {QStringLiteral("AppData"), QStringLiteral("Applikationsdata (ofta målområde för malware)")},
        {QStringLiteral("Desktop"), QStringLiteral("Skrivbord (användarnedladdningar)")},
        {QStringLiteral("Recent"), QStringLiteral("Senast använda filer")},
    };
}

QStringList QuickScanLocations::area_lines()
{
    // On Windows the lines are fixed text, so neither the candidates nor a test's replacement
    // changes them.
    if (QOperatingSystemVersion::currentType() == QOperatingSystemVersion::Windows) {
        return {
            QStringLiteral("\u2713 Autostart-mappar (malware som startar automatiskt)"),
            QStringLiteral("\u2713 Temporära filer (nedladdningar och temporära filer)"),
            QStringLiteral("\u2713 Nedladdningsmapp (nyligen nedladdade filer)"),
            QStringLiteral("\u2713 AppData (applikationsdata där malware ofta gömmer sig)"),
            QStringLiteral("\u2713 Skrivbord (användarnedladdningar)"),
            QStringLiteral("\u2713 Senast använda filer"),
        };
    }
    // Here the six candidates are the system's autostart and temporary
    // folders, the desktop's download and desktop folders, and the two
    // folders of program data in the home folder: each named with its path.
    static const QStringList names = {
        QStringLiteral("\u2713 Autostart-mappen %1 (program som startar automatiskt)"),
        QStringLiteral("\u2713 Temporära filer i %1"),
        QStringLiteral("\u2713 Nedladdningsmappen %1 (nyligen nedladdade filer)"),
        QStringLiteral("\u2713 Skrivbordet %1 (användarnedladdningar)"),
        QStringLiteral("\u2713 Programinställningar i %1 (där malware ofta gömmer sig)"),
        QStringLiteral("\u2713 Programdata i %1 (där malware ofta gömmer sig)"),
    };
    // Text and path are paired by index alone, so the order of `names` must follow the order of
    // the platform's list. The loop stops at the shorter of the two: four candidates give four
    // lines, and a seventh candidate would get none.
    const QStringList paths = candidates();
    const QString home = QDir::cleanPath(platform::home_dir());
    QStringList lines;
    for (qsizetype i = 0; i < names.size() && i < paths.size(); ++i) {
        QString path = QDir::cleanPath(paths.at(i));
        // With home /home/u, the path /home/u/Downloads becomes ~/Downloads. The added slash keeps
        // /home/u2/x from matching, and the empty check matters because a bare "/" would match
        // every absolute path.
        if (!home.isEmpty() && path.startsWith(home + QLatin1Char('/')))
            path = QStringLiteral("~") + path.mid(home.size());
        lines << names.at(i).arg(path);
    }
    return lines;
}

QString QuickScanLocations::get_quick_scan_summary()
{
    // Only the heading uses this count. With six candidates of which four exist, it says four
    // places while the lines below can still name all six areas.
    const qsizetype count = get_critical_locations().size();
    QStringList lines = {
        QStringLiteral("SNABBSKANNING - Kritiska områden (%1)")
            .arg(counted::text(count, QStringLiteral("plats"), QStringLiteral("platser"))),
        QString(),
        QStringLiteral("Följande områden kommer att skannas:"),
        QString(),
    };
    lines << area_lines();
    lines << QString() << QStringLiteral("Detta är en snabb kontroll av de mest riskfyllda områdena.")
          << platform::quick_scan_summary_last_line();
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
