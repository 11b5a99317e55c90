#pragma once
#include "utils/message_queue.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

class ClamAVRunner;

// What the signature databases in use say about themselves: the version and
// build time in the header of each signed database file (.cvd, .cld, .cud).
namespace signature_info {

// One database as its header describes it.
struct Database {
    QString name; // "daily", "main", "bytecode", ...
    int version = 0;
    QDateTime built; // UTC
};

// The header of a database file: the first 512 bytes, "ClamAV-VDB:" and
// colon-separated fields (build time, version, signatures, level, digest,
// signature, builder, build time in seconds). Absent when it is not one.
std::optional<Database> parse_header(const QByteArray& header, const QString& name);

// The databases of a folder, one per name: of a .cvd and a .cld with the
// same name the higher version, as the scanner loads it. Sorted by name.
QList<Database> read_folder(const QString& folder);

// Older than this, the set is reported as out of date.
inline constexpr int MAX_AGE_DAYS = 7;

struct Line {
    MessageKind kind;
    QString text;
};

// The line that tells which signatures are in use: information when they are
// recent, a warning when the newest is older than MAX_AGE_DAYS or when there
// are none (then it says to update).
Line describe(const QList<Database>& databases, const QDateTime& now);

// The folder the scanner reads its signatures from: the one the runner hands
// it, or the scanner's own built-in folder when it hands none.
QString folder_in_use(const ClamAVRunner& runner);

// Reads the folder in use and posts its line.
void post_line(const ClamAVRunner& runner, MessageQueue& queue);


// ClamAV's compiled-in signature folder: beside its tools (`tool_path` is
// one of them) where the tools keep their files beside them, the system's
// data folder otherwise.
QString builtin_folder(const QString& tool_path);

}
