/*
 * Turns the user's scan choices between their stored JSON form, a ScanSettings value and what each
 * engine takes: options for the classic scanner, directives for the daemon. Reading and storing go
 * through the setting_keys functions, so key names and ranges live there. An exclusion is either
 * an absolute folder path or a file-name pattern, and is_folder_entry alone decides which.
 * Patterns are matched in two ways, by the expression from pattern_regex and by name_matches on
 * raw bytes; both rest on the same byte classes, so a change to one needs the same change in the
 * other.
 */
#include "config/scan_settings.h"
#include "config/setting_keys.h"
#include "platform/platform.h"
#include "utils/console.h"
#include "utils/text_safety.h"

#include <QDir>
#include <QRegularExpression>
#include <algorithm>
#include <vector>

using json = nlohmann::ordered_json;

namespace {

const QString MB_NOT_NUMBER = QStringLiteral("Ange ett heltal (MB), eller lämna fältet tomt för ClamAV:s gräns.");
const QString MB_OUT_OF_RANGE = QStringLiteral("Ange ett värde från 1 till %1 MB.");
const QString EXCLUSION_EMPTY = QStringLiteral("Ange en mapp eller ett filnamnsmönster.");
const QString EXCLUSION_CONTROL = QStringLiteral("Undantaget innehåller ett styrtecken.");
const QString EXCLUSION_TOO_LONG = QStringLiteral("Undantaget är längre än %1 tecken.");
const QString EVERY_NAME = QStringLiteral("Mönstret %1 passar varje filnamn: ingen fil skannas, vad du än skannar.");
const QString WHOLE_FILE_SYSTEM = QStringLiteral(
    "Mappen %1 rymmer hela filsystemet: ingen fil skannas, vad du än skannar.");
const QString WHOLE_HOME = QStringLiteral("Mappen %1 rymmer hela din hemmapp (%2): ingen fil där skannas, "
                                          "inte heller vid en snabbskanning.");
const QString EXCLUSION_NOT_WHOLE = QStringLiteral(
    "Ange en hel sökväg till en mapp, eller ett filnamnsmönster utan snedstreck (som *.iso).");

QString megabytes_option(const char* name, int megabytes)
{
    return QStringLiteral("--%1=%2M").arg(QString::fromLatin1(name)).arg(megabytes);
}

QString yes_no(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

}

ScanSettings ScanSettings::read(const json& config)
{
    using setting_keys::Key;
    ScanSettings s;
    // Anything but an object, such as null or an array, leaves the defaults without a complaint.
    if (!config.is_object())
        return s;
    const setting_keys::Complain complain = [](const QString& line) { console::print(line); };
    s.detect_pua = setting_keys::read_flag(config, Key::DetectPua, complain);
    s.scan_archives = setting_keys::read_flag(config, Key::ScanArchives, complain);
    s.max_file_mb = setting_keys::read_number(config, Key::MaxFileMb, complain);
    s.max_scan_mb = setting_keys::read_number(config, Key::MaxScanMb, complain);
    s.exclude = setting_keys::read_list(config, Key::Exclude, complain);
    s.preload_engine = setting_keys::read_flag(config, Key::PreloadEngine, complain);
    return s;
}

// New members are appended in the order of these calls, because an ordered_json keeps insertion
// order.
void ScanSettings::store(json& config) const
{
    using setting_keys::Key;
    setting_keys::write_flag(config, Key::DetectPua, detect_pua);
    setting_keys::write_flag(config, Key::ScanArchives, scan_archives);
    setting_keys::write_number(config, Key::MaxFileMb, max_file_mb);
    setting_keys::write_number(config, Key::MaxScanMb, max_scan_mb);
    setting_keys::write_list(config, Key::Exclude, exclude);
    setting_keys::write_flag(config, Key::PreloadEngine, preload_engine);
}

// Cleaning removes a trailing slash and "." or ".." parts, so "/data/iso/" and "/data/./iso" both
// come out as "/data/iso" and can be compared as text.
QStringList ScanSettings::excluded_folders() const
{
    QStringList out;
    for (const QString& entry : exclude)
        if (scan_settings::is_folder_entry(entry))
            out << QDir::cleanPath(entry);
    return out;
}

QStringList ScanSettings::name_patterns() const
{
    QStringList out;
    for (const QString& entry : exclude)
        if (!scan_settings::is_folder_entry(entry))
            out << entry;
    return out;
}

// Only the name patterns become exclusion options here. Excluded folders are not among them; a
// caller gets those from excluded_folders().
QStringList ScanSettings::clamscan_options() const
{
    // What is ClamAV's own default is not repeated.
    QStringList options;
    if (detect_pua)
        options << QStringLiteral("--detect-pua=yes");
    if (!scan_archives)
        options << QStringLiteral("--scan-archive=no");
    if (max_file_mb)
        options << megabytes_option("max-filesize", *max_file_mb);
    if (max_scan_mb)
        options << megabytes_option("max-scansize", *max_scan_mb);
    for (const QString& pattern : name_patterns())
        options << QStringLiteral("--exclude=%1").arg(scan_settings::pattern_regex(pattern));
    return options;
}

// Both flags are written out even at their defaults, unlike the options above; a size limit that
// is not set gives no directive.
QStringList ScanSettings::clamd_directives() const
{
    QStringList directives{QStringLiteral("DetectPUA %1").arg(yes_no(detect_pua)),
                           QStringLiteral("ScanArchive %1").arg(yes_no(scan_archives))};
    if (max_file_mb)
        directives << QStringLiteral("MaxFileSize %1M").arg(*max_file_mb);
    if (max_scan_mb)
        directives << QStringLiteral("MaxScanSize %1M").arg(*max_scan_mb);
    return directives;
}

namespace scan_settings {

// Gives nothing for any text that is not an int, not just for an empty one: "12.5" and "abc" look
// the same as no limit. Run check_megabytes first to tell them apart.
std::optional<int> megabytes(const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

std::optional<QString> check_megabytes(const QString& text, int limit)
{
    if (text.trimmed().isEmpty())
        return std::nullopt;
    // toInt alone would also take a sign, as in "+5". This lets only digits and surrounding blanks
    // through.
    static const QRegularExpression digits(QStringLiteral("^\\s*[0-9]+\\s*$"));
    if (!digits.match(text).hasMatch())
        return MB_NOT_NUMBER;
    const auto value = megabytes(text);
    // Digits too many for an int, such as 99999999999, pass the expression but give no value, so
    // they are reported as out of range and not as "not a number". Zero ends here too.
    if (!value || *value < 1 || *value > limit)
        return MB_OUT_OF_RANGE.arg(limit);
    return std::nullopt;
}

std::optional<QString> excludes_everything(const QString& entry, const QString& home)
{
    if (!is_folder_entry(entry)) {
        // Only stars and at most one "?": every name has a character.
        const bool every = !entry.isEmpty() && entry.count(QLatin1Char('?')) <= 1
            && std::all_of(entry.cbegin(), entry.cend(),
                           [](QChar c) { return c == QLatin1Char('*') || c == QLatin1Char('?'); });
        return every ? std::optional(EVERY_NAME.arg(entry)) : std::nullopt;
    }
    const QString folder = QDir::cleanPath(QDir::fromNativeSeparators(entry));
    // The root needs its own test: with the slash added below it would become "//", which no
    // cleaned home path begins with.
    if (QDir(folder).isRoot())
        return WHOLE_FILE_SYSTEM.arg(text_safety::escape_controls(entry));
    const QString clean_home = QDir::cleanPath(QDir::fromNativeSeparators(home));
    // The added slash keeps the comparison to whole path parts: "/home" holds "/home/user", but
    // "/home/us" does not. An unknown (empty) home skips the test.
    if (!clean_home.isEmpty() && (clean_home == folder || clean_home.startsWith(folder + QLatin1Char('/'))))
        return WHOLE_HOME.arg(text_safety::escape_controls(entry), text_safety::escape_controls(home));
    return std::nullopt;
}

bool is_folder_entry(const QString& entry)
{
    return QDir::isAbsolutePath(entry);
}

// The order decides the message: a blank entry is reported first, then control characters and
// length, which apply to folders and patterns alike. A folder is not looked up on disk, so one
// that does not exist is accepted.
std::optional<QString> check_exclusion(const QString& entry)
{
    if (entry.trimmed().isEmpty())
        return EXCLUSION_EMPTY;
    if (text_safety::has_control_chars(entry))
        return EXCLUSION_CONTROL;
    if (entry.size() > ScanSettings::EXCLUDE_LENGTH_LIMIT)
        return EXCLUSION_TOO_LONG.arg(ScanSettings::EXCLUDE_LENGTH_LIMIT);
    if (is_folder_entry(entry))
        return std::nullopt;
    // A pattern is for a file's name alone.
    if (entry.contains(QLatin1Char('/')) || entry.contains(QLatin1Char('\\')) || entry == QLatin1String(".")
        || entry == QLatin1String(".."))
        return EXCLUSION_NOT_WHOLE;
    return std::nullopt;
}

namespace {

// The classic scanner matches its expressions byte by byte, and its
// arguments are text: "?" there is a set of alternatives built from whole
// characters that matches exactly one character of a UTF-8 name. Each class
// below is what the expression's brackets hold as bytes; the program's own
// matching uses the same classes, so that both engines agree on every name,
// also one that is not UTF-8.
// The separators of this system's paths, as a bracket of the expression
// holds them.
QString separator_class()
{
    QString out;
    // A backslash is doubled because a single one would escape the character after it inside the
    // brackets.
    for (const QChar c : platform::path_separators())
        out += c == QLatin1Char('\\') ? QStringLiteral("\\\\") : QString(c);
    return out;
}
const QString SEPARATORS = separator_class();
bool is_separator(uchar b)
{
    static const QString separators = platform::path_separators();
    // Bytes from 0x80 up are parts of longer characters or stray bytes, so they are never compared
    // with a separator.
    return b < 0x80 && separators.contains(QLatin1Char(char(b)));
}
// U+0080-U+07FF: the bytes 0x80-0xDF, the lead bytes of two-byte characters
// with every continuation byte.
const QString TWO_BYTE_LEADS = QStringLiteral("\u0080-\u07FF");
// One character for each lead byte of three and of four bytes (0xE0-0xF4);
// their continuation bytes (0x80, 0x90, 0xA0) come along.
const QString LONGER_LEADS_3 = QStringLiteral("\u0800\u1000\u2000\u3000\u4000\u5000\u6000\u7000"
                                              "\u8000\u9000\uA000\uB000\uC000\uD000\uE000\uF000");
// U+10000 is F0 90 80 80 and U+40000 is F1 80 80 80, so these five characters add the leads F0-F4
// and the bytes 80 and 90. In the three-byte list, U+0800 (E0 A0 80) is what brings in A0.
const QString LONGER_LEADS_4 = QString::fromUcs4(U"\U00010000\U00040000\U00080000\U000C0000\U00100000");

bool in_two_byte_class(uchar b)
{
    return b >= 0x80 && b <= 0xDF;
}
bool in_three_byte_leads(uchar b)
{
    return (b >= 0xE0 && b <= 0xEF) || b == 0x80 || b == 0xA0;
}
bool in_four_byte_leads(uchar b)
{
    return (b >= 0xF0 && b <= 0xF4) || b == 0x80 || b == 0x90;
}
// One byte standing alone: a character of its own (ASCII), or a byte that
// begins no character at all.
bool is_single(uchar b)
{
    // The counterpart of the negated brackets in pattern_regex: what remains once separators,
    // 80-DF and the leads E0-F4 are taken out is other ASCII and F5-FF.
    return !is_separator(b) && (b < 0x80 || b >= 0xF5);
}

// The lengths in bytes that one "?" may take at `at` of `name`.
template <typename F>
void one_character(const QByteArray& name, qsizetype at, F&& take)
{
    const auto byte = [&name](qsizetype i) { return static_cast<uchar>(name.at(i)); };
    const qsizetype left = name.size() - at;
    if (left < 1)
        return;
    if (is_single(byte(at)))
        take(1);
    // Does no bounds check of its own; the test of `left` must stand before it in each condition.
    const auto followed = [&](qsizetype count) {
        for (qsizetype i = 1; i <= count; ++i)
            if (!in_two_byte_class(byte(at + i)))
                return false;
        return true;
    };
    if (left >= 2 && in_two_byte_class(byte(at)) && followed(1))
        take(2);
    if (left >= 3 && in_three_byte_leads(byte(at)) && followed(2))
        take(3);
    if (left >= 4 && in_four_byte_leads(byte(at)) && followed(3))
        take(4);
}

// Glob matching of bytes where "?" takes one byte: with one point to go back
// to, the last "*" seen.
bool bytes_match(const QByteArray& pattern, const QByteArray& name)
{
    qsizetype p = 0, n = 0, star = -1, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern.at(p) == name.at(n)) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern.at(p) == '*') {
            star = p++;
            // The star first takes nothing; each later failure makes it take one byte more. With
            // "*.iso" and "a.b.iso" the dot after "a" matches, "i" fails against "b", and the
            // search resumes one byte on until ".iso" fits at the end.
            resume = n;
        } else if (star >= 0) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // The name is used up, so what is left of the pattern may only be stars, which can match
    // nothing.
    while (p < pattern.size() && pattern.at(p) == '*')
        ++p;
    return p == pattern.size();
}

}

bool name_matches(const QByteArray& pattern, const QByteArray& name)
{
    if (!pattern.contains('?'))
        return bytes_match(pattern, name);
    // "?" takes one character, of one to four bytes: the positions of the
    // name reachable after each part of the pattern, all at once.
    std::vector<char> reach(static_cast<size_t>(name.size()) + 1, 0), next(reach.size());
    reach[0] = 1;
    for (const char part : pattern) {
        // After the swap this vector still holds the positions of an earlier part, which would
        // count as reached if they were not cleared.
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        for (qsizetype at = 0; at <= name.size(); ++at) {
            if (!reach[static_cast<size_t>(at)])
                continue;
            const auto take = [&](qsizetype bytes) {
                next[static_cast<size_t>(at + bytes)] = 1;
                any = true;
            };
            if (part == '*') {
                // Begins with zero bytes, so a star may match nothing, and stops in front of a
                // separator, as the expression's star does.
                for (qsizetype end = at;; ++end) {
                    take(end - at);
                    if (end == name.size() || is_separator(static_cast<uchar>(name.at(end))))
                        break;
                }
            } else if (part == '?') {
                one_character(name, at, take);
            } else if (at < name.size() && name.at(at) == part) {
                take(1);
            }
        }
        if (!any)
            return false;
        reach.swap(next);
    }
    return reach.back() != 0;
}

bool path_name_matches(const QStringList& patterns, const QByteArray& path)
{
    // Stays -1 when the path has no separator, and mid(0) then gives the whole path. With several
    // kinds of separator the last one of any kind counts.
    qsizetype slash = -1;
    for (const QChar c : platform::path_separators())
        slash = std::max(slash, path.lastIndexOf(c.toLatin1()));
    const QByteArray name = path.mid(slash + 1);
    for (const QString& pattern : patterns)
        if (name_matches(pattern.toUtf8(), name))
            return true;
    return false;
}

QString pattern_regex(const QString& pattern)
{
    // Matched against the whole path: the name follows the last separator.
    static const QString special = QStringLiteral(".[]()+{}|^$\\");
    static const QString any_byte = QStringLiteral("[^%1]").arg(SEPARATORS);
    static const QString continuation = QStringLiteral("[%1]").arg(TWO_BYTE_LEADS);
    // One alternative for each length of one to four bytes. The texts are put in by a single call,
    // so nothing inserted is searched for further place marks.
    static const QString one_character = QStringLiteral("([^%1%2%3%4]|%5%6|[%3]%6%6|[%4]%6%6%6)")
                                             .arg(SEPARATORS, TWO_BYTE_LEADS, LONGER_LEADS_3, LONGER_LEADS_4,
                                                  continuation, continuation);
    // With "/" as the only separator, "*.iso" becomes (^|[/])[^/]*\.iso$. The start group keeps a
    // pattern such as "a.iso" from matching the end of "ba.iso".
    QString regex = QStringLiteral("(^|[%1])").arg(SEPARATORS);
    for (const QChar c : pattern) {
        if (c == QLatin1Char('*'))
            regex += any_byte + QLatin1Char('*');
        else if (c == QLatin1Char('?'))
            regex += one_character;
        else if (special.contains(c))
            regex += QLatin1Char('\\') + c;
        else
            regex += c;
    }
    return regex + QLatin1Char('$');
}

}
