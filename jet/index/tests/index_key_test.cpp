// Entry keys for each column kind, ascending and descending, and the values
// the engine refuses to key.
#include "jet/index/index.h"

#include <gtest/gtest.h>

#include <QDateTime>

namespace tellavo::jet {
namespace {

RealIndexSchema oneColumn(ColumnType type, bool ascending) {
    RealIndexSchema desc;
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

// The rules of text keys, each case worked out by hand from the lines of the
// sort order tables (letters: a 4A, b 4C, c 4D, d 4F, e 51, i 59, k 5C, l 5E,
// m 60, n 62, o 64, r 69, s 6B, u 6F, w 73, z 78; blank 07).
INSTANTIATE_TEST_SUITE_P(
    TextRules, EntryKey,
    ::testing::Values(
        // Trailing blanks are not keyed; leading and inner ones are.
        KeyCase{"TrailingBlanksLeftOut", ColumnType::Text, true, QStringLiteral("Nowak  "),
                "7f 62 64 73 4a 5c 01 00"},
        KeyCase{"LeadingBlanksKept", ColumnType::Text, true, QStringLiteral("  Nowak"),
                "7f 07 07 62 64 73 4a 5c 01 00"},
        KeyCase{"InnerBlankKeptTrailingLeftOut", ColumnType::Text, true,
                QStringLiteral("Anna Maria  "), "7f 4a 62 62 4a 07 60 4a 69 59 4a 01 00"},
        KeyCase{"OnlyBlanksKeyAsEmpty", ColumnType::Text, true, QStringLiteral("   "), "7f 01 00"},
        KeyCase{"TrailingBlankAfterAccent", ColumnType::Text, true, QStringLiteral("\u00e9  "),
                "7f 51 01 0e 00"},
        KeyCase{"TrailingBlanksDescending", ColumnType::Text, false, QStringLiteral("ab  "),
                "80 b5 b3 fe ff 00"},
        // Only U+0020 counts as a blank: a tab (08 03) or a no-break space
        // (08 02) at the end is keyed.
        KeyCase{"TrailingTabKept", ColumnType::Text, true, QStringLiteral("a\t"),
                "7f 4a 08 03 01 00"},
        KeyCase{"TrailingNoBreakSpaceKept", ColumnType::Text, true, QStringLiteral("a\u00a0"),
                "7f 4a 08 02 01 00"},
        // Polish: \u0141 is I 5E,1F and \u015b is I 6B,E: extra codes for
        // slot 0 and slot 9, placeholders 02 between.
        KeyCase{"Polish", ColumnType::Text, true, QStringLiteral("\u0141ukasz Wi\u015bniewski"),
                "7f 5e 6f 5c 4a 6b 78 07 73 59 6b 62 59 51 73 6b 5c 59 01 1f 02 02 02 02 02 02 02 "
                "02 0e 00"},
        KeyCase{"PolishUpperCaseFolds", ColumnType::Text, true,
                QStringLiteral("\u0141UKASZ WI\u015aNIEWSKI"),
                "7f 5e 6f 5c 4a 6b 78 07 73 59 6b 62 59 51 73 6b 5c 59 01 1f 02 02 02 02 02 02 02 "
                "02 0e 00"},
        // CJK ideographs: two-byte simple codes (\u674e B8CB, \u5c0f AD6A,
        // \u9f99 F1A8).
        KeyCase{"Chinese", ColumnType::Text, true, QStringLiteral("\u674e \u5c0f\u9f99"),
                "7f b8 cb 07 ad 6a f1 a8 01 00"},
        KeyCase{"MixedCase", ColumnType::Text, true, QStringLiteral("McDONALD"),
                "7f 60 4d 4f 64 62 4a 5e 4f 01 00"},
        // Unprintables: apostrophe (80) and hyphen (82) and soft hyphen (83)
        // go to their own section; position 7 + 4 * slot with 0x8000 set.
        KeyCase{"Apostrophe", ColumnType::Text, true, QStringLiteral("O'Neil"),
                "7f 64 62 51 59 5e 01 01 01 01 80 0b 06 80 00"},
        KeyCase{"HyphenatedName", ColumnType::Text, true, QStringLiteral("Anne-Marie"),
                "7f 4a 62 62 51 60 4a 69 59 51 01 01 01 01 80 17 06 82 00"},
        KeyCase{"SoftHyphen", ColumnType::Text, true, QStringLiteral("Anne\u00adMarie"),
                "7f 4a 62 62 51 60 4a 69 59 51 01 01 01 01 80 17 06 83 00"},
        // After a two-byte extra code (\u01c4 is I 4F78,0214) the position
        // counts extra-code bytes, not characters.
        KeyCase{"UnprintableAfterLongExtraCode", ColumnType::Text, true, QStringLiteral("\u01c4'"),
                "7f 4f 78 01 02 14 01 01 01 80 0f 06 80 00"},
        // Ignored characters (U+0000, U+FFFE) contribute nothing.
        KeyCase{"IgnoredNul", ColumnType::Text, true, QString::fromUtf16(u"a\0b", 3),
                "7f 4a 4c 01 00"},
        KeyCase{"IgnoredNonCharacter", ColumnType::Text, true, QStringLiteral("a\ufffeb"),
                "7f 4a 4c 01 00"},
        // A combining acute (P C) adds its code to the extra code of the
        // letter before: e + U+0301 keys as the precomposed \u00e9 (I 51,E).
        KeyCase{"CombiningAccentModifiesExtraCode", ColumnType::Text, true,
                QStringLiteral("e\u0301"), "7f 51 01 0e 00"},
        KeyCase{"ModifierBeforeAnyLetter", ColumnType::Text, true, QStringLiteral("\u0301'"),
                "7f 01 0c 01 01 01 80 07 06 80 00"},
        // Flagged characters: \u3041 (Z 7F02, flag 1) keeps its flag bits
        // (10 in the top pair of 0x80 | ...), then the suffix FF 02 80 FF 80.
        KeyCase{"FlaggedKana", ColumnType::Text, true, QStringLiteral("\u3041"),
                "7f 7f 02 01 01 01 a0 ff 02 80 ff 80 00"},
        KeyCase{"FlaggedKanaDescending", ColumnType::Text, false, QStringLiteral("\u3041"),
                "80 80 fd fe fe fe 5f 00 fd 7f 00 7f ff 00"},
        // Surrogates: the high one's code is the unit less 10238, the low
        // one's counts through its block of 1024 leaving out low bytes 00 and
        // 01; each has the extra code 3F (as in the keys Access wrote for
        // emoji in the same library's emoticon file).
        KeyCase{"Emoji", ColumnType::Text, true, QString::fromUtf16(u"a\U0001F600a"),
                "7f 4a b0 3f b6 fc 4a 01 02 3f 3f 00"},
        KeyCase{"IdeographBeyondTheBasicPlane", ColumnType::Text, true,
                QString::fromUtf16(u"\U0002000B"), "7f b0 42 b5 05 01 3f 3f 00"},
        KeyCase{"MemoKeyedAsText", ColumnType::Memo, true, QStringLiteral("Nowak "),
                "7f 62 64 73 4a 5c 01 00"}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST(EntryKeyColumns, ColumnsFollowEachOtherInIndexOrder) {
    RealIndexSchema desc;
    desc.columns = {{1, ColumnType::LongInteger, true}, {2, ColumnType::Text, true}};
    EXPECT_EQ(encodeIndexKey(desc, {1, QStringLiteral("a")}).toHex(' ').toStdString(),
              "7f 80 00 00 01 7f 4a 01 00");
}

TEST(EntryKeyText, KeysOnlyTheFirst255Characters) {
    const RealIndexSchema desc = oneColumn(ColumnType::Text, true);
    EXPECT_EQ(encodeIndexKey(desc, {QString(300, u'a')}),
              encodeIndexKey(desc, {QString(255, u'a')}));
    EXPECT_NE(encodeIndexKey(desc, {QString(254, u'a')}),
              encodeIndexKey(desc, {QString(255, u'a')}));
    // Cut first, then the blanks at the end of what is left are dropped.
    EXPECT_EQ(encodeIndexKey(desc, {QString(250, u'a') + QString(5, u' ') + QStringLiteral("xyz")}),
              encodeIndexKey(desc, {QString(250, u'a')}));
    // The 256th character and later leave no trace in any section.
    EXPECT_EQ(encodeIndexKey(desc, {QString(255, u'a') + QStringLiteral("\u00e9'\u3041")}),
              encodeIndexKey(desc, {QString(255, u'a')}));
    const RealIndexSchema memo = oneColumn(ColumnType::Memo, true);
    EXPECT_EQ(encodeIndexKey(memo, {QString(4000, u'm')}),
              encodeIndexKey(desc, {QString(255, u'm')}));
}

// Every Access-written key the checker knows comes out of the encoder.
TEST(EntryKeyText, GivesTheKeysAccessWrote) {
    const RealIndexSchema desc = oneColumn(ColumnType::Text, true);
    ASSERT_GE(accessWrittenTextKeys().size(), 10u);
    for (const AccessTextKey& k : accessWrittenTextKeys()) {
        EXPECT_EQ(encodeIndexKey(desc, {k.text}).toHex(' ').toStdString(),
                  k.key.toHex(' ').toStdString())
            << k.text.toStdString();
        // Trailing blanks change nothing.
        EXPECT_EQ(encodeIndexKey(desc, {k.text + QStringLiteral("   ")}), k.key);
    }
}

TEST(EntryKeyText, KeyOrderIsTextOrder) {
    const RealIndexSchema desc = oneColumn(ColumnType::Text, true);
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
        // U+E0100 (a variation selector): a high surrogate above U+D8FD,
        // whose codes are not known.
        RefusalCase{"CharacterWithoutSortCode", ColumnType::Text,
                    QString::fromUtf16(u"Ma\U000E0100gorzata"),
                    "the character U+DB40 at position 3 has no known sort code"},
        RefusalCase{"LoneHighSurrogateAbovePlaneThree", ColumnType::Memo,
                    QString::fromUtf16(u"\xdbffx", 2), "U+DBFF at position 1"},
        RefusalCase{"TextForLong", ColumnType::LongInteger, QStringLiteral("12"),
                    "where Long Integer is expected"},
        RefusalCase{"LongOutOfRange", ColumnType::LongInteger, QVariant(qint64(1) << 40),
                    "out of range for Long Integer"},
        RefusalCase{"ByteNegative", ColumnType::Byte, -1, "out of range for Byte"},
        RefusalCase{"NumberForText", ColumnType::Text, 5, "where Text is expected"},
        RefusalCase{"BinaryColumn", ColumnType::Binary, QByteArray("x"), "not indexed"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(EntryKeyNulls, IgnoreNullsIndexLeavesOutAllNullRows) {
    RealIndexSchema desc = oneColumn(ColumnType::Text, true);
    desc.flags = 0x02;
    EXPECT_FALSE(indexHoldsRow(desc, {QVariant()}));
    EXPECT_TRUE(indexHoldsRow(desc, {QStringLiteral("")}));
    desc.flags = 0;
    EXPECT_TRUE(indexHoldsRow(desc, {QVariant()}));
}

}  // namespace
}  // namespace tellavo::jet
