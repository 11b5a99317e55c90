/*
 * Makes text, bytes and file names showable by replacing control characters and marks that change
 * text direction with visible escapes. Strings and bytes both end in append_escaped(), one code
 * point at a time, so both get the same notation. escape_path() picks the route by whether the
 * platform's names are bytes or text.
 */
#include "utils/text_safety.h"
#include "platform/file_ops.h"

#include <QStringList>

namespace text_safety {

namespace {

// Covers C0, DEL and C1, so newline and tab count as controls too.
bool is_control(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// Marks that reorder what follows them on screen.
bool is_bidi_control(char32_t c)
{
    return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0x200e || c == 0x200f || c == 0x061c;
}

// Pads with zeros on the left: 0x0a at width 2 gives "0a". A longer number is not cut.
QString hex(char32_t c, int width)
{
    return QString::number(static_cast<uint>(c), 16).rightJustified(width, QLatin1Char('0'));
}

void append_escaped(QString& out, char32_t c)
{
    switch (c) {
    case U'\n':
        out += QLatin1String("\\n");
        return;
    case U'\r':
        out += QLatin1String("\\r");
        return;
    case U'\t':
        out += QLatin1String("\\t");
        return;
    default:
        break;
    }
    if (is_control(c)) {
        out += QLatin1String("\\x") + hex(c, 2);
    } else if (is_bidi_control(c)) {
        out += QLatin1String("\\u") + hex(c, 4);
    } else {
        const char32_t one[] = {c};
        out += QString::fromUcs4(one, 1);
    }
}

bool needs_escape(char32_t c)
{
    return is_control(c) || is_bidi_control(c);
}

}

// Direction marks do not count here, although escape_controls() escapes them.
bool has_control_chars(const QString& text)
{
    for (const QChar ch : text) {
        if (is_control(ch.unicode()))
            return true;
    }
    return false;
}

QString escape_controls(const QString& text)
{
    bool clean = true;
    // Testing UTF-16 units is enough: every character to escape fits in one unit, and surrogates
    // lie outside the ranges. The rewrite below goes by code point, so that a surrogate pair stays
    // one character.
    for (const QChar ch : text) {
        if (needs_escape(ch.unicode())) {
            clean = false;
            break;
        }
    }
    if (clean)
        return text;
    QString out;
    out.reserve(text.size() + 8);
    for (const char32_t c : text.toUcs4())
        append_escaped(out, c);
    return out;
}

// LF, CR and CRLF each end a line and come out as a single \n, so line breaks survive while other
// controls are escaped. A break at the end is kept, since the empty piece after it is added too.
QString escape_lines(const QString& text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            lines << escape_controls(text.mid(start, i - start));
            // Skips the LF of a CRLF pair, which would otherwise add an empty line.
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    lines << escape_controls(text.mid(start));
    return lines.join(QLatin1Char('\n'));
}

QString escape_bytes(const QByteArray& bytes)
{
    // Decodes piece by piece so that each invalid byte can be shown as itself.
    QString out;
    qsizetype i = 0;
    const qsizetype n = bytes.size();
    while (i < n) {
        const auto byte = static_cast<unsigned char>(bytes.at(i));
        // A length of 0 marks a byte that cannot start a sequence, such as a lone continuation
        // byte.
        qsizetype len = 0;
        char32_t c = 0;
        if (byte < 0x80) {
            len = 1;
            c = byte;
        } else if ((byte & 0xe0) == 0xc0) {
            len = 2;
            c = byte & 0x1f;
        } else if ((byte & 0xf0) == 0xe0) {
            len = 3;
            c = byte & 0x0f;
        } else if ((byte & 0xf8) == 0xf0) {
            len = 4;
            c = byte & 0x07;
        }
        // The length test comes first, so a sequence cut off by the end of the input is never read
        // past it. For C3 A5 the loop joins 0x03 and 0x25 into U+00E5.
        bool valid = len > 0 && i + len <= n;
        for (qsizetype k = 1; valid && k < len; ++k) {
            const auto next = static_cast<unsigned char>(bytes.at(i + k));
            if ((next & 0xc0) != 0x80)
                valid = false;
            else
                c = (c << 6) | (next & 0x3f);
        }
        // Overlong forms, surrogates and values past U+10FFFF are invalid too.
        static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        // C0 AF decodes to 0x2F, below the 0x80 that two bytes must reach, so it is shown as
        // \xc0\xaf.
        if (valid && (c < least[len] || (c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff))
            valid = false;
        // Only the first byte is used up and decoding resumes at the next one, so C3 41 gives \xc3
        // followed by a normal A.
        if (!valid) {
            out += QLatin1String("\\x") + hex(byte, 2);
            ++i;
            continue;
        }
        append_escaped(out, c);
        i += len;
    }
    return out;
}

QString escape_path(const file_ops::NativePath& path)
{
    // Linux names are bytes, which need not be UTF-8; Windows names are text.
    if (file_ops::path_encoding() == QLatin1String("bytes"))
        return escape_bytes(path.raw());
    return escape_controls(path.to_qstring());
}

}
