#pragma once
// Helpers for widget tests: answering message boxes, finding dialogs and the
// main window's widgets.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Answers the message boxes that open from now on, in order, with the given
// buttons, and records what each box said.
class BoxAnswerer {
public:
    explicit BoxAnswerer(QList<QMessageBox::StandardButton> answers = {QMessageBox::Ok})
        : answers_(std::move(answers))
    {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }
    QList<SeenBox> seen;

    // Keeps answering with the last answer once the list is used up.
    void poll()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box == last_)
            return;
        last_ = box;
        seen.append({box->windowTitle(), box->text(), box->icon()});
        const auto answer = answers_.isEmpty() ? QMessageBox::Ok
                                               : (answers_.size() > 1 ? answers_.takeFirst() : answers_.first());
        QAbstractButton* b = box->button(answer);
        if (!b)
            b = box->buttons().isEmpty() ? nullptr : box->buttons().first();
        if (b)
            QTimer::singleShot(0, b, [b] { b->click(); });
    }

private:
    QList<QMessageBox::StandardButton> answers_;
    QTimer timer_;
    QPointer<QMessageBox> last_;
};

// The main window's widgets, found by their object names as any tool that
// looks at the window would find them.
namespace main_window {

// The buttons numbered 1 to 10 in the order in which they stand.
// A 5 ms timer on the window's event loop that counts how often it fired:
// while that count grows, the loop runs.
class Ticker {
public:
    Ticker()
    {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { ++fired_; });
        timer_.start();
    }
    int fired() const { return fired_; }
    void stop() { timer_.stop(); }

private:
    QTimer timer_;
    int fired_ = 0;
};

inline QPushButton* button(const QWidget* root, int number)
{
    return root->findChild<QPushButton*>(QStringLiteral("button_%1").arg(number));
}
inline QPushButton* scan_button(const QWidget* root) { return button(root, 4); }
inline QPushButton* stop_button(const QWidget* root) { return button(root, 5); }
inline QPushButton* update_button(const QWidget* root) { return button(root, 6); }
inline QLabel* target_label(const QWidget* root) { return root->findChild<QLabel*>(QStringLiteral("target_label")); }
inline QLabel* status_label(const QWidget* root) { return root->findChild<QLabel*>(QStringLiteral("status_label")); }
inline QPlainTextEdit* log_text(const QWidget* root)
{
    return root->findChild<QPlainTextEdit*>(QStringLiteral("log_text"));
}
inline QProgressBar* progress_bar(const QWidget* root)
{
    return root->findChild<QProgressBar*>(QStringLiteral("progress_bar"));
}
// The bar shows its busy animation: an empty range.
inline bool progress_running(const QWidget* root)
{
    const QProgressBar* bar = progress_bar(root);
    return bar->minimum() == 0 && bar->maximum() == 0;
}

}
