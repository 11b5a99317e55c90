#pragma once
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

// The risky folders of a quick scan and the texts that describe them.
class QuickScanLocations {
public:
    QuickScanLocations() = delete;
    // The existing candidate folders, in the candidates' order.
    static QStringList get_critical_locations();
    // Category key and description, in their order.
    static QList<QPair<QString, QString>> get_location_descriptions();
    // The text shown before a quick scan; counts the existing folders afresh.
    static QString get_quick_scan_summary();
    // The summary's lines that name the areas, one per candidate, in order.
    static QStringList area_lines();

    // Every folder that may be scanned, existing or not: the platform's list.
    static QStringList candidates();
    // Test seam: replaces the platform's candidates until called with nothing.
    static void set_candidates_for_testing(std::optional<QStringList> replacement);
};
