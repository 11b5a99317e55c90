/*
 * Checks how untrusted text is made fit to show and how counts and paths are worded in messages.
 * Most tests are tables: a "_data" slot fills the rows and its partner runs once for each. The
 * escaping tests cover raw bytes, decoded text and text of several lines, and has_control_chars
 * only reports. The path test at the end joins both halves, since the names it lists must come out
 * escaped.
 */
#include "utils/counted.h"
#include "utils/text_safety.h"

#include <QtTest>

class TestTextSafety : public QObject {
    Q_OBJECT

private slots:
    void bytes_are_shown_escaped_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << QByteArray("/home/u/a b.txt") << QStringLiteral("/home/u/a b.txt");
        QTest::newRow("line breaks and tab") << QByteArray("a\nb\rc\td") << QStringLiteral("a\\nb\\rc\\td");
        QTest::newRow("escape and delete") << QByteArray("\x1b[31mred\x7f") << QStringLiteral("\\x1b[31mred\\x7f");
        QTest::newRow("NUL-free C0") << QByteArray("\x01\x1f") << QStringLiteral("\\x01\\x1f");
        // The bytes c2 85 are U+0085, shown as one character. The literal is split because b is a
        // hex digit and would otherwise join the escape before it.
        QTest::newRow("C1 control") << QByteArray("a\xc2\x85" "b") << QStringLiteral("a\\x85b");
        QTest::newRow("bidirectional override") << QByteArray("gpj\xe2\x80\xae.exe") << QStringLiteral("gpj\\u202e.exe");
        QTest::newRow("isolate") << QByteArray("\xe2\x81\xa6x") << QStringLiteral("\\u2066x");
        QTest::newRow("invalid bytes") << QByteArray("n\xff\xfe") << QStringLiteral("n\\xff\\xfe");
        QTest::newRow("cut sequence") << QByteArray("\xc3") << QStringLiteral("\\xc3");
        // Decoded loosely, these two bytes would become a slash. They must stay visible as bytes.
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << QStringLiteral("\\xc0\\xaf");
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QStringLiteral("\\xed\\xa0\\x80");
        // The emoji lies outside the 16-bit range and is a surrogate pair in a QString. The pair
        // must pass whole, unlike the lone surrogate above.
        QTest::newRow("Swedish, Greek, emoji") << QByteArray("åäö Ω \xf0\x9f\x98\x80") << QString::fromUtf8("åäö Ω \xf0\x9f\x98\x80");
        QTest::newRow("markup stays text") << QByteArray("<img src=x>") << QStringLiteral("<img src=x>");
    }
    // escape_controls takes decoded text, so it is compared only where decoding loses nothing. The
    // byte ff, for one, decodes to U+FFFD and encodes back as ef bf bd, so that row skips the
    // second check.
    void bytes_are_shown_escaped()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        QCOMPARE(text_safety::escape_bytes(bytes), shown);
        // Valid text escapes the same way.
        if (QString::fromUtf8(bytes).toUtf8() == bytes)
            QCOMPARE(text_safety::escape_controls(QString::fromUtf8(bytes)), shown);
    }

    // CR LF becomes one line break, not two, and a lone CR becomes one as well. The escape
    // character is still escaped.
    void lines_keep_their_breaks()
    {
        QCOMPARE(text_safety::escape_lines(QStringLiteral("one\x1b\r\ntwo\rthree\n")),
                 QStringLiteral("one\\x1b\ntwo\nthree\n"));
    }

    // The line break row shows the reason: written into a configuration file read line by line,
    // this one path would become two settings.
    void control_characters_are_found_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("found");
        QTest::newRow("plain path") << QStringLiteral("/home/u/TALVIK_Antivirus/database") << false;
        QTest::newRow("Swedish letters") << QStringLiteral("C:\\Användare\\ö") << false;
        QTest::newRow("line break") << QStringLiteral("/x\nOnErrorExecute /tmp/s.sh") << true;
        QTest::newRow("carriage return") << QStringLiteral("/x\r") << true;
        QTest::newRow("tab") << QStringLiteral("/x\ty") << true;
        QTest::newRow("NUL") << QString(QStringLiteral("/x") + QChar(0)) << true;
        // Above the ASCII range but still a control character, so a test for values below 32 would
        // miss it.
        QTest::newRow("C1 next line") << QString(QStringLiteral("/x") + QChar(0x85)) << true;
    }
    void control_characters_are_found()
    {
        QFETCH(QString, text);
        QFETCH(bool, found);
        QCOMPARE(text_safety::has_control_chars(text), found);
    }

    // A count takes the singular for exactly one, the plural otherwise.
    void counts_have_swedish_forms_data()
    {
        // The column type must match the streamed value exactly, hence qint64(0) and not a plain
        // 0.
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("files");
        QTest::addColumn<QString>("lines");
        QTest::newRow("none") << qint64(0) << "0 filer eller mappar" << "0 rader";
        QTest::newRow("one") << qint64(1) << "1 fil eller mapp" << "1 rad";
        QTest::newRow("two") << qint64(2) << "2 filer eller mappar" << "2 rader";
        QTest::newRow("eleven") << qint64(11) << "11 filer eller mappar" << "11 rader";
        // 21 ends in one but takes the plural: the whole number decides, not its last digit.
        QTest::newRow("twenty-one") << qint64(21) << "21 filer eller mappar" << "21 rader";
    }
    void counts_have_swedish_forms()
    {
        QFETCH(qint64, count);
        QFETCH(QString, files);
        QFETCH(QString, lines);
        QCOMPARE(counted::files_or_folders(count), files);
        QCOMPARE(counted::lines(count), lines);
    }

    // Many paths are named by the first few and how many more; each escaped.
    void paths_are_named_briefly_data()
    {
        // At most three paths are named and the rest counted: 4 - 3 = 1, 1000 - 3 = 997.
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("named");
        QTest::newRow("one") << 1 << "/p/0";
        QTest::newRow("three") << 3 << "/p/0, /p/1, /p/2";
        QTest::newRow("four") << 4 << "/p/0, /p/1, /p/2 och 1 till";
        QTest::newRow("a thousand") << 1000 << "/p/0, /p/1, /p/2 och 997 till";
    }
    void paths_are_named_briefly()
    {
        QFETCH(int, count);
        QFETCH(QString, named);
        QStringList paths;
        for (int i = 0; i < count; ++i)
            paths << QStringLiteral("/p/%1").arg(i);
        QCOMPARE(counted::name_paths(paths), named);
        // Each path is escaped before joining, so a line break in a name cannot split the message.
        QCOMPARE(counted::name_paths({QStringLiteral("a\nb"), QStringLiteral("c\x1b")}),
                 QStringLiteral("a\\nb, c\\x1b"));
    }
};

QTEST_GUILESS_MAIN(TestTextSafety)
#include "test_text_safety.moc"
