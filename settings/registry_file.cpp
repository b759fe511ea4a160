/*
 * Reads a regedit export into an ordered list of entries and answers and edits from that list. An
 * entry keeps the exact bytes it came from beside its meaning, so serialize gives untouched lines
 * back unchanged. The start of the file decides the encoding, by which the bytes are split into
 * lines and the lines parsed into entries, a continued value becoming one. Lookups replay the
 * entries from top to bottom, a later line overruling an earlier one. Edits replace, insert or
 * append entries in the file's own encoding and line end.
 */
#include "settings/registry_file.h"

#include <QChar>

#include <array>

namespace tellavo::settings {
namespace {

const QString kHeader5 = QStringLiteral("Windows Registry Editor Version 5.00");
const QString kHeader4 = QStringLiteral("REGEDIT4");

// Windows-1252 bytes 0x80..0x9F; the five bytes it leaves undefined map to the
// C1 control of the same number, as Windows' own conversion does.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QString decodeCp1252(const char* p, qsizetype n) {
    QString s;
    s.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(p[i]);
        // Only 0x80 to 0x9F go through the table: 0x80 gives entry 0, 0x20AC, while 0xE9 stays
        // 0x00E9.
        s.append(QChar(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t(b)));
    }
    return s;
}

// Returns false when a character has no byte in Windows-1252.
bool encodeCp1252(const QString& s, QByteArray& out) {
    out.clear();
    out.reserve(s.size());
    for (QChar c : s) {
        const char16_t u = c.unicode();
        // Here the byte and the character have the same number. Characters 0x80 to 0x9F are left
        // to the search below, where just those that stand in the table, such as 0x0081, have a
        // byte.
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            out.append(static_cast<char>(u));
            continue;
        }
        int found = -1;
        for (int i = 0; i < 32; ++i) {
            if (kCp1252High[i] == u) {
                found = i;
                break;
            }
        }
        if (found < 0) {
            return false;
        }
        out.append(static_cast<char>(0x80 + found));
    }
    return true;
}

// Takes the bytes in pairs, low byte first: 41 00 42 00 gives AB. An odd last byte is dropped, so
// a caller to whom that matters tests the size first, as valueLine does.
QString utf16Units(const QByteArray& bytes) {
    QString s;
    s.reserve(bytes.size() / 2);
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        s.append(QChar(char16_t(static_cast<unsigned char>(bytes[i]) |
                                (static_cast<unsigned char>(bytes[i + 1]) << 8))));
    }
    return s;
}

QByteArray utf16Bytes(const QString& s) {
    QByteArray b;
    b.reserve(s.size() * 2);
    for (QChar c : s) {
        b.append(static_cast<char>(c.unicode() & 0xFF));
        b.append(static_cast<char>(c.unicode() >> 8));
    }
    return b;
}

bool isBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

QString trimBlanks(const QString& s) {
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && isBlank(s[b])) {
        ++b;
    }
    while (e > b && isBlank(s[e - 1])) {
        --e;
    }
    return s.mid(b, e - b);
}

QString trimRight(const QString& s) {
    qsizetype e = s.size();
    while (e > 0 && isBlank(s[e - 1])) {
        --e;
    }
    return s.left(e);
}

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') {
        return u - u'0';
    }
    if (u >= u'a' && u <= u'f') {
        return u - u'a' + 10;
    }
    if (u >= u'A' && u <= u'F') {
        return u - u'A' + 10;
    }
    return -1;
}

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Makes the short and the long name of the hive compare equal; the result is used for comparing
// only, not written to the file.
QString hiveName(const QString& c) {
    if (sameName(c, QStringLiteral("HKLM"))) {
        return QStringLiteral("HKEY_LOCAL_MACHINE");
    }
    return c;
}

bool sameComponent(const QStringList& a, const QStringList& b, qsizetype i) {
    return i == 0 ? sameName(hiveName(a[0]), hiveName(b[0])) : sameName(a[i], b[i]);
}

// prefix names the key path or one above it.
bool isPrefixOf(const QStringList& prefix, const QStringList& path) {
    if (prefix.size() > path.size()) {
        return false;
    }
    for (qsizetype i = 0; i < prefix.size(); ++i) {
        if (!sameComponent(prefix, path, i)) {
            return false;
        }
    }
    return true;
}

bool samePath(const QStringList& a, const QStringList& b) {
    return a.size() == b.size() && isPrefixOf(a, b);
}

// A cursor over one logical value line.
struct Scanner {
    // A reference: the string must outlive the scanner. Text may be added to it between scans, as
    // parseValueEntry does when it joins lines.
    const QString& s;
    qsizetype pos = 0;
    bool atEnd() const { return pos >= s.size(); }
    QChar peek() const { return atEnd() ? QChar() : s[pos]; }
    void skipBlanks() {
        while (!atEnd() && isBlank(s[pos])) {
            ++pos;
        }
    }
    bool eat(QChar c) {
        if (peek() == c && !atEnd()) {
            ++pos;
            return true;
        }
        return false;
    }
    bool eatWord(const QString& w) {
        if (s.mid(pos, w.size()).compare(w, Qt::CaseInsensitive) == 0) {
            pos += w.size();
            return true;
        }
        return false;
    }
};

// A quoted string with \\ and \" escapes; the scanner stands on the opening quote.
QString readQuoted(Scanner& sc, int line, const char* what) {
    sc.eat(u'"');
    QString out;
    while (true) {
        if (sc.atEnd()) {
            throw RegistryParseError(line, QStringLiteral("%1 has no closing quote").arg(what));
        }
        const QChar c = sc.s[sc.pos++];
        if (c == u'"') {
            return out;
        }
        if (c == u'\\') {
            if (sc.atEnd()) {
                throw RegistryParseError(line, QStringLiteral("%1 has no closing quote").arg(what));
            }
            const QChar n = sc.s[sc.pos++];
            // Just the two escapes that escapeQuoted writes are accepted, so "C:\\Temp" gives
            // C:\Temp, while "C:\Temp" fails at \T.
            if (n != u'\\' && n != u'"') {
                throw RegistryParseError(
                    line, QStringLiteral("%1 holds the unknown escape \\%2").arg(what).arg(n));
            }
            out.append(n);
            continue;
        }
        out.append(c);
    }
}

// The inverse of readQuoted. Line breaks and NUL pass through unescaped, so valueLine keeps them
// out before it calls this.
QString escapeQuoted(const QString& s) {
    QString out;
    out.reserve(s.size() + 2);
    out.append(u'"');
    for (QChar c : s) {
        if (c == u'\\' || c == u'"') {
            out.append(u'\\');
        }
        out.append(c);
    }
    out.append(u'"');
    return out;
}

// For these types the hex data in a REGEDIT4 file is Windows-1252 text, converted to UTF-16 on
// reading and back on writing.
bool isTextType(quint32 type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

}  // namespace

// Stored text carries a UTF-16 terminator: A becomes 41 00 00 00, and empty text becomes two zero
// bytes rather than no data.
QByteArray regTextData(const QString& text) {
    QByteArray b = utf16Bytes(text);
    b.append('\0');
    b.append('\0');
    return b;
}

QString regDataText(const QByteArray& data) {
    QString s = utf16Units(data);
    const qsizetype nul = s.indexOf(QChar(u'\0'));
    return nul < 0 ? s : s.left(nul);
}

// A new document ends its lines with CR LF in UTF-16LE (0D 00 0A 00); parse puts the file's own
// line end in its place, except for empty input, which keeps this one.
RegistryDocument::RegistryDocument() : eol_(utf16Bytes(QStringLiteral("\r\n"))) {}

// One line of the file as read: its text without the line end, and its
// exact bytes (the first line's include the byte-order mark).
struct RegistryDocument::Line {
    QString text;
    QByteArray raw;
    bool endsLine;
    bool crlf;
};

namespace {

using Line = RegistryDocument::Line;

unsigned char byteAt(const QByteArray& bytes, qsizetype i) {
    return static_cast<unsigned char>(bytes[i]);
}

// The lines of a UTF-16LE file after its byte-order mark.
std::vector<Line> splitUtf16Lines(const QByteArray& bytes) {
    std::vector<Line> lines;
    // Whole units after the mark; an odd last byte falls out of the division and is reported after
    // the loop.
    const qsizetype n = (bytes.size() - 2) / 2;
    qsizetype start = 0;
    const auto unit = [&](qsizetype i) {
        return char16_t(byteAt(bytes, 2 + 2 * i) | (byteAt(bytes, 3 + 2 * i) << 8));
    };
    // Runs one step past the last unit, so that a last line without a line end is also collected.
    for (qsizetype i = 0; i <= n; ++i) {
        const bool end = i == n;
        if (!end && unit(i) != u'\n') {
            continue;
        }
        // The file ended with a line feed, and no empty line follows it. FF FE 41 00 0A 00 has n =
        // 2: the unit at 1 ends the one line, start becomes 2, and the step at 2 stops here.
        if (end && start == n) {
            break;
        }
        const qsizetype stop = end ? n : i + 1;  // units in the line, line end included
        QString text = utf16Units(bytes.mid(2 + 2 * start, 2 * (stop - start)));
        bool crlf = false;
        if (!end) {
            text.chop(1);
            if (text.endsWith(u'\r')) {
                text.chop(1);
                crlf = true;
            }
        }
        const qsizetype rawStart = start == 0 ? 0 : 2 + 2 * start;
        lines.push_back({text, bytes.mid(rawStart, 2 + 2 * stop - rawStart), !end, crlf});
        start = i + 1;
    }
    if (bytes.size() % 2 != 0) {
        const bool onNewLine = lines.empty() || lines.back().endsLine;
        throw RegistryParseError(static_cast<int>(lines.size()) + (onNewLine ? 1 : 0),
                                 QStringLiteral("the UTF-16 file ends in half a character"));
    }
    return lines;
}

// The lines of an 8-bit file (UTF-8, or Windows-1252 when cp1252) from `offset` on.
std::vector<Line> split8BitLines(const QByteArray& bytes, qsizetype offset, bool cp1252) {
    std::vector<Line> lines;
    qsizetype start = offset;
    while (start < bytes.size()) {
        const qsizetype nl = bytes.indexOf('\n', start);
        const bool end = nl < 0;
        const qsizetype stop = end ? bytes.size() : nl + 1;
        qsizetype textEnd = end ? stop : nl;
        bool crlf = false;
        if (!end && textEnd > start && bytes[textEnd - 1] == '\r') {
            --textEnd;
            crlf = true;
        }
        const char* p = bytes.constData() + start;
        const qsizetype len = textEnd - start;
        QString text = cp1252 ? decodeCp1252(p, len) : QString::fromUtf8(p, len);
        // Before offset there can be a UTF-8 mark, which the first line's raw bytes must include
        // for serialize.
        const qsizetype rawStart = lines.empty() ? 0 : start;
        lines.push_back({text, bytes.mid(rawStart, stop - rawStart), !end, crlf});
        start = stop;
    }
    return lines;
}

// Up to 8 hex digits read as a number into `out`; returns how many digits
// there were (0 when none). More than 8 fail, naming `what`.
int readHex32(Scanner& sc, int line, const char* what, quint32& out) {
    quint32 v = 0;
    int digits = 0;
    while (!sc.atEnd() && hexDigit(sc.peek()) >= 0) {
        // Tested before the shift, so no digit is pushed out of the 32 bits; leading zeros count
        // as digits too.
        if (++digits > 8) {
            throw RegistryParseError(line,
                                     QStringLiteral("%1 has more than 8 hex digits").arg(what));
        }
        v = (v << 4) | static_cast<quint32>(hexDigit(sc.peek()));
        ++sc.pos;
    }
    out = v;
    return digits;
}

// The bytes of hex data: pairs of hex digits separated by commas.
QByteArray readHexBytes(Scanner& sc, int line) {
    QByteArray data;
    sc.skipBlanks();
    while (!sc.atEnd()) {
        const int hi = hexDigit(sc.peek());
        const int lo = sc.pos + 1 < sc.s.size() ? hexDigit(sc.s[sc.pos + 1]) : -1;
        if (hi < 0 || lo < 0) {
            throw RegistryParseError(line,
                                     QStringLiteral("hex data must be bytes of two hex digits"));
        }
        sc.pos += 2;
        data.append(static_cast<char>((hi << 4) | lo));
        sc.skipBlanks();
        // No data at all and a trailing comma are both accepted. Anything other than a comma ends
        // the data here, and parseValueEntry rejects what is left over.
        if (!sc.eat(u',')) {
            break;
        }
        sc.skipBlanks();
    }
    return data;
}

}  // namespace

std::vector<RegistryDocument::Line> RegistryDocument::splitLines(const QByteArray& bytes,
                                                                 Encoding& encoding) {
    if (bytes.size() >= 2 && byteAt(bytes, 0) == 0xFE && byteAt(bytes, 1) == 0xFF) {
        throw RegistryParseError(1, QStringLiteral("UTF-16 big-endian files are not supported"));
    }
    if (bytes.size() >= 2 && byteAt(bytes, 0) == 0xFF && byteAt(bytes, 1) == 0xFE) {
        encoding = Encoding::Utf16Le;
        return splitUtf16Lines(bytes);
    }
    if (bytes.size() >= 3 && byteAt(bytes, 0) == 0xEF && byteAt(bytes, 1) == 0xBB &&
        byteAt(bytes, 2) == 0xBF) {
        encoding = Encoding::Utf8Bom;
        return split8BitLines(bytes, 3, false);
    }
    // Without a mark the first bytes decide: REGEDIT4 means Windows-1252, and anything else is
    // read as UTF-8 and must then bear the version 5.00 header.
    encoding = bytes.startsWith("REGEDIT4") ? Encoding::Regedit4 : Encoding::Utf8;
    return split8BitLines(bytes, 0, encoding == Encoding::Regedit4);
}

RegistryDocument RegistryDocument::parse(const QByteArray& bytes) {
    RegistryDocument doc;
    // An empty file is a valid document without entries; appendEntries gives it a header at the
    // first change.
    if (bytes.isEmpty()) {
        return doc;
    }
    const std::vector<Line> lines = splitLines(bytes, doc.encoding_);

    // The first line decides the line end of the lines written later; lines already there keep
    // their own in raw. A first line without a line end gives CR LF.
    const QString eolText = lines.empty() || !lines[0].endsLine || lines[0].crlf
                                ? QStringLiteral("\r\n")
                                : QStringLiteral("\n");
    // A file that holds nothing but a byte-order mark has no lines; its header is then empty and
    // fails below, before lines[0] is used.
    const QString header = lines.empty() ? QString() : trimRight(lines[0].text);
    const QString wanted = doc.encoding_ == Encoding::Regedit4 ? kHeader4 : kHeader5;
    if (header != wanted) {
        throw RegistryParseError(1, QStringLiteral("the file does not begin with \"%1\" or \"%2\"")
                                        .arg(kHeader5, kHeader4));
    }
    // The line end of the file, in its own encoding.
    doc.eol_ = doc.encoding_ == Encoding::Utf16Le ? utf16Bytes(eolText) : eolText.toLatin1();

    Entry headerEntry;
    headerEntry.kind = Kind::Header;
    headerEntry.raw = lines[0].raw;
    headerEntry.endsLine = lines[0].endsLine;
    doc.entries_.push_back(std::move(headerEntry));

    for (size_t li = 1; li < lines.size(); ++li) {
        // parseEntry takes li by reference and moves it over the continuation lines it joins, so
        // there may be fewer entries than lines.
        doc.entries_.push_back(parseEntry(lines, li, doc.encoding_));
    }
    return doc;
}

RegistryDocument::Entry RegistryDocument::parseEntry(const std::vector<Line>& lines, size_t& li,
                                                     Encoding encoding) {
    const int lineNo = static_cast<int>(li + 1);
    Entry e;
    e.raw = lines[li].raw;
    e.endsLine = lines[li].endsLine;
    const QString t = trimBlanks(lines[li].text);
    if (t.isEmpty()) {
        e.kind = Kind::Blank;
    } else if (t.startsWith(u';')) {
        e.kind = Kind::Comment;
    } else if (t.startsWith(u'[')) {
        if (!t.endsWith(u']') || t.size() < 3) {
            throw RegistryParseError(lineNo, QStringLiteral("a key line must be [key path]"));
        }
        QString inner = t.mid(1, t.size() - 2);
        e.kind = Kind::Key;
        if (inner.startsWith(u'-')) {
            e.kind = Kind::DeleteKey;
            inner = inner.mid(1);
        }
        if (inner.isEmpty()) {
            throw RegistryParseError(lineNo, QStringLiteral("the key line names no key"));
        }
        e.path = inner.split(u'\\');
    } else if (t.startsWith(u'"') || t.startsWith(u'@')) {
        parseValueEntry(lines, li, encoding, t, e);
    } else {
        throw RegistryParseError(
            lineNo, QStringLiteral("the line is neither a key, a value nor a comment"));
    }
    return e;
}

void RegistryDocument::parseValueEntry(const std::vector<Line>& lines, size_t& li,
                                       Encoding encoding, const QString& trimmed, Entry& e) {
    // Taken before li moves on, so an error in a continued value names the line where the value
    // starts.
    const int lineNo = static_cast<int>(li + 1);
    QString logical = trimmed;
    Scanner sc{logical};
    // "" names the default value as @ does.
    e.value.name = sc.eat(u'@') ? QString() : readQuoted(sc, lineNo, "the value name");
    sc.skipBlanks();
    if (!sc.eat(u'=')) {
        throw RegistryParseError(lineNo, QStringLiteral("the value name is not followed by ="));
    }
    sc.skipBlanks();
    const qsizetype dataStart = sc.pos;
    if (logical.mid(dataStart, 3).compare(QStringLiteral("hex"), Qt::CaseInsensitive) == 0) {
        // Lines continued with a trailing backslash (logical is trimmed at
        // both ends, and so is every piece added to it).
        while (logical.endsWith(u'\\')) {
            if (li + 1 >= lines.size()) {
                throw RegistryParseError(
                    lineNo, QStringLiteral("the value is continued past the end of the file"));
            }
            logical.chop(1);
            while (!logical.isEmpty() && isBlank(logical.back())) {
                logical.chop(1);
            }
            ++li;
            logical += trimBlanks(lines[li].text);
            e.raw += lines[li].raw;
            e.endsLine = lines[li].endsLine;
        }
    }
    // A second scanner from the same offset: joining changed only what comes after hex, so
    // dataStart still holds.
    Scanner ds{logical, dataStart};
    e.kind = Kind::Value;
    if (ds.eat(u'-')) {
        e.kind = Kind::DeleteValue;
    } else if (ds.peek() == u'"') {
        e.value.type = REG_SZ;
        e.value.data = regTextData(readQuoted(ds, lineNo, "the text value"));
    } else if (ds.eatWord(QStringLiteral("dword:"))) {
        quint32 v = 0;
        if (readHex32(ds, lineNo, "a dword value", v) == 0) {
            throw RegistryParseError(lineNo, QStringLiteral("a dword value needs hex digits"));
        }
        e.value.type = REG_DWORD;
        // Stored low byte first: dword:12345678 becomes 78 56 34 12.
        for (int i = 0; i < 4; ++i) {
            e.value.data.append(static_cast<char>((v >> (8 * i)) & 0xFF));
        }
    } else if (ds.eatWord(QStringLiteral("hex"))) {
        quint32 type = REG_BINARY;
        if (ds.eat(u'(')) {
            if (readHex32(ds, lineNo, "a value kind", type) == 0 || !ds.eat(u')')) {
                throw RegistryParseError(lineNo, QStringLiteral("hex(kind) needs a hex kind"));
            }
        }
        if (!ds.eat(u':')) {
            throw RegistryParseError(lineNo, QStringLiteral("hex data needs a colon"));
        }
        QByteArray data = readHexBytes(ds, lineNo);
        e.value.type = type;
        // The bytes are widened to UTF-16, and the terminator that regTextData adds is cut off
        // again, as the file's bytes carry their own: 41 00 becomes 41 00 00 00.
        if (encoding == Encoding::Regedit4 && isTextType(type)) {
            data = regTextData(decodeCp1252(data.constData(), data.size()));
            data.chop(2);
        }
        e.value.data = data;
    } else {
        throw RegistryParseError(lineNo, QStringLiteral("the value data is neither \"text\", "
                                                        "dword:, hex: nor -"));
    }
    ds.skipBlanks();
    // Also catches a comment behind the value and whatever stopped readHexBytes early.
    if (!ds.atEnd()) {
        throw RegistryParseError(lineNo, QStringLiteral("unexpected text after the value data"));
    }
}

QByteArray RegistryDocument::serialize() const {
    QByteArray out;
    for (const Entry& e : entries_) {
        out += e.raw;
    }
    return out;
}

// Replays the lines in order. A key line also brings about the keys above it, and a deletion takes
// away the key and all below it: after [HKLM\A\B] the key HKLM\A exists, and [-HKLM\A\B] does not
// remove it.
bool RegistryDocument::keyExists(const QStringList& path) const {
    bool exists = false;
    for (const Entry& e : entries_) {
        if (e.kind == Kind::Key && isPrefixOf(path, e.path)) {
            exists = true;
        } else if (e.kind == Kind::DeleteKey && isPrefixOf(e.path, path)) {
            exists = false;
        }
    }
    return exists;
}

std::optional<RegValue> RegistryDocument::value(const QStringList& path,
                                                const QString& name) const {
    std::optional<RegValue> result;
    // The key that value lines belong to; null before the first key line and after a deletion,
    // where value lines count for nothing.
    const QStringList* current = nullptr;
    for (const Entry& e : entries_) {
        switch (e.kind) {
            case Kind::Key:
                current = &e.path;
                break;
            case Kind::DeleteKey:
                current = nullptr;
                // Values set earlier go with the key, also when a key above it is deleted; a later
                // section can set them anew.
                if (isPrefixOf(e.path, path)) {
                    result.reset();
                }
                break;
            case Kind::Value:
            case Kind::DeleteValue:
                if (current && samePath(*current, path) && sameName(e.value.name, name)) {
                    if (e.kind == Kind::Value) {
                        // The last line wins, and the result carries the name as that line spells
                        // it, which setValue relies on.
                        result = e.value;
                    } else {
                        result.reset();
                    }
                }
                break;
            default:
                break;
        }
    }
    return result;
}

// Gives each component the spelling of the latest key line that still stands, and keeps the
// caller's where there is none. With [HKEY_LOCAL_MACHINE\Software] in the file, HKLM\software\New
// becomes HKEY_LOCAL_MACHINE\Software\New.
QStringList RegistryDocument::spelling(const QStringList& path) const {
    QStringList out = path;
    for (qsizetype i = 0; i < path.size(); ++i) {
        const QStringList prefix = path.mid(0, i + 1);
        const int del = lastDeletionOf(prefix);
        for (int k = static_cast<int>(entries_.size()) - 1; k > del; --k) {
            const Entry& e = entries_[k];
            if (e.kind == Kind::Key && isPrefixOf(prefix, e.path)) {
                out[i] = e.path[i];
                break;
            }
        }
    }
    return out;
}

// Finds the last line that deletes the key or one above it. The -1 for none lets callers scan all
// entries that lie after the result.
int RegistryDocument::lastDeletionOf(const QStringList& path) const {
    for (int k = static_cast<int>(entries_.size()) - 1; k >= 0; --k) {
        if (entries_[k].kind == Kind::DeleteKey && isPrefixOf(entries_[k].path, path)) {
            return k;
        }
    }
    return -1;
}

// Sections up to after are left out, since a deletion there has undone them and a value added to
// them would be undone too.
int RegistryDocument::lastSectionOf(const QStringList& path, int after) const {
    for (int k = static_cast<int>(entries_.size()) - 1; k > after; --k) {
        if (entries_[k].kind == Kind::Key && samePath(entries_[k].path, path)) {
            return k;
        }
    }
    return -1;
}

// Adds the file's line end to the encoded text, so text must be a single line. The byte-order mark
// is not added here, but by appendEntries with the header.
QByteArray RegistryDocument::encodeLine(const QString& text) const {
    QByteArray out;
    switch (encoding_) {
        case Encoding::Utf16Le:
            out = utf16Bytes(text);
            break;
        case Encoding::Utf8:
        case Encoding::Utf8Bom:
            out = text.toUtf8();
            break;
        case Encoding::Regedit4:
            if (!encodeCp1252(text, out)) {
                throw RegistryEncodeError(
                    "the text has characters that an 8-bit REGEDIT4 file "
                    "cannot hold");
            }
            break;
    }
    out += eol_.isEmpty() ? QByteArray("\r\n") : eol_;
    return out;
}

QString RegistryDocument::valueLine(const RegValue& v) const {
    const bool utf8 = encoding_ == Encoding::Utf8 || encoding_ == Encoding::Utf8Bom;
    // makeValueEntry splits the result at line feeds, which mark the wrapped pieces, so one inside
    // the name would tear the line apart.
    for (QChar c : v.name) {
        if (c == u'\r' || c == u'\n' || c == u'\0') {
            throw RegistryEncodeError("a value name cannot hold a line break or NUL");
        }
    }
    if (utf8 && !v.name.isValidUtf16()) {
        throw RegistryEncodeError("a value name with half a surrogate pair cannot be UTF-8");
    }
    QString line = v.name.isEmpty() ? QStringLiteral("@=") : escapeQuoted(v.name) + u'=';

    // The quoted form is used only if reading it back gives the same bytes: the data must be whole
    // units ending in a terminator, with no other NUL inside. Data without a terminator goes as
    // hex(1).
    if (v.type == REG_SZ && v.data.size() >= 2 && v.data.size() % 2 == 0 &&
        v.data.endsWith(QByteArray(2, '\0'))) {
        const QString text = utf16Units(v.data.left(v.data.size() - 2));
        bool plain = true;
        for (QChar c : text) {
            // A line break inside quotes would end the line: such text goes as hex(1).
            if (c == u'\r' || c == u'\n' || c == u'\0') {
                plain = false;
                break;
            }
        }
        // UTF-8 cannot hold half a surrogate pair: such text goes as hex(1) too.
        if (plain && (!utf8 || text.isValidUtf16())) {
            return line + escapeQuoted(text);
        }
    }
    // A REG_DWORD of another size cannot be written as dword: and falls through to hex(4).
    if (v.type == REG_DWORD && v.data.size() == 4) {
        quint32 n = 0;
        for (int i = 3; i >= 0; --i) {
            n = (n << 8) | static_cast<unsigned char>(v.data[i]);
        }
        return line + QStringLiteral("dword:%1").arg(n, 8, 16, QChar(u'0'));
    }

    QByteArray data = v.data;
    if (encoding_ == Encoding::Regedit4 && isTextType(v.type)) {
        // utf16Units has made its own copy before encodeCp1252 clears data, so the same array can
        // be source and target. An odd size is refused, as the last byte would be lost.
        if (data.size() % 2 != 0 || !encodeCp1252(utf16Units(data), data)) {
            throw RegistryEncodeError(
                "the text has characters that an 8-bit REGEDIT4 file "
                "cannot hold");
        }
    }
    line += v.type == REG_BINARY ? QStringLiteral("hex:")
                                 : QStringLiteral("hex(%1):").arg(v.type, 0, 16);
    // Wrapped as regedit wraps: at most about 80 columns, continuation lines
    // indented by two blanks.
    qsizetype column = line.size();
    const QString eolMarker = QStringLiteral("\\\n  ");
    for (qsizetype i = 0; i < data.size(); ++i) {
        QString token =
            QStringLiteral("%1").arg(static_cast<unsigned char>(data[i]), 2, 16, QChar(u'0'));
        if (i + 1 < data.size()) {
            token += u',';
        }
        // A full continuation line holds 25 bytes: 2 + 25 * 3 = 77 columns, and one more would
        // pass 78; the backslash is not counted. The first byte stays beside the name, however
        // long that is.
        if (column + token.size() > 78 && i > 0) {
            line += eolMarker;
            column = 2;
        }
        line += token;
        column += token.size();
    }
    return line;
}

void RegistryDocument::appendEntries(std::vector<Entry> entries) {
    // Only a document newly made or read from empty input has no entries; the mark must come first
    // in the file, and so goes in front of the header.
    if (entries_.empty()) {
        Entry h;
        h.kind = Kind::Header;
        const QString header = encoding_ == Encoding::Regedit4 ? kHeader4 : kHeader5;
        if (encoding_ == Encoding::Utf16Le) {
            h.raw = QByteArray("\xFF\xFE", 2);
        } else if (encoding_ == Encoding::Utf8Bom) {
            h.raw = QByteArray("\xEF\xBB\xBF", 3);
        }
        h.raw += encodeLine(header);
        entries_.push_back(std::move(h));
    }
    Entry& last = entries_.back();
    if (!last.endsLine) {
        last.raw += eol_;
        last.endsLine = true;
    }
    Entry blank;
    blank.kind = Kind::Blank;
    blank.raw = eol_;
    if (entries_.back().kind != Kind::Blank) {
        entries_.push_back(blank);
    }
    for (Entry& e : entries) {
        entries_.push_back(std::move(e));
    }
    entries_.push_back(blank);
}

RegistryDocument::Entry RegistryDocument::makeKeyEntry(const QStringList& path) const {
    const bool utf8 = encoding_ == Encoding::Utf8 || encoding_ == Encoding::Utf8Bom;
    for (const QString& c : path) {
        // A backslash would split the name into two keys on the next read, and a line break would
        // end the key line.
        if (c.isEmpty() || c.contains(u'\r') || c.contains(u'\n') || c.contains(u'\0') ||
            c.contains(u'\\') || (utf8 && !c.isValidUtf16())) {
            throw RegistryEncodeError(
                "a key name cannot be empty or hold a backslash, line "
                "break or NUL");
        }
    }
    Entry e;
    e.kind = Kind::Key;
    e.path = spelling(path);
    e.raw = encodeLine(u'[' + e.path.join(u'\\') + u']');
    return e;
}

RegistryDocument::Entry RegistryDocument::makeValueEntry(const RegValue& v) const {
    Entry e;
    e.kind = Kind::Value;
    e.value = v;
    const QStringList lines = valueLine(v).split(u'\n');
    for (const QString& l : lines) {
        e.raw += encodeLine(l);
    }
    return e;
}

bool RegistryDocument::createKey(const QStringList& path) {
    if (keyExists(path)) {
        return false;
    }
    std::vector<Entry> add;
    add.push_back(makeKeyEntry(path));
    appendEntries(std::move(add));
    return true;
}

void RegistryDocument::setValue(const QStringList& path, const QString& name, quint32 type,
                                const QByteArray& data) {
    RegValue v;
    v.name = name;
    v.type = type;
    v.data = data;
    if (auto existing = value(path, name)) {
        v.name = existing->name;
    }
    const int del = lastDeletionOf(path);
    // Of several sections for the key the last one standing is edited, as its lines overrule the
    // earlier ones.
    const int section = lastSectionOf(path, del);
    // No section stands after the last deletion, so a new one goes to the end of the file, behind
    // that deletion.
    if (section < 0) {
        std::vector<Entry> add;
        add.push_back(makeKeyEntry(path));
        add.push_back(makeValueEntry(v));
        appendEntries(std::move(add));
        return;
    }
    int end = section + 1;
    while (end < static_cast<int>(entries_.size()) && entries_[end].kind != Kind::Key &&
           entries_[end].kind != Kind::DeleteKey) {
        ++end;
    }
    int sameAt = -1;
    int lastValueAt = -1;
    for (int k = section + 1; k < end; ++k) {
        const Entry& e = entries_[k];
        if (e.kind == Kind::Value || e.kind == Kind::DeleteValue) {
            lastValueAt = k;
            // Goes on to the last match, the one that a read obeys; a line that deletes the value
            // counts too and is replaced.
            if (sameName(e.value.name, name)) {
                sameAt = k;
            }
        }
    }
    // Made before entries_ is changed, so a RegistryEncodeError leaves the document as it was.
    Entry fresh = makeValueEntry(v);
    if (sameAt >= 0) {
        const bool endsLine = entries_[sameAt].endsLine;
        entries_[sameAt] = std::move(fresh);
        if (!endsLine) {
            // The file's last line had no line end; keep it so.
            entries_[sameAt].raw.chop(eol_.size());
            entries_[sameAt].endsLine = false;
        }
        return;
    }
    // Behind the last value, not at the section's end, so blank lines and comments that lead up to
    // the next key stay below it.
    const int after = lastValueAt >= 0 ? lastValueAt : section;
    Entry& prev = entries_[after];
    // prev is the file's last line here: it gets the line end and the new line goes without, so
    // the file still ends as before.
    if (!prev.endsLine) {
        prev.raw += eol_;
        prev.endsLine = true;
        fresh.raw.chop(eol_.size());
        fresh.endsLine = false;
    }
    // Comes last, because inserting can move the entries and leave prev dangling.
    entries_.insert(entries_.begin() + after + 1, std::move(fresh));
}

}  // namespace tellavo::settings
