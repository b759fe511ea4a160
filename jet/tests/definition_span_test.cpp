// Tables whose definition spans pages: rows, counters, AutoNumbers, indexes
// and usage maps written into the wide tables of Access-made files, and a
// wide table the engine makes itself; after each the checker passes and
// mdb-export and the npm mdb-reader read what the engine reads. Refusals
// leave the file byte-identical. The pages of a definition are laid out
// byte for byte as Access laid them.
#include "jet/engine.h"
#include "testing/jet/card_database.h"
#include "testing/jet/file_checks.h"
#include "testing/sample_files.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace tellavo::jet;
using namespace tellavo::testing;

namespace {

using Values = tellavo::testing::RowValues;

// One Access-made table and what both parameterised tests need to know of it. The tests name
// columns only through these fields, except where MSP_PROJECTS has its key in another place than
// Table2.
struct WideCase {
    const char* file;
    const char* table;
    size_t definitionPages;  // as Access left it
    QString keyColumn;       // a text column with a unique index
    QString changedColumn;   // an indexed column the updates change
    // Must give the same values for the same i, because the update loop calls it again to find the
    // key a row was inserted with. The key has to differ for each i, or the unique index would
    // refuse the insert.
    std::function<Values(int)> row;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter in failure
// messages, instead of dumping the struct's bytes.
void PrintTo(const WideCase& c, std::ostream* os) {
    *os << c.file << ' ' << c.table << " (" << c.definitionPages << " definition pages)";
}

// Each value names its row and column, so a cell that lands in the wrong place shows in a
// comparison: row 3 has "r3c75" in column75. column1 becomes "r3c1", which keeps the unique key
// distinct.
Values table2Row(int i) {
    Values v;
    for (int c = 1; c <= 89; ++c)
        v.emplace_back(QStringLiteral("column%1").arg(c), QStringLiteral("r%1c%2").arg(i).arg(c));
    return v;
}

// The order of the first two pairs matters: the insert test overwrites PROJ_ID at index 0 and
// reads PROJ_NAME at index 1. PROJ_PROP_TITLE is left out, so the later update fills an indexed
// column that the insert gave no value.
Values projectRow(int i) {
    return {{QStringLiteral("PROJ_ID"), 1000 + i},
            {QStringLiteral("PROJ_NAME"), QStringLiteral("Term plan %1").arg(i)},
            {QStringLiteral("PROJ_PROP_AUTHOR"), QStringLiteral("Office %1").arg(i % 7)},
            {QStringLiteral("PROJ_OPT_CALC_ACT_COSTS"), i % 2 == 0},
            {QStringLiteral("PROJ_OPT_CURRENCY_DIGITS"), i % 5},
            {QStringLiteral("PROJ_OPT_DEF_STD_RATE"), i * 1.5},
            {QStringLiteral("PROJ_INFO_START_DATE"),
             QDateTime(QDate(2026, 9, 1).addDays(i), QTime(8, 0), Qt::UTC)},
            {QStringLiteral("PROJ_VERSION"), QStringLiteral("v%1").arg(i)}};
}

class AccessMadeWideTable : public ::testing::TestWithParam<WideCase> {};

// Works on a copy, since it writes. The first block makes the changes through one open database;
// the checks after it open the path afresh, so they judge what reached the file and not what the
// engine holds in memory.
TEST_P(AccessMadeWideTable, InsertsAndUpdatesStaySoundAndReadTheSameOutside) {
    const WideCase& c = GetParam();
    QTemporaryDir dir;
    const QString file = QString::fromLatin1(c.file);
    const QString path = copyOfShared(file, dir.filePath(file));
    if (path.isEmpty())
        GTEST_SKIP() << "shared sample folder absent";
    const QString table = QString::fromLatin1(c.table);
    size_t before = 0;
    {
        auto db = Database::open(path);
        auto& t = static_cast<Engine&>(*db).table(table);
        // Guards the premise: with a one-page definition the rest of the test would pass without
        // touching the case it is for.
        ASSERT_EQ(t.schema.definitionPages.size(), c.definitionPages);
        // The sample table may already hold rows, so the later counts are compared with this
        // number plus 300.
        before = db->readAll(table).rows.size();
        for (int i = 0; i < 300; ++i)
            db->insertRow(table, c.row(i));
        // Grow rows out of their pages and change indexed values.
        for (int i = 0; i < 300; i += 4)
            EXPECT_EQ(
                db->execute(QStringLiteral("update %1 set %2 = '%3' where %4 = '%5'")
                                .arg(table, c.changedColumn,
                                     QString(i % 8 ? 12 : 48, QChar(u'a' + i % 26)), c.keyColumn,
                                     c.row(i)[c.keyColumn == QLatin1String("PROJ_NAME") ? 1 : 0]
                                         .second.toString())),
                1);
        // A unique key already there is refused, the file byte-identical.
        const QByteArray hash = fileHash(path);
        // Row 0 was updated above, but only in changedColumn, so its key is still in the unique
        // index and this insert has to collide with it.
        Values dup = c.row(0);
        if (table == QLatin1String("MSP_PROJECTS"))
            dup[0].second = 5000;  // a new PROJ_ID, the name repeated
        EXPECT_THROW(db->insertRow(table, dup), JetError);
        // Both hashes are taken while the database is open, so a row, counter or index entry
        // written before the refusal would show here.
        EXPECT_EQ(fileHash(path), hash);
    }
    expectSoundFile(path);
    expectOutsideReadersAgree(path, table);
    auto again = Database::open(path);
    auto& t = static_cast<Engine&>(*again).table(table);
    // The stored count must have followed all 300 inserts, and neither the updates nor the refused
    // insert may have moved it.
    EXPECT_EQ(t.schema.rowCount, before + 300) << "the row count on the definition";
    EXPECT_EQ(t.schema.definitionPages.size(), c.definitionPages);
    EXPECT_EQ(again->readAll(table).rows.size(), before + 300);
}

// The engine lays a definition onto its pages byte for byte as Access did.
TEST_P(AccessMadeWideTable, DefinitionPagesAreLaidOutAsAccessLaidThem) {
    // Only reads, so it opens the shared file itself and needs no copy.
    const WideCase& c = GetParam();
    const QString path = sharedJet(QString::fromLatin1(c.file));
    if (path.isEmpty())
        GTEST_SKIP() << "shared sample folder absent";
    auto db = Database::open(path);
    auto& e = static_cast<Engine&>(*db);
    const TableSchema& s = e.table(QString::fromLatin1(c.table)).schema;
    // A round trip: the definition is joined from its pages into one run of bytes, then cut up
    // again for the same page numbers and compared with the pages in the file.
    const QByteArray definition = readDefinitionBytes(e.pager(), s);
    EXPECT_EQ(definitionPagesNeeded(int(definition.size())), int(c.definitionPages));
    const std::vector<QByteArray> pages = definitionPageBytes(definition, s.definitionPages);
    // Has to stop the test on a mismatch, because the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(pages.size(), s.definitionPages.size());
    // Compared as hex so that a failure prints readable text.
    for (size_t i = 0; i < pages.size(); ++i)
        EXPECT_EQ(pages[i].toHex(), e.pager().readPage(s.definitionPages[i]).toHex())
            << "definition page " << s.definitionPages[i];
}

// The last argument names each test after its table. GoogleTest accepts only letters, digits and
// underscores there, and the names must differ, so a second case on a table of the same name would
// need another scheme.
INSTANTIATE_TEST_SUITE_P(SpanningDefinitions, AccessMadeWideTable,
                         ::testing::Values(WideCase{"jackcess-testV2000.mdb", "Table2", 2,
                                                    QStringLiteral("column1"),
                                                    QStringLiteral("column75"), table2Row},
                                           WideCase{"jackcess-test2V2000.mdb", "MSP_PROJECTS", 2,
                                                    QStringLiteral("PROJ_NAME"),
                                                    QStringLiteral("PROJ_PROP_TITLE"), projectRow}),
                         [](const auto& info) { return std::string(info.param.table); });

// A card table with many more columns than the card product's, as long-lived
// databases have them: its definition spans three pages.
TableDef wideDetails() {
    TableDef t;
    t.name = QStringLiteral("Details");
    // The column order is relied on by the tests: ID is column 0, field1 to field10 are 1 to 10,
    // and the long-named lines are 11 to 130. With queued and Issued that makes 133 columns.
    ColumnDef id;
    id.name = QStringLiteral("ID");
    id.type = ColumnType::LongInteger;
    id.autoNumber = true;
    t.columns.push_back(id);
    for (int i = 1; i <= 10; ++i)
        t.columns.push_back({QStringLiteral("field%1").arg(i), ColumnType::Text, 255, false});
    for (int i = 1; i <= 120; ++i)
        t.columns.push_back(
            {QStringLiteral("AdditionalInformationLine%1").arg(i), ColumnType::Text, 40, false});
    t.columns.push_back({QStringLiteral("queued"), ColumnType::Boolean, 0, false});
    t.columns.push_back({QStringLiteral("Issued"), ColumnType::DateTime, 0, false});
    // Three indexes, so a relationship added to this table becomes the fourth logical index, at
    // position 3.
    t.indexes = {{QStringLiteral("PrimaryKey"), {{QStringLiteral("ID"), true}}, true, true},
                 {QStringLiteral("field1"), {{QStringLiteral("field1"), true}}, false, false},
                 {QStringLiteral("Line 120"),
                  {{QStringLiteral("AdditionalInformationLine120"), false}},
                  false,
                  false}};
    return t;
}

TEST(EngineMadeWideTable, ADefinitionOverSeveralPagesIsWrittenAsAccessLaysItOut) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Wide.mdb"));
    {
        auto db = Database::create(path);
        db->createTable(wideDetails());
        auto& t = static_cast<Engine&>(*db).table(QStringLiteral("Details"));
        EXPECT_EQ(t.schema.definitionPages.size(), 3u);
        EXPECT_EQ(t.schema.columns.size(), 133u);
        // Position 130 is 1 for ID, plus 10 fields, plus 119 lines before this one. It shows that
        // names and order survive the page breaks in the definition.
        EXPECT_EQ(t.schema.columns[130].name, QStringLiteral("AdditionalInformationLine120"));
        for (int i = 0; i < 400; ++i) {
            Values v = {{QStringLiteral("field1"), QStringLiteral("S%1").arg(i)},
                        {QStringLiteral("field2"), QStringLiteral("Wiśniewska")},
                        {QStringLiteral("queued"), i % 3 == 0},
                        {QStringLiteral("Issued"),
                         QDateTime(QDate(2026, 1, 1).addDays(i), QTime(9, 15), Qt::UTC)}};
            for (int l = 1; l <= 120; l += 17)
                v.emplace_back(QStringLiteral("AdditionalInformationLine%1").arg(l),
                               QStringLiteral("line %1 of %2").arg(l).arg(i));
            v.emplace_back(QStringLiteral("AdditionalInformationLine120"),
                           QStringLiteral("L%1").arg(i % 13));
            // The values leave out ID, so the engine numbers the row itself. The first value
            // returned is that number: 1 for i = 0, then rising by one without gaps.
            EXPECT_EQ(db->insertRow(QStringLiteral("Details"), v)[0].toInt(), i + 1);
        }
        // The equality matches S7 alone, not S70 to S79. The 250 letters stay within field5's
        // limit of 255 and make the row much longer, while the other value changes an indexed
        // column.
        EXPECT_EQ(db->execute(QStringLiteral("update Details set AdditionalInformationLine120 = "
                                             "'moved', field5 = '%1' where field1 = 'S7'")
                                  .arg(QString(250, u'w'))),
                  1);
    }
    expectSoundFile(path);
    expectOutsideReadersAgree(path, QStringLiteral("Details"));
    // mdb-tools read the definition the same way: every column, in order.
    const auto exported = mdbExport(path, QStringLiteral("Details")).rows;
    // The export has no header line, so the 400 entries are all rows; the first can then be
    // indexed safely.
    ASSERT_EQ(exported.size(), 400u);
    EXPECT_EQ(exported[0].size(), 133);
    auto again = Database::open(path);
    // The stored counter is the last number given out, not the next one: 400 inserts numbered from
    // 1 leave it at 400.
    EXPECT_EQ(static_cast<Engine&>(*again).table(QStringLiteral("Details")).schema.autoNumber,
              400u);
}

}  // namespace

namespace {

// The same wide card table referring to a lookup table: its relationship
// index lies on the last of its definition pages.
TEST(EngineMadeWideTable, AWideCardTableKeepsItsRelationship) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Wide.mdb"));
    {
        auto db = Database::create(path);
        // Houses and its two codes are written first, so that Details has a table to refer to and
        // its rows have codes to match.
        TableDef houses{
            QStringLiteral("Houses"),
            {{QStringLiteral("HouseCode"), ColumnType::Text, 10, false}},
            {{QStringLiteral("PrimaryKey"), {{QStringLiteral("HouseCode"), true}}, true, true}}};
        db->createTable(houses);
        for (const char* h : {"RED", "BLUE"})
            db->insertRow(QStringLiteral("Houses"),
                          {{QStringLiteral("HouseCode"), QString::fromLatin1(h)}});
        TableDef details = wideDetails();
        // Ties field4 in Details to HouseCode. With cascadeUpdates set, a changed code is carried
        // into the rows that use it, which the last two updates below depend on.
        RelationshipDef r;
        r.referencedTable = QStringLiteral("Houses");
        r.columns = {{QStringLiteral("field4"), QStringLiteral("HouseCode")}};
        r.cascadeUpdates = true;
        details.relationships = {r};
        db->createTable(details);
        auto& t = static_cast<Engine&>(*db).table(QStringLiteral("Details"));
        EXPECT_EQ(t.schema.definitionPages.size(), 3u);
        // The three indexes of wideDetails come first and the one for the relationship after them,
        // which is why position 3 is tested next.
        ASSERT_EQ(t.schema.logicalIndexes.size(), 4u);
        EXPECT_TRUE(t.schema.logicalIndexes[3].relationship());
        // Odd i takes RED and even i BLUE, so each code has 30 rows.
        for (int i = 0; i < 60; ++i)
            db->insertRow(QStringLiteral("Details"),
                          {{QStringLiteral("field1"), QStringLiteral("S%1").arg(i)},
                           {QStringLiteral("field4"),
                            i % 2 ? QStringLiteral("RED") : QStringLiteral("BLUE")}});
        // No house has this code, so the relationship must refuse the row.
        EXPECT_THROW(db->insertRow(QStringLiteral("Details"),
                                   {{QStringLiteral("field4"), QStringLiteral("GOLD")}}),
                     JetError);
        // The result counts only the row changed in Houses, not the 30 rows of Details that the
        // cascade rewrites.
        EXPECT_EQ(db->execute(QStringLiteral(
                      "update Houses set HouseCode = 'CRIMSON' where HouseCode = 'RED'")),
                  1);
        // Finds the cascaded rows by their new code. Had the cascade not reached Details, they
        // would still say RED and this would match none.
        EXPECT_EQ(
            db->execute(QStringLiteral("update Details set field2 = 'c' where field4 = 'CRIMSON'")),
            30);
    }
    // The cascade wrote to both tables, so both are read back by the outside readers.
    expectSoundFile(path);
    for (const char* t : {"Houses", "Details"})
        expectOutsideReadersAgree(path, QString::fromLatin1(t));
}

}  // namespace
