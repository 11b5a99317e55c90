#include "gui/about_box.h"
#include "gui/app.h"
#include "gui/theme.h"
#include "platform/platform.h"
#include "scanner/about_versions.h"
#include "scanner/signature_info.h"
#include "utils/worker.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <memory>

namespace {

constexpr int ABOUT_WIDTH = 420;
constexpr int ABOUT_HEIGHT = 360;
constexpr int RULE_INSET = 40;

// A plain label on the box's background, in the given font and colour.
QLabel* about_label(const char* name, const QString& text, const QFont& font, QLatin1StringView colour)
{
    auto* label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background-color: %2; border: none;"
                                        " padding: 0px; margin: 0px; }")
                             .arg(colour, theme::BG_DARK));
    return label;
}

}

AboutBox::AboutBox(const std::optional<QPixmap>& logo, const QString& icon_path, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("about_box"));
    setAttribute(Qt::WA_DeleteOnClose); // closing releases the grab and frees the box
    setWindowTitle(QStringLiteral("Om TALVIK Antivirus"));
    setFixedSize(ABOUT_WIDTH, ABOUT_HEIGHT);
    setSizeGripEnabled(false);
    setStyleSheet(QStringLiteral("QDialog#about_box { background-color: %1; }").arg(theme::BG_DARK));
    setWindowModality(Qt::ApplicationModal);
    // A missing or unreadable icon leaves the box without one, without a word.
    if (!QImageReader(icon_path).read().isNull())
        setWindowIcon(QIcon(icon_path));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    if (logo) {
        auto* logo_label = theme::image_label(*logo, QStringLiteral("about_logo"), theme::BG_DARK);
        column->addSpacing(20);
        column->addWidget(logo_label, 0, Qt::AlignHCenter);
        column->addSpacing(10);
    }

    column->addWidget(about_label("about_title", QStringLiteral("TALVIK Antivirus"),
                                  theme::font(QStringLiteral("Segoe UI"), 18, true), theme::FG_PRIMARY),
                      0, Qt::AlignHCenter);

    column->addSpacing(2);
    column->addWidget(about_label("about_subtitle", QStringLiteral("Drivs med ClamAV"),
                                  theme::font(QStringLiteral("Segoe UI"), 10), theme::FG_DIM),
                      0, Qt::AlignHCenter);
    column->addSpacing(4);
    column->addWidget(about_label("about_versions", about_versions::pending_lines().join(QLatin1Char('\n')),
                                  theme::font(QStringLiteral("Segoe UI"), 9), theme::FG_DIM),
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
    column->addWidget(
        about_label("about_terms", theme::rights_terms(), theme::font(QStringLiteral("Segoe UI"), 9), theme::FG_DIM), 0,
        Qt::AlignHCenter);
    column->addSpacing(6 + 2); // below the terms, above the holder
    column->addWidget(about_label("about_holder", theme::rights_holder(),
                                  theme::font(QStringLiteral("Segoe UI"), 10, true), theme::FG_TEXT),
                      0, Qt::AlignHCenter);
    column->addSpacing(16);

    auto* close_button = new QPushButton(QStringLiteral("Stäng"));
    close_button->setObjectName(QStringLiteral("about_close"));
    theme::set_style(close_button, theme::AccentTButton);
    close_button->setAutoDefault(false);
    connect(close_button, &QPushButton::clicked, this, &QWidget::close);
    column->addWidget(close_button, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    // Whatever height is left stays empty below the button.
    column->addStretch(1);
}

void AboutBox::set_versions(const QStringList& lines)
{
    if (auto* label = findChild<QLabel*>(QStringLiteral("about_versions")))
        label->setText(lines.join(QLatin1Char('\n')));
}

void ClamAVScannerApp::show_about()
{
    auto* box = new AboutBox(logo_image_, _get_asset_path(QStringLiteral("talvik.ico")), root_);
    about_box_ = box;
    box->show();
    // The scanner is asked on a worker: the box opens at once and fills in.
    const QString clamscan = clamav_runner_ ? clamav_runner_->clamscan_path : QString();
    const QString folder = clamav_runner_ ? signature_info::folder_in_use(*clamav_runner_) : QString();
    // The pointer is only ever read on the GUI thread.
    auto target = std::make_shared<QPointer<AboutBox>>(box);
    Worker::start([clamscan, folder, target] {
        const QStringList lines = about_versions::gather(clamscan, folder);
        QMetaObject::invokeMethod(qApp, [target, lines] {
            if (*target)
                (*target)->set_versions(lines);
        });
    });
}

void ClamAVScannerApp::open_manual()
{
    // The manual lies beside the assets folder of the resource base; from the
    // source tree and in a packaged build this is the one place to look.
    const QString candidate = _get_asset_path(platform::join_path(QStringLiteral(".."), QStringLiteral("manual.html")));
    const QFileInfo info(candidate);
    if (!info.exists()) {
        QMessageBox::warning(root_, QStringLiteral("Manual"),
                             QStringLiteral("Kunde inte hitta manualen (manual.html)"));
        return;
    }
    // Made from the local path, the address reads "file://" and the path with
    // blanks as they are, and a '#', '?' or '%' in a folder name stays part of
    // the path instead of starting a fragment, a query or an escape.
    const QString path = QDir::cleanPath(info.absoluteFilePath());
    const QUrl address = QUrl::fromLocalFile(path);
    if (QDesktopServices::openUrl(address))
        return;
    // No browser or file viewer to hand it to: say where the manual is, so
    // that it can be opened by hand.
    QMessageBox box(
        QMessageBox::Warning, QStringLiteral("Manual"),
        QStringLiteral("Ingen webbläsare kunde öppna manualen. Öppna filen själv:\n%1").arg(platform::native(path)),
        QMessageBox::Ok, root_);
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.exec();
}
