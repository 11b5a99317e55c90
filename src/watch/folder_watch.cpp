/*
 * Two threads turn file-system events into scan results. The watch thread drops excluded paths and
 * puts the rest in a bounded queue, or marks a whole root for a walk when too much waits. The scan
 * thread moves queued paths into flight, sends them to the daemon up to a window of open requests,
 * and emits results as replies come. mutex_ guards the queue and its companion sets, and wake_
 * tells the scan thread of new work. start() sets up the watch before either thread runs, and
 * stop() joins both before destroying it.
 */
#include "watch/folder_watch.h"
#include "config/settings.h"
#include "platform/tree_walk.h"
#include "platform/tree_watch.h"
#include "quarantine/quarantine_store.h"
#include "scanner/clamd_session.h"
#include "utils/text_safety.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <cerrno>
#include <chrono>
#include <map>

const QString FolderWatch::FOLDER_LOST = QStringLiteral(
    "Den bevakade mappen %1 finns inte längre eller kan inte läsas; den bevakas igen när den kommer tillbaka");
const QString FolderWatch::FOLDER_BACK = QStringLiteral("Den bevakade mappen %1 bevakas igen");
const QString FolderWatch::QUEUE_OVERFLOW = QStringLiteral(
    "Fler ändringar i %1 än bevakningen hann med; hela mappen skannas en gång");
const QString FolderWatch::LIMIT_REACHED = QStringLiteral(
    "Systemets gräns för bevakade mappar (%1) är nådd; mappar utöver den bevakas inte (%2 bevakas)");
const QString FolderWatch::OVER_SIZE_LIMIT = QStringLiteral("större än gränsen %1 MB i Inställningar");
const QString FolderWatch::NO_WATCH = QStringLiteral(
    "Systemet kan inte bevaka mappar just nu; realtidsskyddet är avstängt");
const QString FolderWatch::ENGINE_FAILED = QStringLiteral("Bevakningen kan inte skanna: %1");

namespace {

const QString UNREADABLE = QStringLiteral("kunde inte läsas: %1");
const QString OVER_LIMIT = QStringLiteral("över en av ClamAV:s gränser (%1)");
const QString LIMIT_PREFIX = QStringLiteral("Heuristics.Limits.Exceeded.");
constexpr int CONNECT_TIMEOUT_MS = 5000;
constexpr int PUMP_WAIT_MS = 50;
// Files remembered as scanned in their present state; beyond it the memory starts afresh.
constexpr int REMEMBERED_FILES = 500'000;

// Names a download is given until it is whole; the name before the suffix
// carries the final name's own extension ("report.pdf.part").
const char* const PARTIAL_SUFFIXES[] = {".part", ".crdownload", ".download", ".tmp"};

// The suffix must follow a name that has an extension of its own. "/in/report.pdf.part" leaves
// "report.pdf", whose dot is at 6, so it is held back; "/in/notes.tmp" leaves "notes" with no dot
// and is scanned, as is "/in/.profile.tmp", whose only dot is at 0.
bool partial_download(const QByteArray& path)
{
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    for (const char* suffix : PARTIAL_SUFFIXES) {
        if (!name.endsWith(suffix))
            continue;
        const QByteArray stem = name.chopped(static_cast<qsizetype>(qstrlen(suffix)));
        if (stem.lastIndexOf('.') > 0)
            return true;
    }
    return false;
}

// True for the folder itself and what lies under it. The slash check keeps "/srv/inbox" out of
// "/srv/in"; a folder that ends in a slash, such as "/", needs no further one. at() stays in
// range, since a path that starts with the folder and differs from it is longer.
bool inside(const QByteArray& path, const QByteArray& folder)
{
    return !folder.isEmpty()
        && (path == folder || (path.startsWith(folder) && (folder.endsWith('/') || path.at(folder.size()) == '/')));
}

// A folder's whole path, with links resolved where it exists.
QByteArray whole_path(const QString& folder)
{
    // canonicalFilePath() is empty for a folder that does not exist; the cleaned absolute path
    // then stands in, so a missing root still has a path to be looked for.
    const QFileInfo info(folder);
    const QString canonical = info.canonicalFilePath();
    return tree_walk::encode(canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical);
}

// A file as it stood when opened: the same identity, size and change times
// mean the same content.
struct Identity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 mtime_ns = 0;
    // Moves on even when a program sets the modification time back after writing, so such a change
    // still shows.
    qint64 ctime_ns = 0;
    bool operator==(const Identity&) const = default;
};

}

// Only the default of Options::never_watched: a caller that sets that list replaces these folders
// rather than adding to them.
QStringList FolderWatch::default_never_watched()
{
    return {QuarantineStore::default_folder().to_qstring(), Settings::user_dir()};
}

FolderWatch::FolderWatch(Options options, QObject* parent)
    : QObject(parent)
    , options_(std::move(options))
{
    qRegisterMetaType<WatchResult>();
    for (const QString& folder : options_.never_watched) {
        // Kept both as given and with links resolved, so that a path using either spelling is
        // matched.
        never_ << tree_walk::encode(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
        never_ << whole_path(folder);
    }
    for (const QString& folder : options_.settings.excluded_folders())
        excluded_folders_ << whole_path(folder);
    patterns_ = options_.settings.name_patterns();
    for (const QString& folder : options_.folders) {
        // Two entries that resolve to the same folder make one root. Nested ones, such as "/srv"
        // and "/srv/in", both stay, and root_of() chooses between them.
        const QByteArray path = whole_path(folder);
        bool known = false;
        for (const Root& root : roots_)
            known = known || root.path == path;
        if (!known)
            roots_.push_back({path, false});
    }
}

FolderWatch::~FolderWatch()
{
    stop();
}

void FolderWatch::start()
{
    if (watch_thread_.joinable())
        return;
    quit_.store(false);
    watch_ = tree_watch::Watch::create();
    if (!watch_) {
        emit said(NO_WATCH);
        return;
    }
    // Watched before this returns: what arrives from now on is seen.
    for (Root& root : roots_)
        watch_root(root);
    watched_folders_.store(watch_->watched_folders());
    // From here until stop() has joined it, the watch thread alone uses the lost flags in roots_
    // and, apart from the wake() in stop(), watch_; neither has a lock.
    watch_thread_ = std::thread([this] { watch_loop(); });
    scan_thread_ = std::thread([this] { scan_loop(); });
}

// quit_ is set before anyone is woken, so a thread that wakes finds it set. A call before start()
// or a second call finds no watch and nothing to join.
void FolderWatch::stop()
{
    quit_.store(true);
    if (watch_)
        watch_->wake();
    wake_.notify_all();
    if (watch_thread_.joinable())
        watch_thread_.join();
    if (scan_thread_.joinable())
        scan_thread_.join();
    watch_.reset();
}

bool FolderWatch::idle()
{
    std::lock_guard lock(mutex_);
    return pending_.empty() && in_flight_.empty() && rescans_.empty();
}

bool FolderWatch::skipped(const QByteArray& path) const
{
    for (const QByteArray& folder : never_)
        if (inside(path, folder))
            return true;
    for (const QByteArray& folder : excluded_folders_)
        if (inside(path, folder))
            return true;
    return partial_download(path) || scan_settings::path_name_matches(patterns_, path);
}

// The longest root that holds the path wins: with "/srv" and "/srv/in", the file "/srv/in/a.txt"
// belongs to "/srv/in", so an overflow walks the smaller folder.
QByteArray FolderWatch::root_of(const QByteArray& path) const
{
    QByteArray best;
    for (const Root& root : roots_)
        if (inside(path, root.path) && root.path.size() > best.size())
            best = root.path;
    return best;
}

void FolderWatch::arrived(const QByteArray& path)
{
    if (skipped(path))
        return;
    std::lock_guard lock(mutex_);
    if (in_flight_.count(path)) {
        // The scan under way may have read the old bytes; done() queues the file again when it
        // ends.
        again_.insert(path);
        return;
    }
    if (pending_set_.count(path))
        return; // waits already: one scan for the burst
    const QByteArray root = root_of(path);
    if (rescans_.count(root))
        return; // the walk of the whole folder finds it
    // With 4096 paths waiting at the default limit, the next new one is not queued; its root is
    // marked for a walk instead, and paths outside that root keep their places.
    if (static_cast<int>(pending_.size()) >= options_.queue_limit) {
        rescans_.insert(root);
        // What waits of that folder the walk covers.
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (inside(*it, root)) {
                pending_set_.erase(*it);
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
        emit said(QUEUE_OVERFLOW.arg(text_safety::escape_path(file_ops::NativePath::from_raw(root))));
        wake_.notify_all();
        return;
    }
    pending_.push_back(path);
    pending_set_.insert(path);
    wake_.notify_all();
}

// Events were dropped, so which files changed is unknown and only a walk can find them. A root
// already marked is not announced again. Paths already queued stay there, and the walk passes them
// over.
void FolderWatch::overflowed(const QByteArray& root)
{
    {
        std::lock_guard lock(mutex_);
        if (!rescans_.insert(root).second)
            return;
        wake_.notify_all();
    }
    emit said(QUEUE_OVERFLOW.arg(text_safety::escape_path(file_ops::NativePath::from_raw(root))));
}

// Announces only a change of state, so a folder that stays lost through many retries is named
// once. Called by start() for each root, and later by the watch thread for lost ones.
void FolderWatch::watch_root(Root& root)
{
    const int error = watch_->add(root.path, never_ + excluded_folders_);
    const bool readable = error == 0 && QFileInfo(tree_walk::decode(root.path)).isReadable();
    if (error == 0 && !readable)
        watch_->remove(root.path);
    if (!readable && !root.lost) {
        root.lost = true;
        emit said(FOLDER_LOST.arg(text_safety::escape_path(file_ops::NativePath::from_raw(root.path))));
    } else if (readable && root.lost) {
        root.lost = false;
        emit said(FOLDER_BACK.arg(text_safety::escape_path(file_ops::NativePath::from_raw(root.path))));
    }
}

void FolderWatch::watch_loop()
{
    if (!watch_)
        return;
    bool limit_said = false;
    auto next_look = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.retry_ms);
    std::vector<tree_watch::Event> events;
    while (!quit_.load()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= next_look) {
            // A lost folder may have come back; a watched one may have
            // become unreadable, which the system's feed does not tell.
            for (Root& root : roots_) {
                if (root.lost) {
                    watch_root(root);
                } else if (!QFileInfo(tree_walk::decode(root.path)).isReadable()) {
                    watch_->remove(root.path);
                    root.lost = true;
                    emit said(FOLDER_LOST.arg(text_safety::escape_path(file_ops::NativePath::from_raw(root.path))));
                }
            }
            next_look = now + std::chrono::milliseconds(options_.retry_ms);
        }
        // Waits until the next look at the roots, but at most a second at a time: 3000 ms to go
        // gives a wait of 1000. The lower bound of 1 covers a remainder under a millisecond, which
        // the cast cuts to 0.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_look - now).count();
        events.clear();
        watch_->wait(static_cast<int>(std::clamp<qint64>(wait, 1, 1000)), events);
        for (const tree_watch::Event& event : events) {
            switch (event.kind) {
            case tree_watch::Event::Kind::Complete:
                arrived(event.path);
                break;
            case tree_watch::Event::Kind::Overflow:
                overflowed(event.path);
                break;
            case tree_watch::Event::Kind::RootGone:
                for (Root& root : roots_) {
                    if (root.path == event.path && !root.lost) {
                        root.lost = true;
                        emit said(FOLDER_LOST.arg(text_safety::escape_path(file_ops::NativePath::from_raw(root.path))));
                    }
                }
                break;
            case tree_watch::Event::Kind::LimitReached:
                if (!limit_said) {
                    limit_said = true;
                    emit said(LIMIT_REACHED.arg(tree_watch::watch_limit()).arg(event.count));
                }
                break;
            }
        }
        watched_folders_.store(watch_->watched_folders());
    }
}

// The session, the open requests and the memory of scanned files are used on this thread alone and
// need no lock. While the loop runs, a path put in in_flight_ must leave it through done() or
// pump(); otherwise later changes to that file would only be noted in again_.
void FolderWatch::scan_loop()
{
    ClamdEngine& engine = *options_.engine;
    MessageQueue engine_lines;
    const QStringList directives = options_.settings.clamd_directives();
    const std::optional<int> max_mb = options_.settings.max_file_mb;
    std::unique_ptr<ClamdSession> session;
    QString failure_said;
    QHash<QByteArray, Identity> scanned; // the state each file was last scanned in

    struct Open {
        QByteArray path;
        QByteArray sent; // the path named to the daemon, when asked by path
        Identity identity;
    };
    std::map<quint64, Open> open;

    // A file that changed meanwhile goes to the front of the queue under the same lock that takes
    // it out of flight, so idle() cannot see it in neither place.
    const auto done = [&](const QByteArray& path) {
        std::lock_guard lock(mutex_);
        in_flight_.erase(path);
        if (again_.erase(path) && pending_set_.insert(path).second)
            pending_.push_front(path);
    };
    const auto remember = [&](const QByteArray& path, const Identity& identity) {
        if (scanned.size() >= REMEMBERED_FILES)
            scanned.clear();
        scanned.insert(path, identity);
    };
    const auto tell = [&](WatchResult::Kind kind, const QByteArray& path, const QString& detail) {
        emit result(WatchResult{kind, tree_walk::decode(path), detail});
    };
    // Hands one file to the daemon; false when it needs no scan.
    const auto submit = [&](const QByteArray& path) -> bool {
        const tree_walk::Opened opened = tree_walk::open_regular(path, false);
        if (opened.fd < 0) {
            // ENOENT passes silently: the file went away between its event and this open, as
            // short-lived files do.
            if (opened.error != 0 && opened.error != ENOENT)
                tell(WatchResult::Kind::NotScanned, path, UNREADABLE.arg(tree_walk::error_text(opened.error)));
            done(path);
            return false;
        }
        const Identity identity{opened.device, opened.inode, opened.size, opened.mtime_ns, opened.ctime_ns};
        const auto seen = scanned.constFind(path);
        if ((seen != scanned.constEnd() && *seen == identity) || opened.size == 0) {
            // Scanned already as it stands, or empty: nothing new to find.
            tree_walk::close_file(opened.fd);
            done(path);
            return false;
        }
        // The limit itself still passes: with 25 MB, a file of 26,214,400 bytes is scanned and one
        // a byte larger is not. Without the qint64 cast, a setting of 2048 would overflow a 32-bit
        // int.
        if (max_mb && opened.size > qint64(*max_mb) * 1024 * 1024) {
            tree_walk::close_file(opened.fd);
            remember(path, identity);
            tell(WatchResult::Kind::NotScanned, path, OVER_SIZE_LIMIT.arg(*max_mb));
            done(path);
            return false;
        }
        // By path, our descriptor is closed and the path is kept to read the answer with.
        // Otherwise the open descriptor goes to the session. Either way the file stays in flight,
        // without done(), until its reply comes or the session is lost.
        if (engine.requests_by_path.load()) {
            tree_walk::close_file(opened.fd);
            open[session->scan_path(path)] = {path, path, identity};
        } else {
            open[session->scan_descriptor(opened.fd)] = {path, {}, identity};
        }
        return true;
    };
    const auto on_reply = [&](quint64 id, const QByteArray& reply) {
        const auto it = open.find(id);
        if (it == open.end())
            return;
        const Open file = it->second;
        open.erase(it);
        bool changed = false;
        {
            std::lock_guard lock(mutex_);
            changed = again_.count(file.path) != 0;
        }
        if (changed) {
            // Changed while it was scanned: the verdict is of bytes no longer
            // there; done() has the file scanned again as it is now.
            done(file.path);
            return;
        }
        const ClamdSession::Answer answer = ClamdSession::read_answer(reply, file.sent);
        remember(file.path, file.identity);
        switch (answer.kind) {
        case ClamdSession::Answer::Kind::Clean:
            tell(WatchResult::Kind::Clean, file.path, {});
            break;
        case ClamdSession::Answer::Kind::Found:
            // A name such as "Heuristics.Limits.Exceeded.MaxFileSize" tells of a limit, not of a
            // threat; only "MaxFileSize" goes into the detail.
            if (answer.text.startsWith(LIMIT_PREFIX))
                tell(WatchResult::Kind::NotScanned, file.path, OVER_LIMIT.arg(answer.text.mid(LIMIT_PREFIX.size())));
            else
                tell(WatchResult::Kind::Detection, file.path, answer.text);
            break;
        case ClamdSession::Answer::Kind::Error:
            // Takes back what remember() stored above: an error is no verdict, so the next event
            // or walk must send the file again.
            scanned.remove(file.path);
            tell(WatchResult::Kind::NotScanned, file.path, text_safety::escape_controls(answer.text));
            break;
        }
        done(file.path);
    };
    // The engine ready and a session open; false while it cannot be.
    const auto connect = [&]() -> bool {
        if (session)
            return true;
        const auto ready = engine.ensure_ready(options_.tools, options_.database_dir, quit_, engine_lines, directives);
        while (const auto line = engine_lines.get_nowait())
            emit said(line->message_or_default());
        if (ready.state != ClamdEngine::Readiness::State::Ready) {
            // Retries stay quiet while the reason is the same. Once the engine has been ready,
            // failure_said is cleared, so the same failure is announced anew.
            if (ready.state == ClamdEngine::Readiness::State::Failed && ready.reason != failure_said) {
                failure_said = ready.reason;
                emit said(ENGINE_FAILED.arg(ready.reason));
            }
            return false;
        }
        failure_said.clear();
        session = ClamdSession::open(engine.socket_path(), CONNECT_TIMEOUT_MS);
        return session != nullptr;
    };
    // Sends and reads; a lost session's open files wait again.
    const auto pump = [&]() {
        if (session->pump(PUMP_WAIT_MS, on_reply))
            return;
        // The ids of a lost session get no replies any more. Its files go to the front of the
        // queue, to be opened and sent afresh on the next session.
        session.reset();
        std::lock_guard lock(mutex_);
        for (const auto& [id, file] : open) {
            in_flight_.erase(file.path);
            if (pending_set_.insert(file.path).second)
                pending_.push_front(file.path);
        }
        open.clear();
    };
    const int window = ClamdEngine::request_window();

    engine.begin_use();
    while (!quit_.load()) {
        if (!connect()) {
            std::unique_lock lock(mutex_);
            // Arrivals notify wake_ too, but only quit_ cuts this wait short: without a session,
            // files can only stay queued.
            wake_.wait_for(lock, std::chrono::milliseconds(options_.retry_ms), [&] { return quit_.load(); });
            continue;
        }
        std::vector<QByteArray> batch;
        QByteArray walk_root;
        {
            std::unique_lock lock(mutex_);
            if (open.empty() && pending_.empty() && rescans_.empty())
                wake_.wait_for(lock, std::chrono::milliseconds(500),
                               [&] { return quit_.load() || !pending_.empty() || !rescans_.empty(); });
            while (static_cast<int>(open.size() + batch.size()) < window && !pending_.empty()) {
                QByteArray path = std::move(pending_.front());
                pending_.pop_front();
                pending_set_.erase(path);
                // Under the same lock as the removal above, so a change from now on is noted in
                // again_ rather than queued twice.
                in_flight_.insert(path);
                batch.push_back(std::move(path));
            }
            // A walk starts only when nothing else is queued or open. The root is unmarked before
            // the walk, so a change during it is queued as usual and a new overflow can ask for
            // another walk.
            if (batch.empty() && open.empty() && !rescans_.empty()) {
                walk_root = *rescans_.begin();
                rescans_.erase(rescans_.begin());
            }
        }
        for (const QByteArray& path : batch)
            submit(path);
        if (!walk_root.isEmpty()) {
            // The whole folder, each file as if it had arrived; what was
            // scanned as it stands is passed over.
            tree_walk::Visitor visitor;
            visitor.excluded = never_ + excluded_folders_;
            visitor.sizes = false;
            std::atomic<bool> walk_stop{false};
            visitor.on_file = [&](const QByteArray& path, qint64) {
                if (quit_.load() || !session) {
                    walk_stop.store(true);
                    return;
                }
                if (skipped(path))
                    return;
                {
                    std::lock_guard lock(mutex_);
                    if (in_flight_.count(path) || pending_set_.count(path))
                        return;
                    in_flight_.insert(path);
                }
                submit(path);
                // Holds the walk back until a reply frees a place in the window. pump() may drop
                // the session, so it is tested anew each round.
                while (session && static_cast<int>(open.size()) >= window && !quit_.load())
                    pump();
            };
            tree_walk::walk(walk_root, visitor, walk_stop);
        }
        if (session && !open.empty())
            pump();
    }
    // Closed before the engine is released, since the session talks over the engine's socket.
    session.reset();
    engine.end_use();
}
