#pragma once
#include <QString>
#include <optional>

// How scans run: the classic scanner that loads the signatures on every run,
// or the resident daemon that keeps them loaded ("auto": the daemon when it
// is installed).
enum class ScanEngine { Auto, Clamscan, Clamd };
