#include "config/settings.h"
#include "support/settings_access.h"
#include "support/test_support.h"
#include "utils/console.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QtTest>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using json = nlohmann::ordered_json;

namespace {

// What a save did as a user who may write config.json but not its folder.
enum SaveOutcome { Saved = 0, NotSaved = 1, CannotDrop = 3, FolderWritable = 4 };

int save_in_closed_folder(Settings& settings)
{
    // Proof that the folder is closed to this user.
    const int fd = ::open("talvik_probe", O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {
        ::close(fd);
        ::unlink("talvik_probe");
        return FolderWritable;
    }
    return settings.save_config() ? Saved : NotSaved;
}

}

// A process killed at any moment while it saves config.json again and again
// leaves either the old or the new content, never a partial file. A user who
// may write the file but not its folder can still save.
class TestSettingsFaults : public QObject {
    Q_OBJECT
private slots:
    void savesWhereOnlyTheFileMayBeWritten()
    {
        TempEnvironment env;
        const Settings::StandardPaths nowhere{QStringLiteral("/nonexistent/a"), QStringLiteral("/nonexistent/b")};
        Settings settings(nowhere);
        SettingsTestAccess::data(settings)["extra"] = "changed";
        const QByteArray want = Settings::serialize(SettingsTestAccess::data(settings));
        const QByteArray folder = QFile::encodeName(env.work());
        QVERIFY(::chmod("config.json", 0666) == 0);
        QVERIFY(::chmod(folder.constData(), 0555) == 0);

        int outcome = NotSaved;
        if (::geteuid() == 0) {
            // Root may write anywhere: the save runs in a child as "nobody".
            const passwd* nobody = ::getpwnam("nobody");
            if (!nobody) {
                ::chmod(folder.constData(), 0700);
                QSKIP("no user nobody to drop to");
            }
            const uid_t uid = nobody->pw_uid;
            const gid_t gid = nobody->pw_gid;
            const pid_t child = fork();
            QVERIFY(child >= 0);
            if (child == 0) {
                console::set_sink([](const QString&) {});
                if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                    _exit(CannotDrop);
                _exit(save_in_closed_folder(settings));
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            outcome = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        } else {
            ConsoleCapture console;
            outcome = save_in_closed_folder(settings);
        }
        ::chmod(folder.constData(), 0700);
        if (outcome == CannotDrop || outcome == FolderWritable)
            QSKIP("no user here is kept out of the folder");
        QCOMPARE(outcome, int(Saved));
        QCOMPARE(read_file(QStringLiteral("config.json")), want);
        QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("config.json")});
    }

    void killedWhileSaving()
    {
        TempEnvironment env;
        const Settings::StandardPaths nowhere{QStringLiteral("/nonexistent/a"), QStringLiteral("/nonexistent/b")};
        // Both contents name an existing updater configuration, so loading
        // them stores nothing: every save writes exactly a or b.
        Settings first(nowhere);
        json a = SettingsTestAccess::data(first);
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
                    SettingsTestAccess::data(settings) = (i % 2) ? b : a;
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
