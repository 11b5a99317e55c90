// Desktop notifications, sent to a notification service of the test's own on
// a private session bus: for a detection and the end of a scan or an update
// while the main window is in the background, none while it is active, and
// nothing amiss when no service is there.
#include "gui/app.h"
#include "gui/notifications.h"
#include "support/gui_support.h"
#include "support/private_bus.h"
#include "support/scan_support.h"
#include "support/update_support.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QElapsedTimer>
#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>

using namespace scan_support;

namespace {

PrivateBus* private_bus = nullptr;

struct Seen {
    QString app;
    uint replaces;
    QString summary;
    QString body;
    uchar urgency;
};

// What a desktop's notification service offers, recording what it is sent.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<Seen> seen;

public slots:
    uint Notify(const QString& app_name, uint replaces_id, const QString& /*app_icon*/, const QString& summary,
                const QString& body, const QStringList& /*actions*/, const QVariantMap& hints,
                int /*expire_timeout*/)
    {
        seen.append({app_name, replaces_id, summary, body, hints.value(QStringLiteral("urgency")).value<uchar>()});
        return replaces_id ? replaces_id : uint(seen.size());
    }
};

struct Fixture {
    TempEnvironment env;
    update_support::FakeUpdater updater;
    MainWindow* root = nullptr;
    std::unique_ptr<ClamAVScannerApp> app;
    QWidget elsewhere; // another window, to take the activation away

    Fixture()
    {
        write_signature_db(Settings::default_database_dir());
        root = new MainWindow;
        ClamAVScannerApp::Options options;
        options.standard_paths = Settings::StandardPaths{QStringLiteral("/usr/bin/clamscan"), updater.path()};
        options.resource_base = QStringLiteral(TALVIK_FIXTURES_DIR);
        app = std::make_unique<ClamAVScannerApp>(root, options);
        app->update_ui_state();
        root->show();
        elsewhere.setWindowTitle(QStringLiteral("elsewhere"));
        elsewhere.show();
    }
    ~Fixture()
    {
        app->clamav_runner()->stop();
        app->freshclam_runner()->stop();
        wait_until([this] { return !app->clamav_runner()->is_active() && !app->freshclam_runner()->is_active(); });
        app.reset();
        delete root;
    }
    bool activate(QWidget* w)
    {
        w->activateWindow();
        return QTest::qWaitForWindowActive(w);
    }
    // A folder with one file the test signature detects and one it does not.
    QString infected_folder()
    {
        const QString dir = env.work() + QStringLiteral("/fall");
        QDir().mkpath(dir);
        write_file(dir + QStringLiteral("/hit.txt"), "x" + marker());
        return dir;
    }
    // Runs a scan of `dir` and waits until the notifier has handled its end:
    // any notification of it has been sent by then.
    bool scan(const QString& dir)
    {
        if (!app->select_target(dir))
            return false;
        app->start_scan();
        return wait_until([&] { return app->run_notifier()->ended(app->scan_thread()); }, 60'000);
    }
    bool log_shows_detection(const QString& dir) const
    {
        return main_window::log_text(root)->toPlainText().contains(dir + QStringLiteral("/hit.txt - "));
    }
    bool update()
    {
        app->update_database();
        return wait_until([&] { return app->run_notifier()->ended(app->update_thread()); }, 60'000);
    }
};

}

class TestNotifications : public QObject {
    Q_OBJECT

    NotificationService service_;
    QDBusConnection service_bus_{QStringLiteral("none")};

    bool serve(bool on)
    {
        if (on)
            return service_bus_.registerService(QStringLiteral("org.freedesktop.Notifications"));
        return service_bus_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(private_bus && !private_bus->address().isEmpty(), "dbus-daemon did not start (package dbus)");
        service_bus_ = QDBusConnection::connectToBus(private_bus->address(), QStringLiteral("service"));
        QVERIFY(service_bus_.isConnected());
        QVERIFY(service_bus_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service_,
                                            QDBusConnection::ExportAllSlots));
        QVERIFY(DesktopNotifier::available());
    }

    void init()
    {
        service_.seen.clear();
        QVERIFY(serve(true));
    }

    // In the background: the detection, then the scan's end with its outcome;
    // then the update's end with its outcome.
    void background_runs_are_notified()
    {
        Fixture f;
        QVERIFY(f.activate(&f.elsewhere));
        const QString dir = f.infected_folder();
        QVERIFY(f.scan(dir));
        QVERIFY(wait_until([&] { return service_.seen.size() >= 2; }));
        QCOMPARE(service_.seen.size(), 2);
        const Seen& hit = service_.seen[0];
        QCOMPARE(hit.app, QStringLiteral("TALVIK Antivirus"));
        QCOMPARE(hit.summary, QStringLiteral("Hot hittat"));
        QVERIFY2(hit.body.contains(dir + "/hit.txt - " + reported_signature()), qPrintable(hit.body));
        QCOMPARE(hit.urgency, uchar(2));
        const Seen& end = service_.seen[1];
        QCOMPARE(end.summary, QStringLiteral("Skanningen har avslutats"));
        QCOMPARE(end.body, "Skanning av mapp klar: " + dir + QStringLiteral(" — 1 hot hittades"));
        QCOMPARE(end.urgency, uchar(1));

        f.updater.set("FAKE_FRESHCLAM_EXIT", "3");
        QVERIFY(f.update());
        QVERIFY(wait_until([&] { return service_.seen.size() >= 3; }));
        QCOMPARE(service_.seen.size(), 3);
        QCOMPARE(service_.seen[2].summary, QStringLiteral("Uppdateringen har avslutats"));
        QCOMPARE(service_.seen[2].body, QStringLiteral("Uppdatering misslyckades"));
    }

    // A burst of detections gives one notification, replaced in place and
    // not more than once a second, that ends with the whole count.
    void a_burst_of_detections_is_one_notification()
    {
        Fixture f;
        QVERIFY(f.activate(&f.elsewhere));
        // A scan that runs while the burst is shown.
        auto release = std::make_shared<std::atomic<bool>>(false);
        f.app->set_scan_thread(Worker::start([release] {
            for (int i = 0; i < 600 && !release->load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }));
        QElapsedTimer elapsed;
        elapsed.start();
        const MessageQueuePtr queue = f.app->thread_handler()->get_queue();
        for (int i = 1; i <= 1000; ++i)
            queue->post(MessageKind::Infected, QStringLiteral("/data/fil%1.exe - Talvik.Test.Marker").arg(i));
        const auto detections = [&] {
            QList<Seen> out;
            for (const Seen& seen : service_.seen)
                if (seen.urgency == 2)
                    out << seen;
            return out;
        };
        QVERIFY(wait_until([&] { return !detections().isEmpty()
                                        && detections().last().summary == QStringLiteral("1000 hot hittade"); },
                           20'000));
        // What the service was sent by now, against the time it took.
        QTest::qWait(1500);
        const QList<Seen> sent = detections();
        const qint64 seconds = elapsed.elapsed() / 1000;
        release->store(true);
        QVERIFY2(sent.size() <= seconds + 2, qPrintable(QStringLiteral("%1 notifications in %2 s").arg(sent.size()).arg(seconds)));
        QCOMPARE(sent.first().replaces, 0u);
        const uint id = 1; // the service's id of the first
        for (const Seen& update : sent.mid(1))
            QCOMPARE(update.replaces, id);
        QCOMPARE(sent.last().summary, QStringLiteral("1000 hot hittade"));
        QCOMPARE(sent.last().body, QStringLiteral("/data/fil1000.exe - Talvik.Test.Marker"));
        // The run's end is told apart, once; nothing is left on its way.
        QVERIFY(wait_until([&] { return !service_.seen.isEmpty()
                                        && service_.seen.last().summary == QStringLiteral("Skanningen har avslutats"); },
                           10'000));
        QCOMPARE(detections().size(), sent.size());
    }

    // File names are text: markup in them reaches the service escaped.
    void names_are_sent_as_text()
    {
        Fixture f;
        QVERIFY(f.activate(&f.elsewhere));
        const QString dir = f.env.work() + QStringLiteral("/<i>x</i>");
        QDir().mkpath(dir);
        write_file(dir + QStringLiteral("/a&b.txt"), "x" + marker());
        QVERIFY(f.scan(dir));
        QVERIFY(wait_until([&] { return service_.seen.size() >= 2; }));
        QVERIFY2(service_.seen[0].body.contains(QStringLiteral("/&lt;i&gt;x&lt;/i&gt;/a&amp;b.txt")),
                 qPrintable(service_.seen[0].body));
    }

    // While the window is active nothing is sent. The bus keeps order, so a
    // later run in the background shows that nothing came before it.
    void active_window_gets_none()
    {
        Fixture f;
        QVERIFY(f.activate(f.root));
        const QString dir = f.infected_folder();
        QVERIFY(f.scan(dir));
        QVERIFY(f.update());
        QVERIFY2(f.log_shows_detection(dir), qPrintable(main_window::log_text(f.root)->toPlainText()));

        QVERIFY(f.activate(&f.elsewhere));
        QVERIFY(f.update());
        QVERIFY(wait_until([&] { return !service_.seen.isEmpty(); }));
        QCOMPARE(service_.seen.size(), 1);
        QCOMPARE(service_.seen[0].summary, QStringLiteral("Uppdateringen har avslutats"));
    }

    // A run without a window (as a scheduler starts it, no display) sends one
    // notification when it found something, none when it found nothing; the
    // test's event loop serves the bus meanwhile.
    void headless_runs_notify_what_they_found_data()
    {
        QTest::addColumn<bool>("infected");
        QTest::newRow("a detection") << true;
        QTest::newRow("nothing found") << false;
    }
    void headless_runs_notify_what_they_found()
    {
        QFETCH(bool, infected);
        TempEnvironment env;
        const QString user_dir = env.home() + QStringLiteral("/TALVIK_Antivirus");
        write_signature_db(env.home() + QStringLiteral("/signatures"));
        QDir().mkpath(user_dir);
        write_file(user_dir + QStringLiteral("/config.json"),
                   "{\"database_dir\": \"" + (env.home() + QStringLiteral("/signatures")).toUtf8()
                       + "\", \"scan_engine\": \"clamscan\"}");
        const QString dir = env.work() + QStringLiteral("/tree");
        QDir().mkpath(dir);
        write_file(dir + QStringLiteral("/a.txt"), "harmless\n");
        if (infected)
            write_file(dir + QStringLiteral("/hit.txt"), "x" + marker());

        QProcess program;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            e.remove(QString::fromLatin1(name));
        e.insert(QStringLiteral("HOME"), env.home());
        e.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), private_bus->address());
        program.setProcessEnvironment(e);
        program.setWorkingDirectory(user_dir);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QStringLiteral(TALVIK_PROGRAM), {QStringLiteral("--headless"), QStringLiteral("--scan"), dir});
        QVERIFY(wait_until([&] { return program.state() == QProcess::NotRunning; }, 120'000));
        const QString out = QString::fromUtf8(program.readAll());
        QCOMPARE(program.exitCode(), infected ? 1 : 0);
        if (!infected) {
            QVERIFY2(service_.seen.isEmpty(), qPrintable(service_.seen.value(0).summary));
            return;
        }
        QCOMPARE(service_.seen.size(), 1);
        QCOMPARE(service_.seen[0].app, QStringLiteral("TALVIK Antivirus"));
        QCOMPARE(service_.seen[0].summary, QStringLiteral("TALVIK Antivirus: hot hittades"));
        QVERIFY2(service_.seen[0].body.startsWith(QStringLiteral("1 hot hittades vid skanningen utan fönster.")),
                 qPrintable(service_.seen[0].body + QLatin1Char('\n') + out));
    }

    // With no service on the bus the program goes on as before.
    void no_service_no_harm()
    {
        QVERIFY(serve(false));
        Fixture f;
        QVERIFY(f.activate(&f.elsewhere));
        const QString dir = f.infected_folder();
        QVERIFY(f.scan(dir));
        QVERIFY2(f.log_shows_detection(dir), qPrintable(main_window::log_text(f.root)->toPlainText()));
        QVERIFY(wait_until([&] { return main_window::status_label(f.root)->text().startsWith(
                                          QStringLiteral("Status: Skanning av mapp klar")); }));
        QVERIFY(f.update());
        QVERIFY(service_.seen.isEmpty());
    }
};

int main(int argc, char** argv)
{
    // The bus comes first: the program's session bus is read once, at its
    // first use.
    PrivateBus bus;
    private_bus = &bus;
    QApplication app(argc, argv);
    TestNotifications test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_notifications.moc"
