#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

// What the scanner's summary reports (the lines after its dashed header).
struct ScanSummary {
    std::optional<qint64> known_viruses;
    std::optional<qint64> scanned_directories;
    std::optional<qint64> scanned_files;
    std::optional<qint64> infected_files;
    std::optional<qint64> total_errors;
};

// Reads the scanner's standard output as raw lines. The scanner prints file
// names as raw bytes, so a name may hold line breaks, ": ", "FOUND" or the
// summary's header: a verdict line then comes after fragments of its own
// name. Such fragments are held back, and a verdict's path is the longest
// run of held lines and its own path part that names an existing entry.
// A verdict is itself held until the next line or a pause in the output, in
// case that next line shows it to be part of a longer name.
class ScanOutputParser {
public:
    struct Handlers {
        std::function<void(const QByteArray& path, const QString& signature)> on_infected;
        std::function<void(const QByteArray& path)> on_clean;
        // A line that is neither a verdict nor the summary, without its end.
        std::function<void(const QByteArray& line)> on_other;
        // The summary's header, then each line after it, without their ends.
        std::function<void(const QByteArray& line)> on_summary_line;
    };
    using ExistsTest = std::function<bool(const QByteArray& path)>;

    explicit ScanOutputParser(Handlers handlers, ExistsTest exists = entry_exists);

    // One line as read, with the bytes that ended it.
    void feed(const QByteArray& raw_line);
    // No more output for now: a held verdict is handed on.
    void flush();
    // A short pause in the output: a held verdict whose path names an entry
    // is handed on (a longer name it began comes with it, in the same write);
    // one that names nothing waits for the next line or flush().
    void flush_named();
    // The output has ended: everything held is handed on.
    void finish();

    const std::optional<ScanSummary>& summary() const { return summary_; }

    static bool entry_exists(const QByteArray& path);
    // The dashed line that opens the scanner's summary.
    static const QByteArray SUMMARY_HEADER;

private:
    enum class Kind { Other, Quiet, Header };
    struct Line {
        QByteArray raw;
        Kind kind;
    };
    struct Verdict {
        QList<Line> lines; // the fragments and the verdict line itself
        QByteArray path;
        bool infected = false;
        QString signature;
    };

    void hand_on(const Line& line);
    void hand_on(const Verdict& verdict);
    void release_oldest();

    Handlers handlers_;
    ExistsTest exists_;
    std::optional<Verdict> held_verdict_;
    QList<Line> pending_; // lines after the held verdict, not yet explained
    std::optional<ScanSummary> summary_;
    qsizetype held_bytes_ = 0; // raw bytes of the held verdict and the pending lines
};

// Parses a summary line such as "Scanned files: 12" into `summary`.
void read_summary_line(const QByteArray& line, ScanSummary& summary);

// ClamAV's first error line in `text` saying that it could not make or
// write its temporary files (a full disk or folder), escaped; empty when
// there is none. Such a file is reported "OK" unscanned: no run with one
// counts as a completed scan.
QString temp_file_trouble(const QByteArray& text);
