/*
 * Builds the Swedish wording for counts and path lists. The noun helpers go through counted::text,
 * which picks the singular for exactly one and does not group thousands.
 */
#include "utils/counted.h"
#include "utils/text_safety.h"

QString grouped_number(qint64 value)
{
    QString digits = QString::number(value < 0 ? -value : value);
    // Works from the right, so an insertion never shifts a position still to come: 1234567 gets a
    // space at 4, then at 1, giving "1 234 567".
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(' '));
    return value < 0 ? QLatin1Char('-') + digits : digits;
}

namespace counted {

QString text(qint64 count, const QString& singular, const QString& plural)
{
    return QString::number(count) + QLatin1Char(' ') + (count == 1 ? singular : plural);
}

QString files_or_folders(qint64 count)
{
    return text(count, QStringLiteral("fil eller mapp"), QStringLiteral("filer eller mappar"));
}

QString lines(qint64 count)
{
    return text(count, QStringLiteral("rad"), QStringLiteral("rader"));
}

QString name_paths(const QStringList& paths, int shown)
{
    QStringList named;
    for (qsizetype i = 0; i < paths.size() && i < shown; ++i)
        named << text_safety::escape_controls(paths.at(i));
    QString result = named.join(QStringLiteral(", "));
    if (paths.size() > shown)
        result += QStringLiteral(" och %1 till").arg(paths.size() - shown);
    return result;
}

}
