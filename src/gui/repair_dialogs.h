#pragma once
#include <QDialog>
#include <QString>
#include <functional>

// The dialog that offers a one-click repair of the updater's configuration:
// create a missing file, or add the mirror block to a file without one. Both
// kinds share one layout and one behaviour and differ only in their texts.
//
// The repair itself is a callable that runs on the GUI thread and tells
// whether it succeeded; on success the dialog confirms and closes, on failure
// it stays open for another try.
class RepairDialog : public QDialog {
    Q_OBJECT
public:
    enum class Kind {
        CreateConfig, // the file is missing: `path` is the file to create
        FixConfig, // the file names no mirror: `path` is that file
    };
    using Repair = std::function<bool()>;

    RepairDialog(Kind kind, const QString& path, Repair repair, QWidget* parent);

    Kind kind() const { return kind_; }

private:
    void run_repair();

    const Kind kind_;
    Repair repair_;
};
