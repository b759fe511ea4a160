// Internal to the index code: one index page (leaf 0x04 or intermediate 0x03)
// read from and written to its 4096 bytes.
//
// Header (little-endian): type, 0x01, free bytes (2), table definition page
// (4), 0 (4), previous (4), next (4), child tail (4), prefix length (2), 0,
// then the entry-start bitmap (453 bytes) and the entries from offset 480.
// Entry data (big-endian): key, row page (3), row (1), and on intermediate
// pages the child page (4). The first entry is whole; the others leave out
// the prefix the page's entries share.
#pragma once

#include "jet/jet_types.h"

#include <QByteArray>

#include <optional>
#include <vector>

namespace tellavo::jet {

constexpr quint8 kIndexLeafPage = 0x04;
constexpr quint8 kIndexNodePage = 0x03;
constexpr int kIndexBitmapOffset = 27;
constexpr int kIndexBitmapSize = 453;
constexpr int kIndexEntriesOffset = kIndexBitmapOffset + kIndexBitmapSize;  // 480
constexpr int kIndexEntryArea = kPageSize - kIndexEntriesOffset;            // 3616

struct PageEntry {
    QByteArray key;
    RowPointer row;
    quint32 child = 0;  // intermediate pages only
};

// Order of entries on the pages: key bytes (unsigned), then row pointer.
int compareEntries(const QByteArray& keyA, RowPointer rowA, const QByteArray& keyB,
                   RowPointer rowB);
inline int compareEntries(const PageEntry& a, const PageEntry& b) {
    return compareEntries(a.key, a.row, b.key, b.row);
}

// Where an entry's stored bytes lie in the entry area.
struct EntrySpan {
    int start = 0;
    int length = 0;
};

struct IndexPage {
    quint32 number = 0;
    bool leaf = true;
    quint8 flagByte = 0x01;
    quint32 tableDefinitionPage = 0;
    quint32 prev = 0;
    quint32 next = 0;
    quint32 tail = 0;
    int prefixLength = 0;            // as read; writing chooses its own
    int freeSpace = 0;               // as read
    int usedBytes = 0;               // entry bytes as read (after the bitmap)
    std::vector<PageEntry> entries;  // as stored (an intermediate page's tail is not among them)
    // Parsed without entries: the page's bytes and where each entry lies.
    QByteArray raw;
    std::vector<EntrySpan> spans;
};

// Parses a page; JetError naming the page and the fault when the bytes are
// not a well-formed index page.
// With `withEntries` false the entries are left in `raw` and `spans` (the
// checks are the same), for pages that are only read.
IndexPage parseIndexPage(const QByteArray& bytes, quint32 number, bool withEntries = true);

// Entry `i` of a page parsed without entries: writes its whole bytes to `out`
// (room for a page) and returns the key length; sets the row and the child.
int spanEntry(const IndexPage& page, size_t i, char* out, RowPointer& row, quint32& child);

// compareEntries against entry `i` of a page parsed without entries.
int compareSpan(const IndexPage& page, size_t i, const QByteArray& key, RowPointer row);

// Bytes the entries take on a page, with the shared prefix stored once.
int storedEntryBytes(const std::vector<PageEntry>& entries, bool leaf);

// The page's bytes; JetError when the entries do not fit.
QByteArray writeIndexPage(const IndexPage& page);

}  // namespace tellavo::jet
