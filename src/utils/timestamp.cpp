/*
 * Writes dates and times with the largest unit first, so the texts sort by time.
 */
#include "utils/timestamp.h"

QString format_timestamp(const QDateTime& when)
{
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString timestamp_now()
{
    return format_timestamp(QDateTime::currentDateTime());
}

QString date_today()
{
    return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
}
