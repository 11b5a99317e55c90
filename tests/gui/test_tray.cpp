// The tray icon on a window system of the test's own (Xvfb) and a private
// session bus with a stand-in StatusNotifierWatcher: the item registers, its
// D-Bus menu (com.canonical.dbusmenu, as a tray host drives it) starts the
// runs, its icon and tooltip follow the protection status, and a closed
// window goes on in the tray, said once. Then the program as a process: a
// close keeps it and its engine, a second start hands its targets over and
// ends, "Avsluta" leaves nothing, --background shows no window, a socket left
// by a crashed instance blocks nothing, and without a watcher (or with the
// setting off) the program runs on its own and says nothing.
#include "gui/app.h"
#include "gui/protection_controller.h"
#include "gui/run_app.h"
#include "gui/single_instance.h"
#include "gui/tray_controller.h"
#include "scanner/clamd_engine.h"
#include "support/gui_support.h"
#include "support/private_bus.h"
#include "support/private_display.h"
#include "support/process_support.h"
#include "support/program_support.h"
#include "support/scan_support.h"
#include "support/update_support.h"

#include <QCheckBox>
#include <QDBusArgument>
#include <QPushButton>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QMutex>
#include <QProcess>
#include <QSemaphore>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <QtTest>
#include <csignal>

using namespace scan_support;
using process_support::alive;
using process_support::children_named;
using process_support::children_of;

namespace {

PrivateBus* private_bus = nullptr;
QString display_name;
const QString SNI = QStringLiteral("org.kde.StatusNotifierItem");
const QString ITEM_PATH = QStringLiteral("/StatusNotifierItem");
const QString MENU_PATH = QStringLiteral("/MenuBar");

// What a desktop's tray host offers: the watcher items register with. It
// answers from a thread of its own, as Qt asks it with a blocking call.
class Watcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ host_registered)
    Q_PROPERTY(int ProtocolVersion READ protocol_version)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    bool host_registered() const { return true; }
    int protocol_version() const { return 0; }
    QStringList items() const
    {
        QMutexLocker lock(&mutex_);
        return items_;
    }

public slots:
    // Qt names its item by the connection's unique name.
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message)
    {
        QMutexLocker lock(&mutex_);
        items_ << (service.startsWith(QLatin1Char('/')) ? message.service() : service);
    }
    void RegisterStatusNotifierHost(const QString&) {}

private:
    mutable QMutex mutex_;
    QStringList items_;
};

class WatcherThread : public QThread {
public:
    explicit WatcherThread(QString address)
        : address_(std::move(address))
    {
    }
    Watcher* watcher = nullptr;
    QSemaphore ready;
    bool registered = false;

protected:
    void run() override
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address_, QStringLiteral("watcher"));
        Watcher w;
        registered = bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &w,
                                        QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties)
            && bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        watcher = &w;
        ready.release();
        exec();
        watcher = nullptr;
        QDBusConnection::disconnectFromBus(QStringLiteral("watcher"));
    }

private:
    QString address_;
};
WatcherThread* watcher_thread = nullptr;

// The desktop's notification service, for the one notice of the tray.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList summaries;
public slots:
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString&, const QStringList&,
                const QVariantMap&, int)
    {
        summaries << summary;
        return uint(summaries.size());
    }
};

// The bus as a tray host uses it: calls that let this process's own item
// answer meanwhile.
QDBusConnection probe_bus()
{
    return QDBusConnection::connectToBus(private_bus->address(), QStringLiteral("probe"));
}

QDBusMessage call(const QString& service, const QString& path, const QString& interface, const QString& method,
                  const QVariantList& arguments = {})
{
    QDBusMessage m = QDBusMessage::createMethodCall(service, path, interface, method);
    m.setArguments(arguments);
    return probe_bus().call(m, QDBus::BlockWithGui, 10'000);
}

QVariant item_property(const QString& service, const QString& name)
{
    const QDBusMessage reply = call(service, ITEM_PATH, QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {SNI, name});
    return reply.arguments().value(0).value<QDBusVariant>().variant();
}

struct Pixmap {
    int width = 0;
    int height = 0;
    QByteArray argb; // big-endian ARGB32
};

QList<Pixmap> read_pixmaps(const QDBusArgument& arg)
{
    QList<Pixmap> out;
    arg.beginArray();
    while (!arg.atEnd()) {
        Pixmap p;
        arg.beginStructure();
        arg >> p.width >> p.height >> p.argb;
        arg.endStructure();
        out << p;
    }
    arg.endArray();
    return out;
}

QList<Pixmap> icon_pixmaps(const QString& service)
{
    return read_pixmaps(item_property(service, QStringLiteral("IconPixmap")).value<QDBusArgument>());
}

// The tooltip's title and text, on one line each.
QString tool_tip(const QString& service)
{
    const QDBusArgument arg = item_property(service, QStringLiteral("ToolTip")).value<QDBusArgument>();
    QString icon_name, title, text;
    arg.beginStructure();
    arg >> icon_name;
    read_pixmaps(arg);
    arg >> title >> text;
    arg.endStructure();
    return title + QLatin1Char('\n') + text;
}

// The shield of a level as the item must send it at a size.
QByteArray shield_argb(protection::Level level, int size)
{
    const QImage image = ProtectionController::shield(level, size).toImage().convertToFormat(QImage::Format_ARGB32);
    QByteArray out;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const quint32 big = qToBigEndian(quint32(image.pixel(x, y)));
            out.append(reinterpret_cast<const char*>(&big), 4);
        }
    return out;
}

// Whether every pixmap the item sends is the shield of `level`, and there are some.
bool icon_is(const QString& service, protection::Level level)
{
    const QList<Pixmap> pixmaps = icon_pixmaps(service);
    for (const Pixmap& p : pixmaps)
        if (p.width != p.height || p.argb != shield_argb(level, p.width))
            return false;
    return !pixmaps.isEmpty();
}

// One entry of the item's D-Bus menu.
struct MenuEntry {
    int id = 0;
    QVariantMap properties;
    QList<MenuEntry> children;
};

MenuEntry read_entry(const QDBusArgument& arg)
{
    MenuEntry e;
    arg.beginStructure();
    arg >> e.id >> e.properties;
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        e.children << read_entry(child.variant().value<QDBusArgument>());
    }
    arg.endArray();
    arg.endStructure();
    return e;
}

QList<MenuEntry> menu_entries(const QString& service)
{
    const QDBusMessage reply = call(service, MENU_PATH, QStringLiteral("com.canonical.dbusmenu"),
                                    QStringLiteral("GetLayout"), {0, -1, QStringList()});
    if (reply.arguments().size() < 2)
        return {};
    return read_entry(reply.arguments().at(1).value<QDBusArgument>()).children;
}

std::optional<MenuEntry> entry_labelled(const QString& service, const QString& label)
{
    for (const MenuEntry& e : menu_entries(service))
        if (e.properties.value(QStringLiteral("label")).toString() == label)
            return e;
    return std::nullopt;
}

// A click on the entry, as the tray host sends it; not waited for, since the
// command may ask a question first.
bool click(const QString& service, const QString& label)
{
    const auto entry = entry_labelled(service, label);
    if (!entry)
        return false;
    QDBusMessage m = QDBusMessage::createMethodCall(service, MENU_PATH, QStringLiteral("com.canonical.dbusmenu"),
                                                    QStringLiteral("Event"));
    m << entry->id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
    return probe_bus().send(m);
}

// Answers every message box with yes (or its first button).
class YesAnswerer {
public:
    YesAnswerer()
    {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box == last_)
                return;
            last_ = box;
            titles << box->windowTitle();
            QAbstractButton* yes = box->button(QMessageBox::Yes);
            QAbstractButton* b = yes ? yes : box->buttons().value(0);
            if (b)
                QTimer::singleShot(0, b, [b] { b->click(); });
        });
        timer_.start();
    }
    QStringList titles;

private:
    QTimer timer_;
    QPointer<QMessageBox> last_;
};

// The application in this process, with the fake quick scanner and updater.
struct Fixture {
    TempEnvironment env;
    update_support::FakeUpdater updater;
    QTemporaryDir tools;
    QString quick_log;
    QPointer<MainWindow> root;
    std::unique_ptr<ClamAVScannerApp> app;

    explicit Fixture(const QByteArray& config = R"({"scan_engine": "clamscan"})")
    {
        write_file(env.work() + QStringLiteral("/config.json"), config);
        write_script(tools.path(), QStringLiteral("clamscan"),
                     QString::fromUtf8(read_file(fixture(QStringLiteral("fake_quickscan_clamscan")))));
        quick_log = env.work() + QStringLiteral("/quick.log");
        qputenv("FAKE_QUICKSCAN_LOG", quick_log.toUtf8());
        root = new MainWindow;
        ClamAVScannerApp::Options options;
        options.standard_paths = Settings::StandardPaths{tools.filePath(QStringLiteral("clamscan")), updater.path()};
        options.resource_base = QStringLiteral(TALVIK_FIXTURES_DIR);
        app = std::make_unique<ClamAVScannerApp>(root, options);
        // The window's close goes to the application, as in the program.
        QObject::connect(root.data(), &MainWindow::close_requested, root.data(), [this] { app->on_closing(); });
        app->update_ui_state();
        root->show();
    }
    ~Fixture()
    {
        if (app->clamav_runner())
            app->clamav_runner()->stop();
        if (app->freshclam_runner())
            app->freshclam_runner()->stop();
        wait_until([this] {
            return (!app->clamav_runner() || !app->clamav_runner()->is_active())
                && (!app->freshclam_runner() || !app->freshclam_runner()->is_active());
        });
        app.reset();
        delete root.data();
        qunsetenv("FAKE_QUICKSCAN_LOG");
    }
    // The item's connection, as it told the watcher: the registration
    // that came after the fixture was made.
    QString service() const
    {
        const QStringList items = watcher_thread->watcher->items();
        return items.size() > items_before ? items.last() : QString();
    }
    qsizetype items_before = watcher_thread->watcher->items().size();
};


// ---- The program as a process ----------------------------------------------

// The test's view of the program: a line per event in TALVIK_TEST_EVENTS.
void note(const QString& line)
{
    QFile file(qEnvironmentVariable("TALVIK_TEST_EVENTS"));
    if (file.open(QIODevice::Append))
        file.write(line.toUtf8() + '\n');
}

class WindowWatch : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && event->type() == QEvent::Show)
            note(QStringLiteral("show minimized=%1").arg(int(w->isMinimized())));
        else if (w && event->type() == QEvent::Hide)
            note(QStringLiteral("hide"));
        return false;
    }
};

// The program, told apart by its events file. A file named as that file
// with ".close" closes its window as the user would.
int as_program(int argc, char** argv)
{
    ClamAVScannerApp::Options options;
    options.standard_paths = Settings::StandardPaths{QStringLiteral("/usr/bin/clamscan"),
                                                     qEnvironmentVariable("TALVIK_TEST_FRESHCLAM")};
    return run_as_program(argc, argv, options, [](ClamAVScannerApp& app) {
        note(QStringLiteral("tray=%1 listening=%2")
                 .arg(int(app.tray()->active()))
                 .arg(int(app.instance_server()->listening())));
        note(QStringLiteral("visible=%1").arg(int(app.root()->isVisible())));
        if (app.root()->isVisible())
            note(QStringLiteral("show minimized=%1").arg(int(app.root()->isMinimized())));
        app.root()->installEventFilter(new WindowWatch(app.root()));
        QObject::connect(app.instance_server(), &InstanceServer::received, app.root(),
                         [](const single_instance::Request& request) {
                             note(QStringLiteral("handed %1").arg(QString::fromUtf8(request.arguments.mid(1).join(' '))));
                         });
        auto* poll = new QTimer(app.root());
        QObject::connect(poll, &QTimer::timeout, app.root(), [&app] {
            if (QFile::remove(qEnvironmentVariable("TALVIK_TEST_EVENTS") + QStringLiteral(".close"))) {
                note(QStringLiteral("closing"));
                app.root()->close();
            }
        });
        poll->start(50);
    });
}

// Hands the arguments after the socket's name over, as a second start
// would; exit status 0 when taken.
int as_client(int argc, char** argv)
{
    QCoreApplication core(argc, argv);
    single_instance::Request request{QByteArrayLiteral("/"), {QByteArrayLiteral("talvik-antivirus")}};
    for (int i = 3; i < argc; ++i)
        request.arguments << QByteArray(argv[i]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    // --as-start: as the program's start does it; --as-client: not asking
    // whose the folder is, as any peer that reaches the socket could.
    if (qstrcmp(argv[1], "--as-start") == 0)
        return single_instance::hand_over(name, request) ? 0 : 1;
    return single_instance::send_request(name, request) ? 0 : 1;
}

struct Program {
    QProcess process;
    QString events_file;

    Program(const TempEnvironment& env, const QString& runtime, const QString& freshclam, const QString& name,
            const QStringList& arguments = {}, const QString& bus = QString())
    {
        events_file = env.work() + QStringLiteral("/events-") + name;
        QFile::remove(events_file);
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("HOME"), env.home());
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        e.insert(QStringLiteral("DISPLAY"), display_name);
        e.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.isEmpty() ? private_bus->address() : bus);
        e.insert(QStringLiteral("TALVIK_TEST_EVENTS"), events_file);
        e.insert(QStringLiteral("TALVIK_TEST_FRESHCLAM"), freshclam);
        process.setProcessEnvironment(e);
        process.setWorkingDirectory(env.work());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--as-program")} + arguments);
    }
    ~Program()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10'000);
        }
    }
    QStringList events() const { return QString::fromUtf8(read_file(events_file)).split('\n', Qt::SkipEmptyParts); }
    bool saw(const QString& line) const { return events().contains(line); }
    bool saw_start(const QString& prefix) const
    {
        for (const QString& e : events())
            if (e.startsWith(prefix))
                return true;
        return false;
    }
    qint64 pid() const { return process.processId(); }
};

// Another start of the program with these arguments; its exit status, or -1
// when it did not end by itself (it stayed: no instance took it).
int second_start(const TempEnvironment& env, const QString& runtime, const QString& freshclam, const QStringList& arguments,
                 std::unique_ptr<Program>* kept = nullptr)
{
    auto p = std::make_unique<Program>(env, runtime, freshclam, QStringLiteral("second"), arguments);
    if (!wait_until([&] { return p->process.state() == QProcess::NotRunning || p->saw_start(QStringLiteral("show")); },
                    60'000))
        return -2;
    if (p->process.state() != QProcess::NotRunning) {
        if (kept)
            *kept = std::move(p);
        return -1;
    }
    return p->process.exitCode();
}

}

class TestTray : public QObject {
    Q_OBJECT

    NotificationService notifications_;
    QDBusConnection service_bus_{QStringLiteral("none")};
    QTemporaryDir runtime_;

private slots:
    void initTestCase()
    {
        QVERIFY2(private_bus && !private_bus->address().isEmpty(), "dbus-daemon did not start (package dbus)");
        if (display_name.isEmpty())
            QSKIP("Xvfb is not installed: no window system for a tray");
        QVERIFY(watcher_thread && watcher_thread->registered);
        service_bus_ = QDBusConnection::connectToBus(private_bus->address(), QStringLiteral("service"));
        QVERIFY(service_bus_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications_,
                                            QDBusConnection::ExportAllSlots));
        QVERIFY(service_bus_.registerService(QStringLiteral("org.freedesktop.Notifications")));
        QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
    }

    // The item registers with the watcher and shows its menu, the status as
    // a line that cannot be chosen.
    void the_item_registers()
    {
        Fixture f;
        QVERIFY(f.app->tray()->active());
        QVERIFY2(wait_until([&] { return !f.service().isEmpty(); }),
                 qPrintable(watcher_thread->watcher->items().join(' ')));
        QCOMPARE(item_property(f.service(), QStringLiteral("Status")).toString(), QStringLiteral("Active"));
        QStringList labels;
        for (const MenuEntry& e : menu_entries(f.service()))
            if (e.properties.value(QStringLiteral("type")).toString() != QLatin1String("separator"))
                labels << e.properties.value(QStringLiteral("label")).toString();
        // The status as judged at start (here: no signatures).
        const protection::Status judged = f.app->protection()->status();
        const QString line = protection::summary_line(judged);
        QCOMPARE(labels, (QStringList{QStringLiteral("Öppna TALVIK Antivirus"), QStringLiteral("Snabbskanning"),
                                      QStringLiteral("Uppdatera definitioner"), line, QStringLiteral("Avsluta")}));
        const auto status = entry_labelled(f.service(), line);
        QVERIFY(status);
        QCOMPARE(status->properties.value(QStringLiteral("enabled"), true).toBool(), false);
        QVERIFY(icon_is(f.service(), judged.level));
        QVERIFY(tool_tip(f.service()).contains(line));
    }

    // Each entry of the menu, clicked through the D-Bus menu, does its command.
    void the_menu_starts_the_runs_data()
    {
        QTest::addColumn<QString>("label");
        QTest::newRow("open") << QStringLiteral("Öppna TALVIK Antivirus");
        QTest::newRow("quick scan") << QStringLiteral("Snabbskanning");
        QTest::newRow("update") << QStringLiteral("Uppdatera definitioner");
        QTest::newRow("quit") << QStringLiteral("Avsluta");
    }
    void the_menu_starts_the_runs()
    {
        QFETCH(QString, label);
        Fixture f;
        f.updater.set("FAKE_FRESHCLAM_SLEEP", "60");
        QDir().mkpath(f.env.home() + QStringLiteral("/.config"));
        QVERIFY(wait_until([&] { return entry_labelled(f.service(), label).has_value(); }));
        // The window in the tray, as after a close.
        f.app->on_closing();
        QVERIFY(f.root && !f.root->isVisible());
        f.app->update_ui_state();
        QVERIFY(f.app->thread_handler()->poll_interval() > ThreadHandler::POLL_INTERVAL_MS);
        YesAnswerer answerer;
        QVERIFY(click(f.service(), label));
        if (label == TrayController::OPEN) {
            QVERIFY(wait_until([&] { return f.root->isVisible(); }));
        } else if (label == TrayController::QUICK_SCAN) {
            // It asks over the window, and scans once answered.
            QVERIFY(wait_until([&] { return QFile::exists(f.quick_log); }, 30'000));
            QVERIFY(answerer.titles.contains(QStringLiteral("Snabbskanning")));
            QVERIFY(f.root->isVisible());
            QVERIFY(wait_until([&] { return f.app->scan_thread() && f.app->scan_thread()->finished(); }, 60'000));
            QVERIFY2(QString::fromUtf8(read_file(f.quick_log)).contains(f.env.home()),
                     read_file(f.quick_log).constData());
        } else if (label == TrayController::UPDATE) {
            // The updater runs until stopped. Resting in the tray the queue
            // is polled seldom; while the update runs, as usual.
            QVERIFY(wait_until([&] { return read_file(f.updater.calls_file()).contains("--verbose"); }, 30'000));
            QVERIFY(f.app->freshclam_runner()->is_active());
            QCOMPARE(f.app->thread_handler()->poll_interval(), ThreadHandler::POLL_INTERVAL_MS);
            // In the background: the window stays in the tray.
            QVERIFY(!f.root->isVisible());
            f.app->stop_scan();
            QVERIFY(wait_until([&] { return f.app->update_thread()->finished(); }, 60'000));
        } else {
            QVERIFY(wait_until([&] { return f.root.isNull(); }));
        }
    }

    // The icon and the tooltip follow the status; the menu's line too.
    void the_icon_follows_the_status_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("reason");
        QTest::newRow("action recommended") << int(protection::Level::ActionRecommended)
                                            << QStringLiteral("Virusdefinitionerna är 9 dagar gamla");
        QTest::newRow("not protected") << int(protection::Level::NotProtected)
                                       << QStringLiteral("Inga virusdefinitioner finns");
        QTest::newRow("protected") << int(protection::Level::Protected) << QString();
    }
    void the_icon_follows_the_status()
    {
        QFETCH(int, level);
        QFETCH(QString, reason);
        Fixture f;
        QVERIFY(wait_until([&] { return icon_is(f.service(), f.app->protection()->status().level); }));
        // From another level first, so that a change is always seen.
        const auto other = level == int(protection::Level::NotProtected) ? protection::Level::ActionRecommended
                                                                          : protection::Level::NotProtected;
        f.app->protection()->set_status({other, {{other, QStringLiteral("först"), protection::Remedy::None}}});
        QVERIFY(wait_until([&] { return icon_is(f.service(), other); }));
        protection::Status status{protection::Level(level), {}};
        if (!reason.isEmpty())
            status.reasons << protection::Reason{protection::Level(level), reason, protection::Remedy::Update};
        f.app->protection()->set_status(status);
        QVERIFY(wait_until([&] { return icon_is(f.service(), protection::Level(level)); }));
        const QString line = protection::summary_line(status);
        QVERIFY(wait_until([&] { return tool_tip(f.service()).contains(line); }));
        QVERIFY(entry_labelled(f.service(), line).has_value());
    }

    // While a scan goes on the tooltip says so, with its progress.
    void the_tooltip_shows_a_run()
    {
        Fixture f;
        // A scanner that goes on until the test lets it end.
        const QString release = f.env.work() + QStringLiteral("/release");
        write_script(f.tools.path(), QStringLiteral("clamscan"),
                     QStringLiteral("#!/bin/sh\n"
                                    "if [ \"$1\" = --version ]; then echo 'ClamAV 1.4.0/fake'; exit 0; fi\n"
                                    "while [ ! -e '%1' ]; do sleep 0.1; done\n"
                                    "for t; do :; done; echo \"$t: OK\"\n").arg(release));
        const QString target = f.env.work() + QStringLiteral("/a.txt");
        write_file(target, "clean\n");
        QVERIFY(f.app->select_target(target));
        f.app->start_scan();
        QVERIFY2(wait_until([&] { return tool_tip(f.service()).contains(QStringLiteral("Skanning pågår")); }),
                 qPrintable(tool_tip(f.service()) + main_window::log_text(f.root)->toPlainText()));
        f.app->thread_handler()->get_queue()->put(QueueMessage::internal(
            MessageKind::Progress, {{QStringLiteral("percent"), QStringLiteral("40")},
                                    {QStringLiteral("text"), QStringLiteral("40 % (2 av 5 filer)")}}));
        QVERIFY(wait_until([&] { return tool_tip(f.service()).contains(
                                     QStringLiteral("Skanning pågår: 40 % (2 av 5 filer)")); }));
        write_file(release, "");
        QVERIFY(wait_until([&] { return f.app->scan_thread()->finished(); }, 60'000));
        QVERIFY(wait_until([&] { return !tool_tip(f.service()).contains(QStringLiteral("pågår")); }));
    }

    // A close hides the window and keeps the program; the first close says
    // so once, and the settings remember it.
    void a_close_goes_to_the_tray_said_once()
    {
        notifications_.summaries.clear();
        Fixture f;
        QVERIFY(f.app->tray()->active());
        f.root->close();
        QVERIFY(f.root && !f.root->isVisible());
        QVERIFY(wait_until([&] { return !notifications_.summaries.isEmpty(); }));
        QCOMPARE(notifications_.summaries, QStringList{QStringLiteral("TALVIK Antivirus körs i bakgrunden")});
        QVERIFY(read_file(f.env.work() + QStringLiteral("/config.json")).contains("\"tray_hint_shown\": true"));
        f.app->show_window();
        QVERIFY(f.root->isVisible());
        f.root->close();
        QVERIFY(f.root && !f.root->isVisible());
        // The bus keeps order: a later notice shows that none came between.
        f.app->tray()->notify(QStringLiteral("mark"), QString());
        QVERIFY(wait_until([&] { return notifications_.summaries.size() >= 2; }));
        QCOMPARE(notifications_.summaries.last(), QStringLiteral("mark"));
        QCOMPARE(notifications_.summaries.size(), 2);
    }

    // With the setting off there is no icon and a close ends the program.
    void the_setting_off_shows_no_icon()
    {
        Fixture f(R"({"tray": false})");
        QVERIFY(!f.app->tray()->active());
        QVERIFY(!f.app->tray()->icon() || !f.app->tray()->icon()->isVisible());
        QVERIFY(!f.app->instance_server()->listening());
        f.root->close();
        QVERIFY(wait_until([&] { return f.root.isNull(); }));
    }

    // The check box in Inställningar takes the icon away and brings it back,
    // the socket for a second start with it.
    void the_settings_window_turns_the_icon_off_and_on()
    {
        Fixture f;
        for (const bool on : {false, true}) {
            f.app->open_settings();
            QDialog* dialog = f.app->settings_dialog();
            QVERIFY(dialog);
            auto* box = dialog->findChild<QCheckBox*>(QStringLiteral("settings_tray"));
            QVERIFY(box && box->isEnabled());
            QCOMPARE(box->isChecked(), !on);
            box->setChecked(on);
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("settings_save")), Qt::LeftButton);
            QVERIFY(wait_until([&] { return !f.app->settings_dialog(); }, 3000));
            QCOMPARE(f.app->tray()->active(), on);
            QCOMPARE(f.app->instance_server()->listening(), on);
            QVERIFY(read_file(f.env.work() + QStringLiteral("/config.json"))
                        .contains(on ? "\"tray\": true" : "\"tray\": false"));
        }
    }

    // Only a peer of the same user is heard, even on a socket others can reach.
    void peers_of_another_user_are_refused_data()
    {
        QTest::addColumn<bool>("other_user");
        QTest::newRow("same user") << false;
        QTest::newRow("another user") << true;
    }
    void peers_of_another_user_are_refused()
    {
        QFETCH(bool, other_user);
        QTemporaryDir open_dir;
        const QString name = open_dir.filePath(QStringLiteral("instance"));
        InstanceServer server(name);
        QVERIFY(server.listen());
        // Anyone may reach it now; only the peer check stands.
        QVERIFY(QFile::setPermissions(open_dir.path(), QFileDevice::Permissions(0x7777)));
        QVERIFY(QFile::setPermissions(name, QFileDevice::Permissions(0x7777)));
        QList<single_instance::Request> seen;
        connect(&server, &InstanceServer::received, this,
                [&](const single_instance::Request& r) { seen << r; });
        QString program = QCoreApplication::applicationFilePath();
        QStringList arguments{QStringLiteral("--as-client"), name, QStringLiteral("/tmp/mål")};
        if (other_user) {
            if (::geteuid() != 0)
                QSKIP("only root can start a process as another user");
            arguments.prepend(program);
            arguments = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                    QStringLiteral("--clear-groups")}
                + arguments;
            program = QStringLiteral("setpriv");
        }
        QProcess client;
        client.setProcessChannelMode(QProcess::ForwardedChannels);
        client.start(program, arguments);
        QVERIFY(client.waitForStarted(10'000));
        QVERIFY(wait_until([&] { return client.state() == QProcess::NotRunning; }, 30'000));
        if (client.exitCode() != 0 && client.exitCode() != 1)
            QSKIP("the test binary cannot be run by another user");
        QCOMPARE(client.exitCode(), other_user ? 1 : 0);
        QCOMPARE(seen.size(), other_user ? 0 : 1);
        if (!other_user)
            QCOMPARE(seen.first().arguments.value(1), QByteArray("/tmp/mål"));
    }

    // A start hands over only to a socket in a folder of the user's alone:
    // one that others may enter could hold anyone's socket.
    void a_folder_others_may_enter_is_not_trusted_data()
    {
        QTest::addColumn<bool>("open");
        QTest::newRow("private folder") << false;
        QTest::newRow("folder open to all") << true;
    }
    void a_folder_others_may_enter_is_not_trusted()
    {
        QFETCH(bool, open);
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("instance"));
        InstanceServer server(name);
        QVERIFY(server.listen());
        if (open)
            QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777)));
        int received = 0;
        connect(&server, &InstanceServer::received, this, [&] { ++received; });
        QProcess start;
        start.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--as-start"), name, QStringLiteral("/tmp")});
        QVERIFY(start.waitForStarted(10'000));
        QVERIFY(wait_until([&] { return start.state() == QProcess::NotRunning; }, 30'000));
        QCOMPARE(start.exitCode(), open ? 1 : 0);
        QCOMPARE(received, open ? 0 : 1);
    }

    // A peer that sends what is no request, or announces more than is
    // taken, is dropped unanswered; a whole request after it is taken.
    void a_bad_request_is_dropped_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QByteArray garbage("\0\0\0\x08" "nonsense", 12);
        QTest::newRow("not a request") << garbage;
        QTest::newRow("more than is taken") << QByteArray("\xff\xff\xff\xf0", 4) + QByteArray(64, 'x');
        single_instance::Request empty;
        empty.working_dir = "/";
        QTest::newRow("no arguments") << single_instance::encode(empty);
    }
    void a_bad_request_is_dropped()
    {
        QFETCH(QByteArray, sent);
        QTemporaryDir dir;
        const QString name = dir.filePath(QStringLiteral("instance"));
        InstanceServer server(name);
        QVERIFY(server.listen());
        int received = 0;
        connect(&server, &InstanceServer::received, this, [&] { ++received; });
        QLocalSocket peer;
        peer.connectToServer(name);
        QVERIFY(peer.waitForConnected(5000));
        peer.write(sent);
        QVERIFY(wait_until([&] { return peer.state() == QLocalSocket::UnconnectedState; }));
        QCOMPARE(peer.readAll(), QByteArray());
        QCOMPARE(received, 0);
        // A second start, as a process of its own.
        QProcess client;
        client.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--as-client"), name, QStringLiteral("/tmp")});
        QVERIFY(client.waitForStarted(10'000));
        QVERIFY(wait_until([&] { return client.state() == QProcess::NotRunning; }, 30'000));
        QCOMPARE(client.exitCode(), 0);
        QCOMPARE(received, 1);
    }

    // Closed with the tray on, the program and its engine stay; a second
    // start hands its targets over and ends; "Avsluta" ends everything.
    void the_tray_instance_lives_on()
    {
        if (!ClamdEngine::locate(QStringLiteral("/usr/bin/clamscan")))
            QSKIP("clamd is not installed");
        TempEnvironment env;
        update_support::FakeUpdater updater;
        write_signature_db(env.home() + QStringLiteral("/TALVIK_Antivirus/database"));
        write_file(env.work() + QStringLiteral("/config.json"), R"({"scan_engine": "clamd", "preload_engine": true})");
        const QString target = env.work() + QStringLiteral("/fall");
        QDir().mkpath(target);
        write_file(target + QStringLiteral("/hit.txt"), "x" + marker());

        Program first(env, runtime_.path(), updater.path(), QStringLiteral("first"));
        QVERIFY(wait_until([&] { return first.saw(QStringLiteral("tray=1 listening=1")); }, 60'000));
        QList<qint64> daemons;
        QVERIFY2(wait_until([&] {
                     daemons = children_named(first.pid(), QStringLiteral("clamd"));
                     return !daemons.isEmpty();
                 }, 60'000),
                 "the engine was not loaded");
        write_file(first.events_file + QStringLiteral(".close"), "");
        QVERIFY(wait_until([&] { return first.saw(QStringLiteral("hide")); }));
        QVERIFY(first.process.state() == QProcess::Running);

        // The second start hands over and ends; the first shows its window
        // and scans on the engine it kept.
        QCOMPARE(second_start(env, runtime_.path(), updater.path(), {QStringLiteral("--scan"), target}), 0);
        QVERIFY(wait_until([&] { return first.saw(QStringLiteral("handed --scan ") + target); }));
        QVERIFY(wait_until([&] {
            const QStringList e = first.events();
            return e.lastIndexOf(QStringLiteral("show minimized=0")) > e.indexOf(QStringLiteral("hide"));
        }));
        QCOMPARE(children_named(first.pid(), QStringLiteral("clamd")), daemons);
        const QString logs = env.work() + QStringLiteral("/logs");
        const auto log_text = [&] {
            const QStringList files = QDir(logs).entryList(QDir::Files);
            return files.isEmpty() ? QString() : QString::fromUtf8(read_file(logs + QLatin1Char('/') + files.first()));
        };
        QVERIFY2(wait_until([&] { return log_text().contains(QLatin1String("Skanning av mapp klar")); }, 60'000),
                 qPrintable(log_text()));
        QVERIFY(log_text().contains(target + QStringLiteral("/hit.txt")));

        // "Avsluta" from the item's menu ends the program and its children.
        QString item;
        QVERIFY(wait_until([&] {
            for (const QString& s : watcher_thread->watcher->items())
                if (entry_labelled(s, TrayController::QUIT))
                    item = s;
            return !item.isEmpty();
        }));
        // Its children (the engine, the guard) must go with it.
        const QList<qint64> children = children_of(first.pid()).keys();
        QVERIFY(children.contains(daemons.first()));
        QVERIFY(click(item, TrayController::QUIT));
        QVERIFY(wait_until([&] { return first.process.state() == QProcess::NotRunning; }, 60'000));
        QCOMPARE(first.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.process.exitCode(), 0);
        QVERIFY2(wait_until([&] { return std::none_of(children.begin(), children.end(), alive); }, 15'000),
                 "a child outlived the program");
    }

    // --background: no window, the item registered; a click on the item
    // shows the window.
    void background_shows_no_window()
    {
        TempEnvironment env;
        update_support::FakeUpdater updater;
        const QStringList before = watcher_thread->watcher->items();
        Program p(env, runtime_.path(), updater.path(), QStringLiteral("bg"), {QStringLiteral("--background")});
        QVERIFY(wait_until([&] { return p.saw(QStringLiteral("tray=1 listening=1")); }, 60'000));
        QString item;
        QVERIFY(wait_until([&] {
            for (const QString& s : watcher_thread->watcher->items())
                if (!before.contains(s))
                    item = s;
            return !item.isEmpty();
        }));
        QVERIFY(p.saw(QStringLiteral("visible=0")));
        // A second start in the background changes nothing; once it has
        // ended, the first has taken it.
        QCOMPARE(second_start(env, runtime_.path(), updater.path(), {QStringLiteral("--background")}), 0);
        QVERIFY(wait_until([&] { return p.saw(QStringLiteral("handed --background")); }));
        QVERIFY(!p.saw_start(QStringLiteral("show")));
        // A left click on the icon.
        call(item, ITEM_PATH, SNI, QStringLiteral("Activate"), {0, 0});
        QVERIFY(wait_until([&] { return p.saw(QStringLiteral("show minimized=0")); }));
    }

    // A socket left by an instance that was killed blocks no later start:
    // the next takes the name, and a third start hands over to it.
    void a_stale_socket_blocks_nothing()
    {
        TempEnvironment env;
        update_support::FakeUpdater updater;
        {
            Program crashed(env, runtime_.path(), updater.path(), QStringLiteral("crashed"));
            QVERIFY(wait_until([&] { return crashed.saw(QStringLiteral("tray=1 listening=1")); }, 60'000));
            ::kill(pid_t(crashed.pid()), SIGKILL);
            QVERIFY(crashed.process.waitForFinished(30'000));
        }
        QDir sockets(runtime_.path() + QStringLiteral("/talvik-antivirus"));
        QVERIFY2(!sockets.entryList({QStringLiteral("instance-*")}, QDir::System).isEmpty(), "no socket was left");
        Program next(env, runtime_.path(), updater.path(), QStringLiteral("next"));
        QVERIFY(wait_until([&] { return next.saw(QStringLiteral("tray=1 listening=1")); }, 60'000));
        QCOMPARE(second_start(env, runtime_.path(), updater.path(), {env.work()}), 0);
        QVERIFY(wait_until([&] { return next.saw(QStringLiteral("handed ") + env.work()); }));
    }

    // Without a tray (no watcher on the bus) or with the setting off, the
    // program runs as before and says nothing: a close ends it, a second
    // start is an instance of its own, --background opens the window
    // minimised.
    void without_a_tray_instances_stay_apart_data()
    {
        QTest::addColumn<bool>("watcher");
        QTest::addColumn<QByteArray>("config");
        QTest::newRow("no watcher") << false << QByteArray("{}");
        QTest::newRow("setting off") << true << QByteArray(R"({"tray": false})");
    }
    void without_a_tray_instances_stay_apart()
    {
        QFETCH(bool, watcher);
        QFETCH(QByteArray, config);
        TempEnvironment env;
        update_support::FakeUpdater updater;
        write_file(env.work() + QStringLiteral("/config.json"), config);
        // The updater's configuration exists, so a start prints nothing.
        QDir().mkpath(Settings::user_dir());
        write_file(Settings::default_config_path(), "DatabaseMirror database.clamav.net\n");
        std::unique_ptr<PrivateBus> empty_bus;
        QString bus;
        if (!watcher) {
            const QByteArray ours = qgetenv("DBUS_SESSION_BUS_ADDRESS");
            empty_bus = std::make_unique<PrivateBus>();
            bus = empty_bus->address();
            qputenv("DBUS_SESSION_BUS_ADDRESS", ours);
            QVERIFY(!bus.isEmpty());
        }
        Program p(env, runtime_.path(), updater.path(), QStringLiteral("alone"), {QStringLiteral("--background")}, bus);
        QVERIFY(wait_until([&] { return p.saw(QStringLiteral("tray=0 listening=0")); }, 60'000));
        QVERIFY(wait_until([&] { return p.saw(QStringLiteral("show minimized=1")); }));
        std::unique_ptr<Program> other;
        QCOMPARE(second_start(env, runtime_.path(), updater.path(), {env.work()}, &other), -1);
        QVERIFY(other);
        QVERIFY(!p.saw_start(QStringLiteral("handed")));
        write_file(p.events_file + QStringLiteral(".close"), "");
        QVERIFY(wait_until([&] { return p.process.state() == QProcess::NotRunning; }, 30'000));
        QCOMPARE(p.process.exitCode(), 0);
        const QString said = QString::fromUtf8(p.process.readAll()).trimmed();
        QVERIFY2(said.isEmpty(), qPrintable(said));
    }
};

int main(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--as-program") == 0)
        return as_program(argc, argv);
    if (argc > 2 && (qstrcmp(argv[1], "--as-client") == 0 || qstrcmp(argv[1], "--as-start") == 0))
        return as_client(argc, argv);
    // The bus and the window system come first: Qt reads both once.
    PrivateBus bus;
    private_bus = &bus;
    PrivateDisplay display;
    display_name = display.display();
    if (!display_name.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        qputenv("DISPLAY", display_name.toUtf8());
    }
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    WatcherThread watcher(bus.address());
    watcher_thread = &watcher;
    int status = 0;
    {
        QApplication app(argc, argv);
        // Before the first tray icon asks for it.
        if (!bus.address().isEmpty()) {
            watcher.start();
            watcher.ready.acquire();
        }
        TestTray test;
        status = QTest::qExec(&test, argc, argv);
        watcher.quit();
        watcher.wait();
    }
    return status;
}

#include "test_tray.moc"
