// Desktop notifications, sent to a notification service of the test's own on
// a private session bus: for a detection and the end of a scan or an update
// while the main window is in the background, none while it is active, and
// nothing amiss when no service is there.
#include "gui/app.h"
#include "gui/notifications.h"
#include "history/history_store.h"
#include "platform/file_ops.h"
#include "quarantine/quarantine_store.h"
#include "support/gui_support.h"
#include "support/private_bus.h"
#include "support/scan_support.h"
#include "support/update_support.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QProcess>
#include <QElapsedTimer>
#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <sys/stat.h>

using namespace scan_support;

namespace {

PrivateBus* private_bus = nullptr;

struct Seen {
    QString app;
    uint replaces;
    QString summary;
    QString body;
    uchar urgency;
    QStringList actions;
    uint id; // what the service answered
};

// What a desktop's notification service offers, recording what it is sent;
// it says it shows actions when told to, and tells of an action invoked.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<Seen> seen;
    QStringList capabilities{QStringLiteral("body")};
    int capability_calls = 0;

public slots:
    uint Notify(const QString& app_name, uint replaces_id, const QString& /*app_icon*/, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int /*expire_timeout*/)
    {
        const uint id = replaces_id ? replaces_id : uint(seen.size() + 1);
        seen.append({app_name, replaces_id, summary, body, hints.value(QStringLiteral("urgency")).value<uchar>(),
                     actions, id});
        return id;
    }
    QStringList GetCapabilities()
    {
        ++capability_calls;
        return capabilities;
    }

signals:
    void ActionInvoked(uint id, const QString& action_key);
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
        const QString hit = dir + QStringLiteral("/hit.txt");
        write_file(hit, "x" + marker());
        // The file's stamps lie before the scan's start, so that the scan
        // counts as having seen it as it is (the file clock is coarse).
        struct stat seen {};
        ::stat(QFile::encodeName(hit).constData(), &seen);
        const qint64 changed = qint64(seen.st_ctim.tv_sec) * 1'000'000'000 + seen.st_ctim.tv_nsec;
        wait_until([&] { return file_ops::file_clock_now_ns() > changed; });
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
    bool settle_file_work() const
    {
        return wait_until([this] { return !app->file_work_pending(); }, 60'000);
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
                                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        QVERIFY(DesktopNotifier::available());
    }

    void init()
    {
        service_.seen.clear();
        service_.capabilities = {QStringLiteral("body")};
        service_.capability_calls = 0;
        QVERIFY(serve(true));
    }

    // The actions are offered only where the service says it shows them: a
    // detection's "Flytta till karantän" and "Visa", a run's end "Visa".
    void actions_only_with_the_capability_data()
    {
        QTest::addColumn<bool>("capable");
        QTest::newRow("service shows actions") << true;
        QTest::newRow("service shows none") << false;
    }
    void actions_only_with_the_capability()
    {
        QFETCH(bool, capable);
        if (capable)
            service_.capabilities << QStringLiteral("actions");
        Fixture f;
        QVERIFY(wait_until([&] { return service_.capability_calls == 1; }));
        QVERIFY(wait_until([&] { return f.app->run_notifier()->actions_offered() == capable; }));
        QVERIFY(f.activate(&f.elsewhere));
        QVERIFY(f.scan(f.infected_folder()));
        QVERIFY(wait_until([&] { return service_.seen.size() >= 2; }));
        QCOMPARE(service_.seen.size(), 2);
        QCOMPARE(service_.seen[0].summary, QStringLiteral("Hot hittat"));
        QCOMPARE(service_.seen[0].actions,
                 capable ? QStringList({"quarantine", "Flytta till karantän", "show", "Visa"}) : QStringList());
        QCOMPARE(service_.seen[1].summary, QStringLiteral("Skanningen har avslutats"));
        QCOMPARE(service_.seen[1].actions, capable ? QStringList({"show", "Visa"}) : QStringList());
    }

    // What an action invoked does: "Flytta till karantän" moves the scan's
    // detected file into the quarantine, without a question, and records it;
    // "Visa" shows the hidden window and raises it. An action of a
    // notification that is not ours, or one ours does not offer, does nothing.
    void invoked_actions_data()
    {
        QTest::addColumn<QString>("of"); // detection, end, or foreign (another program's)
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("moved");
        QTest::addColumn<bool>("shown");
        QTest::newRow("detection: Flytta till karantän") << "detection" << "quarantine" << true << false;
        QTest::newRow("detection: Visa") << "detection" << "show" << false << true;
        QTest::newRow("detection clicked") << "detection" << "default" << false << true;
        QTest::newRow("end: Visa") << "end" << "show" << false << true;
        QTest::newRow("end: a key it does not offer") << "end" << "quarantine" << false << false;
        QTest::newRow("foreign: Visa") << "foreign" << "show" << false << false;
        QTest::newRow("foreign: Flytta till karantän") << "foreign" << "quarantine" << false << false;
    }
    void invoked_actions()
    {
        QFETCH(QString, of);
        QFETCH(QString, key);
        QFETCH(bool, moved);
        QFETCH(bool, shown);
        service_.capabilities << QStringLiteral("actions");
        Fixture f;
        QVERIFY(wait_until([&] { return f.app->run_notifier()->actions_offered(); }));
        QVERIFY(f.activate(&f.elsewhere));
        const QString dir = f.infected_folder();
        const QString hit = dir + QStringLiteral("/hit.txt");
        QVERIFY(f.scan(dir));
        QVERIFY(wait_until([&] { return service_.seen.size() >= 2; }));
        // Its record written, the run is over in every way.
        QVERIFY(wait_until([&] { return !f.app->history_store()->read().runs.isEmpty(); }, 30'000));
        f.root->hide();
        QVERIFY(!f.root->isVisible());

        BoxAnswerer answerer;
        const uint id = of == QLatin1String("detection") ? service_.seen[0].id
                        : of == QLatin1String("end")     ? service_.seen[1].id
                                                         : 4711;
        QVERIFY(id != 0);
        emit service_.ActionInvoked(id, key);

        if (moved) {
            QVERIFY2(wait_until([&] { return !QFileInfo::exists(hit); }, 30'000),
                     qPrintable(main_window::log_text(f.root)->toPlainText().right(600)));
            QVERIFY(wait_until([&] {
                const auto runs = f.app->history_store()->read().runs;
                return !runs.isEmpty() && runs.last().detections.size() == 1
                    && runs.last().detections.first().state == history::DetectionState::Quarantined;
            }, 30'000));
            const QList<QuarantineItem> items = f.app->quarantine_store().items();
            QCOMPARE(items.size(), 1);
            QCOMPARE(items.first().original_path.to_qstring(), hit);
        }
        if (shown) {
            QVERIFY(wait_until([&] { return f.root->isVisible(); }));
            QVERIFY(!f.root->isMinimized());
        }
        // What was not asked for has not happened by the time the bus has
        // carried a later call: the service's answer to a question of ours.
        QDBusMessage ping = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetCapabilities"));
        const QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(ping);
        QVERIFY(wait_until([&] { return pending.isFinished(); }));
        QVERIFY(!pending.isError());
        QTest::qWait(300);
        QVERIFY(f.settle_file_work());
        QCOMPARE(f.root->isVisible(), shown);
        QCOMPARE(QFileInfo::exists(hit), !moved);
        if (!moved)
            QVERIFY(f.app->quarantine_store().items().isEmpty());
        QVERIFY2(answerer.seen.isEmpty(), qPrintable(answerer.seen.value(0).text));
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
