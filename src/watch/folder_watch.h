#pragma once
#include "config/scan_settings.h"
#include "scanner/clamd_engine.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace tree_watch {
class Watch;
}

// What became of one file the watch handed to the engine.
struct WatchResult {
    enum class Kind { Clean, Detection, NotScanned };
    Kind kind = Kind::Clean;
    QString path;
    QString detail; // the signature of a detection, or why it was not scanned
};
Q_DECLARE_METATYPE(WatchResult)

// Watches folders and scans each file once it is complete (closed after
// writing, or moved in) with the resident engine: a burst of changes to one
// file is scanned once, a file changed during its scan once more after it;
// partial downloads wait for their final name; the settings' exclusions and
// size limit hold; the quarantine and the program's own folders are never
// watched. When more changes wait than the queue holds, or the system's own
// queue overflows, the folder is walked whole once and that is said.
// Results and what is said arrive by signals, from the watch's threads.
class FolderWatch : public QObject {
    Q_OBJECT
public:
    struct Options {
        QStringList folders;
        ScanSettings settings;
        // Folders never watched nor reported, wherever they lie; by default
        // the quarantine store and the per-user folder.
        QStringList never_watched = default_never_watched();
        std::shared_ptr<ClamdEngine> engine;
        ClamdEngine::Tools tools;
        QString database_dir; // empty: ClamAV's own
        int queue_limit = 4096; // files waiting for the engine
        int retry_ms = 3000; // how often a lost folder is looked for
    };
    static QStringList default_never_watched();

    explicit FolderWatch(Options options, QObject* parent = nullptr);
    ~FolderWatch() override; // stops

    void start();
    void stop();
    // Nothing waits for the engine nor is with it now.
    bool idle();
    // Folders watched now (for a status and for measurement).
    qint64 watched_folders() const { return watched_folders_.load(); }

    // Texts the watch says.
    static const QString FOLDER_LOST;
    static const QString FOLDER_BACK;
    static const QString QUEUE_OVERFLOW;
    static const QString LIMIT_REACHED;
    static const QString OVER_SIZE_LIMIT;
    static const QString ENGINE_FAILED;
    static const QString NO_WATCH;

signals:
    void result(const WatchResult& result);
    void said(const QString& text);

private:
    struct Root {
        QByteArray path;
        bool lost = false;
    };
    void watch_root(Root& root);
    void watch_loop();
    void scan_loop();
    void arrived(const QByteArray& path);
    void overflowed(const QByteArray& root);
    bool skipped(const QByteArray& path) const;
    QByteArray root_of(const QByteArray& path) const;

    Options options_;
    QList<QByteArray> never_;
    QList<QByteArray> excluded_folders_;
    QStringList patterns_;
    std::vector<Root> roots_;
    std::unique_ptr<tree_watch::Watch> watch_;
    std::atomic<bool> quit_{false};
    std::atomic<qint64> watched_folders_{0};
    std::thread watch_thread_;
    std::thread scan_thread_;

    // Shared by both threads.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<QByteArray> pending_;
    std::set<QByteArray> pending_set_;
    std::set<QByteArray> in_flight_;
    std::set<QByteArray> again_; // changed while in flight
    std::set<QByteArray> rescans_; // roots to walk whole
};
