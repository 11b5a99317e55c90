// The protection status in the main window's header: its level beside the
// title in its colour and the shield that follows it, the list of reasons a
// click (or the keyboard) opens with a remedy that runs its command, the
// line said at start, and the status following a run's end and a move into
// the quarantine. The real scanner and the test signature.
#include "gui/app.h"
#include "gui/protection_controller.h"
#include "gui/thread_handler.h"
#include "support/gui_support.h"
#include "support/scan_support.h"
#include "support/scanner_app.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QToolButton>
#include <QtTest>

using file_ops::NativePath;
using namespace scan_support;
using protection::Level;

namespace {

const QString NO_SCAN = QStringLiteral("Ingen fullständig skanning ännu");
const QString ONE_LEFT = QStringLiteral("1 hot ligger kvar där det hittades");

// The sources' own folder, with the program's logo: the shield takes its place.
const QString SOURCES = QStringLiteral(TALVIK_FIXTURES_DIR "/../..");

struct Fixture : ScannerApp {
    Fixture()
        : ScannerApp(R"({"scan_engine": "clamscan"})", QStringLiteral("/usr/bin/clamscan"), SOURCES)
    {
    }
    ProtectionController* protection() const { return app->protection(); }
    QPushButton* line() const { return root->protection_line(); }
    // Waits until every judgement asked for has ended.
    bool judged() const
    {
        return wait_until([this] { return protection()->has_status() && !protection()->judging(); }, 30'000);
    }
    QStringList lines() const
    {
        return main_window::log_text(root)->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    NativePath plant(const QString& name) const
    {
        write_file(tree + QLatin1Char('/') + name, "x" + marker() + "x");
        return NativePath::from_qstring(tree + QLatin1Char('/') + name);
    }
    bool scan_tree()
    {
        QTest::qWait(20); // the files' stamps lie before the run's start
        app->set_current_target(tree);
        app->start_scan();
        return wait_until([&] { return app->scan_thread() && app->scan_thread()->finished(); }, 60'000)
               && wait_until([&] { return !app->thread_handler()->run_open(); }) && settle();
    }
    QStringList reasons_listed() const
    {
        QStringList out;
        if (QWidget* list = root->protection_list())
            for (QLabel* label : list->findChildren<QLabel*>(QStringLiteral("protection_reason")))
                out << label->text();
        return out;
    }
    QList<QPushButton*> remedies() const
    {
        QWidget* list = root->protection_list();
        return list ? list->findChildren<QPushButton*>(QStringLiteral("protection_remedy")) : QList<QPushButton*>();
    }
    QImage header_shield() const
    {
        auto* logo = root->findChild<QLabel*>(QStringLiteral("header_logo"));
        return logo ? logo->pixmap().toImage() : QImage();
    }
};

QString shown_level(Level level)
{
    return protection::level_text(level) + QStringLiteral(" \u25BE");
}

}

class TestProtectionStatus : public QObject {
    Q_OBJECT
private slots:
    // Signatures and no scan yet: action recommended, in its colour, with
    // its shield, and said once in the log at start. A scan that finds a
    // threat leaves the machine unprotected; the threat moved into the
    // quarantine, it is protected.
    void header_follows_runs_and_the_quarantine()
    {
        Fixture f;
        QVERIFY(f.judged());
        QCOMPARE(f.line()->text(), shown_level(Level::ActionRecommended));
        QVERIFY2(f.line()->styleSheet().contains(QStringLiteral("color: #ffa726")), qPrintable(f.line()->styleSheet()));
        QCOMPARE(f.header_shield(), ProtectionController::shield(Level::ActionRecommended, 56).toImage());
        QVERIFY(wait_until([&] { return f.lines().filter(QStringLiteral("Skyddsstatus: ")).size() == 1; }));
        QCOMPARE(f.lines().filter(QStringLiteral("Skyddsstatus: ")),
                 QStringList{QStringLiteral("Skyddsstatus: Åtgärd rekommenderas: ") + NO_SCAN});

        const NativePath threat = f.plant(QStringLiteral("a.exe"));
        QVERIFY(f.scan_tree());
        QVERIFY(f.judged());
        QCOMPARE(f.line()->text(), shown_level(Level::NotProtected));
        QCOMPARE(f.protection()->status().reasons,
                 (QList<protection::Reason>{{Level::NotProtected, ONE_LEFT, protection::Remedy::OpenQuarantine}}));
        QCOMPARE(f.header_shield(), ProtectionController::shield(Level::NotProtected, 56).toImage());

        f.app->move_to_quarantine(QuarantineStore::Detection{threat, reported_signature(), std::nullopt, {}});
        QVERIFY(f.settle());
        QVERIFY(wait_until([&] { return f.line()->text() == shown_level(Level::Protected); }, 30'000));
        QVERIFY(f.protection()->status().reasons.isEmpty());
        QCOMPARE(f.header_shield(), ProtectionController::shield(Level::Protected, 56).toImage());
        // Said once, at start only.
        QCOMPARE(f.lines().filter(QStringLiteral("Skyddsstatus: ")).size(), 1);
    }

    // A click, or Space or Return on the focused line, lists the reasons; a
    // remedy's button runs its command: the quick scan asks its question, the
    // quarantine opens its window.
    void a_remedy_runs_its_command_data()
    {
        QTest::addColumn<bool>("threat");
        QTest::addColumn<int>("key"); // 0: a click
        QTest::addColumn<QStringList>("reasons");
        QTest::addColumn<QString>("remedy");
        QTest::newRow("no scan, clicked") << false << 0 << QStringList{NO_SCAN} << QStringLiteral("Snabbskanning");
        QTest::newRow("no scan, Space") << false << int(Qt::Key_Space) << QStringList{NO_SCAN}
                                        << QStringLiteral("Snabbskanning");
        QTest::newRow("a threat left, Return") << true << int(Qt::Key_Return) << QStringList{ONE_LEFT}
                                               << QStringLiteral("Öppna karantänen");
    }
    void a_remedy_runs_its_command()
    {
        QFETCH(bool, threat);
        QFETCH(int, key);
        QFETCH(QStringList, reasons);
        QFETCH(QString, remedy);
        Fixture f;
        if (threat) {
            f.plant(QStringLiteral("a.exe"));
            QVERIFY(f.scan_tree());
        }
        QVERIFY(f.judged());
        QVERIFY(!f.root->protection_list());
        if (key == 0) {
            QTest::mouseClick(f.line(), Qt::LeftButton);
        } else {
            f.line()->setFocus(Qt::OtherFocusReason);
            QTest::keyClick(f.line(), Qt::Key(key));
        }
        QVERIFY(wait_until([&] { return f.root->protection_list() && f.root->protection_list()->isVisible(); }));
        QCOMPARE(f.reasons_listed(), reasons);
        QCOMPARE(f.remedies().size(), 1);
        QCOMPARE(f.remedies().first()->text(), remedy);

        BoxAnswerer answers({QMessageBox::No});
        if (key == 0)
            QTest::mouseClick(f.remedies().first(), Qt::LeftButton);
        else // the first remedy has the focus
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        if (threat) {
            QVERIFY(wait_until([&] { return f.app->quarantine_dialog() && f.app->quarantine_dialog()->isVisible(); }));
        } else {
            QVERIFY(wait_until([&] { return !answers.seen.isEmpty(); }));
            QCOMPARE(answers.seen.first().title, QStringLiteral("Snabbskanning"));
        }
        QVERIFY(wait_until([&] { return !f.root->protection_list(); }));
    }

    // At the window's minimum size the header still holds the title, the
    // line and the menu button side by side, none cut.
    void the_header_fits_the_minimum_size()
    {
        Fixture f;
        QVERIFY(f.judged());
        f.root->resize(800, 600);
        QVERIFY(wait_until([&] { return f.root->size() == QSize(800, 600); }));
        QApplication::processEvents();
        auto* title = f.root->findChild<QLabel*>(QStringLiteral("header_title"));
        auto* menu = f.root->findChild<QToolButton*>(QStringLiteral("header_menu_button"));
        QVERIFY(title && menu);
        const auto in_root = [&](QWidget* w) { return QRect(w->mapTo(f.root, QPoint(0, 0)), w->size()); };
        for (const Level level : {Level::Protected, Level::ActionRecommended, Level::NotProtected}) {
            f.root->show_protection({level, {}});
            QApplication::processEvents();
            QVERIFY(title->width() >= title->sizeHint().width());
            QVERIFY(f.line()->width() >= f.line()->sizeHint().width());
            QVERIFY(in_root(title).right() < in_root(f.line()).left());
            QVERIFY2(in_root(f.line()).right() < in_root(menu).left(), qPrintable(protection::level_text(level)));
        }
    }
};

QTEST_MAIN(TestProtectionStatus)
#include "test_protection_status.moc"
