/*
 * Builds the long Swedish help texts that the updater's runner posts as error messages when a
 * single line would not be enough. Each function joins fixed paragraphs with its parameters and
 * details of the platform, and returns the result as a new string; it posts nothing and keeps no
 * state.
 */
#include "scanner/help_texts.h"
#include "build_config.h"
#include "platform/platform.h"

namespace help_texts {

// Posted when the updater's file exists but cannot be started as a program. The system description
// and architecture are asked for on each call, so the reader can compare them with the downloaded
// package.
QString COMPATIBILITY_HELP_TEXT(const QString& exe_name)
{
    // The download address is a macro set between string literals, which the compiler joins into
    // one, so it must itself be an ordinary string literal.
    return QStringLiteral("\n") + QStringLiteral("KOMPATIBILITETSFEL: ") + exe_name + QStringLiteral("\n")
        + QStringLiteral("\n")
        + QStringLiteral(
               "Detta fel beror vanligtvis på att ClamAV-binärerna inte är kompatibla med din Windows-version.\n")
        + QStringLiteral("\n") + QStringLiteral("Systeminformation:\n") + QStringLiteral("- OS: ")
        + platform::system_description() + QStringLiteral("\n") + QStringLiteral("- Arkitektur: ")
        + platform::architecture_name() + QStringLiteral("\n") + QStringLiteral("\n")
        + QStringLiteral("MÖJLIKA LÖSNINGAR:\n")
        + QStringLiteral("1. Ladda ner rätt ClamAV-version för din arkitektur (32-bit vs 64-bit)\n")
        + QStringLiteral("2. Om du har 64-bit Windows, ladda ner x64-versionen av ClamAV\n")
        + QStringLiteral("3. Om du har 32-bit Windows, ladda ner x86-versionen av ClamAV\n")
        + QStringLiteral("4. Installera Microsoft Visual C++ Redistributable\n") + QStringLiteral("\n")
        + QStringLiteral("Ladda ner ClamAV från: " TALVIK_CLAMAV_DOWNLOAD_URL "\n");
}

QString MISSING_CONFIG_HELP_TEXT(const QString& freshclam_dir, const QString& freshclam_conf)
{
    // Needed because the folder comes without a trailing separator: "C:\ClamAV" gives the line
    // "DatabaseDirectory C:\ClamAV\database".
    const QString sep = platform::separator();
    // The parts are joined with + rather than filled into a %1 template, so a percent sign in a
    // path stays as it is. The suggested folder name "database" is the one create_basic_config
    // uses, and the two should be changed together.
    return QStringLiteral("\n") + QStringLiteral("KONFIGURATIONSFIL SAKNAS: freshclam.conf\n") + QStringLiteral("\n")
        + QStringLiteral("Filen ") + freshclam_conf
        + QStringLiteral(" saknas. Detta är nödvändigt för att uppdatera virusdefinitioner.\n") + QStringLiteral("\n")
        + QStringLiteral("LÖSNINGAR:\n")
        + QStringLiteral("1. Ladda ner en komplett ClamAV-installation (inte bara .exe-filer)\n")
        + QStringLiteral("2. Skapa en grundläggande freshclam.conf manuellt:\n") + QStringLiteral("   - Skapa filen: ")
        + freshclam_conf + QStringLiteral("\n") + QStringLiteral("   - Lägg till rad: \"DatabaseDirectory ")
        + freshclam_dir + sep + QStringLiteral("database\"\n") + QStringLiteral("   - Lägg till rad: \"UpdateLogFile ")
        + freshclam_dir + sep + QStringLiteral("freshclam.log\"\n") + QStringLiteral("\n")
        + QStringLiteral("REKOMMENDATION:\n")
        + QStringLiteral("Ladda ner hela ClamAV-paketet från: " TALVIK_CLAMAV_DOWNLOAD_URL "\n") + QStringLiteral("\n")
        + QStringLiteral("FÖRSÖK SKAPA AUTOMATISKT?\n")
        + QStringLiteral(
               "Klicka på \"Skapa freshclam.conf\" i konfigurationsfönstret för att skapa en grundläggande konfigurationsfil.\n");
}

// Used for errors in the file that do not name a mirror directive; error_msg goes into the text
// unchanged, line breaks included.
QString CONFIG_ERROR_HELP_TEXT(const QString& freshclam_dir, const QString& freshclam_conf, const QString& error_msg)
{
    // Used for the sample configuration at the end, which is built from the actual folder so that
    // its two lines can be copied as they stand.
    const QString sep = platform::separator();
    return QStringLiteral("\n") + QStringLiteral("KONFIGURATIONSFEL: freshclam.conf\n") + QStringLiteral("\n")
        + QStringLiteral("Fel i konfigurationsfilen: ") + error_msg + QStringLiteral("\n") + QStringLiteral("\n")
        + QStringLiteral("MÖJLIKA ORSAKER:\n")
        + QStringLiteral("1. Konfigurationsfilen är korrupt eller felaktigt formatterad\n")
        + QStringLiteral("2. Saknade nödvändiga inställningar\n")
        + QStringLiteral("3. Felaktiga sökvägar i konfigurationen\n") + QStringLiteral("\n")
        + QStringLiteral("LÖSNINGAR:\n") + QStringLiteral("1. Öppna filen: ") + freshclam_conf + QStringLiteral("\n")
        + QStringLiteral("2. Kontrollera att den innehåller:\n")
        + QStringLiteral("   - DatabaseDirectory <sökväg-till-database-mapp>\n")
        + QStringLiteral("   - UpdateLogFile <sökväg-till-loggfil>\n") + QStringLiteral("\n")
        + QStringLiteral("3. Eller ladda ner en komplett ClamAV-installation\n") + QStringLiteral("\n")
        + QStringLiteral("EXEMPEL PÅ MINIMIKONFIGURATION:\n") + QStringLiteral("DatabaseDirectory ") + freshclam_dir
        + sep + QStringLiteral("database\n") + QStringLiteral("UpdateLogFile ") + freshclam_dir + sep
        + QStringLiteral("freshclam.log\n");
}

}
