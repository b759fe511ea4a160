// Data pages as Access lays them out: every data page of the Access-made files
// is read into its rows, and a page whose rows are all live is laid out again
// to Access's very bytes; a deleted row's slot is the one a new row takes; and
// offset tables that do not describe rows inside the page are refused.
#include "jet/data_page.h"
#include "jet/bytes.h"
#include "testing/jet/access_made.h"
#include "testing/qt_print.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace tellavo::jet {
namespace {

struct AccessPage {
    QString where;
    QByteArray bytes;
};

std::vector<AccessPage> accessDataPages() {
    std::vector<AccessPage> out;
    for (const QString& name : testing::kAccessMadeFiles) {
        const QString file = testing::sharedJet(name);
        if (file.isEmpty())
            continue;
        const auto pages = testing::filePages(file);
        for (size_t p = 0; p < pages.size(); ++p)
            if (uchar(pages[p][0]) == 0x01)
                out.push_back({QStringLiteral("%1, page %2").arg(name).arg(p), pages[p]});
    }
    return out;
}

TEST(DataPage, PagesAccessWroteAreReadAndLaidOutAgainAsAccessLaidThem) {
    const auto pages = accessDataPages();
    if (pages.empty())
        GTEST_SKIP() << "shared sample folder absent";
    int rows = 0, laidOut = 0;
    for (const AccessPage& page : pages) {
        SCOPED_TRACE(page.where.toStdString());
        const std::vector<RowSlot> rowSlots = dataPageRows(page.bytes, page.where);
        ASSERT_EQ(int(rowSlots.size()), getU16(page.bytes, 12));
        bool allLive = true;
        for (size_t i = 0; i < rowSlots.size(); ++i) {
            quint16 flags = 0;
            EXPECT_EQ(dataPageRow(page.bytes, int(i), &flags, page.where), rowSlots[i].bytes);
            EXPECT_EQ(flags, rowSlots[i].flags);
            allLive = allLive && (rowSlots[i].flags & kRowDeleted) == 0;
            ++rows;
        }
        // The header's free space is what the offsets leave.
        EXPECT_EQ(dataPageFreeSpace(page.bytes), getU16(page.bytes, 2));
        if (!allLive)
            continue;
        QByteArray again = page.bytes;
        ASSERT_TRUE(buildDataPage(again, getU32(page.bytes, 4), rowSlots));
        // Byte for byte, but for the free space between the offsets and the
        // rows, where Access leaves what was there before.
        const int tableEnd = kDataPageHeader + 2 * int(rowSlots.size());
        const int rowsStart = tableEnd + dataPageFreeSpace(page.bytes);
        EXPECT_EQ(again.left(tableEnd), page.bytes.left(tableEnd));
        EXPECT_EQ(again.mid(rowsStart), page.bytes.mid(rowsStart));
        EXPECT_EQ(again.mid(tableEnd, rowsStart - tableEnd).count('\0'), rowsStart - tableEnd);
        // A new row takes its bytes and a slot.
        EXPECT_EQ(dataPageRoom(page.bytes), dataPageFreeSpace(page.bytes) - 2);
        ++laidOut;
    }
    EXPECT_GT(laidOut, 20);
    std::printf("%zu data pages, %d rows; %d pages laid out again\n", pages.size(), rows, laidOut);
}

// A new row takes the first deleted row's slot, so the numbers of the rows
// after it stay; the page keeps its table and its unknown header bytes.
TEST(DataPage, ANewRowTakesTheFirstDeletedSlot) {
    const auto pages = accessDataPages();
    if (pages.empty())
        GTEST_SKIP() << "shared sample folder absent";
    const AccessPage* found = nullptr;
    for (const AccessPage& p : pages)
        if (dataPageRows(p.bytes, p.where).size() >= 3) {
            found = &p;
            break;
        }
    ASSERT_NE(found, nullptr);
    std::vector<RowSlot> rowSlots = dataPageRows(found->bytes, found->where);
    const std::vector<RowSlot> before = rowSlots;
    rowSlots[1].flags = kRowDeleted | kRowPointer;
    QByteArray page = found->bytes;
    ASSERT_TRUE(buildDataPage(page, getU32(found->bytes, 4), rowSlots));
    // The deleted row gave up its bytes, and a new row needs no new slot.
    EXPECT_EQ(dataPageRoom(page), dataPageRoom(found->bytes) + before[1].bytes.size() + 2);
    rowSlots = dataPageRows(page, found->where);
    EXPECT_TRUE(rowSlots[1].bytes.isEmpty());
    const QByteArray row("a new row", 9);
    EXPECT_EQ(addDataPageRow(rowSlots, 0, row), 1);
    EXPECT_EQ(addDataPageRow(rowSlots, 0, row), int(before.size()));
    ASSERT_TRUE(buildDataPage(page, getU32(found->bytes, 4), rowSlots));
    const auto after = dataPageRows(page, found->where);
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(after[0].bytes, before[0].bytes);
    EXPECT_EQ(after[1].bytes, row);
    EXPECT_EQ(after[2].bytes, before[2].bytes);
    EXPECT_EQ(page.mid(4, 8), found->bytes.mid(4, 8));
}

TEST(DataPage, OffsetTablesOutsideThePageAreRefusedNamingIt) {
    const auto pages = accessDataPages();
    if (pages.empty())
        GTEST_SKIP() << "shared sample folder absent";
    const QByteArray good = pages.front().bytes;
    ASSERT_GE(getU16(good, 12), 1);
    struct Case {
        const char* what;
        int at;
        quint16 value;
    };
    const Case cases[] = {
        {"a row count past the page's end", 12, 3000},
        {"an offset inside the offset table", kDataPageHeader, 4},
        {"an offset past the page's end", kDataPageHeader, kRowOffsetMask},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray bad = good;
        putU16(bad, c.at, c.value);
        try {
            (void)dataPageRows(bad, QStringLiteral("the damaged page"));
            ADD_FAILURE() << "read";
        } catch (const JetError& e) {
            EXPECT_TRUE(e.text().startsWith(QStringLiteral("the damaged page: ")))
                << e.text().toStdString();
        }
        EXPECT_THROW((void)dataPageRow(bad, 0, nullptr, QStringLiteral("the damaged page")),
                     JetError);
    }
    QByteArray notData = good;
    notData[0] = 0x02;
    EXPECT_THROW((void)dataPageRows(notData, QStringLiteral("p")), JetError);
}

}  // namespace
}  // namespace tellavo::jet
