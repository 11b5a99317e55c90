#include "config/settings.h"
#include "support/test_support.h"
#include "utils/console.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QtTest>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using json = nlohmann::ordered_json;

// A process killed at any moment while it saves config.json again and again
// leaves either the old or the new content, never a partial file.
class TestSettingsFaults : public QObject {
    Q_OBJECT
private slots:
    void killedWhileSaving()
    {
        TempEnvironment env;
        const Settings::StandardPaths nowhere{QStringLiteral("/nonexistent/a"), QStringLiteral("/nonexistent/b")};
        // Both contents name an existing updater configuration, so loading
        // them stores nothing: every save writes exactly a or b.
        json a = Settings(nowhere).config_data;
        json b = a;
        a["clamscan_path"] = std::string(20000, 'a');
        b["clamscan_path"] = std::string(30000, 'b');
        b["extra"] = "Åäö";
        const QByteArray bytes_a = Settings::serialize(a);
        const QByteArray bytes_b = Settings::serialize(b);
        write_file(QStringLiteral("config.json"), bytes_a);

        for (int round = 0; round < 40; ++round) {
            const pid_t child = fork();
            QVERIFY(child >= 0);
            if (child == 0) {
                console::set_sink([](const QString&) {});
                Settings settings(nowhere);
                for (unsigned i = 0;; ++i) {
                    settings.config_data = (i % 2) ? b : a;
                    settings.save_config();
                }
            }
            usleep(1000 + QRandomGenerator::global()->bounded(20000));
            kill(child, SIGKILL);
            int status = 0;
            waitpid(child, &status, 0);
            const QByteArray now = read_file(QStringLiteral("config.json"));
            QVERIFY2(now == bytes_a || now == bytes_b,
                     qPrintable(QStringLiteral("round %1: %2 bytes").arg(round).arg(now.size())));
        }
    }
};

QTEST_GUILESS_MAIN(TestSettingsFaults)
#include "test_settings_faults.moc"
