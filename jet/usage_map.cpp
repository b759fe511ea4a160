/*
 * Reads and changes sets of page numbers kept as bitmaps in a row of a data page. An inline row
 * holds a start page and the bits themselves; a reference row holds the numbers of map pages that
 * carry the bits. mapRow finds and checks the row for the other functions, which then branch on
 * its first byte. usageMapAdd sets a bit and may turn an inline row into a reference row, while
 * globalMapMarkInUse clears one. Pages are changed as copies and take effect through writePage, so
 * a copy must be read again after an allocation.
 */
#include "jet/usage_map.h"

#include "jet/bytes.h"
#include "jet/data_page.h"

#include <algorithm>
#include <map>

namespace tellavo::jet {

namespace {

constexpr int kMapPageHeader = 4;
// Each bit after the header stands for one page; with 4096-byte pages this would be 4092 * 8 =
// 32736.
constexpr quint32 kPagesPerMapPage = (kPageSize - kMapPageHeader) * 8;

QString where(MapPages& pager, quint32 page) {
    return QStringLiteral("%1: page %2").arg(pager.fileName()).arg(page);
}

// The map's row; its offset on its page in *offset and that page in *page.
QByteArray mapRow(MapPages& pager, const UsageMapRef& map, int* offset, QByteArray* page) {
    QByteArray pg = pager.readPage(map.page);
    if (uchar(pg[0]) != 0x01)
        throw JetError(QStringLiteral("%1: usage map row %2 is not on a data page")
                           .arg(where(pager, map.page))
                           .arg(map.row));
    const int n = getU16(pg, 12);
    if (map.row >= n)
        throw JetError(QStringLiteral("%1: usage map row %2 does not exist")
                           .arg(where(pager, map.page))
                           .arg(map.row));
    // Rows fill the page from its end downwards, so a row stops where the one before it starts and
    // row 0 stops at the page end. The mask strips the bits of the entry that are not part of the
    // offset.
    const int start = getU16(pg, kDataPageHeader + 2 * map.row) & kRowOffsetMask;
    const int end = map.row == 0
                        ? kPageSize
                        : (getU16(pg, kDataPageHeader + 2 * (map.row - 1)) & kRowOffsetMask);
    // The row must start after the table of n offsets and hold at least one byte, which lets
    // callers read the type in row[0] without a size check.
    if (start < kDataPageHeader + 2 * n || start >= end || end > kPageSize)
        throw JetError(QStringLiteral("%1: usage map row %2 lies outside the page")
                           .arg(where(pager, map.page))
                           .arg(map.row));
    if (offset)
        *offset = start;
    if (page)
        *page = pg;
    return pg.mid(start, end - start);
}

// An empty map page: the first byte is the type that readers check before using the bits, and all
// bits start clear.
QByteArray newMapPage() {
    QByteArray m(kPageSize, '\0');
    m[0] = 0x05;
    m[1] = 0x01;
    return m;
}

}  // namespace

// Lists the pages whose bits are set. Those at or past the end of the file go to pastEnd, or are
// left out when it is null.
std::vector<quint32> usageMapPages(MapPages& pager, const UsageMapRef& map,
                                   std::vector<quint32>* pastEnd) {
    const QByteArray row = mapRow(pager, map, nullptr, nullptr);
    const quint32 pageCount = pager.pageCount();
    std::vector<quint32> pages;
    const quint8 type = uchar(row[0]);
    if (type == 0x00) {
        if (row.size() < 5)
            throw JetError(QStringLiteral("%1: usage map row %2 is too short")
                               .arg(where(pager, map.page))
                               .arg(map.row));
        const quint32 start = getU32(row, 1);
        for (int i = 5; i < row.size(); ++i) {
            const uchar b = uchar(row[i]);
            if (!b)
                continue;
            for (int bit = 0; bit < 8; ++bit)
                if (b & (1 << bit)) {
                    // With start 100, bit 3 of row byte 6 is page 100 + 8 + 3 = 111. The 64-bit
                    // sum keeps a large start from wrapping round to a low page that would pass
                    // the test below.
                    const quint64 p = quint64(start) + quint64(i - 5) * 8 + bit;
                    if (p < pageCount)
                        pages.push_back(quint32(p));
                    else if (pastEnd)
                        pastEnd->push_back(quint32(p));
                }
        }
    } else if (type == 0x01) {
        // Slot r covers the r-th run of kPagesPerMapPage pages, so its position counts even when
        // earlier slots are zero. A zero slot means no page of that run is in the map; leftover
        // bytes too few for a slot are ignored.
        for (int r = 0; 1 + 4 * r + 4 <= row.size(); ++r) {
            const quint32 mp = getU32(row, 1 + 4 * r);
            if (mp == 0)
                continue;
            if (mp >= pageCount)
                throw JetError(
                    QStringLiteral("%1: usage map row %2 names map page %3 outside the file")
                        .arg(where(pager, map.page))
                        .arg(map.row)
                        .arg(mp));
            const QByteArray m = pager.readPage(mp);
            if (uchar(m[0]) != 0x05)
                throw JetError(
                    QStringLiteral("%1: usage map row %2 names page %3, which is not a map page")
                        .arg(where(pager, map.page))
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
                        if (p < pageCount)
                            pages.push_back(quint32(p));
                        else if (pastEnd)
                            pastEnd->push_back(quint32(p));
                    }
            }
        }
    } else {
        throw JetError(QStringLiteral("%1: usage map row %2 has unknown type %3")
                           .arg(where(pager, map.page))
                           .arg(map.row)
                           .arg(type));
    }
    return pages;
}

// Lists the pages the map itself occupies: the one with its row, then any map pages it refers to.
// The numbers are returned as stored, without reading those pages.
std::vector<quint32> usageMapOwnPages(MapPages& pager, const UsageMapRef& map) {
    std::vector<quint32> pages{map.page};
    const QByteArray row = mapRow(pager, map, nullptr, nullptr);
    if (!row.isEmpty() && uchar(row[0]) == 0x01)
        for (int r = 0; 1 + 4 * r + 4 <= row.size(); ++r)
            if (const quint32 mp = getU32(row, 1 + 4 * r); mp != 0)
                pages.push_back(mp);
    return pages;
}

// Adds a page to the map; adding one already present changes nothing, as its bit is simply set
// again. The row keeps its size in every case, so its neighbours on the page never have to move.
void usageMapAdd(MapPages& pager, const UsageMapRef& map, quint32 page) {
    int off = 0;
    QByteArray pg;
    QByteArray row = mapRow(pager, map, &off, &pg);
    const quint8 type = uchar(row[0]);
    if (type == 0x00) {
        if (row.size() < 5)
            throw JetError(QStringLiteral("%1: usage map row %2 is too short")
                               .arg(where(pager, map.page))
                               .arg(map.row));
        const quint32 start = getU32(row, 1);
        const quint32 bits = quint32(row.size() - 5) * 8;
        // A 69-byte row has 64 bytes of bits, so with start 100 it covers pages 100 to 611. The
        // first comparison must come before the unsigned subtraction, which would wrap for a page
        // below start.
        if (page >= start && page - start < bits) {
            const quint32 bit = page - start;
            pg[off + 5 + int(bit / 8)] =
                char(uchar(pg[off + 5 + int(bit / 8)]) | (1u << (bit % 8)));
            pager.writePage(map.page, pg);
            return;
        }
        // Out of the inline window: move the window if every page still fits,
        // else promote the map to a reference map of the same row size.
        std::vector<quint32> pages = usageMapPages(pager, map);
        pages.push_back(page);
        quint32 lo = page, hi = page;
        for (quint32 p : pages) {
            lo = std::min(lo, p);
            hi = std::max(hi, p);
        }
        // The new window starts at the lowest page. With 512 bits, pages 300 and 350 plus a new
        // page 700 span 400, so the window moves to 300 and page 700 becomes bit 0 of byte 50.
        // Bits past the end of the file were not listed and are not carried over.
        if (hi - lo < bits) {
            QByteArray fresh(row.size(), '\0');
            putU32(fresh, 1, lo);
            for (quint32 p : pages)
                fresh[5 + int((p - lo) / 8)] =
                    char(uchar(fresh[5 + int((p - lo) / 8)]) | (1u << ((p - lo) % 8)));
            pg.replace(off, fresh.size(), fresh);
            pager.writePage(map.page, pg);
            return;
        }
        // A 69-byte row has room for 17 references. Testing the highest page before anything is
        // allocated means a failure here leaves the file's pages unchanged, and that each index
        // below fits the row.
        const int refs = (row.size() - 1) / 4;
        if (int(hi / kPagesPerMapPage) >= refs)
            throw JetError(QStringLiteral("%1: usage map row %2 cannot record page %3")
                               .arg(where(pager, map.page))
                               .arg(map.row)
                               .arg(page));
        QByteArray fresh(row.size(), '\0');
        fresh[0] = 0x01;
        // Groups the pages by slot, so that one map page is made for each run in use and the other
        // slots stay zero.
        std::map<quint32, QByteArray> mapPages;
        for (quint32 p : pages) {
            const quint32 idx = p / kPagesPerMapPage;
            auto it = mapPages.find(idx);
            if (it == mapPages.end())
                it = mapPages.emplace(idx, newMapPage()).first;
            const quint32 bit = p % kPagesPerMapPage;
            it->second[kMapPageHeader + int(bit / 8)] =
                char(uchar(it->second[kMapPageHeader + int(bit / 8)]) | (1u << (bit % 8)));
        }
        // Map pages are written before the row that names them, so the row never points at one
        // that has not been filled in.
        for (auto& [idx, m] : mapPages) {
            const quint32 mp = pager.allocateUnownedPage();
            pager.writePage(mp, m);
            putU32(fresh, 1 + 4 * int(idx), mp);
        }
        pg = pager.readPage(map.page);  // allocation may have changed page 1
        // The offset found at the start is still used, which relies on the allocation leaving this
        // row where it was.
        pg.replace(off, fresh.size(), fresh);
        pager.writePage(map.page, pg);
        return;
    }
    if (type != 0x01)
        throw JetError(QStringLiteral("%1: usage map row %2 has unknown type %3")
                           .arg(where(pager, map.page))
                           .arg(map.row)
                           .arg(type));
    const quint32 idx = page / kPagesPerMapPage;
    // Unlike an inline window, a reference row cannot be moved or enlarged here, so a page beyond
    // its last slot is an error, raised before any allocation.
    if (1 + 4 * int(idx) + 4 > row.size())
        throw JetError(QStringLiteral("%1: usage map row %2 cannot record page %3")
                           .arg(where(pager, map.page))
                           .arg(map.row)
                           .arg(page));
    quint32 mp = getU32(row, 1 + 4 * int(idx));
    QByteArray m;
    // The first page of this run: a map page is created and its number stored in the row. Only the
    // slot is patched, into a copy read after the allocation, so changes the allocation made to
    // the same page survive.
    if (mp == 0) {
        mp = pager.allocateUnownedPage();
        m = newMapPage();
        pg = pager.readPage(map.page);
        putU32(pg, off + 1 + 4 * int(idx), mp);
        pager.writePage(map.page, pg);
    } else {
        if (mp >= pager.pageCount())
            throw JetError(QStringLiteral("%1: usage map row %2 names map page %3 outside the file")
                               .arg(where(pager, map.page))
                               .arg(map.row)
                               .arg(mp));
        m = pager.readPage(mp);
        if (uchar(m[0]) != 0x05)
            throw JetError(
                QStringLiteral("%1: usage map row %2 names page %3, which is not a map page")
                    .arg(where(pager, map.page))
                    .arg(map.row)
                    .arg(mp));
    }
    // With 32736 pages per map page, page 40000 falls in slot 1 as bit 7264, which is bit 0 of
    // byte 908 after the header.
    const quint32 bit = page % kPagesPerMapPage;
    m[kMapPageHeader + int(bit / 8)] =
        char(uchar(m[kMapPageHeader + int(bit / 8)]) | (1u << (bit % 8)));
    pager.writePage(mp, m);
}

// Clears the page's bit in the global map, where a set bit therefore marks a page not in use. The
// map's own page is skipped, as are files of two pages or fewer. A page the map does not cover is
// left alone without an error, though mapRow still throws on a bad row.
void globalMapMarkInUse(MapPages& pager, quint32 page) {
    const UsageMapRef& global = kGlobalMap;
    if (page == global.page || pager.pageCount() <= 2)
        return;
    int off = 0;
    QByteArray pg;
    const QByteArray row = mapRow(pager, global, &off, &pg);
    if (!row.isEmpty() && uchar(row[0]) == 0x00 && row.size() >= 5) {
        const quint32 start = getU32(row, 1);
        const quint32 bits = quint32(row.size() - 5) * 8;
        if (page >= start && page - start < bits) {
            const quint32 bit = page - start;
            pg[off + 5 + int(bit / 8)] =
                char(uchar(pg[off + 5 + int(bit / 8)]) & ~(1u << (bit % 8)));
            pager.writePage(global.page, pg);
        }
    } else if (!row.isEmpty() && uchar(row[0]) == 0x01) {
        const quint32 idx = page / kPagesPerMapPage;
        if (1 + 4 * int(idx) + 4 <= row.size()) {
            const quint32 mp = getU32(row, 1 + 4 * int(idx));
            // A zero slot has no bits set for this run, so there is nothing to clear and no map
            // page is created.
            if (mp != 0 && mp < pager.pageCount()) {
                QByteArray m = pager.readPage(mp);
                const quint32 bit = page % kPagesPerMapPage;
                m[kMapPageHeader + int(bit / 8)] =
                    char(uchar(m[kMapPageHeader + int(bit / 8)]) & ~(1u << (bit % 8)));
                pager.writePage(mp, m);
            }
        }
    }
}

}  // namespace tellavo::jet
