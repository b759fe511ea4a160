// The pager: the one place every page of a Jet 4 file is read and written.
// Writes happen inside a statement: begin() takes the file's
// advisory write lock, writePage/allocatePage collect pages in memory, and
// commit() ends the statement; rollback() drops the statement's pages, so a
// refused or failed statement changes no byte.
//
// A commit writes the images of the pages it overwrites to the rollback
// journal (journal.h) and syncs it, then writes its pages and syncs the file,
// then closes the journal off; a commit cut short by a crash or a power cut is
// rolled back by the next open of the file, which leaves the file as after the
// commit before. Consecutive statements may share one commit (a group, see
// setGrouping): the lock is held from the group's first statement to its
// commit, so other programs only ever see whole commits. A commit that writes
// no page writes and syncs nothing.
//
// Shadow writes (setShadowWrites): the statements write into a copy beside
// the file (`Patron.mdb.tellavo-shadow`) instead of the file, with no journal and no sync, and
// commitPending() puts the copy in place with one atomic replace, after the
// copy's sync and the before-commit step (which the groups written into the
// copy run only when commitGroup ends them, not as statements end). Readers meanwhile find the file
// as it was, whole; a crash leaves the file as it was and a copy the next writer removes. A file
// that cannot be replaced (a second name, a symbolic link, an owner or attribute the copy cannot
// keep, no room for a copy) is written through the journal as above, and the notice says why, once.
// The file system's part (whether the file may be replaced, keeping its owner and attributes, the
// replace itself) is the Env's (platform/os/file.h).
//
// Which page a new one is, and its recording in the usage maps, is the maps'
// (usage_map.h): they ask this pager for a page the file grows by, or to take
// one the global map calls free, and read and write their pages through it. Every file is reached
// through the Env the pager was given (platform/os/file.h), which must
// outlive it.
//
// Thread: one thread per Pager.
#pragma once

#include "jet/journal.h"
#include "jet/page_store.h"
#include "jet/usage_map.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

namespace tellavo::jet {

// The shadow copy's path for a database path (see setShadowWrites).
QString shadowPathFor(const QString& dbPath);

class Pager : public MapPages {
  public:
    // Opens the file for reading, and for writing when it may be written,
    // first rolling back what a cut-off commit left (under the write lock).
    // JetError when a journal beside the file does not belong to it (it is
    // set aside, never applied), or when a hot journal waits and the file may
    // only be read.
    // denyOtherWriters: see OpenAccess (database.h); a file another program has
    // open for writing is then refused, never opened read-only instead.
    explicit Pager(const QString& path, os::Env& env = os::Env::system(),
                   os::LockWait lockWait = os::LockWait::unbounded(),
                   bool denyOtherWriters = false);
    // Creates a new, empty file (error if it exists).
    static std::unique_ptr<Pager> createFile(const QString& path, os::Env& env = os::Env::system());
    // Commits an open group (see commitGroup); a failure there is lost, so
    // owners call commitGroup first.
    ~Pager() override;

    QString fileName() const override { return path_; }
    quint32 pageCount() const override { return pageCount_; }
    QByteArray readPage(quint32 page) override;
    // While off, pages read are not kept (those kept already still serve):
    // for a reader that goes once over every page, such as the checker.
    // Returns the setting before.
    bool setKeepingReads(bool keep) {
        const bool was = keepReads_;
        keepReads_ = keep;
        return was;
    }
    void writePage(quint32 page, const QByteArray& bytes) override;
    // A new page, as the usage maps allocate it (usage_map.h).
    quint32 allocatePage(const UsageMapRef& owner) override;
    quint32 appendPage() override;
    // A page the global map calls free may be taken when the open statement
    // has not written it and `mayReuse` (when set) agrees it is no part of the
    // file; without a rule none is.
    bool mayTake(quint32 page) override;
    void takePage(quint32 page) override;
    void setReuseCheck(std::function<bool(quint32 page)> mayReuse) {
        mayReuse_ = std::move(mayReuse);
    }

    bool writable() const { return writable_; }
    os::Env& env() const { return env_; }
    // How long the file's lock is waited for while another program holds it
    // (without limit unless set); a wait that runs out is a JetError.
    void setLockWait(os::LockWait wait) { lockWait_ = std::move(wait); }
    // Takes the lock a write takes (or, read-only, a read lock) as
    // setLockWait says, and lets it go again.
    void awaitLockFree();
    void begin();
    // Ends the statement: commits it, or keeps it in the open group.
    void commit();
    // Drops the statement's pages; an open group keeps its earlier statements.
    void rollback();
    bool inStatement() const { return inStatement_; }

    // Grouped commits: consecutive statements share one commit until it
    // holds `pageBudget` pages or began `timeBound` ago (checked as each
    // statement ends). 0 pages: every statement commits alone (the default).
    void setGrouping(int pageBudget, std::chrono::milliseconds timeBound);
    // Commits the open group now (nothing when none is open). With a shadow
    // open, the group's pages go into the copy (see commitPending).
    void commitGroup();
    // Commits the open group, and puts an open shadow in place: the copy is
    // synced, the before-commit step runs, the file is replaced and its
    // folder synced. JetError when it cannot: then none of the statements
    // since the last commitPending is in the file (the copy is removed). A
    // copy that changed nothing is removed, not put in place.
    void commitPending();
    // From the next statement on, statements write into a shadow copy (see
    // above); the notice is told once, when the file cannot be replaced.
    void setShadowWrites(bool on) { shadowWrites_ = on; }
    bool shadowOpen() const { return original_ != nullptr; }
    void setNotice(std::function<void(const QString&)> notice) { notice_ = std::move(notice); }
    bool groupOpen() const { return groupOpen_; }
    quint64 groupsWritten() const { return groupsWritten_; }
    quint64 groupsLost() const { return groupsLost_; }
    // Called before each commit that writes pages, before any byte of it
    // reaches the file; what it throws refuses the commit (the group's
    // statements are dropped, the file unchanged).
    void setBeforeCommit(std::function<void()> hook) { beforeCommit_ = std::move(hook); }

    // Drops what is held when another program has written the file since;
    // true then. begin() does this under the lock. generation() counts it.
    bool syncWithFile();
    quint64 generation() const { return generation_; }
    // What opening found beside the file and did (a rolled-back commit, a
    // journal set aside), for the checker's report.
    QStringList recoveryNotes() const { return notes_; }

    // Usage maps (usage_map.h). The global map (page 1, row 0) records free
    // pages; a table's or an index's map records the pages it owns.
    std::vector<quint32> usageMapPages(const UsageMapRef& map);
    void usageMapAdd(const UsageMapRef& map, quint32 page);
    static constexpr UsageMapRef kGlobalMap = jet::kGlobalMap;

  private:
    explicit Pager(os::Env& env) : env_(env) {}
    enum class Lock { Read, Write, None };
    void lock(Lock kind);
    // The file whose lock keeps writers apart: the card database's own, also
    // while its shadow is written.
    os::File& lockTarget() { return original_ ? *original_ : *file_; }
    void openShadow();
    void fallBackToJournal(const QString& why);
    void writeShadowGroup();
    void publishShadow();
    // Whether every page written into the copy holds what the file holds.
    bool shadowEndsAsItBegan();
    void applyShadowInPlace(const QString& why);
    // Closes and removes the shadow; the file is read again (`changed`: what
    // is held came from the copy and is dropped).
    void closeShadow(bool changed);
    QString where(quint32 page) const;
    os::FileInfo fileInfo();
    void restat();
    // Under the lock: rolls back a hot journal, sets aside one that does not belong.
    void settleJournal();
    void writeGroup();
    // Ends the open group: `asked` by commitGroup, or as a statement ends.
    void endGroupWrites(bool asked);
    void endGroup();
    void dropAll();

    os::Env& env_;
    QString path_;
    std::unique_ptr<os::File> file_;
    os::LockWait lockWait_ = os::LockWait::unbounded();
    bool writable_ = false;
    bool inStatement_ = false;
    bool groupOpen_ = false;       // the lock is held between statements
    bool lockedForBegin_ = false;  // begin() holds the lock and settled the journal
    quint32 filePages_ = 0;
    qint64 fileBytes_ = 0;
    quint32 pageCount_ = 0;
    qint64 fileMtimeNs_ = 0;
    quint64 generation_ = 0;
    int groupPageBudget_ = 0;
    std::chrono::milliseconds groupTimeBound_{0};
    std::chrono::steady_clock::time_point groupStart_;
    int groupStatements_ = 0;
    quint64 groupsWritten_ = 0;
    quint64 groupsLost_ = 0;
    std::map<quint32, QByteArray> savedDirty_;  // the group before the statement
    quint32 savedPageCount_ = 0;
    std::function<void()> beforeCommit_;
    std::function<void(const QString&)> notice_;
    bool shadowWrites_ = false;
    bool shadowChanged_ = false;       // a page of the copy differs from the file's
    std::set<quint32> shadowTouched_;  // the pages written into the copy
    bool noticed_ = false;
    // While a shadow is open: the file itself (file_ is then the copy), and
    // the file as the copy was made from it.
    std::unique_ptr<os::File> original_;
    os::FileInfo originalInfo_;
    bool denyOtherWriters_ = false;  // how the file is opened again
    QByteArray originalHash_;        // of its bytes
    std::function<bool(quint32)> mayReuse_;
    std::unique_ptr<JournalWriter> journal_;
    QStringList notes_;
    // Pages read or written before, as the file holds them: at most
    // kKeptPages (4 MiB), whatever the file's size.
    static constexpr size_t kKeptPages = 1024;
    void keep(quint32 page, QByteArray bytes);
    std::unordered_map<quint32, QByteArray> cache_;
    bool keepReads_ = true;
    std::map<quint32, QByteArray> dirty_;
};

}  // namespace tellavo::jet
