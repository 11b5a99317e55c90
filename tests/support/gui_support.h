#pragma once
// Helpers for widget tests: answering message boxes and finding dialogs.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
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
