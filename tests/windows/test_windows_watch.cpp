// The change feed of a folder tree on Windows, run under Wine: a file
// written into a watched folder, and one in a folder made there later, are
// told as complete once written and closed.
#include "platform/tree_walk.h"
#include "platform/tree_watch.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <set>

class TestWindowsWatch : public QObject {
    Q_OBJECT

private slots:
    void written_file_is_told_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("in the watched folder") << "new.txt";
        QTest::newRow("in a folder made later") << "later/deeper/new.txt";
    }
    void written_file_is_told()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        auto watch = tree_watch::Watch::create();
        QVERIFY(watch);
        const QByteArray root = tree_walk::encode(dir.path());
        QCOMPARE(watch->add(root, {}), 0);

        const QString path = dir.path() + QLatin1Char('/') + name;
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("some content");
        }
        std::set<QByteArray> complete;
        const QByteArray wanted = tree_walk::encode(path);
        QVERIFY(QTest::qWaitFor(
            [&] {
                std::vector<tree_watch::Event> events;
                watch->wait(200, events);
                for (const auto& event : events)
                    if (event.kind == tree_watch::Event::Kind::Complete)
                        complete.insert(event.path);
                return complete.count(wanted) > 0;
            },
            60'000));
        // Nothing but files is told as complete.
        for (const QByteArray& told : complete)
            QVERIFY2(QFileInfo(tree_walk::decode(told)).isFile(), told.constData());
    }
};

QTEST_GUILESS_MAIN(TestWindowsWatch)
#include "test_windows_watch.moc"
