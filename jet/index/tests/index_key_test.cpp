// Entry keys for each column kind, ascending and descending, and the values
// the engine refuses to key.
#include "jet/index/index.h"

#include <gtest/gtest.h>

#include <QDateTime>

namespace tellavo::jet {
namespace {

RealIndexSpec oneColumn(ColumnType type, bool ascending) {
    RealIndexSpec desc;
    desc.columns.push_back({1, type, ascending});
    return desc;
}

struct KeyCase {
    const char* name;
    ColumnType type;
    bool ascending;
    QVariant value;
    const char* hex;
};

// A value as the test tables write it: its type and its text.
std::string variantText(const QVariant& v) {
    if (!v.isValid())
        return "NULL";
    if (v.typeId() == QMetaType::QByteArray)
        return "bytes " + v.toByteArray().toHex(' ').toStdString();
    return std::string(v.typeName()) + " " + ::testing::PrintToString(v.toString().toStdString());
}

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name << ": " << variantText(c.value) << " in a column of type " << int(c.type)
        << (c.ascending ? " ascending" : " descending") << " has the key " << c.hex;
}

class EntryKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(EntryKey, EncodesAsJetDoes) {
    const KeyCase& c = GetParam();
    const QByteArray key = encodeIndexKey(oneColumn(c.type, c.ascending), {c.value});
    EXPECT_EQ(key.toHex(' ').toStdString(), std::string(c.hex));
}

const QVariant kNull;

INSTANTIATE_TEST_SUITE_P(
    Keys, EntryKey,
    ::testing::Values(
        KeyCase{"LongOne", ColumnType::LongInteger, true, 1, "7f 80 00 00 01"},
        KeyCase{"LongMinusOne", ColumnType::LongInteger, true, -1, "7f 7f ff ff ff"},
        KeyCase{"LongDescending", ColumnType::LongInteger, false, 4813, "80 7f ff ed 32"},
        KeyCase{"LongNull", ColumnType::LongInteger, true, kNull, "00"},
        KeyCase{"LongNullDescending", ColumnType::LongInteger, false, kNull, "ff"},
        KeyCase{"IntegerMinusTwo", ColumnType::Integer, true, -2, "7f 7f fe"},
        KeyCase{"IntegerZeroDescending", ColumnType::Integer, false, 0, "80 7f ff"},
        KeyCase{"ByteUnsigned", ColumnType::Byte, true, 200, "7f c8"},
        KeyCase{"ByteDescending", ColumnType::Byte, false, 200, "80 37"},
        KeyCase{"YesAscending", ColumnType::Boolean, true, true, "7f 00"},
        KeyCase{"NoAscending", ColumnType::Boolean, true, false, "7f ff"},
        KeyCase{"YesNoNullIsNo", ColumnType::Boolean, true, kNull, "7f ff"},
        KeyCase{"YesDescending", ColumnType::Boolean, false, true, "80 ff"},
        KeyCase{"DoublePositive", ColumnType::Double, true, 1.0, "7f bf f0 00 00 00 00 00 00"},
        KeyCase{"DoubleNegative", ColumnType::Double, true, -1.0, "7f 40 0f ff ff ff ff ff ff"},
        KeyCase{"DoubleDescending", ColumnType::Double, false, 1.0, "80 40 0f ff ff ff ff ff ff"},
        KeyCase{"SingleOne", ColumnType::Single, true, 1.0, "7f bf 80 00 00"},
        KeyCase{"CurrencyScaled", ColumnType::Currency, true, 1.5, "7f 80 00 00 00 00 00 3a 98"},
        KeyCase{"DateAsDays", ColumnType::DateTime, true,
                QDateTime(QDate(1900, 1, 1), QTime(12, 0)), "7f c0 04 00 00 00 00 00 00"},
        KeyCase{"TextSimple", ColumnType::Text, true, QStringLiteral("abc"), "7f 4a 4c 4d 01 00"},
        KeyCase{"TextCaseFolds", ColumnType::Text, true, QStringLiteral("ABC"),
                "7f 4a 4c 4d 01 00"},
        KeyCase{"TextEmpty", ColumnType::Text, true, QStringLiteral(""), "7f 01 00"},
        KeyCase{"TextDescending", ColumnType::Text, false, QStringLiteral("a"), "80 b5 fe ff 00"},
        KeyCase{"TextAccentFirst", ColumnType::Text, true, QStringLiteral("\u00e9a"),
                "7f 51 4a 01 0e 00"},
        KeyCase{"TextAccentAfterPlain", ColumnType::Text, true, QStringLiteral("e\u00e9"),
                "7f 51 51 01 02 0e 00"},
        KeyCase{"TextHyphenUnprintable", ColumnType::Text, true, QStringLiteral("ab-c"),
                "7f 4a 4c 4d 01 01 01 01 80 0f 06 82 00"},
        KeyCase{"TextNull", ColumnType::Text, true, kNull, "00"}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST(EntryKeyColumns, ColumnsFollowEachOtherInIndexOrder) {
    RealIndexSpec desc;
    desc.columns = {{1, ColumnType::LongInteger, true}, {2, ColumnType::Text, true}};
    EXPECT_EQ(encodeIndexKey(desc, {1, QStringLiteral("a")}).toHex(' ').toStdString(),
              "7f 80 00 00 01 7f 4a 01 00");
}

TEST(EntryKeyText, KeysOnlyTheFirst255Characters) {
    const RealIndexSpec desc = oneColumn(ColumnType::Text, true);
    EXPECT_EQ(encodeIndexKey(desc, {QString(300, u'a')}),
              encodeIndexKey(desc, {QString(255, u'a')}));
    EXPECT_NE(encodeIndexKey(desc, {QString(254, u'a')}),
              encodeIndexKey(desc, {QString(255, u'a')}));
}

TEST(EntryKeyText, KeyOrderIsTextOrder) {
    const RealIndexSpec desc = oneColumn(ColumnType::Text, true);
    const QStringList sorted = {
        QStringLiteral(""),      QStringLiteral("a"),     QStringLiteral("ab"), QStringLiteral("b"),
        QStringLiteral("Smith"), QStringLiteral("Smyth"), QStringLiteral("z")};
    for (qsizetype i = 1; i < sorted.size(); ++i)
        EXPECT_LT(encodeIndexKey(desc, {sorted[i - 1]}), encodeIndexKey(desc, {sorted[i]}))
            << sorted[i - 1].toStdString() << " < " << sorted[i].toStdString();
}

struct RefusalCase {
    const char* name;
    ColumnType type;
    QVariant value;
    const char* reason;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << variantText(c.value) << " in a column of type " << int(c.type) << " is refused: \""
        << c.reason << "\"";
}

class EntryKeyRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(EntryKeyRefusal, NamesTheReason) {
    const RefusalCase& c = GetParam();
    try {
        encodeIndexKey(oneColumn(c.type, true), {c.value});
        FAIL() << "no error";
    } catch (const JetError& e) {
        EXPECT_TRUE(e.text().contains(QString::fromUtf8(c.reason))) << e.text().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, EntryKeyRefusal,
    ::testing::Values(
        RefusalCase{"CharacterWithoutSortCode", ColumnType::Text, QStringLiteral("Ma\u0142gorzata"),
                    "the character U+0142 at position 3 has no known sort code"},
        RefusalCase{"CyrillicText", ColumnType::Text, QStringLiteral("\u041c\u0438\u0440"),
                    "U+041C at position 1"},
        RefusalCase{"TextForLong", ColumnType::LongInteger, QStringLiteral("12"),
                    "where Long Integer is expected"},
        RefusalCase{"LongOutOfRange", ColumnType::LongInteger, QVariant(qint64(1) << 40),
                    "out of range for Long Integer"},
        RefusalCase{"ByteNegative", ColumnType::Byte, -1, "out of range for Byte"},
        RefusalCase{"NumberForText", ColumnType::Text, 5, "where Text is expected"},
        RefusalCase{"BinaryColumn", ColumnType::Binary, QByteArray("x"), "not indexed"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(EntryKeyNulls, IgnoreNullsIndexLeavesOutAllNullRows) {
    RealIndexSpec desc = oneColumn(ColumnType::Text, true);
    desc.flags = 0x02;
    EXPECT_FALSE(indexHoldsRow(desc, {QVariant()}));
    EXPECT_TRUE(indexHoldsRow(desc, {QStringLiteral("")}));
    desc.flags = 0;
    EXPECT_TRUE(indexHoldsRow(desc, {QVariant()}));
}

}  // namespace
}  // namespace tellavo::jet
