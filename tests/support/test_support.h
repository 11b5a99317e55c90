#pragma once
#include "utils/message_queue.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <mutex>

// A temporary home folder and working directory for the life of the object;
// XDG_CONFIG_HOME unset, so the desktop's configuration is in that home.
class TempEnvironment {
public:
    TempEnvironment();
    ~TempEnvironment();
    QString home() const { return home_.path(); }
    QString work() const { return work_.path(); }

private:
    QTemporaryDir home_;
    QTemporaryDir work_;
    QByteArray old_home_;
    QByteArray old_config_home_;
    QString old_cwd_;
};

// Collects the console diagnostics written while it lives.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    QStringList lines() const;
    int count_starting_with(const QString& prefix) const;

private:
    mutable std::mutex mutex_;
    QStringList lines_;
};

// Takes every message now in the queue.
QList<QueueMessage> drain(MessageQueue& queue);
// Types and texts of messages, "type|text", for compact comparisons.
QStringList summarize(const QList<QueueMessage>& messages);
// A run's end as "warning|what was not scanned" and "status|how it ended",
// as the dispatcher writes them; nothing for another message.
QStringList run_end_texts(const QueueMessage& message);

// Processes events until the condition holds or the time is up.
bool wait_until(const std::function<bool()>& condition, int timeout_ms = 10000);

// Writes an executable script (a fake tool) and returns its path.
QString write_script(const QString& dir, const QString& name, const QString& body);
// The fixtures folder of the sources.
QString fixture(const QString& name);

QByteArray read_file(const QString& path);
void write_file(const QString& path, const QByteArray& bytes);

// Limits the size of files this process writes (EFBIG beyond it, for every
// user); restores the old limit when it goes.
class FileSizeLimit {
public:
    explicit FileSizeLimit(long long bytes);
    ~FileSizeLimit();

private:
    unsigned long long old_soft_ = 0;
    unsigned long long old_hard_ = 0;
};
