#include "utils/sha256.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTest>

// The hash that decides whether a quarantined file is whole: the system's
// crypto library must give the known digests, and the same digest as Qt's
// for every length and every way the bytes are split into calls.
class TestSha256 : public QObject {
    Q_OBJECT

    static QByteArray reference(const QByteArray& data)
    {
        return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
    }

    static QByteArray hashed_in_pieces(const QByteArray& data, qsizetype piece)
    {
        Sha256 hash;
        for (qsizetype at = 0; at < data.size(); at += piece)
            hash.add(QByteArrayView(data.constData() + at, std::min(piece, data.size() - at)));
        return hash.hex_result();
    }

private slots:
    void knownDigests_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("digest");
        QTest::newRow("empty") << QByteArray()
                               << QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
        QTest::newRow("abc") << QByteArray("abc")
                             << QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        QTest::newRow("two blocks") << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
                                    << QByteArray("248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
        QTest::newRow("million a") << QByteArray(1000000, 'a')
                                   << QByteArray("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    }
    void knownDigests()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, digest);
        Sha256 hash;
        hash.add(input);
        QCOMPARE(hash.hex_result(), digest);
        QCOMPARE(hash.hex_result(), digest); // asked again: the same
    }

    // Every length around the block and padding edges, and large buffers,
    // each split into pieces of sizes that straddle the 64-byte blocks.
    void everyLengthAndSplitAgreesWithQt()
    {
        QByteArray data(3 * 65536 + 77, Qt::Uninitialized);
        QRandomGenerator generator(20261217);
        for (char& c : data)
            c = static_cast<char>(generator.bounded(256));
        QList<qsizetype> lengths;
        for (qsizetype n = 0; n <= 200; ++n)
            lengths << n;
        lengths << 1000 << 4095 << 4096 << 65535 << 65536 << 65537 << data.size();
        for (const qsizetype n : lengths) {
            const QByteArray input = data.left(n);
            const QByteArray expected = reference(input);
            for (const qsizetype piece : {qsizetype(1), qsizetype(7), qsizetype(63), qsizetype(64), qsizetype(65),
                                          qsizetype(1000), qsizetype(1 << 20)}) {
                if (piece == 1 && n > 4096)
                    continue;
                QVERIFY2(hashed_in_pieces(input, piece) == expected,
                         qPrintable(QStringLiteral("length %1, pieces of %2").arg(n).arg(piece)));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestSha256)
#include "test_sha256.moc"
