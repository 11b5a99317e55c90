#pragma once
#include <QWidget>
#include <functional>

// The main window; its close request is routed to a handler of the application.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    std::function<void()> close_handler;

protected:
    void closeEvent(QCloseEvent* event) override;
};

// The indeterminate progress bar: start() while it runs has no effect.
class QProgressBar;
class IndeterminateBar {
public:
    explicit IndeterminateBar(QProgressBar* bar) : bar_(bar) {}
    void start();
    void stop();
    bool is_running() const;
    QProgressBar* widget() const { return bar_; }

private:
    QProgressBar* bar_;
};
