// The Access provider's copy of a table, filled row by row and kept packed:
// row for row, the text forms of the values the engine reads.
#include "platform/dataset.h"
#include "platform/text_forms.h"
#include "testing/jet/access_made.h"
#include "testing/sample_files.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "jet/database.h"

namespace tellavo::platform {
namespace {

using namespace Qt::StringLiterals;

// Through the Access provider: each table read row by row into the copy
// gives, row for row, the text forms of the values the engine reads.
TEST(AccessProviderCopy, ShowsEveryValueTheEngineReads) {
    int cells = 0;
    for (const QString& name : tellavo::testing::kAccessMadeFiles) {
        SCOPED_TRACE(name.toStdString());
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString file = tellavo::testing::copyOfShared(name, dir.filePath(u"Patron.mdb"_s));
        if (file.isEmpty())
            GTEST_SKIP() << "shared sample folder absent";
        std::vector<std::pair<QString, jet::RowSet>> expected;
        {
            auto db = jet::Database::open(file);
            for (const QString& t : db->tableNames())
                if (!t.contains(u' '))  // the statement names it bare
                    expected.emplace_back(t, db->readAll(t));
        }
        TADOConnection connection(u"ADOConnection2"_s);
        connection.setConnectionString(u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source="_s + file);
        connection.setConnected(true);
        for (const auto& [table, rows] : expected) {
            SCOPED_TRACE(table.toStdString());
            TADOQuery query(u"ADOQuery2"_s, &connection);
            query.setSQL(u"select * from "_s + table);
            query.Open();
            ASSERT_EQ(query.RecordCount(), int(rows.rows.size()));
            ASSERT_EQ(query.Columns().size(), rows.columns.size());
            size_t r = 0;
            for (query.First(); !query.Eof(); query.Next(), ++r) {
                for (size_t c = 0; c < rows.columns.size(); ++c) {
                    const TField field = query.FieldByName(rows.columns[c].name);
                    ASSERT_EQ(field.AsString(), textForm(rows.rows[r][c], field.Kind()))
                        << "row " << r << " column " << rows.columns[c].name.toStdString();
                    ++cells;
                }
            }
            EXPECT_EQ(r, rows.rows.size());
        }
    }
    EXPECT_GT(cells, 1000);
}

}  // namespace
}  // namespace tellavo::platform
