/*
 * Guards change process-wide state (environment, working directory, console sink, file size limit)
 * in their constructors and undo it in their destructors, so overlapping ones of a kind must end
 * in reverse order of creation. For messages, a test drains the queue and turns the result into
 * text lines it can compare whole. Waiting keeps the Qt event loop turning on the calling thread.
 * A folder, script or file that cannot be created ends the process through qFatal, since no result
 * after that would mean anything.
 */
#include "support/test_support.h"
#include "account/run_account.h"
#include "utils/logger.h"
#include "utils/console.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QtTest>

TempEnvironment::TempEnvironment()
{
    if (!home_.isValid() || !work_.isValid())
        qFatal("cannot create temporary folders");
    old_home_ = qgetenv("HOME");
    old_cwd_ = QDir::currentPath();
    qputenv("HOME", home_.path().toUtf8());
    // The desktop's configuration (the autostart entries) in the home too.
    old_config_home_ = qgetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_CONFIG_HOME");
    QDir::setCurrent(work_.path());
}

TempEnvironment::~TempEnvironment()
{
    // Leaves the working folder first: the QTemporaryDir members remove their folders only after
    // this body has run.
    QDir::setCurrent(old_cwd_);
    qputenv("HOME", old_home_);
    // qgetenv gives a null array for an unset variable and an empty one for a variable set to
    // nothing, so each state comes back as it was.
    if (old_config_home_.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", old_config_home_);
}

ConsoleCapture::ConsoleCapture()
{
    // The sink holds `this`, so it must be taken away before the object goes; the lock lets lines
    // arrive from another thread while a test reads.
    console::set_sink([this](const QString& line) {
        std::lock_guard lock(mutex_);
        lines_.append(line);
    });
}

ConsoleCapture::~ConsoleCapture()
{
    console::set_sink({});
}

QStringList ConsoleCapture::lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

int ConsoleCapture::count_starting_with(const QString& prefix) const
{
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const QString& l : lines_)
        n += l.startsWith(prefix) ? 1 : 0;
    return n;
}

QList<QueueMessage> drain(MessageQueue& queue)
{
    QList<QueueMessage> out;
    while (auto m = queue.get_nowait())
        out.append(*m);
    return out;
}

QStringList run_end_texts(const QueueMessage& message)
{
    if (message.type_or_default() != MessageKind::RunEnd || !message.account)
        return {};
    // As the dispatcher writes them; the summary, whose time varies, is
    // left to the tests of the account.
    const account::EndLines lines = account::end_lines(*message.account);
    QStringList out;
    if (!lines.not_scanned.isEmpty())
        out << QStringLiteral("warning|") + lines.not_scanned;
    if (lines.status_written)
        out << QStringLiteral("status|") + lines.status.text;
    return out;
}

QStringList summarize(const QList<QueueMessage>& messages)
{
    QStringList out;
    for (const QueueMessage& m : messages) {
        // A run's end adds from none to two entries, the warning before the status.
        if (m.type_or_default() == MessageKind::RunEnd)
            out << run_end_texts(m);
        else if (m.type_or_default() != MessageKind::Progress) // for the bar alone
            out.append(Logger::kind_name(m.type_or_default()) + QLatin1Char('|') + m.message_or_default());
    }
    return out;
}

bool wait_until(const std::function<bool()>& condition, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!condition()) {
        // Asked once more, as the condition may have come true since the loop's check.
        if (deadline.hasExpired())
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // As the event loop would: objects handed to deleteLater go now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(5);
    }
    return true;
}

QString write_script(const QString& dir, const QString& name, const QString& body)
{
    const QString path = dir + QLatin1Char('/') + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write script");
    f.write(body.toUtf8());
    // Closed before anyone runs it: Linux refuses to execute a file still open for writing
    // (ETXTBSY).
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                     | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                     | QFileDevice::ExeOther);
    return path;
}

QString fixture(const QString& name)
{
    return QStringLiteral(TALVIK_FIXTURES_DIR) + QLatin1Char('/') + name;
}

QByteArray read_file(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads the same as an empty one.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write file");
    f.write(bytes);
}

#include <csignal>
#include <sys/resource.h>

FileSizeLimit::FileSizeLimit(long long bytes)
{
    // By default this signal kills the process at the limit; ignored, the write fails with EFBIG
    // instead. It stays ignored after the object is gone.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    old_soft_ = old.rlim_cur;
    old_hard_ = old.rlim_max;
    // Only the soft limit moves: a lowered hard limit could not be raised again without privilege.
    rlimit lim{static_cast<rlim_t>(bytes), old.rlim_max};
    setrlimit(RLIMIT_FSIZE, &lim);
}

FileSizeLimit::~FileSizeLimit()
{
    rlimit lim{static_cast<rlim_t>(old_soft_), static_cast<rlim_t>(old_hard_)};
    setrlimit(RLIMIT_FSIZE, &lim);
}
