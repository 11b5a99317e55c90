#pragma once
#include "quarantine/quarantine_store.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QThread>
#include <functional>

// The file work that may take seconds on a large file or wait on a disk's
// sync: the quarantine's moves, restores and deletions and the history's
// appends. It runs on the I/O thread, one request at a time in the order
// asked; each ends with `done`. A request that throws ends as failed, and
// says so.
class IoWorker : public QObject {
    Q_OBJECT
public:
    using Work = std::function<QuarantineStore::Outcome()>;
    // Runs `work` (on the I/O thread) and tells its outcome.
    void run(quint64 ticket, const Work& work);

signals:
    void done(quint64 ticket, const QuarantineStore::Outcome& outcome);
};

// The GUI thread's side of the I/O thread: requests go to the worker as
// queued calls, outcomes come back as `finished` on the GUI thread. The
// thread ends, after every request asked for, when this object goes.
class IoThread : public QObject {
    Q_OBJECT
public:
    explicit IoThread(QObject* parent = nullptr);
    ~IoThread() override;

    // Queues `work`; its ticket, which `finished` names.
    quint64 request(IoWorker::Work work);
    // Blocks until every request asked for so far has run, as the program's
    // end must before it goes; their outcomes come later, as always.
    void finish_requests();
    // Whether a request is queued or running.
    bool busy() const { return !pending_.isEmpty(); }

    // What a request that failed by an exception says; %1 is its reason.
    static QString failure_text(const QString& reason);

signals:
    void finished(quint64 ticket, const QuarantineStore::Outcome& outcome);
    // Every request asked for has ended.
    void idle();

private:
    QThread thread_;
    IoWorker* worker_ = nullptr; // lives on thread_, deleted when it ends
    quint64 next_ticket_ = 0;
    QSet<quint64> pending_;
};
