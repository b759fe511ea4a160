#include "jet/pager.h"

#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace tellavo::jet {

namespace {

constexpr int kMapPageHeader = 4;
constexpr quint32 kPagesPerMapPage = (kPageSize - kMapPageHeader) * 8;

QString sysError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

void need(const QByteArray& b, int at, int n) {
    if (at < 0 || n < 0 || at + n > b.size())
        throw JetError(
            QStringLiteral("read of %1 bytes at offset %2 runs past the end of a %3-byte block")
                .arg(n)
                .arg(at)
                .arg(b.size()));
}

}  // namespace

quint16 getU16(const QByteArray& b, int at) {
    need(b, at, 2);
    auto p = reinterpret_cast<const uchar*>(b.constData()) + at;
    return quint16(p[0] | (p[1] << 8));
}
quint32 getU24(const QByteArray& b, int at) {
    need(b, at, 3);
    auto p = reinterpret_cast<const uchar*>(b.constData()) + at;
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16);
}
quint32 getU32(const QByteArray& b, int at) {
    need(b, at, 4);
    auto p = reinterpret_cast<const uchar*>(b.constData()) + at;
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}
void putU16(QByteArray& b, int at, quint16 v) {
    need(b, at, 2);
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
}
void putU32(QByteArray& b, int at, quint32 v) {
    need(b, at, 4);
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

std::vector<RowSlot> dataPageRows(const QByteArray& page, const QString& where, bool shallow) {
    if (page.size() != kPageSize || uchar(page[0]) != 0x01)
        throw JetError(QStringLiteral("%1: not a data page").arg(where));
    const int n = getU16(page, 12);
    if (kDataPageHeader + 2 * n > kPageSize)
        throw JetError(QStringLiteral("%1: row count %2 does not fit the page").arg(where).arg(n));
    std::vector<RowSlot> rows;
    rows.reserve(n);
    int end = kPageSize;
    for (int i = 0; i < n; ++i) {
        const quint16 raw = getU16(page, kDataPageHeader + 2 * i);
        const int start = raw & kRowOffsetMask;
        if (start < kDataPageHeader + 2 * n || start > end)
            throw JetError(QStringLiteral("%1: row %2 has offset %3 outside its place on the page")
                               .arg(where)
                               .arg(i)
                               .arg(start));
        rows.push_back({quint16(raw & ~kRowOffsetMask),
                        shallow ? QByteArray::fromRawData(page.constData() + start, end - start)
                                : page.mid(start, end - start)});
        end = start;
    }
    return rows;
}

QByteArray dataPageRow(const QByteArray& page, int row, quint16* flags, const QString& where,
                       bool shallow) {
    if (page.size() != kPageSize || uchar(page[0]) != 0x01)
        throw JetError(QStringLiteral("%1: not a data page").arg(where));
    const int n = getU16(page, 12);
    if (row < 0 || row >= n || kDataPageHeader + 2 * n > kPageSize)
        throw JetError(
            QStringLiteral("%1: no row %2 (the page has %3)").arg(where).arg(row).arg(n));
    const quint16 raw = getU16(page, kDataPageHeader + 2 * row);
    const int start = raw & kRowOffsetMask;
    const int end =
        row == 0 ? kPageSize : (getU16(page, kDataPageHeader + 2 * (row - 1)) & kRowOffsetMask);
    if (start < kDataPageHeader + 2 * n || start > end || end > kPageSize)
        throw JetError(QStringLiteral("%1: row %2 has offset %3 outside its place on the page")
                           .arg(where)
                           .arg(row)
                           .arg(start));
    if (flags)
        *flags = quint16(raw & ~kRowOffsetMask);
    return shallow ? QByteArray::fromRawData(page.constData() + start, end - start)
                   : page.mid(start, end - start);
}

int dataPageFreeSpace(const QByteArray& page) {
    const int n = getU16(page, 12);
    int low = kPageSize;
    if (n > 0)
        low = getU16(page, kDataPageHeader + 2 * (n - 1)) & kRowOffsetMask;
    return low - (kDataPageHeader + 2 * n);
}

bool buildDataPage(QByteArray& page, quint32 tdefPage, const std::vector<RowSlot>& rows) {
    int total = kDataPageHeader + 2 * int(rows.size());
    for (const auto& r : rows)
        total += r.bytes.size();
    if (total > kPageSize || rows.size() > size_t(kMaxRowsPerPage))
        return false;
    QByteArray out(kPageSize, '\0');
    out[0] = 0x01;
    out[1] = 0x01;
    putU16(out, 2, quint16(kPageSize - total));
    putU32(out, 4, tdefPage);
    if (page.size() == kPageSize && uchar(page[0]) == 0x01)
        out.replace(8, 4, page.constData() + 8, 4);
    putU16(out, 12, quint16(rows.size()));
    int end = kPageSize;
    for (size_t i = 0; i < rows.size(); ++i) {
        const int start = end - rows[i].bytes.size();
        out.replace(start, rows[i].bytes.size(), rows[i].bytes);
        putU16(out, kDataPageHeader + 2 * int(i), quint16(start | rows[i].flags));
        end = start;
    }
    page = out;
    return true;
}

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
    // The global map records free pages; pages it does not cover are in use.
    if (page != 1 && pageCount_ > 2) {
        int off = 0;
        QByteArray pg;
        QByteArray row = mapRow(kGlobalMap, &off, &pg);
        if (!row.isEmpty() && uchar(row[0]) == 0x00 && row.size() >= 5) {
            const quint32 start = getU32(row, 1);
            const quint32 bits = quint32(row.size() - 5) * 8;
            if (page >= start && page - start < bits) {
                const quint32 bit = page - start;
                pg[off + 5 + int(bit / 8)] =
                    char(uchar(pg[off + 5 + int(bit / 8)]) & ~(1u << (bit % 8)));
                dirty_[kGlobalMap.page] = pg;
            }
        } else if (!row.isEmpty() && uchar(row[0]) == 0x01) {
            const quint32 idx = page / kPagesPerMapPage;
            if (1 + 4 * int(idx) + 4 <= row.size()) {
                const quint32 mp = getU32(row, 1 + 4 * int(idx));
                if (mp != 0 && mp < pageCount_) {
                    QByteArray m = readPage(mp);
                    const quint32 bit = page % kPagesPerMapPage;
                    m[kMapPageHeader + int(bit / 8)] =
                        char(uchar(m[kMapPageHeader + int(bit / 8)]) & ~(1u << (bit % 8)));
                    dirty_[mp] = m;
                }
            }
        }
    }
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
        ++pagesWritten_;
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

// ---- usage maps ----

QByteArray Pager::mapRow(const UsageMapRef& map, int* offset, QByteArray* page) {
    QByteArray pg = readPage(map.page);
    if (uchar(pg[0]) != 0x01)
        throw JetError(QStringLiteral("%1: usage map row %2 is not on a data page")
                           .arg(where(map.page))
                           .arg(map.row));
    const int n = getU16(pg, 12);
    if (map.row >= n)
        throw JetError(QStringLiteral("%1: usage map row %2 does not exist")
                           .arg(where(map.page))
                           .arg(map.row));
    const int start = getU16(pg, kDataPageHeader + 2 * map.row) & kRowOffsetMask;
    const int end = map.row == 0
                        ? kPageSize
                        : (getU16(pg, kDataPageHeader + 2 * (map.row - 1)) & kRowOffsetMask);
    if (start < kDataPageHeader + 2 * n || start >= end || end > kPageSize)
        throw JetError(QStringLiteral("%1: usage map row %2 lies outside the page")
                           .arg(where(map.page))
                           .arg(map.row));
    if (offset)
        *offset = start;
    if (page)
        *page = pg;
    return pg.mid(start, end - start);
}

std::vector<quint32> Pager::usageMapPages(const UsageMapRef& map) {
    const QByteArray row = mapRow(map, nullptr, nullptr);
    std::vector<quint32> pages;
    const quint8 type = uchar(row[0]);
    if (type == 0x00) {
        if (row.size() < 5)
            throw JetError(QStringLiteral("%1: usage map row %2 is too short")
                               .arg(where(map.page))
                               .arg(map.row));
        const quint32 start = getU32(row, 1);
        for (int i = 5; i < row.size(); ++i) {
            const uchar b = uchar(row[i]);
            if (!b)
                continue;
            for (int bit = 0; bit < 8; ++bit)
                if (b & (1 << bit)) {
                    const quint64 p = quint64(start) + quint64(i - 5) * 8 + bit;
                    if (p < pageCount_)
                        pages.push_back(quint32(p));
                }
        }
    } else if (type == 0x01) {
        for (int r = 0; 1 + 4 * r + 4 <= row.size(); ++r) {
            const quint32 mp = getU32(row, 1 + 4 * r);
            if (mp == 0)
                continue;
            if (mp >= pageCount_)
                throw JetError(
                    QStringLiteral("%1: usage map row %2 names map page %3 outside the file")
                        .arg(where(map.page))
                        .arg(map.row)
                        .arg(mp));
            const QByteArray m = readPage(mp);
            if (uchar(m[0]) != 0x05)
                throw JetError(
                    QStringLiteral("%1: usage map row %2 names page %3, which is not a map page")
                        .arg(where(map.page))
                        .arg(map.row)
                        .arg(mp));
            for (int i = kMapPageHeader; i < kPageSize; ++i) {
                const uchar b = uchar(m[i]);
                if (!b)
                    continue;
                for (int bit = 0; bit < 8; ++bit)
                    if (b & (1 << bit)) {
                        const quint64 p =
                            quint64(r) * kPagesPerMapPage + quint64(i - kMapPageHeader) * 8 + bit;
                        if (p < pageCount_)
                            pages.push_back(quint32(p));
                    }
            }
        }
    } else {
        throw JetError(QStringLiteral("%1: usage map row %2 has unknown type %3")
                           .arg(where(map.page))
                           .arg(map.row)
                           .arg(type));
    }
    return pages;
}

bool Pager::usageMapHas(const UsageMapRef& map, quint32 page) {
    const QByteArray row = mapRow(map, nullptr, nullptr);
    if (uchar(row[0]) == 0x00 && row.size() >= 5) {
        const quint32 start = getU32(row, 1);
        if (page < start || page - start >= quint32(row.size() - 5) * 8)
            return false;
        const quint32 bit = page - start;
        return uchar(row[5 + int(bit / 8)]) & (1u << (bit % 8));
    }
    if (uchar(row[0]) == 0x01) {
        const quint32 idx = page / kPagesPerMapPage;
        if (1 + 4 * int(idx) + 4 > row.size())
            return false;
        const quint32 mp = getU32(row, 1 + 4 * int(idx));
        if (mp == 0 || mp >= pageCount_)
            return false;
        const QByteArray m = readPage(mp);
        const quint32 bit = page % kPagesPerMapPage;
        return uchar(m[kMapPageHeader + int(bit / 8)]) & (1u << (bit % 8));
    }
    return false;
}

void Pager::usageMapAdd(const UsageMapRef& map, quint32 page) {
    setMapBit(map, page, true);
}
void Pager::usageMapRemove(const UsageMapRef& map, quint32 page) {
    setMapBit(map, page, false);
}

void Pager::setMapBit(const UsageMapRef& map, quint32 page, bool on) {
    int off = 0;
    QByteArray pg;
    QByteArray row = mapRow(map, &off, &pg);
    const quint8 type = uchar(row[0]);
    if (type == 0x00) {
        if (row.size() < 5)
            throw JetError(QStringLiteral("%1: usage map row %2 is too short")
                               .arg(where(map.page))
                               .arg(map.row));
        const quint32 start = getU32(row, 1);
        const quint32 bits = quint32(row.size() - 5) * 8;
        if (page >= start && page - start < bits) {
            const quint32 bit = page - start;
            uchar b = uchar(pg[off + 5 + int(bit / 8)]);
            b = on ? uchar(b | (1u << (bit % 8))) : uchar(b & ~(1u << (bit % 8)));
            pg[off + 5 + int(bit / 8)] = char(b);
            writePage(map.page, pg);
            return;
        }
        if (!on)
            return;
        // Out of the inline window: move the window if every page still fits,
        // else promote the map to a reference map of the same row size.
        std::vector<quint32> pages = usageMapPages(map);
        pages.push_back(page);
        quint32 lo = page, hi = page;
        for (quint32 p : pages) {
            lo = std::min(lo, p);
            hi = std::max(hi, p);
        }
        if (hi - lo < bits) {
            QByteArray fresh(row.size(), '\0');
            putU32(fresh, 1, lo);
            for (quint32 p : pages)
                fresh[5 + int((p - lo) / 8)] =
                    char(uchar(fresh[5 + int((p - lo) / 8)]) | (1u << ((p - lo) % 8)));
            pg.replace(off, fresh.size(), fresh);
            writePage(map.page, pg);
            return;
        }
        const int refs = (row.size() - 1) / 4;
        if (int(hi / kPagesPerMapPage) >= refs)
            throw JetError(QStringLiteral("%1: usage map row %2 cannot record page %3")
                               .arg(where(map.page))
                               .arg(map.row)
                               .arg(page));
        QByteArray fresh(row.size(), '\0');
        fresh[0] = 0x01;
        std::map<quint32, QByteArray> mapPages;
        for (quint32 p : pages) {
            const quint32 idx = p / kPagesPerMapPage;
            auto it = mapPages.find(idx);
            if (it == mapPages.end()) {
                QByteArray m(kPageSize, '\0');
                m[0] = 0x05;
                m[1] = 0x01;
                it = mapPages.emplace(idx, m).first;
            }
            const quint32 bit = p % kPagesPerMapPage;
            it->second[kMapPageHeader + int(bit / 8)] =
                char(uchar(it->second[kMapPageHeader + int(bit / 8)]) | (1u << (bit % 8)));
        }
        for (auto& [idx, m] : mapPages) {
            const quint32 mp = allocateUnownedPage();
            writePage(mp, m);
            putU32(fresh, 1 + 4 * int(idx), mp);
        }
        pg = readPage(map.page);  // allocation may have changed page 1
        pg.replace(off, fresh.size(), fresh);
        writePage(map.page, pg);
        return;
    }
    if (type != 0x01)
        throw JetError(QStringLiteral("%1: usage map row %2 has unknown type %3")
                           .arg(where(map.page))
                           .arg(map.row)
                           .arg(type));
    const quint32 idx = page / kPagesPerMapPage;
    if (1 + 4 * int(idx) + 4 > row.size()) {
        if (!on)
            return;
        throw JetError(QStringLiteral("%1: usage map row %2 cannot record page %3")
                           .arg(where(map.page))
                           .arg(map.row)
                           .arg(page));
    }
    quint32 mp = getU32(row, 1 + 4 * int(idx));
    QByteArray m;
    if (mp == 0) {
        if (!on)
            return;
        mp = allocateUnownedPage();
        m = QByteArray(kPageSize, '\0');
        m[0] = 0x05;
        m[1] = 0x01;
        pg = readPage(map.page);
        putU32(pg, off + 1 + 4 * int(idx), mp);
        writePage(map.page, pg);
    } else {
        if (mp >= pageCount_)
            throw JetError(QStringLiteral("%1: usage map row %2 names map page %3 outside the file")
                               .arg(where(map.page))
                               .arg(map.row)
                               .arg(mp));
        m = readPage(mp);
        if (uchar(m[0]) != 0x05)
            throw JetError(
                QStringLiteral("%1: usage map row %2 names page %3, which is not a map page")
                    .arg(where(map.page))
                    .arg(map.row)
                    .arg(mp));
    }
    const quint32 bit = page % kPagesPerMapPage;
    uchar b = uchar(m[kMapPageHeader + int(bit / 8)]);
    b = on ? uchar(b | (1u << (bit % 8))) : uchar(b & ~(1u << (bit % 8)));
    m[kMapPageHeader + int(bit / 8)] = char(b);
    writePage(mp, m);
}

}  // namespace tellavo::jet
