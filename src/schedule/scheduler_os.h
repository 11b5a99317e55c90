#pragma once
// What the two systems' scheduler files share; not for use elsewhere.
#include <QString>
#include <QStringList>

namespace scheduler::os {

struct Call {
    bool ok = false;
    QString out; // standard output
    QString error; // the first line of what went wrong
};

// Runs the scheduler's tool and waits for it, a minute at most.
Call run_tool(const QString& program, const QStringList& args);

}
