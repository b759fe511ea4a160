// The audit of a stored entry key against the row it points at. It reads the
// key the way the format lays it out and holds each part against the row's
// values, so that it does not share the faults of the code that writes keys:
// it checks the flag bytes, fixed-width values, and for text that the inline
// codes are exactly those of the keyed characters (no trailing blanks, no
// more than 255 characters), that the sections that must be there are, in
// their order, with their markers, and that the key ends where it should.
#include "jet/index/index.h"
#include "jet/index/sort_codes.h"

#include <QVarLengthArray>

namespace tellavo::jet {
namespace {

// Walks the key once from front to back, column by column, and collects readable faults in a
// string list. One Reader keeps the position for the whole key, so a column must consume exactly
// its own bytes before the flag byte of the next is read; where that cannot be assured, the walk
// stops and hands back the faults found so far. A text is first reduced to facts about its keyed
// characters, and these decide which codes and sections are expected. Descending bytes are
// inverted as they are read, so most comparisons are written once, in the ascending form.
constexpr quint8 kFlagAscending = 0x7F;
constexpr quint8 kFlagDescending = 0x80;
// The descending flags are the complements of the ascending ones, but flag bytes are read without
// inversion, so both forms are spelled out.
constexpr quint8 kNullAscending = 0x00;
constexpr quint8 kNullDescending = 0xFF;

// The end of the inline codes and a section mark are the same byte; only the place where it is met
// tells them apart, so the parts of a text must be read strictly in order.
constexpr quint8 kEndOfInline = 0x01;
constexpr quint8 kSectionMark = 0x01;
constexpr quint8 kEnd = 0x00;
constexpr quint8 kPlaceholder = 0x02;
constexpr quint8 kUnprintableMiddle = 0x06;
constexpr qsizetype kKeyedCharacters = 255;
constexpr quint8 kFlagBitsTop = 0x80;  // flag bytes are 10xxxxxx
// Starts with FF, whose top bits are 11 and not 10, so a loop over flag bytes stops in front of
// it. The 80 bytes further in would pass for flags, which is why the tail is read as a unit.
const QByteArray kFlagsTail = QByteArray::fromHex("ff0280ff80");

QString hexOf(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex(' '));
}

// Reads a column's bytes, undoing the inversion of a descending column.
class Reader {
  public:
    Reader(const QByteArray& key, qsizetype pos) : key_(key), pos_(pos) {}
    bool atEnd() const { return pos_ >= key_.size(); }
    qsizetype pos() const { return pos_; }
    // Returns 0 to 255, or -1 at the end of the key. Both casts to quint8 guard that range: a
    // signed char FF, or the int result of ~b, would otherwise be negative and could look like the
    // end.
    int peek(bool invert) const {
        if (atEnd())
            return -1;
        const quint8 b = quint8(key_[pos_]);
        return invert ? quint8(~b) : b;
    }
    // At the end the position stays put and each further call gives -1 again, so a caller may read
    // several bytes and test only the last.
    int take(bool invert) {
        const int b = peek(invert);
        if (b >= 0)
            ++pos_;
        return b;
    }

  private:
    // Held by reference, so the key must outlive the reader.
    const QByteArray& key_;
    qsizetype pos_;
};

// Names a column in faults; the text is made only when there is a fault.
struct Where {
    const QStringList& names;
    size_t index;
    int number;
    QString text() const {
        // The name is looked up by the place in the index; a list that is too short or empty falls
        // back to the column number from the schema.
        return index < size_t(names.size())
                   ? QStringLiteral("column %1").arg(names[qsizetype(index)])
                   : QStringLiteral("index column %1").arg(number);
    }
};

// What a text demands of its key, gathered in one pass before any key byte is read. The keyed view
// points into the caller's string, which must live as long as these facts.
struct TextFacts {
    QStringView keyed;        // first 255 characters, trailing blanks removed
    int trailingBlanks = 0;   // within the first 255
    bool unknown = false;     // a character without known codes: not audited
    bool modifiers = false;   // characters that change an extra code
    bool extraCodes = false;  // characters with an extra code
    int flagged = 0;
    QVarLengthArray<quint8, 16> unprintables;  // their codes, in order
};

using Codes = QVarLengthArray<char, 256>;

QByteArray bytesOf(const Codes& codes) {
    return QByteArray(codes.constData(), codes.size());
}

TextFacts factsOf(const QString& value) {
    TextFacts f;
    // The cut to 255 comes before the blanks are stripped. A text of 254 letters, a blank and one
    // more letter is cut to end in the blank, and so keys 254 characters.
    const QStringView first = QStringView(value).left(kKeyedCharacters);
    qsizetype n = first.size();
    while (n > 0 && first[n - 1] == u' ')
        --n;
    f.trailingBlanks = int(first.size() - n);
    f.keyed = first.left(n);
    // Only keyed characters count: a flagged or unprintable character beyond the cut calls for no
    // section.
    for (QChar ch : f.keyed) {
        const SortCode c = sortCodeOf(ch.unicode());
        switch (c.kind) {
            case SortKind::Unknown:
                f.unknown = true;
                break;
            case SortKind::Modifier:
                f.modifiers = true;
                break;
            case SortKind::Unprintable:
                f.unprintables.push_back(quint8(c.code));
                break;
            case SortKind::Flagged:
                ++f.flagged;
                // A flagged character always counts towards the flags, but calls for extra codes
                // only if it has some; international and surrogate characters always call for
                // them.
                f.extraCodes = f.extraCodes || c.extraLength > 0;
                break;
            case SortKind::International:
            case SortKind::Surrogate:
                f.extraCodes = true;
                break;
            default:
                break;
        }
    }
    return f;
}

// Joins the inline codes of the characters in order. Modifiers, unprintables and unknown
// characters add nothing here, so the result may be empty for a text that is not. A code must fit
// the four-byte buffer.
Codes inlineCodes(QStringView text) {
    Codes out;
    for (QChar ch : text) {
        const SortCode c = sortCodeOf(ch.unicode());
        if (c.kind == SortKind::Simple || c.kind == SortKind::International ||
            c.kind == SortKind::Flagged || c.kind == SortKind::Surrogate) {
            char bytes[4];
            putCodeBytes(bytes, c.code, c.codeLength);
            out.append(bytes, c.codeLength);
        }
    }
    return out;
}

// Audits one text column starting after its flag byte; false when the rest
// of the key cannot be read (the fault is noted).
bool auditText(Reader& r, const QString& value, bool ascending, const Where& where,
               QStringList& faults) {
    const bool inv = !ascending;
    const TextFacts f = factsOf(value);
    if (f.unknown)
        return false;  // the engine refuses such a text; nothing to hold the key to
    auto fault = [&](const QString& text) {
        faults << QStringLiteral("%1: %2").arg(where.text(), text);
    };

    // Inline codes, character by character.
    const Codes want = inlineCodes(f.keyed);
    // Collects what was read, including the first wrong byte, so that the fault can show where the
    // key departs from the text.
    Codes have;
    for (qsizetype i = 0; i < want.size(); ++i) {
        const int b = r.take(inv);
        if (b < 0) {
            fault(QStringLiteral("the key ends inside the codes of the text"));
            return false;
        }
        have.append(char(b));
        if (quint8(b) != quint8(want[i])) {
            fault(QStringLiteral("its codes (%1 ...) are not those of the keyed text (%2)")
                      .arg(hexOf(bytesOf(have)), hexOf(bytesOf(want))));
            return false;
        }
    }
    // Peeks only, so that an unexpected byte is still there to be gathered for the fault below.
    if (r.peek(inv) != kEndOfInline) {
        // More inline codes than the keyed text has: say what they are.
        QByteArray more;
        while (!r.atEnd() && r.peek(inv) != kEndOfInline && r.peek(inv) != kEnd)
            more.append(char(r.take(inv)));
        const QByteArray blank = bytesOf(inlineCodes(u" "));
        // Blanks stripped from the first 255 characters come before anything beyond the cut, hence
        // the order blanks, then beyond, in the second test. A prefix is enough to match: with two
        // trailing blanks, a key that holds the code of one is reported as keying 1.
        const QByteArray blanks = blank.repeated(f.trailingBlanks);
        const QByteArray beyond = bytesOf(inlineCodes(QStringView(value).mid(kKeyedCharacters)));
        if (f.trailingBlanks > 0 && !more.isEmpty() && more.size() % blank.size() == 0 &&
            blanks.startsWith(more))
            fault(QStringLiteral("it keys %1 trailing blank(s) of the text, which are not keyed")
                      .arg(more.size() / blank.size()));
        else if (value.size() > kKeyedCharacters && !more.isEmpty() &&
                 (blanks + beyond).startsWith(more))
            fault(QStringLiteral("it keys more than the first %1 characters of the text")
                      .arg(kKeyedCharacters));
        else
            fault(QStringLiteral("codes %1 follow those of the keyed text").arg(hexOf(more)));
        return false;
    }
    r.take(inv);

    // Tested only now because the inline codes can still be compared for such a text. The false
    // returned here comes without a fault.
    if (f.modifiers) {
        // A modifier adds to an extra code and may leave any byte there,
        // 0x00 and 0x01 too, so neither the sections nor the end of the text
        // can be found: what follows is not audited.
        return false;
    }

    // Extra codes: bytes of 0x02 and more, up to a section mark or the end.
    QByteArray extra;
    while (!r.atEnd() && r.peek(inv) != kSectionMark && r.peek(inv) != kEnd)
        extra.append(char(r.take(inv)));
    // The loop above stops at 00 and 01, so the only last byte this can catch is 02.
    if (!extra.isEmpty() && quint8(extra.back()) <= kPlaceholder)
        fault(QStringLiteral("its extra codes (%1) end in a placeholder, which is left out")
                  .arg(hexOf(extra)));
    if (!extra.isEmpty() && !f.extraCodes)
        fault(QStringLiteral("it holds extra codes (%1) but no keyed character has any")
                  .arg(hexOf(extra)));
    if (extra.isEmpty() && f.extraCodes)
        fault(QStringLiteral("it holds no extra codes, but keyed characters have some"));
    const bool wantSections = f.flagged > 0 || !f.unprintables.empty();
    // After the inline end and any extra codes come two marks, then the flags with their tail,
    // then the unprintables. With flags present an FF stands before the unprintables' own 01;
    // without flags that 01 follows the two marks directly, so three 01 bytes stand in a row.
    if (r.peek(inv) == kSectionMark) {
        r.take(inv);
        if (!wantSections) {
            fault(QStringLiteral(
                "it holds a flag or unprintable section, but the keyed text has no flagged "
                "or unprintable character"));
            return false;
        }
        if (r.take(inv) != kSectionMark) {
            fault(QStringLiteral("its section mark is not 01 01"));
            return false;
        }
        if (f.flagged > 0) {
            int bytes = 0;
            while (!r.atEnd() && (r.peek(inv) & 0xC0) == kFlagBitsTop) {
                r.take(inv);
                ++bytes;
            }
            // At most one flag byte for each three flagged characters begun: 4 characters allow (4
            // + 2) / 3 = 2 bytes. Fewer bytes are accepted, and an excess does not stop the audit,
            // since the tail can still be found.
            if (bytes > (f.flagged + 2) / 3)
                fault(QStringLiteral("it holds %1 flag bytes for %2 flagged characters")
                          .arg(bytes)
                          .arg(f.flagged));
            QByteArray tail;
            for (qsizetype i = 0; i < kFlagsTail.size() && !r.atEnd(); ++i)
                tail.append(char(r.take(inv)));
            if (tail != kFlagsTail) {
                fault(QStringLiteral("its flags end in %1, not %2")
                          .arg(hexOf(tail), hexOf(kFlagsTail)));
                return false;
            }
            if (!f.unprintables.empty() && r.take(inv) != 0xFF) {
                fault(QStringLiteral("no FF between its flags and its unprintables"));
                return false;
            }
        }
        if (!f.unprintables.empty()) {
            if (r.take(inv) != kSectionMark) {
                fault(QStringLiteral("its unprintable section does not begin with 01"));
                return false;
            }
            quint32 lastPosition = 0;
            for (qsizetype i = 0; i < f.unprintables.size(); ++i) {
                int b[4];
                for (int& x : b)
                    x = r.take(inv);
                // The first two bytes form a big-endian mark with its top bit set and the position
                // in the other 15. Bytes 80 0B give position 11, which passes because 11 - 7 is a
                // multiple of 4; 80 0C does not. Positions may repeat but not fall.
                const quint32 mark = (quint32(b[0] & 0xFF) << 8) | quint32(b[1] & 0xFF);
                const quint32 position = mark & 0x7FFF;
                // A missing fourth byte proves the record was cut short, wherever the key ended,
                // so testing b[3] covers all four.
                if (b[3] < 0 || (mark & 0x8000) == 0 || position < 7 || (position - 7) % 4 != 0 ||
                    b[2] != kUnprintableMiddle || position < lastPosition) {
                    fault(QStringLiteral("unprintable record %1 is malformed").arg(i + 1));
                    return false;
                }
                // A wrong code leaves the record's length intact, so the remaining records are
                // still checked.
                if (quint8(b[3]) != f.unprintables[i])
                    fault(
                        QStringLiteral("unprintable record %1 holds code %2, the text's character "
                                       "has %3")
                            .arg(i + 1)
                            .arg(b[3], 2, 16, QLatin1Char('0'))
                            .arg(f.unprintables[i], 2, 16, QLatin1Char('0')));
                lastPosition = position;
            }
        }
    } else if (wantSections) {
        fault(QStringLiteral("it lacks the flag or unprintable section its text needs"));
    }
    if (r.take(inv) != kEnd) {
        fault(QStringLiteral("the text does not end in 00 where it should"));
        return false;
    }
    // This last byte is read without inversion: a descending text ends in a raw FF, the inverted
    // 00, followed by a plain 00.
    if (!ascending && r.take(false) != kEnd) {
        fault(QStringLiteral("the descending text lacks its closing 00"));
        return false;
    }
    return true;
}

// Tells whether a row value can be compared exactly. The type test is needed because a text such
// as "12" and a double such as 2.7 also convert to a long long, the latter rounded.
bool isInteger(const QVariant& v) {
    bool ok = false;
    v.toLongLong(&ok);
    return ok && v.typeId() != QMetaType::QString && v.typeId() != QMetaType::Double;
}

}  // namespace

// Returns the faults in key order. An empty list means that no fault was found, not that each byte
// was compared: the walk also ends quietly at an unknown or modifier character, at a text column
// whose value is not a string, and at a column type that is not keyed.
QStringList auditIndexKey(const RealIndexSchema& desc, const std::vector<QVariant>& values,
                          const QByteArray& key, const QStringList& columnNames) {
    QStringList faults;
    if (values.size() != desc.columns.size())
        return {QStringLiteral("%1 values for an index of %2 columns")
                    .arg(values.size())
                    .arg(desc.columns.size())};
    Reader r(key, 0);
    for (size_t i = 0; i < desc.columns.size(); ++i) {
        const IndexColumnSchema& c = desc.columns[i];
        const QVariant& v = values[i];
        const Where where{columnNames, i, c.columnNumber};
        const int flag = r.take(false);
        const bool yesNo = c.type == ColumnType::Boolean;
        // A Boolean is never treated as null: a null value takes the ordinary flag and is audited
        // as No.
        const bool null = !yesNo && v.isNull();
        const int wantFlag = null ? (c.ascending ? kNullAscending : kNullDescending)
                                  : (c.ascending ? kFlagAscending : kFlagDescending);
        // With the wrong flag it is not known whether value bytes follow, so the columns after it
        // cannot be located.
        if (flag != wantFlag) {
            faults << QStringLiteral("%1: flag byte %2 where %3 belongs")
                          .arg(where.text())
                          .arg(flag, 2, 16, QLatin1Char('0'))
                          .arg(wantFlag, 2, 16, QLatin1Char('0'));
            return faults;
        }
        if (null)
            continue;
        int width = 0;
        switch (c.type) {
            case ColumnType::Boolean: {
                const bool yes = !v.isNull() && v.toBool();
                // The direction is already part of the expected byte, so it is read raw: ascending
                // Yes and descending No are 00, the other two FF. A wrong byte does not stop the
                // walk, since its width is known.
                const int want = yes == c.ascending ? 0x00 : 0xFF;
                const int got = r.take(false);
                if (got != want)
                    faults << QStringLiteral("%1: Yes/No byte %2 for %3")
                                  .arg(where.text())
                                  .arg(got, 2, 16, QLatin1Char('0'))
                                  .arg(yes ? QStringLiteral("Yes") : QStringLiteral("No"));
                continue;
            }
            case ColumnType::Text:
            case ColumnType::Memo:
                // The cast below is valid only for a QVariant that really holds a QString.
                if (v.typeId() != QMetaType::QString)
                    return faults;
                if (!auditText(r, *static_cast<const QString*>(v.constData()), c.ascending, where,
                               faults))
                    return faults;
                continue;
            case ColumnType::Byte:
                width = 1;
                break;
            case ColumnType::Integer:
                width = 2;
                break;
            case ColumnType::LongInteger:
            case ColumnType::Single:
                width = 4;
                break;
            case ColumnType::Currency:
            case ColumnType::Double:
            case ColumnType::DateTime:
                width = 8;
                break;
            default:
                return faults;  // a column type the engine does not key
        }
        // Gathers the bytes most significant first. Inverting a descending column gives the
        // ascending form: the Integer 5 is stored as 7F FA and read as 80 05.
        quint64 bits = 0;
        for (int k = 0; k < width; ++k) {
            const int b = r.take(!c.ascending);
            if (b < 0) {
                faults << QStringLiteral("%1: the key ends inside the value").arg(where.text());
                return faults;
            }
            bits = (bits << 8) | quint64(b);
        }
        // Only the three integer types are compared with the row; for the others the bytes are
        // read to reach the next column.
        const bool integer = c.type == ColumnType::Byte || c.type == ColumnType::Integer ||
                             c.type == ColumnType::LongInteger;
        if (integer && isInteger(v)) {
            qint64 stored = 0;
            if (c.type == ColumnType::Byte) {
                stored = qint64(bits);
            } else {
                // Signed values are keyed with the sign bit flipped, so that negatives sort first.
                // For an Integer, 80 05 becomes 0005, which is 5; 7F FE becomes FFFE, whose sign
                // bit is set, so the upper 48 bits are filled with ones to give -2. A Byte has no
                // sign and is taken as it is.
                const quint64 sign = quint64(1) << (8 * width - 1);
                const quint64 raw = bits ^ sign;
                stored = (raw & sign) ? qint64(raw | ~((sign << 1) - 1)) : qint64(raw);
            }
            if (stored != v.toLongLong())
                faults << QStringLiteral("%1: the key holds %2, the row %3")
                              .arg(where.text())
                              .arg(stored)
                              .arg(v.toLongLong());
        }
    }
    // Reached only when the columns were all read through, so any bytes left belong to none of
    // them.
    if (!r.atEnd())
        faults << QStringLiteral("%1 bytes follow the last column of the key")
                      .arg(key.size() - r.pos());
    return faults;
}

}  // namespace tellavo::jet
