#pragma once
#include "protection/protection_status.h"

#include <QObject>
#include <QPixmap>

// The protection status for the application's windows and its tray icon:
// judged again when something it depends on changed, told by `changed`.
class ProtectionController : public QObject {
    Q_OBJECT
public:
    explicit ProtectionController(QObject* parent = nullptr);

    const protection::Status& status() const { return status_; }
    // Takes a newly judged status; says `changed` when it differs.
    void set_status(const protection::Status& status);

    // The shield of a level, drawn at `size` pixels square.
    static QPixmap shield(protection::Level level, int size);

signals:
    void changed(const protection::Status& status);

private:
    protection::Status status_;
};
