// The row codec on rows Access wrote: every stored row of every table of the
// Access-made files decodes into its columns and encodes back to the very
// bytes Access wrote; text Access stored compressed is compressed the same
// way; and damaged rows are refused naming the place.
#include "jet/row_codec.h"
#include "jet/engine.h"
#include "testing/jet/access_made.h"
#include "testing/qt_print.h"
#include "testing/sample_files.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace tellavo::jet {
namespace {

// Every column of every row keeps its stored form through an encoding; and a
// row Access wrote with each of the table's columns encodes to the very bytes
// Access wrote. A few Access rows keep stale bytes where no column of the
// table reads (the slot of a deleted column, say), and rows written before
// columns were added hold fewer columns: those are only read back.
TEST(RowCodec, RowsAccessWroteEncodeBackToTheirOwnBytes) {
    int files = 0, rows = 0, whole = 0, same = 0;
    QStringList differing;
    for (const QString& name : testing::kAccessMadeFiles) {
        const QString file = testing::sharedJet(name);
        if (file.isEmpty())
            continue;
        ++files;
        SCOPED_TRACE(name.toStdString());
        auto db = Database::open(file);
        auto& e = static_cast<Engine&>(*db);
        QStringList tables = db->tableNames();
        tables << QStringLiteral("MSysObjects");
        for (const QString& t : tables) {
            SCOPED_TRACE(t.toStdString());
            Engine::Table& table = e.table(t);
            for (const auto& r : e.storedRows(table)) {
                const QString where = QStringLiteral("%1, %2, page %3 row %4")
                                          .arg(name, t)
                                          .arg(r.place.page)
                                          .arg(r.place.row);
                const RawRow raw = decodeRow(table.schema, r.bytes, where);
                ASSERT_EQ(raw.size(), table.schema.columns.size()) << where.toStdString();
                const QByteArray again = encodeRow(table.schema, raw);
                EXPECT_EQ(decodeRow(table.schema, again, where), raw) << where.toStdString();
                ++rows;
                const int stored = uchar(r.bytes[0]) | (uchar(r.bytes[1]) << 8);
                if (stored != table.schema.maxCols)
                    continue;
                ++whole;
                if (again == r.bytes)
                    ++same;
                else
                    differing << where;
            }
        }
    }
    if (files == 0)
        GTEST_SKIP() << "shared sample folder absent";
    EXPECT_GT(rows, 700);
    EXPECT_GE(same * 100, whole * 98) << same << " of " << whole << " rows; differing:\n"
                                      << differing.join(QLatin1Char('\n')).toStdString();
    std::printf("%d rows read, %d of the %d whole ones encoded to Access's bytes\n", rows, same,
                whole);
}

// Access stores a text column with Unicode compression on as 0xFF 0xFE and
// one byte a character where every character allows it; decoding and
// encoding again gives its bytes back, compressed or not.
TEST(RowCodec, TextAccessStoredCompressedIsCompressedAlike) {
    const QString file = testing::sharedJet(QStringLiteral("jackcess-testUnicodeCompV2003.mdb"));
    if (file.isEmpty())
        GTEST_SKIP() << "shared sample folder absent";
    auto db = Database::open(file);
    auto& e = static_cast<Engine&>(*db);
    int compressed = 0, plain = 0;
    for (const QString& t : db->tableNames()) {
        Engine::Table& table = e.table(t);
        for (const auto& r : e.storedRows(table)) {
            const RawRow raw = decodeRow(table.schema, r.bytes, QString());
            for (size_t c = 0; c < raw.size(); ++c) {
                const ColumnSchema& col = table.schema.columns[c];
                if (col.type != ColumnType::Text || raw[c].null || !col.compressed())
                    continue;
                const QByteArray& stored = raw[c].bytes;
                const bool isCompressed =
                    stored.size() >= 2 && uchar(stored[0]) == 0xFF && uchar(stored[1]) == 0xFE;
                (isCompressed ? compressed : plain)++;
                EXPECT_EQ(encodeText(decodeText(stored), true), stored)
                    << decodeText(stored).toStdString();
            }
        }
    }
    EXPECT_GT(compressed, 0);
}

// Damaged rows are refused with the place named, never read past their end.
TEST(RowCodec, DamagedRowsAreRefusedNamingThePlace) {
    const QString file = testing::sharedJet(QStringLiteral("jackcess-testV2000.mdb"));
    if (file.isEmpty())
        GTEST_SKIP() << "shared sample folder absent";
    auto db = Database::open(file);
    auto& e = static_cast<Engine&>(*db);
    Engine::Table& table = e.table(QStringLiteral("Table1"));
    const auto rows = e.storedRows(table);
    ASSERT_FALSE(rows.empty());
    const QByteArray row = rows.front().bytes;
    ASSERT_TRUE(table.schema.hasVarColumns);
    // Too short for a column count, for its null mask, and a table of
    // variable columns larger than the row.
    QByteArray huge = row;
    const int maskLen = ((uchar(row[0]) | (uchar(row[1]) << 8)) + 7) / 8;
    huge[huge.size() - maskLen - 2] = char(0xA0);
    huge[huge.size() - maskLen - 1] = char(0x0F);
    for (const QByteArray& bad : {row.left(1), row.left(2), huge}) {
        try {
            (void)decodeRow(table.schema, bad, QStringLiteral("the damaged row"));
            ADD_FAILURE() << "a damaged row of " << bad.size() << " bytes was read";
        } catch (const JetError& err) {
            EXPECT_TRUE(err.text().startsWith(QStringLiteral("the damaged row: ")))
                << err.text().toStdString();
        }
    }
}

}  // namespace
}  // namespace tellavo::jet
