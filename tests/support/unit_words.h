#pragma once
// A scheduled job's command split back into words, as each system's
// scheduler splits what the program wrote.
#include <QString>
#include <QStringList>

namespace unit_words {

// Words of an ExecStart line split back as systemd splits them: blanks
// between words, double quotes around one, backslash escapes inside, "%%"
// and, in an argument, "$$" for a percent and a dollar sign (the command
// itself is taken as it is written but for "%%").
inline QStringList systemd_words(const QString& line)
{
    QStringList words;
    QString word;
    bool in_word = false, quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (!quoted && c == QLatin1Char(' ')) {
            if (in_word)
                words << word;
            word.clear();
            in_word = false;
            continue;
        }
        in_word = true;
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (c == QLatin1Char('\\') && i + 1 < line.size()) {
            word += line[++i];
        } else if ((c == QLatin1Char('%') || (c == QLatin1Char('$') && !words.isEmpty())) && i + 1 < line.size()
                   && line[i + 1] == c) {
            word += c;
            ++i;
        } else {
            word += c;
        }
    }
    if (in_word)
        words << word;
    return words;
}

// Words of a command line split as Windows programs split theirs: blanks
// between words, double quotes around parts, 2n backslashes before a quote
// are n and the quote delimits, 2n+1 are n and a quote.
inline QStringList windows_words(const QString& line)
{
    QStringList words;
    QString word;
    bool in_word = false, quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (!quoted && c == QLatin1Char(' ')) {
            if (in_word)
                words << word;
            word.clear();
            in_word = false;
            continue;
        }
        in_word = true;
        if (c == QLatin1Char('\\')) {
            qsizetype n = 0;
            while (i < line.size() && line[i] == QLatin1Char('\\')) {
                ++n;
                ++i;
            }
            if (i < line.size() && line[i] == QLatin1Char('"')) {
                word += QString(n / 2, QLatin1Char('\\'));
                if (n % 2 == 1)
                    word += QLatin1Char('"');
                else
                    quoted = !quoted;
            } else {
                word += QString(n, QLatin1Char('\\'));
                --i;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else {
            word += c;
        }
    }
    if (in_word)
        words << word;
    return words;
}

}
