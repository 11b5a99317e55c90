#pragma once
#include <QDateTime>
#include <QString>

// Local time as YYYY-MM-DD HH:MM:SS, and the date part alone.
QString format_timestamp(const QDateTime& when);
QString timestamp_now();
QString date_today();
