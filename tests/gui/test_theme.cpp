// One theme in every window: unchecked check boxes show their box; menus and
// pop-up lists of the dark windows are dark; file dialogs are dark whole,
// whatever window opens them; message boxes keep the platform's colours.
#include "gui/app.h"
#include "gui/history_dialog.h"
#include "gui/theme.h"
#include "support/gui_support.h"
#include "support/scanner_app.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QRadioButton>
#include <QTreeView>
#include <QtTest>

namespace {

// A colour's lightness, 0 (black) to 255 (white).
int lightness(const QColor& c)
{
    return c.toHsl().lightness();
}

// How many pixels of `image` inside `area` have exactly `colour`.
int pixels_in(const QImage& image, const QRect& area, const QColor& colour)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y) == colour)
                ++n;
    return n;
}

QDialog* open_window(ClamAVScannerApp& app, const QString& which)
{
    if (which == QLatin1String("settings")) {
        app.open_settings();
        return app.settings_dialog();
    }
    if (which == QLatin1String("schedule")) {
        app.open_schedule();
        return app.schedule_dialog();
    }
    app.open_history();
    return app.history_dialog();
}

}

class TestTheme : public QObject {
    Q_OBJECT

private slots:
    // An unchecked box is drawn as a box, in the dimmed colour of the theme,
    // in each window that has check boxes; checked, it is filled.
    void unchecked_boxes_show_their_box_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("box");
        QTest::newRow("Inställningar") << "settings" << "settings_pua";
        QTest::newRow("Schemaläggning") << "schedule" << "scan_enabled";
        QTest::newRow("Historik") << "history" << "history_only_threats";
    }
    void unchecked_boxes_show_their_box()
    {
        QFETCH(QString, window);
        QFETCH(QString, box);
        ScannerApp f(R"({"scan_engine": "clamscan", "detect_pua": false})");
        QDialog* dialog = open_window(*f.app, window);
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        auto* check = dialog->findChild<QCheckBox*>(box);
        QVERIFY2(check, qPrintable(box));
        if (check->isChecked())
            check->setChecked(false);
        // The indicator's square at the left: its four sides in FG_DIM, or
        // darker while the box cannot be changed (no scheduler here, say).
        for (const bool enabled : {true, false}) {
            check->setEnabled(enabled); // stays disabled in a window that cannot be used here
            const QColor side(check->isEnabled() ? QStringLiteral("#888888") : QStringLiteral("#555555"));
            const QImage unchecked = check->grab().toImage();
            const QRect left(0, 0, std::min(24, unchecked.width()), unchecked.height());
            QVERIFY2(pixels_in(unchecked, left, side) >= 4 * 12,
                     qPrintable(QStringLiteral("%1 box pixels").arg(pixels_in(unchecked, left, side))));
            if (check->isEnabled()) {
                check->setChecked(true);
                QVERIFY(pixels_in(check->grab().toImage(), left, QColor(theme::BTN_BG)) > 20);
                check->setChecked(false);
            }
        }
    }

    // The menus and pop-up lists of the dark windows open dark; the pop-up
    // of the log view and a field's own menu alike.
    void popups_of_dark_windows_are_dark()
    {
        ScannerApp f;
        QVERIFY(QTest::qWaitForWindowExposed(f.root));
        f.app->show_log_menu(QPoint(10, 10), false);
        auto* menu = f.root->findChild<QMenu*>(QStringLiteral("log_menu"));
        QVERIFY(menu);
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QVERIFY2(lightness(menu->grab().toImage().pixelColor(menu->width() / 2, 3)) < 60,
                 qPrintable(menu->grab().toImage().pixelColor(menu->width() / 2, 3).name()));
        menu->close();

        f.app->open_schedule();
        QDialog* schedule = f.app->schedule_dialog();
        QVERIFY(QTest::qWaitForWindowExposed(schedule));
        auto* combo = schedule->findChild<QComboBox*>(QStringLiteral("scan_repeat"));
        QVERIFY(combo);
        combo->setEnabled(true);
        combo->showPopup();
        QWidget* popup = combo->view()->window();
        QVERIFY(QTest::qWaitForWindowExposed(popup));
        const QColor list = combo->view()->viewport()->grab().toImage().pixelColor(2, combo->view()->viewport()->height() - 2);
        QVERIFY2(lightness(list) < 60, qPrintable(list.name()));
        combo->hidePopup();
    }

    // A file dialog opened from a dark window is dark whole: the list of
    // files, the places beside it, the name field and the dialog itself; not
    // the light platform palette under the window's dark fields.
    void file_dialogs_dark_whole()
    {
        ScannerApp f;
        f.app->open_history();
        auto* history = qobject_cast<HistoryDialog*>(f.app->history_dialog());
        QVERIFY(history);
        QVERIFY(QTest::qWaitForWindowExposed(history));
        QStringList seen;
        QTimer::singleShot(0, history, [&] {
            QVERIFY(wait_until([&] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); }, 5000));
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            QCoreApplication::processEvents();
            const QImage shot = dialog->grab().toImage();
            const auto at = [&](QWidget* w, QPoint p) { return shot.pixelColor(w->mapTo(dialog, p)); };
            const auto record = [&](const QString& what, const QColor& c) {
                if (lightness(c) >= 80)
                    seen << what + QLatin1Char(' ') + c.name();
            };
            record(QStringLiteral("dialog"), shot.pixelColor(2, 2));
            for (QTreeView* v : dialog->findChildren<QTreeView*>())
                if (v->isVisible())
                    record(QStringLiteral("file list"), at(v->viewport(), QPoint(v->viewport()->width() - 3,
                                                                                 v->viewport()->height() - 3)));
            for (QListView* v : dialog->findChildren<QListView*>())
                if (v->isVisible())
                    record(QStringLiteral("places"), at(v->viewport(), QPoint(3, v->viewport()->height() - 3)));
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            record(QStringLiteral("name field"), at(name, QPoint(name->width() - 4, name->height() / 2)));
            seen << QStringLiteral("checked");
            dialog->reject();
        });
        // The window's own save dialog, as "Exportera…" opens it.
        const auto chosen = history->choose_export_file(QStringLiteral("Exportera historik"), QStringLiteral("historik.csv"));
        QVERIFY(!chosen);
        QCOMPARE(seen, QStringList{QStringLiteral("checked")});
    }

    // A message box from a dark window keeps the platform's light palette.
    void message_boxes_as_they_were()
    {
        ScannerApp f;
        QVERIFY(QTest::qWaitForWindowExposed(f.root));
        QColor background;
        QTimer::singleShot(0, f.root, [&] {
            QVERIFY(wait_until([&] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }, 5000));
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(QTest::qWaitForWindowExposed(box));
            background = box->grab().toImage().pixelColor(2, 2);
            box->accept();
        });
        QMessageBox::information(f.root, QStringLiteral("Klar"), QStringLiteral("Text"));
        QCOMPARE(background, QApplication::palette().color(QPalette::Window));
    }
};

QTEST_MAIN(TestTheme)
#include "test_theme.moc"
