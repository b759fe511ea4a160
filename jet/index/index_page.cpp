/*
 * Converts one index page between its 4096 bytes and a structure, and orders entries by key and
 * row. A bitmap marks where stored entries end, so parsing walks its set bits upwards and cuts the
 * entry area at them; writing lays the entries end to end and sets the bits again. Parsing either
 * rebuilds whole entries or keeps the raw bytes with spans, from which single entries are put
 * together for comparison. Writing works from rebuilt entries and picks the shared prefix afresh,
 * so a page held as spans must be parsed again with entries before it is written here.
 */
#include "jet/index/index_page.h"

#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cstring>

namespace tellavo::jet {
namespace {

quint32 le32(const QByteArray& b, int at) {
    return qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(b.constData()) + at);
}
quint16 le16(const QByteArray& b, int at) {
    return qFromLittleEndian<quint16>(reinterpret_cast<const uchar*>(b.constData()) + at);
}
void put32(QByteArray& b, int at, quint32 v) {
    qToLittleEndian<quint32>(v, reinterpret_cast<uchar*>(b.data()) + at);
}
void put16(QByteArray& b, int at, quint16 v) {
    qToLittleEndian<quint16>(v, reinterpret_cast<uchar*>(b.data()) + at);
}

int commonPrefix(const QByteArray& a, const QByteArray& b) {
    const qsizetype n = std::min(a.size(), b.size());
    qsizetype i = 0;
    while (i < n && a[i] == b[i])
        ++i;
    return int(i);
}

// The prefix all keys on the page share (for entries in order, that of the
// first and the last).
int choosePrefix(const std::vector<PageEntry>& entries) {
    // A single entry is stored whole, so a prefix would save nothing.
    if (entries.size() < 2)
        return 0;
    int prefix = commonPrefix(entries.front().key, entries.back().key);
    // In ordered entries the middle keys share at least what the two ends share; looking at them
    // keeps the result right for entries in another order. Keys 10 41 42 and 10 41 50 give 2. Row
    // and child bytes are not considered, so the prefix never outgrows a key.
    for (size_t i = 1; i + 1 < entries.size() && prefix > 0; ++i)
        prefix = std::min(prefix, commonPrefix(entries.front().key, entries[i].key));
    return prefix;
}

[[noreturn]] void fault(quint32 number, const QString& what) {
    throw JetError(QStringLiteral("Index page %1: %2").arg(number).arg(what));
}

}  // namespace

int compareEntries(const QByteArray& keyA, RowPointer rowA, const QByteArray& keyB,
                   RowPointer rowB) {
    // A key that is the start of another sorts before it: for 10 20 against 10 20 00 the common
    // part is equal and the shorter one is less. Between equal keys the row decides.
    const qsizetype n = std::min(keyA.size(), keyB.size());
    const int c = n ? std::memcmp(keyA.constData(), keyB.constData(), size_t(n)) : 0;
    if (c != 0)
        return c < 0 ? -1 : 1;
    if (keyA.size() != keyB.size())
        return keyA.size() < keyB.size() ? -1 : 1;
    if (rowA == rowB)
        return 0;
    return rowA < rowB ? -1 : 1;
}

IndexPage parseIndexPage(const QByteArray& bytes, quint32 number, bool withEntries) {
    if (bytes.size() != kPageSize)
        fault(number, QStringLiteral("not a whole page"));
    IndexPage page;
    page.number = number;
    const quint8 type = quint8(bytes[0]);
    if (type != kIndexLeafPage && type != kIndexNodePage)
        fault(number, QStringLiteral("page type 0x%1 is not an index page")
                          .arg(type, 2, 16, QLatin1Char('0')));
    page.leaf = type == kIndexLeafPage;
    page.flagByte = quint8(bytes[1]);
    page.freeSpace = le16(bytes, 2);
    page.tableDefinitionPage = le32(bytes, 4);
    page.prev = le32(bytes, 12);
    page.next = le32(bytes, 16);
    page.tail = le32(bytes, 20);
    page.prefixLength = le16(bytes, 24);
    const int trailer = page.leaf ? 4 : 8;

    const char* prefix = nullptr;
    int start = 0;
    size_t count = 0;
    const uchar* bitmap = reinterpret_cast<const uchar*>(bytes.constData()) + kIndexBitmapOffset;
    // Bit n says that an entry ends at byte n of the entry area and the next begins there; the
    // first begins at 0 without a mark. Taking the lowest bit first gives the ends in ascending
    // order: ends 9 and 14 mean stored lengths 9 and 5.
    for (int byte = 0; byte < kIndexBitmapSize; ++byte) {
        for (unsigned bits = bitmap[byte]; bits != 0; bits &= bits - 1) {
            const int bit = byte * 8 + std::countr_zero(bits);
            // The bitmap has 3624 bits for an area of 3616 bytes, so its last bits could name ends
            // outside the page.
            if (bit > kIndexEntryArea)
                fault(number,
                      QStringLiteral("an entry ends at %1, past the end of the page").arg(bit));
            const int length = bit - start;
            const char* stored = bytes.constData() + kIndexEntriesOffset + start;
            int shared = 0;
            if (count++ == 0) {
                // Later entries borrow the prefix from the first one, which must therefore hold
                // all of it.
                if (page.prefixLength > length)
                    fault(number,
                          QStringLiteral("prefix of %1 bytes is longer than the first entry")
                              .arg(page.prefixLength));
                prefix = stored;
            } else {
                shared = page.prefixLength;
            }
            const int whole = shared + length;
            // At least one key byte must precede the row. This also refuses a mark at bit 0, which
            // would make the first entry empty.
            if (whole < trailer + 1)
                fault(number, QStringLiteral("entry %1 has only %2 bytes").arg(count).arg(whole));
            if (!withEntries) {
                page.spans.push_back({start, length});
                start = bit;
                continue;
            }
            // The entry is the shared prefix followed by its stored bytes.
            uchar t[8];
            auto at = [&](int i) -> char { return i < shared ? prefix[i] : stored[i - shared]; };
            PageEntry e;
            const int keyLength = whole - trailer;
            e.key = QByteArray(keyLength, Qt::Uninitialized);
            // A prefix read from disk may reach past this key into the row bytes. The key then
            // takes only its own length of it, and the trailer is gathered byte by byte from
            // whichever source holds it.
            const int fromPrefix = std::min(shared, keyLength);
            if (fromPrefix > 0)
                std::memcpy(e.key.data(), prefix, size_t(fromPrefix));
            if (keyLength > fromPrefix)
                std::memcpy(e.key.data() + fromPrefix, stored + (fromPrefix - shared),
                            size_t(keyLength - fromPrefix));
            for (int i = 0; i < trailer; ++i)
                t[i] = uchar(at(keyLength + i));
            e.row.page = (quint32(t[0]) << 16) | (quint32(t[1]) << 8) | t[2];
            e.row.row = t[3];
            if (!page.leaf)
                e.child = qFromBigEndian<quint32>(t + 4);
            page.entries.push_back(std::move(e));
            start = bit;
        }
    }
    if (count == 0 && page.prefixLength != 0)
        fault(number, QStringLiteral("a prefix of %1 bytes on a page without entries")
                          .arg(page.prefixLength));
    page.usedBytes = start;
    if (!withEntries)
        page.raw = bytes;
    return page;
}

int spanEntry(const IndexPage& page, size_t i, char* out, RowPointer& row, quint32& child) {
    const EntrySpan& span = page.spans[i];
    const char* area = page.raw.constData() + kIndexEntriesOffset;
    // With a prefix of 2, a leaf entry of 5 stored bytes becomes 7: a key of 3 and 4 row bytes.
    // The result fits a page-sized buffer, because parsing has checked that the first entry holds
    // the prefix and that the spans end within the entry area.
    const int shared = i == 0 ? 0 : page.prefixLength;
    std::memcpy(out, area, size_t(shared));
    std::memcpy(out + shared, area + span.start, size_t(span.length));
    const int whole = shared + span.length;
    const int trailer = page.leaf ? 4 : 8;
    const int keyLength = whole - trailer;
    const uchar* t = reinterpret_cast<const uchar*>(out) + keyLength;
    row.page = (quint32(t[0]) << 16) | (quint32(t[1]) << 8) | t[2];
    row.row = t[3];
    child = page.leaf ? 0 : qFromBigEndian<quint32>(t + 4);
    return keyLength;
}

int compareSpan(const IndexPage& page, size_t i, const QByteArray& key, RowPointer row) {
    char buffer[kPageSize];
    RowPointer entryRow;
    quint32 child = 0;
    const int keyLength = spanEntry(page, i, buffer, entryRow, child);
    const qsizetype n = std::min<qsizetype>(keyLength, key.size());
    const int c = n ? std::memcmp(buffer, key.constData(), size_t(n)) : 0;
    if (c != 0)
        return c < 0 ? -1 : 1;
    if (keyLength != key.size())
        return keyLength < key.size() ? -1 : 1;
    if (entryRow == row)
        return 0;
    return entryRow < row ? -1 : 1;
}

int storedEntryBytes(const std::vector<PageEntry>& entries, bool leaf) {
    const int trailer = leaf ? 4 : 8;
    const int prefix = choosePrefix(entries);
    int total = 0;
    // The prefix is left out of each entry and added back once for the first: three leaf keys of
    // 10 bytes sharing 6 take 3 times 8 plus 6, which is 30.
    for (const PageEntry& e : entries)
        total += int(e.key.size()) + trailer - prefix;
    return total + (entries.empty() ? 0 : prefix);
}

QByteArray writeIndexPage(const IndexPage& page) {
    const int prefix = choosePrefix(page.entries);
    // Checked before anything is copied, as the loop below does not test the buffer's bounds.
    if (storedEntryBytes(page.entries, page.leaf) > kIndexEntryArea)
        fault(page.number,
              QStringLiteral("%1 entries do not fit one page").arg(page.entries.size()));
    QByteArray out(kPageSize, '\0');
    out[0] = char(page.leaf ? kIndexLeafPage : kIndexNodePage);
    out[1] = char(0x01);
    put32(out, 4, page.tableDefinitionPage);
    put32(out, 12, page.prev);
    put32(out, 16, page.next);
    put32(out, 20, page.tail);
    put16(out, 24, quint16(prefix));
    uchar* bitmap = reinterpret_cast<uchar*>(out.data()) + kIndexBitmapOffset;
    int at = 0;
    bool first = true;
    char* base = out.data() + kIndexEntriesOffset;
    for (const PageEntry& e : page.entries) {
        char whole[8];
        whole[0] = char((e.row.page >> 16) & 0xFF);
        whole[1] = char((e.row.page >> 8) & 0xFF);
        whole[2] = char(e.row.page & 0xFF);
        whole[3] = char(e.row.row);
        qToBigEndian<quint32>(e.child, reinterpret_cast<uchar*>(whole) + 4);
        const int trailer = page.leaf ? 4 : 8;
        const int skip = first ? 0 : prefix;  // the prefix lies within the key
        first = false;
        const int keyPart = int(e.key.size()) - skip;
        std::memcpy(base + at, e.key.constData() + skip, size_t(keyPart));
        std::memcpy(base + at + keyPart, whole, size_t(trailer));
        at += keyPart + trailer;
        // A completely full page ends at 3616, which is bit 0 of byte 452, the last byte of the
        // bitmap.
        bitmap[at / 8] |= uchar(1u << (at % 8));
    }
    put16(out, 2, quint16(kIndexEntryArea - at));
    return out;
}

}  // namespace tellavo::jet
