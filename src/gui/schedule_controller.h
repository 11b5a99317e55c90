#pragma once
#include "gui/schedule_dialog.h"

#include <QObject>
#include <QPointer>

class Settings;
class QWidget;

// The schedule for the application: the window "Schema" on the settings'
// schedule and the system's scheduler. An installed schedule is told by
// `saved`.
class ScheduleController : public QObject {
    Q_OBJECT
public:
    // `executable`: the program the jobs start; `home`: what a home scan covers.
    ScheduleController(Settings& settings, QString executable, QString home, ScheduleDialog::GlanceLine glance,
                       QWidget* window, QObject* parent = nullptr);

    // Shows the window, or raises the one open.
    void open();
    ScheduleDialog* dialog() const;

signals:
    void saved();

private:
    Settings& settings_;
    QString executable_;
    QString home_;
    ScheduleDialog::GlanceLine glance_;
    QPointer<QWidget> window_;
    QPointer<ScheduleDialog> dialog_;
};
