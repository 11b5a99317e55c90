/*
 * Runs work on one background thread, in order, and hands each outcome back on the thread that
 * owns the IoThread. request() gives the work a ticket and posts it to the worker's event queue;
 * run() turns its result or exception into an Outcome, which a queued signal carries back. The
 * ticket set and counter have no lock, so request() belongs on the owner's thread.
 */
#include "gui/io_thread.h"

#include <exception>

namespace {

const QString FAILED = QStringLiteral("Internt fel i filhanteringen: %1");

QuarantineStore::Outcome failed_with(const QString& reason)
{
    QuarantineStore::Outcome outcome;
    outcome.result = QuarantineStore::Outcome::Result::Failed;
    outcome.message = IoThread::failure_text(reason);
    return outcome;
}

}

// Exceptions have to end here: one that left the thread's event loop would end the program. So
// each ticket gets exactly one `done`, whether its work returned or threw.
void IoWorker::run(quint64 ticket, const Work& work)
{
    QuarantineStore::Outcome outcome;
    try {
        outcome = work();
    } catch (const std::exception& e) {
        outcome = failed_with(QString::fromUtf8(e.what()));
    } catch (...) {
        outcome = failed_with(QStringLiteral("okänt fel"));
    }
    emit done(ticket, outcome);
}

IoThread::IoThread(QObject* parent)
    : QObject(parent)
    , worker_(new IoWorker)
{
    qRegisterMetaType<QuarantineStore::Outcome>();
    thread_.setObjectName(QStringLiteral("talvik-io"));
    // The worker is created without a parent because an object that has one cannot be moved to
    // another thread. The `finished` connection deletes it instead.
    worker_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    // With `this` as context the lambda runs on the owner's thread. A receiver of `finished` may
    // ask for more work; pending_ is then not empty, and `idle` waits.
    connect(worker_, &IoWorker::done, this, [this](quint64 ticket, const QuarantineStore::Outcome& outcome) {
        pending_.remove(ticket);
        emit finished(ticket, outcome);
        if (pending_.isEmpty())
            emit idle();
    });
    thread_.start();
}

IoThread::~IoThread()
{
    // Every request asked for is carried out first: a move is never cut in
    // the middle, and nothing put on record is lost. Their outcomes go
    // unheard.
    QThread* thread = &thread_;
    // quit() is queued as a request is. Called directly, it could end the event loop with requests
    // still waiting.
    QMetaObject::invokeMethod(
        worker_, [thread] { thread->quit(); }, Qt::QueuedConnection);
    thread_.wait();
}

quint64 IoThread::request(IoWorker::Work work)
{
    const quint64 ticket = ++next_ticket_;
    pending_.insert(ticket);
    IoWorker* worker = worker_;
    QMetaObject::invokeMethod(
        worker_, [worker, ticket, work = std::move(work)] { worker->run(ticket, work); }, Qt::QueuedConnection);
    return ticket;
}

// Must not be called on the I/O thread, which would then wait for itself. On return the outcomes
// may still be queued for the owner's thread, so busy() can stay true until they are delivered.
void IoThread::finish_requests()
{
    // Queued behind every request asked for: when it has run, they have.
    if (!pending_.isEmpty() && thread_.isRunning())
        QMetaObject::invokeMethod(
            worker_, [] {}, Qt::BlockingQueuedConnection);
}

QString IoThread::failure_text(const QString& reason)
{
    return FAILED.arg(reason);
}
