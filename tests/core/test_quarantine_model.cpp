// The quarantine window's table, headless under Qt's model tester: items
// set, replaced, emptied and read from a real store, with names that are not
// text, hold control characters or are very long; every cell of every role
// the view asks for, and the header.
#include "quarantine/quarantine_model.h"
#include "quarantine/quarantine_store.h"
#include "support/test_support.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QSignalSpy>
#include <QtTest>

using file_ops::NativePath;

namespace {

using Steps = QList<QList<QByteArray>>; // each step: the items' original paths

// Every field but the path is derived from n, so rows can be told apart. For n = 1 the id is
// fifteen zeros and a 1, the size 1000, the signature Talvik.Test.1 and the time 08:01 UTC.
QuarantineItem item(const QByteArray& path, int n)
{
    QuarantineItem it;
    it.id = QStringLiteral("%1").arg(n, 16, 16, QLatin1Char('0'));
    it.original_path = NativePath::from_raw(path);
    it.size = qint64(n) * 1000;
    it.signature = QStringLiteral("Talvik.Test.%1").arg(n);
    // The remainder keeps the minute within 0 to 59, since QTime is invalid outside that range.
    it.quarantined_at = QDateTime(QDate(2026, 3, 1), QTime(8, n % 60), Qt::UTC);
    return it;
}

QList<QuarantineItem> items_of(const QList<QByteArray>& paths)
{
    QList<QuarantineItem> out;
    // Numbering starts again at 1 for each step, so row 0 has the same id in every step. Only the
    // paths show that a step really replaced the one before.
    for (int i = 0; i < paths.size(); ++i)
        out << item(paths[i], i + 1);
    return out;
}

// Every cell in every role a view asks for; each must answer without a fault.
void read_every_cell(const QAbstractItemModel& model)
{
    const QList<int> roles = {Qt::DisplayRole,    Qt::ToolTipRole,       Qt::TextAlignmentRole, Qt::EditRole,
                              Qt::DecorationRole, Qt::AccessibleTextRole, QuarantineModel::IdRole};
    // The values are dropped: the check is that the calls return at all. With no rows this loop
    // does nothing, but the header below is still checked.
    for (int row = 0; row < model.rowCount(); ++row)
        for (int column = 0; column < model.columnCount(); ++column)
            for (const int role : roles)
                (void)model.data(model.index(row, column), role);
    for (int section = 0; section < model.columnCount(); ++section)
        QVERIFY(!model.headerData(section, Qt::Horizontal).toString().isEmpty());
}

}

class TestQuarantineModel : public QObject {
    Q_OBJECT

private slots:
    void items_replaced_data()
    {
        QTest::addColumn<Steps>("steps");
        const QByteArray a = "/home/eva/Hämtade filer/faktura.pdf.exe";
        const QByteArray b = "/home/eva/b.bin";
        const QByteArray c = "/srv/c";
        // One step holding no items, which is not the same as no steps: the model is still set
        // once.
        QTest::newRow("empty") << Steps{{}};
        QTest::newRow("one, then none") << Steps{{a}, {}};
        QTest::newRow("more, fewer, more") << Steps{{a, b}, {c}, {a, b, c}, {b}};
        // The bytes ff and fe cannot occur in UTF-8. The second name carries a terminal colour
        // sequence and a line break.
        QTest::newRow("names that are not text") << Steps{{"/home/eva/\xff\xfe.bin", "/home/eva/\x1b[31mröd\n.txt"}};
        // A path without a folder, a path without a file name, and a last part of 259 bytes. No
        // file is made, so file system limits on names do not matter.
        QTest::newRow("a bare name, the root, a long name")
            << Steps{{"namn.exe", "/", "/home/eva/" + QByteArray(255, 'x') + ".exe"}};
    }
    void items_replaced()
    {
        QFETCH(Steps, steps);
        QuarantineModel model;
        // Attached before the first set_items, so it follows each change. In Fatal mode a broken
        // model rule aborts the program instead of being logged.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        for (const QList<QByteArray>& step : steps) {
            model.set_items(items_of(step));
            QCOMPARE(model.rowCount(), step.size());
            QCOMPARE(model.columnCount(), int(QuarantineModel::ColumnCount));
            read_every_cell(model);
            for (int row = 0; row < step.size(); ++row) {
                QCOMPARE(model.data(model.index(row, 0), QuarantineModel::IdRole).toString(),
                         model.item_at(row)->id);
                // Compared as raw bytes, because a comparison through text could hide a changed
                // byte in names that are not valid UTF-8.
                QVERIFY(model.item_at(row)->original_path.raw() == step[row]);
            }
            // One past the last row must give no item and no valid index. For an empty step that
            // is row 0.
            QVERIFY(!model.item_at(int(step.size())));
            QVERIFY(!model.index(int(step.size()), 0).isValid());
        }
        // One reset for each step, also when the model goes from empty to empty: four steps give
        // four resets.
        QCOMPARE(resets.size(), steps.size());
    }

    // A real store: files moved in, one restored, the table read afresh each time.
    void reloaded_from_a_store()
    {
        TempEnvironment env;
        QuarantineStore store{QuarantineStore::default_folder()};
        const QString files = env.work() + QStringLiteral("/files");
        QVERIFY(QDir().mkpath(files));
        // Written through their raw bytes: the second name is not UTF-8.
        QList<NativePath> paths;
        for (const QByteArray name : {QByteArray("a.exe"), QByteArray("b\xff.bin")}) {
            const NativePath path = NativePath::from_qstring(files).join(NativePath::from_raw(name));
            file_ops::File out;
            QVERIFY(file_ops::create_new(path, out).ok());
            // The content is the file's own name, so the two files differ.
            QVERIFY(file_ops::write_at(out, 0, name.constData(), name.size()).ok());
            paths << path;
        }

        QuarantineModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.reload(store);
        QCOMPARE(model.rowCount(), 0);
        for (const NativePath& path : paths)
            QVERIFY(store.move_in({path, QStringLiteral("Talvik.Test"), std::nullopt, {}}).ok());
        model.reload(store);
        QCOMPARE(model.rowCount(), 2);
        read_every_cell(model);

        // The id is copied out before the reload replaces the items. Which file comes first is not
        // assumed: whichever it is gets restored, and the row that remains must have another id.
        const QString first = model.item_at(0)->id;
        QVERIFY(store.restore(first).ok());
        model.reload(store);
        QCOMPARE(model.rowCount(), 1);
        QVERIFY(model.item_at(0)->id != first);
        read_every_cell(model);
    }
};

QTEST_GUILESS_MAIN(TestQuarantineModel)
#include "test_quarantine_model.moc"
