// Writes into damaged files: before the first write to a table on a
// connection, and again after another program wrote the file, the engine runs
// the checker's pass over the table. A damaged table refuses every write,
// naming the fault and tellavo-mdbcheck, and the file stays byte-identical; a
// sound file is written as before.
#include "jet/bytes.h"
#include "jet/data_page.h"
#include "jet/engine.h"
#include "jet/index/index.h"
#include "testing/jet/card_database.h"
#include "testing/sample_files.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace tellavo::jet;
using namespace tellavo::testing;

namespace {

const QString kDetails = QStringLiteral("Details");
const CardColumns kCardColumns{.given = true, .address = true, .studentNumber = true};

// A card database of our engine's making with 200 cards over several pages.
void makeCards(const QString& path) {
    auto db = createCardDatabase(path);
    for (int i = 0; i < 200; ++i)
        db->insertRow(
            kDetails,
            cardRow(i, kCardColumns,
                    i == 7 ? RowValues{{QStringLiteral("field2"), QStringLiteral("Smith")}}
                           : RowValues{}));
}

// Where Details keeps its counters, usage map and indexes, as the engine reads them.
struct Layout {
    TableSchema schema;
    std::vector<quint32> dataPages;
    quint32 pageCount = 0;
};
Layout layoutOf(const QString& path) {
    auto db = Database::open(path);
    auto& e = static_cast<Engine&>(*db);
    Engine::Table& t = e.table(kDetails);
    (void)e.storedRows(t);
    return {t.schema, t.dataPages, e.pager().pageCount()};
}

// Details' owned-pages map, which must be inline: its offset in the file,
// the first page it covers and how many.
struct InlineMap {
    qint64 at = 0;
    quint32 first = 0;
    quint32 pages = 0;
};
InlineMap ownedMap(const QString& path) {
    const UsageMapRef map = layoutOf(path).schema.ownedPages;
    const QByteArray pg = bytesAt(path, qint64(map.page) * kPageSize, kPageSize);
    const int start = getU16(pg, kDataPageHeader + 2 * map.row) & kRowOffsetMask;
    const int end =
        map.row == 0 ? kPageSize : getU16(pg, kDataPageHeader + 2 * (map.row - 1)) & kRowOffsetMask;
    if (uchar(pg[start]) != 0x00)
        throw std::runtime_error("the owned-pages map is not inline");
    return {qint64(map.page) * kPageSize + start, getU32(pg, start + 1),
            quint32(end - start - 5) * 8};
}

// Sets the bit of `page` in Details' owned-pages map.
void markOwned(const QString& path, quint32 page) {
    const InlineMap m = ownedMap(path);
    if (page < m.first || page >= m.first + m.pages)
        throw std::runtime_error("the page is outside the map's window");
    const qint64 at = m.at + 5 + (page - m.first) / 8;
    QByteArray b = bytesAt(path, at, 1);
    b[0] = char(uchar(b[0]) | (1 << ((page - m.first) % 8)));
    overwriteBytes(path, at, b);
}

// The first page of the file in the map's window that is not a data page of
// Details.
quint32 notADataPage(const QString& path) {
    const Layout l = layoutOf(path);
    const InlineMap m = ownedMap(path);
    for (quint32 p = std::max<quint32>(m.first, 1); p < l.pageCount; ++p)
        if (std::find(l.dataPages.begin(), l.dataPages.end(), p) == l.dataPages.end())
            return p;
    throw std::runtime_error("every page in the map's window is a data page");
}

// Another program's delete of one entry of the field1 index, leaving its row.
void removeIndexEntry(const QString& path) {
    auto db = Database::open(path);
    auto& e = static_cast<Engine&>(*db);
    const TableSchema& s = e.table(kDetails).schema;
    for (const auto& r : s.realIndexes) {
        if (s.columns[s.columnIndexByNumber(r.columns[0].columnNumber)].name != u"field1")
            continue;
        IndexTree tree(e.pager(), r);
        const IndexEntry victim = tree.entries().at(50);
        e.pager().begin();
        if (!tree.remove(victim.key, victim.row))
            throw std::runtime_error("the entry was not removed");
        e.pager().commit();
        return;
    }
    throw std::runtime_error("no field1 index");
}

// A stale key, as another program leaves it: card 7's field1 "S7" becomes
// "T7" in the row's bytes only (the row is found by its surname, Smith, which
// is once in the file); the field1 index still holds "S7".
void staleKey(const QString& path) {
    const QByteArray all = bytesAt(path, 0, QFileInfo(path).size());
    const qsizetype at = all.indexOf(QByteArray("Smith"));
    if (at < 0 || all.indexOf(QByteArray("Smith"), at + 1) >= 0)
        throw std::runtime_error("Smith is not once in the file");
    const qsizetype key = all.lastIndexOf(QByteArray("S7"), at);
    if (key < 0 || at - key > 16)
        throw std::runtime_error("S7 is not just before Smith");
    overwriteBytes(path, key, QByteArray("T"));
}

struct DamageCase {
    const char* name;
    // Makes the damaged file in the folder and gives its path; empty when the
    // case has no file here (a shared sample file that is absent).
    std::function<QString(const QString& folder)> make;
    const char* fault;  // in the refusal and in the checker's report
};

QString engineMade(const QString& folder, const std::function<void(const QString&)>& damage) {
    const QString path = folder + QStringLiteral("/Patron.mdb");
    makeCards(path);
    damage(path);
    return path;
}

std::vector<DamageCase> damageCases() {
    return {
        {"TruncatedInsideAPage",
         [](const QString& d) {
             return engineMade(
                 d, [](const QString& p) { cutFile(p, QFileInfo(p).size() - kPageSize - 1000); });
         },
         "not a whole number of 4096-byte pages"},
        {"TruncatedByItsLastDataPage",
         [](const QString& d) {
             return engineMade(d, [](const QString& p) {
                 const Layout l = layoutOf(p);
                 if (l.dataPages.back() + 1 != l.pageCount)
                     throw std::runtime_error("the last page is not a data page");
                 cutFile(p, qint64(l.dataPages.back()) * kPageSize);
             });
         },
         "past the end of the file"},
        {"UsageMapNamesAPagePastTheEnd",
         [](const QString& d) {
             return engineMade(d,
                               [](const QString& p) { markOwned(p, layoutOf(p).pageCount + 2); });
         },
         "past the end of the file"},
        {"UsageMapNamesAPageNotItsOwn",
         [](const QString& d) {
             return engineMade(d, [](const QString& p) { markOwned(p, notADataPage(p)); });
         },
         "which is not one of its data pages"},
        {"RowCountOff",
         [](const QString& d) {
             return engineMade(d, [](const QString& p) {
                 const qint64 at = qint64(layoutOf(p).schema.page) * kPageSize + 16;
                 QByteArray n = bytesAt(p, at, 4);
                 putU32(n, 0, getU32(n, 0) + 1);
                 overwriteBytes(p, at, n);
             });
         },
         "the definition counts 201 rows, the pages hold 200"},
        {"IndexEntryRemoved", [](const QString& d) { return engineMade(d, removeIndexEntry); },
         "is missing"},
        {"StaleKey", [](const QString& d) { return engineMade(d, staleKey); }, "no row has it"},
        {"SharedSampleStaleField1Index",
         [](const QString& d) {
             return copyOfShared(QStringLiteral("negative-stale-field1-index.mdb"),
                                 d + QStringLiteral("/Patron.mdb"));
         },
         "table Details, index 1"},
        {"SharedSampleInsertByAnotherLibrary",
         [](const QString& d) {
             return copyOfShared(QStringLiteral("negative-libmdb-insert-into-mutated.mdb"),
                                 d + QStringLiteral("/Patron.mdb"));
         },
         "an overflow row not marked deleted"},
    };
}

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

class DamagedFile : public ::testing::TestWithParam<DamageCase> {};

// The refusal names the file, the table, a fault the checker reports and the
// checking tool.
void expectRefusal(const QString& path, const std::function<void()>& write, const char* fault,
                   const QString& what) {
    const QStringList reported = checkDatabase(path).faults;
    try {
        write();
        ADD_FAILURE() << what.toStdString() << " was written";
    } catch (const JetError& e) {
        const QString text = e.text();
        EXPECT_TRUE(text.startsWith(path + QStringLiteral(": table Details is damaged, so nothing "
                                                          "is written to it: ")))
            << text.toStdString();
        EXPECT_NE(text.indexOf(QLatin1String(fault)), -1) << text.toStdString();
        EXPECT_NE(text.indexOf(QStringLiteral("run tellavo-mdbcheck \"%1\"").arg(path)), -1)
            << text.toStdString();
        if (reported.size() > 1) {
            EXPECT_NE(text.indexOf(QLatin1String(" more fault")), -1) << text.toStdString();
        }
        bool named = false;
        for (QString f : reported) {
            f.remove(path + QStringLiteral(": table Details: "));
            f.remove(path + QStringLiteral(": "));
            named = named || text.indexOf(f) >= 0;
        }
        EXPECT_TRUE(named) << text.toStdString() << "\nnames none of the checker's faults:\n"
                           << reported.join(u'\n').toStdString();
    }
}

TEST_P(DamagedFile, EveryWriteIsRefusedNamingTheFaultAndTheFileStaysByteIdentical) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = GetParam().make(dir.path());
    if (path.isEmpty())
        GTEST_SKIP() << "shared sample folder absent";
    const CheckReport before = checkDatabase(path);
    ASSERT_FALSE(before.ok()) << "the damage was not made";
    EXPECT_NE(before.faults.join(u'\n').indexOf(QLatin1String(GetParam().fault)), -1)
        << before.faults.join(u'\n').toStdString();
    const QByteArray hash = fileHash(path);
    auto db = Database::open(path);
    for (int round = 0; round < 2; ++round) {  // the second from what the first found
        expectRefusal(
            path, [&] { db->insertRow(kDetails, cardRow(900 + round, kCardColumns)); },
            GetParam().fault, QStringLiteral("an insert"));
        expectRefusal(
            path,
            [&] {
                db->execute(QStringLiteral("update Details set field2 = 'x' where field1 = 'S3'"));
            },
            GetParam().fault, QStringLiteral("an update"));
        EXPECT_EQ(fileHash(path), hash);
    }
    // Another connection refuses too.
    expectRefusal(
        path, [&] { Database::open(path)->insertRow(kDetails, cardRow(990, kCardColumns)); },
        GetParam().fault, QStringLiteral("an insert on a new connection"));
    db.reset();
    EXPECT_EQ(fileHash(path), hash);
}

INSTANTIATE_TEST_SUITE_P(Cards, DamagedFile, ::testing::ValuesIn(damageCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SoundFile, IsWrittenAsBefore) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Patron.mdb"));
    makeCards(path);
    auto db = Database::open(path);
    EXPECT_EQ(db->insertRow(kDetails, cardRow(500, kCardColumns))[0].toInt(), 201);
    EXPECT_EQ(db->execute(QStringLiteral("update Details set field2 = 'x' where field1 = 'S3'")),
              1);
    db.reset();
    const CheckReport r = checkDatabase(path);
    EXPECT_TRUE(r.ok()) << r.faults.join(u'\n').toStdString();
    EXPECT_EQ(Database::open(path)->readAll(kDetails).rows.size(), 201u);
}

TEST(DamageBetweenStatements, IsCaughtAtTheNextStatementAfterTheFileChanged) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Patron.mdb"));
    makeCards(path);
    auto db = Database::open(path);
    db->insertRow(kDetails, cardRow(500, kCardColumns));  // verified, then written
    EXPECT_EQ(db->execute(QStringLiteral("update Details set field2 = 'x' where field1 = 'S3'")),
              1);
    // Another program drops an entry of the field1 index.
    removeIndexEntry(path);
    const QByteArray hash = fileHash(path);
    expectRefusal(
        path, [&] { db->insertRow(kDetails, cardRow(501, kCardColumns)); }, "is missing",
        QStringLiteral("an insert after the damage"));
    expectRefusal(
        path,
        [&] { db->execute(QStringLiteral("update Details set field2 = 'y' where field1 = 'S4'")); },
        "is missing", QStringLiteral("an update after the damage"));
    EXPECT_EQ(fileHash(path), hash);
}

}  // namespace
