/*
 * Holds the sentences the quarantine shows its user, split into results, reasons and reports from
 * recovery. A result such as MOVE_REFUSED has a second slot that one of the reasons fills, so the
 * reasons are fragments that start in lower case and have no full stop. As inline variables they
 * are one object each, however many sources include them.
 */
#pragma once
#include <QString>

// The quarantine's own Swedish texts. %1 is an escaped path, %2 a reason.
namespace quarantine_texts {

inline const QString MOVED = QStringLiteral("Flyttad till karantän: %1");
inline const QString RESTORED = QStringLiteral("Återställd: %1");
inline const QString DELETED = QStringLiteral("Borttagen permanent: %1");

// Both this and MOVE_FAILED promise that the file is still in place and untouched, so they fit
// only while the original has not been removed.
inline const QString MOVE_REFUSED = QStringLiteral("Flyttas inte till karantän: %1 (%2); filen ligger kvar orörd");
inline const QString MOVE_FAILED = QStringLiteral("Kunde inte flytta till karantän: %1 (%2); filen ligger kvar orörd");
// Promises that the item is still in the quarantine. A message for a restore that has already
// dropped the item needs other words.
inline const QString RESTORE_FAILED = QStringLiteral("Kunde inte återställa: %1 (%2); filen ligger kvar i karantänen");
inline const QString TARGET_EXISTS = QStringLiteral("Återställs inte: %1 finns redan och skrivs aldrig över");
inline const QString ALREADY_RESTORED = QStringLiteral("Återställs inte igen: %1 har redan återställts dit");
inline const QString ALREADY_GONE = QStringLiteral(
    "Återställs inte: %1 finns inte längre i karantänen; det har redan återställts eller tagits bort");
inline const QString DELETE_REFUSED = QStringLiteral("Tas inte bort: %1 (%2)");
inline const QString DELETE_FAILED = QStringLiteral("Kunde inte ta bort: %1 (%2)");
// Here %2 is a count. Removing one hard link leaves the data reachable under the others, so this
// qualifies a success rather than reporting a failure.
inline const QString MORE_NAMES = QStringLiteral(
    "%1 har %2 namn till (hårda länkar) som ligger kvar; innehållet finns kvar under dem");

// Reasons.
inline const QString SYMLINK = QStringLiteral("en symbolisk länk; varken länken eller det den pekar på flyttas");
inline const QString FOLDER = QStringLiteral("en mapp, inte en fil");
inline const QString NOT_REGULAR = QStringLiteral("inte en vanlig fil utan en enhet, ett uttag eller en rörledning");
inline const QString MISSING = QStringLiteral("filen finns inte längre");
// Removing a file takes write permission on its folder, not on the file itself. READ_ONLY below is
// about the whole file system.
inline const QString READ_ONLY_FOLDER = QStringLiteral("mappen är skrivskyddad, så filen kan inte tas bort därifrån");
// The sticky-bit case, as in /tmp: write access to the folder is not enough to remove another
// user's file.
inline const QString OWNER_ONLY_FOLDER = QStringLiteral(
    "i den här mappen får bara filens ägare ta bort den, och filen tillhör en annan användare");
inline const QString CHANGED_SINCE_SCAN = QStringLiteral("filen har ändrats sedan den skannades; skanna den igen");
inline const QString CHANGED_DURING_COPY = QStringLiteral("filen ändrades medan den kopierades");
inline const QString NOT_VERIFIED = QStringLiteral("kopian stämde inte med originalet");
inline const QString ITEM_DAMAGED = QStringLiteral("objektet i karantänen stämmer inte med sin kontrollsumma");
inline const QString NO_SUCH_ITEM = QStringLiteral("objektet finns inte i karantänen");
inline const QString TARGET_FOLDER_MISSING = QStringLiteral("mappen finns inte");
inline const QString NO_SPACE = QStringLiteral("det finns inte plats på disken");
inline const QString READ_ONLY = QStringLiteral("filsystemet är skrivskyddat");
inline const QString ACCESS_DENIED = QStringLiteral("åtkomst nekad");
inline const QString BUSY = QStringLiteral("filen används av ett annat program");
// A reason with a slot of its own, to be filled before the text goes into the %2 of a result.
inline const QString STORE_UNUSABLE = QStringLiteral("karantänmappen kan inte användas: %1");
// %1 is the step that was interrupted, not a path.
inline const QString INTERRUPTED = QStringLiteral("avbröts i steget %1");

// What recovery did at start.
inline const QString RECOVERED_MOVE = QStringLiteral("Karantän: en avbruten flytt slutfördes: %1");
inline const QString ROLLED_BACK_MOVE = QStringLiteral("Karantän: en avbruten flytt ångrades, filen ligger kvar: %1");
inline const QString RECOVERED_RESTORE = QStringLiteral("Karantän: en avbruten återställning slutfördes: %1");
inline const QString ROLLED_BACK_RESTORE = QStringLiteral(
    "Karantän: en avbruten återställning ångrades, filen ligger kvar i karantänen: %1");
inline const QString REMOVED_LEFTOVER = QStringLiteral("Karantän: en ofullständig rest togs bort: %1");
inline const QString DAMAGED_ITEM = QStringLiteral("Karantän: objektet %1 är skadat och lämnas orört: %2");
// The name in a record does not prove that the quarantine made the file, so the text says that the
// file is left alone.
inline const QString FOREIGN_TEMP = QStringLiteral(
    "Karantän: en post namnger %1 som sin tillfälliga fil, men den filen skapar karantänen aldrig; den lämnas orörd");
inline const QString UNREADABLE_RECORD = QStringLiteral("Karantän: posten %1 kan inte läsas");

}
