// The setup dialog on Windows: its rows and its name tests are about
// clamscan.exe and freshclam.exe, compared case-sensitively at the path's end;
// Qt's own texts come from qt_sv.qm in translations beside the program, as
// the zip carries it.
#include "windows_support.h"

#include "config/settings.h"
#include "gui/qt_translation.h"
#include "gui/setup_dialog.h"
#include "support/gui_support.h"
#include "support/widget_parts.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

using namespace windows_support;

// Drives SetupDialog against a temporary profile, with standard paths that lead nowhere so that no
// installed tools are picked up from them. Widgets are reached by object name through part(). The
// save test fills in both entries, calls save_config directly and judges the outcome by the status
// label, the paths_saved signal and config.json in the current folder. The last test puts a
// translation file beside the executable, installs it and then reads the buttons of a new message
// box.
class TestWindowsSetupDialog : public QObject {
    Q_OBJECT
private slots:
    void rows_name_the_windows_executables()
    {
        // Declared before the settings and the dialog, so it is destroyed after them and the
        // profile lasts as long as they do.
        TempProfile env;
        Settings settings(Settings::StandardPaths{QStringLiteral("C:\\nowhere\\clamscan.exe"),
                                                  QStringLiteral("C:\\nowhere\\freshclam.exe")});
        SetupDialog dialog(settings, true, nullptr);
        QCOMPARE(part<QLabel>(&dialog, "clamscan_label")->text(), QStringLiteral("clamscan.exe:"));
        QCOMPARE(part<QLabel>(&dialog, "freshclam_label")->text(), QStringLiteral("freshclam.exe:"));
    }

    void save_tests_the_names_data()
    {
        QTest::addColumn<QString>("scanner");
        QTest::addColumn<QString>("updater");
        QTest::addColumn<QString>("fault"); // empty: the paths are saved
        const QString wrong_scanner = QStringLiteral("Fel fil: måste vara clamscan.exe");
        const QString wrong_updater = QStringLiteral("Fel fil: måste vara freshclam.exe");
        // {d} stands for the tools' folder, which is known only once the test has its profile. In
        // the first three rows the named file can be found, so the name alone is at fault.
        QTest::newRow("scanner in capitals") << "{d}\\CLAMSCAN.EXE" << "{d}\\freshclam.exe" << wrong_scanner;
        QTest::newRow("scanner without .exe") << "{d}\\clamscan" << "{d}\\freshclam.exe" << wrong_scanner;
        QTest::newRow("updater in capitals") << "{d}\\clamscan.exe" << "{d}\\Freshclam.exe" << wrong_updater;
        // The name is right here, so the path passes the name test and fails because the file does
        // not exist.
        QTest::newRow("scanner missing") << "{d}\\nope\\clamscan.exe" << "{d}\\freshclam.exe"
                                         << "clamscan.exe hittas inte: {d}\\nope\\clamscan.exe";
        QTest::newRow("updater missing") << "{d}\\clamscan.exe" << "{d}\\nope\\freshclam.exe"
                                         << "freshclam.exe hittas inte: {d}\\nope\\freshclam.exe";
        QTest::newRow("valid") << "{d}\\clamscan.exe" << "{d}\\freshclam.exe" << "";
    }
    void save_tests_the_names()
    {
        QFETCH(QString, scanner);
        QFETCH(QString, updater);
        QFETCH(QString, fault);
        TempProfile env;
        const QString d = env.profile() + QStringLiteral("\\ClamAV");
        QVERIFY(QDir().mkpath(d));
        // Where file names ignore case, CLAMSCAN.EXE is the same file as clamscan.exe and is
        // simply written again; both spellings can be found either way.
        for (const char* name : {"clamscan.exe", "freshclam.exe", "CLAMSCAN.EXE", "Freshclam.exe", "clamscan"})
            QVERIFY(write_bytes(d + QLatin1Char('\\') + QString::fromLatin1(name), "MZ"));
        // Takes the string by value, since replace() changes it in place: {d}\clamscan.exe becomes
        // the profile's path followed by \ClamAV\clamscan.exe.
        const auto expand = [&](QString s) { return s.replace(QLatin1String("{d}"), d); };
        Settings settings(Settings::StandardPaths{QStringLiteral("C:\\nowhere\\clamscan.exe"),
                                                  QStringLiteral("C:\\nowhere\\freshclam.exe")});
        SetupDialog dialog(settings, true, nullptr);
        // The spy must be connected before save_config, as it records only signals sent after it
        // was made.
        QSignalSpy saved(&dialog, &SetupDialog::paths_saved);
        part<QLineEdit>(&dialog, "clamscan_entry")->setText(expand(scanner));
        part<QLineEdit>(&dialog, "freshclam_entry")->setText(expand(updater));
        BoxAnswerer boxes;
        dialog.save_config();
        // A refused save shows its reason, sends no signal and leaves clamscan_path out of
        // config.json. The checks below are for a successful save.
        if (!fault.isEmpty()) {
            QCOMPARE(part<QLabel>(&dialog, "setup_status")->text(), expand(fault));
            QCOMPARE(saved.size(), 0);
            QVERIFY(!read_bytes(QStringLiteral("config.json")).contains("clamscan_path"));
            return;
        }
        QCOMPARE(saved.size(), 1);
        // The signal carries the scanner's path first and the updater's second, just as they were
        // typed.
        QCOMPARE(saved.at(0).at(0).toString(), expand(scanner));
        QCOMPARE(saved.at(0).at(1).toString(), expand(updater));
    }

    // The zip's translations folder beside the program: the buttons of a
    // question box are Swedish. The file is Debian's, seen through drive Z:.
    void qt_texts_come_from_beside_the_program()
    {
        const QString debian = QStringLiteral("Z:/usr/share/qt6/translations/qt_sv.qm");
        // Without the package there is nothing to copy, so the test is skipped rather than failed.
        if (!QFile::exists(debian))
            QSKIP("qt_sv.qm is not installed (package qt6-translations-l10n)");
        const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/translations");
        QDir().mkpath(beside);
        // QFile::copy does not overwrite, and this folder is outside the temporary profile, so a
        // copy left by an earlier run would make the next line fail.
        QFile::remove(beside + QStringLiteral("/qt_sv.qm"));
        QVERIFY(QFile::copy(debian, beside + QStringLiteral("/qt_sv.qm")));
        const QString loaded = qt_translation::install(*qApp);
        // Both paths are cleaned, so a difference in separators or in redundant parts does not
        // count.
        QCOMPARE(QDir::cleanPath(loaded), QDir::cleanPath(beside + QStringLiteral("/qt_sv.qm")));
        // Made only after the translation is installed, because the standard buttons get their
        // texts when they are created. The & in them marks the shortcut letter.
        QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("?"),
                        QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(box.button(QMessageBox::Yes)->text(), QStringLiteral("&Ja"));
        QCOMPARE(box.button(QMessageBox::No)->text(), QStringLiteral("&Nej"));
    }
};

// Widgets need a QApplication, which this main makes before the tests run; qApp above refers to
// it.
QTEST_MAIN(TestWindowsSetupDialog)
#include "test_windows_setup_dialog.moc"
