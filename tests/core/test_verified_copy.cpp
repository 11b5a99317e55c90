// The quarantine's copy: every size around the block and piece edges, with
// holes, through each transform and back; both digests held to Qt's SHA-256;
// the hook that runs once the writes are done; and failures that stop it.
#include "quarantine/verified_copy.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>

using file_ops::File;
using file_ops::NativePath;
using verified_copy::BLOCK;
using verified_copy::PIECE;
using verified_copy::Transform;

namespace {

QByteArray qt_sha(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// The piece digest built with Qt's hash alone.
QByteArray qt_piece_sha(const QByteArray& bytes)
{
    // The raw 32-byte digest of each piece, not its hex text, goes into a second SHA-256. For
    // PIECE + 1 bytes that is two digests, 64 bytes in all, the second covering a single byte.
    // Empty input adds nothing and gives the SHA-256 of no data.
    QCryptographicHash root(QCryptographicHash::Sha256);
    for (qsizetype at = 0; at < bytes.size(); at += PIECE)
        root.addData(QCryptographicHash::hash(bytes.mid(at, PIECE), QCryptographicHash::Sha256));
    return root.result().toHex();
}

QByteArray random_bytes(qsizetype n, quint32 seed)
{
    // The same seed gives the same bytes, so a failing row can be repeated exactly.
    QByteArray bytes(n, '\0');
    QRandomGenerator generator(seed);
    for (char& c : bytes)
        c = static_cast<char>(generator.generate() & 0xff);
    return bytes;
}

NativePath native(const QString& path)
{
    return NativePath::from_qstring(path);
}

bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened looks the same as an empty one, so callers compare the content or
// size with what they expect.
QByteArray read_file(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qint64 allocated(const QString& path)
{
    struct stat st{};
    ::stat(QFile::encodeName(path).constData(), &st);
    // st_blocks counts units of 512 bytes really taken on disk, whatever the file system's block
    // size. The file's length would include the holes and show nothing.
    return qint64(st.st_blocks) * 512;
}

// Content of one shape: random bytes with some blocks (or all) zero.
QByteArray shaped(const QByteArray& shape, qsizetype size)
{
    // The seed follows from the size: 65 bytes use 65 * 31 + 7 = 2022. For "holes" every second
    // block is then cleared, beginning with the first, and the last one is clamped to the end. A
    // "zero tail" of at most one block stays random.
    QByteArray bytes = random_bytes(size, quint32(size) * 31 + 7);
    if (shape == "zeros")
        bytes.fill('\0');
    else if (shape == "holes")
        for (qsizetype b = 0; b < size; b += 2 * BLOCK)
            std::memset(bytes.data() + b, 0, static_cast<size_t>(std::min<qsizetype>(BLOCK, size - b)));
    else if (shape == "zero tail" && size > BLOCK)
        std::memset(bytes.data() + BLOCK, 0, static_cast<size_t>(size - BLOCK));
    return bytes;
}

verified_copy::Options both_digests(Transform transform, const QByteArray& key)
{
    verified_copy::Options options;
    options.transform = transform;
    options.key = key;
    // The piece digest has to be asked for. The hook is left unset, and a test that needs one adds
    // it afterwards.
    options.piece_digest = true;
    return options;
}

verified_copy::Result run(const QString& from_path, const QString& to_path, const verified_copy::Options& options)
{
    File from, to;
    verified_copy::Result failed;
    // A failed open is returned in the same Result as a failed copy, so callers have one place to
    // look for errors.
    if (const auto e = file_ops::open_read(native(from_path), from); !e.ok()) {
        failed.error = e;
        return failed;
    }
    // An empty target path means hashing only: the source is read and transformed, but nothing is
    // written.
    if (to_path.isEmpty())
        return verified_copy::copy(from, nullptr, options);
    if (const auto e = file_ops::create_new(native(to_path), to); !e.ok()) {
        failed.error = e;
        return failed;
    }
    return verified_copy::copy(from, &to, options);
}

} // namespace

class TestVerifiedCopy : public QObject {
    Q_OBJECT

private slots:
    // Encoded into a file, decoded out of it, and hashed without a target:
    // the bytes come back, both digests are Qt's, zeros stay holes.
    void round_trip_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QByteArray>("shape");
        // The sizes lie on and beside each edge: 64 is SHA-256's own block, then come BLOCK and
        // PIECE, and at last files of several pieces with an uneven end. Thirteen sizes in four
        // shapes make 52 rows.
        const qint64 sizes[] = {0, 1, 63, 64, 65, BLOCK - 1, BLOCK, BLOCK + 1, PIECE - 1, PIECE, PIECE + 1,
                                3 * PIECE + 5, 20 * PIECE + BLOCK / 2};
        for (qint64 size : sizes)
            for (const char* shape : {"random", "holes", "zero tail", "zeros"})
                QTest::addRow("%lld %s", size, shape) << size << QByteArray(shape);
    }
    void round_trip()
    {
        QFETCH(qint64, size);
        QFETCH(QByteArray, shape);
        QTemporaryDir dir;
        const QByteArray plain = shaped(shape, size);
        const QString original = dir.filePath(QStringLiteral("original")), item = dir.filePath(QStringLiteral("item")),
                      back = dir.filePath(QStringLiteral("back"));
        QVERIFY(write_file(original, plain));
        const QByteArray key = random_bytes(verified_copy::KEY_SIZE, 99);

        const auto in = run(original, item, both_digests(Transform::Encode, key));
        QVERIFY2(in.error.ok(), qPrintable(in.error.text));
        QVERIFY(in.read_back);
        QCOMPARE(in.bytes, size);
        // The digest is that of the plain bytes that went in, not of the encoded ones stored in
        // the item.
        QCOMPARE(in.sha256, qt_sha(plain));
        QCOMPARE(in.piece_sha256, qt_piece_sha(plain));
        const QByteArray stored = read_file(item);
        // Encoding keeps the length, so the item has no header or padding and its blocks can be
        // compared with the plain ones by position.
        QCOMPARE(stored.size(), plain.size());
        // Every block that holds data is changed; blocks of zeros stay zeros.
        for (qsizetype b = 0; b < size; b += BLOCK) {
            const QByteArray p = plain.mid(b, BLOCK), s = stored.mid(b, BLOCK);
            // The content decides, not the name of the shape: a one-byte random block that happens
            // to be zero is held to the rule for zeros.
            if (p.count('\0') == p.size())
                QVERIFY(s.count('\0') == s.size());
            else
                QVERIFY2(s != p, qPrintable(QStringLiteral("block at %1 stored plain").arg(b)));
        }
        // Smaller files are left out because a file system gives out space in whole blocks, which
        // would blur the comparison.
        if (shape == "zeros" && size >= PIECE)
            QVERIFY2(allocated(item) < size / 2, "zeros were written, not left as holes");

        const verified_copy::Options decode = both_digests(Transform::Decode, key);
        const auto out = run(item, back, decode);
        QVERIFY2(out.error.ok(), qPrintable(out.error.text));
        QVERIFY(out.read_back);
        // Decoding with the same key has to restore every byte, the holes included.
        QCOMPARE(read_file(back), plain);
        QCOMPARE(out.sha256, qt_sha(plain));
        QCOMPARE(out.piece_sha256, in.piece_sha256);

        // Hashing alone, of the item made plain and of the original.
        const auto checked = run(item, QString(), decode);
        QCOMPARE(checked.sha256, qt_sha(plain));
        QCOMPARE(checked.piece_sha256, in.piece_sha256);
        // The default options leave the bytes as they are, so the digest of the original is that
        // of the plain content.
        verified_copy::Options plain_check;
        QCOMPARE(run(original, QString(), plain_check).sha256, qt_sha(plain));
    }

    // The hook runs once, with every byte in the target and its size set;
    // an error from it is the copy's error.
    void after_writes()
    {
        QTemporaryDir dir;
        // The file ends in zeros that are not written. If the size were not set before the hook
        // runs, the hook would read a file that stops too early.
        const QByteArray plain = shaped("zero tail", 5 * PIECE + 3);
        const QString original = dir.filePath(QStringLiteral("original")), item = dir.filePath(QStringLiteral("item"));
        QVERIFY(write_file(original, plain));
        int calls = 0;
        QByteArray seen;
        verified_copy::Options options;
        options.after_writes = [&] {
            ++calls;
            // The item is opened anew by its path, so the hook sees what has reached the file, not
            // what the copy still holds in memory.
            seen = read_file(item);
            return file_ops::Error::none();
        };
        const auto ok = run(original, item, options);
        QVERIFY(ok.error.ok());
        QCOMPARE(calls, 1);
        QCOMPARE(seen, plain);
        QCOMPARE(ok.sha256, qt_sha(plain));

        file_ops::Error refused;
        refused.kind = file_ops::ErrorKind::Other;
        refused.text = QStringLiteral("the sync failed");
        options.after_writes = [&] { return refused; };
        // The first run left its item behind, and run() makes the target with create_new(), so the
        // path is cleared first.
        QFile::remove(item);
        const auto failed = run(original, item, options);
        QCOMPARE(int(failed.error.kind), int(file_ops::ErrorKind::Other));
        QCOMPARE(failed.error.text, refused.text);
        // A copy that fails at its last step gives no digest, even though all bytes were written.
        QVERIFY(failed.sha256.isEmpty());
    }

    // A target that cannot take the bytes (a file size limit mid-copy) ends
    // the copy with the write's error, whatever the hashers are doing.
    void a_write_that_fails()
    {
        QTemporaryDir dir;
        const QByteArray plain = random_bytes(12 * PIECE, 5);
        const QString original = dir.filePath(QStringLiteral("original")), item = dir.filePath(QStringLiteral("item"));
        QVERIFY(write_file(original, plain));
        // The default action of SIGXFSZ ends the process. When it is ignored, a write past the
        // limit fails with an error that the copy can report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        // The limit falls 100 bytes into the fourth of twelve pieces, so some writes succeed
        // before one fails. Only the soft limit is lowered, which lets the process raise it again.
        small.rlim_cur = 3 * PIECE + 100;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        verified_copy::Options options = both_digests(Transform::Encode, random_bytes(verified_copy::KEY_SIZE, 1));
        bool hook = false;
        options.after_writes = [&] {
            hook = true;
            return file_ops::Error::none();
        };
        const auto result = run(original, item, options);
        ::setrlimit(RLIMIT_FSIZE, &old);
        // The old limit is back before the first check, because a failed QVERIFY leaves the
        // function at once and would pass the small limit on to whatever runs next.
        QVERIFY(!result.error.ok());
        // The hook stands for finished writes, so it must not run after one has failed.
        QVERIFY(!hook);
        QVERIFY(result.sha256.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestVerifiedCopy)
#include "test_verified_copy.moc"
