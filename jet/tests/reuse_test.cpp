// Free space is used again as Jet uses it: a new or moved row goes into a
// data page of its table with room before the file grows, on files Access
// and the other library made and on engine-made ones; the checker and both
// outside readers accept the placement, and a card found, updated and moved
// within one group of statements is found again by either key.
#include "jet/database.h"
#include "jet/engine.h"
#include "jet/pager.h"
#include "testing/jet/card_database.h"
#include "testing/jet/file_checks.h"
#include "testing/sample_files.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace tellavo::jet {
namespace {

using testing::cardRow;
using testing::RowValues;

// A card whose address line a test grows or shrinks; its own references, apart
// from the cards the Access-made file holds.
RowValues card(int i, const QString& line = QStringLiteral("1 High Street")) {
    return cardRow(i, {.parentConsent = false},
                   {{QStringLiteral("field1"), QStringLiteral("R%1").arg(i, 5, 10, QChar(u'0'))},
                    {QStringLiteral("field2"), QStringLiteral("Smith")},
                    {QStringLiteral("field5"), line},
                    {QStringLiteral("field10"), QStringLiteral("C%1").arg(i)}});
}

qint64 sizeOf(const QString& path) {
    return QFileInfo(path).size();
}

// The data pages of Details (index pages aside: new keys may split them).
size_t dataPages(const QString& path) {
    auto db = Database::open(path);
    auto& e = static_cast<Engine&>(*db);
    Engine::Table& t = e.table(QStringLiteral("Details"));
    (void)e.storedRows(t);
    return t.dataPages.size();
}

// The Access-made card database after thousands of writes that grew rows
// out of their pages: the pages they left have room, and new cards go there.
TEST(FreeSpace, NewCardsFillThePagesMovedRowsLeftInAnAccessMadeFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Patron.mdb"));
    if (testing::copyOfShared(QStringLiteral("generated-Patron-mutated-3003rows.mdb"), path)
            .isEmpty())
        GTEST_SKIP() << "shared sample folder absent";
    const size_t before = dataPages(path);
    {
        auto db = Database::open(path);
        db->setCommitGrouping(256, std::chrono::milliseconds(1000));
        for (int i = 0; i < 100; ++i)
            db->insertRow(QStringLiteral("Details"), card(i));
        db->commitPending();
    }
    EXPECT_EQ(dataPages(path), before) << "new pages were taken although the table's had room";
    testing::expectSoundFile(path);
    testing::expectOutsideReadersAgree(path, QStringLiteral("Details"));
}

// Rows that grow out of their pages move into the room other moves left,
// and pages of a table are used before the file grows.
TEST(FreeSpace, MovedRowsAndNewOnesUseTheRoomLeftInAnEngineMadeFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Patron.mdb"));
    {
        auto db = testing::createCardDatabase(path);
        db->setCommitGrouping(256, std::chrono::milliseconds(1000));
        for (int i = 0; i < 600; ++i)
            db->insertRow(QStringLiteral("Details"), card(i));
        db->commitPending();
    }
    const qint64 filled = sizeOf(path);
    auto db = Database::open(path);
    db->setCommitGrouping(256, std::chrono::milliseconds(1000));
    // Every fourth card moves house to a long address, then back to a short one.
    for (int round = 0; round < 3; ++round) {
        for (int i = round; i < 600; i += 4)
            db->execute(QStringLiteral("update Details set field5 = '%1' where field1 = 'R%2'")
                            .arg(round % 2 == 0 ? QString(120, u'x') : QStringLiteral("2 Low Rd"))
                            .arg(i, 5, 10, QChar(u'0')));
        db->commitPending();
    }
    const qint64 moved = sizeOf(path);
    const size_t pagesMoved = dataPages(path);
    // The rows that moved left room: 10 new cards take no new page.
    for (int i = 600; i < 610; ++i)
        db->insertRow(QStringLiteral("Details"), card(i));
    db->commitPending();
    db.reset();
    EXPECT_EQ(dataPages(path), pagesMoved);
    EXPECT_LT(moved, filled + 20 * 4096) << "moves took a page each";
    testing::expectSoundFile(path);
    testing::expectOutsideReadersAgree(path, QStringLiteral("Details"));
}

// Within one group of statements, as in a pass: a card is found, grows out of
// its page (into the room of another page), and is found again by its
// reference (the index) and by its card number (no index), more than once.
TEST(FreeSpace, ACardMovedWithinAGroupIsFoundAgainByEitherKey) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Patron.mdb"));
    auto db = testing::createCardDatabase(path);
    db->setCommitGrouping(256, std::chrono::milliseconds(60000));
    for (int i = 0; i < 200; ++i)
        db->insertRow(QStringLiteral("Details"),
                      card(i, i % 2 ? QStringLiteral("1 High Street") : QString(100, u'y')));
    for (int i = 0; i < 200; i += 2)  // room on the early pages
        db->execute(QStringLiteral("update Details set field5 = 'z' where field1 = 'R%1'")
                        .arg(i, 5, 10, QChar(u'0')));
    for (int step = 0; step < 4; ++step) {
        const QString line = QString(60 + 40 * step, QChar(u'a' + step));
        EXPECT_EQ(db->execute(QStringLiteral("update Details set field5 = '%1' where field1 = "
                                             "'R00101'")
                                  .arg(line)),
                  1);
        EXPECT_EQ(db->execute(QStringLiteral("update Details set field2 = 'Moved%1' where "
                                             "field10 = 'C101'")
                                  .arg(step)),
                  1);
        EXPECT_EQ(db->execute(QStringLiteral("update Details set field3 = 'again' where field1 = "
                                             "'r00101'")),
                  1);
    }
    db->commitPending();
    int found = 0;
    const RowSet rows = db->readAll(QStringLiteral("Details"));
    for (const auto& r : rows.rows)
        if (r[1].toString() == QLatin1String("R00101")) {
            ++found;
            EXPECT_EQ(r[2].toString(), QStringLiteral("Moved3"));
            EXPECT_EQ(r[5].toString(), QString(180, u'd'));
        }
    EXPECT_EQ(found, 1);
    EXPECT_EQ(rows.rows.size(), 200u);
    db.reset();
    testing::expectSoundFile(path);
    testing::expectOutsideReadersAgree(path, QStringLiteral("Details"));
}

// The card database the other library made in the 2002-2003 format has
// pages its global usage map calls free: new pages are taken from them, in
// order, before the file grows.
TEST(FreeSpace, PagesTheFileFreedAreTakenBeforeItGrows) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Patron.mdb"));
    if (testing::copyOfShared(QStringLiteral("generated-Patron-V2003.mdb"), path).isEmpty())
        GTEST_SKIP() << "shared sample folder absent";
    const qint64 before = sizeOf(path);
    std::vector<quint32> freed;
    {
        auto db = Database::open(path);
        freed = static_cast<Engine&>(*db).pager().usageMapPages(Pager::kGlobalMap);
    }
    ASSERT_GE(freed.size(), 4u) << "the sample has no freed pages";
    {
        auto db = Database::open(path);
        db->setCommitGrouping(256, std::chrono::milliseconds(1000));
        for (int i = 0; i < 60; ++i)  // two pages of rows or so
            db->insertRow(QStringLiteral("Details"), card(i));
        db->commitPending();
    }
    EXPECT_EQ(sizeOf(path), before) << "the file grew while it had free pages";
    {
        auto db = Database::open(path);
        auto& e = static_cast<Engine&>(*db);
        const std::vector<quint32> left = e.pager().usageMapPages(Pager::kGlobalMap);
        EXPECT_LT(left.size(), freed.size());
        Engine::Table& t = e.table(QStringLiteral("Details"));
        (void)e.storedRows(t);
        EXPECT_TRUE(std::find(t.dataPages.begin(), t.dataPages.end(), freed.front()) !=
                    t.dataPages.end())
            << "the first freed page was not taken first";
    }
    testing::expectSoundFile(path);
    testing::expectOutsideReadersAgree(path, QStringLiteral("Details"));
}

// A global map that calls a page free which a table keeps (a file damaged
// so) never gives that page away: the rows on it stay.
TEST(FreeSpace, APageATableKeepsIsNotTakenWhateverTheGlobalMapSays) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Patron.mdb"));
    quint32 kept = 0;
    {
        auto db = testing::createCardDatabase(path);
        for (int i = 0; i < 100; ++i)
            db->insertRow(QStringLiteral("Details"), card(i));
        auto& e = static_cast<Engine&>(*db);
        Engine::Table& t = e.table(QStringLiteral("Details"));
        (void)e.storedRows(t);
        kept = t.dataPages.front();
    }
    // The global map's row: type 0, its first page, then a bit per page.
    const QByteArray page1 = testing::bytesAt(path, 4096, 4096);
    const int at = int(quint8(page1[14])) | (int(quint8(page1[15])) & 0x1F) << 8;
    ASSERT_EQ(quint8(page1[at]), 0x00);
    const quint32 first = quint32(quint8(page1[at + 1])) | quint32(quint8(page1[at + 2])) << 8;
    const int byte = at + 5 + int((kept - first) / 8);
    testing::overwriteBytes(
        path, 4096 + byte, QByteArray(1, char(quint8(page1[byte]) | (1u << ((kept - first) % 8)))));
    {
        auto db = Database::open(path);
        for (int i = 100; i < 400; ++i)
            db->insertRow(QStringLiteral("Details"), card(i));
        EXPECT_EQ(db->readAll(QStringLiteral("Details")).rows.size(), 400u);
    }
    testing::expectOutsideReadersAgree(path, QStringLiteral("Details"));
}

}  // namespace
}  // namespace tellavo::jet
