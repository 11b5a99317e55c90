/*
 * Builds the texts that start the program at login: a desktop entry for Linux and a command line
 * for Windows. It only makes strings and touches neither disk nor registry. A desktop Exec value
 * passes two layers: exec_argument() quotes each word, then string_value() escapes the joined
 * line. The order matters, since a reader undoes the string escapes first and the quoting second.
 */
#include "platform/autostart.h"
#include "platform/platform.h"

namespace platform::autostart {

namespace {

// The characters that make an Exec argument need quotes.
bool needs_exec_quotes(const QString& argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // Without quotes an empty argument would vanish between two blanks.
    if (argument.isEmpty())
        return true;
    for (const QChar c : argument)
        if (reserved.contains(c) || c.unicode() < 0x20)
            return true;
    return false;
}

QString exec_argument(const QString& argument)
{
    QString out;
    const bool quoted = needs_exec_quotes(argument);
    if (quoted)
        out += QLatin1Char('"');
    for (const QChar c : argument) {
        // '%' opens a field code in Exec, so it is doubled whether or not the word is quoted:
        // 50%off becomes 50%%off, without quotes.
        if (c == QLatin1Char('%')) {
            out += QStringLiteral("%%");
            continue;
        }
        // Only these four need a backslash inside the quotes; for a blank or '&' the quotes are
        // enough.
        if (quoted
            && (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')))
            out += QLatin1Char('\\');
        out += c;
    }
    if (quoted)
        out += QLatin1Char('"');
    return out;
}

// A value of type string: backslash and the control characters escaped, a
// leading blank kept.
QString string_value(const QString& text)
{
    QString out;
    // Blanks after the '=' of a key are dropped by readers, so only one at the very start needs an
    // escape.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else if (c == QLatin1Char(' ') && i == 0)
            out += QStringLiteral("\\s");
        else
            out += c;
    }
    return out;
}


}

QString desktop_exec(const QString& program, const QStringList& arguments)
{
    // One backslash ends as four: the argument a\b is quoted as "a\\b", and string_value() then
    // doubles both to give "a\\\\b".
    QStringList words{exec_argument(program)};
    for (const QString& argument : arguments)
        words << exec_argument(argument);
    return string_value(words.join(QLatin1Char(' ')));
}

QString desktop_entry(const QString& program, const QStringList& arguments, const QString& working_dir)
{
    QString entry = QStringLiteral("[Desktop Entry]\n"
                                   "Type=Application\n"
                                   "Name=TALVIK Antivirus\n"
                                   "Comment=Start TALVIK Antivirus in the background at login\n"
                                   "Comment[sv]=Startar TALVIK Antivirus i bakgrunden vid inloggning\n"
                                   "Icon=se.talvik.Antivirus\n"
                                   "Terminal=false\n");
    // Joined with + and not arg(), so a '%' in a path is never taken for a place marker.
    entry += QStringLiteral("Exec=") + desktop_exec(program, arguments) + QLatin1Char('\n');
    if (!working_dir.isEmpty())
        entry += QStringLiteral("Path=") + string_value(working_dir) + QLatin1Char('\n');
    return entry;
}

QString windows_command_line(const QString& program, const QStringList& arguments)
{
    // A program path holds no quote on Windows; its backslashes stay as they are.
    QStringList words{QLatin1Char('"') + program + QLatin1Char('"')};
    for (const QString& argument : arguments)
        words << platform::windows_argument(argument);
    return words.join(QLatin1Char(' '));
}

}
