// A file or folder dropped on the main window becomes the target; the
// keyboard focus shows as a ring in the theme's colour on every window.
#include "gui/app.h"
#include "gui/theme.h"
#include "support/gui_support.h"
#include "support/test_support.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QUrl>

namespace {

// Each test builds its own Fixture, so no target, log or window carries over from one data row to
// the next. Members are destroyed in reverse order, which keeps `env` and its folders in place
// until the window and the application are gone.
struct Fixture {
    TempEnvironment env;
    // Owned here through a plain pointer: the destructor deletes it, since neither `app` nor a
    // parent widget is relied on for that.
    MainWindow* root = nullptr;
    std::unique_ptr<ClamAVScannerApp> app;

    Fixture()
    {
        root = new MainWindow;
        ClamAVScannerApp::Options options;
        options.standard_paths = Settings::StandardPaths{QStringLiteral("/usr/bin/clamscan"),
                                                         QStringLiteral("/usr/bin/freshclam")};
        options.resource_base = QStringLiteral(TALVIK_FIXTURES_DIR);
        app = std::make_unique<ClamAVScannerApp>(root, options);
        app->update_ui_state();
    }
    ~Fixture()
    {
        // The application was built on `root`, so it has to go while the window still exists.
        app.reset();
        delete root;
    }
    // QApplication::focusWidget() gives null while no window of the program is active, so the
    // focus tests call this first and stop if it returns false.
    bool show_active(QWidget* w) const
    {
        w->show();
        if (!QTest::qWaitForWindowExposed(w))
            return false;
        w->activateWindow();
        return wait_until([w] { return QApplication::activeWindow() == w; });
    }
    QString target() const { return main_window::target_label(root)->text(); }
    QString log() const { return main_window::log_text(root)->toPlainText(); }
};

// The ring of the program, wherever it is now.
QWidget* ring()
{
    // allWidgets() also lists hidden widgets and children at any depth, so the ring is found on
    // whichever window holds it. The caller must check visibility and window itself.
    for (QWidget* w : QApplication::allWidgets())
        if (w->objectName() == QLatin1String("focus_ring"))
            return w;
    return nullptr;
}

// The ring is shown around `widget`, on its window, in the theme's colour.
QString ring_problem(QWidget* widget)
{
    QWidget* r = ring();
    if (!r || !r->isVisible())
        return QStringLiteral("no ring shown");
    // Checked before the geometry, as the same coordinates on two windows would otherwise pass for
    // a match.
    if (r->window() != widget->window())
        return QStringLiteral("ring on another window");
    // Mapped to the window because a widget's own position is relative to its parent, which may be
    // a nested container. The ring's geometry is compared in these same window coordinates.
    const QRect around(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
    const int m = theme::FOCUS_RING_MARGIN;
    // With a margin of 3, say, a widget at 10,20 sized 100x30 needs a ring at 7,17 sized 106x36:
    // the margin counts once in the position and twice in the size.
    if (r->geometry() != around.adjusted(-m, -m, m, m))
        return QStringLiteral("ring at %1,%2 %3x%4, widget at %5,%6 %7x%8")
            .arg(r->x()).arg(r->y()).arg(r->width()).arg(r->height())
            .arg(around.x()).arg(around.y()).arg(around.width()).arg(around.height());
    // Look at the window as it is drawn: left of the widget, in its middle.
    const QImage picture = widget->window()->grab().toImage();
    // Two pixels outside the left edge lies within the ring's margin, and half way down keeps
    // clear of the corners. For a widget at 10,20 sized 100x30 this reads pixel 8,34.
    const QColor seen = picture.pixelColor(around.left() - 2, around.center().y());
    if (seen != QColor(theme::FOCUS_RING))
        return QStringLiteral("ring colour %1").arg(seen.name());
    // An empty string means no problem; callers test isEmpty() and print anything else as the
    // reason for the failure.
    return QString();
}

// keyClick delivers the press and release before it returns, so the focus read afterwards is
// already the new one. Pass the widget that has the focus, as the key goes straight to `from`.
QWidget* tab(QWidget* from, Qt::Key key = Qt::Key_Tab)
{
    QTest::keyClick(from, key);
    return QApplication::focusWidget();
}

}

class TestDropAndFocus : public QObject {
    Q_OBJECT

private slots:
    void drop_data()
    {
        QTest::addColumn<QStringList>("local");  // names under the working folder
        QTest::addColumn<QStringList>("remote"); // other addresses
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("shown");      // the target line after it, {work} for the folder

        // The space and the non-ASCII letter must survive being turned into a file URL and back
        // into a path.
        QTest::newRow("one file") << QStringList{"fil ä.txt"} << QStringList{} << true << "  📄 {work}/fil ä.txt";
        QTest::newRow("one folder") << QStringList{"mapp"} << QStringList{} << true << "  📂 {work}/mapp";
        // Both files exist when the row runs, so it is their number that sets this row apart from
        // the accepted ones.
        QTest::newRow("two files: refused") << QStringList{"fil ä.txt", "b.txt"} << QStringList{} << false
                                            << "  Inget mål valt";
        QTest::newRow("file and web address: refused") << QStringList{"b.txt"} << QStringList{"https://example.org/x"}
                                                       << false << "  Inget mål valt";
        QTest::newRow("web address: refused") << QStringList{} << QStringList{"https://example.org/x.exe"} << false
                                              << "  Inget mål valt";
        QTest::newRow("plain text: refused") << QStringList{} << QStringList{} << false << "  Inget mål valt";
    }

    void drop()
    {
        QFETCH(QStringList, local);
        QFETCH(QStringList, remote);
        QFETCH(bool, accepted);
        QFETCH(QString, shown);
        Fixture f;
        // Made for every row, so that no refusal can be put down to a missing file.
        QDir(f.env.work()).mkpath(QStringLiteral("mapp"));
        write_file(f.env.work() + QStringLiteral("/fil ä.txt"), "x");
        write_file(f.env.work() + QStringLiteral("/b.txt"), "x");
        QList<QUrl> urls;
        for (const QString& name : local)
            urls << QUrl::fromLocalFile(f.env.work() + QLatin1Char('/') + name);
        for (const QString& address : remote)
            urls << QUrl(address);
        QMimeData data;
        // The plain text row has no addresses and skips this, leaving the data with text alone.
        if (!urls.isEmpty())
            data.setUrls(urls);
        // Set on every row: a path that comes only as text must not become the target, nor replace
        // the one given by the address.
        data.setText(QStringLiteral("/etc/passwd"));
        f.root->show();

        const QPoint at = f.root->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.root, &enter);
        QCOMPARE(enter.isAccepted(), accepted);
        // Sent even when the enter was refused, so the refused rows also prove that a drop leaves
        // the target unset.
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.root, &dropped);
        QCOMPARE(dropped.isAccepted(), accepted);
        // With a working folder of /tmp/w, "  📂 {work}/mapp" becomes "  📂 /tmp/w/mapp". The two
        // leading spaces belong to the label.
        QCOMPARE(f.target(), QString(shown).replace(QStringLiteral("{work}"), f.env.work()));
        QCOMPARE(f.app->current_target().has_value(), accepted);
    }

    // A dropped path that is gone by then changes nothing and is reported.
    void drop_of_a_vanished_file()
    {
        Fixture f;
        QMimeData data;
        const QString gone = f.env.work() + QStringLiteral("/borta.txt");
        data.setUrls({QUrl::fromLocalFile(gone)});
        f.root->show();
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.root, &enter);
        // The enter is accepted although the file does not exist; its absence shows only at the
        // drop.
        QVERIFY(enter.isAccepted());
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(f.root, &dropped);
        QCOMPARE(f.target(), QStringLiteral("  Inget mål valt"));
        QVERIFY2(wait_until([&] { return f.log().contains("Ogiltig mål: " + gone); }), qPrintable(f.log()));
    }

    // Tab walks the buttons in the order they stand (the disabled stop button
    // is passed over), then the log view, and back round; the ring follows.
    void main_window_tab_order_with_ring()
    {
        Fixture f;
        QVERIFY(f.show_active(f.root));
        QList<QWidget*> order;
        for (int n : {1, 2, 3, 4, 6, 7, 8, 9, 10})
            order << main_window::button(f.root, n);
        order << main_window::log_text(f.root);
        QWidget* at = QApplication::focusWidget();
        QCOMPARE(at, order.first());
        // Ten stops, nine buttons and the log view, take ten Tabs. At i = 10 the modulo gives
        // index 0, which proves that Tab leaves the log view and returns to the first button.
        for (int i = 1; i <= order.size(); ++i) {
            at = tab(at);
            QWidget* want = order[i % order.size()];
            QCOMPARE(at, want);
            const QString problem = ring_problem(at);
            QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("%1: %2").arg(at->objectName(), problem)));
        }
        // The loop ended on the first stop, so one step back must wrap to the log view.
        QCOMPARE(tab(at, Qt::Key_Backtab), order.last());
        QVERIFY(ring_problem(order.last()).isEmpty());
    }

    // Focus given by a click shows no ring; a disabled or hidden widget
    // keeps none.
    void ring_leaves_for_mouse_and_disabled()
    {
        Fixture f;
        QVERIFY(f.show_active(f.root));
        QWidget* scan = main_window::scan_button(f.root);
        // The reason matters: it makes this count as keyboard focus, unlike the click further
        // down.
        scan->setFocus(Qt::TabFocusReason);
        QVERIFY(ring_problem(scan).isEmpty());
        // Disabled, it gives the focus on, and the ring goes with it.
        f.root->set_scan_enabled(false);
        QVERIFY(QApplication::focusWidget() != scan);
        QVERIFY(ring_problem(QApplication::focusWidget()).isEmpty());
        f.root->set_scan_enabled(true);
        QWidget* clear = main_window::button(f.root, 8);
        QTest::mouseClick(clear, Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), clear);
        QVERIFY(!ring()->isVisible());
        // One Tab after the click is enough to bring the ring back.
        QWidget* next = tab(clear);
        QVERIFY(ring_problem(next).isEmpty());
    }

    // Every other window of the program: its buttons and fields get the ring.
    void ring_in_every_window_data()
    {
        QTest::addColumn<QString>("window");
        // A lower bound, so a window may gain stops without breaking its row.
        QTest::addColumn<int>("stops"); // buttons and fields Tab reaches, at least
        QTest::newRow("setup dialog") << "setup" << 6;
        QTest::newRow("repair dialog") << "repair" << 2;
        QTest::newRow("about box") << "about" << 1;
        QTest::newRow("message box") << "box" << 2;
    }

    void ring_in_every_window()
    {
        QFETCH(QString, window);
        QFETCH(int, stops);
        Fixture f;
        QVERIFY(f.show_active(f.root));
        QWidget* opened = nullptr;
        // Declared after `f` and so destroyed before it. The box is a child of `f.root`; if the
        // window went first it would delete the box, and this pointer would delete it again.
        std::unique_ptr<QMessageBox> box;
        if (window == QLatin1String("setup")) {
            f.app->reconfigure_clamav();
            opened = f.app->setup_dialog();
        } else if (window == QLatin1String("repair")) {
            f.app->show_create_config_dialog(f.env.home(), f.env.home() + QStringLiteral("/freshclam.conf"));
            opened = f.app->repair_dialog();
        } else if (window == QLatin1String("about")) {
            f.app->show_about();
            opened = f.app->about_box();
        } else {
            box = std::make_unique<QMessageBox>(QMessageBox::Question, QStringLiteral("Snabbskanning"),
                                                QStringLiteral("Vill du starta snabbskanningen?"),
                                                QMessageBox::Yes | QMessageBox::No, f.root);
            opened = box.get();
        }
        QVERIFY(opened);
        // The box is first shown here, with show() rather than exec(), so the test keeps control
        // while it is open.
        QVERIFY(f.show_active(opened));
        // Round the window once: every stop is a button or a field with the ring.
        QWidget* at = QApplication::focusWidget();
        QVERIFY2(at && at->window() == opened,
                 qPrintable(QStringLiteral("focus %1 in %2, active %3")
                                .arg(at ? at->objectName() : QStringLiteral("none"),
                                     at ? at->window()->objectName() : QString(),
                                     QApplication::activeWindow() ? QApplication::activeWindow()->objectName()
                                                                  : QStringLiteral("none"))));
        QSet<QWidget*> seen;
        bool field_seen = false;
        // Ends when Tab comes back to a widget already seen, or after 12 stops. With a single
        // button, Tab returns to that button and the round ends with one stop seen.
        for (int i = 0; i < 12 && !seen.contains(at); ++i) {
            seen.insert(at);
            const QString problem = ring_problem(at);
            QVERIFY2(problem.isEmpty(), qPrintable(at->metaObject()->className() + QStringLiteral(" ")
                                                   + at->objectName() + QStringLiteral(": ") + problem));
            field_seen = field_seen || qobject_cast<QLineEdit*>(at);
            at = tab(at);
        }
        QVERIFY2(seen.size() >= stops, qPrintable(QString::number(seen.size())));
        // The count alone could be met by buttons; the setup dialog must also let Tab reach a line
        // edit.
        if (window == QLatin1String("setup"))
            QVERIFY(field_seen);
        // QMessageBox is a QDialog too, so this closes the boxes as well as the dialogs.
        if (auto* dialog = qobject_cast<QDialog*>(opened))
            dialog->close();
    }
};

QTEST_MAIN(TestDropAndFocus)
#include "test_drop_and_focus.moc"
