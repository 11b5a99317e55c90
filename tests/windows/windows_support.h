#pragma once
#include "account/run_account.h"
// Helpers of the Windows tests: a temporary user profile and working folder,
// the fake tools, the queue's messages.
#include "utils/logger.h"
#include "utils/message_queue.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QtGlobal>

namespace windows_support {

// A temporary user profile (USERPROFILE, HOME) and working directory for the
// life of the object.
class TempProfile {
public:
    TempProfile()
    {
        if (!profile_.isValid() || !work_.isValid())
            qFatal("cannot create temporary folders");
        old_profile_ = qgetenv("USERPROFILE");
        old_home_ = qgetenv("HOME");
        old_cwd_ = QDir::currentPath();
        qputenv("USERPROFILE", QDir::toNativeSeparators(profile_.path()).toUtf8());
        qputenv("HOME", QDir::toNativeSeparators(profile_.path()).toUtf8());
        QDir::setCurrent(work_.path());
    }
    ~TempProfile()
    {
        QDir::setCurrent(old_cwd_);
        qputenv("USERPROFILE", old_profile_);
        qputenv("HOME", old_home_);
        // A child that has just ended may hold its working folder a moment longer.
        for (int attempt = 0; attempt < 50 && QFileInfo::exists(work_.path()) && !work_.remove(); ++attempt)
            QThread::msleep(100);
    }
    TempProfile(const TempProfile&) = delete;
    TempProfile& operator=(const TempProfile&) = delete;

    QString profile() const { return QDir::toNativeSeparators(profile_.path()); }
    QString work() const { return QDir::toNativeSeparators(work_.path()); }

private:
    QTemporaryDir profile_;
    QTemporaryDir work_;
    QByteArray old_profile_;
    QByteArray old_home_;
    QString old_cwd_;
};

// The folder of the fake clamscan.exe and freshclam.exe (from the test's
// environment, set by CTest).
inline QString fake_tools_dir()
{
    return qEnvironmentVariable("TALVIK_FAKE_TOOLS");
}

inline QString fake_tool(const QString& exe_name)
{
    return fake_tools_dir() + QLatin1Char('\\') + exe_name;
}

inline QByteArray read_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Every message now in the queue as "kind|text"; a run's end as the
// dispatcher writes it: what was not scanned, then how the run ended.
inline QStringList drain(MessageQueue& queue)
{
    QStringList out;
    while (auto m = queue.get_nowait()) {
        if (m->type_or_default() == MessageKind::RunEnd && m->account) {
            const account::EndLines lines = account::end_lines(*m->account);
            if (!lines.not_scanned.isEmpty())
                out << QStringLiteral("warning|") + lines.not_scanned;
            if (lines.status_written)
                out << QStringLiteral("status|") + lines.status.text;
            continue;
        }
        out << Logger::kind_name(m->type_or_default()) + QLatin1Char('|') + m->message_or_default();
    }
    return out;
}

// Line ends in a text file: whether every LF is preceded by CR, and how many.
struct LineEnds {
    int crlf = 0;
    int bare_lf = 0;
};
inline LineEnds line_ends(const QByteArray& bytes)
{
    LineEnds ends;
    for (qsizetype i = 0; i < bytes.size(); ++i)
        if (bytes.at(i) == '\n')
            ++(i > 0 && bytes.at(i - 1) == '\r' ? ends.crlf : ends.bare_lf);
    return ends;
}

}
