// The Task Scheduler's side of the schedule, run under Wine against a
// stand-in schtasks.exe: the command line of each call and the task
// definition it is handed, for each choice of the window.
#include "windows_support.h"

#include "config/settings.h"
#include "schedule/scheduler.h"
#include "schedule/schedule.h"

#include <QDir>
#include <QtTest>

using namespace windows_support;
using schedule::Job;

Q_DECLARE_METATYPE(Schedule)

namespace {

const QString PROGRAM = QStringLiteral("C:\\Program Files\\TALVIK Antivirus\\talvik-antivirus.exe");
const QString SCAN_TASK = QStringLiteral("\\TALVIK Antivirus\\talvik-antivirus-scan");
const QString UPDATE_TASK = QStringLiteral("\\TALVIK Antivirus\\talvik-antivirus-update");

// Sets only the scan's switch and time. The rest stays at Schedule's defaults, and the row "quick
// scan daily" relies on them: a daily quick scan, catching up on, the update off.
Schedule scan_only()
{
    Schedule s;
    s.scan.enabled = true;
    s.scan.time = QTime(2, 30);
    return s;
}

}

class TestWindowsSchedule : public QObject {
    Q_OBJECT

    std::unique_ptr<TempProfile> profile_;
    QByteArray old_path_;

    QString log() const { return profile_->work() + QStringLiteral("\\schtasks.log"); }
    QStringList calls() const
    {
        // The parts of a call are joined by '|' and calls end with a newline. Skipping empty parts
        // drops the piece after the last newline, so the list's size is the number of calls.
        return QString::fromUtf8(read_bytes(log())).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The definition handed over with the call numbered `n` (from 1), as text.
    QString definition(int n) const
    {
        // Deletions count too: when the scan is off and the update on, the update's definition is
        // in schtasks.log.2.xml.
        const QByteArray bytes = read_bytes(log() + QStringLiteral(".%1.xml").arg(n));
        // FF FE marks UTF-16 in little-endian order. Without it the result is empty, so the
        // callers' searches for a part fail.
        if (!bytes.startsWith("\xff\xfe"))
            return QString();
        // The mark's two bytes are skipped and the rest halved into code units: 10 bytes give (10
        // - 2) / 2 = 4.
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
    }

private slots:
    void init()
    {
        profile_ = std::make_unique<TempProfile>();
        old_path_ = qgetenv("PATH");
        qputenv("PATH", qgetenv("TALVIK_FAKE_SCHEDULER") + ';' + old_path_);
        qputenv("TALVIK_FAKE_SCHTASKS_LOG", log().toUtf8());
        // refusal_told sets this and cleanup leaves it set, so it is cleared before every test.
        qunsetenv("TALVIK_FAKE_SCHTASKS_EXIT");
    }
    void cleanup()
    {
        qputenv("PATH", old_path_);
        // Destroyed here, because the assignment in the next init would build the new profile
        // before ending the old one.
        profile_.reset();
    }

    void each_choice_data()
    {
        QTest::addColumn<Schedule>("s");
        QTest::addColumn<QStringList>("scan_parts");
        QTest::addColumn<QStringList>("update_parts");
        Schedule weekly = scan_only();
        weekly.scan.repeat = Schedule::ScanRepeat::Weekly;
        weekly.scan.weekday = 6;
        weekly.scan.target = Schedule::ScanTarget::Folders;
        weekly.scan.folders = {QStringLiteral("D:\\Mina filer"), QStringLiteral("E:\\")};
        weekly.catch_up = false;
        Schedule home = scan_only();
        home.scan.target = Schedule::ScanTarget::Home;
        home.update.enabled = true;
        home.update.repeat = Schedule::UpdateRepeat::Daily;
        home.update.time = QTime(18, 45);
        Schedule hourly;
        hourly.update.enabled = true;
        hourly.update.hours = 3;
        QTest::newRow("quick scan daily")
            << scan_only()
            << QStringList{QStringLiteral("<DaysInterval>1</DaysInterval>"), QStringLiteral("T02:30:00</StartBoundary>"),
                           QStringLiteral("<StartWhenAvailable>true</StartWhenAvailable>"),
                           QStringLiteral("<Arguments>--headless --scheduled --quick-scan</Arguments>")}
            << QStringList{};
        QTest::newRow("folders weekly, no catching up")
            << weekly
            << QStringList{QStringLiteral("<DaysOfWeek><Saturday /></DaysOfWeek>"),
                           QStringLiteral("<StartWhenAvailable>false</StartWhenAvailable>"),
                           QStringLiteral("<Arguments>--headless --scheduled --scan -- &quot;D:\\Mina filer&quot; "
                                          "E:\\</Arguments>")}
            << QStringList{};
        // The data function runs before init has made the row's profile, so %HOME% holds the place
        // of its path until each_choice fills it in.
        QTest::newRow("home, update daily")
            << home << QStringList{QStringLiteral("--scan %HOME%")}
            << QStringList{QStringLiteral("T18:45:00</StartBoundary>"),
                           QStringLiteral("<Arguments>--headless --scheduled --update</Arguments>")};
        QTest::newRow("update every 3 hours")
            << hourly << QStringList{}
            << QStringList{QStringLiteral("<Interval>PT3H</Interval>"), QStringLiteral("T00:00:00</StartBoundary>")};
    }
    void each_choice()
    {
        QFETCH(Schedule, s);
        QFETCH(QStringList, scan_parts);
        QFETCH(QStringList, update_parts);
        const scheduler::Result result = scheduler::apply(s, PROGRAM, profile_->profile(), profile_->work());
        QVERIFY2(result.ok, qPrintable(result.message));
        const QStringList seen = calls();
        // One call for each job, switched on or not, with the scan's first.
        QCOMPARE(seen.size(), 2);
        int n = 0;
        for (const auto& [job, task, parts] : {std::tuple{Job::Scan, SCAN_TASK, scan_parts},
                                               std::tuple{Job::Update, UPDATE_TASK, update_parts}}) {
            ++n;
            const bool on = job == Job::Scan ? s.scan.enabled : s.update.enabled;
            // A job that is off must have its task removed, so its call is a /Delete and there is
            // no definition to read.
            if (!on) {
                QCOMPARE(seen[n - 1], QStringLiteral("/Delete|/TN|%1|/F").arg(task));
                continue;
            }
            const QStringList args = seen[n - 1].split(QLatin1Char('|'));
            // The six are /Create, /TN, the task, /XML, the file and /F. The file's name, args[4],
            // is not compared; its content is read through definition(n).
            QCOMPARE(args.size(), 6);
            QCOMPARE(args.mid(0, 3), (QStringList{QStringLiteral("/Create"), QStringLiteral("/TN"), task}));
            QCOMPARE(args[3], QStringLiteral("/XML"));
            QCOMPARE(args[5], QStringLiteral("/F"));
            const QString xml = definition(n);
            QVERIFY2(xml.contains(QStringLiteral("<Command>%1</Command>").arg(PROGRAM)), qPrintable(xml));
            QVERIFY(xml.contains(QStringLiteral("<Priority>7</Priority>")));
            for (QString part : parts) {
                // The profile's path passes through schedule::task_argument, so any quoting added
                // there is expected here as well.
                part.replace(QStringLiteral("%HOME%"), schedule::task_argument(profile_->profile()));
                QVERIFY2(xml.contains(part), qPrintable(part + QLatin1Char('\n') + xml));
            }
        }
    }

    // A setting saved in the window's config.json holds for the task: the
    // task starts in that file's folder, and the settings read there are
    // the ones saved.
    void task_starts_where_the_settings_are_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::newRow("exclusion") << "exclusion";
        QTest::newRow("size limit") << "size limit";
    }
    void task_starts_where_the_settings_are()
    {
        QFETCH(QString, setting);
        // The space, the percent sign and the letter outside ASCII must all come through the XML
        // unchanged.
        const QString folder = profile_->work() + QStringLiteral("\\Mina 50% inställningar");
        QVERIFY(QDir().mkpath(folder));
        // Must come before Settings is made: it is given no folder, and the one it reports is
        // expected to be the current one.
        QVERIFY(QDir::setCurrent(folder));
        const Settings::StandardPaths nowhere{QStringLiteral("C:\\nowhere\\clamscan.exe"),
                                              QStringLiteral("C:\\nowhere\\freshclam.exe")};
        ScanSettings saved;
        if (setting == QLatin1String("exclusion"))
            saved.exclude = {QStringLiteral("*.iso"), QStringLiteral("D:\\Bilder")};
        else
            saved.max_file_mb = 7;
        {
            Settings window(nowhere);
            QVERIFY(window.save_scan_settings(saved, ScanEngine::Clamscan, OnDetection::Report));
            const scheduler::Result result = scheduler::apply(scan_only(), PROGRAM, profile_->profile(), window.folder());
            QVERIFY2(result.ok, qPrintable(result.message));
        }
        // The scan's call is the first, so its definition has number 1.
        const QString xml = definition(1);
        const QString open = QStringLiteral("<WorkingDirectory>");
        const qsizetype from = xml.indexOf(open) + open.size();
        const QString start = xml.mid(from, xml.indexOf(QStringLiteral("</WorkingDirectory>")) - from);
        // replace() changes the string it is called on, so it works on a copy and folder keeps its
        // value.
        QCOMPARE(start, QString(folder).replace(QLatin1Char('&'), QStringLiteral("&amp;")));
        // A run started there reads what the window saved.
        QVERIFY(QDir::setCurrent(profile_->work()));
        // The step away just before means that only the folder taken from the XML can lead to the
        // saved settings.
        QVERIFY(QDir::setCurrent(start));
        const Settings run(nowhere);
        QCOMPARE(run.get_scan_settings(), saved);
    }

    void refusal_told()
    {
        qputenv("TALVIK_FAKE_SCHTASKS_EXIT", "1");
        const scheduler::Result result = scheduler::apply(scan_only(), PROGRAM, profile_->profile(), profile_->work());
        QVERIFY(!result.ok);
        // The message must name the failed step, /Create, and carry the tool's own error text.
        QCOMPARE(result.message, QStringLiteral("schtasks.exe /Create misslyckades: ERROR: Access is denied."));
    }
};

QTEST_GUILESS_MAIN(TestWindowsSchedule)
#include "test_windows_schedule.moc"
