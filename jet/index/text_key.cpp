// Text keys under the General sort order (1033, version 0). The key of a text
// is built from the codes of its characters in up to four parts:
//
//   inline codes   each character's sort codes, in order; case folds, so
//                  'a' and 'A' share them
//   extra codes    one slot per character with inline codes, up to the last
//                  one that has an extra code (accents, surrogates): its
//                  extra code, or the placeholder 0x02 for the others; a
//                  combining mark adds its code to the last extra byte;
//                  trailing bytes 0x00..0x02 are dropped
//   flags          two bits per flagged character, three to a byte, then a
//                  fixed suffix
//   unprintables   for each unprintable character (apostrophe, hyphen,
//                  controls) its position and code
//
// Only the first 255 characters are keyed, and trailing blanks of those are
// not. A text key is never refused for a character the sort order knows;
// what it does not know is refused with the character and its position.
#include "jet/index/index_key.h"
#include "jet/index/sort_codes.h"

#include <QVarLengthArray>

namespace tellavo::jet {
namespace {

constexpr quint8 kTextEnd = 0x01;
constexpr quint8 kTextFinal = 0x00;
constexpr quint8 kExtraPlaceholder = 0x02;
constexpr quint8 kUnprintableMark = 0x06;
constexpr quint32 kUnprintableFirstPosition = 7;
constexpr quint32 kUnprintablePositionStep = 4;
constexpr quint32 kUnprintablePositionFlag = 0x8000;
constexpr quint8 kFlagsByteStart = 0x80;
constexpr quint8 kFlagDroppedAtEnd = 0x03;
constexpr char kFlagsSuffix[] = {char(0xFF), char(0x02), char(0x80), char(0xFF), char(0x80)};
constexpr quint8 kFlagsBeforeUnprintables = 0xFF;
constexpr qsizetype kMaxTextKeyChars = 255;
constexpr qsizetype kMaxInlineBytes = 4;  // of one character

// Extra codes, flags and unprintables of one text, mostly short.
using Buffer = QVarLengthArray<char, 64>;

void appendCode(Buffer& out, quint32 code, int length) {
    const qsizetype at = out.size();
    out.resize(at + length);
    putCodeBytes(out.data() + at, code, length);
}

QString unitName(char16_t unit) {
    return QStringLiteral("U+%1").arg(quint32(unit), 4, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

QStringView keyedText(const QString& value) {
    QStringView text = QStringView(value).left(kMaxTextKeyChars);
    qsizetype length = text.size();
    while (length > 0 && text[length - 1] == u' ')
        --length;
    return text.left(length);
}

void appendTextKey(QByteArray& out, const QString& value, bool ascending, int columnNumber) {
    const QStringView text = keyedText(value);
    const qsizetype start = out.size();

    Buffer extra;               // the extra codes so far
    qsizetype extraSlots = 0;   // characters with inline codes the extra codes cover
    qsizetype extraPrefix = 0;  // a modifier written before any extra code
    bool extraStarted = false;
    Buffer flags;
    Buffer unprintables;
    qsizetype inlineChars = 0;

    auto fillExtraTo = [&](qsizetype upTo) {
        if (extraSlots < upTo) {
            extra.insert(extra.end(), upTo - extraSlots, char(kExtraPlaceholder));
            extraSlots = upTo;
        }
    };

    // Inline codes are written in place: room for the longest (4 bytes) per
    // character, cut to what was written after the loop.
    out.resize(start + kMaxInlineBytes * text.size());
    char* const inlineStart = out.data() + start;
    char* at = inlineStart;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        const SortCode c = sortCodeOf(unit);
        const qsizetype position = inlineChars;
        switch (c.kind) {
            case SortKind::Ignored:
                break;
            case SortKind::Simple:
                putCodeBytes(at, c.code, c.codeLength);
                at += c.codeLength;
                ++inlineChars;
                break;
            case SortKind::International:
            case SortKind::Flagged:
            case SortKind::Surrogate:
                putCodeBytes(at, c.code, c.codeLength);
                at += c.codeLength;
                ++inlineChars;
                if (c.extraLength > 0) {
                    fillExtraTo(position);
                    appendCode(extra, c.extra, c.extraLength);
                    ++extraSlots;
                    extraStarted = true;
                }
                if (c.kind == SortKind::Flagged)
                    flags.append(char(c.flag));
                break;
            case SortKind::Modifier:
                // Changes the last extra code rather than taking a slot.
                fillExtraTo(position);
                extraStarted = true;
                if (!extra.isEmpty()) {
                    extra.back() = char(quint8(extra.back()) + quint8(c.code));
                } else {
                    extra.append(char(c.code));
                    extraPrefix = 1;
                }
                break;
            case SortKind::Unprintable: {
                // The position counts extra-code bytes once extra codes have
                // begun (a leading modifier not counted), characters before.
                const qsizetype slot =
                    extraStarted ? extra.size() + (position - extraSlots) - extraPrefix : position;
                const quint32 mark =
                    (kUnprintableFirstPosition + kUnprintablePositionStep * quint32(slot)) |
                    kUnprintablePositionFlag;
                unprintables.append(char((mark >> 8) & 0xFF));
                unprintables.append(char(mark & 0xFF));
                unprintables.append(char(kUnprintableMark));
                unprintables.append(char(c.code));
                break;
            }
            case SortKind::Unknown:
                out.resize(start);
                throw JetError(
                    QStringLiteral("Cannot key index column %1: the character %2 at position %3 "
                                   "has no known sort code in the General sort order")
                        .arg(columnNumber)
                        .arg(unitName(unit))
                        .arg(i + 1));
        }
    }
    out.resize(start + (at - inlineStart));
    out.append(char(kTextEnd));
    while (!extra.isEmpty() && quint8(extra.back()) <= kExtraPlaceholder)
        extra.removeLast();
    out.append(extra.constData(), extra.size());
    if (!flags.isEmpty() || !unprintables.isEmpty()) {
        out.append(char(kTextEnd));
        out.append(char(kTextEnd));
        if (!flags.isEmpty()) {
            while (!flags.isEmpty() && quint8(flags.back()) == kFlagDroppedAtEnd)
                flags.removeLast();
            quint8 byte = kFlagsByteStart;
            int inByte = 0;
            for (char f : flags) {
                byte |= quint8(quint8(f) << (2 * (2 - inByte)));
                if (++inByte == 3) {
                    out.append(char(byte));
                    byte = kFlagsByteStart;
                    inByte = 0;
                }
            }
            if (inByte > 0)
                out.append(char(byte));
            out.append(kFlagsSuffix, sizeof kFlagsSuffix);
            if (!unprintables.isEmpty())
                out.append(char(kFlagsBeforeUnprintables));
        }
        if (!unprintables.isEmpty()) {
            out.append(char(kTextEnd));
            out.append(unprintables.constData(), unprintables.size());
        }
    }
    if (!ascending) {
        out.append(char(kTextFinal));
        for (qsizetype i = start; i < out.size(); ++i)
            out[i] = char(~quint8(out[i]));
    }
    out.append(char(kTextFinal));
}

}  // namespace tellavo::jet
