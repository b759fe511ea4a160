// The indexes of a Jet 4 table: the key an index holds for a row, and the
// B-tree of index pages (leaf 0x04, intermediate 0x03) that keeps those keys in
// order with the row each points at.
//
// Keys: encodeIndexKey gives the whole entry key of one row, column by column
// (a flag byte, then the column's key form; descending columns inverted), text
// under the General sort order (the caller refuses text columns with another
// sort order), whose codes are known for every UTF-16 code unit but the high
// surrogates of the planes above the third. It refuses, with JetError naming
// the column and character, a text holding one of those. auditIndexKey holds
// a stored key against its row's values without the encoder.
//
// Trees: an IndexTree reads and writes pages only through the PageStore it is
// given, which must outlive it; new pages come from allocatePage with the
// index's own usage map. Each mutating call works out every change first
// (duplicate check, splits) and writes pages only when nothing can fail any
// more, so a refused call leaves every page as it was. The root page never
// moves: when the root fills, its entries move to new pages below it and the
// root becomes an intermediate page over them, so rootPage() stays the page
// the table definition names. One thread per tree; a tree caches nothing
// between calls, so several trees over one store stay consistent.
#pragma once

#include "jet/jet_types.h"
#include "jet/page_store.h"

#include <QByteArray>
#include <QStringList>
#include <QVariant>

#include <vector>

namespace tellavo::jet {

// One index entry: the encoded key and the row it points at.
struct IndexEntry {
    QByteArray key;
    RowPointer row;
    friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
};

// Whether the engine maintains indexes over a column of this type (Yes/No,
// Byte, Integer, Long Integer, Currency, Single, Double, Date/Time, Text).
bool indexColumnTypeSupported(ColumnType type);

// The entry key of one row: `values` in the order of desc.columns (NULL is an
// invalid QVariant). JetError names the reason when a value cannot be keyed: an
// unknown character in a text, a value of the wrong kind, a column type the
// engine does not index.
// Text keys hold the first 255 characters less their trailing blanks; a key
// longer than an index page entry may be is refused too.
QByteArray encodeIndexKey(const RealIndexSchema& desc, const std::vector<QVariant>& values);

// Faults of a stored entry key against the values of the row it points at,
// found by reading the key as the format lays it out rather than by encoding
// the values again: flag bytes, integer and Yes/No values, and for text the
// inline codes of exactly the keyed characters (no trailing blanks, no more
// than 255 characters), the extra codes (none without a character that has
// them, no trailing placeholder), the flag and unprintable sections and the
// end markers. Each fault names the column (by `columnNames`, in the order
// of desc.columns, else by number). Empty when the key is sound. A text with
// a character without known codes is not audited, and of a text with a
// combining mark (which changes extra codes) only the inline codes are; the
// columns after such a text are not audited. Never throws.
QStringList auditIndexKey(const RealIndexSchema& desc, const std::vector<QVariant>& values,
                          const QByteArray& key, const QStringList& columnNames = {});

// Whether the row has an entry at all: false only on an ignore-nulls index
// when every value is NULL (Yes/No columns count as never NULL).
bool indexHoldsRow(const RealIndexSchema& desc, const std::vector<QVariant>& values);

// A text and the whole entry key Access wrote for it in a one-column
// ascending text index (from Access-made files): known answers that the key
// encoder must reproduce and that stored keys of the same texts must equal.
struct AccessTextKey {
    QString text;
    QByteArray key;
};
const std::vector<AccessTextKey>& accessWrittenTextKeys();

// Orders entries as the index pages do: by key bytes, then by row pointer.
bool indexEntryLess(const IndexEntry& a, const IndexEntry& b);

class IndexTree {
  public:
    IndexTree(PageStore& store, const RealIndexSchema& desc);

    // The root page; constant for the life of the index (see above).
    quint32 rootPage() const { return desc_.rootPage; }

    // Rows whose entry key equals `key`, in index order.
    std::vector<RowPointer> find(const QByteArray& key);

    // Adds (key, row). On a unique index a key already present is refused with
    // JetError before any page is written (entries whose columns are all NULL
    // may repeat). Adding an entry that is already there exactly is refused
    // too. Returns whether the key was new to the index (the table
    // definition counts distinct keys).
    bool insert(const QByteArray& key, RowPointer row);

    // Removes (key, row); false (and nothing written) when it is not there.
    // A page left empty is taken out of the tree and its links; its number
    // is then listed by releasedPages() (still marked in the usage maps, for
    // the caller to release or keep).
    bool remove(const QByteArray& key, RowPointer row);
    std::vector<quint32> releasedPages() const { return released_; }

    // Every entry, in index order.
    std::vector<IndexEntry> entries();

    // Checks the pages: headers, the entry-start bitmap, prefix compression,
    // order within and across pages, leaf and intermediate links, parent keys
    // against their children, and that the entries are exactly `expected`
    // (each once, nothing else; order of `expected` does not matter). Each
    // fault is one text naming the page. Empty when all is well. Never throws
    // for bad pages; a walk is bounded and a loop of pages is a fault.
    // `stored`, when given, receives the entries the pages hold, in index
    // order.
    QStringList check(std::vector<IndexEntry> expected, std::vector<IndexEntry>* stored = nullptr);

    // The bytes of an empty root (leaf) page for a new index of the table
    // whose definition is on `tableDefinitionPage`.
    static QByteArray emptyRootPage(quint32 tableDefinitionPage);
    // Writes such a page at `page` through the store.
    static void initialiseRoot(PageStore& store, quint32 page, quint32 tableDefinitionPage);

  private:
    PageStore& store_;
    RealIndexSchema desc_;
    std::vector<quint32> released_;
};

}  // namespace tellavo::jet
