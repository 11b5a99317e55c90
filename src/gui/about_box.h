#pragma once
#include <QDialog>
#include <QPixmap>
#include <QString>
#include <optional>

// The About box: the program's name, its engine and the rights notice over
// the dark background, with one button that closes it. Fixed at 420 x 360.
class AboutBox : public QDialog {
    Q_OBJECT
public:
    // `logo` is shown at the top when given; the file at `icon_path` becomes
    // the window's icon when it holds a readable image, and is silently
    // skipped otherwise.
    AboutBox(const std::optional<QPixmap>& logo, const QString& icon_path, QWidget* parent);
};
