#include "gui/run_app.h"
#include "platform/platform.h"

#include <QMessageBox>
#include <QPointer>
#include <cstdio>
#include <exception>
#include <memory>

bool TalvikApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Exception in event handler: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Exception in event handler\n");
    }
    return false;
}

int talvik_main(QApplication& app, ClamAVScannerApp::Options options,
                const std::function<void(ClamAVScannerApp&)>& started)
{
    QPointer<MainWindow> root = new MainWindow;
    QObject::connect(root.data(), &QObject::destroyed, &app, [] { QCoreApplication::quit(); });
    std::unique_ptr<ClamAVScannerApp> scanner_app;
    int status = 0;
    try {
        scanner_app = std::make_unique<ClamAVScannerApp>(root.data(), std::move(options));
        ClamAVScannerApp* handler_target = scanner_app.get();
        root->close_handler = [handler_target] { handler_target->on_closing(); };
        scanner_app->update_ui_state();
        root->show();
        if (started)
            started(*scanner_app);
        app.exec();
    } catch (const std::exception& e) {
        QMessageBox::critical(root.data(), QStringLiteral("Startfel"),
                              QStringLiteral("Kunde inte starta applikationen:\n") + QString::fromUtf8(e.what()));
        status = 1;
    } catch (...) {
        QMessageBox::critical(root.data(), QStringLiteral("Startfel"),
                              QStringLiteral("Kunde inte starta applikationen:\nokänt fel"));
        status = 1;
    }
    // Nobody is left with an orphaned scanner or updater.
    platform::terminate_registered_children();
    scanner_app.reset();
    delete root.data();
    return status;
}
