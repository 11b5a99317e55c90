#include "gui/app.h"
#include "platform/platform.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr int ABOUT_WIDTH = 420;
constexpr int ABOUT_HEIGHT = 360;
constexpr int RULE_INSET = 40;

// A plain label on the box's background, in the given font and colour.
QLabel* about_label(const char* name, const QString& text, const QFont& font, const char* colour)
{
    auto* label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background-color: %2; border: none;"
                                        " padding: 0px; margin: 0px; }")
                             .arg(QString::fromLatin1(colour), theme::BG_DARK));
    return label;
}

// The icon file, when it exists and holds a readable image.
void set_about_icon(QDialog* box, const QString& path)
{
    if (ClamAVScannerApp::_read_asset_image(path))
        box->setWindowIcon(QIcon(path));
}

}

void ClamAVScannerApp::show_about()
{
    auto* box = new QDialog(root);
    box->setObjectName(QStringLiteral("about_box"));
    box->setAttribute(Qt::WA_DeleteOnClose); // closing releases the grab and frees the box
    box->setWindowTitle(QStringLiteral("Om TALVIK Antivirus"));
    box->setFixedSize(ABOUT_WIDTH, ABOUT_HEIGHT);
    box->setSizeGripEnabled(false);
    box->setStyleSheet(QStringLiteral("QDialog#about_box { background-color: %1; }").arg(theme::BG_DARK));
    box->setWindowModality(Qt::ApplicationModal);
    try {
        set_about_icon(box, _get_asset_path(QStringLiteral("talvik.ico")));
    } catch (...) {
        // The box goes on without the program's icon.
    }

    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    if (logo_image) {
        auto* logo = new QLabel;
        logo->setObjectName(QStringLiteral("about_logo"));
        logo->setPixmap(*logo_image);
        logo->setFixedSize(logo_image->size());
        logo->setStyleSheet(QStringLiteral("QLabel { background-color: %1; border: none; }").arg(theme::BG_DARK));
        column->addSpacing(20);
        column->addWidget(logo, 0, Qt::AlignHCenter);
        column->addSpacing(10);
    }

    column->addWidget(about_label("about_title", QStringLiteral("TALVIK Antivirus"),
                                  theme::font(QStringLiteral("Segoe UI"), 18, true), theme::FG_PRIMARY),
                      0, Qt::AlignHCenter);

    column->addSpacing(2);
    column->addWidget(about_label("about_subtitle", QStringLiteral("Drivs med ClamAV"),
                                  theme::font(QStringLiteral("Segoe UI"), 10), theme::FG_DIM),
                      0, Qt::AlignHCenter);
    column->addSpacing(16);

    // The rule spans the width less 40 px on each side.
    auto* rule = new QFrame;
    rule->setObjectName(QStringLiteral("about_rule"));
    rule->setFrameShape(QFrame::NoFrame);
    rule->setFixedHeight(1);
    rule->setStyleSheet(QStringLiteral("QFrame#about_rule { background-color: %1; border: none; }").arg(theme::BORDER));
    auto* rule_row = new QHBoxLayout;
    rule_row->setContentsMargins(RULE_INSET, 0, RULE_INSET, 0);
    rule_row->addWidget(rule);
    column->addLayout(rule_row);

    column->addSpacing(16);
    column->addWidget(about_label("about_terms", theme::rights_terms(), theme::font(QStringLiteral("Segoe UI"), 9),
                                  theme::FG_DIM),
                      0, Qt::AlignHCenter);
    column->addSpacing(6 + 2); // below the terms, above the holder
    column->addWidget(about_label("about_holder", theme::rights_holder(),
                                  theme::font(QStringLiteral("Segoe UI"), 10, true), theme::FG_TEXT),
                      0, Qt::AlignHCenter);
    column->addSpacing(16);

    auto* close_button = new QPushButton(QStringLiteral("Stäng"));
    close_button->setObjectName(QStringLiteral("about_close"));
    theme::set_style(close_button, theme::AccentTButton);
    close_button->setAutoDefault(false);
    QObject::connect(close_button, &QPushButton::clicked, box, &QDialog::close);
    column->addWidget(close_button, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    // Whatever height is left stays empty below the button.
    column->addStretch(1);

    about_box = box;
    box->show();
}

void ClamAVScannerApp::open_manual()
{
    // The manual lies beside the assets folder of the resource base; from the
    // source tree and in a packaged build this is the one place to look.
    const QString candidate = _get_asset_path(platform::join_path(QStringLiteral(".."), QStringLiteral("manual.html")));
    const QFileInfo info(candidate);
    if (!info.exists()) {
        QMessageBox::warning(root, QStringLiteral("Manual"), QStringLiteral("Kunde inte hitta manualen (manual.html)"));
        return;
    }
    // Made from the local path, the address reads "file://" and the path with
    // blanks as they are, and a '#', '?' or '%' in a folder name stays part of
    // the path instead of starting a fragment, a query or an escape.
    const QUrl address = QUrl::fromLocalFile(QDir::cleanPath(info.absoluteFilePath()));
    QDesktopServices::openUrl(address);
}
