// The program idle in the tray: started with --background on an X server and
// a session bus of its own, with a stand-in tray host (the
// StatusNotifierWatcher) that its icon registers with. Once the icon is
// there and start-up has settled, the CPU time (utime + stime from
// /proc/PID/stat, and the schedulers' nanoseconds from
// /proc/PID/task/*/schedstat) and the resident size (VmRSS) are read at the
// start and the end of an idle stretch.
//   bench_tray_idle PROGRAM [--seconds N] (default 600)
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

namespace {

// Answers on the private bus as the tray's watcher. The class info fixes the D-Bus interface name,
// which Qt would otherwise derive from the class. Calls are handled while serve() processes
// events, and main() takes the first entry in items_ as the sign that the icon is there.
class Watcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ host_registered)
    Q_PROPERTY(int ProtocolVersion READ protocol_version)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    bool host_registered() const { return true; }
    int protocol_version() const { return 0; }
    QStringList items() const { return items_; }
public slots:
    // An argument that starts with a slash is an object path, not a bus name, so the sender's own
    // name is kept instead: "/StatusNotifierItem" sent by ":1.5" is stored as ":1.5". Qt fills in
    // the message parameter itself; it is not part of the D-Bus signature.
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message)
    {
        items_ << (service.startsWith(QLatin1Char('/')) ? message.service() : service);
    }
    void RegisterStatusNotifierHost(const QString&) {}

private:
    QStringList items_;
};

// Processes events for `ms`, or until `done` holds.
bool serve(int ms, const std::function<bool()>& done = {})
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        if (done && done())
            return true;
        // Returns once nothing is pending, so the sleep after it is what keeps this loop from
        // spinning and using CPU during the measurement.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    // Asked once more, so that a condition met in the last pass still counts. Without a condition,
    // running out the time is the success.
    return done ? done() : true;
}

// Waits in steps of 100 ms and needs no event loop. If the process printed nothing in time the
// result is empty, which main() takes as a failed start.
QString first_line(QProcess& process, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!process.canReadLine() && clock.elapsed() < ms)
        process.waitForReadyRead(100);
    return QString::fromLatin1(process.readLine()).trimmed();
}

// The two CPU figures are totals since the process and its threads began, so only the difference
// of two samples says anything. A figure whose /proc file cannot be opened stays 0.
struct Sample {
    double cpu_s = 0; // utime + stime
    double sched_s = 0; // on a CPU, all threads
    double rss_mb = 0;
};

Sample sample(qint64 pid)
{
    Sample s;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // The name in field 2 may itself hold spaces and parentheses, so the split starts after
        // the last ')' and the space behind it: "42 (a b) S 1" leaves "S 1", with the state at
        // index 0.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // Fields 14 and 15 of the line; the list starts at field 3.
        s.cpu_s = double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
    }
    // The first number in each thread's schedstat is its nanoseconds on a CPU, far finer than the
    // clock ticks above. A thread that ends between the listing and the opening is passed over.
    for (const QString& task : QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(QStringLiteral("/proc/%1/task/%2/schedstat").arg(pid).arg(task));
        if (f.open(QIODevice::ReadOnly))
            s.sched_s += double(f.readAll().split(' ').value(0).toLongLong()) / 1e9;
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                s.rss_mb = line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return s;
}

}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench_tray_idle PROGRAM [--seconds N]\n");
        return 2;
    }
    const QString program = args.at(1);
    int seconds = 600;
    // indexOf() gives -1 when the option is absent, and a last argument without a value is
    // ignored; both leave 600 s.
    if (const qsizetype i = args.indexOf(QStringLiteral("--seconds")); i > 0 && i + 1 < args.size())
        seconds = args.at(i + 1).toInt();

    QProcess bus;
    // With --nofork the daemon stays this process's direct child, so that the kill at the end
    // reaches it. It prints its address on standard output, where first_line() picks it up.
    bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--print-address"),
                                              QStringLiteral("--nofork")});
    const QString address = bus.waitForStarted(10'000) ? first_line(bus, 10'000) : QString();
    QProcess xserver;
    // Given -displayfd 1, the server picks a free display number itself and writes it to standard
    // output, so it cannot collide with a display already in use.
    xserver.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                           QStringLiteral("tcp")});
    const QString display = xserver.waitForStarted(10'000) ? first_line(xserver, 30'000) : QString();
    if (address.isEmpty() || display.isEmpty()) {
        std::fprintf(stderr, "dbus-daemon or Xvfb did not start\n");
        return 1;
    }
    QDBusConnection connection = QDBusConnection::connectToBus(address, QStringLiteral("host"));
    Watcher watcher;
    // The object is exported before the name is claimed, so whoever sees the name also finds the
    // object. Both come before the program starts and looks for a tray.
    connection.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
    connection.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));

    // Declared before the process object, so these folders are removed only after it has been
    // destroyed.
    QTemporaryDir home;
    QTemporaryDir runtime;
    QProcess talvik;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("HOME"), home.path());
    e.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    e.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    e.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + display);
    e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    talvik.setProcessEnvironment(e);
    talvik.setWorkingDirectory(home.path());
    // The program's output goes straight to this one's terminal; nothing here would read it from a
    // pipe.
    talvik.setProcessChannelMode(QProcess::ForwardedChannels);
    talvik.start(program, {QStringLiteral("--background")});
    if (!talvik.waitForStarted(10'000)) {
        std::fprintf(stderr, "the program did not start\n");
        return 1;
    }
    // The wait has to process events: the registration is a D-Bus call that the watcher can only
    // receive that way.
    if (!serve(60'000, [&] { return !watcher.items().isEmpty(); })) {
        std::fprintf(stderr, "the tray icon did not register\n");
        return 1;
    }
    serve(3000); // start-up is not idle time
    const qint64 pid = talvik.processId();
    const Sample start = sample(pid);
    serve(seconds * 1000);
    const Sample end = sample(pid);
    // Read before terminate(), after which an early exit could no longer be told from the
    // requested one.
    const bool running = talvik.state() == QProcess::Running;
    // The program goes first, while its display and bus still exist.
    talvik.terminate();
    talvik.waitForFinished(10'000);
    xserver.terminate();
    xserver.waitForFinished(5000);
    bus.kill();
    bus.waitForFinished(5000);
    if (!running) {
        std::fprintf(stderr, "the program ended while idle\n");
        return 1;
    }
    std::printf("idle in the tray for %d s\n", seconds);
    // CPU seconds over wall seconds: 0.3 s used in 600 s is 0.05 %. A program with several busy
    // threads could exceed 100 %.
    std::printf("%-28s %10.4f %% of one core (target <= 0.1)\n", "cpu (stat ticks)",
                100.0 * (end.cpu_s - start.cpu_s) / seconds);
    std::printf("%-28s %10.4f %% of one core\n", "cpu (schedstat)", 100.0 * (end.sched_s - start.sched_s) / seconds);
    std::printf("%-28s %10.1f MB\n", "VmRSS at start", start.rss_mb);
    std::printf("%-28s %10.1f MB\n", "VmRSS at end", end.rss_mb);
    std::printf("%-28s %10.1f MB (target: no growth)\n", "growth", end.rss_mb - start.rss_mb);
    return 0;
}

#include "tray_idle.moc"
