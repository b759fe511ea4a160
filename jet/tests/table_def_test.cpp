// Table definitions as Access wrote them: read with their columns in the
// order and with the names an outside reader gives, their page chains, row
// counts, and laid onto pages again to Access's bytes.
#include "jet/table_def.h"
#include "jet/engine.h"
#include "jet/pager.h"
#include "testing/jet/access_made.h"
#include "testing/outside_readers.h"
#include "testing/qt_print.h"

#include <gtest/gtest.h>

namespace tellavo::jet {
namespace {

// What the sample folder's notes say of its files.
struct Known {
    const char* file;
    const char* table;
    quint32 page;
    std::vector<quint32> definitionPages;
    int columns;
};

void PrintTo(const Known& k, std::ostream* os) {
    *os << k.file << ", " << k.table;
}

// Read as mdb-export reads it, and laid onto its pages again as Access laid it.
void expectAsAccessWroteIt(Pager& pager, const TableSchema& s, const QString& file);

class AccessDefinition : public ::testing::TestWithParam<Known> {};

TEST_P(AccessDefinition, IsReadWithItsPagesColumnsAndRows) {
    const Known& k = GetParam();
    const QString file = testing::sharedJet(QString::fromLatin1(k.file));
    if (file.isEmpty())
        GTEST_SKIP() << "shared sample folder absent";
    Pager pager(file);
    const TableSchema s = readTableSchema(pager, k.page, QString::fromLatin1(k.table));
    EXPECT_EQ(s.definitionPages, k.definitionPages);
    EXPECT_EQ(int(s.columns.size()), k.columns);
    expectAsAccessWroteIt(pager, s, file);
}

INSTANTIATE_TEST_SUITE_P(
    SampleNotes, AccessDefinition,
    ::testing::Values(Known{"jackcess-test2V2000.mdb", "MSP_PROJECTS", 15, {15, 19}, 74},
                      Known{"jackcess-testV2000.mdb", "Table2", 30, {30, 708}, 89}));

// Every table of every Access-made file.
TEST(AccessDefinitions, EveryTableIsReadAsMdbExportReadsItAndLaidOutAsAccessDid) {
    int tables = 0;
    for (const QString& name : testing::kAccessMadeFiles) {
        const QString file = testing::sharedJet(name);
        if (file.isEmpty())
            continue;
        auto db = Database::open(file);
        auto& e = static_cast<Engine&>(*db);
        for (const QString& t : db->tableNames()) {
            SCOPED_TRACE((name + QStringLiteral(", ") + t).toStdString());
            expectAsAccessWroteIt(e.pager(), e.table(t).schema, file);
            ++tables;
        }
    }
    if (tables == 0)
        GTEST_SKIP() << "shared sample folder absent";
}

void expectAsAccessWroteIt(Pager& pager, const TableSchema& s, const QString& file) {
    // The columns, in order, as mdb-export names them, and its count of rows.
    const testing::TableText outside = testing::mdbExport(file, s.name);
    QStringList names;
    for (const ColumnSchema& c : s.columns)
        names << c.name;
    EXPECT_EQ(names, outside.columns);
    EXPECT_EQ(s.rowCount, outside.rows.size());
    // Laid onto its pages again: Access's bytes, up to where the definition ends.
    const QByteArray definition = readDefinitionBytes(pager, s);
    EXPECT_EQ(definition.size(), s.definitionLength);
    const auto pages = definitionPageBytes(definition, s.definitionPages);
    ASSERT_EQ(pages.size(), s.definitionPages.size());
    int left = definition.size();
    for (size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(s.definitionPages[i]);
        const QByteArray access = pager.readPage(s.definitionPages[i]);
        const int used = i == 0 ? std::min(left, kPageSize) : std::min(left + 8, kPageSize);
        EXPECT_EQ(pages[i].left(used), access.left(used));
        left -= i == 0 ? used : used - 8;
    }
}

}  // namespace
}  // namespace tellavo::jet
