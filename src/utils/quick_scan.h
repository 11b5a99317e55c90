#pragma once
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// The risky folders of a quick scan and the texts that describe them.
class QuickScanLocations {
public:
    QuickScanLocations() = delete;
    static QStringList get_critical_locations();
    static QList<QPair<QString, QString>> get_location_descriptions();
    static QString get_quick_scan_summary();
};
