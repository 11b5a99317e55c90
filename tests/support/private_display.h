#pragma once
#include <QProcess>
#include <QString>

// An X server (Xvfb) of the test's own, for the life of the test program:
// the desktop's tray works on a window system, not on the offscreen
// platform. Empty display() when Xvfb is not installed or did not start.
class PrivateDisplay {
public:
    PrivateDisplay()
    {
        server_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                               QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                               QStringLiteral("-screen"), QStringLiteral("0"),
                                               QStringLiteral("1280x900x24")});
        if (!server_.waitForStarted(10'000))
            return;
        while (!server_.canReadLine() && server_.waitForReadyRead(30'000)) {
        }
        const QByteArray number = server_.readLine().trimmed();
        if (!number.isEmpty())
            display_ = QStringLiteral(":") + QString::fromLatin1(number);
    }
    ~PrivateDisplay()
    {
        server_.terminate();
        if (!server_.waitForFinished(5'000))
            server_.kill();
        server_.waitForFinished(5'000);
    }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;
    QString display() const { return display_; }

private:
    QProcess server_;
    QString display_;
};
