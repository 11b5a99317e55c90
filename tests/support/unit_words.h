#pragma once
// A scheduled job's command split back into words, as each system's
// scheduler splits what the program wrote.
#include <QString>
#include <QStringList>

namespace unit_words {

// Splits `line` at blanks outside double quotes; `take(line, i, word,
// quoted)` reads the character at `i` (and may move `i` past what it read).
template<typename Take>
QStringList split_words(const QString& line, Take take)
{
    QStringList words;
    QString word;
    bool in_word = false, quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (!quoted && line[i] == QLatin1Char(' ')) {
            if (in_word)
                words << word;
            word.clear();
            in_word = false;
            continue;
        }
        in_word = true;
        take(line, i, word, quoted, words.isEmpty());
    }
    if (in_word)
        words << word;
    return words;
}

// Words of an ExecStart line split back as systemd splits them: blanks
// between words, double quotes around one, backslash escapes inside, "%%"
// and, in an argument, "$$" for a percent and a dollar sign (the command
// itself is taken as it is written but for "%%").
inline QStringList systemd_words(const QString& line)
{
    return split_words(line, [](const QString& l, qsizetype& i, QString& word, bool& quoted, bool first) {
        const QChar c = l[i];
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (c == QLatin1Char('\\') && i + 1 < l.size()) {
            word += l[++i];
        } else if ((c == QLatin1Char('%') || (c == QLatin1Char('$') && !first)) && i + 1 < l.size() && l[i + 1] == c) {
            word += c;
            ++i;
        } else {
            word += c;
        }
    });
}

// Words of a command line split as Windows programs split theirs: blanks
// between words, double quotes around parts, 2n backslashes before a quote
// are n and the quote delimits, 2n+1 are n and a quote.
inline QStringList windows_words(const QString& line)
{
    return split_words(line, [](const QString& l, qsizetype& i, QString& word, bool& quoted, bool) {
        const QChar c = l[i];
        if (c == QLatin1Char('\\')) {
            qsizetype n = 0;
            while (i < l.size() && l[i] == QLatin1Char('\\')) {
                ++n;
                ++i;
            }
            if (i < l.size() && l[i] == QLatin1Char('"')) {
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
    });
}

}
