/*
 * Turns the output and exit code of a failed signature update into one cause and one line of
 * Swedish advice. Output lines go one by one through Reader::feed, which searches them for known
 * phrases and latches a flag for the kind of cause they point to. Once the output has ended,
 * Reader::cause picks one cause by a fixed priority and falls back on the exit code only when no
 * phrase was seen. The caller hands that cause to advice to get the text.
 */
#include "scanner/update_failure.h"

#include <QStringList>

namespace update_failure {

namespace {

// A phrase counts wherever it stands in the line and in either case, so a short fragment covers
// several wordings: "enough disk space" is found in "Not enough disk space".
bool mentions(const QString& line, const QStringList& phrases)
{
    for (const QString& phrase : phrases)
        if (line.contains(phrase, Qt::CaseInsensitive))
            return true;
    return false;
}

// What ClamAV's updater and the download library print for each cause.
const QStringList NETWORK = {
    QStringLiteral("resolve host"), // "Couldn't resolve host name", "Could not resolve host"
    QStringLiteral("resolve hostname"),
    QStringLiteral("connect to server"), // "Couldn't connect to server"
    QStringLiteral("Connection refused"),  QStringLiteral("Connection timed out"),
    QStringLiteral("Timeout was reached"), QStringLiteral("Network is unreachable"),
    QStringLiteral("No route to host"),    QStringLiteral("Connection failed"),
};
const QStringList REFUSED = {
    QStringLiteral("error code 403"), QStringLiteral("error code 429"), QStringLiteral("cool-down"),
    QStringLiteral("rate limited"),   QStringLiteral("Blocked by CDN"), QStringLiteral("not fully synchronized"),
};
const QStringList DISK_FULL = {
    QStringLiteral("No space left on device"),
    QStringLiteral("enough disk space"),
    QStringLiteral("Disk quota exceeded"),
};
// These can share a line with the system's own reason: "Can't create new file: No space left on
// device" hits both this list and DISK_FULL, and the order of tests in cause decides which one
// wins.
const QStringList NO_WRITE = {
    QStringLiteral("Permission denied"),
    QStringLiteral("Read-only file system"),
    QStringLiteral("Can't create temporary directory"),
    QStringLiteral("Can't change dir"),
    QStringLiteral("Can't create new file"),
    QStringLiteral("Can't create freshclam.dat"),
    QStringLiteral("Can't write to"),
    QStringLiteral("for writing"),
    QStringLiteral("Failed to read/write file to database directory"),
    QStringLiteral("Failed to write to log"),
    QStringLiteral("Can't drop privileges"),
    QStringLiteral("Can't save PID"),
};
const QStringList BAD_CONFIG = {
    QStringLiteral("Parse error"),
    QStringLiteral("parse the config file"),
    QStringLiteral("parse configuration file"),
    QStringLiteral("No DatabaseMirror or PrivateMirror servers set"),
    QStringLiteral("Failed to parse DatabaseMirror"),
};

// Exit codes of the updater's manual page, for output that names no cause.
constexpr int EXIT_UNKNOWN_OPTION = 40;
constexpr int EXIT_CHDIR = 50;
constexpr int EXIT_NETWORK = 52;
constexpr int EXIT_UNLINK = 53;
constexpr int EXIT_CONFIG = 56;
constexpr int EXIT_CREATE_FILE = 57;
constexpr int EXIT_NOT_SYNCHRONIZED = 59;
constexpr int EXIT_DROP_PRIVILEGES = 61;

}

void Reader::feed(const QString& line)
{
    // Flags are only ever set, so the order of the lines does not matter and one line may set
    // several. Nothing here clears them: a Reader used for a second run would still report what
    // the first one saw.
    network_ = network_ || mentions(line, NETWORK);
    refused_ = refused_ || mentions(line, REFUSED);
    disk_full_ = disk_full_ || mentions(line, DISK_FULL);
    no_write_ = no_write_ || mentions(line, NO_WRITE);
    bad_config_ = bad_config_ || mentions(line, BAD_CONFIG);
}

// Ask after the last line has been fed, since a later line can change the answer. Exit code 0 is
// not taken as success but ends in Unknown, so the caller must know already that the update
// failed.
Cause Reader::cause(int exit_code) const
{
    // The most telling first: a full disk also fails writes, a refusing
    // mirror answers over a working network.
    if (disk_full_)
        return Cause::DiskFull;
    if (bad_config_)
        return Cause::BadConfig;
    if (refused_)
        return Cause::Refused;
    if (no_write_)
        return Cause::NoWriteAccess;
    if (network_)
        return Cause::Network;
    // Reached only when no phrase matched. Output with "Connection timed out" and exit code 59 has
    // already returned Network above, although 59 alone would give Refused.
    switch (exit_code) {
    case EXIT_NETWORK:
        return Cause::Network;
    case EXIT_NOT_SYNCHRONIZED:
        return Cause::Refused;
    case EXIT_CHDIR:
    case EXIT_UNLINK:
    case EXIT_CREATE_FILE:
    case EXIT_DROP_PRIVILEGES:
        return Cause::NoWriteAccess;
    case EXIT_UNKNOWN_OPTION:
    case EXIT_CONFIG:
        return Cause::BadConfig;
    default:
        return Cause::Unknown;
    }
}

QString advice(Cause cause, const QString& config_file)
{
    // There is no default label: Unknown leaves the switch for the general text at the end, and so
    // would a new Cause that has no case here.
    switch (cause) {
    case Cause::Network:
        return QStringLiteral("Trolig orsak: ingen nätverksanslutning, eller så gick serverns namn inte att slå upp "
                              "(DNS). Kontrollera anslutningen till internet och försök igen.");
    case Cause::Refused:
        return QStringLiteral("Trolig orsak: signaturservern vägrar eller begränsar hämtningar från din adress "
                              "(för många försök på kort tid). Vänta några timmar innan du försöker igen.");
    case Cause::DiskFull:
        return QStringLiteral("Trolig orsak: disken är full. Frigör utrymme på disken där signaturmappen ligger "
                              "och försök igen.");
    case Cause::NoWriteAccess:
        return QStringLiteral("Trolig orsak: uppdateraren får inte skriva i signaturmappen eller loggfilen. "
                              "Ge skrivrätt till mapparna som DatabaseDirectory och UpdateLogFile anger i %1.")
            .arg(config_file);
    case Cause::BadConfig:
        return QStringLiteral("Trolig orsak: konfigurationsfilen %1 är felaktig. Rätta raden som uppdateraren "
                              "nämner ovan, eller ta bort filen och uppdatera igen för att skapa en ny.")
            .arg(config_file);
    case Cause::Unknown:
        break;
    }
    return QStringLiteral("Orsaken framgår inte av uppdaterarens utskrift: läs raderna ovan och försök igen om en "
                          "stund.");
}

}
