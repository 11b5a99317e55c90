#pragma once
// What the kernel says about the test's processes.
#include "support/test_support.h"

#include <QDir>
#include <QList>
#include <QMap>
#include <QString>

namespace process_support {

// Running, neither gone nor a zombie waiting to be reaped.
inline bool alive(qint64 pid)
{
    const QByteArray stat = read_file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.isEmpty())
        return false;
    const qsizetype close = stat.lastIndexOf(')');
    const char state = close >= 0 && close + 2 < stat.size() ? stat.at(close + 2) : '?';
    return state != 'Z' && state != 'X';
}

// The process ids in a file, one a line.
inline QList<qint64> read_pids(const QString& file)
{
    QList<qint64> pids;
    for (const QByteArray& line : read_file(file).split('\n'))
        if (const qint64 pid = line.trimmed().toLongLong(); pid > 0)
            pids << pid;
    return pids;
}

// The processes whose parent is `parent`, by their names.
inline QMap<qint64, QString> children_of(qint64 parent)
{
    QMap<qint64, QString> out;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        const QByteArray stat = read_file(QStringLiteral("/proc/%1/stat").arg(pid));
        const qsizetype open = stat.indexOf('(');
        const qsizetype close = stat.lastIndexOf(')');
        if (open < 0 || close < 0)
            continue;
        const QList<QByteArray> rest = stat.mid(close + 2).split(' ');
        if (rest.size() > 1 && rest.at(1).toLongLong() == parent)
            out.insert(pid, QString::fromLatin1(stat.mid(open + 1, close - open - 1)));
    }
    return out;
}

// The children of `parent` named `name`.
inline QList<qint64> children_named(qint64 parent, const QString& name)
{
    QList<qint64> out;
    for (auto [pid, named] : children_of(parent).asKeyValueRange())
        if (named == name)
            out << pid;
    return out;
}

}
