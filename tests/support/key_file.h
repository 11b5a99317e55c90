#pragma once
// Reads the group/key files of desktop entries, service menus and
// file-manager actions: "[group]" lines, "key=value" lines, '#' comments.
#include <QFile>
#include <QMap>
#include <QString>
#include <QStringList>

using KeyFile = QMap<QString, QMap<QString, QString>>;

inline KeyFile read_key_file(const QString& path)
{
    KeyFile groups;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return groups;
    QString group;
    for (const QString& raw : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            group = line.mid(1, line.size() - 2);
            groups[group];
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            groups[group][line.left(eq).trimmed()] = line.mid(eq + 1).trimmed();
    }
    return groups;
}

// An Exec line as a launcher runs it: split at blanks (none of ours quotes),
// the program replaced, %f/%F by the files, other field codes dropped.
inline QStringList exec_arguments(const QString& exec, const QString& program, const QStringList& files)
{
    QStringList out;
    const QStringList words = exec.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& word = words[i];
        if (i == 0)
            out << program;
        else if (word == QLatin1String("%F"))
            out << files;
        else if (word == QLatin1String("%f")) {
            if (!files.isEmpty())
                out << files.first();
        } else if (word.size() == 2 && word.startsWith(QLatin1Char('%')))
            continue;
        else
            out << word;
    }
    return out;
}
