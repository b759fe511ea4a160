#include "jet/pager.h"

#include "jet/file_io.h"
#include "jet/shadow.h"
#include "jet/usage_map.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace tellavo::jet {

Pager::Pager(const QString& path) : path_(path) {
    const QByteArray native = QFile::encodeName(path);
    fd_ = fileIo().open(native.constData(), O_RDWR | O_CLOEXEC, 0);
    writable_ = fd_ >= 0;
    if (fd_ < 0)
        fd_ = fileIo().open(native.constData(), O_RDONLY | O_CLOEXEC, 0);
    if (fd_ < 0)
        throw JetError(QStringLiteral("%1: cannot open: %2").arg(path, ioErrorText()));
    try {
        // Readers and writers open while another program holds the lock
        // between its commits; only a hot journal makes them take it (and
        // wait for a commit that is being written to end).
        if (inspectJournal(path_, fd_).state != JournalFinding::None) {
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
    } catch (...) {
        fileIo().close(fd_);
        throw;
    }
    journal_ = std::make_unique<JournalWriter>(path_);
}

std::unique_ptr<Pager> Pager::createFile(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = fileIo().open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        throw JetError(QStringLiteral("%1: cannot create: %2").arg(path, ioErrorText()));
    std::unique_ptr<Pager> p(new Pager());
    p->path_ = path;
    p->fd_ = fd;
    p->writable_ = true;
    p->journal_ = std::make_unique<JournalWriter>(path);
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
    if (fd_ >= 0) {
        // A dead journal is removed when nobody is inside a commit.
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (writable_ && ::fcntl(fd_, F_SETLK, &fl) == 0) {
            removeDeadJournal(path_);
            fl.l_type = F_UNLCK;
            (void)::fcntl(fd_, F_SETLK, &fl);
        }
        fileIo().close(fd_);
    }
}

QString Pager::where(quint32 page) const {
    return QStringLiteral("%1: page %2").arg(path_).arg(page);
}

void Pager::restat() {
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        throw JetError(QStringLiteral("%1: cannot read its size: %2").arg(path_, ioErrorText()));
    fileBytes_ = st.st_size;
    filePages_ = pageCount_ = quint32(st.st_size / kPageSize);
    fileMtimeNs_ = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

void Pager::settleJournal() {
    const JournalFinding f = inspectJournal(path_, fd_);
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
            rollBackJournal(path_, fd_, f);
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
                kept = setJournalAside(path_);
            notes_ << QStringLiteral(
                          "%1: the journal %2 was cut off before its commit began "
                          "(%3); not applied, kept as %4")
                          .arg(path_, journal, f.reason, kept);
            return;
        }
        case JournalFinding::Foreign: {
            QString kept = journal;
            if (writable_)
                kept = setJournalAside(path_);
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
    if (!readFully(fd_, bytes.data(), kPageSize, qint64(page) * kPageSize))
        throw JetError(QStringLiteral("%1: cannot be read: %2").arg(where(page), ioErrorText()));
    if (cache_.size() > 16384)
        cache_.clear();
    cache_.emplace(page, bytes);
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

quint32 Pager::allocateUnownedPage() {
    if (!inStatement_)
        throw JetError(QStringLiteral("%1: page allocated outside a statement").arg(path_));
    if (pageCount_ >= 0x00FFFFFF)
        throw JetError(
            QStringLiteral("%1: the file has reached the largest page number").arg(path_));
    const quint32 page = pageCount_++;
    dirty_[page] = QByteArray(kPageSize, '\0');
    globalMapMarkInUse(*this, page);
    return page;
}

quint32 Pager::allocatePage(const UsageMapRef& owner) {
    const quint32 page = allocateUnownedPage();
    usageMapAdd(owner, page);
    return page;
}

void Pager::lock(Lock kind) {
    lockFd(lockFd(), kind, path_);
}

void Pager::lockFd(int fd, Lock kind, const QString& path) {
    struct flock fl {};
    fl.l_type = kind == Lock::Write ? F_WRLCK : kind == Lock::Read ? F_RDLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    while (::fcntl(fd, F_SETLKW, &fl) != 0) {
        if (errno == EINTR)
            continue;
        throw JetError(
            QStringLiteral("%1: cannot %2 the file lock: %3")
                .arg(path, kind == Lock::None ? QStringLiteral("release") : QStringLiteral("take"),
                     ioErrorText()));
    }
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
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        throw JetError(QStringLiteral("%1: cannot read its size: %2").arg(path_, ioErrorText()));
    const qint64 mtime = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (st.st_size == fileBytes_ && mtime == fileMtimeNs_)
        return false;
    // Another program wrote the file: what we hold may be stale. If its
    // commit was cut off, the file is rolled back (or, read-only, refused)
    // before anything of it is read.
    if (!lockedForBegin_ && inspectJournal(path_, fd_).state != JournalFinding::None) {
        lock(writable_ ? Lock::Write : Lock::Read);
        try {
            settleJournal();
        } catch (...) {
            lock(Lock::None);
            throw;
        }
        lock(Lock::None);
        if (::fstat(fd_, &st) != 0)
            throw JetError(
                QStringLiteral("%1: cannot read its size: %2").arg(path_, ioErrorText()));
    }
    cache_.clear();
    fileBytes_ = st.st_size;
    filePages_ = pageCount_ = quint32(st.st_size / kPageSize);
    fileMtimeNs_ = mtime;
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
    commitGroup();
}

void Pager::commitGroup() {
    if (inStatement_)
        throw JetError(QStringLiteral("%1: a statement is still running").arg(path_));
    if (!groupOpen_)
        return;
    const int statements = groupStatements_;
    const bool shadow = shadowOpen();
    try {
        if (!dirty_.empty()) {
            if (beforeCommit_)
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
            if (!readFully(fd_, jp.before.data(), kPageSize, qint64(page) * kPageSize))
                throw JetError(
                    QStringLiteral("%1: cannot be read: %2").arg(where(page), ioErrorText()));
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
    journal_->write(fd_, sizeBefore, sizeAfter, images);
    try {
        for (const auto* entry : toWrite)
            if (!writeFully(fd_, entry->second.constData(), kPageSize,
                            qint64(entry->first) * kPageSize))
                throw JetError(QStringLiteral("%1: cannot be written: %2")
                                   .arg(where(entry->first), ioErrorText()));
        if (fileIo().fdatasync(fd_) != 0)
            throw JetError(QStringLiteral("%1: cannot be synced: %2").arg(path_, ioErrorText()));
        journal_->invalidate();
    } catch (...) {
        // What reached the file is unknown: write the old images back now;
        // if that fails too, the journal stays hot for the next open.
        try {
            JournalFinding hot;
            hot.state = JournalFinding::Hot;
            hot.sizeBefore = sizeBefore;
            hot.pages = std::move(images);
            rollBackJournal(path_, fd_, hot);
        } catch (const JetError&) {
        }
        cache_.clear();
        restat();
        throw;
    }
}

void Pager::endGroup() {
    const bool wrote = !dirty_.empty();
    for (auto& [page, bytes] : dirty_)
        cache_[page] = std::move(bytes);
    dirty_.clear();
    savedDirty_.clear();
    if (wrote) {
        filePages_ = pageCount_;
        struct stat st {};
        if (::fstat(fd_, &st) == 0) {
            fileBytes_ = st.st_size;
            fileMtimeNs_ = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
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

void Pager::openShadow() {
    const QString why = whyNotReplaceable(path_, fd_);
    if (!why.isEmpty()) {
        fallBackToJournal(why);
        return;
    }
    const QString shadow = shadowPathFor(path_);
    const QByteArray native = QFile::encodeName(shadow);
    // A copy left by a writer that ended before putting it in place; one
    // still being written is locked by its writer.
    const int left = fileIo().open(native.constData(), O_RDWR | O_CLOEXEC, 0);
    if (left >= 0) {
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        const bool live = ::fcntl(left, F_SETLK, &fl) != 0;
        if (!live)
            fileIo().unlink(native.constData());
        fileIo().close(left);
        if (live) {
            fallBackToJournal(
                QStringLiteral("another connection is writing its copy %1").arg(shadow));
            return;
        }
        notes_ << QStringLiteral(
                      "%1: removed the copy %2 a transfer left, which was never put "
                      "in place")
                      .arg(path_, shadow);
    }
    const int copy = fileIo().open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (copy < 0) {
        fallBackToJournal(
            QStringLiteral("no copy %1 can be made beside it: %2").arg(shadow, ioErrorText()));
        return;
    }
    // Marks the copy as being written, for another writer that finds it.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    (void)::fcntl(copy, F_SETLK, &fl);
    QString refused = keepAttributes(fd_, copy);
    struct stat st {};
    if (refused.isEmpty() && ::fstat(fd_, &st) != 0)
        refused = QStringLiteral("its attributes cannot be read: %1").arg(ioErrorText());
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (refused.isEmpty()) {
        QByteArray chunk(1 << 20, '\0');
        for (qint64 at = 0; at < st.st_size && refused.isEmpty(); at += chunk.size()) {
            const qint64 n = std::min<qint64>(chunk.size(), st.st_size - at);
            const bool read = readFully(fd_, chunk.data(), n, at);
            if (read)
                hash.addData(QByteArrayView(chunk.constData(), n));
            if (!read || !writeFully(copy, chunk.constData(), n, at))
                refused = QStringLiteral("no copy %1 can be made beside it: %2")
                              .arg(shadow, ioErrorText());
        }
        // The copy's blocks are on the disk before the pass writes into them:
        // the file system's syncs during the pass (the registry file's) then
        // no longer carry the whole new copy with them.
        if (refused.isEmpty() && fileIo().fdatasync(copy) != 0)
            refused = QStringLiteral("the copy %1 cannot be synced: %2").arg(shadow, ioErrorText());
    }
    if (!refused.isEmpty()) {
        fileIo().close(copy);
        fileIo().unlink(native.constData());
        fallBackToJournal(refused);
        return;
    }
    original_ = {quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
                 qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    originalHash_ = hash.result();
    originalFd_ = fd_;
    fd_ = copy;
    shadowChanged_ = false;
    struct stat mine {};
    if (::fstat(fd_, &mine) == 0) {
        fileBytes_ = mine.st_size;
        fileMtimeNs_ = qint64(mine.st_mtim.tv_sec) * 1000000000 + mine.st_mtim.tv_nsec;
    }
}

void Pager::writeShadowGroup() {
    // The copy is synced once, before it is put in place.
    for (const auto& [page, bytes] : dirty_) {
        if (page < filePages_) {
            QByteArray now(kPageSize, '\0');
            if (!readFully(fd_, now.data(), kPageSize, qint64(page) * kPageSize))
                throw JetError(QStringLiteral("%1: cannot be read from the copy %2: %3")
                                   .arg(where(page), shadowPathFor(path_), ioErrorText()));
            if (now == bytes)
                continue;
        }
        if (!writeFully(fd_, bytes.constData(), kPageSize, qint64(page) * kPageSize))
            throw JetError(QStringLiteral("%1: cannot be written into the copy %2: %3")
                               .arg(where(page), shadowPathFor(path_), ioErrorText()));
        shadowChanged_ = true;
    }
}

void Pager::closeShadow(bool changed) {
    const QByteArray native = QFile::encodeName(shadowPathFor(path_));
    fileIo().close(fd_);
    fileIo().unlink(native.constData());
    fd_ = originalFd_;
    originalFd_ = -1;
    shadowChanged_ = false;
    if (changed) {
        cache_.clear();
        dirty_.clear();
        ++generation_;
    }
    restat();
}

QByteArray Pager::hashOf(int fd, qint64 size) {
    QCryptographicHash hash(QCryptographicHash::Sha1);
    QByteArray chunk(1 << 20, '\0');
    for (qint64 at = 0; at < size; at += chunk.size()) {
        const qint64 n = std::min<qint64>(chunk.size(), size - at);
        if (!readFully(fd, chunk.data(), n, at))
            return {};
        hash.addData(QByteArrayView(chunk.constData(), n));
    }
    return hash.result();
}

void Pager::publishShadow() {
    if (!shadowOpen())
        return;
    if (!shadowChanged_) {
        closeShadow(false);
        return;
    }
    const QString shadow = shadowPathFor(path_);
    try {
        if (fileIo().fdatasync(fd_) != 0)
            throw JetError(QStringLiteral("%1: its copy %2 cannot be synced: %3")
                               .arg(path_, shadow, ioErrorText()));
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
    struct stat st {
    }, named{};
    bool same = ::fstat(originalFd_, &st) == 0 &&
                ::stat(QFile::encodeName(path_).constData(), &named) == 0 &&
                named.st_dev == st.st_dev && named.st_ino == st.st_ino &&
                original_ == Identity{quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
                                      qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    // A write within the same tick of the file system's clock leaves the size
    // and the time as they were: the bytes are compared too.
    if (same && hashOf(originalFd_, st.st_size) != originalHash_)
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
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    (void)::fcntl(fd_, F_SETLK, &fl);
    if (fileIo().replace(QFile::encodeName(shadow).constData(),
                         QFile::encodeName(path_).constData()) != 0) {
        applyShadowInPlace(ioErrorText());
        return;
    }
    if (fileIo().syncDirectory(QFile::encodeName(QFileInfo(path_).absolutePath()).constData()) !=
        0) {
        const QString text = QStringLiteral(
                                 "%1: put in place, but its folder cannot be synced (%2): a "
                                 "power cut now may bring back the file as it was")
                                 .arg(path_, ioErrorText());
        notes_ << text;
        if (notice_)
            notice_(text);
    }
    // Closing the file as it was drops its lock too.
    fileIo().close(originalFd_);
    originalFd_ = -1;
    shadowChanged_ = false;
    restat();
    ++groupsWritten_;
}

void Pager::applyShadowInPlace(const QString& why) {
    const QString shadow = shadowPathFor(path_);
    fallBackToJournal(
        QStringLiteral("the copy %1 could not be put in its place (%2)").arg(shadow, why));
    // Under the file's lock: the copy's pages that differ from the file's
    // go to the file as one commit through the journal.
    const quint32 copyPages = filePages_;
    int copy = fd_;
    fd_ = originalFd_;
    originalFd_ = -1;
    shadowChanged_ = false;
    try {
        restat();
        dirty_.clear();
        for (quint32 page = 0; page < copyPages; ++page) {
            QByteArray mine(kPageSize, '\0');
            if (!readFully(copy, mine.data(), kPageSize, qint64(page) * kPageSize))
                throw JetError(QStringLiteral("%1: cannot be read from the copy %2: %3")
                                   .arg(where(page), shadow, ioErrorText()));
            if (page < filePages_) {
                QByteArray theirs(kPageSize, '\0');
                if (!readFully(fd_, theirs.data(), kPageSize, qint64(page) * kPageSize))
                    throw JetError(
                        QStringLiteral("%1: cannot be read: %2").arg(where(page), ioErrorText()));
                if (theirs == mine)
                    continue;
            }
            dirty_[page] = std::move(mine);
        }
        pageCount_ = std::max(copyPages, filePages_);
        writeGroup();
    } catch (...) {
        fileIo().close(copy);
        fileIo().unlink(QFile::encodeName(shadow).constData());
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
    fileIo().close(copy);
    fileIo().unlink(QFile::encodeName(shadow).constData());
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
