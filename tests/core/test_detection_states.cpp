// What became of a detection's file: which detections an action on a path
// reaches (those found before it, not a later run's), what may still be
// done in each state, and which of a run's detections a move of them all
// takes.
#include "quarantine/detection_states.h"

#include <QSet>
#include <QtTest>

using file_ops::NativePath;
using State = DetectionStates::State;

Q_DECLARE_METATYPE(DetectionStates::State)

namespace {

QuarantineStore::Detection found(const char* path, std::optional<qint64> run_start)
{
    return {NativePath::from_raw(path), QStringLiteral("Sig"), run_start, {}};
}

}

class TestDetectionStates : public QObject {
    Q_OBJECT
private slots:
    // An action at time 100 on /a: detections of runs begun at or before it
    // take its state; a run begun after it, another path, or nothing done
    // leave the detection in place.
    void state_of_a_detection_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<std::optional<qint64>>("run_start");
        QTest::addColumn<bool>("acted");
        QTest::addColumn<State>("expected");
        QTest::newRow("nothing done") << QByteArray("/a") << std::optional<qint64>(50) << false << State::InPlace;
        QTest::newRow("run before the action") << QByteArray("/a") << std::optional<qint64>(50) << true
                                               << State::Quarantined;
        QTest::newRow("run begun at the action") << QByteArray("/a") << std::optional<qint64>(100) << true
                                                 << State::Quarantined;
        QTest::newRow("run begun after it") << QByteArray("/a") << std::optional<qint64>(101) << true
                                            << State::InPlace;
        QTest::newRow("no run start") << QByteArray("/a") << std::optional<qint64>() << true << State::Quarantined;
        QTest::newRow("another path") << QByteArray("/a2") << std::optional<qint64>(50) << true << State::InPlace;
    }
    void state_of_a_detection()
    {
        QFETCH(QByteArray, path);
        QFETCH(std::optional<qint64>, run_start);
        QFETCH(bool, acted);
        QFETCH(State, expected);
        DetectionStates states;
        if (acted)
            states.set(NativePath::from_raw("/a"), State::Quarantined, 100);
        QCOMPARE(states.of(found(path.constData(), run_start)), expected);
    }

    // The latest action counts: moved, then restored, then deleted.
    void the_latest_action_counts()
    {
        DetectionStates states;
        const auto d = found("/a", 10);
        const State steps[] = {State::Quarantined, State::Restored, State::FalseAlarm, State::Deleted};
        qint64 at = 20;
        for (State step : steps) {
            states.set(d.path, step, at++);
            QCOMPARE(states.of(d), step);
        }
    }

    // What a line's menu offers in each state, and how the line says it.
    void offers_and_suffixes_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<bool>("move");
        QTest::addColumn<bool>("remove");
        QTest::addColumn<bool>("false_alarm");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("in place") << State::InPlace << true << true << true << QString();
        QTest::newRow("quarantined") << State::Quarantined << false << false << false << QStringLiteral(" — i karantän");
        QTest::newRow("deleted") << State::Deleted << false << false << false << QStringLiteral(" — borttagen");
        QTest::newRow("restored") << State::Restored << true << true << true << QStringLiteral(" — återställd");
        QTest::newRow("false alarm") << State::FalseAlarm << true << true << false << QStringLiteral(" — falsklarm");
    }
    void offers_and_suffixes()
    {
        QFETCH(State, state);
        QFETCH(bool, move);
        QFETCH(bool, remove);
        QFETCH(bool, false_alarm);
        QFETCH(QString, suffix);
        const DetectionStates::Offer offer = DetectionStates::offer(state);
        QCOMPARE(offer.move, move);
        QCOMPARE(offer.delete_file, remove);
        QCOMPARE(offer.false_alarm, false_alarm);
        QCOMPARE(DetectionStates::suffix(state), suffix);
    }

    // A run's detections moved together: each path once, only those in
    // place and still there; the rest counted by why they stay.
    void planning_a_move_of_a_run()
    {
        DetectionStates states;
        states.set(NativePath::from_raw("/moved"), State::Quarantined, 100);
        states.set(NativePath::from_raw("/deleted"), State::Deleted, 100);
        states.set(NativePath::from_raw("/restored"), State::Restored, 100);
        states.set(NativePath::from_raw("/harmless"), State::FalseAlarm, 100);
        states.set(NativePath::from_raw("/again"), State::Quarantined, 100); // found anew by this run
        const QList<QuarantineStore::Detection> run{
            found("/one", 50),     found("/moved", 50),    found("/two", 50),      found("/one", 50),
            found("/vanished", 50), found("/deleted", 50), found("/restored", 50), found("/harmless", 50),
        };
        QList<QuarantineStore::Detection> detections = run;
        detections << found("/again", 200);
        const QSet<QByteArray> on_disk{"/one", "/two", "/again", "/restored", "/harmless", "/moved"};
        const DetectionStates::Plan plan =
            states.plan_move(detections, [&](const NativePath& p) { return on_disk.contains(p.raw()); });
        QStringList moved;
        for (const auto& d : plan.to_move)
            moved << QString::fromUtf8(d.path.raw());
        QCOMPARE(moved, (QStringList{"/one", "/two", "/again"}));
        QCOMPARE(plan.quarantined, 1);
        QCOMPARE(plan.gone, 2);
        QCOMPARE(plan.kept, 2);
    }
};

QTEST_GUILESS_MAIN(TestDetectionStates)

#include "test_detection_states.moc"
