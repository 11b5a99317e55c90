#pragma once
#include "history/history_store.h"
#include "protection/protection_inputs.h"
#include "protection/protection_status.h"

#include <QDateTime>
#include <QLatin1StringView>
#include <QObject>
#include <QPixmap>
#include <functional>
#include <memory>

class IoThread;
class QTimer;

// The protection status for the application's windows and its tray icon:
// judged again when something it depends on changed, told by `changed`.
class ProtectionController : public QObject {
    Q_OBJECT
public:
    explicit ProtectionController(QObject* parent = nullptr);

    const protection::Status& status() const { return status_; }
    // Takes a newly judged status; says `changed` when it differs, and for
    // the first one always.
    void set_status(const protection::Status& status);
    // Whether a status has been judged or set yet.
    bool has_status() const { return has_status_; }

    // The shield of a level, drawn at `size` pixels square.
    static QPixmap shield(protection::Level level, int size);
    // The colour a level is shown in.
    static QLatin1StringView colour(protection::Level level);

    // Where the judgement's inputs come from, given by the application.
    struct Feed {
        IoThread* io = nullptr; // the history and the signatures are read there
        std::shared_ptr<history::HistoryStore> history;
        // On the GUI thread at each judgement: where to look, as the settings say.
        std::function<protection::Sources()> sources;
        // Whether the program knows it dealt with a file the history tells is
        // still in place (this session's moves and false alarms).
        std::function<bool(const protection::FoundInPlace&)> dealt_with;
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    };
    // Judges at once (reading a short history here, a long one on the I/O
    // thread), and again on the slow timer for ageing.
    void start(Feed feed);
    // Judges again soon: several requests while one judgement runs make one more.
    void judge_later();
    // A judgement is asked for or under way.
    bool judging() const { return ticket_ != 0 || again_; }

    // Signatures and scans age while the program idles: judged again this often.
    static constexpr int AGEING_INTERVAL_MS = 30 * 60 * 1000;
    // A history file up to this size is read on the GUI thread at start.
    static constexpr qint64 READ_AT_START_BOUND = 256 << 10;
    QTimer* ageing_timer() const { return ageing_; }

signals:
    void changed(const protection::Status& status);
    // Each judgement's end, whether or not the status changed.
    void judged(const protection::Status& status);

private:
    void judge_now();
    void take(quint64 ticket);
    void finish(protection::Gathered gathered);

    protection::Status status_;
    bool has_status_ = false;
    Feed feed_;
    QTimer* ageing_ = nullptr;
    // Touched only on the I/O thread, by one request at a time.
    std::shared_ptr<protection::HistoryDigest> digest_ = std::make_shared<protection::HistoryDigest>();
    std::shared_ptr<protection::Gathered> gathered_;
    quint64 ticket_ = 0; // of the judgement under way
    bool again_ = false;
};
