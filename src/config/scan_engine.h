#pragma once
#include <QString>
#include <optional>

// How scans run: the classic scanner that loads the signatures on every run,
// or the resident daemon that keeps them loaded ("auto": the daemon when it
// is installed).
enum class ScanEngine { Auto, Clamscan, Clamd };

// The setting's text, "auto", "clamscan" or "clamd"; nothing for any other.
inline std::optional<ScanEngine> scan_engine_from_text(const QString& text)
{
    if (text == QLatin1String("auto"))
        return ScanEngine::Auto;
    if (text == QLatin1String("clamscan"))
        return ScanEngine::Clamscan;
    if (text == QLatin1String("clamd"))
        return ScanEngine::Clamd;
    return std::nullopt;
}
