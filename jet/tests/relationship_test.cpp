// Enforced relationships in an Access-made file: a row that would refer to
// no row, or leave rows referring to a key that is gone, is refused naming
// the relationship and the file stays byte-identical; a key change cascades
// where the relationship says so; the relationship indexes are kept like
// any other (the checker compares every index with the rows).
//
// jackcess-indexTestV2000.mdb: Table1.otherfk1 -> Table2.id (relationship
// Table2Table1, cascading deletes only) and Table1.otherfk2 -> Table3.id
// (Table3Table1, cascading updates). Table1 rows (id, otherfk1, otherfk2):
// (0, 0, 10), (1, 1, 11), (2, 1, 11), (3, 2, 13); Table2 ids 0-2; Table3 ids
// 10-13.
#include "jet/engine.h"
#include "jet/relationships.h"
#include "testing/jet/card_database.h"
#include "testing/jet/file_checks.h"
#include "testing/sample_files.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace tellavo::jet;
using namespace tellavo::testing;

namespace {

const QString kRelatedFile = QStringLiteral("jackcess-indexTestV2000.mdb");

using Values = tellavo::testing::RowValues;

// An invalid QVariant as a foreign key leaves that column NULL, which is how the tests make a row
// that refers to nothing.
Values table1Row(int id, QVariant fk1, QVariant fk2) {
    return {{QStringLiteral("id"), id},
            {QStringLiteral("otherfk1"), fk1},
            {QStringLiteral("otherfk2"), fk2},
            {QStringLiteral("data"), QStringLiteral("row %1").arg(id)}};
}

// Gives each test its own copy of the sample in a temporary folder, so the tests may write freely.
// Where the sample is absent, SetUp skips the test and its body doesn't run, which is why no test
// has to check `db` for null.
class AccessMadeRelationships : public ::testing::Test {
  protected:
    void SetUp() override {
        path = copyOfShared(kRelatedFile, dir.filePath(kRelatedFile));
        if (path.isEmpty())
            GTEST_SKIP() << "shared sample folder absent";
        db = Database::open(path);
    }
    // Table1's (id, otherfk1, otherfk2), by id.
    std::map<int, std::pair<QString, QString>> table1() {
        std::map<int, std::pair<QString, QString>> out;
        // NULL gets a text of its own so that the expectations can tell it from a key. The rows
        // are read by position: id, otherfk1, otherfk2.
        for (const auto& r : db->readAll(QStringLiteral("Table1")).rows)
            out[r[0].toInt()] = {r[1].isValid() ? r[1].toString() : QStringLiteral("NULL"),
                                 r[2].isValid() ? r[2].toString() : QStringLiteral("NULL")};
        return out;
    }
    // Declared before `db`, and so destroyed after it: the database is closed before its folder is
    // deleted.
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<Database> db;
};

TEST_F(AccessMadeRelationships, TheFileHoldsTheTwoRelationshipsAsJetRecordsThem) {
    // The cast reaches the engine's own tables and schemas, which relationshipsOf takes.
    auto& e = static_cast<Engine&>(*db);
    const auto rels = relationshipsOf(e, e.table(QStringLiteral("Table1")));
    // An ASSERT, because the lines below index both entries.
    ASSERT_EQ(rels.size(), 2u);
    EXPECT_EQ(rels[0].name, QStringLiteral("Table2Table1"));
    EXPECT_EQ(rels[0].referenced->schema.name, QStringLiteral("Table2"));
    EXPECT_FALSE(rels[0].cascadeUpdates);
    EXPECT_TRUE(rels[0].cascadeDeletes);
    EXPECT_EQ(rels[1].name, QStringLiteral("Table3Table1"));
    EXPECT_TRUE(rels[1].cascadeUpdates);
    EXPECT_FALSE(rels[1].cascadeDeletes);
    // The same pair seen from the referenced side.
    const auto fromTable3 = relationshipsOf(e, e.table(QStringLiteral("Table3")));
    // Just one, though Table1 has two: from Table3 the relationship to Table2 must not appear.
    ASSERT_EQ(fromTable3.size(), 1u);
    EXPECT_EQ(fromTable3[0].name, QStringLiteral("Table3Table1"));
    EXPECT_EQ(fromTable3[0].referencing->schema.name, QStringLiteral("Table1"));
    // MSysRelationships agrees: grbit 0x1000 cascades deletes, 0x100 updates.
    const auto rows = mdbExport(path, QStringLiteral("MSysRelationships")).rows;
    // Counts the rows that are right in full: 4096 is 0x1000 and 256 is 0x100. A relationship that
    // is missing or has a wrong flag or table adds nothing, so the sum falls short of 2.
    int seen = 0;
    for (const auto& r : rows) {
        if (r[0] == QLatin1String("Table2Table1"))
            seen += r[1] == QLatin1String("4096") && r[4] == QLatin1String("Table1") &&
                    r[6] == QLatin1String("Table2");
        if (r[0] == QLatin1String("Table3Table1"))
            seen += r[1] == QLatin1String("256") && r[5] == QLatin1String("otherfk2");
    }
    EXPECT_EQ(seen, 2);
}

TEST_F(AccessMadeRelationships, WritesThatWouldBreakARelationshipAreRefusedByteIdentical) {
    // Taken once for the whole table of cases. Since each refused write must leave these very
    // bytes, no case builds on the one before it.
    const QByteArray before = fileHash(path);
    // One write, with two pieces of text that its refusal must contain: which relationship stood
    // in the way, and why.
    struct Case {
        std::function<void(Database&)> write;
        const char* relationship;
        const char* reason;
    };
    // Each case breaks one relationship and keeps the other, so the message can name only one. The
    // first insert has 7, which Table2 (0 to 2) lacks, next to a valid 10; the second has a valid
    // 0 next to 99, which Table3 lacks.
    const std::vector<Case> cases = {
        {[](Database& d) { d.insertRow(QStringLiteral("Table1"), table1Row(10, 7, 10)); },
         "relationship Table2Table1 (Table1.otherfk1 -> Table2.id)", "has no row with id = 7"},
        {[](Database& d) { d.insertRow(QStringLiteral("Table1"), table1Row(11, 0, 99)); },
         "relationship Table3Table1 (Table1.otherfk2 -> Table3.id)", "has no row with id = 99"},
        {[](Database& d) {
             d.execute(QStringLiteral("update Table1 set otherfk1 = '5' where id = '0'"));
         },
         "relationship Table2Table1", "has no row with id = 5"},
        {[](Database& d) {
             // The statement also sets `data`, which would be acceptable alone. The refusal must
             // hold back the whole row, not just the bad key.
             d.execute(
                 QStringLiteral("update Table1 set data = 'x', otherfk2 = '14' where id = '3'"));
         },
         "relationship Table3Table1", "has no row with id = 14"},
        {[](Database& d) {
             // The other side of the check: the key itself moves. Rows 1 and 2 of Table1 hold
             // otherfk1 = 1, hence the count of 2 in the message.
             d.execute(QStringLiteral("update Table2 set id = '9' where id = '1'"));
         },
         "relationship Table2Table1",
         "2 row(s) of table Table1 refer to id = 1, and the "
         "relationship does not cascade updates"},
    };
    for (const auto& c : cases) {
        try {
            c.write(*db);
            // Records the failure without throwing, so the loop goes on and the hash below is
            // still compared.
            ADD_FAILURE() << "accepted: " << c.reason;
        } catch (const JetError& e) {
            EXPECT_NE(e.text().indexOf(QLatin1String(c.relationship)), -1) << e.what();
            EXPECT_NE(e.text().indexOf(QLatin1String(c.reason)), -1) << e.what();
            // The message must open with the file's path, so a user with several databases can
            // tell which one refused.
            EXPECT_TRUE(e.text().startsWith(path)) << e.what();
        }
        // Compared after each case, so a stray write is reported against the case that made it.
        EXPECT_EQ(fileHash(path), before) << c.reason;
    }
}

TEST_F(AccessMadeRelationships, KeptRelationshipsWriteAndCascadeUpdatesAsJetDoes) {
    // Rows that find what they refer to, or refer to nothing (all NULL).
    db->insertRow(QStringLiteral("Table1"), table1Row(4, 2, 12));
    // The insert has no key to look for in Table2 or Table3, so neither relationship may refuse
    // it.
    db->insertRow(QStringLiteral("Table1"), table1Row(5, QVariant(), QVariant()));
    db->insertRow(QStringLiteral("Table2"),
                  {{QStringLiteral("id"), 3}, {QStringLiteral("data"), QStringLiteral("foo3")}});
    // A referenced key no row uses may change; then a row may refer to it.
    EXPECT_EQ(db->execute(QStringLiteral("update Table2 set id = '4' where id = '3'")), 1);
    // Row 5 goes from NULL to 4, a key that exists only because of the statement before.
    EXPECT_EQ(db->execute(QStringLiteral("update Table1 set otherfk1 = '4' where id = '5'")), 1);
    // Touches no key column, so the relationships have nothing to object to.
    EXPECT_EQ(db->execute(QStringLiteral("update Table1 set data = 'kept' where id = '0'")), 1);
    // Cascading updates: the rows that refer to 11 and 13 take the new keys.
    EXPECT_EQ(db->execute(QStringLiteral("update Table3 set id = '21' where id = '11'")), 1);
    // The row is found by another column than the key, so the cascade must take the old key, 13,
    // from the row and not from the condition.
    EXPECT_EQ(db->execute(QStringLiteral("update Table3 set id = '30' where data = 'bar13'")), 1);
    const auto rows = table1();
    EXPECT_EQ(rows.at(1), std::make_pair(QStringLiteral("1"), QStringLiteral("21")));
    EXPECT_EQ(rows.at(2), std::make_pair(QStringLiteral("1"), QStringLiteral("21")));
    EXPECT_EQ(rows.at(3), std::make_pair(QStringLiteral("2"), QStringLiteral("30")));
    // The key set by the earlier update is still there, and the NULL in otherfk2 was not drawn
    // into either cascade.
    EXPECT_EQ(rows.at(5), std::make_pair(QStringLiteral("4"), QStringLiteral("NULL")));
    // The relationship index now finds the cascaded rows by their new key.
    EXPECT_EQ(db->execute(QStringLiteral("update Table1 set data = 'c' where otherfk2 = '21'")), 2);
    EXPECT_EQ(db->execute(QStringLiteral("update Table1 set data = 'c' where otherfk2 = '11'")), 0);
    // The old key is free again, the new one taken.
    EXPECT_EQ(db->execute(QStringLiteral("update Table1 set otherfk2 = '21' where id = '0'")), 1);
    // No row of Table3 has the key 11 since it became 21, so referring to it must fail like any
    // unknown key.
    EXPECT_THROW(db->execute(QStringLiteral("update Table1 set otherfk2 = '11' where id = '0'")),
                 JetError);
    // Closes the database first, so that the checker and the outside readers see the finished
    // file.
    db.reset();
    expectSoundFile(path);
    for (const char* t : {"Table1", "Table2", "Table3"})
        expectOutsideReadersAgree(path, QString::fromLatin1(t));
}

}  // namespace

namespace {

// The default length is also set on number columns; the tests give a length only where a text
// column's limit matters.
ColumnDef column(const char* name, ColumnType type, int maxChars = 255) {
    ColumnDef c;
    c.name = QString::fromLatin1(name);
    c.type = type;
    c.maxChars = maxChars;
    return c;
}

// The index is unique as well as primary. An enforced relationship needs a unique index over
// exactly the columns it refers to, so the lookup tables of these tests are built with it.
IndexDef key(const char* name, std::initializer_list<const char*> cols) {
    IndexDef x;
    x.name = QString::fromLatin1(name);
    for (const char* c : cols)
        x.columns.emplace_back(QString::fromLatin1(c), true);
    x.primaryKey = true;
    x.unique = true;
    return x;
}

// A card database whose Details refers to two small lookup tables: Houses by
// code (cascading updates and deletes), Years by number (neither), and to
// Campuses without referential integrity.
class EngineMadeRelationships : public ::testing::Test {
  protected:
    void SetUp() override {
        path = dir.filePath(QStringLiteral("Patron.mdb"));
        db = Database::create(path);
        TableDef houses{
            QStringLiteral("Houses"),
            {column("HouseCode", ColumnType::Text, 10), column("House", ColumnType::Text)},
            {key("PrimaryKey", {"HouseCode"})}};
        TableDef years{QStringLiteral("Years"),
                       {column("YearNo", ColumnType::Integer), column("Title", ColumnType::Text)},
                       {key("PrimaryKey", {"YearNo"})}};
        TableDef campuses{QStringLiteral("Campuses"),
                          {column("Campus", ColumnType::Text, 20)},
                          {key("PrimaryKey", {"Campus"})}};
        // The lookup tables come first: creating Details with a relationship to a table that
        // doesn't exist is refused.
        for (const TableDef& t : {houses, years, campuses})
            db->createTable(t);
        // The name is the code in lower case, so a test can find RED's row by House = 'red' while
        // it changes the code.
        for (const char* h : {"RED", "BLUE", "GREEN"})
            db->insertRow(QStringLiteral("Houses"),
                          {{QStringLiteral("HouseCode"), QString::fromLatin1(h)},
                           {QStringLiteral("House"), QString::fromLatin1(h).toLower()}});
        // Years 7 to 12 exist, which leaves 6 and 13 as the nearest numbers that a card must not
        // use.
        for (int y = 7; y <= 12; ++y)
            db->insertRow(QStringLiteral("Years"),
                          {{QStringLiteral("YearNo"), y},
                           {QStringLiteral("Title"), QStringLiteral("Year %1").arg(y)}});
        TableDef details{
            QStringLiteral("Details"),
            {column("ID", ColumnType::LongInteger), column("field1", ColumnType::Text),
             column("House", ColumnType::Text, 10), column("YearNo", ColumnType::Integer),
             column("Campus", ColumnType::Text, 20)},
            {key("PrimaryKey", {"ID"})}};
        // The engine numbers the cards, which is why card() gives no ID.
        details.columns[0].autoNumber = true;
        // Left without a name, so the engine has to make one from the two tables: HousesDetails.
        RelationshipDef toHouses;
        toHouses.referencedTable = QStringLiteral("Houses");
        toHouses.columns = {{QStringLiteral("House"), QStringLiteral("HouseCode")}};
        toHouses.cascadeUpdates = true;
        toHouses.cascadeDeletes = true;
        RelationshipDef toYears;
        toYears.name = QStringLiteral("DetailsYear");
        // Written in lower case on purpose of the lookup: the table is found all the same, and the
        // file must record it as Years.
        toYears.referencedTable = QStringLiteral("years");
        toYears.columns = {{QStringLiteral("YearNo"), QStringLiteral("YearNo")}};
        RelationshipDef toCampuses;
        toCampuses.referencedTable = QStringLiteral("Campuses");
        toCampuses.columns = {{QStringLiteral("Campus"), QStringLiteral("Campus")}};
        toCampuses.enforced = false;
        // relationshipsOf gives the enforced ones back in this order, and the next test indexes
        // them by it.
        details.relationships = {toHouses, toYears, toCampuses};
        db->createTable(details);
    }
    // Campuses holds no rows, so each card inserted with this campus also shows that an unenforced
    // relationship checks nothing.
    Values card(const char* name, QVariant house, QVariant year) {
        return {{QStringLiteral("field1"), QString::fromLatin1(name)},
                {QStringLiteral("House"), house},
                {QStringLiteral("YearNo"), year},
                {QStringLiteral("Campus"), QStringLiteral("Nowhere")}};
    }
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<Database> db;
};

TEST_F(EngineMadeRelationships, TheFileRecordsThemAsAccessDoes) {
    auto& e = static_cast<Engine&>(*db);
    const auto rels = relationshipsOf(e, e.table(QStringLiteral("Details")));
    ASSERT_EQ(rels.size(), 2u) << "an unenforced relationship has no indexes";
    EXPECT_EQ(rels[0].name, QStringLiteral("HousesDetails"));
    EXPECT_TRUE(rels[0].cascadeUpdates);
    EXPECT_TRUE(rels[0].cascadeDeletes);
    EXPECT_EQ(rels[1].name, QStringLiteral("DetailsYear"));
    EXPECT_FALSE(rels[1].cascadeUpdates);
    // The referenced side's index shares the key's real index.
    const TableSchema& houses = e.table(QStringLiteral("Houses")).schema;
    // One logical index for the primary key and one for the relationship with Details. The
    // unenforced relationship adds none to its own table either, as the count of two on Details
    // shows.
    ASSERT_EQ(houses.logicalIndexes.size(), 2u);
    EXPECT_EQ(houses.logicalIndexes[1].name, QStringLiteral(".rB"));
    EXPECT_EQ(houses.logicalIndexes[1].relatedTableType, 1);
    // Both logical indexes stand on real index 0, so the relationship costs Houses no second tree
    // of keys.
    EXPECT_EQ(houses.logicalIndexes[1].realNumber, 0);
    EXPECT_EQ(houses.realIndexes.size(), 1u);
    db.reset();
    // The second field holds the flags: 4352 is 0x1000 + 0x100, both cascades; 0 is an enforced
    // relationship without any; 2 marks the one that isn't enforced. The last four are the
    // referring table and column, then the table and column referred to.
    std::vector<QStringList> expected = {
        {"DetailsYear", "0", "1", "0", "Details", "YearNo", "Years", "YearNo"},
        {"HousesDetails", "4352", "1", "0", "Details", "House", "Houses", "HouseCode"},
        {"CampusesDetails", "2", "1", "0", "Details", "Campus", "Campuses", "Campus"}};
    auto rows = mdbExport(path, QStringLiteral("MSysRelationships")).rows;
    // Both sides are sorted because the order in which the records are stored is not what is
    // tested.
    std::sort(rows.begin(), rows.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected);
    // Each has its catalog row: type 8 under the Relationships container.
    int objects = 0;
    // The export gives text, so the container's id is compared as decimal, 251658243. The objects'
    // own ids must be negative.
    for (const auto& r : mdbExport(path, QStringLiteral("MSysObjects")).rows)
        if (r[3] == QLatin1String("8") && r[1] == QString::number(0x0F000003) &&
            r[0].toLongLong() < 0)
            ++objects;
    // Three, not two: the unenforced relationship has no indexes but still gets its catalog row.
    EXPECT_EQ(objects, 3);
    expectSoundFile(path);
    for (const char* t : {"Houses", "Years", "Details", "MSysRelationships"})
        expectOutsideReadersAgree(path, QString::fromLatin1(t));
}

TEST_F(EngineMadeRelationships, CardsAreKeptToTheirLookupTables) {
    db->insertRow(QStringLiteral("Details"), card("S1", QStringLiteral("RED"), 7));
    db->insertRow(QStringLiteral("Details"),
                  card("S2", QStringLiteral("red"), 8));  // matched as the index matches
    // NULL in both columns refers to nothing, so the card goes in without a house or a year.
    db->insertRow(QStringLiteral("Details"), card("S3", QVariant(), QVariant()));
    db->insertRow(QStringLiteral("Details"), card("S4", QStringLiteral("BLUE"), 12));
    // Taken after the four cards are in, since the refusals below are measured against the file
    // with them.
    const QByteArray before = fileHash(path);
    // The writes are only stored here and run in the loop below. In each insert one lookup value
    // is good and the other is not: PURPLE goes with year 7, and year 13 with RED. Year 12 can't
    // be renumbered because S4 uses it.
    const std::vector<std::pair<std::function<void()>, const char*>> refused = {
        {[&] { db->insertRow(QStringLiteral("Details"), card("S5", QStringLiteral("PURPLE"), 7)); },
         "relationship HousesDetails (Details.House -> Houses.HouseCode): table Houses has no "
         "row with HouseCode = PURPLE"},
        {[&] { db->insertRow(QStringLiteral("Details"), card("S5", QStringLiteral("RED"), 13)); },
         "relationship DetailsYear (Details.YearNo -> Years.YearNo): table Years has no row with "
         "YearNo = 13"},
        {[&] {
             db->execute(QStringLiteral("update Details set YearNo = '6' where field1 = 'S1'"));
         },
         "relationship DetailsYear"},
        {[&] { db->execute(QStringLiteral("update Years set YearNo = '13' where YearNo = '12'")); },
         "1 row(s) of table Details refer to YearNo = 12, and the relationship does not cascade "
         "updates"},
    };
    for (const auto& [write, reason] : refused) {
        try {
            // The lambdas work on `db` through the fixture, so a write wrongly accepted would also
            // show in the hashes of the cases after it.
            write();
            ADD_FAILURE() << "accepted: " << reason;
        } catch (const JetError& e) {
            EXPECT_NE(e.text().indexOf(QLatin1String(reason)), -1) << e.what();
            EXPECT_TRUE(e.text().startsWith(path)) << e.what();
        }
        EXPECT_EQ(fileHash(path), before) << reason;
    }
    // Not enforced: any campus goes.
    EXPECT_EQ(db->execute(QStringLiteral("update Details set Campus = 'Mars' where field1 = 'S1'")),
              1);
    // A year no card uses may change; a house's new code reaches its cards.
    EXPECT_EQ(db->execute(QStringLiteral("update Years set YearNo = '13' where YearNo = '11'")), 1);
    // The count is 1, for the house alone, though the cards S1 and S2 change as well.
    EXPECT_EQ(
        db->execute(QStringLiteral("update Houses set HouseCode = 'CRIMSON' where House = 'red'")),
        1);
    // Details is read by position: field1 is column 1 and House column 2, after the ID.
    std::map<QString, QString> houseOf;
    for (const auto& r : db->readAll(QStringLiteral("Details")).rows)
        houseOf[r[1].toString()] = r[2].isValid() ? r[2].toString() : QStringLiteral("NULL");
    // S2 was stored as "red" and must follow too, which it does only if the cascade matches keys
    // as the index does and not letter by letter.
    EXPECT_EQ(houseOf,
              (std::map<QString, QString>{{QStringLiteral("S1"), QStringLiteral("CRIMSON")},
                                          {QStringLiteral("S2"), QStringLiteral("CRIMSON")},
                                          {QStringLiteral("S3"), QStringLiteral("NULL")},
                                          {QStringLiteral("S4"), QStringLiteral("BLUE")}}));
    // Finds both cards in another case than the one stored, so the House index must hold their new
    // code.
    EXPECT_EQ(
        db->execute(QStringLiteral("update Details set field1 = 'x' where House = 'crimson'")), 2);
    db.reset();
    expectSoundFile(path);
    for (const char* t : {"Houses", "Years", "Details"})
        expectOutsideReadersAgree(path, QString::fromLatin1(t));
}

TEST_F(EngineMadeRelationships, ARelationshipTheEngineCannotMakeIsRefusedByteIdentical) {
    const QByteArray before = fileHash(path);
    // Builds the same unindexed table around each relationship. The name Cards can be used again
    // in every case because a refused createTable must leave no table behind.
    auto with = [](RelationshipDef r) {
        TableDef t{QStringLiteral("Cards"),
                   {column("House", ColumnType::Text, 10), column("Title", ColumnType::Text),
                    column("YearNo", ColumnType::LongInteger)},
                   {}};
        t.relationships = {r};
        return t;
    };
    // A valid relationship that each case copies and spoils in one respect, so the reason expected
    // can only come from that change.
    RelationshipDef r;
    r.referencedTable = QStringLiteral("Houses");
    r.columns = {{QStringLiteral("House"), QStringLiteral("HouseCode")}};
    // Filled by a lambda called on the spot, which lets the finished list be const.
    const std::vector<std::pair<RelationshipDef, const char*>> cases = [&] {
        std::vector<std::pair<RelationshipDef, const char*>> out;
        RelationshipDef c = r;
        c.referencedTable = QStringLiteral("Nowhere");
        out.emplace_back(c, "no table Nowhere");
        c = r;
        // Both columns are text, so the kinds agree; what fails is that Houses.House has no unique
        // index.
        c.columns = {{QStringLiteral("Title"), QStringLiteral("House")}};
        out.emplace_back(c, "Houses has no unique index over exactly House");
        c = r;
        // Here the unique index exists, but a long integer can't refer to a text key.
        c.columns = {{QStringLiteral("YearNo"), QStringLiteral("HouseCode")}};
        out.emplace_back(c, "column YearNo is not of the kind of Houses.HouseCode");
        c = r;
        c.enforced = false;
        c.cascadeUpdates = true;
        out.emplace_back(c, "only an enforced relationship cascades");
        c = r;
        // The fixture's Details already made a relationship of this name, though for another
        // table.
        c.name = QStringLiteral("HousesDetails");
        out.emplace_back(c, "the name is taken");
        return out;
    }();
    for (const auto& [rel, reason] : cases) {
        try {
            db->createTable(with(rel));
            ADD_FAILURE() << "made: " << reason;
        } catch (const JetError& e) {
            EXPECT_NE(e.text().indexOf(QLatin1String(reason)), -1) << e.what();
            EXPECT_TRUE(e.text().startsWith(path)) << e.what();
        }
        // Creating a table touches the catalog as well as the new table's own pages, so equal
        // bytes show that none of it was left in the file.
        EXPECT_EQ(fileHash(path), before) << reason;
    }
}

}  // namespace

namespace {

// The referenced table's definition fills its page to the last 32 bytes: its
// new relationship index carries it onto a second page.
TEST(EngineMadeRelationship, AReferencedDefinitionGrowsOntoANewPage) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Patron.mdb"));
    auto db = Database::create(path);
    TableDef houses{QStringLiteral("Houses"), {column("Code", ColumnType::Text, 10)}, {}};
    // The number is padded to three digits, c001 to c110, so each name takes the same space and
    // the definition's length comes out at the exact size needed.
    for (int i = 1; i <= 110; ++i)
        houses.columns.push_back(column(
            qPrintable(QStringLiteral("c%1").arg(i, 3, 10, QChar(u'0'))), ColumnType::Text, 10));
    houses.indexes = {key("PrimaryKey", {"Code"})};
    db->createTable(houses);
    auto& e = static_cast<Engine&>(*db);
    // The condition the test stands on: 4096 - 32 = 4064 bytes in a single page. Should the
    // definition's layout change, the test stops here and does not pass without having crossed a
    // page.
    ASSERT_EQ(e.table(QStringLiteral("Houses")).schema.definitionLength, 4064);
    ASSERT_EQ(e.table(QStringLiteral("Houses")).schema.definitionPages.size(), 1u);
    // A value in the last column, stored before the definition grows, must still be readable by
    // the outside readers afterwards.
    for (const char* h : {"RED", "BLUE"})
        db->insertRow(QStringLiteral("Houses"), {{QStringLiteral("Code"), QString::fromLatin1(h)},
                                                 {QStringLiteral("c110"), QStringLiteral("last")}});
    TableDef details{QStringLiteral("Details"),
                     {column("field1", ColumnType::Text), column("House", ColumnType::Text, 10)},
                     {}};
    RelationshipDef r;
    r.referencedTable = QStringLiteral("Houses");
    r.columns = {{QStringLiteral("House"), QStringLiteral("Code")}};
    r.cascadeUpdates = true;
    details.relationships = {r};
    db->createTable(details);
    // Fetched again after the second createTable, which is the call that changed this table's
    // definition.
    const TableSchema& grown = e.table(QStringLiteral("Houses")).schema;
    EXPECT_EQ(grown.definitionPages.size(), 2u);
    // The relationship index adds 36 bytes: 4064 + 36 = 4100, four more than one page holds.
    EXPECT_EQ(grown.definitionLength, 4100);
    // Code and the 110 others: no column may be lost where the definition is split.
    EXPECT_EQ(grown.columns.size(), 111u);
    ASSERT_EQ(grown.logicalIndexes.size(), 2u);
    EXPECT_EQ(grown.logicalIndexes[1].name, QStringLiteral(".rB"));
    // Odd cards get RED and even ones BLUE, 25 each, which is the count expected after the
    // cascade.
    for (int i = 0; i < 50; ++i)
        db->insertRow(
            QStringLiteral("Details"),
            {{QStringLiteral("field1"), QStringLiteral("S%1").arg(i)},
             {QStringLiteral("House"), i % 2 ? QStringLiteral("RED") : QStringLiteral("BLUE")}});
    // Inserts into Houses through its two-page definition, as the update after it changes a key
    // through it.
    db->insertRow(QStringLiteral("Houses"), {{QStringLiteral("Code"), QStringLiteral("GOLD")}});
    EXPECT_EQ(db->execute(QStringLiteral("update Houses set Code = 'AZURE' where Code = 'BLUE'")),
              1);
    EXPECT_EQ(db->execute(QStringLiteral("update Details set field1 = 'b' where House = 'AZURE'")),
              25);
    db.reset();
    expectSoundFile(path);
    for (const char* t : {"Houses", "Details"})
        expectOutsideReadersAgree(path, QString::fromLatin1(t));
}

}  // namespace

namespace {

// Years <- Classes (year and letter, cascading updates) <- Details (the same
// two columns, named in the other order, cascading updates): a new year
// number reaches the cards through the classes.
TEST(EngineMadeRelationship, UpdatesCascadeThroughAChainOfTwoColumnKeys) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Patron.mdb"));
    auto db = Database::create(path);
    db->createTable({QStringLiteral("Years"),
                     {column("YearNo", ColumnType::Integer)},
                     {key("PrimaryKey", {"YearNo"})}});
    // The key is year first and then letter; Details lists its two columns the other way round, so
    // columns have to be paired by name and not by position.
    TableDef classes{QStringLiteral("Classes"),
                     {column("YearNo", ColumnType::Integer), column("Letter", ColumnType::Text, 2),
                      column("Teacher", ColumnType::Text)},
                     {key("PrimaryKey", {"YearNo", "Letter"})}};
    RelationshipDef toYears;
    toYears.referencedTable = QStringLiteral("Years");
    toYears.columns = {{QStringLiteral("YearNo"), QStringLiteral("YearNo")}};
    toYears.cascadeUpdates = true;
    classes.relationships = {toYears};
    db->createTable(classes);
    TableDef details{
        QStringLiteral("Details"),
        {column("field1", ColumnType::Text), column("ClassLetter", ColumnType::Text, 2),
         column("ClassYear", ColumnType::Integer)},
        {}};
    RelationshipDef toClasses;
    toClasses.referencedTable = QStringLiteral("Classes");
    // The letter comes first here, against the order of the key in Classes. An engine that paired
    // by position would compare a letter with a year.
    toClasses.columns = {{QStringLiteral("ClassLetter"), QStringLiteral("Letter")},
                         {QStringLiteral("ClassYear"), QStringLiteral("YearNo")}};
    toClasses.cascadeUpdates = true;
    details.relationships = {toClasses};
    db->createTable(details);
    // Makes four classes, 7A, 7B, 8A and 8B. The year goes in before its classes, which would
    // otherwise be refused.
    for (int y : {7, 8}) {
        db->insertRow(QStringLiteral("Years"), {{QStringLiteral("YearNo"), y}});
        for (const char* l : {"A", "B"})
            db->insertRow(QStringLiteral("Classes"),
                          {{QStringLiteral("YearNo"), y},
                           {QStringLiteral("Letter"), QString::fromLatin1(l)}});
    }
    // The year is 7 + (i % 3) / 2, evaluated left to right: remainders 0 and 1 give 7, and 2 gives
    // 8. Of the 40 cards 27 are in year 7 and 13 in year 8, and each combination with A or B is a
    // class that exists.
    for (int i = 0; i < 40; ++i)
        db->insertRow(
            QStringLiteral("Details"),
            {{QStringLiteral("field1"), QStringLiteral("S%1").arg(i)},
             {QStringLiteral("ClassLetter"), i % 2 ? QStringLiteral("A") : QStringLiteral("B")},
             {QStringLiteral("ClassYear"), 7 + i % 3 / 2}});
    // Year 8 class B exists; year 9 class A does not.
    EXPECT_THROW(db->insertRow(QStringLiteral("Details"),
                               {{QStringLiteral("ClassLetter"), QStringLiteral("A")},
                                {QStringLiteral("ClassYear"), 9}}),
                 JetError);
    // One row of Years is counted, though two classes and 27 cards change with it. Classes' key
    // changes only through the cascade, so that change has to set off the next one in turn.
    EXPECT_EQ(db->execute(QStringLiteral("update Years set YearNo = '70' where YearNo = '7'")), 1);
    int inSeventy = 0, inSeven = 0;
    for (const auto& r : db->readAll(QStringLiteral("Details")).rows) {
        // Column 2 is ClassYear; each comparison adds 1 where it holds.
        inSeventy += r[2].toInt() == 70;
        inSeven += r[2].toInt() == 7;
    }
    // A card still in year 7 would refer to a class that no longer exists.
    EXPECT_EQ(inSeven, 0);
    // A lower bound suffices here: with none left in year 7, the 27 cards that were there must
    // have moved.
    EXPECT_GT(inSeventy, 20);
    int classesInSeventy = 0;
    for (const auto& r : db->readAll(QStringLiteral("Classes")).rows)
        classesInSeventy += r[0].toInt() == 70;
    // Classes 7A and 7B, both now in year 70.
    EXPECT_EQ(classesInSeventy, 2);
    // The rows the statement finds by the new year must be as many as the full read above counted.
    EXPECT_EQ(db->execute(QStringLiteral("update Details set field1 = 'y' where ClassYear = '70'")),
              inSeventy);
    db.reset();
    expectSoundFile(path);
    for (const char* t : {"Years", "Classes", "Details"})
        expectOutsideReadersAgree(path, QString::fromLatin1(t));
}

}  // namespace

namespace {

// A referenced key changed behind the relationship's back (Table2's id 2
// made 9 in the row's bytes): the checker names the row left referring to
// nothing.
TEST(RelationshipCheck, ARowReferringToAMissingKeyIsAFault) {
    QTemporaryDir dir;
    const QString path = copyOfShared(kRelatedFile, dir.filePath(kRelatedFile));
    if (path.isEmpty())
        GTEST_SKIP() << "shared sample folder absent";
    // Stays -1 unless the row is found, and the check after the block catches that.
    qint64 at = -1;
    {
        // The inner block closes the database before the file is changed by hand, so the engine
        // neither holds the old page nor writes over the change.
        auto db = Database::open(path);
        auto& e = static_cast<Engine&>(*db);
        auto& t = e.table(QStringLiteral("Table2"));
        const int fixed = t.schema.column(QStringLiteral("id"))->fixedOffset;
        // Walks the stored rows, not just their values, because the place and the raw bytes of the
        // row are needed to find it in the file.
        for (const auto& r : e.storedRows(t))
            if (e.rowValues(t, r.bytes, QString())[0].toInt() == 2) {
                const qint64 inPage = e.pager().readPage(r.place.page).lastIndexOf(r.bytes);
                ASSERT_GT(inPage, 0);
                // Pages are 4096 bytes, and the fixed columns start 2 bytes into the row. For a
                // row at 4000 in page 5 with a fixed offset of 0, that gives 5 * 4096 + 4000 + 2 =
                // 24482.
                at = qint64(r.place.page) * 4096 + inPage + 2 + fixed;
            }
    }
    ASSERT_GT(at, 0);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek(at));
    // The id is a four-byte integer with its low byte first. The length is given because the
    // literal contains zeros, at which QByteArray would otherwise stop.
    ASSERT_EQ(f.write(QByteArray("\x09\x00\x00\x00", 4)), 4);
    f.close();
    // Row 3 of Table1 still has otherfk1 = 2, so it is the row left without a partner.
    const CheckReport report = checkDatabase(path);
    // Changing the row alone also puts it at odds with Table2's index, so other faults may be
    // reported; only those about relationships are looked at.
    const QString fault = report.faults.filter(QStringLiteral("relationship")).join(u'\n');
    EXPECT_NE(fault.indexOf(QLatin1String("relationship Table2Table1 (Table1.otherfk1 -> "
                                          "Table2.id)")),
              -1)
        << fault.toStdString();
    EXPECT_NE(fault.indexOf(QLatin1String("refers to id = 2, which table Table2 lacks")), -1)
        << fault.toStdString();
}

}  // namespace

namespace {

// A new table referring to Table3 of the Access-made file, which Table1
// refers to already: a new key of Table3 reaches both.
TEST(EngineMadeRelationship, ANewTableMayReferToAnAccessMadeOne) {
    QTemporaryDir dir;
    const QString path = copyOfShared(kRelatedFile, dir.filePath(kRelatedFile));
    if (path.isEmpty())
        GTEST_SKIP() << "shared sample folder absent";
    auto db = Database::open(path);
    // Bar is a long integer like Table3's id, as the two columns of a relationship have to be of
    // one kind.
    TableDef cards{QStringLiteral("Cards"),
                   {column("Card", ColumnType::Text, 10), column("Bar", ColumnType::LongInteger)},
                   {}};
    RelationshipDef r;
    r.referencedTable = QStringLiteral("Table3");
    r.columns = {{QStringLiteral("Bar"), QStringLiteral("id")}};
    r.cascadeUpdates = true;
    cards.relationships = {r};
    db->createTable(cards);
    auto& e = static_cast<Engine&>(*db);
    const auto rels = relationshipsOf(e, e.table(QStringLiteral("Table3")));
    // Table3Table1 from the sample and the new one after it: the second must be added to the
    // table's indexes without displacing the first.
    ASSERT_EQ(rels.size(), 2u);
    EXPECT_EQ(rels[1].name, QStringLiteral("Table3Cards"));
    // The keys 10 to 13 are each used by two cards, so C1 and C5 refer to 11.
    for (int i = 0; i < 8; ++i)
        db->insertRow(QStringLiteral("Cards"),
                      {{QStringLiteral("Card"), QStringLiteral("C%1").arg(i)},
                       {QStringLiteral("Bar"), 10 + i % 4}});
    // Table3 ends at 13. The card is refused for its Bar alone, as leaving out Card breaks no
    // rule.
    EXPECT_THROW(db->insertRow(QStringLiteral("Cards"), {{QStringLiteral("Bar"), 14}}), JetError);
    // One statement sets off two cascades, into Table1 and into Cards; the two updates below look
    // for the new key in each.
    EXPECT_EQ(db->execute(QStringLiteral("update Table3 set id = '111' where id = '11'")), 1);
    EXPECT_EQ(db->execute(QStringLiteral("update Cards set Card = 'x' where Bar = '111'")), 2);
    // Rows 1 and 2 of the sample, which referred to 11.
    EXPECT_EQ(db->execute(QStringLiteral("update Table1 set data = 'x' where otherfk2 = '111'")),
              2);
    db.reset();
    expectSoundFile(path);
    // MSysRelationships is compared as well, since the engine added its own record to a table that
    // Access had filled.
    for (const char* t : {"Table1", "Table3", "Cards", "MSysRelationships"})
        expectOutsideReadersAgree(path, QString::fromLatin1(t));
}

}  // namespace

namespace {

// A cascade that cannot be written (the new code is longer than the
// referring column) refuses the whole statement: the referenced row's
// change, written first in the statement, does not reach the file either.
TEST(EngineMadeRelationship, ACascadeThatCannotBeWrittenRefusesTheStatementByteIdentical) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Patron.mdb"));
    auto db = Database::create(path);
    db->createTable({QStringLiteral("Houses"),
                     {column("HouseCode", ColumnType::Text, 10)},
                     {key("PrimaryKey", {"HouseCode"})}});
    // House holds 3 characters and HouseCode 10. The relationship is accepted because both are
    // text; the difference matters only once a longer code has to be cascaded.
    TableDef details{QStringLiteral("Details"),
                     {column("field1", ColumnType::Text), column("House", ColumnType::Text, 3)},
                     {}};
    RelationshipDef r;
    r.referencedTable = QStringLiteral("Houses");
    r.columns = {{QStringLiteral("House"), QStringLiteral("HouseCode")}};
    r.cascadeUpdates = true;
    details.relationships = {r};
    db->createTable(details);
    // RED has 3 characters and fits both columns, so the starting rows are valid.
    db->insertRow(QStringLiteral("Houses"), {{QStringLiteral("HouseCode"), QStringLiteral("RED")}});
    db->insertRow(QStringLiteral("Details"), {{QStringLiteral("field1"), QStringLiteral("S1")},
                                              {QStringLiteral("House"), QStringLiteral("RED")}});
    const QByteArray before = fileHash(path);
    try {
        // CRIMSON fits in HouseCode but not in House, so the statement fails in the cascade and
        // not on its own row.
        db->execute(
            QStringLiteral("update Houses set HouseCode = 'CRIMSON' where HouseCode = 'RED'"));
        ADD_FAILURE() << "a code too long for the referring column went in";
    } catch (const JetError& e) {
        // The 7 is the length of CRIMSON. The message first names the column that could not take
        // it, and then the update that led there, as a user who changed only Houses would not
        // expect an error about Details.
        EXPECT_NE(e.text().indexOf(QLatin1String("table Details, column House: text of 7")), -1)
            << e.what();
        EXPECT_NE(e.text().indexOf(QLatin1String("(cascading the update of table Houses, page ")),
                  -1)
            << e.what();
        EXPECT_NE(e.text().indexOf(QLatin1String(
                      "through relationship HousesDetails (Details.House -> Houses.HouseCode))")),
                  -1)
            << e.what();
    }
    EXPECT_EQ(fileHash(path), before);
    // Asks the open database and not the file: the refused change must not linger in its memory
    // either.
    EXPECT_EQ(db->readAll(QStringLiteral("Houses")).rows.at(0).at(0).toString(),
              QStringLiteral("RED"));
    // A code of 3 characters fits, and the same cascade now goes through, so the refusal left the
    // database usable.
    EXPECT_EQ(
        db->execute(QStringLiteral("update Houses set HouseCode = 'RUB' where HouseCode = 'RED'")),
        1);
}

}  // namespace

namespace {

// The relationships of jackcess-indexTestV2000.mdb made again by the engine:
// MSysRelationships reads the same, and each side's relationship index holds
// what Access's holds (side, cascade flags, kind, the relationship's name on
// the referencing side).
TEST(EngineMadeRelationship, RecordsMatchTheOnesAccessWrote) {
    // Used where it lies and not copied, since the test only reads it.
    const QString access = sharedJet(QStringLiteral("jackcess-indexTestV2000.mdb"));
    if (access.isEmpty())
        GTEST_SKIP() << "shared sample folder absent";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("again.mdb"));
    {
        auto db = Database::create(path);
        for (const char* t : {"Table2", "Table3"})
            db->createTable(
                {QString::fromLatin1(t),
                 {column("id", ColumnType::LongInteger), column("data", ColumnType::Text, 50)},
                 {key("PrimaryKey", {"id"})}});
        // otherfk3 takes part in no relationship.
        TableDef t1{
            QStringLiteral("Table1"),
            {column("id", ColumnType::LongInteger), column("otherfk1", ColumnType::LongInteger),
             column("otherfk2", ColumnType::LongInteger), column("data", ColumnType::Text, 50),
             column("otherfk3", ColumnType::LongInteger)},
            {key("PrimaryKey", {"id"})}};
        // No names are given: the engine has to arrive at Table2Table1 and Table3Table1 by itself
        // to match the sample's records.
        RelationshipDef a, b;
        a.referencedTable = QStringLiteral("Table2");
        a.columns = {{QStringLiteral("otherfk1"), QStringLiteral("id")}};
        a.cascadeDeletes = true;
        b.referencedTable = QStringLiteral("Table3");
        b.columns = {{QStringLiteral("otherfk2"), QStringLiteral("id")}};
        b.cascadeUpdates = true;
        t1.relationships = {a, b};
        db->createTable(t1);
    }
    auto userRows = [](const QString& file) {
        std::vector<QStringList> out;
        // Column 4 is the referring table. Relationships of system tables are left out, as only
        // those of the user's tables are made again here.
        for (const auto& r : mdbExport(file, QStringLiteral("MSysRelationships")).rows)
            if (!r[4].startsWith(QLatin1String("MSys")))
                out.push_back(r);
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(userRows(path), userRows(access));
    // Describes each relationship index in one line, so that two files can be compared as sorted
    // lists. The index name is included only on side 2, the referring one, where it is the
    // relationship's; on the other side a dash stands for it, since names there, such as .rB, are
    // not compared.
    auto sides = [](const QString& file) {
        auto db = Database::open(file);
        auto& e = static_cast<Engine&>(*db);
        QStringList out;
        for (const char* name : {"Table1", "Table2", "Table3"})
            for (const auto& l : e.table(QString::fromLatin1(name)).schema.logicalIndexes)
                if (l.relationship())
                    out << QStringLiteral("%1 %2 side %3 up %4 del %5 null %6")
                               .arg(QString::fromLatin1(name),
                                    l.relatedTableType == 2 ? l.name : QStringLiteral("-"))
                               .arg(l.relatedTableType)
                               .arg(l.cascadeUpdates)
                               .arg(l.cascadeDeletes)
                               .arg(l.cascadeNull);
        // Sorted so that the order of the indexes within a table makes no difference.
        out.sort();
        return out;
    };
    EXPECT_EQ(sides(path), sides(access));
}

}  // namespace
