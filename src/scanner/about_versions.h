#pragma once
#include "scanner/signature_info.h"

#include <QList>
#include <QString>
#include <QStringList>

// What the About box says of the versions: the program's, ClamAV's and the
// signatures' with their date.
namespace about_versions {

// ClamAV's version from the scanner's "--version" answer, "ClamAV 1.4.6" or
// "ClamAV 1.4.6/27500/Tue Dec 17 08:24:03 2026": "1.4.6". Empty for anything else.
QString engine_version(const QString& version_output);

// "daily 27500, main 62 (2026-12-17)": each database with its version and
// the newest build date in local time. Empty when there are none.
QString signatures_text(const QList<signature_info::Database>& databases);

// The three lines: the program's version, ClamAV's ("okänd" when the scanner
// did not say, "inte konfigurerat" without a scanner), the signatures'.
QStringList lines(const QString& engine, bool scanner_known, const QList<signature_info::Database>& databases);

// The lines while the scanner is being asked.
QStringList pending_lines();

// Asks the scanner at `clamscan_path` (empty: none configured) for its
// version and reads the signatures of `signature_folder`. Blocks for up to
// a few seconds: for a worker thread.
QStringList gather(const QString& clamscan_path, const QString& signature_folder);

}
