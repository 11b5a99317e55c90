// The files that put the program into menus, file managers and software
// centres, as the package installs them: where they go, and whether the
// desktop's own validators accept them.
#include "build_config.h"
#include "support/key_file.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

namespace {

// Runs a validator; its status and everything it printed.
QPair<int, QString> run_tool(const QString& tool, const QStringList& arguments)
{
    // Merged channels put what a validator prints to stderr into the same text as its stdout, so
    // the failure messages below show the diagnostics.
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(tool, arguments);
    // The limit is in milliseconds, two minutes. The wait also returns false when the program
    // could not be started, so both cases come back as -1.
    if (!process.waitForFinished(120'000))
        return {-1, QStringLiteral("did not finish")};
    // The exit code means nothing after a crash, so a crash is turned into -1 and can never pass
    // the callers' check for 0.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

}

// Every test reads the one tree that initTestCase installs into prefix_, and none writes to it, so
// they do not depend on each other's order. The temporary folder is removed when the object is
// destroyed.
class TestDesktopFiles : public QObject {
    Q_OBJECT
    QTemporaryDir prefix_;

private slots:
    // The install rules the package is built from, into a folder of our own.
    void initTestCase()
    {
        // Without a usable folder, path() would not name a place to install into.
        QVERIFY(prefix_.isValid());
        // The install copies from the build tree, so that has to be built before this test runs.
        const auto [status, output] = run_tool(QStringLiteral("cmake"),
                                               {QStringLiteral("--install"), QStringLiteral(TALVIK_BINARY_DIR),
                                                QStringLiteral("--prefix"), prefix_.path()});
        // A failure in initTestCase makes Qt Test leave out the test functions, which would
        // otherwise all fail for want of files.
        QVERIFY2(status == 0, qPrintable(output));
    }

    // Qt Test calls installed() once for each row; the column names and types here have to match
    // its QFETCH lines.
    void installed_data()
    {
        QTest::addColumn<QString>("path");      // under the prefix
        QTest::addColumn<QString>("validator"); // empty: read by none of the two
        QTest::newRow("desktop entry") << "share/applications/se.talvik.Antivirus.desktop" << "desktop-file-validate";
        QTest::newRow("metainfo") << "share/metainfo/se.talvik.Antivirus.metainfo.xml" << "appstreamcli";
        QTest::newRow("Dolphin service menu") << "share/kio/servicemenus/talvik-antivirus-scan.desktop" << "";
        QTest::newRow("file-manager action") << "share/file-manager/actions/talvik-antivirus-scan.desktop" << "";
        QTest::newRow("icon the entries name") << "share/icons/hicolor/48x48/apps/se.talvik.Antivirus.png" << "";
        QTest::newRow("program the entries run") << "bin/talvik-antivirus" << "";
        QTest::newRow("licence") << "share/doc/talvik-antivirus/copyright" << "";
    }
    void installed()
    {
        QFETCH(QString, path);
        QFETCH(QString, validator);
        const QString file = prefix_.path() + QLatin1Char('/') + path;
        // isFile() is false for a folder as well as for a missing path, so a directory installed
        // under the expected name fails too.
        QVERIFY2(QFileInfo(file).isFile(), qPrintable(file));
        if (validator.isEmpty())
            return;
        // An absent validator skips only the current row, and only after the file itself was
        // found. Rows without a validator have already returned.
        const QString tool = QStandardPaths::findExecutable(validator);
        if (tool.isEmpty())
            QSKIP(qPrintable(validator + " is not installed (packages desktop-file-utils, appstream)"));
        // appstreamcli needs its subcommand before the file, and --no-net keeps the verdict from
        // depending on a network connection. desktop-file-validate takes the bare path.
        const QStringList arguments = validator == QLatin1String("appstreamcli")
            ? QStringList{QStringLiteral("validate"), QStringLiteral("--no-net"), QStringLiteral("--explain"), file}
            : QStringList{file};
        const auto [status, output] = run_tool(tool, arguments);
        QVERIFY2(status == 0, qPrintable(output));
        // desktop-file-validate says nothing but hints when it accepts.
        if (validator == QLatin1String("desktop-file-validate"))
            for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                QVERIFY2(line.contains(QLatin1String(": hint: ")), qPrintable(line));
        // appstreamcli: no warning and no error, only information at most.
        if (validator == QLatin1String("appstreamcli"))
            for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                QVERIFY2(!line.startsWith(QLatin1String("W: ")) && !line.startsWith(QLatin1String("E: ")),
                         qPrintable(output));
    }

    // Software centres tie the metainfo, the desktop entry and the icon
    // together by the application ID; the entry sits in one main category;
    // the metainfo names its developer and its release.
    void one_application_id()
    {
        const QString id = QStringLiteral("se.talvik.Antivirus");
        const QString metainfo = QString::fromUtf8(
            read_file(prefix_.path() + QStringLiteral("/share/metainfo/") + id + QStringLiteral(".metainfo.xml")));
        // The tags are part of the text searched for, so an ID with anything added, such as a
        // .desktop ending, does not match.
        QVERIFY(metainfo.contains(QStringLiteral("<id>") + id + QStringLiteral("</id>")));
        // The launchable carries the entry's file name, which is the ID plus .desktop, unlike the
        // bare ID above.
        QVERIFY2(metainfo.contains(QStringLiteral("<launchable type=\"desktop-id\">") + id
                                   + QStringLiteral(".desktop</launchable>")),
                 qPrintable(metainfo));
        // White space between the tags is free, but the name has to be the first element inside
        // developer and may not be empty.
        const QRegularExpression developer(QStringLiteral("<developer id=\"[a-z.]+\">\\s*<name>[^<]+</name>\\s*</developer>"));
        QVERIFY2(developer.match(metainfo).hasMatch(), qPrintable(metainfo));
        // arg() puts the build's version in place of %1, so raising the version without adding a
        // release to the metainfo fails here. The release also needs a date and a description that
        // opens with a non-empty paragraph.
        const QRegularExpression release(QStringLiteral("<release version=\"%1\" date=\"\\d{4}-\\d{2}-\\d{2}\">\\s*"
                                                        "<description>\\s*<p>[^<]+</p>")
                                             .arg(QStringLiteral(TALVIK_VERSION)));
        QVERIFY2(release.match(metainfo).hasMatch(), qPrintable(metainfo));

        const QString entry = prefix_.path() + QStringLiteral("/share/applications/") + id + QStringLiteral(".desktop");
        const KeyFile keys = read_key_file(entry);
        const QMap<QString, QString> group = keys.value(QStringLiteral("Desktop Entry"));
        // The icon is given as a bare theme name, without folder or ending, which is what lets the
        // desktop pick a size.
        QCOMPARE(group.value(QStringLiteral("Icon")), id);
        // This is the 256x256 icon; installed() looks for the 48x48 one.
        QVERIFY(QFileInfo::exists(prefix_.path() + QStringLiteral("/share/icons/hicolor/256x256/apps/") + id
                                  + QStringLiteral(".png")));
        const QStringList main_categories{"AudioVideo", "Audio", "Video", "Development", "Education", "Game",
                                          "Graphics", "Network", "Office", "Science", "Settings", "System",
                                          "Utility"};
        // The list normally ends in a semicolon, and skipping empty parts drops the piece after
        // it. "System;Security;" gives two categories, of which only System is a main one, so it
        // passes; "System;Utility;" gives two main ones and fails, as does a missing key with
        // none.
        const QStringList categories = group.value(QStringLiteral("Categories")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        QStringList main;
        for (const QString& c : categories)
            if (main_categories.contains(c))
                main << c;
        QVERIFY2(main.size() == 1, qPrintable(categories.join(QLatin1Char(';'))));
    }

    // What the validators do not read: each action a file lists is there,
    // named as the menus show it, and runs the program on the selection.
    void actions_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("list_key");     // the key that lists the actions
        QTest::addColumn<QString>("group_prefix"); // the group of each listed action
        // The prefix ends in a space because the action's name is appended directly: "Desktop
        // Action " and an action called scan give the group "Desktop Action scan".
        QTest::newRow("desktop entry") << "share/applications/se.talvik.Antivirus.desktop" << "Actions"
                                       << "Desktop Action ";
        QTest::newRow("Dolphin service menu") << "share/kio/servicemenus/talvik-antivirus-scan.desktop" << "Actions"
                                              << "Desktop Action ";
        // This format lists its actions under another key and keeps them in groups with another
        // prefix; the checks are the same.
        QTest::newRow("file-manager action") << "share/file-manager/actions/talvik-antivirus-scan.desktop"
                                             << "Profiles" << "X-Action-Profile ";
    }
    void actions()
    {
        QFETCH(QString, path);
        QFETCH(QString, list_key);
        QFETCH(QString, group_prefix);
        const KeyFile keys = read_key_file(prefix_.path() + QLatin1Char('/') + path);
        const QStringList listed = keys.value(QStringLiteral("Desktop Entry")).value(list_key).split(
            QLatin1Char(';'), Qt::SkipEmptyParts);
        // With an empty list the loop below would check nothing and the test would pass.
        QVERIFY2(!listed.isEmpty(), qPrintable(list_key));
        for (const QString& name : listed) {
            const QMap<QString, QString> group = keys.value(group_prefix + name);
            QCOMPARE(group.value(QStringLiteral("Name")), QStringLiteral("Skanna med TALVIK Antivirus"));
            // Empty parts are kept, so even a missing Exec gives a list of one empty string, and
            // first() and last() are valid. A trailing space would make the last part empty and
            // fail the check on it.
            const QStringList exec = group.value(QStringLiteral("Exec")).split(QLatin1Char(' '));
            QCOMPARE(exec.first(), QStringLiteral("talvik-antivirus"));
            QVERIFY2(exec.contains(QStringLiteral("--scan")) && exec.contains(QStringLiteral("--desktop")),
                     qPrintable(exec.join(QLatin1Char(' '))));
            // %F stands for all the selected files and %f for a single one; either has to be the
            // last argument, after the options.
            QVERIFY2(exec.last() == QLatin1String("%F") || exec.last() == QLatin1String("%f"),
                     qPrintable(exec.join(QLatin1Char(' '))));
        }
    }

    // Free software under the GPL, version 3 or later, said alike in the
    // licence file, the metainfo and the package's copyright file.
    void licence()
    {
        const QByteArray licence = read_file(QStringLiteral(TALVIK_SOURCE_DIR "/LICENSE"));
        QVERIFY(licence.contains("GNU GENERAL PUBLIC LICENSE"));
        QVERIFY(licence.contains("Version 3, 29 June 2007"));
        QVERIFY(licence.contains("TERMS AND CONDITIONS"));
        const QString debian_text = QStringLiteral("/usr/share/common-licenses/GPL-3");
        // Where the system has its own copy of the GPL, the two must agree byte for byte;
        // elsewhere the three phrases above are the whole check.
        if (QFileInfo::exists(debian_text))
            QCOMPARE(licence, read_file(debian_text));

        const QString metainfo =
            QString::fromUtf8(read_file(prefix_.path() + QStringLiteral("/share/metainfo/se.talvik.Antivirus.metainfo.xml")));
        QVERIFY2(metainfo.contains(QStringLiteral("<project_license>GPL-3.0-or-later</project_license>")),
                 qPrintable(metainfo));
        const QString copyright =
            QString::fromUtf8(read_file(prefix_.path() + QStringLiteral("/share/doc/talvik-antivirus/copyright")));
        // The line breaks on both sides make this match a whole line, so a licence name with
        // anything added after it fails.
        QVERIFY2(copyright.contains(QStringLiteral("\nLicense: GPL-3.0-or-later\n")), qPrintable(copyright));
        QVERIFY(copyright.contains(QStringLiteral("/usr/share/common-licenses/GPL-3")));
    }
};

// This main creates an application object without a GUI, so the tests run without a display.
QTEST_GUILESS_MAIN(TestDesktopFiles)
#include "test_desktop_files.moc"
