#pragma once
#include <QString>
#include <QStringList>

// Counts told in Swedish: the noun in its singular form for exactly one,
// in its plural form for every other count ("1 fil", "0 filer", "2 filer").
// A count in the Swedish form, thousands apart: "1 234".
QString grouped_number(qint64 value);

namespace counted {

QString text(qint64 count, const QString& singular, const QString& plural);

// "1 fil eller mapp", "3 filer eller mappar".
QString files_or_folders(qint64 count);
// "1 rad", "12 rader".
QString lines(qint64 count);

// Paths named in one line however many there are: all of them up to
// `shown`, else the first `shown` and how many more ("a, b, c och 7 till").
// Each path is shown with its control characters escaped.
QString name_paths(const QStringList& paths, int shown = 3);

}
