#include "support/test_support.h"
#include "utils/logger.h"
#include "utils/message_queue.h"

#include <QtTest>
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
            QCOMPARE(parts.at(1).toInt(), next[p]);
            ++next[p];
        }
    }
};

QTEST_GUILESS_MAIN(TestMessageQueue)
#include "test_message_queue.moc"
