// The home folder: HOME when it names one, else the user database's entry;
// never the file-system root.
#include "config/settings.h"
#include "platform/platform.h"
#include "support/test_support.h"

#include <QDir>
#include <QtTest>
#include <pwd.h>
#include <unistd.h>

// Each row puts HOME into one state, works out the folder expected from it, and checks that both
// the platform's home and the settings folder built on it agree.
class TestHomeDir : public QObject {
    Q_OBJECT
private slots:
    void homeDir_data()
    {
        QTest::addColumn<bool>("set");
        QTest::addColumn<QString>("value"); // {temp}: a temporary folder
        QTest::addColumn<bool>("from_database");
        QTest::newRow("HOME set") << true << "{temp}" << false;
        // The expected value is the temporary folder without the slash, so the result must come
        // back cleaned.
        QTest::newRow("HOME with a trailing slash") << true << "{temp}/" << false;
        QTest::newRow("HOME unset") << false << "" << true;
        QTest::newRow("HOME empty") << true << "" << true;
        QTest::newRow("HOME the root") << true << "/" << true;
        // Differs from "/" as text but cleans to it, so comparing the raw value would miss this
        // case.
        QTest::newRow("HOME the root, spelt long") << true << "//." << true;
    }
    void homeDir()
    {
        QFETCH(bool, set);
        QFETCH(QString, value);
        QFETCH(bool, from_database);
        TempEnvironment env; // puts HOME back when it goes
        // The rows are built before the temporary folder exists, so its path is filled in here;
        // values without the placeholder pass unchanged.
        value.replace(QLatin1String("{temp}"), env.home());
        if (set)
            qputenv("HOME", value.toUtf8());
        else
            qunsetenv("HOME");
        // Looked up by user id, so the HOME just set has no influence; the entry is static storage
        // and must not be freed.
        const passwd* entry = ::getpwuid(::getuid());
        QVERIFY2(entry && entry->pw_dir && QByteArray(entry->pw_dir) != "/", "the test needs a user entry with a home");
        const QString want = from_database ? QDir::cleanPath(QFile::decodeName(entry->pw_dir)) : env.home();
        QCOMPARE(platform::home_dir(), want);
        QCOMPARE(Settings::user_dir(), want + QStringLiteral("/TALVIK_Antivirus"));
        // An empty home would put the folder directly under the root.
        QVERIFY(!Settings::user_dir().startsWith(QStringLiteral("/TALVIK_Antivirus")));
    }
};

QTEST_GUILESS_MAIN(TestHomeDir)
#include "test_home_dir.moc"
