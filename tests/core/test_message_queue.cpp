/*
 * Tests the queue that carries messages from worker threads to one consumer. Producers add with
 * post or put, the consumer takes with get_nowait, and a callback set by set_on_run_end wakes it
 * when a run's end is queued. The threaded tests check order, what is already queued at the wake,
 * and that clearing the callback waits for a call in progress.
 */
#include "support/test_support.h"
#include "utils/logger.h"
#include "utils/message_queue.h"

#include <QtTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class TestMessageQueue : public QObject {
    Q_OBJECT
private slots:
    void absentFieldsHaveDefaults()
    {
        QueueMessage m;
        QCOMPARE(Logger::kind_name(m.type_or_default()), QStringLiteral("info"));
        QCOMPARE(m.message_or_default(), QString());
        QVERIFY(!m.field(QStringLiteral("config_file")).has_value());
    }

    // Many producers, one consumer: nothing lost, each producer's order kept.
    void manyProducersKeepTheirOrder()
    {
        MessageQueue q;
        constexpr int producers = 4;
        constexpr int per_producer = 5000;
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
            threads.emplace_back([&q, p] {
                for (int i = 0; i < per_producer; ++i)
                    q.post(MessageKind::Info, QStringLiteral("%1 %2").arg(p).arg(i));
            });
        QList<QueueMessage> got;
        // Takes while the producers are still posting, until all 4 * 5000 = 20000 messages have
        // come.
        while (got.size() < producers * per_producer) {
            if (auto m = q.get_nowait())
                got.append(*m);
        }
        for (auto& t : threads)
            t.join();
        QVERIFY(!q.get_nowait().has_value());
        int next[producers] = {};
        for (const QueueMessage& m : got) {
            const QStringList parts = m.message_or_default().split(QLatin1Char(' '));
            const int p = parts.at(0).toInt();
            // next[p] is the number due from producer p, so a gap, a repeat or a swap fails here.
            // How the producers mix is left open.
            QCOMPARE(parts.at(1).toInt(), next[p]);
            ++next[p];
        }
    }

    // The consumer is woken by a run's end alone, once, with the end and
    // everything before it already in the queue.
    void a_runs_end_wakes_the_consumer()
    {
        MessageQueue q;
        std::mutex m;
        std::condition_variable cv;
        int wakes = 0;
        std::size_t queued_at_wake = 0;
        // The callback asks the queue for its size, so the queue must be usable from inside the
        // wake.
        q.set_on_run_end([&] {
            std::lock_guard lock(m);
            ++wakes;
            queued_at_wake = q.size();
            cv.notify_all();
        });
        std::thread producer([&q] {
            for (int i = 0; i < 100; ++i)
                q.post(MessageKind::Info, QString::number(i));
            q.put(QueueMessage::update_end(UpdateOutcome::Updated));
        });
        {
            std::unique_lock lock(m);
            // The predicate also covers a wake that came before this wait began.
            QVERIFY(cv.wait_for(lock, std::chrono::minutes(2), [&] { return wakes > 0; }));
        }
        // After the join no other thread touches the counters, so they are read without the mutex.
        producer.join();
        QCOMPARE(wakes, 1);
        // 100 info messages and the end itself; nothing has been taken out.
        QCOMPARE(queued_at_wake, std::size_t(101));
        QCOMPARE(q.size(), std::size_t(101));

        // Cleared, nothing more is called.
        q.set_on_run_end(nullptr);
        q.put(QueueMessage::update_end(UpdateOutcome::Failed));
        QCOMPARE(wakes, 1);
    }

    // Clearing the wake waits for a call under way, so that what the call
    // reaches may go right after.
    void clearing_waits_for_a_wake_under_way()
    {
        MessageQueue q;
        std::atomic<bool> in_wake{false};
        std::atomic<bool> release{false};
        std::atomic<bool> wake_done{false};
        q.set_on_run_end([&] {
            in_wake.store(true);
            while (!release.load())
                std::this_thread::yield();
            wake_done.store(true);
        });
        std::thread producer([&q] { q.put(QueueMessage::update_end(UpdateOutcome::Stopped)); });
        while (!in_wake.load())
            std::this_thread::yield();
        std::atomic<bool> cleared{false};
        std::thread clearer([&] {
            q.set_on_run_end(nullptr);
            cleared.store(true);
        });
        // Gives the clearer time to get through if it does not wait; cleared would then be true
        // already.
        QThread::msleep(50);
        QVERIFY(!cleared.load()); // still held by the call
        // Must come before the joins, as both threads are waiting for it.
        release.store(true);
        clearer.join();
        producer.join();
        QVERIFY(wake_done.load());
        QVERIFY(cleared.load());
    }
};

QTEST_GUILESS_MAIN(TestMessageQueue)
#include "test_message_queue.moc"
