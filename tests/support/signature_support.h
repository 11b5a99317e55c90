#pragma once
// Signed signature databases made at test time: only their header is real.
#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace signature_support {

// A signed database's header as the signature builder writes it: 512 bytes,
// padded with blanks, then the start of a (here meaningless) compressed body.
// Without `with_seconds` the header lacks its last field, as older ones do.
inline QByteArray cvd(int version, const QDateTime& built, bool with_seconds = true)
{
    const QByteArray when =
        built.toOffsetFromUtc(-5 * 3600).toString(QStringLiteral("dd MMM yyyy HH-mm")).toLatin1() + " -0500";
    QByteArray h = "ClamAV-VDB:" + when + ':' + QByteArray::number(version) + ":2070452:90:" + QByteArray(32, 'a')
                   + ':' + QByteArray(86, 'B') + ":talvik";
    if (with_seconds)
        h += ':' + QByteArray::number(built.toSecsSinceEpoch());
    return h.leftJustified(512, ' ') + QByteArray("\x1f\x8b\x08\x00", 4);
}

// A time as the line shows it: local, to the minute.
inline QString shown(const QDateTime& t)
{
    return t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

}
