/*
 * Converts between bytes and UTF-16 text without losing bytes that are not UTF-8. At each
 * non-ASCII byte fromCodePage() asks sequenceLength() whether a well-formed sequence starts there,
 * then either decodes it or escapes that one byte as a lone low surrogate. toCodePage() turns the
 * escapes back into bytes and encodes the rest as UTF-8.
 */
#include "platform/codepage.h"

namespace {

constexpr char16_t kByteEscape = 0xDC00;

bool isContinuation(unsigned char b, unsigned char low = 0x80, unsigned char high = 0xBF)
{
    return b >= low && b <= high;
}

// The length of the well-formed UTF-8 sequence at p (shortest form, no
// surrogates, at most U+10FFFF), or 0.
int sequenceLength(const unsigned char *p, qsizetype left)
{
    const unsigned char b = p[0];
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (b >= 0xC2 && b <= 0xDF)
        return left >= 2 && isContinuation(p[1]) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        // After E0 a second byte below A0 would be overlong; after ED one above 9F would encode a
        // surrogate.
        const unsigned char low = b == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = b == 0xED ? 0x9F : 0xBF;
        return left >= 3 && isContinuation(p[1], low, high) && isContinuation(p[2]) ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        // After F0 a second byte below 90 would be overlong; after F4 one above 8F would pass
        // U+10FFFF.
        const unsigned char low = b == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = b == 0xF4 ? 0x8F : 0xBF;
        return left >= 4 && isContinuation(p[1], low, high) && isContinuation(p[2]) && isContinuation(p[3]) ? 4
                                                                                                            : 0;
    }
    return 0;
}

char32_t decode(const unsigned char *p, int length)
{
    // Indexed by sequence length. For E2 82 AC the lead gives 2, the next byte makes it 0x82, and
    // the last makes it 0x20AC.
    static constexpr unsigned char leadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t c = p[0] & leadMask[length];
    for (int i = 1; i < length; ++i)
        c = (c << 6) | (p[i] & 0x3F);
    return c;
}

void appendUtf8(QByteArray &out, char32_t c)
{
    if (c < 0x80) {
        out.append(char(c));
    } else if (c < 0x800) {
        out.append(char(0xC0 | (c >> 6)));
        out.append(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.append(char(0xE0 | (c >> 12)));
        out.append(char(0x80 | ((c >> 6) & 0x3F)));
        out.append(char(0x80 | (c & 0x3F)));
    } else {
        out.append(char(0xF0 | (c >> 18)));
        out.append(char(0x80 | ((c >> 12) & 0x3F)));
        out.append(char(0x80 | ((c >> 6) & 0x3F)));
        out.append(char(0x80 | (c & 0x3F)));
    }
}

} // namespace

QString fromCodePage(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype n = bytes.size();
    QString text;
    text.reserve(n);
    for (qsizetype i = 0; i < n;) {
        if (p[i] < 0x80) {
            text.append(QChar(p[i]));
            ++i;
            continue;
        }
        const int length = sequenceLength(p + i, n - i);
        if (length == 0) {
            // Byte FF becomes U+DCFF. Moving on by one byte only lets a valid sequence starting at
            // the next byte still be found.
            text.append(QChar(char16_t(kByteEscape + p[i])));
            ++i;
            continue;
        }
        text.append(QStringView(QChar::fromUcs4(decode(p + i, length))));
        i += length;
    }
    return text;
}

QByteArray toCodePage(QStringView text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Pairs must be tested before escapes, since a pair's low half can lie in the escape
        // range: U+10080 is D800 DC80.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            appendUtf8(bytes, QChar::surrogateToUcs4(c, text[i + 1]));
            ++i;
        } else if (c.unicode() >= kByteEscape + 0x80 && c.unicode() <= kByteEscape + 0xFF) {
            bytes.append(char(c.unicode() - kByteEscape)); // a byte that was not UTF-8
        } else if (c.isSurrogate()) {
            // Any other lone surrogate has no UTF-8 form, so its value is lost here.
            appendUtf8(bytes, QChar::ReplacementCharacter);
        } else {
            appendUtf8(bytes, c.unicode());
        }
    }
    return bytes;
}
