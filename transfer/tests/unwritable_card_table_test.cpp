// A card database whose Details the engine will not write ends the run at
// the connection to it, as a card database that cannot be opened does: the
// fixed box, the reason on the diagnostic output, no card number issued, no
// log line, and every byte of the file as it was. Each case is a reason the
// engine refuses every write to a table: a text index under another sort
// order (Swedish, or the General order of Access 2010), a damaged table, a
// rule it cannot evaluate, a relationship to a table the file lacks.
#include "jet/engine.h"
#include "testing/jet/card_database.h"
#include "testing/pass/pass_rig.h"
#include "testing/sample_files.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace tellavo::transfer {
namespace {

using testing::CardFor;
using testing::PassRig;
using testing::Student;

Student S(const QString& reference) {
    Student s;
    s.reference = reference;
    return s;
}

// The card database of a case: the card product's Details (table) with a
// card for S001 and 40 others (none when it has properties the engine cannot
// keep), in an engine-made file, or in a copy of the
// Access-made card database when `accessMade` is set.
QString MakeCards(const QString& path, const jet::TableDef& table, bool accessMade,
                  const std::function<void(jet::Database&)>& before = {}) {
    std::unique_ptr<jet::Database> db;
    if (accessMade) {
        if (tellavo::testing::copyOfShared(QStringLiteral("generated-Patron-V2000.mdb"), path)
                .isEmpty()) {
            return QStringLiteral("the shared sample folder lacks generated-Patron-V2000.mdb");
        }
        db = jet::Database::open(path);
    } else {
        db = jet::Database::create(path);
        if (before) {
            before(*db);
        }
        db->createTable(table);
    }
    if (!table.properties.empty()) {
        return {};  // a table that takes no row: S001 is new
    }
    db->insertRow(QStringLiteral("Details"), CardFor(S(QStringLiteral("S001"))));
    for (int i = 0; i < 40; ++i) {
        db->insertRow(QStringLiteral("Details"),
                      CardFor(S(QStringLiteral("OTHER%1").arg(i, 3, 10, QChar(u'0')))));
    }
    return {};
}

// Offset in the file of byte `at` of column `column`'s descriptor in the
// table's first definition page (descriptors of 25 bytes follow the table
// block of 63 bytes and the real indexes' counts of 12 bytes each).
qint64 ColumnDescriptorByte(const QString& path, const QString& column, int at) {
    auto db = jet::Database::open(path);
    auto& e = static_cast<jet::Engine&>(*db);
    const jet::TableSchema& s = e.table(QStringLiteral("Details")).schema;
    const int number = s.column(column)->number;
    const QByteArray page = tellavo::testing::bytesAt(path, qint64(s.page) * 4096, 4096);
    const int realIndexes = int(quint8(page[51])) | int(quint8(page[52])) << 8;
    const int columns = int(quint8(page[45])) | int(quint8(page[46])) << 8;
    for (int i = 0; i < columns; ++i) {
        const int d = 63 + 12 * realIndexes + 25 * i;
        if ((int(quint8(page[d + 5])) | int(quint8(page[d + 6])) << 8) == number) {
            return qint64(s.page) * 4096 + d + at;
        }
    }
    return -1;
}

struct UnwritableCase {
    const char* name;
    // Makes Patron.mdb at the path; empty, or why it cannot.
    std::function<QString(const QString& path)> make;
    const char* reason;  // part of the diagnostic
};

void PrintTo(const UnwritableCase& c, std::ostream* os) {
    *os << c.name;
}

QString SortOrder(const QString& path, bool accessMade, int at, const QByteArray& bytes) {
    const QString why = MakeCards(path, tellavo::testing::cardDetailsTable(), accessMade);
    if (!why.isEmpty()) {
        return why;
    }
    const qint64 offset = ColumnDescriptorByte(path, QStringLiteral("field1"), at);
    if (offset < 0) {
        return QStringLiteral("no descriptor of field1");
    }
    tellavo::testing::overwriteBytes(path, offset, bytes);
    return {};
}

std::vector<UnwritableCase> Cases() {
    return {
        {"SwedishSortOrder",
         [](const QString& path) {
             return SortOrder(path, false, 11, QByteArray("\x1D\x04", 2));  // 1053
         },
         "indexed under sort order 1053"},
        {"GeneralSortOrderOfAccess2010InAnAccessMadeFile",
         [](const QString& path) { return SortOrder(path, true, 14, QByteArray(1, '\x01')); },
         "sort order 1033 version 1"},
        {"DamagedTable",
         [](const QString& path) {
             const QString why = MakeCards(path, tellavo::testing::cardDetailsTable(), false);
             tellavo::testing::replaceStoredText(path, QStringLiteral("OTHER017"),
                                                 QStringLiteral("OTHER71X"));
             return why;
         },
         "is damaged, so nothing is written to it"},
        {"CutInsideItsLastPage",
         [](const QString& path) {
             const QString why = MakeCards(path, tellavo::testing::cardDetailsTable(), false);
             tellavo::testing::cutFile(path, QFileInfo(path).size() - 1000);
             return why;
         },
         "not a whole number of 4096-byte pages"},
        {"RuleTheEngineCannotEvaluate",
         [](const QString& path) {
             jet::TableDef t = tellavo::testing::cardDetailsTable();
             jet::ColumnProperties p;
             p.column = QStringLiteral("field4");
             p.validationRule = QStringLiteral("IsDate([field4])");
             t.properties = {p};
             return MakeCards(path, t, false);
         },
         "IsDate"},
        {"RelationshipToATableTheFileLacks",
         [](const QString& path) {
             jet::TableDef t = tellavo::testing::cardDetailsTable();
             jet::RelationshipDef r;
             r.referencedTable = QStringLiteral("YearGroups");
             r.columns = {{QStringLiteral("field8"), QStringLiteral("code")}};
             t.relationships = {r};
             const QString why = MakeCards(path, t, false, [](jet::Database& db) {
                 jet::TableDef years;
                 years.name = QStringLiteral("YearGroups");
                 years.columns = {{QStringLiteral("code"), jet::ColumnType::Text, 20}};
                 years.indexes = {
                     {QStringLiteral("PrimaryKey"), {{QStringLiteral("code"), true}}, true, true}};
                 db.createTable(years);
                 db.insertRow(QStringLiteral("YearGroups"),
                              {{QStringLiteral("code"), QStringLiteral("Year 7")}});
             });
             if (!why.isEmpty()) {
                 return why;
             }
             // The relationship index of Details names the table's definition
             // page; it is made to name page 1, which holds no table.
             quint32 years = 0;
             qint64 at = -1;
             {
                 auto db = jet::Database::open(path);
                 auto& e = static_cast<jet::Engine&>(*db);
                 years = e.table(QStringLiteral("YearGroups")).schema.page;
                 const jet::TableSchema& s = e.table(QStringLiteral("Details")).schema;
                 int n = 0;
                 for (size_t i = 0; i < s.logicalIndexes.size(); ++i) {
                     if (s.logicalIndexes[i].relationship()) {
                         n = int(s.logicalIndexes.size() - i);
                     }
                 }
                 if (s.definitionPages.size() == 1 && n > 0) {
                     at = qint64(s.page) * 4096 + s.logicalIndexesEnd - 28 * n + 17;
                 }
             }
             if (at < 0) {
                 return QStringLiteral("no relationship index found");
             }
             const QByteArray stored = tellavo::testing::bytesAt(path, at, 4);
             if (stored != QByteArray(reinterpret_cast<const char*>(&years), 4)) {
                 return QStringLiteral("the relationship index is not where it was looked for");
             }
             tellavo::testing::overwriteBytes(path, at, QByteArray("\x01\x00\x00\x00", 4));
             return QString();
         },
         "which is no table of the file"},
    };
}

class UnwritableCardTable : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(UnwritableCardTable, EndsAtTheConnectionWithNoCardNumberUsedAndTheFileByteIdentical) {
    const UnwritableCase& c = GetParam();
    PassRig rig;
    const QString why = c.make(rig.mdbPath());
    if (!why.isEmpty()) {
        GTEST_SKIP() << why.toStdString();
    }
    // S001's card has no number and S002 has none: each would be given one.
    rig.students = {S(QStringLiteral("S001")), S(QStringLiteral("S002"))};
    rig.settings.autogenerate = true;
    rig.Prepare();
    const QString lastno = rig.lastno();
    const QByteArray before = tellavo::testing::fileHash(rig.mdbPath());

    ASSERT_TRUE(rig.Run());

    EXPECT_EQ(rig.services.boxes(),
              QStringList({QStringLiteral("error: ") + kCardDatabaseFailedText}));
    EXPECT_TRUE(rig.statements.isEmpty());
    EXPECT_EQ(rig.lastno(), lastno);
    EXPECT_FALSE(QFile::exists(rig.workFolder() + QStringLiteral("/query.log")));
    EXPECT_EQ(tellavo::testing::fileHash(rig.mdbPath()), before);
    ASSERT_EQ(rig.services.diagnostics.size(), 1)
        << rig.services.diagnostics.join(u'\n').toStdString();
    const QString& cause = rig.services.diagnostics.front();
    EXPECT_TRUE(cause.contains(rig.mdbPath())) << cause.toStdString();
    EXPECT_TRUE(cause.contains(QString::fromUtf8(c.reason))) << cause.toStdString();
    // The panel never reported the card database as connected.
    EXPECT_FALSE(rig.panel.lineEvents.join(u'\n').contains(QStringLiteral("done 3")))
        << rig.panel.lineEvents.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Pass, UnwritableCardTable, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tellavo::transfer
