// Usage maps as Access wrote them and as the engine grows them: the data pages
// a table's map records are the pages of the file that name the table, found
// by reading every page; no page a map records is one the global map calls
// free; and a map taking more pages than its inline window holds moves the
// window or becomes a reference map, losing none.
#include "jet/usage_map.h"
#include "jet/bytes.h"
#include "jet/data_page.h"
#include "jet/engine.h"
#include "jet/pager.h"
#include "testing/jet/access_made.h"
#include "testing/qt_print.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace tellavo::jet {
namespace {

TEST(UsageMap, AccessMapsRecordTheDataPagesThatNameTheirTableAndNoFreePage) {
    int tables = 0;
    for (const QString& name : testing::kAccessMadeFiles) {
        const QString file = testing::sharedJet(name);
        if (file.isEmpty())
            continue;
        const auto pages = testing::filePages(file);
        auto db = Database::open(file);
        auto& e = static_cast<Engine&>(*db);
        const std::vector<quint32> free = usageMapPages(e.pager(), Pager::kGlobalMap);
        const std::set<quint32> freeSet(free.begin(), free.end());
        QStringList names = db->tableNames();
        names << QStringLiteral("MSysObjects");
        for (const QString& t : names) {
            SCOPED_TRACE((name + QStringLiteral(", ") + t).toStdString());
            const TableSchema& s = e.table(t).schema;
            std::set<quint32> naming;  // data pages of the file that name the table
            for (size_t p = 0; p < pages.size(); ++p)
                if (uchar(pages[p][0]) == 0x01 && getU32(pages[p], 4) == s.page)
                    naming.insert(quint32(p));
            std::vector<quint32> pastEnd;
            std::set<quint32> recorded;
            for (quint32 p : usageMapPages(e.pager(), s.ownedPages, &pastEnd)) {
                EXPECT_FALSE(freeSet.count(p)) << "page " << p;
                if (uchar(pages[p][0]) == 0x01)
                    recorded.insert(p);
            }
            EXPECT_TRUE(pastEnd.empty());
            EXPECT_EQ(recorded, naming);
            for (const RealIndexSchema& r : s.realIndexes)
                for (quint32 p : usageMapPages(e.pager(), r.ownedPages))
                    EXPECT_FALSE(freeSet.count(p)) << "index " << r.number << ", page " << p;
            ++tables;
        }
    }
    if (tables == 0)
        GTEST_SKIP() << "shared sample folder absent";
}

// The type byte of the map's row: 0 inline, 1 reference.
int mapType(Pager& pager, const UsageMapRef& map) {
    quint16 flags = 0;
    return uchar(dataPageRow(pager.readPage(map.page), map.row, &flags, QString())[0]);
}

TEST(UsageMap, AMapOutgrowingItsInlineWindowKeepsEveryPage) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("grown.mdb"));
    if (testing::copyOfShared(QStringLiteral("jackcess-testV2000.mdb"), path).isEmpty())
        GTEST_SKIP() << "shared sample folder absent";
    UsageMapRef owned;
    std::vector<quint32> before, added;
    {
        auto db = Database::open(path);
        auto& e = static_cast<Engine&>(*db);
        owned = e.table(QStringLiteral("Table1")).schema.ownedPages;
        Pager& pager = e.pager();
        ASSERT_EQ(mapType(pager, owned), 0);
        before = usageMapPages(pager, owned);
        ASSERT_FALSE(before.empty());
        pager.begin();
        for (int i = 0; i < 5000 && mapType(pager, owned) == 0; ++i)
            added.push_back(pager.allocatePage(owned));
        pager.commit();
    }
    Pager pager(path);
    EXPECT_EQ(mapType(pager, owned), 1) << added.size() << " pages added";
    std::vector<quint32> expected = before;
    expected.insert(expected.end(), added.begin(), added.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(usageMapPages(pager, owned), expected);
    const std::vector<quint32> free = usageMapPages(pager, Pager::kGlobalMap);
    for (quint32 p : added)
        EXPECT_FALSE(std::binary_search(free.begin(), free.end(), p)) << "page " << p;
    // The reference map's own pages are map pages, and kept apart.
    const std::vector<quint32> own = usageMapOwnPages(pager, owned);
    ASSERT_GE(own.size(), 2u);
    for (size_t i = 1; i < own.size(); ++i) {
        EXPECT_EQ(uchar(pager.readPage(own[i])[0]), 0x05);
        EXPECT_FALSE(std::binary_search(expected.begin(), expected.end(), own[i]));
    }
}

}  // namespace
}  // namespace tellavo::jet
