#pragma once
#include <QApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <optional>
#include <thread>
#include <utility>

// Runs `work` (a file operation that may take seconds on a large file) on a
// thread of its own while the GUI thread goes on painting and serving its
// timers, so the log keeps flowing; the user's input waits until it is
// done. Returns what `work` returned.
template <class Work>
auto off_gui_thread(Work work) -> decltype(work())
{
    std::optional<decltype(work())> result;
    QEventLoop loop;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    std::thread worker([&] {
        result.emplace(work());
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
    QApplication::restoreOverrideCursor();
    return std::move(*result);
}
