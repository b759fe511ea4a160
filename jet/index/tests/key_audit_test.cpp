// The key audit: keys Access wrote pass it, and each way a key can be wrong
// for its row (trailing blanks keyed as an older encoder did, more than 255
// characters keyed, missing or extra sections, wrong end markers, wrong
// numbers) is named.
#include "jet/index/index.h"

#include <gtest/gtest.h>

#include <random>

namespace tellavo::jet {
namespace {

// Fills in the columns alone: encoding and auditing a key need no root page or store.
RealIndexSchema oneColumn(ColumnType type, bool ascending = true) {
    RealIndexSchema desc;
    desc.columns.push_back({3, type, ascending});
    return desc;
}

// fromHex skips characters that are not hex digits, so the keys can be written with blanks between
// the bytes.
QByteArray hex(const char* h) {
    return QByteArray::fromHex(QByteArray(h));
}

TEST(KeyAudit, KeysAccessWroteAreSound) {
    const RealIndexSchema desc = oneColumn(ColumnType::Text);
    for (const AccessTextKey& k : accessWrittenTextKeys()) {
        // The audit works out from the row's value what the key should hold and returns one line
        // for each difference, so an empty list means that the two agree.
        EXPECT_EQ(auditIndexKey(desc, {k.text}, k.key), QStringList()) << k.text.toStdString();
        // The row's value may end in blanks; the key does not.
        EXPECT_EQ(auditIndexKey(desc, {k.text + QStringLiteral("  ")}, k.key), QStringList())
            << k.text.toStdString();
    }
}

// The cases fill this by position, so the order of the fields matters.
struct AuditCase {
    const char* name;
    ColumnType type;
    bool ascending;
    // A default QVariant stands for NULL, which is keyed by the flag byte 00 alone; an empty text
    // is a value and starts with 7f.
    QVariant value;
    // Hex, starting with the flag byte. Numbers follow high byte first with the sign bit flipped,
    // so a long 6 is 7f 80 00 00 06. A descending column inverts every byte: -2 is fffffffe,
    // 7ffffffe with the sign flipped, and 80000001 inverted, after the flag 80.
    const char* key;
    const char* fault;  // "" when the key is sound
};

void PrintTo(const AuditCase& c, std::ostream* os) {
    *os << c.name;
}

class KeyAuditCase : public ::testing::TestWithParam<AuditCase> {};

TEST_P(KeyAuditCase, NamesWhatIsWrong) {
    const AuditCase& c = GetParam();
    // One key is audited against one value. The column's name is passed along for use in the
    // messages.
    const QStringList faults =
        auditIndexKey(oneColumn(c.type, c.ascending), {c.value}, hex(c.key), {"field1"});
    // Sound cases need their own branch: an empty fragment is contained in any string, so the
    // search below could not tell sound from faulty.
    if (std::string(c.fault).empty()) {
        EXPECT_EQ(faults, QStringList());
        return;
    }
    ASSERT_FALSE(faults.isEmpty());
    const QString all = faults.join(u'\n');
    EXPECT_TRUE(all.contains(QString::fromUtf8(c.fault))) << all.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyAuditCase,
    ::testing::Values(
        // "Nowak  " as the older encoder keyed it: blank codes 07 07.
        AuditCase{"TrailingBlanksKeyed", ColumnType::Text, true, QStringLiteral("Nowak  "),
                  "7f 62 64 73 4a 5c 07 07 01 00",
                  "it keys 2 trailing blank(s) of the text, which are not keyed"},
        AuditCase{"TrailingBlanksKeyedDescending", ColumnType::Text, false, QStringLiteral("ab "),
                  "80 b5 b3 f8 fe ff 00", "it keys 1 trailing blank(s)"},
        AuditCase{"TrailingBlankKeyedAfterAccent", ColumnType::Text, true,
                  QStringLiteral("\u00e9 "), "7f 51 07 01 0e 00", "it keys 1 trailing blank(s)"},
        AuditCase{"TrailingBlankKeyedAfterCombiningMark", ColumnType::Text, true,
                  QStringLiteral("e\u0301 "), "7f 51 07 01 0e 00", "it keys 1 trailing blank(s)"},
        AuditCase{"CombiningMarkSound", ColumnType::Text, true, QStringLiteral("e\u0301 "),
                  "7f 51 01 0e 00", ""},
        AuditCase{"TrailingBlanksLeftOut", ColumnType::Text, true, QStringLiteral("Nowak  "),
                  "7f 62 64 73 4a 5c 01 00", ""},
        AuditCase{"OtherText", ColumnType::Text, true, QStringLiteral("Smyth"),
                  "7f 6b 60 59 6d 57 01 00", "are not those of the keyed text"},
        AuditCase{"KeyEndsEarly", ColumnType::Text, true, QStringLiteral("ab"), "7f 4a",
                  "the key ends inside the codes of the text"},
        AuditCase{"NoFinalZero", ColumnType::Text, true, QStringLiteral("ab"), "7f 4a 4c 01",
                  "does not end in 00"},
        AuditCase{"DescendingWithoutClosingZero", ColumnType::Text, false, QStringLiteral("a"),
                  "80 b5 fe ff", "lacks its closing 00"},
        AuditCase{"TrailingPlaceholderKept", ColumnType::Text, true, QStringLiteral("\u00e9a"),
                  "7f 51 4a 01 0e 02 00", "end in a placeholder"},
        AuditCase{"ExtraCodesWithoutAccents", ColumnType::Text, true, QStringLiteral("ab"),
                  "7f 4a 4c 01 0e 00", "no keyed character has any"},
        AuditCase{"AccentWithoutExtraCode", ColumnType::Text, true, QStringLiteral("\u00e9"),
                  "7f 51 01 00", "holds no extra codes"},
        AuditCase{"UnprintableMissing", ColumnType::Text, true, QStringLiteral("O'Neil"),
                  "7f 64 62 51 59 5e 01 00", "lacks the flag or unprintable section"},
        AuditCase{"UnprintableWithWrongCode", ColumnType::Text, true, QStringLiteral("O'Neil"),
                  "7f 64 62 51 59 5e 01 01 01 01 80 0b 06 82 00", "holds code 82"},
        AuditCase{"UnprintableMalformed", ColumnType::Text, true, QStringLiteral("O'Neil"),
                  "7f 64 62 51 59 5e 01 01 01 01 00 0b 06 80 00", "record 1 is malformed"},
        AuditCase{"SectionsWithoutUnprintables", ColumnType::Text, true, QStringLiteral("ab"),
                  "7f 4a 4c 01 01 01 01 80 0b 06 80 00", "but the keyed text has no flagged"},
        AuditCase{"FlagSuffixWrong", ColumnType::Text, true, QStringLiteral("\u3041"),
                  "7f 7f 02 01 01 01 a0 ff 02 80 ff 00", "its flags end in"},
        AuditCase{"FlaggedSound", ColumnType::Text, true, QStringLiteral("\u3041"),
                  "7f 7f 02 01 01 01 a0 ff 02 80 ff 80 00", ""},
        AuditCase{"FlaggedDescendingSound", ColumnType::Text, false, QStringLiteral("\u3041"),
                  "80 80 fd fe fe fe 5f 00 fd 7f 00 7f ff 00", ""},
        AuditCase{"NullKeyedAsText", ColumnType::Text, true, QVariant(), "7f 01 00",
                  "flag byte 7f where 00 belongs"},
        AuditCase{"TextKeyedAsNull", ColumnType::Text, true, QStringLiteral(""), "00",
                  "flag byte 00 where 7f belongs"},
        AuditCase{"WrongLong", ColumnType::LongInteger, true, 5, "7f 80 00 00 06",
                  "the key holds 6, the row 5"},
        AuditCase{"NegativeLongDescending", ColumnType::LongInteger, false, -2, "80 80 00 00 01",
                  ""},
        AuditCase{"WrongYesNo", ColumnType::Boolean, true, true, "7f ff", "Yes/No byte ff"},
        AuditCase{"BytesAfterTheKey", ColumnType::Integer, true, 1, "7f 80 01 00",
                  "1 bytes follow the last column"}),
    [](const ::testing::TestParamInfo<AuditCase>& info) { return std::string(info.param.name); });

// 256 characters keyed: built here, the key being long.
TEST(KeyAudit, MoreThan255CharactersKeyed) {
    const RealIndexSchema desc = oneColumn(ColumnType::Memo);
    // 4a is the code of the letter a, as in the cases above. 256 of them are one more than a key
    // may hold.
    const QByteArray key = QByteArray(1, '\x7f') + QByteArray(256, '\x4a') + hex("01 00");
    // The row's text is longer than the limit, which is no fault in itself; what counts is how
    // much of it the key holds.
    const QStringList faults = auditIndexKey(desc, {QString(300, u'a')}, key, {"notes"});
    ASSERT_EQ(faults.size(), 1) << faults.join(u'\n').toStdString();
    // Compared whole, to pin down both the wording and the column name in front.
    EXPECT_EQ(
        faults[0],
        QStringLiteral("column notes: it keys more than the first 255 characters of the text"));
    // The same text cut at exactly 255 codes is sound, so the limit itself is still allowed.
    const QByteArray sound = QByteArray(1, '\x7f') + QByteArray(255, '\x4a') + hex("01 00");
    EXPECT_EQ(auditIndexKey(desc, {QString(300, u'a')}, sound), QStringList());
}

// Columns follow each other: a fault in the second names it.
TEST(KeyAudit, TwoColumns) {
    RealIndexSchema desc;
    desc.columns = {{1, ColumnType::LongInteger, true}, {2, ColumnType::Text, true}};
    // The first five bytes are the long 1, the other four the text a, whose trailing blank is
    // rightly not keyed.
    EXPECT_EQ(auditIndexKey(desc, {1, QStringLiteral("a ")}, hex("7f 80 00 00 01 7f 4a 01 00")),
              QStringList());
    const QStringList faults = auditIndexKey(
        desc, {1, QStringLiteral("a ")}, hex("7f 80 00 00 01 7f 4a 07 01 00"), {"ID", "field1"});
    // The added 07 belongs to the second column; a single fault shows that the first one is not
    // blamed as well.
    ASSERT_EQ(faults.size(), 1);
    EXPECT_TRUE(faults[0].startsWith(QStringLiteral("column field1: it keys 1 trailing")))
        << faults[0].toStdString();
}

}  // namespace
}  // namespace tellavo::jet

namespace tellavo::jet {
namespace {

// The audit and the encoder are written apart; on any text they must agree
// that the encoder's key is sound. Random texts mixing every kind of
// character, blanks at the ends, and lengths around 255.
TEST(KeyAudit, FindsEveryKeyTheEncoderWritesSound) {
    // The blank is listed twice to make it likelier, also at the end of a text. A character added
    // here needs known codes, since the encoder throws a JetError on an unknown one and that would
    // end the test.
    const std::vector<char16_t> pool = {
        u'a',   u'Z',   u'0',   u' ',   u' ',   u'\t',  u'\'',  u'-',   0x00AD, 0x0001,
        0x001D, 0x0000, 0xFFFE, 0x00E9, 0x00C5, 0x0142, 0x015B, 0x01C4, 0x0301, 0x0308,
        0x041C, 0x03C9, 0x1F76, 0x3041, 0x3058, 0x30F6, 0x3099, 0x674E, 0x9F99, 0xAC00,
        0x20E1, 0x0627, 0x05D0, 0x0E01, 0x1EC5, 0xFF21, 0x2045, 0x005F, 0xFB03, 0x05F0};
    // A fixed seed gives the same texts in every run, so a failure can be repeated.
    std::mt19937 rng(2024);
    int audited = 0;
    for (int i = 0; i < 20000; ++i) {
        QString text;
        // Every fiftieth text draws 250 to 261 characters, on both sides of the limit of 255; the
        // others draw 0 to 23, so empty texts occur too.
        const int length = i % 50 == 0 ? 250 + int(rng() % 12) : int(rng() % 24);
        for (int k = 0; k < length; ++k) {
            // About one draw in sixteen adds a surrogate pair. A pair takes two UTF-16 units, so
            // the text can be longer than the number drawn and a pair can fall across the limit.
            if (rng() % 16 == 0) {
                // A pair beyond the basic plane (planes 1 to 3).
                const char32_t cp = 0x10000 + char32_t(rng() % 0x30000);
                // The highest code point drawn is U+3FFFF, so the high surrogates run from U+D800
                // to U+D8BF and stay clear of U+DB40, which the encoder refuses.
                text += QChar(QChar::highSurrogate(cp));
                text += QChar(QChar::lowSurrogate(cp));
            } else {
                text += QChar(pool[rng() % pool.size()]);
            }
        }
        for (const bool ascending : {true, false})
            for (const ColumnType type : {ColumnType::Text, ColumnType::Memo}) {
                const RealIndexSchema desc = oneColumn(type, ascending);
                const QByteArray key = encodeIndexKey(desc, {text});
                // Joining the faults and comparing with an empty string makes a failure print
                // them. The text is shown as hex of its UTF-16 bytes, because control characters
                // and lone marks could not be read in a log.
                ASSERT_EQ(auditIndexKey(desc, {text}, key).join(u'\n').toStdString(), "")
                    << "text "
                    << QString::fromLatin1(
                           QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2)
                               .toHex(' '))
                           .toStdString()
                    << (ascending ? " ascending" : " descending") << " key "
                    << QString::fromLatin1(key.toHex(' ')).toStdString();
                // ASSERT_EQ leaves the test on the first failure, so this counts keys found sound.
                ++audited;
            }
    }
    // 20000 texts, each in two directions and two column types.
    EXPECT_EQ(audited, 80000);
}

// With a text column first, the columns after it are found again: the end of
// every encoded text is where indexKeyIsNull and the audit look for it.
TEST(KeyAudit, TextFollowedByAnotherColumn) {
    for (const bool ascending : {true, false}) {
        RealIndexSchema desc;
        // The number column stays ascending while the text before it changes direction, so each
        // column has to be decoded by its own setting.
        desc.columns = {{1, ColumnType::Text, ascending}, {2, ColumnType::LongInteger, true}};
        for (const QString& text :
             {QStringLiteral("\u3041"), QStringLiteral("\u00ff\u00ff"), QStringLiteral("O'Neil"),
              QStringLiteral("\u3041-\u00e9"), QString::fromUtf16(u"\U0001F600")}) {
            const QByteArray key = encodeIndexKey(desc, {text, 7});
            EXPECT_EQ(auditIndexKey(desc, {text, 7}, key), QStringList()) << text.toStdString();
            // The same key audited against 8 must give exactly one fault. That shows the audit
            // does reach the number after the text and compares it, and did not pass the line
            // above by stopping early.
            EXPECT_EQ(auditIndexKey(desc, {text, 8}, key).size(), 1) << text.toStdString();
        }
    }
}

}  // namespace
}  // namespace tellavo::jet
