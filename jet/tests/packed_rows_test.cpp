// Rows kept packed: every value comes back as it went in, of the same type,
// whatever Access stored and whatever the providers give.
#include "jet/packed_rows.h"

#include "jet/database.h"
#include "testing/jet/access_made.h"
#include "testing/sample_files.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QUuid>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace tellavo::jet {
namespace {

using namespace Qt::StringLiterals;

// The same type and the same value, told apart as a reader would: a null
// text from an empty one, -0.0 from 0.0, a NaN as its bits.
::testing::AssertionResult sameValue(const QVariant& got, const QVariant& put) {
    if (got.isValid() != put.isValid() || got.typeId() != put.typeId())
        return ::testing::AssertionFailure()
               << "type " << got.typeName() << " for " << put.typeName();
    if (!put.isValid())
        return ::testing::AssertionSuccess();
    bool same = got == put;
    switch (put.typeId()) {
        case QMetaType::QString:
            same = same && got.toString().isNull() == put.toString().isNull();
            break;
        case QMetaType::QByteArray:
            same = same && got.toByteArray().isNull() == put.toByteArray().isNull();
            break;
        case QMetaType::Double: {
            const double a = got.toDouble(), b = put.toDouble();
            same = std::memcmp(&a, &b, sizeof a) == 0;
            break;
        }
        case QMetaType::QDateTime:
            same = same && got.toDateTime().timeSpec() == put.toDateTime().timeSpec() &&
                   got.toDateTime().offsetFromUtc() == put.toDateTime().offsetFromUtc() &&
                   got.toDateTime().isNull() == put.toDateTime().isNull();
            break;
        default:
            break;
    }
    if (same)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got.toString().left(80).toStdString()
                                         << " for " << put.toString().left(80).toStdString();
}

TEST(PackedRows, EveryValueOfEveryAccessMadeTableComesBackAsStored) {
    int checked = 0;
    for (const QString& name : tellavo::testing::kAccessMadeFiles) {
        const QString file = tellavo::testing::sharedJet(name);
        if (file.isEmpty())
            GTEST_SKIP() << "shared sample folder absent";
        SCOPED_TRACE(name.toStdString());
        auto db = Database::open(file);
        QStringList tables = db->tableNames();
        tables << u"MSysObjects"_s;  // memo and binary values, NULLs
        for (const QString& t : tables) {
            SCOPED_TRACE(t.toStdString());
            const RowSet all = db->readAll(t);
            PackedRows packed(all.columns.size());
            for (const auto& row : all.rows)
                packed.append(row);
            ASSERT_EQ(packed.size(), all.rows.size());
            for (size_t r = 0; r < all.rows.size(); ++r) {
                const std::vector<QVariant> whole = packed.row(r);
                for (size_t c = 0; c < all.columns.size(); ++c) {
                    ASSERT_TRUE(sameValue(packed.value(r, c), all.rows[r][c]))
                        << "row " << r << " column " << all.columns[c].name.toStdString();
                    ASSERT_TRUE(sameValue(whole[c], all.rows[r][c]));
                    ++checked;
                }
            }
        }
    }
    EXPECT_GT(checked, 1000);
}

TEST(PackedRows, ValuesOfEveryFormComeBackAsPut) {
    const QString latin = QString(70000, u'x') + QStringLiteral("\u00FF");
    const QString wide = QString(70000, u'y') + QStringLiteral("\u0100\U0001F600");
    const QByteArray big(300 * 1024, '\x5A');  // more than a chunk: a block of its own
    const std::vector<QVariant> values = {
        QVariant(),
        QVariant(QString()),
        QVariant(u""_s),
        QVariant(u"O'Neil"_s),
        QVariant(QStringLiteral("Zo\u00EB")),
        QVariant(QStringLiteral("\u0141\u00F3d\u017A")),
        QVariant(QString(QChar(0)) + u"after a zero"_s),
        QVariant(latin),
        QVariant(wide),
        QVariant(true),
        QVariant(false),
        QVariant(0),
        QVariant(std::numeric_limits<int>::min()),
        QVariant(std::numeric_limits<int>::max()),
        QVariant(qlonglong(std::numeric_limits<qint64>::min())),
        QVariant(qlonglong(std::numeric_limits<qint64>::max())),
        QVariant(uint(std::numeric_limits<quint32>::max())),
        QVariant(qulonglong(std::numeric_limits<quint64>::max())),
        QVariant(-0.0),
        QVariant(1234.5678),
        QVariant(std::numeric_limits<double>::infinity()),
        QVariant(std::numeric_limits<double>::quiet_NaN()),
        QVariant(std::numeric_limits<double>::denorm_min()),
        QVariant(1.25f),
        QVariant(QDateTime(QDate(2012, 12, 31), QTime(23, 59, 59, 999))),
        QVariant(QDateTime(QDate(1899, 12, 30), QTime(0, 0))),
        QVariant(QDateTime(QDate(100, 1, 1), QTime(12, 0), Qt::UTC)),
        QVariant(QDateTime(QDate(2026, 3, 1), QTime(8, 30), Qt::OffsetFromUTC, -5 * 3600)),
        QVariant(QDateTime()),
        QVariant(QDate(2009, 7, 8)),
        QVariant(QDate()),
        QVariant(QTime(9, 5, 0, 1)),
        QVariant(QTime()),
        QVariant(QByteArray()),
        QVariant(QByteArray("")),
        QVariant(QByteArray("\0\x01\xFF", 3)),
        QVariant(big),
        QVariant(QUuid(u"{12345678-9abc-def0-1234-56789abcdef0}"_s)),  // no form of its own
    };
    // Each value alone in a row between others, and all in one row, many
    // times over, so that rows span many chunks and stay where they are.
    PackedRows one(3), all(values.size());
    for (int round = 0; round < 40; ++round) {
        for (const QVariant& v : values)
            one.append({QVariant(round), v, QVariant(u"tail"_s)});
        all.append(values);
    }
    for (size_t i = 0; i < one.size(); ++i) {
        const QVariant& put = values[i % values.size()];
        SCOPED_TRACE(::testing::Message() << "row " << i << ", a " << put.typeName());
        ASSERT_TRUE(sameValue(one.value(i, 0), QVariant(int(i / values.size()))));
        ASSERT_TRUE(sameValue(one.value(i, 1), put));
        ASSERT_TRUE(sameValue(one.value(i, 2), QVariant(u"tail"_s)));
    }
    for (size_t r = 0; r < all.size(); ++r)
        for (size_t c = 0; c < values.size(); ++c)
            ASSERT_TRUE(sameValue(all.value(r, c), values[c])) << "row " << r << " column " << c;
    // The long values take their bytes and little more: one byte a
    // character for the text that allows it, two for the other.
    EXPECT_LT(all.heldBytes(), size_t(40 * (70001 + 2 * 70002 + 300 * 1024 + 1024)));

    // Short rows are made up with NULLs; values past the columns are dropped.
    PackedRows two(2);
    two.append({QVariant(u"only"_s)});
    two.append({QVariant(1), QVariant(2), QVariant(3)});
    EXPECT_TRUE(sameValue(two.value(0, 1), QVariant()));
    EXPECT_TRUE(sameValue(two.value(1, 1), QVariant(2)));
    EXPECT_EQ(two.row(1).size(), 2u);
}

}  // namespace
}  // namespace tellavo::jet
