/*
 * Tests the About box, the command that opens the manual, the rights notice and the shipped
 * artwork against a real application object. The tests that need the application build a fixture,
 * which makes a temporary home, stub scanner programs and a resource folder, and then steer it
 * through the window or by direct calls. What leaves the program is caught at its edge: file URLs
 * by a handler, message boxes by an answerer, colours by grabbing the drawn widgets. Since the box
 * fills in its versions after it opens, tests that read them first wait until the ellipsis is
 * gone. Resource files must be in place before the command that reads them runs.
 */
#include "gui/app.h"
#include "gui/theme.h"
#include "support/gui_support.h"
#include "support/test_support.h"
#include "support/signature_support.h"
#include "build_config.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QPlainTextEdit>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QWindow>
#include <QtTest>

namespace {

// The pieces are joined at compile time, so TALVIK_FIXTURES_DIR must be a string literal. The path
// climbs two levels from the fixtures folder to reach the assets of the source tree.
const QString SOURCE_ASSETS = QStringLiteral(TALVIK_FIXTURES_DIR "/../../assets");

// Stand-in executables, so that no setup dialog opens, and a resource folder
// with or without the program's artwork.
struct AboutFixture {
    // Declared first because the initialiser of resources reads env.home(). It is also destroyed
    // last, so the temporary home outlives the application and the window that use it.
    TempEnvironment env;
    ConsoleCapture console;
    QString resources = env.home() + QStringLiteral("/res");
    MainWindow* root = nullptr;
    // The app is owned here while root is a raw pointer, so the destructor has to release the two
    // by hand and in its own order.
    std::unique_ptr<ClamAVScannerApp> app;

    // prepare receives the assets folder after it is made and before the application is
    // constructed, so what it writes is there from the application's first look. A non-empty
    // resource_base replaces the default folder inside the temporary home.
    explicit AboutFixture(const std::function<void(const QString& assets)>& prepare = {},
                          const QString& resource_base = {})
    {
        if (!resource_base.isEmpty())
            resources = resource_base;
        const QString bin = env.home() + QStringLiteral("/bin");
        QDir().mkpath(bin);
        QDir().mkpath(resources + QStringLiteral("/assets"));
        // Calling an empty std::function throws, and the default argument is an empty one.
        if (prepare)
            prepare(resources + QStringLiteral("/assets"));
        ClamAVScannerApp::Options o;
        // Both scripts hold nothing but the interpreter line, so they exit with 0 and print
        // nothing. A test that needs an answer from the scanner overwrites the script later.
        o.standard_paths = Settings::StandardPaths{write_script(bin, QStringLiteral("clamscan"), QStringLiteral("#!/bin/sh\n")),
                                                   write_script(bin, QStringLiteral("freshclam"), QStringLiteral("#!/bin/sh\n"))};
        o.resource_base = resources;
        root = new MainWindow;
        app = std::make_unique<ClamAVScannerApp>(root, o);
    }
    // Runs from the outside in: the box goes while the application can still be asked for it, then
    // the application, and last the main window it was built on.
    ~AboutFixture()
    {
        if (app && app->about_box())
            delete app->about_box();
        app.reset();
        delete root;
    }
    // The number becomes part of the object name, so 10 looks for "button_10". In these tests 10
    // opens the About box and 9 the manual. The result is null when there is no such button.
    QPushButton* button(int number) const
    {
        return root->findChild<QPushButton*>(QStringLiteral("button_%1").arg(number));
    }
    // Counts the boxes that exist below the main window, visible or not, so one that was closed
    // but not yet deleted still counts.
    int open_boxes() const { return root->findChildren<QDialog*>(QStringLiteral("about_box")).size(); }
};

void copy_asset(const QString& assets, const QString& name)
{
    // QFile::copy refuses to overwrite, so the target must not exist yet. A failed QVERIFY leaves
    // just this helper: the failure is recorded, but the calling test runs on.
    QVERIFY(QFile::copy(SOURCE_ASSETS + QLatin1Char('/') + name, assets + QLatin1Char('/') + name));
}

// A click that goes the way a user's does, through the window system, so the
// input grab of a modal window applies to it.
void user_click(QWidget* widget)
{
    // A widget has a window handle once its native window was created, so the window must have
    // been shown before the click.
    QWindow* window = widget->window()->windowHandle();
    QVERIFY(window);
    // The event is sent to the window and not to the widget, so the widget's centre has to be
    // given in the window's coordinates.
    const QPoint at = widget->mapTo(widget->window(), widget->rect().center());
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at);
    QCoreApplication::processEvents();
}

// Counts the pixels of one exact colour in a widget as it is drawn.
int pixels_of(QWidget* widget, QLatin1StringView colour)
{
    // RGB32 makes each pixel opaque, as QColor::rgb() is, so the two values can be compared whole.
    // Blended pixels at the edges of letters do not match and are not counted.
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb wanted = QColor(colour).rgb();
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixel(x, y) == wanted ? 1 : 0;
    return n;
}

// The point is looked up in the grabbed image, so it means image pixels. These equal widget
// coordinates as long as the display is not scaled.
QColor pixel_at(QWidget* widget, QPoint at)
{
    return widget->grab().toImage().pixelColor(at);
}

// Records the addresses handed to the platform for "file" URLs.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Qt finds the receiver by the method's name, so "open" must match the slot below, and the
    // class needs Q_OBJECT. While this object lives, file URLs end up in its list and no browser
    // starts.
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // The registration holds for the whole process, so it is taken back before the object it
    // points to is gone.
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.append(url); }
};

}

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills the table for
// the test of the same name, which then runs once per row with a new fixture.
class TestAboutBox : public QObject {
    Q_OBJECT
private slots:
    void elementsInOrder_data()
    {
        QTest::addColumn<bool>("with_logo");
        QTest::newRow("with logo") << true;
        QTest::newRow("without logo") << false;
    }

    // The table of the About box: order, spacing, texts, fonts and colours.
    void elementsInOrder()
    {
        QFETCH(bool, with_logo);
        // The lambda is called inside the fixture's constructor, so its reference to with_logo is
        // still valid then.
        AboutFixture f([&](const QString& assets) {
            if (with_logo)
                copy_asset(assets, QStringLiteral("talvik_logo_small.png"));
        });
        f.root->show();
        f.app->show_about();
        QDialog* box = f.app->about_box();
        QVERIFY(box);
        // Geometry and colours are read below, so the box must really be on the screen first.
        QVERIFY(QTest::qWaitForWindowExposed(box));

        QCOMPARE(box->windowTitle(), QStringLiteral("Om TALVIK Antivirus"));
        QCOMPARE(box->parentWidget(), f.root);
        QVERIFY(box->isWindow());
        QCOMPARE(box->windowHandle()->transientParent(), f.root->windowHandle());
        // Equal minimum, maximum and current sizes mean that the box cannot be resized.
        QCOMPARE(box->size(), QSize(420, 360));
        QCOMPARE(box->minimumSize(), QSize(420, 360));
        QCOMPARE(box->maximumSize(), QSize(420, 360));
        QCOMPARE(box->windowModality(), Qt::ApplicationModal);
        QCOMPARE(QApplication::activeModalWidget(), box);

        auto* logo = box->findChild<QLabel*>(QStringLiteral("about_logo"));
        auto* title = box->findChild<QLabel*>(QStringLiteral("about_title"));
        auto* subtitle = box->findChild<QLabel*>(QStringLiteral("about_subtitle"));
        auto* versions = box->findChild<QLabel*>(QStringLiteral("about_versions"));
        auto* rule = box->findChild<QFrame*>(QStringLiteral("about_rule"));
        auto* terms = box->findChild<QLabel*>(QStringLiteral("about_terms"));
        auto* holder = box->findChild<QLabel*>(QStringLiteral("about_holder"));
        auto* close = box->findChild<QPushButton*>(QStringLiteral("about_close"));
        // The logo is left out of this check because one row expects it to be missing; the next
        // line compares its presence with the row.
        QVERIFY(title && subtitle && versions && rule && terms && holder && close);
        QCOMPARE(logo != nullptr, with_logo);

        // Stacked from the top with the gaps of the table, the versions below
        // the engine's line; all centred but the rule.
        QVERIFY(wait_until([&] { return !versions->text().contains(QStringLiteral("…")); }));
        QList<QWidget*> column{title, subtitle, versions, rule, terms, holder, close};
        // gaps[i] is the space between column[i] and column[i + 1]: 2 between title and subtitle,
        // 4 down to the versions, 16 on each side of the rule, 8 between terms and holder, 16
        // above the button. The list must stay one shorter than the column.
        QList<int> gaps{2, 4, 16, 16, 6 + 2, 16};
        if (with_logo) {
            QCOMPARE(logo->y(), 20);
            QCOMPARE(logo->pixmap().size(), f.app->logo_image()->size());
            QCOMPARE(logo->size(), f.app->logo_image()->size()); // its own size, unscaled
            // Both lists grow at the front, so the 10 becomes the gap between logo and title and
            // the other pairs keep their partners.
            column.prepend(logo);
            gaps.prepend(10);
        } else {
            QCOMPARE(title->y(), 0); // at the top edge
        }
        // The lower edge is taken as y plus height, because QRect::bottom() lies one pixel higher.
        // A title at y 0 with height 30 and a gap of 2 puts the subtitle at 32.
        for (int i = 0; i + 1 < column.size(); ++i)
            QCOMPARE(column[i + 1]->y() - (column[i]->y() + column[i]->height()), gaps[i]);
        // 210 is half the width of 420. One pixel of tolerance covers the rounding for odd and
        // even widths.
        for (QWidget* w : column) {
            if (w != rule)
                QVERIFY2(qAbs(w->geometry().center().x() - 210) <= 1, qPrintable(w->objectName()));
        }
        QVERIFY(close->geometry().bottom() + 16 < 360);
        // Starting at 40 and 340 wide, the rule ends at 380 and leaves 40 on the right as well.
        QCOMPARE(rule->geometry(), QRect(40, rule->y(), 340, 1));

        // Texts, fonts and colours of the plain elements, as drawn.
        struct Expect {
            QLabel* label;
            QString text;
            int points;
            bool bold;
            QLatin1StringView colour;
        };
        // The versions row expects whatever text the label has, since versionsShown checks the
        // wording. For that label the format, font and colour are what counts here.
        const QList<Expect> labels{
            {title, QStringLiteral("TALVIK Antivirus"), 18, true, theme::FG_PRIMARY},
            {subtitle, QStringLiteral("Drivs med ClamAV"), 10, false, theme::FG_DIM},
            {versions, versions->text(), 9, false, theme::FG_DIM},
            {terms, theme::rights_terms(), 9, false, theme::FG_DIM},
            {holder, theme::rights_holder(), 10, true, theme::FG_TEXT},
        };
        for (const Expect& e : labels) {
            const QByteArray name = e.label->objectName().toUtf8();
            QCOMPARE(e.label->text(), e.text);
            QCOMPARE(e.label->textFormat(), Qt::PlainText);
            QCOMPARE(e.label->font().families().value(0), QStringLiteral("Segoe UI"));
            QCOMPARE(e.label->font().pointSize(), e.points);
            QCOMPARE(e.label->font().bold(), e.bold);
            // The corner lies outside the letters, so it shows the background. The next check
            // wants more than ten pixels in the exact text colour, enough to prove the colour is
            // used without depending on how the font is smoothed.
            QVERIFY2(pixel_at(e.label, {0, 0}) == QColor(theme::BG_DARK), name.constData());
            QVERIFY2(pixels_of(e.label, e.colour) > 10, name.constData());
        }
        // Two line breaks make three lines. The label itself being centred would still leave its
        // shorter lines at the left, hence the check of the alignment inside it.
        QCOMPARE(terms->text().count(QLatin1Char('\n')), 2);
        QVERIFY(terms->alignment() & Qt::AlignHCenter);
        QVERIFY(!holder->text().contains(QLatin1Char('\n')));
        // The rule is 340 by 1, so 340 matches mean that the whole of it has the border colour.
        QCOMPARE(pixels_of(rule, theme::BORDER), 340);
        if (with_logo)
            QVERIFY(pixel_at(logo, {0, 0}) == QColor(theme::BG_DARK)); // the artwork's transparent corner

        QCOMPARE(close->text(), QStringLiteral("Stäng"));
        QCOMPARE(theme::style_of(close), QString(theme::AccentTButton));
        // Two pixels in from the corner is past the edge of the button and still clear of its
        // text. The box is probed the same way near its lower left corner, in row 357 of 360.
        QVERIFY(pixel_at(close, {2, 2}) == QColor(theme::BTN_BG));
        QVERIFY(pixel_at(box, {2, 357}) == QColor(theme::BG_DARK));
    }

    // The program's, ClamAV's and the signatures' versions, the last with
    // their date, as the scanner and the database headers in use say them;
    // asked while the box is already open.
    void versionsShown_data()
    {
        QTest::addColumn<QByteArray>("answer"); // what the scanner's --version prints; empty: it fails
        QTest::addColumn<QString>("engine_line");
        // The engine's line keeps what stands before the first slash; the signature number and
        // date in the scanner's answer are not taken over into it.
        QTest::newRow("with signature versions") << QByteArray("ClamAV 1.4.6/27500/Tue Dec 15 08:24:03 2026")
                                                 << "ClamAV 1.4.6";
        QTest::newRow("without signatures loaded") << QByteArray("ClamAV 1.0.7") << "ClamAV 1.0.7";
        QTest::newRow("scanner that fails") << QByteArray() << "ClamAV: okänd version";
        // This script exits with 0, so success alone is not enough: text that is no ClamAV version
        // must give the unknown version too.
        QTest::newRow("something else") << QByteArray("clamscan: command not found")
                                        << "ClamAV: okänd version";
    }
    void versionsShown()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, engine_line);
        AboutFixture f;
        const QString bin = f.env.home() + QStringLiteral("/bin");
        // Replaces the silent script of the fixture at the same path, before the box is opened and
        // asks. The answer stands in single quotes in the shell, so a row must not contain one.
        // For an empty answer the script writes to the error output and exits with 2.
        write_script(bin, QStringLiteral("clamscan"),
                     answer.isEmpty() ? QStringLiteral("#!/bin/sh\necho broken >&2\nexit 2\n")
                                      : QStringLiteral("#!/bin/sh\necho '%1'\n").arg(QString::fromUtf8(answer)));
        const QString database = f.env.home() + QStringLiteral("/TALVIK_Antivirus/database");
        QDir().mkpath(database);
        const QDateTime daily_built(QDate(2026, 12, 15), QTime(12, 0), Qt::UTC);
        // The two databases have different dates on purpose: the last line is expected to show
        // that of daily, 2026, and not the one of main, 2021.
        write_file(database + QStringLiteral("/daily.cvd"), signature_support::cvd(27500, daily_built));
        write_file(database + QStringLiteral("/main.cvd"),
                   signature_support::cvd(62, QDateTime(QDate(2021, 9, 16), QTime(15, 0), Qt::UTC)));
        f.app->show_about();
        auto* versions = f.app->about_box()->findChild<QLabel*>(QStringLiteral("about_versions"));
        QVERIFY(versions);
        QVERIFY(wait_until([&] { return !versions->text().contains(QStringLiteral("…")); }));
        const QStringList lines = versions->text().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QStringLiteral("Version " TALVIK_VERSION));
        QCOMPARE(lines[1], engine_line);
        // The date is expected in local time. Noon UTC on 15 December gives 2026-12-15 in most
        // zones but the 16th far enough east, so the expected text is converted and not written
        // out.
        QCOMPARE(lines[2], QStringLiteral("Signaturer: daily 27500, main 62 (%1)")
                               .arg(daily_built.toLocalTime().toString(QStringLiteral("yyyy-MM-dd"))));
    }

    void closing_data()
    {
        QTest::addColumn<bool>("by_button");
        QTest::newRow("Stäng") << true;
        QTest::newRow("window's close button") << false;
    }

    // Closing frees the box and the grab: the main window takes clicks again.
    void closing()
    {
        QFETCH(bool, by_button);
        AboutFixture f;
        f.root->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.root));
        f.app->show_about();
        // A QPointer turns null when its object is destroyed, which lets the wait below tell a
        // deleted box from one that is merely hidden.
        QPointer<QDialog> first = f.app->about_box();
        QVERIFY(QTest::qWaitForWindowExposed(first));
        if (by_button)
            user_click(first->findChild<QPushButton*>(QStringLiteral("about_close")));
        else
            QVERIFY(first->close());
        QVERIFY(wait_until([&] { return first.isNull(); }));
        QCOMPARE(QApplication::activeModalWidget(), nullptr);

        // This click goes through the window system, so it opens a new box only if the grab is
        // really gone.
        user_click(f.button(10));
        QVERIFY(f.app->about_box());
        QVERIFY(f.app->about_box() != first);
        QCOMPARE(f.open_boxes(), 1);
    }

    // While the box is open the main window takes no clicks: no second box,
    // no other command.
    void grabBlocksMainWindow()
    {
        AboutFixture f;
        f.root->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.root));
        UrlCatcher catcher;
        BoxAnswerer answerer;
        // With a manual in place and a catcher listening, a click on button 9 that got through
        // would leave a URL behind.
        write_file(f.resources + QStringLiteral("/manual.html"), "<html></html>");

        user_click(f.button(10));
        QPointer<QDialog> box = f.app->about_box();
        QVERIFY(box);
        QVERIFY(QTest::qWaitForWindowExposed(box));
        user_click(f.button(10));
        user_click(f.button(9));
        // Gives a click that was wrongly let through time to take effect before the checks.
        QTest::qWait(100);
        QCOMPARE(f.open_boxes(), 1);
        QCOMPARE(f.app->about_box(), box);
        QVERIFY(catcher.urls.isEmpty());

        // The main window's timers and log view go on meanwhile.
        f.app->thread_handler()->get_queue()->post(MessageKind::Info, QStringLiteral("under the About box"));
        QVERIFY(wait_until(
            [&] { return main_window::log_text(f.root)->toPlainText().contains(QStringLiteral("under the About box")); }));
        QVERIFY(box);
        box->close();
        QVERIFY(wait_until([&] { return box.isNull(); }));
        // The same button works once the box is closed, so the silence before came from the grab
        // and not from a dead button.
        user_click(f.button(9));
        QCOMPARE(catcher.urls.size(), 1);
        QVERIFY(answerer.seen.isEmpty());
    }

    void windowIcon_data()
    {
        QTest::addColumn<QByteArray>("icon_bytes");
        QTest::addColumn<bool>("has_icon");
        QFile shipped(SOURCE_ASSETS + QStringLiteral("/talvik.ico"));
        QVERIFY(shipped.open(QIODevice::ReadOnly));
        QTest::newRow("shipped icon") << shipped.readAll() << true;
        // Empty bytes tell the test to write no icon file at all.
        QTest::newRow("missing") << QByteArray() << false;
        QTest::newRow("not an image") << QByteArray("this is no icon\n") << false;
    }

    // The box's icon is the program's when the file is usable; any failure is silent.
    void windowIcon()
    {
        QFETCH(QByteArray, icon_bytes);
        QFETCH(bool, has_icon);
        AboutFixture f([&](const QString& assets) {
            if (!icon_bytes.isEmpty())
                write_file(assets + QStringLiteral("/talvik.ico"), icon_bytes);
        });
        f.root->setWindowIcon(QIcon()); // so the box cannot show its parent's icon
        // The fixture has its own output by now, so silence is measured as no new console lines
        // from here on.
        const int lines_before = f.console.lines().size();
        f.app->show_about();
        QVERIFY(f.app->about_box());
        QCOMPARE(!f.app->about_box()->windowIcon().isNull(), has_icon);
        if (has_icon)
            QVERIFY(f.app->about_box()->windowIcon().availableSizes().contains(QSize(256, 256)));
        QCOMPARE(f.console.lines().size(), lines_before);
    }

    void manualOpens_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("plain_address");
        QTest::newRow("plain folder") << QStringLiteral("talvik") << true;
        QTest::newRow("blanks") << QStringLiteral("Program Files/TALVIK Antivirus") << true;
        QTest::newRow("Swedish letters") << QStringLiteral("Användare/Åsa Öberg") << true;
        // These characters would start a fragment, a query or an escape.
        QTest::newRow("hash, percent, question mark") << QStringLiteral("C# 100%20/a?b") << false;
    }

    // The browser is handed "file://" and the absolute path, blanks as they are.
    void manualOpens()
    {
        QFETCH(QString, folder);
        QFETCH(bool, plain_address);
        // The folder has to be known before the fixture exists, so it comes from a second
        // temporary home. Being declared first, that home outlives the fixture. The fixture makes
        // base together with its assets folder, so the manual can be written right after.
        TempEnvironment outer;
        const QString base = outer.home() + QLatin1Char('/') + folder;
        AboutFixture f({}, base);
        write_file(base + QStringLiteral("/manual.html"), "<html></html>");
        UrlCatcher catcher;
        BoxAnswerer answerer;

        f.app->open_manual();
        QCOMPARE(catcher.urls.size(), 1);
        const QString expected_path = QDir::cleanPath(base + QStringLiteral("/manual.html"));
        // Decoding the URL must give the whole path back. An unescaped "#" or "?" would cut it
        // short, and "%20" would come back as a blank.
        QCOMPARE(catcher.urls[0].toLocalFile(), expected_path);
        QVERIFY(!catcher.urls[0].toLocalFile().contains(QStringLiteral("..")));
        if (plain_address)
            QCOMPARE(catcher.urls[0].toString(), QStringLiteral("file://") + expected_path);
        QTest::qWait(50);
        QVERIFY(answerer.seen.isEmpty());
    }

    // With nothing to open it in, a box says so and names the manual's path.
    void manualWithoutBrowser()
    {
        AboutFixture f;
        const QString manual = QDir::cleanPath(f.resources + QStringLiteral("/manual.html"));
        write_file(manual, "<html></html>");
        QTemporaryDir empty;
        // Both variables are restored before the first check, since a failing check leaves the
        // function at once and would pass the changed environment on to later tests. No UrlCatcher
        // is used here: it would take the URL before the platform could fail to open it.
        const QByteArray path = qgetenv("PATH");
        const QByteArray browser = qgetenv("BROWSER");
        qputenv("PATH", empty.path().toUtf8()); // no xdg-open, no browser
        qunsetenv("BROWSER");
        BoxAnswerer answerer;
        f.app->open_manual();
        qputenv("PATH", path);
        // A null array means the variable was not set, which differs from set but empty, so an
        // unset one stays unset.
        if (!browser.isNull())
            qputenv("BROWSER", browser);
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen[0].title, QStringLiteral("Manual"));
        QCOMPARE(answerer.seen[0].text,
                 QStringLiteral("Ingen webbläsare kunde öppna manualen. Öppna filen själv:\n") + manual);
        QCOMPARE(answerer.seen[0].icon, QMessageBox::Warning);
    }

    void manualMissing_data()
    {
        QTest::addColumn<QString>("inside_assets");
        QTest::newRow("nothing anywhere") << QString();
        // The manual belongs next to the assets folder, so a copy inside it must not be found.
        QTest::newRow("only inside assets") << QStringLiteral("manual.html");
    }

    // Without manual.html beside assets: the warning box alone, no browser.
    void manualMissing()
    {
        QFETCH(QString, inside_assets);
        AboutFixture f([&](const QString& assets) {
            if (!inside_assets.isEmpty())
                write_file(assets + QLatin1Char('/') + inside_assets, "<html></html>");
        });
        UrlCatcher catcher;
        BoxAnswerer answerer;
        f.app->open_manual();
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen[0].title, QStringLiteral("Manual"));
        QCOMPARE(answerer.seen[0].text, QStringLiteral("Kunde inte hitta manualen (manual.html)"));
        QCOMPARE(answerer.seen[0].icon, QMessageBox::Warning);
        QVERIFY(catcher.urls.isEmpty());
    }

    // The rights notice in the footer and the About box says what the
    // licence says: free software under the GPL, version 3 or later, and
    // claims no reserved rights beside it.
    void rightsNoticeAgreesWithLicence()
    {
        AboutFixture f;
        f.root->show();
        f.app->show_about();
        QVERIFY(f.app->about_box());
        const auto* footer = f.root->findChild<QLabel*>(QStringLiteral("footer_rights"));
        const auto* terms = f.app->about_box()->findChild<QLabel*>(QStringLiteral("about_terms"));
        QVERIFY(footer && terms);
        // Splitting at line breaks gives one part more than there are breaks, so this asks for
        // exactly three lines.
        QCOMPARE(footer->text().split(QLatin1Char('\n')).size(), 3);
        QCOMPARE(terms->text().split(QLatin1Char('\n')).size(), 3);
        QVERIFY2(footer->text().contains(QStringLiteral("GNU General Public License, version 3 eller senare")),
                 qPrintable(footer->text()));
        QVERIFY2(terms->text().contains(QStringLiteral("GNU GPL, version 3 eller senare")), qPrintable(terms->text()));
        for (const QLabel* label : {footer, terms}) {
            QVERIFY2(!label->text().contains(QStringLiteral("rättigheter förbehållna")), qPrintable(label->text()));
            QVERIFY(label->text().contains(QStringLiteral("Fri programvara")));
        }
        // Each line is read whole: none is wider than its window.
        for (const QLabel* label : {footer, terms})
            for (const QString& line : label->text().split(QLatin1Char('\n')))
                QVERIFY2(label->fontMetrics().horizontalAdvance(line) < label->window()->width(), qPrintable(line));
    }

    // The artwork that ships: a Windows icon with the four sizes, a small logo.
    void shippedArtwork()
    {
        QImageReader icon(SOURCE_ASSETS + QStringLiteral("/talvik.ico"));
        QCOMPARE(icon.format(), QByteArray("ico"));
        QList<int> sizes;
        for (int i = 0; i < icon.imageCount(); ++i) {
            // Each image of the icon file is selected by its index before it is read, so every
            // size is decoded and checked and not just the first.
            QVERIFY(icon.jumpToImage(i));
            const QImage image = icon.read();
            QVERIFY2(!image.isNull(), qPrintable(icon.errorString()));
            QCOMPARE(image.width(), image.height());
            QVERIFY(image.hasAlphaChannel());
            sizes << image.width();
        }
        // The order of the images inside the file does not matter, so the sizes are sorted before
        // the comparison. The parentheses below keep the commas of the list from splitting the
        // macro's arguments.
        std::sort(sizes.begin(), sizes.end());
        QCOMPARE(sizes, (QList<int>{16, 32, 48, 256}));

        const QImage logo(SOURCE_ASSETS + QStringLiteral("/talvik_logo_small.png"));
        QVERIFY(!logo.isNull());
        QVERIFY(logo.width() >= 48 && logo.width() <= 64);
        QVERIFY(logo.hasAlphaChannel());
    }
};

// Supplies main() with a QApplication. The moc file is included after it because the classes with
// Q_OBJECT are defined in this source and not in a header.
QTEST_MAIN(TestAboutBox)
#include "test_about_box.moc"
