// How the setup dialog tells a machine without ClamAV to install it: the
// system read from its os-release file, the package manager's command for
// the systems known, a plain hint for any other.
#include "platform/install_advice.h"

#include <QtTest>

using namespace install_advice;

class TestInstallAdvice : public QObject {
    Q_OBJECT

private slots:
    void advice_data()
    {
        QTest::addColumn<QByteArray>("os_release");
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("command"); // empty: no command known

        const QString apt = QStringLiteral("sudo apt install clamav clamav-freshclam clamav-daemon");
        const QString dnf = QStringLiteral("sudo dnf install clamav clamav-update clamd");
        QTest::newRow("Debian") << QByteArray("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
                                              "VERSION_ID=\"12\"\nID=debian\nHOME_URL=\"https://www.debian.org/\"\n")
                                << "Debian GNU/Linux 12 (bookworm)" << apt;
        QTest::newRow("Ubuntu") << QByteArray("NAME=\"Ubuntu\"\nVERSION=\"24.04 LTS (Noble Numbat)\"\nID=ubuntu\n"
                                              "ID_LIKE=debian\nPRETTY_NAME=\"Ubuntu 24.04 LTS\"\n")
                                << "Ubuntu 24.04 LTS" << apt;
        // Known only by what it derives from, closest first.
        QTest::newRow("Linux Mint, like Ubuntu") << QByteArray("ID=linuxmint\nID_LIKE=\"ubuntu debian\"\n"
                                                               "PRETTY_NAME=\"Linux Mint 22\"\n")
                                                 << "Linux Mint 22" << apt;
        QTest::newRow("Fedora") << QByteArray("NAME=\"Fedora Linux\"\nVERSION_ID=41\nID=fedora\n"
                                              "PRETTY_NAME='Fedora Linux 41 (Workstation Edition)'\n")
                                << "Fedora Linux 41 (Workstation Edition)" << dnf;
        QTest::newRow("Rocky, like Fedora") << QByteArray("ID=\"rocky\"\nID_LIKE=\"rhel centos fedora\"\n"
                                                          "PRETTY_NAME=\"Rocky Linux 9.4 (Blue Onyx)\"\n")
                                            << "Rocky Linux 9.4 (Blue Onyx)" << dnf;
        QTest::newRow("openSUSE") << QByteArray("ID=\"opensuse-tumbleweed\"\nID_LIKE=\"opensuse suse\"\n"
                                                "PRETTY_NAME=\"openSUSE Tumbleweed\"\n")
                                  << "openSUSE Tumbleweed" << QStringLiteral("sudo zypper install clamav");
        QTest::newRow("unknown") << QByteArray("# a system of its own\nID=nixos\nPRETTY_NAME=\"NixOS 24.05 (Uakari)\"\n")
                                 << "NixOS 24.05 (Uakari)" << QString();
        QTest::newRow("no file, or nothing in it") << QByteArray() << "det här systemet" << QString();
        // Escapes inside double quotes, stray lines and CR LF ends.
        QTest::newRow("escapes, stray lines") << QByteArray("garbage line\r\nID=Debian\r\n"
                                                            "PRETTY_NAME=\"Mitt \\\"eget\\\" Debian\"\r\n=x\r\n")
                                              << "Mitt \"eget\" Debian" << apt;
    }
    void advice()
    {
        QFETCH(QByteArray, os_release);
        QFETCH(QString, system);
        QFETCH(QString, command);
        const Advice a = for_system(parse_os_release(os_release));
        QCOMPARE(a.system, system);
        QCOMPARE(a.command, command);
        QVERIFY2(a.text.contains(system), qPrintable(a.text));
        if (command.isEmpty()) {
            // The package to look for, and no command that may not exist there.
            QVERIFY2(a.text.contains(QLatin1String("\"clamav\"")), qPrintable(a.text));
            QVERIFY2(!a.text.contains(QLatin1String("sudo")), qPrintable(a.text));
        } else {
            // The command on a line of its own, to be copied as it stands.
            QVERIFY2(a.text.endsWith(QLatin1Char('\n') + command), qPrintable(a.text));
        }
    }

    // This machine reads its own file; on Linux there is always advice.
    void this_system()
    {
#ifdef Q_OS_WIN
        QVERIFY(!for_this_system());
#else
        const auto a = for_this_system();
        QVERIFY(a);
        QFile file(QStringLiteral("/etc/os-release"));
        if (file.open(QIODevice::ReadOnly))
            QCOMPARE(a->system, parse_os_release(file.readAll()).pretty_name);
#endif
    }
};

QTEST_GUILESS_MAIN(TestInstallAdvice)
#include "test_install_advice.moc"
