#pragma once
// What the kernel says about the test's processes.
#include "support/test_support.h"

#include <QList>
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

}
