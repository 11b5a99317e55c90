#pragma once
#include "platform/file_ops.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

// Files the user marked as false alarms: the SHA-256 of the content with the
// signature that found it. A later detection of the same content by the same
// signature is no detection; any other content, or another signature, is.
// Kept in one JSON file in the per-user folder, written whole and atomically.
class FalseAlarms {
public:
    struct Mark {
        QByteArray sha256; // hex, lower case
        QString signature;
        QString path; // where the file was when it was marked, for people
        QString marked_at; // ISO 8601, local time
        bool operator==(const Mark&) const = default;
    };
    struct Outcome {
        bool ok = false;
        QString message; // one line for the log
    };

    explicit FalseAlarms(QString file);
    // The per-user folder's false_alarms.json.
    static QString default_file();
    const QString& file() const { return file_; }

    // The marks on disk; none when there is no file. A file that cannot be
    // read or holds no list of marks gives a console line and no marks.
    QList<Mark> load() const;
    // Writes the marks in place of the file's, atomically.
    bool save(const QList<Mark>& marks) const;
    // Records the content of the file at `path` (a link there is not
    // followed) as a false alarm of `signature`.
    Outcome mark(const file_ops::NativePath& path, const QString& signature) const;

    // The SHA-256 of the regular file at `path`, hex; a link, a file that
    // is not regular or cannot be read whole: nothing.
    static std::optional<QByteArray> sha256_of(const file_ops::NativePath& path);
    // What the scanner was given. Where the program opened the file for the
    // scanner: the file as it stood then. Otherwise (the classic scanner walks
    // by itself) the moment the run began: the file must be unchanged since.
    struct Scanned {
        std::optional<file_ops::Info> before;
        qint64 began_ns = 0; // since the epoch, as the files' change times
    };
    // A detection of `signature` in the file at `path` is one of `marks`:
    // the file found at `path` again is the one that was scanned (the same
    // device and inode, size and change time from before the scan until its
    // content is hashed) and its content is marked. Anything else, and the
    // detection stands. Only a signature among the marks costs reading the file.
    static bool is_marked(const QList<Mark>& marks, const file_ops::NativePath& path, const QString& signature,
                          const Scanned& scanned);
    // Seam for tests: called after the verdict, before the file is opened again.
    static inline std::function<void(const file_ops::NativePath&)> before_check;

    // Marks kept at most; the oldest beyond go.
    static constexpr int MARKS_LIMIT = 10'000;

private:
    QString file_;
};
