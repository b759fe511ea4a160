// The values an update statement sets and compares in each column kind: the
// quoted text converted to the column's kind as Jet converts it (the table of
// forms is in docs/jet_format.md), or the statement refused, naming the
// column, the text and the kind, with every byte of the file kept. Each set
// value is read back by the engine and by both outside readers.
#include "jet/database.h"
#include "testing/jet/engine_text.h"
#include "testing/jet/file_checks.h"
#include "testing/outside_readers.h"
#include "testing/sample_files.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

namespace tellavo::jet {
namespace {

struct LiteralCase {
    const char* name;
    const char* column;
    const char* literal;  // as the statement writes it
    // The value read back in the outside readers' text forms, nullptr for
    // NULL; or, when `refused`, a part of the refusal besides the column,
    // the text and the kind.
    const char* expected;
    bool refused = false;
};

void PrintTo(const LiteralCase& c, std::ostream* os) {
    *os << c.name << ": set " << c.column << " = " << c.literal;
}

TableDef kindsTable() {
    TableDef t;
    t.name = QStringLiteral("Kinds");
    ColumnDef dec{QStringLiteral("dec"), ColumnType::Numeric};
    dec.precision = 10;
    dec.scale = 2;
    t.columns = {{QStringLiteral("k"), ColumnType::Text, 20},
                 {QStringLiteral("b"), ColumnType::Byte},
                 {QStringLiteral("i"), ColumnType::Integer},
                 {QStringLiteral("l"), ColumnType::LongInteger},
                 {QStringLiteral("cur"), ColumnType::Currency},
                 {QStringLiteral("sng"), ColumnType::Single},
                 {QStringLiteral("dbl"), ColumnType::Double},
                 dec,
                 {QStringLiteral("dt"), ColumnType::DateTime},
                 {QStringLiteral("g"), ColumnType::Guid},
                 {QStringLiteral("yn"), ColumnType::Boolean},
                 {QStringLiteral("t"), ColumnType::Text, 50}};
    return t;
}

const char* const kGuid = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";

// The kind's name as the refusal gives it.
QString kindOf(const char* column) {
    const QString c = QString::fromLatin1(column);
    for (const auto& col : kindsTable().columns) {
        if (col.name == c) {
            switch (col.type) {
                case ColumnType::Byte:
                    return QStringLiteral("Byte");
                case ColumnType::Integer:
                    return QStringLiteral("Integer");
                case ColumnType::LongInteger:
                    return QStringLiteral("Long Integer");
                case ColumnType::Currency:
                    return QStringLiteral("Currency");
                case ColumnType::Single:
                    return QStringLiteral("Single");
                case ColumnType::Double:
                    return QStringLiteral("Double");
                case ColumnType::Numeric:
                    return QStringLiteral("Decimal");
                case ColumnType::DateTime:
                    return QStringLiteral("Date/Time");
                case ColumnType::Guid:
                    return QStringLiteral("Replication ID");
                default:
                    return QString();
            }
        }
    }
    return QString();
}

std::vector<LiteralCase> Cases() {
    return {
        // Byte, Integer, Long Integer: whole numbers; a fraction rounds to
        // the nearest, a half to the even one; -1 and 0 and the flag words.
        {"ByteInRange", "b", "'255'", "255"},
        {"ByteWithBlanks", "b", "' 7 '", "7"},
        {"ByteHalfRoundsToEven", "b", "'2.5'", "2"},
        {"ByteHalfRoundsUpToEven", "b", "'3.5'", "4"},
        {"ByteOutOfRange", "b", "'256'", "outside the range", true},
        {"ByteNegative", "b", "'-1'", "outside the range", true},
        {"ByteWord", "b", "'seven'", "", true},
        {"ByteEmptyIsNull", "b", "''", nullptr},
        {"IntegerLowest", "i", "'-32768'", "-32768"},
        {"IntegerExponent", "i", "'1e3'", "1000"},
        {"IntegerFlag", "i", "-1", "-1"},
        {"IntegerOutOfRange", "i", "'32768'", "outside the range", true},
        {"LongHighest", "l", "'2147483647'", "2147483647"},
        {"LongOutOfRange", "l", "'2147483648'", "outside the range", true},
        {"LongTrailingLetters", "l", "'12abc'", "", true},
        // Currency: four decimal places, more are rounded.
        {"CurrencyDecimal", "cur", "'12.5'", "12.5000"},
        {"CurrencyRounded", "cur", "'1234567.12345'", "1234567.1235"},
        {"CurrencyNegativeLeadingPoint", "cur", "'-.25'", "-0.2500"},
        {"CurrencyCommaIsNoPoint", "cur", "'1,5'", "", true},
        {"CurrencyOutOfRange", "cur", "'9.3e14'", "outside the range", true},
        {"CurrencyFlag", "cur", "yes", "", true},
        // Single and Double.
        {"SingleDecimal", "sng", "'1.5'", "1.5"},
        {"SingleLargest", "sng", "'3.4e38'", "3.4e+38"},
        {"SingleOverflows", "sng", "'1e39'", "outside the range", true},
        {"DoubleExponent", "dbl", "'-2.5E-3'", "-0.0025"},
        {"DoubleOverflows", "dbl", "'1e309'", "out of range", true},
        {"DoubleNotANumber", "dbl", "'NaN'", "", true},
        // Decimal (precision 10, scale 2): exact, rounded half away from zero.
        {"DecimalRounded", "dec", "'12.345'", "12.35"},
        {"DecimalNegativeRounded", "dec", "'-0.005'", "-0.01"},
        {"DecimalAllDigits", "dec", "'12345678.9'", "12345678.9"},
        {"DecimalTooManyDigits", "dec", "'123456789.1'", "precision of 10", true},
        {"DecimalExponent", "dec", "'1e2'", "100"},
        {"DecimalDigitsOfAnotherScript", "dec", "'\u0661\u0662'", "", true},
        {"LongDigitsOfAnotherScript", "l", "'\u0661\u0662'", "", true},
        // Date/Time: without a reader of the user's forms, the ISO form.
        {"DateIso", "dt", "'2010-04-01'", "2010-04-01 00:00:00"},
        {"DateIsoWithTime", "dt", "'2010-04-01 13:45:10'", "2010-04-01 13:45:10"},
        {"DateNoSuchDay", "dt", "'2010-02-30'", "", true},
        {"DateWord", "dt", "'soon'", "", true},
        {"DateEmptyIsNull", "dt", "''", nullptr},
        // Replication ID: a GUID in braces, any case.
        {"GuidInBraces", "g", "'{6F9619FF-8B86-D011-B42D-00C04FC964FF}'", kGuid},
        {"GuidSmallLetters", "g", "'{6f9619ff-8b86-d011-b42d-00c04fc964ff}'", kGuid},
        {"GuidWithoutBraces", "g", "'6F9619FF-8B86-D011-B42D-00C04FC964FF'", "in braces", true},
        {"GuidMalformed", "g", "'{6F9619FF-8B86}'", "in braces", true},
    };
}

// A GUID as its 32 hex digits: mdb-reader gives it without braces, mdb-export
// as the hex of its braced text (it shows the kind as binary), with no dash
// before the last group.
QString guidForm(const QString& v) {
    QString t = v;
    if ((t.size() == 74 || t.size() == 76) && t.startsWith(QLatin1String("7B")))
        t = QString::fromLatin1(QByteArray::fromHex(t.toLatin1()));
    t.remove(u'{');
    t.remove(u'}');
    t.remove(u'-');
    return t.size() == 32 ? t.toLower() : QString();
}

// The readers' forms of numbers differ in their trailing zeros.
bool sameValue(const QString& a, const QString& b) {
    if (a.isNull() || b.isNull())
        return a.isNull() == b.isNull();
    if (!guidForm(a).isEmpty() || !guidForm(b).isEmpty())
        return guidForm(a) == guidForm(b);
    bool okA = false, okB = false;
    const double x = a.toDouble(&okA), y = b.toDouble(&okB);
    if (okA && okB)
        return x == y || std::fabs(x - y) <= 1e-6 * std::max(std::fabs(x), std::fabs(y));
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

class StatementLiteral : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(StatementLiteral, ConvertsToTheColumnsKindOrRefusesByteIdentical) {
    const LiteralCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kinds.mdb"));
    {
        auto db = Database::create(path);
        db->createTable(kindsTable());
        db->insertRow(QStringLiteral("Kinds"),
                      {{QStringLiteral("k"), QStringLiteral("row")},
                       {QStringLiteral("b"), 1},
                       {QStringLiteral("dt"), QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC)}});
    }
    const QString sql = QStringLiteral("update Kinds set %1 = %2 where k = 'row'")
                            .arg(QLatin1String(c.column), QString::fromUtf8(c.literal));
    const QByteArray before = testing::fileHash(path);
    auto db = Database::open(path);
    if (c.refused) {
        try {
            db->execute(sql);
            ADD_FAILURE() << "accepted";
        } catch (const JetError& e) {
            const QString text = e.text();
            EXPECT_TRUE(text.contains(QStringLiteral("column %1:").arg(QLatin1String(c.column))))
                << e.what();
            EXPECT_TRUE(text.contains(QString::fromUtf8(c.literal))) << e.what();
            EXPECT_TRUE(text.contains(kindOf(c.column))) << e.what();
            EXPECT_TRUE(text.contains(QString::fromUtf8(c.expected))) << e.what();
        }
        db.reset();
        EXPECT_EQ(testing::fileHash(path), before);
        return;
    }
    ASSERT_EQ(db->execute(sql), 1);
    db.reset();
    const QString want = c.expected ? QString::fromUtf8(c.expected) : QString();
    const int col = int(testing::engineTable(path, QStringLiteral("Kinds"))
                            .columns.indexOf(QString::fromLatin1(c.column)));
    const QString ours = testing::engineTable(path, QStringLiteral("Kinds")).rows.at(0).at(col);
    EXPECT_TRUE(sameValue(ours, want)) << ours.toStdString() << " read back";
    const QString exported = testing::mdbExport(path, QStringLiteral("Kinds")).rows.at(0).at(col);
    EXPECT_TRUE(sameValue(exported, want)) << exported.toStdString() << " by mdb-export";
    testing::expectSoundFile(path);
    // The value as stored is found again by a statement naming it.
    if (c.expected) {
        db = Database::open(path);
        EXPECT_EQ(db->execute(QStringLiteral("update Kinds set t = 'found' where %1 = %2")
                                  .arg(QLatin1String(c.column), QString::fromUtf8(c.literal))),
                  1);
        db.reset();
    }
    QString why;
    if (!testing::mdbReaderAvailable(&why))
        GTEST_SKIP() << "not cross-checked with the npm mdb-reader: " << why.toStdString();
    const QString viaNode = testing::mdbReader(path, QStringLiteral("Kinds")).rows.at(0).at(col);
    EXPECT_TRUE(sameValue(viaNode, want)) << viaNode.toStdString() << " by mdb-reader";
}

INSTANTIATE_TEST_SUITE_P(Kinds, StatementLiteral, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Yes/No and text columns take what they took before: the flag words and
// -1 and 0 in a Yes/No column, quoted text in a text column.
TEST(StatementLiteralKinds, YesNoTakesFlagsAndTextTakesQuotedText) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kinds.mdb"));
    auto db = Database::create(path);
    db->createTable(kindsTable());
    db->insertRow(QStringLiteral("Kinds"), {{QStringLiteral("k"), QStringLiteral("row")}});
    for (const char* flag : {"yes", "-1", "TRUE"}) {
        EXPECT_EQ(db->execute(QStringLiteral("update Kinds set yn = %1 where k = 'row'")
                                  .arg(QLatin1String(flag))),
                  1);
        EXPECT_EQ(db->readAll(QStringLiteral("Kinds")).rows.at(0).at(10), QVariant(true)) << flag;
    }
    EXPECT_THROW(db->execute(QStringLiteral("update Kinds set yn = 'yes' where k = 'row'")),
                 JetError);
    EXPECT_THROW(db->execute(QStringLiteral("update Kinds set t = yes where k = 'row'")), JetError);
}

// With a reader of the user's forms given, a quoted date is read by it
// (here day, month, year), and ISO text only when it reads it so.
TEST(StatementLiteralKinds, DatesAreReadByTheReaderTheDatabaseIsGiven) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kinds.mdb"));
    auto db = Database::create(path);
    db->createTable(kindsTable());
    db->insertRow(QStringLiteral("Kinds"), {{QStringLiteral("k"), QStringLiteral("row")}});
    db->setDateReader([](const QString& text) -> std::optional<QDateTime> {
        const QDate d = QDate::fromString(text, QStringLiteral("dd/MM/yyyy"));
        if (!d.isValid())
            return std::nullopt;
        return QDateTime(d, QTime(0, 0));
    });
    EXPECT_EQ(db->execute(QStringLiteral("update Kinds set dt = '01/04/2010' where k = 'row'")), 1);
    EXPECT_EQ(db->readAll(QStringLiteral("Kinds")).rows.at(0).at(8).toDateTime().date(),
              QDate(2010, 4, 1));
    EXPECT_EQ(db->execute(QStringLiteral("update Kinds set t = 'x' where dt = '01/04/2010'")), 1);
    try {
        db->execute(QStringLiteral("update Kinds set dt = '2010-04-01' where k = 'row'"));
        ADD_FAILURE() << "accepted";
    } catch (const JetError& e) {
        EXPECT_TRUE(
            e.text().contains(QStringLiteral("column dt: '2010-04-01' does not convert to "
                                             "Date/Time")))
            << e.what();
    }
}

}  // namespace
}  // namespace tellavo::jet
