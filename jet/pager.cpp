#include "jet/pager.h"

#include "jet/usage_map.h"

#include <QCryptographicHash>
#include <QFileInfo>

namespace tellavo::jet {

namespace {

os::OpenOptions withAccess(os::Access access, os::Create create = os::Create::No) {
    os::OpenOptions o;
    o.access = access;
    o.create = create;
    return o;
}

}  // namespace

QString shadowPathFor(const QString& dbPath) {
    return dbPath + QStringLiteral(".tellavo-shadow");
}

Pager::Pager(const QString& path, os::Env& env, os::LockWait lockWait, bool denyOtherWriters)
    : env_(env), path_(path), lockWait_(std::move(lockWait)) {
    os::OpenOptions readWrite = withAccess(os::Access::ReadWrite);
    readWrite.denyOtherWriters = denyOtherWriters;
    denyOtherWriters_ = denyOtherWriters;
    os::Status opened = env_.open(path, readWrite, &file_);
    writable_ = opened.ok();
    if (opened.code() == os::Status::InUse)
        throw JetError(QStringLiteral("%1: cannot open: %2").arg(path, opened.text()));
    if (!opened)
        opened = env_.open(path, withAccess(os::Access::Read), &file_);
    if (!opened)
        throw JetError(QStringLiteral("%1: cannot open: %2").arg(path, opened.text()));
    {
        // Readers and writers open while another program holds the lock
        // between its commits; only a hot journal makes them take it (and
        // wait for a commit that is being written to end).
        if (inspectJournal(env_, path_, *file_).state != JournalFinding::None) {
            lock(writable_ ? Lock::Write : Lock::Read);
            try {
                settleJournal();
            } catch (...) {
                lock(Lock::None);
                throw;
            }
            lock(Lock::None);
        }
        restat();
    }
    journal_ = std::make_unique<JournalWriter>(env_, path_);
}

std::unique_ptr<Pager> Pager::createFile(const QString& path, os::Env& env) {
    std::unique_ptr<Pager> p(new Pager(env));
    if (const os::Status s =
            env.open(path, withAccess(os::Access::ReadWrite, os::Create::New), &p->file_);
        !s)
        throw JetError(QStringLiteral("%1: cannot create: %2").arg(path, s.text()));
    p->path_ = path;
    p->writable_ = true;
    p->journal_ = std::make_unique<JournalWriter>(env, path);
    return p;
}

Pager::~Pager() {
    if (inStatement_)
        rollback();
    if (groupOpen_ || shadowOpen()) {
        try {
            commitPending();
        } catch (const JetError&) {
        }
    }
    journal_.reset();
    if (file_ && writable_) {
        // A dead journal is removed when nobody is inside a commit.
        if (file_->lock(os::LockKind::Exclusive, os::LockRange::whole(), os::LockWait::none())) {
            removeDeadJournal(env_, path_);
            (void)file_->unlock(os::LockRange::whole());
        }
    }
    file_.reset();
}

QString Pager::where(quint32 page) const {
    return QStringLiteral("%1: page %2").arg(path_).arg(page);
}

os::FileInfo Pager::fileInfo() {
    os::FileInfo st;
    if (const os::Status s = file_->info(&st); !s)
        throw JetError(QStringLiteral("%1: cannot read its size: %2").arg(path_, s.text()));
    return st;
}

void Pager::restat() {
    const os::FileInfo st = fileInfo();
    fileBytes_ = st.size;
    filePages_ = pageCount_ = quint32(st.size / kPageSize);
    fileMtimeNs_ = st.modifiedNs;
}

void Pager::settleJournal() {
    const JournalFinding f = inspectJournal(env_, path_, *file_);
    const QString journal = journalPathFor(path_);
    switch (f.state) {
        case JournalFinding::None:
            return;
        case JournalFinding::Hot:
            if (!writable_)
                throw JetError(QStringLiteral("%1: a commit was cut off and its journal %2 waits "
                                              "to be rolled back, which needs write access to "
                                              "the file; run tellavo-mdbcheck --recover %1 as "
                                              "someone who may write it")
                                   .arg(path_, journal));
            rollBackJournal(env_, path_, *file_, f);
            notes_ << QStringLiteral(
                          "%1: rolled back a commit that was cut off (%2 pages, "
                          "back to %3 bytes) from %4")
                          .arg(path_)
                          .arg(f.pages.size())
                          .arg(f.sizeBefore)
                          .arg(journal);
            cache_.clear();
            ++generation_;
            return;
        case JournalFinding::Incomplete: {
            // Written in part: the file is synced only after its journal, so
            // the commit never touched it.
            QString kept = journal;
            if (writable_)
                kept = setJournalAside(env_, path_);
            notes_ << QStringLiteral(
                          "%1: the journal %2 was cut off before its commit began "
                          "(%3); not applied, kept as %4")
                          .arg(path_, journal, f.reason, kept);
            return;
        }
        case JournalFinding::Foreign: {
            QString kept = journal;
            if (writable_)
                kept = setJournalAside(env_, path_);
            throw JetError(QStringLiteral("%1: the journal beside it does not belong to the file: "
                                          "%2. It was not applied and is kept as %3. Check the "
                                          "file with tellavo-mdbcheck %1")
                               .arg(path_, f.reason, kept));
        }
    }
}

QByteArray Pager::readPage(quint32 page) {
    if (auto d = dirty_.find(page); d != dirty_.end())
        return d->second;
    if (auto c = cache_.find(page); c != cache_.end())
        return c->second;
    if (page >= filePages_)
        throw JetError(
            QStringLiteral("%1 lies outside the file (%2 pages)").arg(where(page)).arg(pageCount_));
    QByteArray bytes(kPageSize, '\0');
    if (const os::Status s = file_->read(bytes.data(), kPageSize, qint64(page) * kPageSize); !s)
        throw JetError(QStringLiteral("%1: cannot be read: %2").arg(where(page), s.text()));
    if (!keepReads_)
        return bytes;
    keep(page, bytes);
    return bytes;
}

void Pager::writePage(quint32 page, const QByteArray& bytes) {
    if (!inStatement_)
        throw JetError(QStringLiteral("%1: written outside a statement").arg(where(page)));
    if (bytes.size() != kPageSize)
        throw JetError(QStringLiteral("%1: a page of %2 bytes cannot be written")
                           .arg(where(page))
                           .arg(bytes.size()));
    if (page >= pageCount_)
        throw JetError(
            QStringLiteral("%1 lies outside the file (%2 pages)").arg(where(page)).arg(pageCount_));
    dirty_[page] = bytes;
}

quint32 Pager::appendPage() {
    if (!inStatement_)
        throw JetError(QStringLiteral("%1: page allocated outside a statement").arg(path_));
    if (pageCount_ >= 0x00FFFFFF)
        throw JetError(
            QStringLiteral("%1: the file has reached the largest page number").arg(path_));
    const quint32 page = pageCount_++;
    dirty_[page] = QByteArray(kPageSize, '\0');
    return page;
}

bool Pager::mayTake(quint32 page) {
    return mayReuse_ && page < pageCount_ && !dirty_.count(page) && mayReuse_(page);
}

void Pager::takePage(quint32 page) {
    if (!inStatement_)
        throw JetError(QStringLiteral("%1: page allocated outside a statement").arg(path_));
    if (page >= pageCount_)
        throw JetError(
            QStringLiteral("%1 lies outside the file (%2 pages)").arg(where(page)).arg(pageCount_));
    dirty_[page] = QByteArray(kPageSize, '\0');
}

quint32 Pager::allocatePage(const UsageMapRef& owner) {
    return jet::allocatePage(*this, owner);
}

void Pager::lock(Lock kind) {
    const os::Status s = kind == Lock::None
                             ? lockTarget().unlock(os::LockRange::whole())
                             : lockTarget().lock(kind == Lock::Write ? os::LockKind::Exclusive
                                                                     : os::LockKind::Shared,
                                                 os::LockRange::whole(), lockWait_);
    if (s.code() == os::Status::Locked && lockWait_.bound > std::chrono::milliseconds(0) &&
        lockWait_.bound != os::LockWait::unbounded().bound)
        throw JetError(QStringLiteral("%1: another program holds a lock on the file and did not "
                                      "let it go within %2 seconds")
                           .arg(path_)
                           .arg(double(lockWait_.bound.count()) / 1000.0));
    if (!s)
        throw JetError(
            QStringLiteral("%1: cannot %2 the file lock: %3")
                .arg(path_, kind == Lock::None ? QStringLiteral("release") : QStringLiteral("take"),
                     s.text()));
}

void Pager::awaitLockFree() {
    if (inStatement_ || groupOpen_)
        return;  // this connection holds the lock
    lock(writable_ ? Lock::Write : Lock::Read);
    lock(Lock::None);
}

void Pager::setGrouping(int pageBudget, std::chrono::milliseconds timeBound) {
    groupPageBudget_ = std::max(0, pageBudget);
    groupTimeBound_ = timeBound;
}

void Pager::begin() {
    if (!writable_)
        throw JetError(QStringLiteral("%1: the file is read-only").arg(path_));
    if (inStatement_)
        throw JetError(QStringLiteral("%1: a statement is already running").arg(path_));
    if (groupOpen_) {
        // The lock is held since the group began: nobody else wrote.
        savedDirty_ = dirty_;
        savedPageCount_ = pageCount_;
        inStatement_ = true;
        return;
    }
    if (!shadowOpen()) {
        lock(Lock::Write);
        try {
            // A commit of another program may have been cut off since we looked.
            settleJournal();
            lockedForBegin_ = true;
            syncWithFile();
            lockedForBegin_ = false;
            if (shadowWrites_)
                openShadow();
        } catch (...) {
            lockedForBegin_ = false;
            lock(Lock::None);
            throw;
        }
        // The copy is ours alone: nobody waits for the file while it is written.
        if (shadowOpen())
            lock(Lock::None);
    }
    savedDirty_.clear();
    savedPageCount_ = pageCount_;
    groupStart_ = std::chrono::steady_clock::now();
    groupStatements_ = 0;
    inStatement_ = true;
}

bool Pager::syncWithFile() {
    if (inStatement_ || groupOpen_)
        return false;
    os::FileInfo st = fileInfo();
    if (st.size == fileBytes_ && st.modifiedNs == fileMtimeNs_)
        return false;
    // Another program wrote the file: what we hold may be stale. If its
    // commit was cut off, the file is rolled back (or, read-only, refused)
    // before anything of it is read.
    if (!lockedForBegin_ && inspectJournal(env_, path_, *file_).state != JournalFinding::None) {
        lock(writable_ ? Lock::Write : Lock::Read);
        try {
            settleJournal();
        } catch (...) {
            lock(Lock::None);
            throw;
        }
        lock(Lock::None);
        st = fileInfo();
    }
    cache_.clear();
    fileBytes_ = st.size;
    filePages_ = pageCount_ = quint32(st.size / kPageSize);
    fileMtimeNs_ = st.modifiedNs;
    ++generation_;
    return true;
}

void Pager::rollback() {
    if (!inStatement_) {
        if (!groupOpen_)
            dropAll();
        return;
    }
    inStatement_ = false;
    if (groupOpen_) {
        // Back to the statement's start; the group's earlier statements stay.
        dirty_ = std::move(savedDirty_);
        savedDirty_.clear();
        pageCount_ = savedPageCount_;
        return;
    }
    dropAll();
}

void Pager::dropAll() {
    dirty_.clear();
    savedDirty_.clear();
    pageCount_ = filePages_;
    inStatement_ = false;
    groupOpen_ = false;
    try {
        lock(Lock::None);
    } catch (const JetError&) {
    }
}

void Pager::commit() {
    if (!inStatement_)
        throw JetError(QStringLiteral("%1: commit outside a statement").arg(path_));
    inStatement_ = false;
    savedDirty_.clear();
    ++groupStatements_;
    if (groupPageBudget_ > 0 && int(dirty_.size()) < groupPageBudget_ &&
        std::chrono::steady_clock::now() - groupStart_ < groupTimeBound_) {
        groupOpen_ = true;
        return;
    }
    groupOpen_ = true;
    endGroupWrites(false);
}

void Pager::commitGroup() {
    endGroupWrites(true);
}

void Pager::endGroupWrites(bool asked) {
    if (inStatement_)
        throw JetError(QStringLiteral("%1: a statement is still running").arg(path_));
    if (!groupOpen_)
        return;
    const int statements = groupStatements_;
    const bool shadow = shadowOpen();
    try {
        if (!dirty_.empty()) {
            // Into the copy, a group reaches no reader: the step runs before
            // the copy is put in place, and where the group's end is asked
            // for (before a failure is reported), not at each group.
            if (beforeCommit_ && (!shadow || asked))
                beforeCommit_();
            if (shadow)
                writeShadowGroup();
            else
                writeGroup();
        }
    } catch (const std::exception& e) {
        // A copy that missed a group is not put in place: every statement
        // written into it since the last commitPending is lost with it.
        if (shadow)
            closeShadow(true);
        dropAll();
        ++groupsLost_;
        if (shadow)
            throw JetError(
                QStringLiteral("%1 (none of the statements since the last commit was written)")
                    .arg(QString::fromStdString(e.what())));
        if (statements <= 1)
            throw;
        throw JetError(QStringLiteral("%1 (none of the %2 statements of the commit was written)")
                           .arg(QString::fromStdString(e.what()))
                           .arg(statements));
    } catch (...) {
        dropAll();
        ++groupsLost_;
        throw;
    }
    endGroup();
    if (!shadow)
        ++groupsWritten_;
}

void Pager::writeGroup() {
    const qint64 sizeBefore = fileBytes_;
    const qint64 sizeAfter = std::max<qint64>(sizeBefore, qint64(pageCount_) * kPageSize);
    // The images of the pages overwritten, as the file holds them; a page
    // that ends as it began is not written.
    std::vector<JournalPage> images;
    std::vector<const std::pair<const quint32, QByteArray>*> toWrite;
    for (const auto& entry : dirty_) {
        const auto& [page, bytes] = entry;
        if (page < filePages_) {
            JournalPage jp;
            jp.page = page;
            jp.before = QByteArray(kPageSize, '\0');
            if (const os::Status s =
                    file_->read(jp.before.data(), kPageSize, qint64(page) * kPageSize);
                !s)
                throw JetError(QStringLiteral("%1: cannot be read: %2").arg(where(page), s.text()));
            if (jp.before == bytes)
                continue;
            jp.after = bytes;
            images.push_back(std::move(jp));
        }
        toWrite.push_back(&entry);
    }
    if (toWrite.empty())
        return;
    // The file is not touched until the journal is synced.
    journal_->write(*file_, sizeBefore, sizeAfter, images);
    try {
        for (const auto* entry : toWrite)
            if (const os::Status s = file_->write(entry->second.constData(), kPageSize,
                                                  qint64(entry->first) * kPageSize);
                !s)
                throw JetError(
                    QStringLiteral("%1: cannot be written: %2").arg(where(entry->first), s.text()));
        if (const os::Status s = file_->sync(); !s)
            throw JetError(QStringLiteral("%1: cannot be synced: %2").arg(path_, s.text()));
        journal_->invalidate();
    } catch (...) {
        // What reached the file is unknown: write the old images back now;
        // if that fails too, the journal stays hot for the next open.
        try {
            JournalFinding hot;
            hot.state = JournalFinding::Hot;
            hot.sizeBefore = sizeBefore;
            hot.pages = std::move(images);
            rollBackJournal(env_, path_, *file_, hot);
        } catch (const JetError&) {
        }
        cache_.clear();
        restat();
        throw;
    }
}

void Pager::keep(quint32 page, QByteArray bytes) {
    // A bounded number of pages: when full, about half of them (those the
    // hash order gives first, so no page in particular) make room.
    if (cache_.size() >= kKeptPages && !cache_.count(page)) {
        auto it = cache_.begin();
        for (size_t n = 0; n < kKeptPages / 2 && it != cache_.end(); ++n)
            it = cache_.erase(it);
    }
    cache_[page] = std::move(bytes);
}

void Pager::endGroup() {
    const bool wrote = !dirty_.empty();
    for (auto& [page, bytes] : dirty_)
        keep(page, std::move(bytes));
    dirty_.clear();
    savedDirty_.clear();
    if (wrote) {
        filePages_ = pageCount_;
        os::FileInfo st;
        if (file_->info(&st)) {
            fileBytes_ = st.size;
            fileMtimeNs_ = st.modifiedNs;
        }
    }
    pageCount_ = filePages_;
    groupOpen_ = false;
    lock(Lock::None);
}

void Pager::commitPending() {
    commitGroup();
    publishShadow();
}

void Pager::fallBackToJournal(const QString& why) {
    shadowWrites_ = false;
    const QString text =
        QStringLiteral(
            "%1: written in place through the journal %2, not into a copy put in place "
            "at the end, because %3; a program that reads the file during the transfer, or "
            "after a crash before the next run, may find it half-written")
            .arg(path_, journalPathFor(path_), why);
    notes_ << text;
    if (!noticed_ && notice_)
        notice_(text);
    noticed_ = true;
}

namespace {

// Copies `size` bytes (`to` may be null: only the hash), hashing them.
os::Status copyBytes(os::File& from, os::File* to, qint64 size, QByteArray* hashed) {
    QCryptographicHash hash(QCryptographicHash::Sha1);
    QByteArray chunk(1 << 20, '\0');
    for (qint64 at = 0; at < size; at += chunk.size()) {
        const qint64 n = std::min<qint64>(chunk.size(), size - at);
        if (os::Status s = from.read(chunk.data(), n, at); !s)
            return s;
        hash.addData(QByteArrayView(chunk.constData(), n));
        if (to)
            if (os::Status s = to->write(chunk.constData(), n, at); !s)
                return s;
    }
    *hashed = hash.result();
    return {};
}

}  // namespace

void Pager::openShadow() {
    if (const os::Status s = env_.replaceable(path_); !s) {
        fallBackToJournal(s.text());
        return;
    }
    const QString shadow = shadowPathFor(path_);
    // A copy left by a writer that ended before putting it in place; one
    // still being written is locked by its writer.
    {
        std::unique_ptr<os::File> left;
        if (env_.open(shadow, withAccess(os::Access::ReadWrite), &left)) {
            const bool live =
                !left->lock(os::LockKind::Exclusive, os::LockRange::whole(), os::LockWait::none());
            left.reset();
            if (live) {
                fallBackToJournal(
                    QStringLiteral("another connection is writing its copy %1").arg(shadow));
                return;
            }
            (void)env_.remove(shadow);
            notes_ << QStringLiteral(
                          "%1: removed the copy %2 a transfer left, which was never put "
                          "in place")
                          .arg(path_, shadow);
        }
    }
    // The copy is opened as the file is: once it has the file's name, other
    // programs may write it no more than they could the file.
    std::unique_ptr<os::File> copy;
    os::OpenOptions newCopy = withAccess(os::Access::ReadWrite, os::Create::New);
    newCopy.denyOtherWriters = denyOtherWriters_;
    if (const os::Status s = env_.open(shadow, newCopy, &copy); !s) {
        fallBackToJournal(
            QStringLiteral("no copy %1 can be made beside it: %2").arg(shadow, s.text()));
        return;
    }
    // Marks the copy as being written, for another writer that finds it.
    (void)copy->lock(os::LockKind::Exclusive, os::LockRange::whole(), os::LockWait::none());
    const os::FileInfo st = fileInfo();
    QString refused;
    if (const os::Status s = env_.keepAttributes(path_, shadow); !s)
        refused = s.text();
    else if (const os::Status c = copyBytes(*file_, copy.get(), st.size, &originalHash_); !c)
        refused = QStringLiteral("no copy %1 can be made beside it: %2").arg(shadow, c.text());
    // The copy's blocks are on the disk before the pass writes into them: the
    // file system's syncs during the pass (the registry file's) then no
    // longer carry the whole new copy with them.
    else if (const os::Status y = copy->sync(); !y)
        refused = QStringLiteral("the copy %1 cannot be synced: %2").arg(shadow, y.text());
    if (!refused.isEmpty()) {
        copy.reset();
        (void)env_.remove(shadow);
        fallBackToJournal(refused);
        return;
    }
    originalInfo_ = st;
    shadowTouched_.clear();
    original_ = std::move(file_);
    file_ = std::move(copy);
    shadowChanged_ = false;
    const os::FileInfo mine = fileInfo();
    fileBytes_ = mine.size;
    fileMtimeNs_ = mine.modifiedNs;
}

void Pager::writeShadowGroup() {
    // The copy is synced once, before it is put in place.
    for (const auto& [page, bytes] : dirty_) {
        if (page < filePages_) {
            QByteArray now(kPageSize, '\0');
            if (const os::Status s = file_->read(now.data(), kPageSize, qint64(page) * kPageSize);
                !s)
                throw JetError(QStringLiteral("%1: cannot be read from the copy %2: %3")
                                   .arg(where(page), shadowPathFor(path_), s.text()));
            if (now == bytes)
                continue;
        }
        if (const os::Status s =
                file_->write(bytes.constData(), kPageSize, qint64(page) * kPageSize);
            !s)
            throw JetError(QStringLiteral("%1: cannot be written into the copy %2: %3")
                               .arg(where(page), shadowPathFor(path_), s.text()));
        shadowChanged_ = true;
        shadowTouched_.insert(page);
    }
}

bool Pager::shadowEndsAsItBegan() {
    if (qint64(filePages_) * kPageSize != originalInfo_.size)
        return false;
    QByteArray mine(kPageSize, '\0'), theirs(kPageSize, '\0');
    for (const quint32 page : shadowTouched_) {
        const qint64 at = qint64(page) * kPageSize;
        if (!file_->read(mine.data(), kPageSize, at) ||
            !original_->read(theirs.data(), kPageSize, at) || mine != theirs)
            return false;
    }
    return true;
}

void Pager::closeShadow(bool changed) {
    file_ = std::move(original_);
    (void)env_.remove(shadowPathFor(path_));
    shadowChanged_ = false;
    if (changed) {
        cache_.clear();
        dirty_.clear();
        ++generation_;
    }
    restat();
}

void Pager::publishShadow() {
    if (!shadowOpen())
        return;
    // Statements that changed a page and changed it back (a student listed
    // twice) leave the file alone too.
    if (!shadowChanged_ || shadowEndsAsItBegan()) {
        closeShadow(false);
        return;
    }
    const QString shadow = shadowPathFor(path_);
    try {
        if (const os::Status s = file_->sync(); !s)
            throw JetError(QStringLiteral("%1: its copy %2 cannot be synced: %3")
                               .arg(path_, shadow, s.text()));
        if (beforeCommit_)
            beforeCommit_();
        lock(Lock::Write);
    } catch (...) {
        closeShadow(true);
        ++groupsLost_;
        throw;
    }
    // Nobody may have changed the file since the copy was made: putting the
    // copy in place would undo their changes.
    os::FileInfo now, named;
    bool same = original_->info(&now) && env_.info(path_, &named) && named.sameFileAs(now) &&
                now.sameFileAs(originalInfo_) && now.size == originalInfo_.size &&
                now.modifiedNs == originalInfo_.modifiedNs;
    // A write within the same tick of the file system's clock leaves the size
    // and the time as they were: the bytes are compared too.
    QByteArray hashed;
    if (same && (!copyBytes(*original_, nullptr, now.size, &hashed) || hashed != originalHash_))
        same = false;
    if (!same) {
        lock(Lock::None);
        closeShadow(true);
        ++groupsLost_;
        throw JetError(QStringLiteral("%1: another program changed the file while this "
                                      "connection wrote its copy %2; the copy was not put in "
                                      "place, so none of its statements is in the file")
                           .arg(path_, shadow));
    }
    // The copy's own lock would lock the file once it has the file's name.
    (void)file_->unlock(os::LockRange::whole());
    // Where this program's own handles would stop the replace (Windows, where
    // the replace opens both files itself, and wine's lets no other handle on
    // the copy), the file and its copy are closed first and opened again
    // after it: the copy under the file's name, as the file was opened.
    const bool closeFirst = env_.openFilesBlockReplace();
    if (closeFirst) {
        original_.reset();
        file_.reset();
    }
    const os::Status replaced = env_.replaceKeeping(shadow, path_);
    os::OpenOptions readWrite = withAccess(os::Access::ReadWrite);
    readWrite.denyOtherWriters = denyOtherWriters_;
    if (closeFirst && replaced) {
        if (const os::Status o = env_.open(path_, readWrite, &file_); !o) {
            // Every statement is in the file; nothing more is written on
            // this connection.
            writable_ = false;
            shadowChanged_ = false;
            ++groupsWritten_;
            const os::Status r = env_.open(path_, withAccess(os::Access::Read), &file_);
            throw JetError(
                QStringLiteral("%1: its copy was put in place, but the file cannot be "
                               "opened again to write it: %2%3")
                    .arg(path_, o.text(),
                         r ? QString() : QStringLiteral(" (nor to read it: %1)").arg(r.text())));
        }
    }
    if (!replaced) {
        if (closeFirst) {
            // The copy again, for its pages, and the file as it was.
            std::unique_ptr<os::File> copy, again;
            os::Status opened = env_.open(shadow, withAccess(os::Access::ReadWrite), &copy);
            if (opened)
                opened = env_.open(path_, readWrite, &again);
            if (!opened) {
                // Nothing more is written on this connection; the copy is
                // left for the next writer to remove.
                writable_ = false;
                ++groupsLost_;
                file_ = std::move(again);
                if (!file_)
                    (void)env_.open(path_, withAccess(os::Access::Read), &file_);
                throw JetError(QStringLiteral("%1: the copy %2 could not be put in its place (%3), "
                                              "and the files cannot be opened again to write it "
                                              "there: %4")
                                   .arg(path_, shadow, replaced.text(), opened.text()));
            }
            file_ = std::move(copy);
            original_ = std::move(again);
            lock(Lock::Write);
        }
        applyShadowInPlace(replaced.text());
        return;
    }
    if (const os::Status s = env_.syncFolder(QFileInfo(path_).absolutePath()); !s) {
        const QString text = QStringLiteral(
                                 "%1: put in place, but its folder cannot be synced (%2): a "
                                 "power cut now may bring back the file as it was")
                                 .arg(path_, s.text());
        notes_ << text;
        if (notice_)
            notice_(text);
    }
    // Closing the file as it was drops its lock too.
    original_.reset();
    shadowChanged_ = false;
    restat();
    ++groupsWritten_;
}

void Pager::applyShadowInPlace(const QString& why) {
    const QString shadow = shadowPathFor(path_);
    fallBackToJournal(
        QStringLiteral("the copy %1 could not be put in its place (%2)").arg(shadow, why));
    // Under the file's lock: the copy's pages that differ from the file's go
    // to the file as one commit through the journal.
    const quint32 copyPages = filePages_;
    std::unique_ptr<os::File> copy = std::move(file_);
    file_ = std::move(original_);
    shadowChanged_ = false;
    auto dropCopy = [&] {
        copy.reset();
        (void)env_.remove(shadow);
    };
    try {
        restat();
        dirty_.clear();
        for (quint32 page = 0; page < copyPages; ++page) {
            QByteArray mine(kPageSize, '\0');
            if (const os::Status s = copy->read(mine.data(), kPageSize, qint64(page) * kPageSize);
                !s)
                throw JetError(QStringLiteral("%1: cannot be read from the copy %2: %3")
                                   .arg(where(page), shadow, s.text()));
            if (page < filePages_) {
                QByteArray theirs(kPageSize, '\0');
                if (const os::Status s =
                        file_->read(theirs.data(), kPageSize, qint64(page) * kPageSize);
                    !s)
                    throw JetError(
                        QStringLiteral("%1: cannot be read: %2").arg(where(page), s.text()));
                if (theirs == mine)
                    continue;
            }
            dirty_[page] = std::move(mine);
        }
        pageCount_ = std::max(copyPages, filePages_);
        writeGroup();
    } catch (...) {
        dropCopy();
        cache_.clear();
        dirty_.clear();
        pageCount_ = filePages_;
        ++generation_;
        ++groupsLost_;
        try {
            lock(Lock::None);
        } catch (const JetError&) {
        }
        throw;
    }
    dropCopy();
    groupOpen_ = true;
    endGroup();
    ++groupsWritten_;
}

std::vector<quint32> Pager::usageMapPages(const UsageMapRef& map) {
    return jet::usageMapPages(*this, map);
}

void Pager::usageMapAdd(const UsageMapRef& map, quint32 page) {
    jet::usageMapAdd(*this, map, page);
}

}  // namespace tellavo::jet
