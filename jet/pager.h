// The pager: the one place every page of a Jet 4 file is read, written and
// allocated. Writes happen inside a statement: begin() takes the file's
// advisory write lock, writePage/allocatePage collect pages in memory, and
// commit() writes them (new pages first, then changed ones) and syncs the
// file; rollback() drops them, so a refused or failed statement changes no
// byte. commit() is the one place the statement's pages reach the file.
//
// Allocation records each new page in usage maps; their code (usage_map.h)
// reads and writes its pages through this pager.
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

    // Usage maps (usage_map.h). The global map (page 1, row 0) records free
    // pages; a table's or an index's map records the pages it owns.
    std::vector<quint32> usageMapPages(const UsageMapRef& map);
    void usageMapAdd(const UsageMapRef& map, quint32 page);
    static constexpr UsageMapRef kGlobalMap{1, 0};

  private:
    Pager() = default;
    void lock(bool on);
    QString where(quint32 page) const;

    QString path_;
    int fd_ = -1;
    bool writable_ = false;
    bool inStatement_ = false;
    quint32 filePages_ = 0;
    quint32 pageCount_ = 0;
    qint64 fileMtimeNs_ = 0;
    quint64 generation_ = 0;
    std::unordered_map<quint32, QByteArray> cache_;
    std::map<quint32, QByteArray> dirty_;
};

}  // namespace tellavo::jet
