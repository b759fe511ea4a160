// The pager: the one place every page of a Jet 4 file is read, written and
// allocated. Writes happen inside a statement: begin() takes the file's
// advisory write lock, writePage/allocatePage collect pages in memory, and
// commit() writes them (new pages first, then changed ones) and syncs the
// file; rollback() drops them, so a refused or failed statement changes no
// byte. A journal, when it comes, belongs in commit().
//
// Also here, because allocation needs them: usage maps (inline type 0 and
// reference type 1) and the row slots of data pages.
//
// Thread: one thread per Pager.
#pragma once

#include "jet/page_store.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <unordered_map>
#include <vector>

namespace tellavo::jet {

// Little-endian access with bounds checks; JetError names `what`.
quint16 getU16(const QByteArray& b, int at);
quint32 getU24(const QByteArray& b, int at);
quint32 getU32(const QByteArray& b, int at);
void putU16(QByteArray& b, int at, quint16 v);
void putU32(QByteArray& b, int at, quint32 v);

// Row slot flags of a data page's offset table: 0x4000 alone, a pointer to
// the row's present place; 0x8000 alone, that overflow row (reached through
// its pointer only); both, a deleted row.
constexpr quint16 kRowDeleted = 0x8000;
constexpr quint16 kRowPointer = 0x4000;
constexpr quint16 kRowOffsetMask = 0x1FFF;
constexpr int kDataPageHeader = 14;  // type, 1, free space, tdef page, 4 unknown, row count
constexpr int kMaxRowsPerPage = 255;

struct RowSlot {
    quint16 flags = 0;  // kRowDeleted | kRowPointer
    QByteArray bytes;
};

// The rows of a data page, in row-number order. JetError when the offset
// table does not describe rows inside the page.
// `shallow`: the rows point into `page`, which must outlive them.
std::vector<RowSlot> dataPageRows(const QByteArray& page, const QString& where,
                                  bool shallow = false);
// Lays out rows afresh on a data page of table `tdefPage`; false when they do
// not fit. Row numbers are kept.
bool buildDataPage(QByteArray& page, quint32 tdefPage, const std::vector<RowSlot>& rows);
int dataPageFreeSpace(const QByteArray& page);
// Bytes of row `row` of a data page (slot flags in *flags).
QByteArray dataPageRow(const QByteArray& page, int row, quint16* flags, const QString& where,
                       bool shallow = false);

class Pager : public PageStore {
  public:
    // Opens the file for reading, and for writing when it may be written.
    explicit Pager(const QString& path);
    // Creates a new, empty file (error if it exists).
    static std::unique_ptr<Pager> createFile(const QString& path);
    ~Pager() override;

    QString fileName() const override { return path_; }
    quint32 pageCount() const override { return pageCount_; }
    QByteArray readPage(quint32 page) override;
    void writePage(quint32 page, const QByteArray& bytes) override;
    quint32 allocatePage(const UsageMapRef& owner) override;
    // A new page recorded only in the global usage map.
    quint32 allocateUnownedPage();

    bool writable() const { return writable_; }
    void begin();
    void commit();
    void rollback();
    bool inStatement() const { return inStatement_; }
    // Drops what is held when another program has written the file since;
    // true then. begin() does this under the lock. generation() counts it.
    bool syncWithFile();
    quint64 generation() const { return generation_; }

    // Usage maps. The global map (page 1, row 0) records free pages; a
    // table's or an index's map records the pages it owns.
    std::vector<quint32> usageMapPages(const UsageMapRef& map);
    void usageMapAdd(const UsageMapRef& map, quint32 page);
    void usageMapRemove(const UsageMapRef& map, quint32 page);
    bool usageMapHas(const UsageMapRef& map, quint32 page);
    static constexpr UsageMapRef kGlobalMap{1, 0};

    // Pages written to the file so far (figures for benchmarks).
    quint64 pagesWritten() const { return pagesWritten_; }

  private:
    Pager() = default;
    QByteArray mapRow(const UsageMapRef& map, int* offset, QByteArray* page);
    void setMapBit(const UsageMapRef& map, quint32 page, bool on);
    void lock(bool on);
    QString where(quint32 page) const;

    QString path_;
    int fd_ = -1;
    bool writable_ = false;
    bool inStatement_ = false;
    quint32 filePages_ = 0;
    quint32 pageCount_ = 0;
    qint64 fileMtimeNs_ = 0;
    quint64 pagesWritten_ = 0;
    quint64 generation_ = 0;
    std::unordered_map<quint32, QByteArray> cache_;
    std::map<quint32, QByteArray> dirty_;
};

}  // namespace tellavo::jet
