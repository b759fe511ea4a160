// Column and table properties: the property block as Access and mdb-prop
// read it, defaults on insert, Required, AllowZeroLength, validation rules
// and index rules, in copies of Access-made files where the shared folder
// has the shape and in engine-made tables (cross-read by mdb-prop and
// mdb-export) where it has none. Every refusal names the file, table and
// column or index, and leaves the file byte-identical.
#include "jet/properties.h"
#include "jet/engine.h"
#include "jet/expression.h"
#include "testing/host_program.h"
#include "testing/jet/card_database.h"
#include "testing/jet/engine_text.h"
#include "testing/jet/file_checks.h"
#include "testing/outside_readers.h"
#include "testing/qt_print.h"
#include "testing/sample_files.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

using namespace tellavo::jet;
using namespace tellavo::testing;

namespace {

// A writable copy of a shared Access-made file; empty when the folder is absent.
QString copyOf(const QTemporaryDir& dir, const QString& name) {
    // The copy keeps the shared file's name inside the test's own directory, so one test can hold
    // copies of two different files side by side, as EmptyTableWithDefaultsAndNoZeroLengthText
    // does.
    return copyOfShared(name, dir.filePath(name));
}

// mdb-prop's listing: map name ("" for the table's) -> property -> value text.
std::map<QString, std::map<QString, QString>> mdbProp(const QString& file, const QString& table) {
    // Just the printed text is used from here on. A run that prints nothing gives an empty map,
    // which expectSameProperties reports as a listing that is missing rather than as properties
    // that differ.
    const tellavo::testing::HostRun p = tellavo::testing::runHostProgram(
        QStringLiteral("mdb-prop"), {tellavo::testing::hostPath(file), table}, 60000);
    std::map<QString, std::map<QString, QString>> out;
    QString current;
    // The listing is read as a small state machine: a "name: " line opens a map, and the
    // tab-indented lines after it belong to that map until the next "name: " line. Lines of
    // neither form are passed over.
    for (const QString& line : QString::fromUtf8(p.out).split(u'\n')) {
        if (line.startsWith(QLatin1String("name: "))) {
            current = line.mid(6);
            // The table's own map is printed as "(none)". It is kept under the empty name, the key
            // ours() gives it too, so the two results can be compared key by key.
            if (current == QLatin1String("(none)"))
                current.clear();
            // Naming the entry creates it, so a map without properties still counts when
            // expectSameProperties compares the number of maps.
            out[current];
        } else if (line.startsWith(u'\t')) {
            // The first ": " parts name from value, so a value that holds ": " itself stays whole.
            // For a tab followed by "ValidationRule: >0 And <100" the colon is at 15: mid(1, 14)
            // gives the name and mid(17) the rule.
            const int colon = line.indexOf(QLatin1String(": "));
            out[current][line.mid(1, colon - 1)] = line.mid(colon + 2);
        }
    }
    return out;
}

// Our reading of a table's property block in mdb-prop's text forms, for the
// properties whose values both print the same way.
std::map<QString, std::map<QString, QString>> ours(Engine& e, const QString& table) {
    // The raw block is fetched through the engine's own table lookup and then parsed by the
    // function under test. The second argument is the context that heads the parser's messages,
    // here just a marker.
    const PropertyBlock b =
        parsePropertyBlock(e.propertyBlock(e.table(table)), QStringLiteral("test"));
    std::map<QString, std::map<QString, QString>> out;
    for (const auto& m : b.maps) {
        // Taking the reference creates the entry even when no property below is kept, as mdbProp
        // does for a map with nothing under it.
        auto& props = out[m.column ? m.name : QString()];
        for (const auto& p : m.properties) {
            // Booleans are spelled the way mdb-prop prints them, and whole numbers and text go in
            // as they are. A value of another type is left out, so the comparison says nothing
            // about it.
            if (p.value.typeId() == QMetaType::Bool)
                props[p.name] = p.value.toBool() ? QStringLiteral("yes") : QStringLiteral("no");
            else if (p.value.typeId() == QMetaType::Int || p.value.typeId() == QMetaType::QString)
                props[p.name] = p.value.toString();
        }
    }
    return out;
}

// Compares in one direction property by property: each one ours() keeps must be in mdb-prop's
// listing with the same text. A property that mdb-prop alone lists under a shared map is not
// reported, because ours() leaves some types out on purpose.
void expectSameProperties(const QString& path, const QString& table) {
    auto db = Database::open(path);
    // The property block is reached through Engine, not through the Database interface. The cast
    // is unchecked and relies on Database::open returning an Engine.
    auto& e = static_cast<Engine&>(*db);
    const auto mine = ours(e, table);
    const auto theirs = mdbProp(path, table);
    // A fatal assertion in a helper ends the helper and not the test that called it, so the
    // caller's later checks still run.
    ASSERT_FALSE(theirs.empty()) << "mdb-prop listed nothing for " << table.toStdString();
    for (const auto& [map, props] : mine) {
        // Must be fatal: the loop below looks the map up with at(), which throws when the key is
        // absent.
        ASSERT_TRUE(theirs.count(map)) << table.toStdString() << " " << map.toStdString();
        for (const auto& [name, value] : props)
            EXPECT_EQ(theirs.at(map).at(name), value)
                << table.toStdString() << "." << map.toStdString() << "." << name.toStdString();
    }
    // The loop finds maps that mdb-prop lacks, and the equal count then rules out maps that the
    // engine's reading lacks.
    EXPECT_EQ(mine.size(), theirs.size()) << table.toStdString();
}

// Inserts `values` and expects a refusal whose text holds every one of
// `expected`, the file's path, and a byte-identical file.
void expectRefused(Database& db, const QString& table,
                   const std::vector<std::pair<QString, QVariant>>& values,
                   const QStringList& expected) {
    // Taken from the file on disk while the connection is open, so the comparison is about bytes
    // written and not about what the connection holds in memory. Calls can follow one another,
    // since each takes its own starting hash.
    const QByteArray before = fileHash(db.path());
    try {
        db.insertRow(table, values);
        // Not fatal, so the hash below is still compared and an accepted insert is also reported
        // as a changed file.
        ADD_FAILURE() << "accepted; expected " << expected.join(u',').toStdString();
    } catch (const JetError& e) {
        // The path and the table name are added for each caller, so `expected` need hold just the
        // column or index and the reason. The words may stand in any order in the message.
        for (const QString& x : expected + QStringList{db.path(), table})
            EXPECT_NE(e.text().indexOf(x), -1) << e.what() << " lacks " << x.toStdString();
    }
    EXPECT_EQ(fileHash(db.path()), before);
}

// The counterpart of expectRefused for SQL text. It adds the file's path to the expected words but
// not the table, which it is not told; a caller that wants the table named lists it.
void expectStatementRefused(Database& db, const QString& sql, const QStringList& expected) {
    const QByteArray before = fileHash(db.path());
    try {
        db.execute(sql);
        ADD_FAILURE() << "accepted: " << sql.toStdString();
    } catch (const JetError& e) {
        for (const QString& x : expected + QStringList{db.path()})
            EXPECT_NE(e.text().indexOf(x), -1) << e.what() << " lacks " << x.toStdString();
    }
    // An update may have matched several rows before one broke a rule, so equal bytes also show
    // that no part of the statement was left behind.
    EXPECT_EQ(fileHash(db.path()), before);
}

// Both outside readers read the table as the engine does (numbers compared
// by value: the readers print Currency with four places).
void expectReadersAgree(const QString& path, const QString& table) {
    // Brings a reader's rows to a common form. Numbers are cut to six significant digits, so
    // "2.5000" and "2.5" both become "2.5"; the price is that 1234567 and 1234568 both become
    // "1.23457e+06" and count as equal, and text that looks like a number is treated as one.
    auto canonical = [](std::vector<QStringList> rows, bool emptyIsNull) {
        for (auto& r : rows)
            for (auto& c : r) {
                // An empty cell does not convert to a number, so it falls through to the second
                // branch and can still be marked as NULL.
                bool number = false;
                const double d = c.toDouble(&number);
                if (number)
                    c = QString::number(d, 'g', 6);
                else if (emptyIsNull && c.isEmpty())
                    c = QStringLiteral("<NULL>");
            }
        // Readers may list rows in different orders. Sorting comes after the cells are rewritten,
        // since a change of spelling could otherwise change a row's place.
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    // The connection stays open while both outside programs read the file, so what they see has to
    // be on disk already.
    auto db = Database::open(path);
    const auto mine = engineTable(*db, table).rows;
    // mdb-export shows zero-length text as NULL.
    EXPECT_EQ(canonical(mine, true), canonical(mdbExport(path, table).rows, true))
        << "mdb-export disagrees on " << table.toStdString();
    QString why;
    // Skipping here returns from this helper alone and marks the test as skipped; the comparison
    // with mdb-export has been made by then, and the statements after the call in the test still
    // run.
    if (!mdbReaderAvailable(&why))
        GTEST_SKIP() << "not cross-checked with the npm mdb-reader: " << why.toStdString();
    // This time empty cells are left as they are on both sides, so zero-length text taken for
    // NULL, or the reverse, shows up as a difference. The comparison with mdb-export cannot show
    // that.
    EXPECT_EQ(canonical(mine, false), canonical(mdbReader(path, table).rows, false))
        << "mdb-reader disagrees on " << table.toStdString();
}

// Finds a row in mdb-export's output by the text in one column and returns it keyed by column
// name. `column` is the zero-based position in the table's column order, so a key in the second
// column is found with 1.
std::map<QString, QString> exportedRow(const QString& path, const QString& table, int column,
                                       const QString& key) {
    auto db = Database::open(path);
    const auto cols = db->columns(table);
    // NULL cells come out as the text "<NULL>", which is what the tests compare with. When several
    // rows hold the key, the first one exported is returned.
    for (const auto& r : nullsMarked(mdbExport(path, table).rows))
        if (r.value(column) == key) {
            std::map<QString, QString> out;
            // The exported cells carry no names here, so they are paired by position with the
            // engine's column list. A row shorter than the list gives empty text for the rest, as
            // QStringList::value does past the end.
            for (size_t i = 0; i < cols.size(); ++i)
                out[cols[i].name] = r.value(int(i));
            return out;
        }
    // An empty map means that no row matched. Callers assert that it is not empty before they use
    // at(), so a lost row fails with a clear message and not with an exception.
    return {};
}

TEST(PropertyBlockTest, AccessMadeBlocksReadAsMdbPropReadsThem) {
    const std::vector<std::pair<const char*, const char*>> tables = {
        {"jackcess-testV2000.mdb", "Table1"},
        {"jackcess-delColTestV2000.mdb", "Table1"},
        {"jackcess-fixedTextTestV2000.mdb", "users"},
        {"jackcess-testPromotionV2000.mdb", "jobDB1"},
        {"jackcess-testIndexPropertiesV2000.mdb", "TableUnique2_temp"},
    };
    // The first absent file skips the whole test, including the tables after it. The shared folder
    // is taken to be there as a whole or not at all.
    for (const auto& [file, table] : tables) {
        const QString path = sharedJet(QString::fromLatin1(file));
        if (path.isEmpty())
            GTEST_SKIP() << "shared sample folder absent";
        expectSameProperties(path, QString::fromLatin1(table));
    }
}

TEST(PropertyBlockTest, DamagedBlocksAreRefusedNamingTheReason) {
    // Builds one sound block with a single column map and a single property. The damaged blocks
    // below are all made from its bytes, so each differs from a readable block by its one fault.
    auto valid = [] {
        PropertyBlock b;
        PropertyMap m;
        m.name = QStringLiteral("A");
        m.column = true;
        m.properties.push_back({QStringLiteral("DefaultValue"), ColumnType::Memo, 1,
                                QVariant(QStringLiteral("\"x\""))});
        b.maps.push_back(m);
        return buildPropertyBlock(b, QStringLiteral("t"));
    }();
    // Proves that the undamaged bytes are readable before any damage is done; without it, a
    // refusal below could come from a fault in the builder. The lookups use "a" and "defaultvalue"
    // for "A" and "DefaultValue", so names are found whatever their case.
    const PropertyBlock back = parsePropertyBlock(valid, QStringLiteral("t"));
    ASSERT_NE(back.column(QStringLiteral("a")), nullptr);
    EXPECT_EQ(back.column(QStringLiteral("a"))->find(QStringLiteral("defaultvalue"))->value,
              QVariant(QStringLiteral("\"x\"")));
    struct Case {
        QByteArray bytes;
        const char* reason;
    };
    // Bytes 0 to 3 are the format mark, and the first chunk's length starts at byte 4.
    QByteArray shortChunk = valid;
    shortChunk[4] = char(0xFF);  // name pool claims more than there is
    QByteArray badName = valid;
    // The offset is counted back from the end of the block, so it depends on the length of the
    // value stored last. Giving `valid` another default or a second property would move the index
    // and damage something else. 0x40 is 64, far past the two names this block needs.
    badName[valid.size() - 10] = char(0x40);  // the property's name index
    // The last case cuts the name pool out whole. The search for the bytes 01 00 starts at offset
    // 10, past the mark and the pool's own header, and finds the type of the column chunk;
    // stepping back 4 bytes takes in that chunk's length. The result is a mark followed at once by
    // a chunk that refers to names not yet read.
    const std::vector<Case> cases = {
        {QByteArray("KKD\0", 4) + valid.mid(4), "Jet 4 mark"},
        {valid.left(7), "cut short"},
        {shortChunk, "claims"},
        {badName, "pool entry"},
        {QByteArray("MR2\0", 4) + valid.mid(valid.indexOf(QByteArray("\x01\x00", 2), 10) - 4),
         "before the name pool"},
    };
    for (const auto& c : cases) {
        try {
            // The result is dropped because the throw is what counts. The context passed here must
            // come back at the head of the message, which is how a real caller gets its file and
            // table named.
            parsePropertyBlock(c.bytes, QStringLiteral("file: table T"));
            ADD_FAILURE() << "read: " << c.reason;
        } catch (const JetError& e) {
            EXPECT_NE(e.text().indexOf(QLatin1String(c.reason)), -1) << e.what();
            EXPECT_TRUE(e.text().startsWith(QLatin1String("file: table T"))) << e.what();
        }
    }
}

TEST(ExpressionTest, CommonRuleFormsEvaluateAsJetDoes) {
    // Column values: [n] number, [s] text, [d] date; `self` is the first.
    struct Case {
        const char* rule;
        QVariant self;
        // Three outcomes are kept apart because a rule on a NULL column gives NULL and not false:
        // ">0" on an empty value expects -1.
        int result;  // 1 true, 0 false, -1 NULL
    };
    const QDateTime jan1(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    // A comparison with no left side applies to `self`, and a bare value means equality: "0 Or
    // >100" holds for 0 and fails for 50. Between includes both ends, so 5 passes "Between 1 And
    // 5" and 6 does not. Text is compared without regard to case, so "m" meets "M". In the last
    // case the left side is true, so the mismatch of text and number on the right must not raise
    // an error.
    const std::vector<Case> cases = {
        {">0", 5, 1},
        {">0", -5, 0},
        {">0", QVariant(), -1},
        {">=0 And <=100", 100, 1},
        {">=0 And <=100", 101, 0},
        {"0 Or >100", 0, 1},
        {"0 Or >100", 50, 0},
        {"<>0", 0, 0},
        {"Is Null", QVariant(), 1},
        {"Is Not Null", QVariant(), 0},
        {"Is Not Null", QStringLiteral(""), 1},
        {"Like \"A*\"", QStringLiteral("apple"), 1},
        {"Like 'A?#'", QStringLiteral("Ab7"), 1},
        {"Like 'A?#'", QStringLiteral("Abc"), 0},
        {"Like '[A-C]*'", QStringLiteral("cat"), 1},
        {"Like '[!A-C]*'", QStringLiteral("cat"), 0},
        {"Not Like '*.*'", QStringLiteral("a.b"), 0},
        {"In ('M','F')", QStringLiteral("f"), 1},
        {"In ('M','F')", QStringLiteral("x"), 0},
        {"Not In (1, 2)", 3, 1},
        {"Between 1 And 5", 5, 1},
        {"Between 1 And 5", 6, 0},
        {"Not Between 1 And 5", 6, 1},
        {"\"M\" Or \"F\"", QStringLiteral("m"), 1},
        {"Len([s]) <= 3", QStringLiteral("abcd"), 0},
        {"Len([s]) Between 1 And 4", QStringLiteral("abcd"), 1},
        {"[n] < 10 And [s] = 'abcd'", 1, 1},
        {"Not ([n] > 10)", 1, 1},
        {"[d] >= #2024-01-01# And [d] < #1/2/2024#", 1, 1},
        {"[d] < #12/31/2023 11:59 PM#", 1, 0},
        {"[n] * 2 + 1 = 3", 1, 1},
        {"[s] & 'x' = 'abcdx'", 1, 1},
        {"=True", true, 1},
        {"<=Date()", jan1, 1},
        {"[n] > 0 Or [s] > 5", 1, 1},
    };
    Expression::Options o;
    // Allows the rule to leave out its left side, as in ">0". A table's rule does not have this,
    // as the next test checks.
    o.columnRule = true;
    // Gives the position of a column in the row handed to evaluate(), or -1 for a name that is not
    // a column. The numbers must follow the order of `row` below.
    o.resolve = [](const QString& n) {
        return n.compare(QLatin1String("n"), Qt::CaseInsensitive) == 0   ? 0
               : n.compare(QLatin1String("s"), Qt::CaseInsensitive) == 0 ? 1
               : n.compare(QLatin1String("d"), Qt::CaseInsensitive) == 0 ? 2
                                                                         : -1;
    };
    const std::vector<QVariant> row = {1, QStringLiteral("abcd"), jan1};
    for (const auto& c : cases) {
        // Parsing sees names and options and no values; the row and the column's own value are
        // supplied at evaluation. One parsed rule could therefore serve many rows.
        const QVariant v = Expression::parse(QString::fromUtf8(c.rule), o).evaluate(row, c.self);
        // An invalid QVariant stands for NULL and has to be tested first, since toBool() on it
        // would give false and hide the difference.
        const int got = !v.isValid() ? -1 : v.toBool() ? 1 : 0;
        EXPECT_EQ(got, c.result) << c.rule;
    }
}

TEST(ExpressionTest, FormsTheEngineDoesNotEvaluateAreRefusedWithTheReason) {
    Expression::Options o;
    o.columnRule = true;
    // Just "a" is known, and in that exact case, so "[b] > 0" is refused for its name while the
    // other cases fail for their form.
    o.resolve = [](const QString& n) { return n == QLatin1String("a") ? 0 : -1; };
    // Each case pairs a rule with words its message must hold. The run of open parentheses has no
    // closing ones either, but must be refused for its depth: the limit on nesting has to stop the
    // parser before it reaches the end of the text.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"IsDate([a])", "function IsDate()"},
        {"[b] > 0", "name b is not a column"},
        {"[a] Mod 2 = 0", "Mod"},
        {"[a] Xor 1", "XOR"},
        {"> #13/45/2024#", "date #13/45/2024#"},
        {"\"open", "closing quote"},
        {"[a] > ", "where a value belongs"},
        {"Len([a], 2)", "takes 1 argument"},
        {"[a] ! 2", "character '!'"},
        {"Is 5", "Null expected"},
        {"", "empty"},
        {"((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((1", "nesting"},
    };
    for (const auto& [text, reason] : cases) {
        try {
            // evaluate() is not called, so these forms must be refused by parsing alone, before
            // there is any row to test.
            Expression::parse(QString::fromUtf8(text), o);
            ADD_FAILURE() << "parsed: " << text;
        } catch (const JetError& e) {
            EXPECT_NE(e.text().indexOf(QLatin1String(reason)), -1) << text << ": " << e.what();
        }
    }
    // The same resolver with the column form switched off, so the one thing that can make ">0"
    // fail here is its missing left side.
    Expression::Options table = o;
    table.columnRule = false;
    EXPECT_THROW(Expression::parse(QStringLiteral(">0"), table), JetError)
        << "a table rule has no implicit left side";
    // A type mismatch is found when evaluated.
    EXPECT_THROW(Expression::parse(QStringLiteral("[a] > 5"), o).evaluate({QStringLiteral("x")}),
                 JetError);
}

TEST(AccessMadeDefaultsTest, ColumnsTheInsertLeavesOutTakeTheirDefaults) {
    QTemporaryDir dir;
    const QString path = copyOf(dir, QStringLiteral("jackcess-testV2000.mdb"));
    if (path.isEmpty())
        GTEST_SKIP() << "shared sample folder absent";
    {
        // The inner block closes the database before mdb-export reads the file back.
        auto db = Database::open(path);
        // insertRow returns the row as stored, with a value for each column of the table in column
        // order. That is how the test sees defaults it did not supply.
        auto row =
            db->insertRow(QStringLiteral("Table1"), {{QStringLiteral("A"), QStringLiteral("new")},
                                                     {QStringLiteral("B"), QStringLiteral("b")}});
        // C byte, D integer, E long, F double, H currency: DefaultValue 0.
        for (const char* c : {"C", "D", "E", "F", "H"}) {
            const auto cols = db->columns(QStringLiteral("Table1"));
            for (size_t i = 0; i < cols.size(); ++i)
                if (cols[i].name == QLatin1String(c)) {
                    EXPECT_EQ(row[i].toDouble(), 0.0) << c;
                }
        }
        // Given NULL is NULL, not the default.
        row = db->insertRow(QStringLiteral("Table1"), {{QStringLiteral("A"), QStringLiteral("n2")},
                                                       {QStringLiteral("C"), QVariant()}});
        // Column C is the third, hence index 2. An invalid QVariant is NULL; the first insert,
        // which left C out, gave 0 there.
        EXPECT_FALSE(row[2].isValid());
    }
    // Reads the same row again through another program, so the defaults are shown to be in the
    // file and not just in the row insertRow returned.
    const auto r = exportedRow(path, QStringLiteral("Table1"), 0, QStringLiteral("new"));
    ASSERT_FALSE(r.empty());
    for (const char* c : {"C", "D", "E", "F", "H"})
        EXPECT_EQ(r.at(QString::fromLatin1(c)).toDouble(), 0.0) << c << " in mdb-export";
    // G was left out too but has no default to take, so it stays NULL.
    EXPECT_EQ(r.at(QStringLiteral("G")), QStringLiteral("<NULL>"));
    expectSoundFile(path);
    expectReadersAgree(path, QStringLiteral("Table1"));
}

TEST(AccessMadeDefaultsTest, EmptyTableWithDefaultsAndNoZeroLengthText) {
    QTemporaryDir dir;
    const QString path = copyOf(dir, QStringLiteral("jackcess-testPromotionV2000.mdb"));
    if (path.isEmpty())
        GTEST_SKIP() << "shared sample folder absent";
    auto db = Database::open(path);
    const QString t = QStringLiteral("jobDB1");
    // A null QString wrapped in a QVariant is still a valid text value, so the engine takes it as
    // zero-length text and not as NULL. The message has to speak of zero length and not of a
    // required value.
    expectRefused(*db, t, {{QStringLiteral("JobName"), QString()}},
                  {QStringLiteral("column JobName"), QStringLiteral("zero-length")});
    db->insertRow(t, {{QStringLiteral("JobName"), QStringLiteral("first")}});
    db.reset();
    // JobName is the fourth column, hence position 3.
    const auto r = exportedRow(path, t, 3, QStringLiteral("first"));
    ASSERT_FALSE(r.empty());
    for (const char* c : {"ID", "MainNumber", "PhaseNumber", "FullNumber"})
        EXPECT_EQ(r.at(QString::fromLatin1(c)), QStringLiteral("0")) << c;
    EXPECT_EQ(r.at(QStringLiteral("JobType")), QStringLiteral("<NULL>"));
    expectSoundFile(path);
    // Another file: zero-length text allowed, two defaults.
    const QString other = copyOf(dir, QStringLiteral("jackcess-delColTestV2000.mdb"));
    auto db2 = Database::open(other);
    // The same null QString that jobDB1 refused goes in here, because this column allows
    // zero-length text. The columns whose names start with "id" are left out and take their
    // defaults.
    const auto row =
        db2->insertRow(QStringLiteral("Table1"), {{QStringLiteral("data"), QString()}});
    const auto cols = db2->columns(QStringLiteral("Table1"));
    for (size_t i = 0; i < cols.size(); ++i)
        if (cols[i].name.startsWith(QLatin1String("id"))) {
            EXPECT_EQ(row[i], QVariant(0)) << cols[i].name.toStdString();
        }
    expectSoundFile(other);
}

TEST(AccessMadeRequiredTest, RequiredColumnsRefuseNullOnInsert) {
    QTemporaryDir dir;
    const QString path = copyOf(dir, QStringLiteral("jackcess-fixedTextTestV2000.mdb"));
    if (path.isEmpty())
        GTEST_SKIP() << "shared sample folder absent";
    auto db = Database::open(path);
    const QDateTime stamp(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC);
    // A complete row, with a value for each required column. The loop below spoils one column at a
    // time, so a refusal can be put down to that column alone.
    std::vector<std::pair<QString, QVariant>> full = {
        {QStringLiteral("i_user_id"), 7},
        {QStringLiteral("c_user_login"), QStringLiteral("login")},
        {QStringLiteral("c_user_pwd"), QStringLiteral("pw")},
        {QStringLiteral("c_user_session"), QStringLiteral("s")},
        {QStringLiteral("c_user_name"), QStringLiteral("name")},
        {QStringLiteral("i_user_flags"), 0},
        {QStringLiteral("i_user_type"), 1},
        {QStringLiteral("i_user_merch"), 2},
        {QStringLiteral("c_flag_"), QStringLiteral("x")},
        {QStringLiteral("d_stamp_"), stamp},
    };
    // Each column is tried twice, first left out and then given as NULL. With ten columns that
    // makes twenty refusals, none of which may change the file.
    for (size_t leave = 0; leave < full.size(); ++leave) {
        auto values = full;
        const QString column = values[leave].first;
        values.erase(values.begin() + long(leave));
        expectRefused(*db, QStringLiteral("users"), values,
                      {QStringLiteral("column ") + column, QStringLiteral("required")});
        // Puts the column back at its old position with a NULL value, so the list differs from
        // `full` in that one value.
        values.insert(values.begin() + long(leave), {column, QVariant()});
        expectRefused(*db, QStringLiteral("users"), values,
                      {QStringLiteral("column ") + column, QStringLiteral("required")});
    }
    // The unspoiled row must go in. This shows that the refusals above came from the missing value
    // and not from something else in the row.
    db->insertRow(QStringLiteral("users"), full);
    db.reset();
    const auto r = exportedRow(path, QStringLiteral("users"), 0, QStringLiteral("7"));
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.at(QStringLiteral("c_user_name")), QStringLiteral("name"));
    expectSoundFile(path);
}

TEST(AccessMadeIndexRulesTest, UniqueIgnoreNullsAndRequiredIndexes) {
    QTemporaryDir dir;
    const QString path = copyOf(dir, QStringLiteral("jackcess-testIndexPropertiesV2000.mdb"));
    if (path.isEmpty())
        GTEST_SKIP() << "shared sample folder absent";
    auto db = Database::open(path);
    const QString unique1 = QStringLiteral("TableUnique1_temp"),
                  unique2 = QStringLiteral("TableUnique2_temp"),
                  ignore1 = QStringLiteral("TableIgnoreNulls1");
    // Repeated NULLs are allowed in a unique index, a repeated key is not
    // (text keys fold case).
    db->insertRow(unique1, {{QStringLiteral("row"), QStringLiteral("row10")}});
    // "STUFF" meets a key already stored in another case. The row key "row11" is new, so the
    // primary key cannot be what refuses the insert.
    expectRefused(*db, unique1,
                  {{QStringLiteral("row"), QStringLiteral("row11")},
                   {QStringLiteral("data"), QStringLiteral("STUFF")}},
                  {QStringLiteral("index DataIndex (data)"), QStringLiteral("unique")});
    // Two columns: only all-NULL keys may repeat. data2's default is 0, and
    // (NULL, 0) is there already.
    expectRefused(*db, unique2, {{QStringLiteral("row"), QStringLiteral("row11")}},
                  {QStringLiteral("index DataIndex (data1, data2)"), QStringLiteral("unique")});
    // Giving data2 as NULL sets its default aside, so the key is (NULL, NULL) and may repeat
    // although the same row was refused just above with (NULL, 0).
    db->insertRow(unique2, {{QStringLiteral("row"), QStringLiteral("row11")},
                            {QStringLiteral("data2"), QVariant()}});
    db->insertRow(
        unique2, {{QStringLiteral("row"), QStringLiteral("row12")}, {QStringLiteral("data2"), 13}});
    // The pair (stuff, 13) is in the table already. The row before it with (NULL, 13) went in,
    // since one differing column makes a different key.
    expectRefused(*db, unique2,
                  {{QStringLiteral("row"), QStringLiteral("row13")},
                   {QStringLiteral("data1"), QStringLiteral("stuff")},
                   {QStringLiteral("data2"), 13}},
                  {QStringLiteral("index DataIndex (data1, data2)"), QStringLiteral("unique")});
    // The primary key is required: no NULL.
    expectRefused(*db, ignore1, {{QStringLiteral("data"), QStringLiteral("x")}},
                  {QStringLiteral("index PrimaryKey (row)"), QStringLiteral("NULL")});
    // With its key given the row goes in, although the column data is left NULL.
    db->insertRow(ignore1, {{QStringLiteral("row"), QStringLiteral("row10")}});
    // Updates keep the same rules; a row may keep its own key.
    expectStatementRefused(
        *db, QStringLiteral("update TableUnique1_temp set data = 'more' where row = 'row0'"),
        {QStringLiteral("index DataIndex"), QStringLiteral("unique")});
    // The check covers the primary key too: "row2" belongs to another row, so row0 cannot take it.
    expectStatementRefused(
        *db, QStringLiteral("update TableUnique1_temp set row = 'row2' where row = 'row0'"),
        {QStringLiteral("index PrimaryKey"), QStringLiteral("unique")});
    // "Stuff" folds to the key row0 already has. A uniqueness check that did not leave out the row
    // being updated would refuse this. The result of execute is the number of rows changed.
    EXPECT_EQ(db->execute(
                  QStringLiteral("update TableUnique1_temp set data = 'Stuff' where row = 'row0'")),
              1);
    EXPECT_EQ(db->execute(
                  QStringLiteral("update TableUnique1_temp set data = 'fresh' where row = 'row1'")),
              1);
    db.reset();
    expectSoundFile(path);
}

// A table of the engine's making with every rule form, as a card database
// could hold them.
TableDef rulesTable() {
    TableDef t;
    t.name = QStringLiteral("Rules");
    // The length matters for the text columns; the other types are handed the same default, which
    // spares each call an argument.
    auto col = [](const char* n, ColumnType type, int chars = 50) {
        ColumnDef c;
        c.name = QString::fromLatin1(n);
        c.type = type;
        c.maxChars = chars;
        return c;
    };
    t.columns = {col("code", ColumnType::Text),     col("n", ColumnType::LongInteger),
                 col("score", ColumnType::Double),  col("kind", ColumnType::Text),
                 col("word", ColumnType::Text),     col("note", ColumnType::Memo),
                 col("since", ColumnType::DateTime)};
    // Sets the rule and its text alone. Required and AllowZeroLength keep the defaults of
    // ColumnProperties and are changed by index further down.
    auto prop = [](const char* column, const char* rule, const char* text) {
        ColumnProperties p;
        p.column = QString::fromLatin1(column);
        p.validationRule = QString::fromUtf8(rule);
        p.validationText = QString::fromUtf8(text);
        return p;
    };
    // The order matters: the lines below reach "n" as entry 1 and "word" as entry 4. The rule on
    // "score" has an empty text, so a refusal has to quote the rule itself. "note" has no entry
    // and so no rule.
    t.properties = {prop("code", "Like 'A##' Or Is Null", "code is A and two digits"),
                    prop("n", ">0 And <100", "n is 1 to 99"),
                    prop("score", "Between 1 And 5", ""),
                    prop("kind", "In ('x', 'y') Or \"z\"", "kind is x, y or z"),
                    prop("word", "Len([word]) <= 4 And Not Like '*[0-9]*'", "a short word"),
                    prop("since", ">= #2000-01-01#", "not before 2000")};
    t.properties[1].required = true;
    t.properties[4].allowZeroLength = false;
    // Spans two columns, which a column's rule is not used for here. A NULL score passes by the
    // first half; with a score of 2 the limit for n is 20.
    t.validationRule = QStringLiteral("[score] Is Null Or [n] <= [score] * 10");
    t.validationText = QStringLiteral("n is at most ten times the score");
    return t;
}

TEST(EngineMadeRulesTest, ValidationRulesRefuseWritesWithTheirText) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rules.mdb"));
    auto db = Database::create(path);
    db->createTable(rulesTable());
    const QString t = QStringLiteral("Rules");
    // Another reader agrees on the stored properties.
    const auto props = mdbProp(path, t);
    // Fatal, so that the at() calls after it do not throw when mdb-prop lists no map for the
    // column.
    ASSERT_TRUE(props.count(QStringLiteral("n")));
    EXPECT_EQ(props.at(QStringLiteral("n")).at(QStringLiteral("ValidationRule")),
              QStringLiteral(">0 And <100"));
    EXPECT_EQ(props.at(QStringLiteral("n")).at(QStringLiteral("Required")), QStringLiteral("yes"));
    EXPECT_EQ(props.at(QStringLiteral("word")).at(QStringLiteral("AllowZeroLength")),
              QStringLiteral("no"));
    // The empty key is the table's own map, where the table's rule and its text are stored.
    EXPECT_EQ(props.at(QString()).at(QStringLiteral("ValidationText")),
              QStringLiteral("n is at most ten times the score"));
    expectSameProperties(path, t);
    using Values = tellavo::testing::RowValues;
    // Starts from a row that breaks no rule, since n is required and must be there, and lays the
    // case's changes over it. A case that sets n itself replaces the 5.
    auto with = [](const Values& changes) {
        return tellavo::testing::withChanges({{QStringLiteral("n"), 5}}, changes);
    };
    struct Case {
        Values values;
        QStringList refusal;  // empty: accepted
    };
    // The last day before the limit. One day later is 2000-01-01 itself, which ">=" must accept,
    // so the two cases sit on either side of the boundary.
    const QDateTime y1999(QDate(1999, 12, 31), QTime(0, 0), Qt::UTC);
    // The first case leaves score and since NULL and still goes in: a rule that gives NULL does
    // not refuse, just one that gives false. For the table's rule, n of 20 with a score of 2 meets
    // 20 <= 20 and passes, while a score of 1 gives 20 <= 10 and is refused with the table's text.
    const std::vector<Case> cases = {
        {with({}), {}},
        {with({{QStringLiteral("code"), QStringLiteral("a12")}}), {}},
        {with({{QStringLiteral("code"), QStringLiteral("B12")}}),
         {QStringLiteral("column code"), QStringLiteral("code is A and two digits")}},
        {{{QStringLiteral("code"), QStringLiteral("A12")}},
         {QStringLiteral("column n"), QStringLiteral("required")}},
        {with({{QStringLiteral("n"), 100}}),
         {QStringLiteral("column n"), QStringLiteral("n is 1 to 99")}},
        {with({{QStringLiteral("score"), 5.5}}),
         {QStringLiteral("column score"), QStringLiteral("Between 1 And 5")}},
        {with({{QStringLiteral("score"), 2.0}, {QStringLiteral("n"), 20}}), {}},
        {with({{QStringLiteral("score"), 1.0}, {QStringLiteral("n"), 20}}),
         {QStringLiteral("table Rules"), QStringLiteral("n is at most ten times the score")}},
        {with({{QStringLiteral("kind"), QStringLiteral("Z")}}), {}},
        {with({{QStringLiteral("kind"), QStringLiteral("w")}}),
         {QStringLiteral("column kind"), QStringLiteral("kind is x, y or z")}},
        {with({{QStringLiteral("word"), QStringLiteral("abcd")}}), {}},
        {with({{QStringLiteral("word"), QStringLiteral("abcde")}}),
         {QStringLiteral("column word"), QStringLiteral("a short word")}},
        {with({{QStringLiteral("word"), QStringLiteral("ab1")}}),
         {QStringLiteral("column word"), QStringLiteral("a short word")}},
        {with({{QStringLiteral("word"), QString()}}),
         {QStringLiteral("column word"), QStringLiteral("zero-length")}},
        {with({{QStringLiteral("note"), QString()}}), {}},
        {with({{QStringLiteral("since"), y1999}}),
         {QStringLiteral("column since"), QStringLiteral("not before 2000")}},
        {with({{QStringLiteral("since"), y1999.addDays(1)}}), {}},
    };
    // Counts the rows that went in, to be compared with the table afterwards, so a case can be
    // added without changing a number elsewhere.
    int accepted = 0;
    for (const auto& c : cases) {
        if (c.refusal.isEmpty()) {
            EXPECT_NO_THROW(db->insertRow(t, c.values));
            ++accepted;
        } else {
            expectRefused(*db, t, c.values, c.refusal);
        }
    }
    // Refused rows were mixed in with accepted ones, so an equal count also shows that none of
    // them left a row behind.
    EXPECT_EQ(db->readAll(t).rows.size(), size_t(accepted));
    // Updates: the set columns' rules and the table's rule.
    expectStatementRefused(
        *db, QStringLiteral("update Rules set code = 'C12' where n = '5'"),
        {QStringLiteral("column code"), QStringLiteral("code is A and two digits")});
    // The row with code "a12" has n of 5 from the base values. The number is written as text in
    // the SQL and must be converted before the rule is tested, for 0 fails ">0".
    expectStatementRefused(*db, QStringLiteral("update Rules set n = '0' where code = 'a12'"),
                           {QStringLiteral("column n"), QStringLiteral("n is 1 to 99")});
    // This row was stored with a score of 2, so 21 exceeds 2 * 10. The statement does not mention
    // score: the table's rule has to be tested on the whole new row and not on the set columns
    // alone.
    expectStatementRefused(*db, QStringLiteral("update Rules set n = '21' where n = '20'"),
                           {QStringLiteral("table Rules"), QStringLiteral("ten times")});
    // n of 20 is used to find the row whose word is to be emptied; AllowZeroLength is off for that
    // column and holds for updates as for inserts.
    expectStatementRefused(*db, QStringLiteral("update Rules set word = '' where n = '20'"),
                           {QStringLiteral("column word"), QStringLiteral("zero-length")});
    EXPECT_EQ(db->execute(QStringLiteral("update Rules set code = 'A99' where code = 'a12'")), 1);
    db.reset();
    expectSoundFile(path);
    EXPECT_EQ(mdbExport(path, t).rows.size(), size_t(accepted));
    expectReadersAgree(path, t);
    // The system catalog is compared as well, since creating a table writes to it and the outside
    // readers depend on it to find the table.
    expectReadersAgree(path, QStringLiteral("MSysObjects"));
}

TEST(EngineMadeRulesTest, ARuleTheEngineCannotEvaluateRefusesEveryWrite) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("unknown.mdb"));
    auto db = Database::create(path);
    TableDef t = rulesTable();
    t.name = QStringLiteral("Odd");
    // The fields in order are column, default, required, zero-length, rule and text. This single
    // entry replaces the whole list, so no other column's rule can cause a refusal.
    t.properties = {ColumnProperties{QStringLiteral("since"),
                                     {},
                                     false,
                                     {},
                                     QStringLiteral("IsDate([since])"),
                                     QStringLiteral("a date")}};
    // Without this the table's rule from rulesTable() would stay in force and could blur which
    // rule refuses the write.
    t.validationRule.clear();
    // Creating the table succeeds although its rule cannot be evaluated. The refusal is due when a
    // row is written, as with a table that Access made.
    db->createTable(t);
    TableDef u = rulesTable();
    u.name = QStringLiteral("OddTable");
    u.properties.clear();
    // The same situation for a rule on the table, with the columns' rules cleared so that this is
    // the one left.
    u.validationRule = QStringLiteral("DCount(\"*\", \"Rules\") < 10");
    db->createTable(u);
    // The insert gives n and leaves "since" NULL, and is refused all the same: a rule that cannot
    // be evaluated cannot be said to hold for any value. The message has to carry the rule, the
    // function it fails on and what the engine will not do.
    expectRefused(*db, QStringLiteral("Odd"), {{QStringLiteral("n"), 1}},
                  {QStringLiteral("column since"), QStringLiteral("IsDate([since])"),
                   QStringLiteral("function IsDate()"), QStringLiteral("does not write")});
    expectRefused(*db, QStringLiteral("OddTable"), {{QStringLiteral("n"), 1}},
                  {QStringLiteral("DCount"), QStringLiteral("does not write")});
    // The table is empty, because the insert above was refused, and the update sets a column
    // without a rule. It must be refused even so, which shows that the refusal does not wait for a
    // matching row.
    expectStatementRefused(*db, QStringLiteral("update Odd set n = '2' where n = '1'"),
                           {QStringLiteral("table Odd"), QStringLiteral("IsDate")});
    EXPECT_EQ(db->readAll(QStringLiteral("Odd")).rows.size(), 0u) << "reads still work";
}

TEST(EngineMadeRulesTest, PropertiesANewTableCannotKeepAreRefusedByteIdentical) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("refused.mdb"));
    auto db = Database::create(path);
    // Taken once, after the empty database is made. Each case below must leave the file equal to
    // this, so a half-made table from one case cannot go unnoticed in the next.
    const QByteArray before = fileHash(path);
    auto table = [](std::vector<ColumnProperties> props) {
        TableDef t = rulesTable();
        t.properties = std::move(props);
        return t;
    };
    // The rule means the same as ">0": the 600 spaces make it 602 characters long without changing
    // what it tests, so length is the one ground for refusing it.
    ColumnProperties longRule;
    longRule.column = QStringLiteral("n");
    longRule.validationRule = QStringLiteral(">0") + QString(600, u' ');
    // In the second case "n" and "N" are the same column, since column names are compared without
    // regard to case.
    const std::vector<std::pair<TableDef, const char*>> cases = {
        {table(
             {ColumnProperties{QStringLiteral("nosuch"), QStringLiteral("0"), false, {}, {}, {}}}),
         "column nosuch, which the table lacks"},
        {table({ColumnProperties{QStringLiteral("n"), QStringLiteral("0"), false, {}, {}, {}},
                ColumnProperties{QStringLiteral("N"), QStringLiteral("1"), false, {}, {}, {}}}),
         "given twice"},
        {table({longRule}), "more than the engine writes"},
    };
    for (const auto& [def, reason] : cases) {
        try {
            db->createTable(def);
            ADD_FAILURE() << "created: " << reason;
        } catch (const JetError& e) {
            EXPECT_NE(e.text().indexOf(QLatin1String(reason)), -1) << e.what();
            EXPECT_NE(e.text().indexOf(QStringLiteral("table Rules")), -1) << e.what();
        }
        // Compared inside the loop, so that a changed file is reported with the case that changed
        // it.
        EXPECT_EQ(fileHash(path), before) << reason;
    }
}

TEST(EngineMadeDefaultsTest, ConstantsAndClockFunctionsAreApplied) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.mdb"));
    auto db = Database::create(path);
    TableDef t;
    t.name = QStringLiteral("Defaults");
    auto col = [](const char* n, ColumnType type) {
        ColumnDef c;
        c.name = QString::fromLatin1(n);
        c.type = type;
        return c;
    };
    t.columns = {col("key", ColumnType::Text),        col("txt", ColumnType::Text),
                 col("quoted", ColumnType::Text),     col("numtext", ColumnType::Text),
                 col("flag", ColumnType::Boolean),    col("neg", ColumnType::LongInteger),
                 col("real", ColumnType::Double),     col("day", ColumnType::DateTime),
                 col("moment", ColumnType::DateTime), col("clock", ColumnType::DateTime),
                 col("fixed", ColumnType::DateTime),  col("memo", ColumnType::Memo)};
    auto def = [](const char* c, const char* v) {
        ColumnProperties p;
        p.column = QString::fromLatin1(c);
        p.defaultValue = QString::fromUtf8(v);
        return p;
    };
    // The forms differ on purpose: text in either kind of quotes, a doubled quote inside single
    // ones, a number for a text column, and a function with and without a leading "=". The default
    // for "memo" is zero-length text, which must not end up as NULL.
    t.properties = {def("txt", "\"n/a\""),  def("quoted", "'it''s'"),
                    def("numtext", "0"),    def("flag", "Yes"),
                    def("neg", "-5"),       def("real", "2.5"),
                    def("day", "Date()"),   def("moment", "=Now()"),
                    def("clock", "Time()"), def("fixed", "#2024-02-29 13:45:00#"),
                    def("memo", "\"\"")};
    db->createTable(t);
    // The clock is read on both sides of the insert, so the stored times can be checked against a
    // span and not against one exact moment.
    const QDateTime before = QDateTime::currentDateTime();
    const auto row =
        db->insertRow(QStringLiteral("Defaults"), {{QStringLiteral("key"), QStringLiteral("k")}});
    const QDateTime after = QDateTime::currentDateTime();
    EXPECT_EQ(row[1], QVariant(QStringLiteral("n/a")));
    EXPECT_EQ(row[2], QVariant(QStringLiteral("it's")));
    EXPECT_EQ(row[3], QVariant(QStringLiteral("0")));
    EXPECT_EQ(row[4], QVariant(true));
    EXPECT_EQ(row[5], QVariant(-5));
    EXPECT_EQ(row[6].toDouble(), 2.5);
    const QDate today = row[7].toDateTime().date();
    // If midnight falls between the two readings, either date is right.
    EXPECT_TRUE(today == before.date() || today == after.date());
    EXPECT_EQ(row[7].toDateTime().time(), QTime(0, 0));
    const QDateTime moment = row[8].toDateTime();
    // The engine hands back local wall-clock time labelled as UTC. The two readings are relabelled
    // the same way, not converted, since otherwise the comparison would be off by the machine's
    // offset from UTC.
    const QDateTime localBefore(before.date(), before.time(), Qt::UTC),
        localAfter(after.date(), after.time(), Qt::UTC);
    // A second of slack on either side leaves room for a stored time that does not keep the
    // milliseconds.
    EXPECT_GE(moment, localBefore.addSecs(-1));
    EXPECT_LE(moment, localAfter.addSecs(1));
    // A time without a date is stored on day zero of Access's calendar, 1899-12-30.
    EXPECT_EQ(row[9].toDateTime().date(), QDate(1899, 12, 30));
    EXPECT_EQ(row[10].toDateTime(), QDateTime(QDate(2024, 2, 29), QTime(13, 45), Qt::UTC));
    // Compared as a QVariant holding text, so NULL, which is an invalid QVariant, would not pass
    // for zero-length text.
    EXPECT_EQ(row[11], QVariant(QString()));
    db.reset();
    const auto r = exportedRow(path, QStringLiteral("Defaults"), 0, QStringLiteral("k"));
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.at(QStringLiteral("txt")), QStringLiteral("n/a"));
    EXPECT_EQ(r.at(QStringLiteral("quoted")), QStringLiteral("it's"));
    EXPECT_EQ(r.at(QStringLiteral("flag")), QStringLiteral("1"));
    EXPECT_EQ(r.at(QStringLiteral("neg")), QStringLiteral("-5"));
    EXPECT_EQ(r.at(QStringLiteral("fixed")), QStringLiteral("2024-02-29 13:45:00"));
    expectSoundFile(path);
    expectReadersAgree(path, QStringLiteral("Defaults"));
}

TEST(EngineMadeDefaultsTest, OtherDefaultExpressionsRefuseTheInsertThatNeedsThem) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("odd-defaults.mdb"));
    auto db = Database::create(path);
    TableDef t;
    t.name = QStringLiteral("OddDefaults");
    ColumnDef a;
    a.name = QStringLiteral("a");
    a.type = ColumnType::LongInteger;
    // The columns are all copies of "a" and so long integers, which is what makes a text default
    // and a fractional one unusable for them.
    ColumnDef b = a;
    b.name = QStringLiteral("b");
    ColumnDef c = a;
    c.name = QStringLiteral("c");
    ColumnDef d = a;
    d.name = QStringLiteral("d");
    t.columns = {a, b, c, d};
    auto def = [](const char* col, const char* v) {
        ColumnProperties p;
        p.column = QString::fromLatin1(col);
        p.defaultValue = QString::fromUtf8(v);
        return p;
    };
    // Column "a" has no default at all. The other three fail for different reasons: an expression
    // over another column, text for a number, and 1.5, which must be refused and not rounded.
    t.properties = {def("b", "[a] + 1"), def("c", "\"text\""), def("d", "1.5")};
    // As with rules, the table can be created with defaults that the engine cannot apply; they
    // come up when an insert needs one.
    db->createTable(t);
    const QString name = QStringLiteral("OddDefaults");
    const std::vector<QVariant> all = {1, 2, 3, 4};
    struct Case {
        const char* leftOut;
        QStringList refusal;
    };
    // The message puts the default in quotes. The one for "c" has quotes of its own, so two stand
    // together in the expected text.
    const std::vector<Case> cases = {
        {"b",
         {QStringLiteral("column b"), QStringLiteral("\"[a] + 1\""), QStringLiteral("constant")}},
        {"c", {QStringLiteral("column c"), QStringLiteral("\"\"text\"\""), QStringLiteral("kind")}},
        {"d",
         {QStringLiteral("column d"), QStringLiteral("\"1.5\""), QStringLiteral("whole number")}},
    };
    // Leaves out one column and gives the rest, so just one default is needed and the refusal must
    // name that column.
    for (const auto& cs : cases) {
        std::vector<std::pair<QString, QVariant>> values;
        for (const char* n : {"a", "b", "c", "d"})
            if (qstrcmp(n, cs.leftOut) != 0)
                values.emplace_back(QString::fromLatin1(n), 1);
        expectRefused(*db, name, values, cs.refusal);
    }
    // Set explicitly, the column needs no default.
    db->insertRow(name, {{QStringLiteral("a"), 1},
                         {QStringLiteral("b"), 2},
                         {QStringLiteral("c"), 3},
                         {QStringLiteral("d"), 4}});
    expectSoundFile(path);
}

TEST(EngineMadeDefaultsTest, ACardTableWithDefaultsAndRequiredColumns) {
    // The card product's Details table as a school's may be set up: the
    // pass names some columns and leaves the rest to the database.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Patron.mdb"));
    auto db = Database::create(path);
    TableDef t;
    t.name = QStringLiteral("Details");
    ColumnDef id;
    id.name = QStringLiteral("ID");
    id.type = ColumnType::LongInteger;
    // The inserts below do not name ID; the engine is left to number the row.
    id.autoNumber = true;
    t.columns.push_back(id);
    for (int i = 1; i <= 10; ++i) {
        ColumnDef c;
        c.name = QStringLiteral("field%1").arg(i);
        t.columns.push_back(c);
    }
    for (const char* n : {"PhotoConsent", "ParentConsent", "queued"}) {
        ColumnDef c;
        c.name = QString::fromLatin1(n);
        c.type = ColumnType::Boolean;
        t.columns.push_back(c);
    }
    ColumnDef ordered;
    ordered.name = QStringLiteral("Dateordered");
    ordered.maxChars = 50;
    t.columns.push_back(ordered);
    // field1 and field2 are required and refuse zero-length text as well, two separate checks that
    // are tried separately below. The other three entries carry nothing but a default.
    t.properties = {{QStringLiteral("field1"), {}, true, false, {}, {}},
                    {QStringLiteral("field2"), {}, true, false, {}, {}},
                    {QStringLiteral("field10"), QStringLiteral("\"Student\""), false, {}, {}, {}},
                    {QStringLiteral("queued"), QStringLiteral("True"), false, {}, {}, {}},
                    {QStringLiteral("Dateordered"), QStringLiteral("\"none\""), false, {}, {}, {}}};
    IndexDef pk;
    pk.name = QStringLiteral("PrimaryKey");
    pk.columns = {{QStringLiteral("ID"), true}};
    pk.primaryKey = true;
    t.indexes = {pk};
    db->createTable(t);
    const auto row = db->insertRow(QStringLiteral("Details"),
                                   {{QStringLiteral("field1"), QStringLiteral("S1")},
                                    {QStringLiteral("field2"), QStringLiteral("Smith")}});
    // ID is at 0 and field1 to field10 at 1 to 10. PhotoConsent and ParentConsent follow at 11 and
    // 12, which puts queued at 13 and Dateordered at 14.
    EXPECT_EQ(row[10], QVariant(QStringLiteral("Student")));
    EXPECT_EQ(row[13], QVariant(true));
    EXPECT_EQ(row[14], QVariant(QStringLiteral("none")));
    // field2 has no default to fall back on, so leaving it out makes it NULL and the Required
    // check applies.
    expectRefused(*db, QStringLiteral("Details"),
                  {{QStringLiteral("field1"), QStringLiteral("S2")}},
                  {QStringLiteral("column field2"), QStringLiteral("required")});
    // An empty text is a value and so passes Required; it is AllowZeroLength that has to stop it.
    expectRefused(
        *db, QStringLiteral("Details"),
        {{QStringLiteral("field1"), QStringLiteral("S2")}, {QStringLiteral("field2"), QString()}},
        {QStringLiteral("column field2"), QStringLiteral("zero-length")});
    db.reset();
    // Position 1 is field1, as ID comes first.
    const auto r = exportedRow(path, QStringLiteral("Details"), 1, QStringLiteral("S1"));
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.at(QStringLiteral("field10")), QStringLiteral("Student"));
    EXPECT_EQ(r.at(QStringLiteral("queued")), QStringLiteral("1"));
    // Checks that the properties were stored in a form mdb-prop reads in the same way, not just in
    // one the engine can read back itself.
    expectSameProperties(path, QStringLiteral("Details"));
    expectSoundFile(path);
    expectReadersAgree(path, QStringLiteral("Details"));
}

}  // namespace
