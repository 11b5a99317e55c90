// What a run says it covered, on both engines, against what the tree holds:
// the program without a window on real trees, with the real scanner and the
// real daemon, without the right to read what a user may not. Each case's
// two records agree field by field with each other and with the tree, and
// the exit status is set beside the classic scanner's own.
#include "history/history_store.h"
#include "support/scan_support.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

using namespace scan_support;

namespace {

// The build has to define TALVIK_PROGRAM as a string literal, the path of the program to start.
const QString PROGRAM = QStringLiteral(TALVIK_PROGRAM);

// The code stays -1 for a program that crashed or was killed, which no case expects; the text
// holds standard output and standard error together.
struct Ran {
    int code = -1;
    QString out;
};

// What the tree of a case holds, as a run must tell it.
struct Expected {
    // The cases fill this struct by position, so the order of the fields may not change without
    // changing each list in build().
    qint64 files = 0;       // files scanned
    qint64 threats = 0;
    qint64 not_scanned = 0; // entries not scanned
    QString outcome;
    // 0 for a whole scan without threats, 1 as soon as a threat was found, also when something was
    // missed, and 2 for a scan that is not whole and found none.
    int code = 0;           // the program's exit status
};

// The result is not checked by the cases; one whose mode did not take would show up as wrong
// counts.
bool chmod_path(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// A user of its own, as on a desktop: root reads everything, so a run as
// root goes as the unprivileged "nobody", who owns the test's folders.
constexpr const char* USER_ID = "65534";

// Puts setpriv before the command when the test runs as root; any other user's command is returned
// as it is. Without it the 000 and 311 cases would be read in full, since permission bits do not
// hold root back. The groups are cleared so that none of root's own give access.
QStringList unprivileged(const QStringList& command)
{
    if (::geteuid() != 0)
        return command;
    return QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(QLatin1String(USER_ID)),
                       QStringLiteral("--regid=%1").arg(QLatin1String(USER_ID)), QStringLiteral("--clear-groups")}
           + command;
}

// Without this the unprivileged program could not write its history and log in folders made by
// root. It also makes that user the owner, so the owner bits set by the cases are the ones that
// apply. With -h a link itself changes owner, not what it points to.
void hand_over(const QStringList& paths)
{
    if (::geteuid() != 0)
        return;
    const QString owner = QStringLiteral("%1:%1").arg(QLatin1String(USER_ID));
    for (const QString& path : paths)
        QProcess::execute(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("-h"), owner, path});
}

// A tree of folders nested until its deepest path is longer than the system allows.
bool make_too_deep(const QString& root)
{
    // A single name may be 255 bytes on common file systems, so 200 fits, and each level adds 201
    // with its slash. From a root of 30 characters it takes 21 levels: 30 + 21 * 201 = 4251, over
    // both the 4200 asked for and Linux's 4096.
    const QByteArray name(200, 'd');
    int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY);
    qsizetype length = root.size();
    while (fd >= 0 && length < 4200) {
        // Each folder is made relative to the descriptor of its parent, because the full path
        // would be refused once it is too long. On failure the descriptor stays open and the
        // length stays short, which the last line turns into false.
        if (::mkdirat(fd, name.constData(), 0755) != 0)
            break;
        // The parent is closed only after its child has been opened from it, so just one level is
        // held at a time. If the open fails, the negative descriptor ends the loop.
        const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        length += name.size() + 1;
    }
    if (fd < 0)
        return false;
    const int file = ::openat(fd, "deep.txt", O_WRONLY | O_CREAT, 0644);
    const bool written = file >= 0 && ::write(file, "deep\n", 5) == 5;
    ::close(file);
    ::close(fd);
    // The length is asked again because the loop may have ended early; a tree that is too shallow
    // would be scanned in full and the case would prove nothing.
    return written && length >= 4200;
}

}

// For each row init() makes a fresh home and signatures, build() makes the tree and says what it
// holds, and the program is then run over that same tree once for each engine. The verdict comes
// from the history record the program wrote, its exit status and its output, first against the
// tree and then one engine against the other.
class TestRunTruth : public QObject {
    Q_OBJECT

    std::unique_ptr<TempEnvironment> env_;

    // The program's folder under the real home: its settings are written here, and the history,
    // log and quarantine are looked for under the same name.
    QString user_dir() const { return env_->home() + QStringLiteral("/TALVIK_Antivirus"); }
    QString database() const { return env_->home() + QStringLiteral("/signatures"); }
    QString tree() const { return env_->home() + QStringLiteral("/tree"); }

    // Written anew before each run, so the two runs differ in the engine alone. The settings of a
    // case come last and replace a key of the same name.
    void write_config(const std::string& engine, const nlohmann::ordered_json& extra)
    {
        nlohmann::ordered_json config = {{"database_dir", database().toStdString()}, {"scan_engine", engine}};
        for (const auto& [key, value] : extra.items())
            config[key] = value;
        QDir().mkpath(user_dir());
        write_file(user_dir() + QStringLiteral("/config.json"), QByteArray::fromStdString(config.dump(2)));
    }

    // Starts the program as a user without privileges and waits for its end. The home is passed in
    // because one case uses a link to the real one, and HOME and the working folder must both go
    // by that link.
    Ran run(const QStringList& command, const QString& home)
    {
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        // Nothing of the desktop session the test may be started from is passed on, so the program
        // has to manage without a display and a session bus.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"})
            e.remove(QString::fromLatin1(name));
        e.insert(QStringLiteral("HOME"), home);
        p.setProcessEnvironment(e);
        // Where its config.json is: the per-user folder, as for a job made
        // from a window started from the desktop.
        const QString folder = home + QStringLiteral("/TALVIK_Antivirus");
        QDir().mkpath(folder);
        p.setWorkingDirectory(folder);
        p.setProcessChannelMode(QProcess::MergedChannels);
        // Done before every run and not once, since the settings, the script and the link may have
        // been made by root since the last one.
        hand_over({env_->home(), env_->work()});
        const QStringList full = unprivileged(command);
        p.start(full.first(), full.mid(1));
        // After five minutes the program is killed, and the second wait below collects it, so that
        // a hanging scan ends as code -1 and not as a hanging test.
        if (!p.waitForFinished(300'000))
            p.kill();
        p.waitForFinished();
        Ran ran;
        ran.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        ran.out = QString::fromUtf8(p.readAll());
        return ran;
    }

    // Read after the program has ended, from the same home it was given; empty when there is no
    // record.
    std::optional<history::RunRecord> last_run(const QString& home) const
    {
        return history::HistoryStore(file_ops::NativePath::from_qstring(home + QStringLiteral("/TALVIK_Antivirus")))
            .last_scan();
    }

    // The log's name holds the date of the day, so it is put together at the time of reading.
    QString log_text(const QString& home) const
    {
        return QString::fromUtf8(read_file(home + QStringLiteral("/TALVIK_Antivirus/logs/clamav_scanner_%1.log")
                                               .arg(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")))));
    }

    // Builds the tree of a case; its targets, the settings it needs and
    // what it holds. Empty targets: the case cannot be made here.
    QStringList build(const QString& name, nlohmann::ordered_json& settings, Expected& expected, QString& home)
    {
        const QString root = tree();
        QDir().mkpath(root);
        home = env_->home();
        // Every tree starts with this one clean file, which is the 1 in most of the expected
        // counts. Cases that return a target other than the root do not count it.
        write_file(root + QStringLiteral("/clean.txt"), "nothing here\n");
        const QByteArray bad = "before " + marker() + " after\n";
        // The expectation of a whole and clean scan, which a case that sets none of its own keeps.
        expected = {1, 0, 0, QStringLiteral("klar"), 0};
        if (name == QLatin1String("clean")) {
        } else if (name == QLatin1String("a threat")) {
            write_file(root + QStringLiteral("/bad.txt"), bad);
            expected = {2, 1, 0, QStringLiteral("klar"), 1};
        } else if (name == QLatin1String("files in a 644 folder")) {
            QDir().mkpath(root + QStringLiteral("/locked"));
            write_file(root + QStringLiteral("/locked/bad.txt"), bad);
            write_file(root + QStringLiteral("/locked/other.txt"), "x\n");
            // The mode is set after the files are written, since without the execute bit nothing
            // in the folder can be reached. Its names can still be listed, so the two files are
            // missed one by one: 2 entries.
            chmod_path(root + QStringLiteral("/locked"), 0644);
            expected = {1, 0, 2, QStringLiteral("ofullständig"), 2};
        } else if (name == QLatin1String("a subfolder in a 644 folder")) {
            QDir().mkpath(root + QStringLiteral("/locked/sub"));
            write_file(root + QStringLiteral("/locked/sub/bad.txt"), bad);
            chmod_path(root + QStringLiteral("/locked"), 0644);
            // Only the name "sub" can be seen from outside, so it is the one entry missed; the
            // file below it cannot be known and must not be counted.
            expected = {1, 0, 1, QStringLiteral("ofullständig"), 2};
        } else if (name == QLatin1String("a 311 folder") || name == QLatin1String("a 000 folder")) {
            QDir().mkpath(root + QStringLiteral("/hidden"));
            write_file(root + QStringLiteral("/hidden/bad.txt"), bad);
            // 311 lets the owner enter the folder but not list it, 000 neither. Either way the
            // content is unknown and the folder itself is the one entry missed.
            chmod_path(root + QStringLiteral("/hidden"), name.contains(QLatin1String("311")) ? 0311 : 0);
            expected = {1, 0, 1, QStringLiteral("ofullständig"), 2};
        } else if (name == QLatin1String("a 000 file beside a threat")) {
            write_file(root + QStringLiteral("/bad.txt"), bad);
            write_file(root + QStringLiteral("/secret.txt"), "x\n");
            chmod_path(root + QStringLiteral("/secret.txt"), 0);
            // The gap makes the outcome incomplete, but the exit status is 1 and not 2, because a
            // threat found comes first there.
            expected = {2, 1, 1, QStringLiteral("ofullständig"), 1};
        } else if (name == QLatin1String("a file over the size limit")) {
            settings["max_file_mb"] = 1;
            // The marker lies after 3 MB of filler, past the limit of 1 MB. The file must be told
            // as not scanned, and may not be among the files scanned as if it were clean.
            write_file(root + QStringLiteral("/big.bin"), QByteArray(3 * 1024 * 1024, 'a') + marker());
            expected = {1, 0, 1, QStringLiteral("ofullständig"), 2};
        } else if (name == QLatin1String("archives nested too deep")) {
            // Compressed at the first level, so that no outer level shows the marker.
            QByteArray inner;
            for (int i = 0; i < 20; ++i)
                inner += bad + QByteArray(2000, 'a');
            QString file = root + QStringLiteral("/nest/0.txt");
            QDir().mkpath(root + QStringLiteral("/nest"));
            write_file(file, inner);
            // Each archive holds only the one before it, which is then removed: 1.zip holds 0.txt,
            // 2.zip holds 1.zip, and at the end 20.zip is alone in the folder. That is why one
            // entry is expected as missed, not twenty.
            for (int level = 1; level <= 20; ++level) {
                const QString zip = root + QStringLiteral("/nest/%1.zip").arg(level);
                QProcess z;
                z.setWorkingDirectory(root + QStringLiteral("/nest"));
                z.start(QStringLiteral("zip"), {QStringLiteral("-q"), zip, QFileInfo(file).fileName()});
                // Without a working zip the case gives no targets and is skipped, not failed.
                if (!z.waitForFinished(30'000) || z.exitCode() != 0)
                    return {};
                QFile::remove(file);
                file = zip;
            }
            expected = {1, 0, 1, QStringLiteral("ofullständig"), 2};
        } else if (name == QLatin1String("an encrypted archive")) {
            write_file(root + QStringLiteral("/bad.txt"), bad);
            QProcess z;
            z.setWorkingDirectory(root);
            z.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-P"), QStringLiteral("hemligt"),
                                            QStringLiteral("locked.zip"), QStringLiteral("bad.txt")});
            if (!z.waitForFinished(30'000) || z.exitCode() != 0)
                return {};
            // The readable copy has to go, or it would be found as a threat; what is left is the
            // archive the scanner cannot look into.
            QFile::remove(root + QStringLiteral("/bad.txt"));
            expected = {1, 0, 1, QStringLiteral("ofullständig"), 2};
        } else if (name == QLatin1String("a path over the system's limit")) {
            if (!make_too_deep(root))
                return {};
            expected = {1, 0, 1, QStringLiteral("ofullständig"), 2};
        } else if (name == QLatin1String("an excluded folder through a link")) {
            QDir().mkpath(env_->home() + QStringLiteral("/real/skip"));
            write_file(env_->home() + QStringLiteral("/real/skip/bad.txt"), bad);
            write_file(env_->home() + QStringLiteral("/real/ok.txt"), "ok\n");
            QFile::link(env_->home() + QStringLiteral("/real"), root + QStringLiteral("/via"));
            // The exclusion names the real folder while the target is the link, so the paths do
            // not match as text. Only ok.txt is to be scanned; the marker in skip would show as a
            // threat if the link were not followed in the comparison.
            settings["exclude"] = {(env_->home() + QStringLiteral("/real/skip")).toStdString()};
            expected = {1, 0, 0, QStringLiteral("klar"), 0};
            return {root + QStringLiteral("/via")};
        } else if (name == QLatin1String("a target inside an excluded folder")
                   || name == QLatin1String("the root excluded")) {
            QDir().mkpath(root + QStringLiteral("/inner"));
            write_file(root + QStringLiteral("/inner/bad.txt"), bad);
            // Either the root of the system or the tree is excluded, and the target lies below
            // both. Naming a folder as the target does not lift the exclusion.
            settings["exclude"] = {name.contains(QLatin1String("root")) ? std::string("/") : root.toStdString()};
            // Nothing scanned because of the settings is said, and is no whole scan.
            expected = {0, 0, 0, QStringLiteral("ofullständig"), 2};
            return {root + QStringLiteral("/inner")};
        } else if (name == QLatin1String("the store through a linked home")) {
            // The quarantine's own folder holds a detected file; the run is
            // given the real home while HOME is a link to it.
            const QString store = env_->home() + QStringLiteral("/TALVIK_Antivirus/quarantine");
            // The expectation is left as it was, because the test checks this case only for no
            // detections and exit status 0. The file ok.txt gives the run something to scan beside
            // the store.
            QDir().mkpath(store);
            write_file(store + QStringLiteral("/item.bin"), bad);
            home = env_->work() + QStringLiteral("/linked-home");
            QFile::link(env_->home(), home);
            write_file(env_->home() + QStringLiteral("/TALVIK_Antivirus/ok.txt"), "ok\n");
            return {env_->home() + QStringLiteral("/TALVIK_Antivirus")};
        } else if (name == QLatin1String("several targets")) {
            const QString other = env_->home() + QStringLiteral("/other");
            QDir().mkpath(other);
            write_file(other + QStringLiteral("/bad.txt"), bad);
            // The clean file of the tree and the bad one in the other folder are told in one
            // record: 2 files, 1 threat.
            expected = {2, 1, 0, QStringLiteral("klar"), 1};
            return {root, other};
        } else if (name == QLatin1String("a target that is no text")) {
            const QString parent = env_->home() + QStringLiteral("/odd");
            QDir().mkpath(parent);
            // The bytes ff and fe never occur in valid UTF-8, so a QString cannot hold this name.
            // The folder and its file are therefore made with system calls on the bytes.
            const QByteArray odd = QFile::encodeName(parent) + "/mapp-\xff\xfe";
            if (::mkdir(odd.constData(), 0755) != 0)
                return {};
            const int fd = ::open((odd + "/bad.txt").constData(), O_WRONLY | O_CREAT, 0644);
            const bool written = fd >= 0 && ::write(fd, bad.constData(), static_cast<size_t>(bad.size())) == bad.size();
            ::close(fd);
            if (!written)
                return {};
            expected = {1, 1, 0, QStringLiteral("klar"), 1};
            // The path travels as hex digits, which survive in a QString; the prefix tells the
            // test to turn them back into bytes before the run.
            return {QStringLiteral("RAW:") + QString::fromLatin1(odd.toHex())};
        } else if (name == QLatin1String("hostile names of unreadable files")) {
            const QString folder = root + QStringLiteral("/names");
            QDir().mkpath(folder);
            // A line break followed by a forged log line, a carriage return before a forged
            // result, and an escape sequence after a byte that is no text. The files are made
            // unreadable so that the run has to tell their names as not scanned.
            for (const QByteArray& hostile :
                 {QByteArrayLiteral("x\n[01:02:03] [INFECTED] forged.exe"), QByteArrayLiteral("y\r[SUCCESS] Resultat: inga hot hittades"),
                  QByteArrayLiteral("z\xff\x1b[31m")}) {
                if (!write_raw_named_file(folder, hostile, "x\n"))
                    return {};
                ::chmod((QFile::encodeName(folder) + '/' + hostile).constData(), 0);
            }
            expected = {1, 0, 3, QStringLiteral("ofullständig"), 2};
        }
        return {root};
    }

private slots:
    void init()
    {
        // This runs before every row, so no history, setting or tree of one case reaches the next.
        env_ = std::make_unique<TempEnvironment>();
        write_signature_db(database());
    }
    void cleanup()
    {
        // Folders closed by a case could otherwise not be emptied by an ordinary user. The capital
        // X opens folders without making plain files executable.
        QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("u+rwX"), env_->home()});
        // A tree deeper than a path may be is removed by a tool that walks it by descriptors.
        QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), tree()});
        // Released last, as the paths used above are asked from it.
        env_.reset();
    }

    void engines_agree_with_the_tree_data()
    {
        QTest::addColumn<QString>("name");
        // Each name must be spelled exactly as in build(); one that matches no branch there would
        // run as the plain clean tree and pass without testing its case.
        for (const char* name :
             {"clean", "a threat", "files in a 644 folder", "a subfolder in a 644 folder", "a 311 folder", "a 000 folder",
              "a 000 file beside a threat", "a file over the size limit", "archives nested too deep",
              "an encrypted archive", "a path over the system's limit", "an excluded folder through a link",
              "a target inside an excluded folder", "the root excluded",
              "the store through a linked home", "several targets", "a target that is no text",
              "hostile names of unreadable files"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void engines_agree_with_the_tree()
    {
        QFETCH(QString, name);
        if (!QFileInfo(QStringLiteral("/usr/sbin/clamd")).isExecutable())
            QSKIP("the daemon is not installed");
        nlohmann::ordered_json settings = nlohmann::ordered_json::object();
        Expected expected;
        QString home;
        // The tree is built once and then scanned by both engines, so a difference between the
        // records cannot come from the tree.
        const QStringList targets = build(name, settings, expected, home);
        if (targets.isEmpty())
            QSKIP("this tree cannot be made here");
        const bool store_case = name == QLatin1String("the store through a linked home");

        std::optional<history::RunRecord> records[2];
        const std::string engines[2] = {"clamscan", "clamd"};
        for (int i = 0; i < 2; ++i) {
            write_config(engines[i], settings);
            QStringList command{PROGRAM, QStringLiteral("--headless"), QStringLiteral("--scan")};
            QStringList raw_targets;
            for (const QString& target : targets)
                raw_targets << target;
            Ran ran;
            if (targets.first().startsWith(QLatin1String("RAW:"))) {
                // A name that is no text goes through a shell, byte for byte.
                const QByteArray bytes = QByteArray::fromHex(targets.first().mid(4).toLatin1());
                const QString script = env_->work() + QStringLiteral("/run-raw.sh");
                // The script runs the arguments it is given and adds the path as the last one,
                // rebuilt by printf. The double quotes keep it one argument whatever it contains.
                write_file(script, "#!/bin/sh\nexec \"$@\" \"$(printf '" + [&] {
                    QByteArray escaped;
                    // Every byte becomes a backslash and three octal digits, so ff is written \377
                    // and a slash \057. The padding keeps a digit that follows from being read as
                    // part of the escape, and no byte is left for the shell or printf to
                    // interpret.
                    for (const char c : bytes)
                        escaped += "\\" + QByteArray::number(static_cast<unsigned char>(c), 8).rightJustified(3, '0');
                    return escaped;
                }() + "')\"\n");
                QFile(script).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther
                                             | QFile::ReadOther);
                ran = run(QStringList{QStringLiteral("/bin/sh"), script} + command, home);
            } else {
                ran = run(command + raw_targets, home);
            }
            records[i] = last_run(home);
            // Checked before the record is used below; the output of the program is shown, since
            // it may tell why nothing was recorded.
            QVERIFY2(records[i], qPrintable(QStringLiteral("%1: no record\n%2").arg(QString::fromStdString(engines[i]), ran.out)));
            const history::RunRecord& r = *records[i];
            // The last two values go in with one call, so a percent sign and digit in a file name
            // are not taken for a place still to be filled.
            const QString what = QStringLiteral("%1: exit %2, outcome %3, %4 files, %5 threats, not scanned: %6\n%7")
                                     .arg(QString::fromStdString(engines[i]))
                                     .arg(ran.code)
                                     .arg(history::outcome_name(r.outcome))
                                     .arg(r.files_scanned)
                                     .arg(r.detections.size())
                                     .arg(r.not_scanned.join(QStringLiteral(" | ")), ran.out);
            // Each engine ran as asked: no fallback hides a difference.
            QVERIFY2(r.engine == QString::fromStdString(engines[i]), qPrintable(what));
            // The record is checked apart here, as the number of files in the program's own folder
            // is not fixed by the case.
            if (store_case) {
                // Nothing of the store is scanned, by whichever path it is reached.
                QVERIFY2(r.detections.isEmpty() && ran.code == 0, qPrintable(what));
                continue;
            }
            QVERIFY2(r.files_scanned == expected.files, qPrintable(what));
            QVERIFY2(r.detections.size() == expected.threats, qPrintable(what));
            QVERIFY2(r.not_scanned.size() == expected.not_scanned, qPrintable(what));
            QVERIFY2(history::outcome_name(r.outcome) == expected.outcome, qPrintable(what));
            QVERIFY2(ran.code == expected.code, qPrintable(what));
            // No name reaches standard output or the log as a line of its own.
            for (const QString& text : {ran.out, log_text(home)}) {
                for (const QString& line : text.split(QLatin1Char('\n'))) {
                    // The text is split at line breaks, so a name written with its raw break would
                    // begin a line with the forged time. A carriage return may not occur anywhere,
                    // since on a terminal it lets a name write over the start of its line.
                    QVERIFY2(!line.startsWith(QLatin1String("[01:02:03]")) && !line.contains(QLatin1String("\r")),
                             qPrintable(line));
                }
            }
            if (name == QLatin1String("a target that is no text")) {
                // Reported, recorded and acted on as the real name.
                QVERIFY2(!r.detections.isEmpty() && r.detections.first().path.raw().contains("mapp-\xff\xfe/bad.txt"),
                         qPrintable(what));
                QVERIFY2(!ran.out.contains(QLatin1String("talvik-namn")), qPrintable(ran.out));
            }
        }
        if (store_case)
            return;
        // Both engines' records agree field by field.
        QCOMPARE(records[1]->files_scanned, records[0]->files_scanned);
        // The bytes are compared only between the engines; the cases do not say how many the tree
        // should give.
        QCOMPARE(records[1]->bytes_scanned, records[0]->bytes_scanned);
        QCOMPARE(records[1]->detections.size(), records[0]->detections.size());
        // The engines may come upon the entries in different order, so copies are sorted first.
        // The whole texts are compared, not just their number, so both must have missed the same
        // things.
        QStringList missed[2] = {records[0]->not_scanned, records[1]->not_scanned};
        missed[0].sort();
        missed[1].sort();
        QCOMPARE(missed[1], missed[0]);
        QCOMPARE(records[1]->outcome, records[0]->outcome);
    }
};

QTEST_GUILESS_MAIN(TestRunTruth)
#include "test_run_truth.moc"
