#pragma once
#include <QByteArray>
#include <QByteArrayList>
#include <QObject>
#include <QPointer>
#include <QString>

class QLocalServer;
class QLocalSocket;

// One program per user while it lives in the tray: that instance listens on
// a local socket of the user's own, and a later start of the program hands
// it its command line (the arguments as given and the folder it was started
// in) instead of opening a window of its own.
namespace single_instance {

// What a start hands over: read by the instance as its own command line.
struct Request {
    QByteArray working_dir;
    QByteArrayList arguments; // the program's name first
};

// The socket's name for this user; empty where there is none to be had.
QString socket_name();

// Hands `request` to the instance in the tray, if one answers on `name` in
// a folder of this user's alone; whether it took it. Waits a few seconds
// at most.
bool hand_over(const QString& name, const Request& request);
// The same without looking at the folder: what any peer could send.
bool send_request(const QString& name, const Request& request);

// The message on the socket, and back.
QByteArray encode(const Request& request);
// Nothing when `data` is not a whole message; `complete` says whether more
// bytes could still make one.
bool decode(const QByteArray& data, Request& request, bool& complete);

}

// The tray instance's end of the socket: listens while it lives in the
// tray, takes one request from each peer of this user, answers it and tells
// `received`.
class InstanceServer : public QObject {
    Q_OBJECT
public:
    explicit InstanceServer(QString name, QObject* parent = nullptr);
    ~InstanceServer() override;

    // Listens, taking the place of a socket left by an instance that
    // crashed, never of one that answers. Whether it listens. Closing
    // removes the socket and its folder when nothing else is in it.
    bool listen();
    void close();
    bool listening() const;
    const QString& name() const { return name_; }

    // The largest request taken; a peer that sends more is dropped.
    static constexpr int MAX_REQUEST = 4 * 1024 * 1024;

signals:
    void received(const single_instance::Request& request);

private:
    void take(QLocalSocket* socket);

    QString name_;
    QPointer<QLocalServer> server_;
};
