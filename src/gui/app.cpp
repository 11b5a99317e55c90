#include "gui/app.h"
#include "build_config.h"
#include "platform/platform.h"
#include "utils/console.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <stdexcept>

#ifndef TALVIK_SOURCE_DIR
#define TALVIK_SOURCE_DIR "."
#endif

namespace {

constexpr int REFRESH_INTERVAL_MS = 500;

// One row of the button table.
struct ButtonSpec {
    const char* symbol;
    const char* words;
    const char* style;
    void (ClamAVScannerApp::*command)();
};

QLabel* plain_label(const QString& text, QWidget* parent = nullptr)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText); // file names and tool output are never markup
    return label;
}

QFrame* classic_card(const char* name)
{
    auto* card = new QFrame;
    card->setObjectName(QString::fromLatin1(name));
    card->setStyleSheet(QStringLiteral("QFrame#%1 { background-color: %2; border: 1px solid %3; }")
                            .arg(QString::fromLatin1(name), theme::BG_CARD, theme::BORDER));
    return card;
}

}

ClamAVScannerApp::ClamAVScannerApp(MainWindow* main_window, Options options)
    : root(main_window)
    , options_(std::move(options))
{
    root->setWindowTitle(QStringLiteral("TALVIK Antivirus"));
    root->resize(900, 700);
    root->setMinimumSize(800, 600);
    root->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    _apply_theme();
    _set_window_icon();
    settings = std::make_unique<Settings>(
        options_.standard_paths.value_or(Settings::StandardPaths::platform_defaults()));
    thread_handler.reset();
    clamav_runner.reset();
    freshclam_runner.reset();
    current_target.reset();
    scan_thread.reset();
    update_thread.reset();
    _load_logo();
    check_configuration();
    create_widgets();
    thread_handler = std::make_unique<ThreadHandler>(root, log_text, status_label);
    QObject::connect(thread_handler.get(), &ThreadHandler::create_config_needed, root,
                     [this](const std::optional<QString>& dir, const std::optional<QString>& conf) {
                         show_create_config_dialog(dir, conf);
                     });
    QObject::connect(thread_handler.get(), &ThreadHandler::update_freshclam_config, root,
                     [this](const std::optional<QString>& path) { update_freshclam_config_path(path); });
    QObject::connect(thread_handler.get(), &ThreadHandler::fix_config_needed, root,
                     [this](const std::optional<QString>& conf) { show_fix_config_dialog(conf); });
    if (settings->is_configured()) {
        clamav_runner = make_clamav_runner(settings->get_clamscan_path().value_or(QString()));
        freshclam_runner = make_freshclam_runner(settings->get_freshclam_path().value_or(QString()));
    }
}

ClamAVScannerApp::~ClamAVScannerApp()
{
    if (thread_handler)
        QObject::disconnect(thread_handler.get(), nullptr, root, nullptr);
    // The dialogs call back into this object; none may outlive it.
    delete setup_dialog.data();
    delete about_box.data();
    delete repair_dialog.data();
}

std::shared_ptr<ClamAVRunner> ClamAVScannerApp::make_clamav_runner(const QString& clamscan_path)
{
    auto runner = std::make_shared<ClamAVRunner>(clamscan_path, thread_handler->get_queue());
    runner->database_dir = settings->get_database_dir();
    runner->updater_config = settings->get_freshclam_config_path();
    return runner;
}

std::shared_ptr<FreshclamRunner> ClamAVScannerApp::make_freshclam_runner(const QString& freshclam_path)
{
    auto runner = std::make_shared<FreshclamRunner>(freshclam_path, thread_handler->get_queue());
    runner->config_file = std::optional<QString>(settings->get_freshclam_config_path());
    return runner;
}

void ClamAVScannerApp::_apply_theme()
{
    theme::apply(*qApp);
    theme::set_style(root, theme::TFrame);
}

QString ClamAVScannerApp::_get_asset_path(const QString& file_name) const
{
    QString base;
    if (options_.resource_base) {
        base = *options_.resource_base;
    } else {
        // A packaged build keeps its data beside bin/, under share/.
        const QString packaged = QDir::cleanPath(QCoreApplication::applicationDirPath()
                                                 + QStringLiteral("/../") + QStringLiteral(TALVIK_DATA_SUBDIR));
        base = QFileInfo::exists(packaged + QStringLiteral("/assets")) ? packaged
                                                                        : QStringLiteral(TALVIK_SOURCE_DIR);
    }
    return platform::join_path(platform::join_path(platform::native(base), QStringLiteral("assets")), file_name);
}

std::optional<QImage> ClamAVScannerApp::_read_asset_image(const QString& path)
{
    if (!QFileInfo::exists(path))
        return std::nullopt;
    QImageReader reader(path);
    const QImage image = reader.read();
    if (image.isNull())
        throw std::runtime_error(reader.errorString().toStdString());
    return image;
}

void ClamAVScannerApp::_set_window_icon()
{
    try {
        const QString path = _get_asset_path(QStringLiteral("talvik.ico"));
        if (_read_asset_image(path))
            root->setWindowIcon(QIcon(path));
    } catch (const std::exception& e) {
        console::print(QStringLiteral("Kunde inte ladda ikon: %1").arg(QString::fromUtf8(e.what())));
    }
}

void ClamAVScannerApp::_load_logo()
{
    logo_image.reset();
    try {
        if (const auto image = _read_asset_image(_get_asset_path(QStringLiteral("talvik_logo_small.png"))))
            logo_image = QPixmap::fromImage(*image);
    } catch (const std::exception& e) {
        console::print(QStringLiteral("Kunde inte ladda logotyp: %1").arg(QString::fromUtf8(e.what())));
    }
}

void ClamAVScannerApp::create_widgets()
{
    auto* window_layout = new QVBoxLayout(root);
    window_layout->setContentsMargins(0, 0, 0, 0);

    // Row 0: the outer frame.
    auto* outer = new QFrame;
    outer->setObjectName(QStringLiteral("outer_frame"));
    theme::set_style(outer, theme::TFrame);
    window_layout->addWidget(outer);
    auto* rows = new QVBoxLayout(outer);
    rows->setContentsMargins(15, 15, 15, 15);
    rows->setSpacing(0);

    // Row 1: header card with logo and the two title lines.
    auto* header = classic_card("header_card");
    auto* header_row = new QHBoxLayout(header);
    header_row->setContentsMargins(16, 14, 16, 14);
    header_row->setSpacing(0);
    header_row->addStretch(1);
    if (logo_image) {
        auto* logo = new QLabel;
        logo->setObjectName(QStringLiteral("header_logo"));
        logo->setPixmap(*logo_image);
        logo->setFixedSize(logo_image->size());
        logo->setStyleSheet(QStringLiteral("background-color: %1; border: none;").arg(theme::BG_CARD));
        header_row->addWidget(logo, 0, Qt::AlignVCenter);
        header_row->addSpacing(16);
    }
    auto* title_block = new QVBoxLayout;
    title_block->setSpacing(0);
    auto* title = plain_label(QStringLiteral("TALVIK Antivirus"));
    title->setObjectName(QStringLiteral("header_title"));
    title->setFont(theme::font(QStringLiteral("Segoe UI"), 22, true));
    title->setStyleSheet(QStringLiteral("color: %1; background-color: %2; border: none;")
                             .arg(theme::FG_PRIMARY, theme::BG_CARD));
    auto* subtitle = plain_label(QStringLiteral("Powered by ClamAV"));
    subtitle->setObjectName(QStringLiteral("header_subtitle"));
    subtitle->setFont(theme::font(QStringLiteral("Segoe UI"), 10));
    subtitle->setStyleSheet(QStringLiteral("color: %1; background-color: %2; border: none;")
                                .arg(theme::FG_DIM, theme::BG_CARD));
    title_block->addWidget(title, 0, Qt::AlignLeft);
    title_block->addWidget(subtitle, 0, Qt::AlignLeft);
    header_row->addLayout(title_block);
    header_row->addStretch(1);
    rows->addWidget(header);
    rows->addSpacing(12);

    const ButtonSpec buttons[] = {
        {"\U0001F4C1", "Välj fil", theme::SecondaryTButton, &ClamAVScannerApp::select_file},
        {"\U0001F4C2", "Välj mapp", theme::SecondaryTButton, &ClamAVScannerApp::select_folder},
        {"\u26A1", "Snabbskanning", theme::AccentTButton, &ClamAVScannerApp::quick_scan},
        {"\U0001F50D", "Starta skanning", theme::AccentTButton, &ClamAVScannerApp::start_scan},
        {"\u26D4", "Avbryt", theme::DangerTButton, &ClamAVScannerApp::stop_scan},
        {"\U0001F504", "Uppdatera definitioner", theme::SecondaryTButton, &ClamAVScannerApp::update_database},
        {"\u2699", "Konfigurera", theme::SecondaryTButton, &ClamAVScannerApp::reconfigure_clamav},
        {"\U0001F5D1", "Rensa", theme::SecondaryTButton, &ClamAVScannerApp::clear_log},
        {"\U0001F4D6", "Manual", theme::SecondaryTButton, &ClamAVScannerApp::open_manual},
        {"\u2139", "Om", theme::SecondaryTButton, &ClamAVScannerApp::show_about},
    };
    QList<QPushButton*> made;
    auto make_button = [&](const ButtonSpec& row) {
        const QString words = QString::fromUtf8(row.words);
        auto* button = new QPushButton(QString::fromUtf8(row.symbol) + QLatin1Char(' ') + words);
        button->setAccessibleName(words);
        button->setObjectName(QStringLiteral("button_") + QString::number(made.size() + 1));
        theme::set_style(button, row.style);
        button->setCursor(Qt::ArrowCursor);
        button->setFocusPolicy(Qt::StrongFocus);
        const auto command = row.command;
        QObject::connect(button, &QPushButton::clicked, root, [this, command] { (this->*command)(); });
        made.append(button);
        return button;
    };
    auto button_card = [&](const char* name, int first, int last) {
        auto* card = classic_card(name);
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(10, 8, 10, 8);
        row->setSpacing(6);
        for (int i = first; i <= last; ++i)
            row->addWidget(make_button(buttons[i]));
        row->addStretch(1);
        return card;
    };

    // Row 2: selection card with buttons 1 to 3.
    rows->addWidget(button_card("selection_card", 0, 2));
    rows->addSpacing(6);

    // Row 3: the target line.
    target_label = plain_label(QStringLiteral("  Inget mål valt"));
    target_label->setObjectName(QStringLiteral("target_label"));
    target_label->setFont(theme::font(QStringLiteral("Consolas"), 9));
    target_label->setStyleSheet(QStringLiteral("color: %1; background-color: %2; border: 1px solid %3;"
                                               " padding: 4px 8px;")
                                    .arg(theme::FG_DIM, theme::BG_PANEL, theme::BORDER));
    target_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    rows->addWidget(target_label);
    rows->addSpacing(8);

    // Row 4: action card with buttons 4 to 10.
    rows->addWidget(button_card("action_card", 3, 9));
    rows->addSpacing(8);
    scan_button = made[3];
    stop_button = made[4];
    update_button = made[5];
    stop_button->setEnabled(false);

    // Row 5: the status line.
    status_label = plain_label(QStringLiteral("  Status: Redo"));
    status_label->setObjectName(QStringLiteral("status_label"));
    status_label->setFont(theme::font(QStringLiteral("Segoe UI"), 9, true));
    status_label->setStyleSheet(QStringLiteral("color: %1; background-color: %2; border: 1px solid %3;"
                                               " padding: 3px 8px;")
                                    .arg(theme::FG_ACCENT, theme::BG_PANEL, theme::BORDER));
    status_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    rows->addWidget(status_label);
    rows->addSpacing(6);

    // Row 6: the log frame with the log view and its scroll bar.
    auto* log_frame = new QGroupBox(QStringLiteral("  Logg / Resultat  "));
    log_frame->setObjectName(QStringLiteral("log_frame"));
    theme::set_style(log_frame, theme::TLabelframe);
    log_frame->setFont(theme::font(QStringLiteral("Segoe UI"), 10, true));
    auto* log_frame_layout = new QVBoxLayout(log_frame);
    log_frame_layout->setContentsMargins(0, 0, 0, 0);
    auto* inner = new QFrame;
    theme::set_style(inner, theme::TFrame);
    auto* inner_layout = new QHBoxLayout(inner);
    inner_layout->setContentsMargins(0, 0, 0, 0);
    log_text = new QPlainTextEdit;
    log_text->setObjectName(QStringLiteral("log_text"));
    log_text->setReadOnly(true);
    log_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    log_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log_text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    log_text->setTabChangesFocus(true);
    log_text->setUndoRedoEnabled(false);
    log_text->setFont(theme::font(QStringLiteral("Consolas"), 9));
    log_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log_text->setStyleSheet(QStringLiteral("QPlainTextEdit#log_text { color: %1; background-color: %2;"
                                           " border: 1px solid %3; padding: 6px 8px;"
                                           " selection-background-color: %4; selection-color: white; }")
                                .arg(theme::FG_TEXT, theme::BG_INPUT, theme::BORDER, theme::BTN_BG));
    inner_layout->addWidget(log_text);
    log_frame_layout->addWidget(inner);
    rows->addWidget(log_frame, 1);
    rows->addSpacing(6);

    // Row 7: the indeterminate progress bar, still at start.
    auto* bar = new QProgressBar;
    bar->setObjectName(QStringLiteral("progress_bar"));
    bar->setTextVisible(false);
    theme::set_style(bar, theme::GreenProgressbar);
    progress_bar = std::make_unique<IndeterminateBar>(bar);
    progress_bar->stop();
    rows->addWidget(bar);
    rows->addSpacing(4);

    // Row 8: the footer.
    auto* footer = new QFrame;
    footer->setObjectName(QStringLiteral("footer"));
    footer->setStyleSheet(QStringLiteral("QFrame#footer { background-color: %1; border: none; }").arg(theme::BG_DARK));
    auto* footer_layout = new QVBoxLayout(footer);
    footer_layout->setContentsMargins(0, 0, 0, 0);
    footer_layout->setSpacing(1);
    auto* version = plain_label(QStringLiteral("TALVIK Antivirus v1.0 | Powered by ClamAV"));
    version->setObjectName(QStringLiteral("footer_version"));
    version->setFont(theme::font(QStringLiteral("Segoe UI"), 8));
    version->setStyleSheet(QStringLiteral("color: %1; background-color: %2;").arg(theme::FG_DIM, theme::BG_DARK));
    version->setAlignment(Qt::AlignCenter);
    auto* rights = plain_label(theme::rights_footer());
    rights->setObjectName(QStringLiteral("footer_rights"));
    rights->setFont(theme::font(QStringLiteral("Segoe UI"), 7));
    rights->setStyleSheet(QStringLiteral("color: #555555; background-color: %1;").arg(theme::BG_DARK));
    rights->setAlignment(Qt::AlignCenter);
    footer_layout->addWidget(version);
    footer_layout->addWidget(rights);
    rows->addWidget(footer);

    // Keyboard: the ten buttons in the order they stand, then the log view.
    for (int i = 0; i + 1 < made.size(); ++i)
        QWidget::setTabOrder(made[i], made[i + 1]);
    QWidget::setTabOrder(made.last(), log_text);
    made.first()->setFocus();

    refresh_timer_ = new QTimer(root);
    refresh_timer_->setSingleShot(true);
    refresh_timer_->setInterval(REFRESH_INTERVAL_MS);
    QObject::connect(refresh_timer_, &QTimer::timeout, root, [this] { update_ui_state(); });
}

void ClamAVScannerApp::update_ui_state()
{
    const bool scan_active = clamav_runner && clamav_runner->is_active();
    const bool update_active = freshclam_runner && freshclam_runner->is_active();
    scan_button->setEnabled(!scan_active);
    update_button->setEnabled(!update_active);
    stop_button->setEnabled(scan_active || update_active);
    if (scan_active || update_active)
        progress_bar->start();
    else
        progress_bar->stop();
    refresh_timer_->start();
}

void ClamAVScannerApp::on_closing()
{
    if (clamav_runner)
        clamav_runner->stop();
    if (freshclam_runner)
        freshclam_runner->stop();
    if (thread_handler)
        thread_handler->stop_polling();
    root->hide();
    root->deleteLater();
}

void ClamAVScannerApp::clear_log()
{
    if (thread_handler)
        thread_handler->clear_log();
}
