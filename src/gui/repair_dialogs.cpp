/*
 * Builds the modal window that offers to create or complete freshclam.conf, and holds the
 * application's methods that open it or move the updater to another configuration file. The kind
 * picks a set of texts, while the work arrives as a callable, so the dialog itself knows nothing
 * of runners. Each opening method checks its paths, wraps a runner call in a lambda and shows the
 * dialog without waiting for an answer. A click runs the lambda later, and its result decides
 * whether the dialog closes.
 */
#include "gui/repair_dialogs.h"
#include "gui/app.h"
#include "gui/dialog_widgets.h"
#include "gui/theme.h"

#include <QPointer>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace {

using dialog_widgets::classic_label;
using dialog_widgets::coloured_button;
using dialog_widgets::set_char_width;
using dialog_widgets::themed_frame;

// What differs between the two repair dialogs.
struct RepairTexts {
    QString title;
    // Width and height are lower bounds in pixels for the first size; content that needs more
    // makes the window larger.
    int width;
    int height;
    // Line breaks count here: the constructor measures each line on its own to find the label's
    // width.
    QString question;
    QString caption;
    QString action;
    QString done;
};

const RepairTexts CREATE_CONFIG{
    QStringLiteral("Skapa freshclam.conf"),
    500,
    300,
    QStringLiteral("Konfigurationsfilen freshclam.conf saknas.\n"
                   "Vill du skapa en grundläggande konfigurationsfil automatiskt?"),
    QStringLiteral("Fil som ska skapas:"),
    QStringLiteral("Skapa freshclam.conf"),
    QStringLiteral("Konfigurationsfilen har skapats!\n\nFörsök uppdatera virusdefinitioner igen."),
};

const RepairTexts FIX_CONFIG{
    QStringLiteral("Fixa freshclam.conf"),
    500,
    250,
    QStringLiteral("freshclam.conf saknar databasservrar.\n"
                   "Vill du lägga till nödvändiga servrar automatiskt?"),
    QStringLiteral("Konfigurationsfil:"),
    QStringLiteral("Lägg till databasservrar"),
    QStringLiteral("Databasservrar har lagts till!\n\nFörsök uppdatera virusdefinitioner igen."),
};

const QString CANCEL = QStringLiteral("Avbryt");
const QString DONE_TITLE = QStringLiteral("Klar");
const QString NOW_USING = QStringLiteral("freshclam kommer nu att använda: %1");
// The placeholder takes the reason, not the path.
const QString SWITCH_FAILED = QStringLiteral("Kunde inte uppdatera konfiguration: %1");

constexpr int WRAP_WIDTH = 400;
constexpr int ACTION_CHARS = 20;
constexpr int CANCEL_CHARS = 15;

const RepairTexts& texts_of(RepairDialog::Kind kind)
{
    // Every kind but CreateConfig gets the FIX_CONFIG texts, so a new kind needs its own case
    // here. The reference stays valid because both sets are namespace constants.
    return kind == RepairDialog::Kind::CreateConfig ? CREATE_CONFIG : FIX_CONFIG;
}

// The repairs run on the application's current updater runner; they need only
// its queue, so without a runner one is made for them.
std::shared_ptr<FreshclamRunner> repair_runner(const ClamAVScannerApp& app)
{
    if (app.freshclam_runner())
        return app.freshclam_runner();
    // The caller's temporary pointer is the sole owner of this runner, which therefore lasts just
    // for the one repair call.
    return std::make_shared<FreshclamRunner>(QString(), app.thread_handler()->get_queue());
}

}

// `repair` must hold a callable, since run_repair calls it without testing for an empty one.
RepairDialog::RepairDialog(Kind kind, const QString& path, Repair repair, QWidget* parent)
    : QDialog(parent)
    , kind_(kind)
    , repair_(std::move(repair))
{
    const RepairTexts& texts = texts_of(kind_);
    setObjectName(QStringLiteral("repair_dialog"));
    // Closing deletes the dialog, so it has to be created with new, and a plain pointer to it
    // dangles afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(texts.title);
    // Blocks the application's other windows even though the dialog is opened with show(), which
    // returns at once.
    setWindowModality(Qt::ApplicationModal);
    setSizeGripEnabled(true);

    auto* window_layout = new QVBoxLayout(this);
    window_layout->setContentsMargins(0, 0, 0, 0);
    auto* frame = themed_frame("repair_frame");
    window_layout->addWidget(frame);

    auto* rows = new QVBoxLayout(frame);
    rows->setContentsMargins(20, 20, 20, 20);
    rows->setSpacing(0);

    // The question, its lines centred and wrapped at 400 pixels.
    auto* question = classic_label(texts.question, theme::font(QStringLiteral("Arial"), 11), "repair_question");
    question->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    question->setWordWrap(true);
    // Width of the longest line in pixels, before any wrapping.
    int natural = 0;
    for (const QString& line : texts.question.split(QLatin1Char('\n')))
        natural = std::max(natural, question->fontMetrics().horizontalAdvance(line));
    // A longest line of 300 pixels gives a label of 304; one of 450 gives 400 and wraps. The width
    // must be fixed before the minimum height is set, which is worked out from it.
    question->setFixedWidth(std::min(WRAP_WIDTH, natural + 4));
    // Room for every wrapped line, so the layout never squeezes the rows below.
    question->setMinimumHeight(question->heightForWidth(question->width()));
    rows->addSpacing(20);
    rows->addWidget(question, 0, Qt::AlignHCenter);
    rows->addSpacing(20);

    // The labelled frame with the full path, across the width.
    auto* path_box = new QGroupBox(texts.caption);
    path_box->setObjectName(QStringLiteral("repair_path_box"));
    theme::set_style(path_box, theme::TLabelframe);
    auto* path_layout = new QVBoxLayout(path_box);
    path_layout->setContentsMargins(10, 10, 10, 10);
    path_layout->addWidget(classic_label(path, theme::font(QStringLiteral("Arial"), 9), "repair_path"), 0,
                           Qt::AlignHCenter);
    rows->addSpacing(10);
    rows->addWidget(path_box);
    rows->addSpacing(10);

    // The green action button: raised, with a hand pointer.
    auto* action_button = coloured_button(texts.action, "repair_action", "#4CAF50", 11);
    set_char_width(action_button, ACTION_CHARS);
    connect(action_button, &QPushButton::clicked, this, &RepairDialog::run_repair);
    rows->addSpacing(20);
    rows->addWidget(action_button, 0, Qt::AlignHCenter);
    rows->addSpacing(20);

    auto* cancel_button = new QPushButton(CANCEL);
    cancel_button->setObjectName(QStringLiteral("repair_cancel"));
    cancel_button->setFont(theme::font(QStringLiteral("Arial"), 10));
    // Buttons in a QDialog are auto-default, so without this Enter would press Cancel whenever it
    // has the focus.
    cancel_button->setAutoDefault(false);
    set_char_width(cancel_button, CANCEL_CHARS);
    connect(cancel_button, &QPushButton::clicked, this, &QWidget::close);
    rows->addWidget(cancel_button, 0, Qt::AlignHCenter);
    // Takes up spare height, so the rows stay together at the top when the window is enlarged.
    rows->addStretch(1);

    // The given size, or more where the content needs it (wider fonts, long paths).
    resize(QSize(texts.width, texts.height).expandedTo(minimumSizeHint()));
}

// Runs the repair inside the click handler, so the window does not repaint until it returns.
void RepairDialog::run_repair()
{
    // A failed repair has posted its error; the dialog stays for another try.
    if (!repair_())
        return;
    QMessageBox::information(this, DONE_TITLE, texts_of(kind_).done);
    // The deletion that follows closing is left to the event loop, so this method can still return
    // normally.
    close();
}

void ClamAVScannerApp::show_create_config_dialog(const std::optional<QString>& freshclam_dir,
                                                 const std::optional<QString>& freshclam_conf)
{
    // Without both paths there is nothing to create, and no place to put it.
    if (!freshclam_dir || freshclam_dir->isEmpty() || !freshclam_conf || freshclam_conf->isEmpty())
        return;
    // Copies for the lambda, which runs on a later click, when the caller's optionals may be gone.
    const QString dir = *freshclam_dir;
    const QString conf = *freshclam_conf;
    // The repair calls into this object only while it lives.
    const QPointer<QObject> scope(scope_.get());
    // `scope` is tested first, so `this` is not touched once the scope object is gone; the repair
    // then counts as failed. The runner is looked up at the click, so one replaced while the
    // dialog is open is the one used.
    auto* dialog = new RepairDialog(
        RepairDialog::Kind::CreateConfig, conf,
        [this, scope, dir, conf] { return scope && repair_runner(*this)->create_basic_config(dir, conf); }, root_);
    repair_dialog_ = dialog;
    dialog->show();
}

void ClamAVScannerApp::show_fix_config_dialog(const std::optional<QString>& config_file)
{
    if (!config_file || config_file->isEmpty())
        return;
    const QString path = *config_file;
    // Guards `this` in the lambda just as in show_create_config_dialog.
    const QPointer<QObject> scope(scope_.get());
    auto* dialog = new RepairDialog(
        RepairDialog::Kind::FixConfig, path,
        [this, scope, path] { return scope && repair_runner(*this)->update_config_with_mirrors(path); }, root_);
    repair_dialog_ = dialog;
    dialog->show();
}

// Points the updater and, if there is one, the scanner at the same file, then reports it on the
// queue.
void ClamAVScannerApp::update_freshclam_config_path(const std::optional<QString>& new_config_path)
{
    // Comes before the path check, so without an updater runner even an empty path posts nothing.
    if (!freshclam_runner_)
        return;
    if (!new_config_path || new_config_path->isEmpty()) {
        thread_handler_->get_queue()->post(MessageKind::Error,
                                           SWITCH_FAILED.arg(QStringLiteral("ingen sökväg angavs")));
        // Both runners keep the configuration they had.
        return;
    }
    freshclam_runner_->config_file = std::optional<QString>(*new_config_path);
    // The scanner reads the signatures where this configuration puts them.
    if (clamav_runner_)
        clamav_runner_->updater_config = *new_config_path;
    thread_handler_->get_queue()->post(MessageKind::Info, NOW_USING.arg(*new_config_path));
}
