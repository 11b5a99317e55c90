// Qt's own texts in the program's windows are Swedish, whatever language the
// system is set to (the tests run in the C locale): the buttons of the file
// dialog and of a question box, the context menus of a text field and of the
// log view, read from the widgets as the program opens them.
#include "gui/app.h"
#include "gui/qt_translation.h"
#include "gui/run_app.h"
#include "support/gui_support.h"
#include "support/test_support.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QtTest>

namespace {

// The texts of the buttons of a dialog's button box, shortcuts' '&' left out.
QStringList button_texts(const QWidget* dialog)
{
    QStringList texts;
    for (const QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
        if (qobject_cast<const QDialogButtonBox*>(b->parentWidget()) && b->isVisible())
            texts << b->text().remove(QLatin1Char('&'));
    texts.sort();
    return texts;
}

}

class TestQtTexts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(!qt_translation::search_dirs().isEmpty(), "no folder to look in");
    }

    // Started as the program starts: "📁 Välj fil" opens Qt's file dialog,
    // "⚡ Snabbskanning" its question box; both answer in Swedish.
    void program_dialogs_are_swedish()
    {
        TempEnvironment env;
        const QString bin = env.home() + QStringLiteral("/bin");
        QDir().mkpath(bin);
        ClamAVScannerApp::Options options;
        options.standard_paths = Settings::StandardPaths{write_script(bin, QStringLiteral("clamscan"), QStringLiteral("#!/bin/sh\n")),
                                                         write_script(bin, QStringLiteral("freshclam"), QStringLiteral("#!/bin/sh\n"))};
        QStringList file_dialog;
        QStringList question;
        QString edit_menu;
        QString log_menu;
        QString look_in_label;
        const int status = talvik_main(*qApp, options, [&](ClamAVScannerApp& app) {
            ClamAVScannerApp* target = &app;
            QTimer::singleShot(0, qApp, [&, target] {
                // The log view's own context menu.
                QMenu* menu = main_window::log_text(target->root())->createStandardContextMenu();
                for (const QAction* a : menu->actions())
                    log_menu += a->text() + QLatin1Char('|');
                delete menu;
                // The file dialog: its buttons, then a cancel.
                QTimer::singleShot(0, qApp, [&] {
                    QVERIFY(wait_until([] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); }));
                    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                    file_dialog = button_texts(dialog);
                    if (auto* look_in = dialog->findChild<QLabel*>(QStringLiteral("lookInLabel")))
                        look_in_label = look_in->text();
                    // A text field's context menu.
                    if (auto* name = dialog->findChild<QLineEdit*>()) {
                        QMenu* menu = name->createStandardContextMenu();
                        for (const QAction* a : menu->actions())
                            edit_menu += a->text() + QLatin1Char('|');
                        delete menu;
                    }
                    dialog->reject();
                });
                target->select_file();
                // The question box: its buttons, then "no".
                QTimer::singleShot(0, qApp, [&] {
                    QVERIFY(wait_until([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }));
                    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                    question = button_texts(box);
                    box->button(QMessageBox::No)->click();
                });
                target->quick_scan();
                target->root()->close();
            });
        });
        QCOMPARE(status, 0);
        QCOMPARE(question, (QStringList{QStringLiteral("Ja"), QStringLiteral("Nej")}));
        QCOMPARE(file_dialog, (QStringList{QStringLiteral("Avbryt"), QStringLiteral("Öppna")}));
        QCOMPARE(look_in_label, QStringLiteral("Leta i:"));
        QVERIFY2(edit_menu.contains(QStringLiteral("Klistra &in")) && edit_menu.contains(QStringLiteral("Markera alla")),
                 qPrintable(edit_menu));
        QVERIFY2(log_menu.contains(QStringLiteral("&Kopiera")) && log_menu.contains(QStringLiteral("Markera alla")),
                 qPrintable(log_menu));
    }

    // The file comes from Qt's translations folder, where Debian's
    // qt6-translations-l10n puts it, and is loaded once however often asked.
    void loaded_from_qt_translations()
    {
        const QString loaded = qt_translation::install(*qApp);
        QVERIFY2(!loaded.isEmpty(), "qt_sv.qm not found (package qt6-translations-l10n)");
        QCOMPARE(QFileInfo(loaded).fileName(), QStringLiteral("qt_sv.qm"));
        QVERIFY(qt_translation::search_dirs().contains(QFileInfo(loaded).absolutePath()));
        QCOMPARE(qt_translation::install(*qApp), loaded);
        QCOMPARE(qApp->findChildren<QTranslator*>().size(), 1);
    }
};

QTEST_MAIN(TestQtTexts)
#include "test_qt_texts.moc"
