#include "utils/quick_scan.h"

QStringList QuickScanLocations::get_critical_locations() { return {}; }
QList<QPair<QString, QString>> QuickScanLocations::get_location_descriptions() { return {}; }
QString QuickScanLocations::get_quick_scan_summary() { return {}; }
