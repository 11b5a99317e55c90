#pragma once
#include <QDialog>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <optional>

// The About box: the program's name, its engine and the rights notice over
// the dark background, with one button that closes it. Fixed at 420 x 360.
// Below the engine's line, the versions in use.
class AboutBox : public QDialog {
    Q_OBJECT
public:
    // `logo` is shown at the top when given; the file at `icon_path` becomes
    // the window's icon when it holds a readable image, and is silently
    // skipped otherwise.
    AboutBox(const std::optional<QPixmap>& logo, const QString& icon_path, QWidget* parent);

    // The versions of the program, of ClamAV and of the signatures, one a line.
    void set_versions(const QStringList& lines);
};
