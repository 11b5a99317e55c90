/*
 * Packs a detection into an Infected queue message and reads it back: the raw path bytes travel as
 * Base64, since a native path need not be valid text, and the signature travels as it is.
 */
#include "quarantine/detection.h"

namespace {

const QString PATH_FIELD = QStringLiteral("path");
const QString SIGNATURE_FIELD = QStringLiteral("signature");

}

namespace detection {

QueueMessage message(const QString& text, const file_ops::NativePath& path, const QString& signature)
{
    QueueMessage m = QueueMessage::make(MessageKind::Infected, text);
    m.fields[PATH_FIELD] = QString::fromLatin1(path.raw().toBase64());
    m.fields[SIGNATURE_FIELD] = signature;
    return m;
}

std::optional<file_ops::NativePath> path_of(const QueueMessage& message)
{
    const auto field = message.field(PATH_FIELD);
    if (!field)
        return std::nullopt;
    const auto raw = QByteArray::fromBase64Encoding(field->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Malformed Base64 and an empty path both count as no path, so a caller never gets a path that
    // names nothing.
    if (!raw || raw.decoded.isEmpty())
        return std::nullopt;
    return file_ops::NativePath::from_raw(*raw);
}

QString signature_of(const QueueMessage& message)
{
    return message.field(SIGNATURE_FIELD).value_or(QString());
}

}
