#include "jet/pager.h"

#include "jet/usage_map.h"

#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace tellavo::jet {

namespace {

QString sysError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

}  // namespace

Pager::Pager(const QString& path) : path_(path) {
    const QByteArray native = QFile::encodeName(path);
    fd_ = ::open(native.constData(), O_RDWR | O_CLOEXEC);
    writable_ = fd_ >= 0;
    if (fd_ < 0)
        fd_ = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        throw JetError(QStringLiteral("%1: cannot open: %2").arg(path, sysError()));
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        const QString err = sysError();
        ::close(fd_);
        throw JetError(QStringLiteral("%1: cannot read its size: %2").arg(path, err));
    }
    filePages_ = pageCount_ = quint32(st.st_size / kPageSize);
    fileMtimeNs_ = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::unique_ptr<Pager> Pager::createFile(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        throw JetError(QStringLiteral("%1: cannot create: %2").arg(path, sysError()));
    std::unique_ptr<Pager> p(new Pager());
    p->path_ = path;
    p->fd_ = fd;
    p->writable_ = true;
    return p;
}

Pager::~Pager() {
    if (inStatement_)
        rollback();
    if (fd_ >= 0)
        ::close(fd_);
}

QString Pager::where(quint32 page) const {
    return QStringLiteral("%1: page %2").arg(path_).arg(page);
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
    qint64 done = 0;
    while (done < kPageSize) {
        const ssize_t n =
            ::pread(fd_, bytes.data() + done, kPageSize - done, off_t(page) * kPageSize + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw JetError(
                QStringLiteral("%1: cannot be read: %2")
                    .arg(where(page), n < 0 ? sysError() : QStringLiteral("end of file")));
        done += n;
    }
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

void Pager::lock(bool on) {
    struct flock fl {};
    fl.l_type = on ? F_WRLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    while (::fcntl(fd_, F_SETLKW, &fl) != 0) {
        if (errno == EINTR)
            continue;
        throw JetError(
            QStringLiteral("%1: cannot %2 the file lock: %3")
                .arg(path_, on ? QStringLiteral("take") : QStringLiteral("release"), sysError()));
    }
}

void Pager::begin() {
    if (!writable_)
        throw JetError(QStringLiteral("%1: the file is read-only").arg(path_));
    if (inStatement_)
        throw JetError(QStringLiteral("%1: a statement is already running").arg(path_));
    lock(true);
    try {
        syncWithFile();
    } catch (...) {
        lock(false);
        throw;
    }
    inStatement_ = true;
}

bool Pager::syncWithFile() {
    if (inStatement_)
        return false;
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        throw JetError(QStringLiteral("%1: cannot read its size: %2").arg(path_, sysError()));
    const qint64 mtime = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (quint32(st.st_size / kPageSize) == filePages_ && mtime == fileMtimeNs_)
        return false;
    // Another program wrote the file: what we hold may be stale.
    cache_.clear();
    filePages_ = pageCount_ = quint32(st.st_size / kPageSize);
    fileMtimeNs_ = mtime;
    ++generation_;
    return true;
}

void Pager::rollback() {
    dirty_.clear();
    pageCount_ = filePages_;
    if (inStatement_) {
        inStatement_ = false;
        try {
            lock(false);
        } catch (const JetError&) {
        }
    }
}

void Pager::commit() {
    if (!inStatement_)
        throw JetError(QStringLiteral("%1: commit outside a statement").arg(path_));
    auto writeOne = [&](quint32 page, const QByteArray& bytes) {
        qint64 done = 0;
        while (done < kPageSize) {
            const ssize_t n = ::pwrite(fd_, bytes.constData() + done, kPageSize - done,
                                       off_t(page) * kPageSize + done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                throw JetError(
                    QStringLiteral("%1: cannot be written: %2").arg(where(page), sysError()));
            done += n;
        }
    };
    bool overwrote = false;
    try {
        // New pages first: until the pages that name them are written, they
        // are unreferenced space at the end of the file.
        bool grew = false;
        for (const auto& [page, bytes] : dirty_)
            if (page >= filePages_) {
                writeOne(page, bytes);
                grew = true;
            }
        if (grew && ::fdatasync(fd_) != 0)
            throw JetError(QStringLiteral("%1: cannot be synced: %2").arg(path_, sysError()));
        for (const auto& [page, bytes] : dirty_)
            if (page < filePages_) {
                overwrote = true;
                writeOne(page, bytes);
            }
        if (::fdatasync(fd_) != 0)
            throw JetError(QStringLiteral("%1: cannot be synced: %2").arg(path_, sysError()));
    } catch (...) {
        // Nothing old was overwritten yet (a full disk, a size limit): cut
        // the file back to what it was, which leaves it byte-identical.
        if (!overwrote && ::ftruncate(fd_, off_t(filePages_) * kPageSize) == 0)
            (void)::fdatasync(fd_);
        // Otherwise what reached the file is unknown: read everything afresh.
        cache_.clear();
        dirty_.clear();
        struct stat st {};
        if (::fstat(fd_, &st) == 0)
            filePages_ = quint32(st.st_size / kPageSize);
        pageCount_ = filePages_;
        inStatement_ = false;
        try {
            lock(false);
        } catch (const JetError&) {
        }
        throw;
    }
    for (auto& [page, bytes] : dirty_)
        cache_[page] = std::move(bytes);
    dirty_.clear();
    filePages_ = pageCount_;
    struct stat st {};
    if (::fstat(fd_, &st) == 0)
        fileMtimeNs_ = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    inStatement_ = false;
    lock(false);
}

std::vector<quint32> Pager::usageMapPages(const UsageMapRef& map) {
    return jet::usageMapPages(*this, map);
}

void Pager::usageMapAdd(const UsageMapRef& map, quint32 page) {
    jet::usageMapAdd(*this, map, page);
}

}  // namespace tellavo::jet
