// The registry file format: what each line means, and that untouched bytes
// stay as they were.
#include "settings/registry_file.h"

#include "testing/reg_files.h"

#include <gtest/gtest.h>

namespace tellavo::settings {
namespace {

using testing::utf16Reg;
using testing::utf8Reg;
using testing::velmoraExport;

// Parses registry texts from bytes, looks values up, edits the document and serializes it again.
// Tables of rows cover unchanged round trips, the data of each value kind and the line number
// reported for malformed input; separate tests cover deletions, name case, new documents and text
// that cannot stand in quotes. Keys are passed as lists of names with the hive first. Value data
// is held as raw bytes, with text in UTF-16, low byte first and with its terminating zero,
// whatever the encoding of the file.
const QStringList kK = {QStringLiteral("HKEY_LOCAL_MACHINE"), QStringLiteral("K")};

// Splits a path into the list form the document takes: hklm("K") equals kK.
QStringList hklm(const QString& path) {
    return (QStringLiteral("HKEY_LOCAL_MACHINE\\") + path).split(u'\\');
}

// Gives the low byte first and adds no terminator, so expected text values append two zero bytes
// themselves. Written out here so that expectations do not rest on regTextData, the function the
// tests use for input.
QByteArray utf16Data(const QString& text) {
    QByteArray out;
    for (QChar c : text) {
        out.append(static_cast<char>(c.unicode() & 0xFF));
        out.append(static_cast<char>(c.unicode() >> 8));
    }
    return out;
}

// A file that must come back from parse and serialize without a changed byte.
struct RoundTripRow {
    const char* name;
    QByteArray bytes;
};

// Prints the size and not the content, which holds bytes that are not readable text.
void PrintTo(const RoundTripRow& row, std::ostream* os) {
    *os << row.name << ", " << row.bytes.size() << " bytes";
}

class UnchangedFile : public ::testing::TestWithParam<RoundTripRow> {};

TEST_P(UnchangedFile, ParsesAndWritesBackByteIdentical) {
    const QByteArray& bytes = GetParam().bytes;
    const RegistryDocument doc = RegistryDocument::parse(bytes);
    // Makes sure that lines were recognized; a parser that merely kept the bytes would pass the
    // comparison below.
    EXPECT_GT(doc.entryCount(), 1);
    EXPECT_EQ(doc.serialize(), bytes);
}

// Legal but unusual lines: blanks round keys and values, a default value, wrapped hex data,
// deletions and other hives. Each must be acceptable to the parser, since an unknown line is an
// error and not something to carry along.
QString oddFile() {
    return QStringLiteral(
        "Windows Registry Editor Version 5.00\n"
        "; exported by hand\n"
        "\n"
        "[HKEY_CURRENT_USER\\Software\\Someone]\n"
        "\"Name\"=\"Value with \\\"quotes\\\" and \\\\ backslash\"\n"
        "  \t\n"
        "   [HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorix\\Velmora]   \n"
        "  \"DatabaseDir\" = \"/srv/data/\"  \n"
        "@=\"default\"\n"
        "\"Wrapped\"=hex(7):61,00,62,00,63,00,00,00,64,00,65,00,66,00,00,00,67,00,68,00,69,\\\n"
        "  00,00,00,00,00\n"
        "\"Old\"=-\n"
        "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorix\\Gone]\n"
        "[HKEY_USERS\\.DEFAULT\\Ünïcode ✓]\n"
        "\"Q\"=hex(b):01,00,00,00,00,00,00,00\n");
}

// The last two rows hold text that cannot be decoded, an invalid UTF-8 sequence and half a
// surrogate pair, under another hive. Decoding and encoding again would replace those bytes, so
// the original ones have to be kept. The surrogate D800 is given as 00 D8 with an explicit length
// because of its zero byte, and mid(2) drops the second byte order mark, which would otherwise
// land in the middle of the file.
INSTANTIATE_TEST_SUITE_P(
    RegistryFormat, UnchangedFile,
    ::testing::Values(
        RoundTripRow{"utf16_export", utf16Reg(velmoraExport())},
        RoundTripRow{"utf16_odd_content", utf16Reg(oddFile())},
        RoundTripRow{"utf8_crlf", utf8Reg(velmoraExport())},
        RoundTripRow{"utf8_lf", velmoraExport().toUtf8()},
        RoundTripRow{"utf8_bom", QByteArray("\xEF\xBB\xBF") + utf8Reg(oddFile())},
        RoundTripRow{"regedit4", QByteArray("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n"
                                            "\"Header\"=\"\xE9\x80\"\r\n\r\n")},
        RoundTripRow{"no_final_line_end",
                     utf16Reg(QStringLiteral("Windows Registry Editor Version 5.00\n\n"
                                             "[HKEY_LOCAL_MACHINE\\K]\n\"v\"=\"x\""))},
        RoundTripRow{"invalid_utf8_in_other_hive",
                     QByteArray("Windows Registry Editor Version 5.00\r\n\r\n"
                                "[HKEY_CURRENT_USER\\x]\r\n\"v\"=\"\xC3\x28\xFF\"\r\n")},
        RoundTripRow{"lone_surrogate_in_utf16",
                     utf16Reg(QStringLiteral("Windows Registry Editor Version 5.00\n\n"
                                             "[HKEY_CURRENT_USER\\x]\n\"v\"=\"")) +
                         QByteArray("\x00\xD8", 2) + utf16Reg(QStringLiteral("\"\n")).mid(2)}),
    [](const auto& info) { return std::string(info.param.name); });

// One way of writing a value, with the type and bytes it must produce.
struct KindRow {
    const char* name;
    const char* line;  // the value line(s) below [HKEY_LOCAL_MACHINE\K]
    // The name used for the lookup, which may differ in case from the one in the line.
    QString valueName;
    quint32 type;
    // The exact stored bytes, including the terminator where the line's kind adds one.
    QByteArray data;
};

void PrintTo(const KindRow& row, std::ostream* os) {
    *os << ::testing::PrintToString(std::string(row.line)) << " is value "
        << ::testing::PrintToString(row.valueName.toStdString()) << " of type " << row.type
        << " holding " << (row.data.isEmpty() ? "no bytes" : row.data.toHex(' ').toStdString());
}

class ValueKind : public ::testing::TestWithParam<KindRow> {};

TEST_P(ValueKind, KeepsItsKindAndExactBytes) {
    const KindRow& row = GetParam();
    // The same line must mean the same value in both encodings of the file.
    for (bool utf16 : {true, false}) {
        const QString body = QStringLiteral(
                                 "Windows Registry Editor Version 5.00\n\n"
                                 "[HKEY_LOCAL_MACHINE\\K]\n") +
                             QString::fromUtf8(row.line) + u'\n';
        const QByteArray bytes = utf16 ? utf16Reg(body) : utf8Reg(body);
        RegistryDocument doc = RegistryDocument::parse(bytes);
        const auto v = doc.value(kK, row.valueName);
        ASSERT_TRUE(v.has_value()) << (utf16 ? "UTF-16" : "UTF-8");
        EXPECT_EQ(v->type, row.type);
        // Compared as hex so that a mismatch prints readable digits.
        EXPECT_EQ(v->data.toHex(), row.data.toHex());

        // Written again by the document, the value comes back the same.
        RegistryDocument fresh;
        // Starts from an empty document, so the value has to be formatted anew and cannot reuse
        // the line it was parsed from.
        fresh.setValue(kK, QStringLiteral("copy"), v->type, v->data);
        // Looked up in capitals, which also checks that the name is found without regard to case
        // after writing.
        const auto back =
            RegistryDocument::parse(fresh.serialize()).value(kK, QStringLiteral("COPY"));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->type, row.type);
        EXPECT_EQ(back->data.toHex(), row.data.toHex());
    }
}

// Most data rows give a length, because a plain C string would stop at its first zero byte. Quoted
// "1" becomes 31 00 00 00, the character and its terminator, and dword:0000000a becomes 0a 00 00
// 00, low byte first. Bytes given in hex are taken as they stand: hex(4):01 is a dword of a single
// byte, and a zero inside hex(1) does not end the text. When a name occurs twice, the later line
// decides both type and data.
INSTANTIATE_TEST_SUITE_P(
    RegistryFormat, ValueKind,
    ::testing::Values(
        KindRow{"sz_holding_1_is_four_bytes", R"("v"="1")", "v", REG_SZ, QByteArray("1\0\0\0", 4)},
        KindRow{"sz_empty_is_its_nul", R"("v"="")", "v", REG_SZ, QByteArray(2, '\0')},
        KindRow{"sz_escapes", R"("v"="a\\b\"c")", "v", REG_SZ,
                utf16Data("a\\b\"c") + QByteArray(2, '\0')},
        KindRow{"sz_non_ascii", "\"v\"=\"é✓\"", "v", REG_SZ,
                utf16Data(QStringLiteral("é✓")) + QByteArray(2, '\0')},
        KindRow{"dword", R"("v"=dword:0000000a)", "v", REG_DWORD, QByteArray("\x0a\0\0\0", 4)},
        KindRow{"dword_few_digits_any_case", R"("v"=DWORD:fF)", "v", REG_DWORD,
                QByteArray("\xff\0\0\0", 4)},
        KindRow{"dword_high_bit", R"("v"=dword:80000001)", "v", REG_DWORD,
                QByteArray("\x01\0\0\x80", 4)},
        KindRow{"binary", R"("v"=hex:de,AD)", "v", REG_BINARY, QByteArray("\xde\xad")},
        KindRow{"binary_empty", R"("v"=hex:)", "v", REG_BINARY, QByteArray()},
        KindRow{"expand_sz_unexpanded", R"("v"=hex(2):25,00,54,00,25,00,00,00)", "v", REG_EXPAND_SZ,
                utf16Data("%T%") + QByteArray(2, '\0')},
        KindRow{"multi_sz", R"("v"=hex(7):61,00,00,00,62,00,00,00,00,00)", "v", REG_MULTI_SZ,
                QByteArray("a\0\0\0b\0\0\0\0\0", 10)},
        KindRow{"qword", R"("v"=hex(b):01,02,03,04,05,06,07,08)", "v", REG_QWORD,
                QByteArray("\1\2\3\4\5\6\7\x08")},
        KindRow{"none", R"("v"=hex(0):)", "v", REG_NONE, QByteArray()},
        KindRow{"sz_with_nul_inside", R"("v"=hex(1):61,00,00,00,62,00,00,00)", "v", REG_SZ,
                QByteArray("a\0\0\0b\0\0\0", 8)},
        KindRow{"dword_as_bytes_short", R"("v"=hex(4):01)", "v", REG_DWORD, QByteArray("\x01")},
        KindRow{"any_kind_number", R"("v"=hex(ffff0001):01)", "v", 0xFFFF0001u, QByteArray("\x01")},
        KindRow{"continued", "\"v\"=hex:01,02,\\\n  03,04", "v", REG_BINARY,
                QByteArray("\1\2\3\4")},
        KindRow{"continued_blanks_and_tabs", "\"v\"=hex(2):41,00,\\  \n \t 00,00", "v",
                REG_EXPAND_SZ, QByteArray("A\0\0\0", 4)},
        KindRow{"default_value", R"(@="d")", "", REG_SZ, QByteArray("d\0\0\0", 4)},
        KindRow{"blanks_around_equals", R"("v" =  "x")", "v", REG_SZ, QByteArray("x\0\0\0", 4)},
        KindRow{"name_with_escapes", R"("a\"b\\c"="x")", "a\"b\\c", REG_SZ,
                QByteArray("x\0\0\0", 4)},
        KindRow{"name_with_equals_sign", R"("a=b"="x")", "A=B", REG_SZ, QByteArray("x\0\0\0", 4)},
        KindRow{"name_case", R"("LastNo"="7")", "lastno", REG_SZ, QByteArray("7\0\0\0", 4)},
        KindRow{"later_line_wins", "\"v\"=\"1\"\n\"V\"=dword:00000002", "v", REG_DWORD,
                QByteArray("\2\0\0\0", 4)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegistryFormat, Regedit4HoldsEightBitText) {
    // REGEDIT4 files are 8-bit (Windows-1252): texts and the string kinds in
    // hex(...) are single bytes, held as UTF-16 like every other text.
    const QByteArray bytes(
        "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"t\"=\"\xE9\x80\"\r\n"
        "\"e\"=hex(2):25,54,25,00\r\n\"b\"=hex:e9\r\n");
    const RegistryDocument doc = RegistryDocument::parse(bytes);
    EXPECT_EQ(doc.encoding(), RegistryDocument::Encoding::Regedit4);
    // In Windows-1252 E9 is é and 80 is €, so the two bytes of the file are held as E9 00 AC 20,
    // followed by the terminator.
    EXPECT_EQ(regDataText(doc.value(kK, "t")->data), QStringLiteral("é€"));
    // The four bytes 25,54,25,00 are widened to eight, since this kind holds text.
    EXPECT_EQ(doc.value(kK, "e")->data.toHex(), utf16Data("%T%").append(2, '\0').toHex());
    // Binary data is not text, so its byte stays single.
    EXPECT_EQ(doc.value(kK, "b")->data, QByteArray("\xE9"));

    RegistryDocument edited = doc;
    edited.setValue(kK, "e", REG_EXPAND_SZ, regTextData("%U%"));
    // On writing, the text is narrowed again to one byte per character.
    EXPECT_TRUE(edited.serialize().contains("\"e\"=hex(2):25,55,25,00\r\n"));
    // The Greek letter has no place in Windows-1252. Hex is no way out here, because text kinds in
    // hex are 8-bit too, so the edit is refused instead of storing another character.
    EXPECT_THROW(edited.setValue(kK, "t", REG_SZ, regTextData(QStringLiteral("Ω"))),
                 RegistryEncodeError);
}

TEST(RegistryFormat, DeletionsRemoveWhatStoodBefore) {
    // Lines act in the order they stand. The deletion, spelled with a small a, removes A with x
    // and y and its subkey B; the later A block starts anew with x alone. A value line below a
    // deleted key has no effect. For w the deletion follows the value and removes it; for v it
    // comes first and the value stays. Deleting D\E, which does not exist, leaves D as it was.
    const RegistryDocument doc = RegistryDocument::parse(utf16Reg(
        QStringLiteral("Windows Registry Editor Version 5.00\n\n"
                       "[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"1\"\n\"y\"=\"2\"\n\n"
                       "[HKEY_LOCAL_MACHINE\\A\\B]\n\"z\"=\"3\"\n\n"
                       "[HKEY_LOCAL_MACHINE\\D]\n\"d\"=\"3\"\n\n"
                       "[-HKEY_LOCAL_MACHINE\\a]\n\"ignored\"=\"after a deletion\"\n\n"
                       "[HKEY_LOCAL_MACHINE\\A]\n\"x\"=\"4\"\n\n"
                       "[HKEY_LOCAL_MACHINE\\C]\n\"w\"=\"5\"\n\"w\"=-\n\"v\"=-\n\"v\"=\"6\"\n\n"
                       "[-HKEY_LOCAL_MACHINE\\D\\E]\n")));
    struct Row {
        const char* key;
        const char* name;
        const char* text;  // nullptr: no such value
    };
    for (const Row& r : {Row{"A", "x", "4"}, Row{"A", "y", nullptr}, Row{"A\\B", "z", nullptr},
                         Row{"A", "ignored", nullptr}, Row{"C", "w", nullptr}, Row{"C", "v", "6"},
                         Row{"D", "d", "3"}}) {
        const auto v = doc.value(hklm(r.key), r.name);
        EXPECT_EQ(v.has_value(), r.text != nullptr) << r.key << " " << r.name;
        // The test goes on after a mismatch in the line above, so an absent value must not be
        // dereferenced here.
        if (v && r.text) {
            EXPECT_EQ(regDataText(v->data), QString::fromUtf8(r.text)) << r.key << " " << r.name;
        }
    }
    EXPECT_TRUE(doc.keyExists(hklm("A")));
    EXPECT_FALSE(doc.keyExists(hklm("A\\B")));
    EXPECT_TRUE(doc.keyExists(hklm("D")));
    EXPECT_FALSE(doc.keyExists(hklm("D\\E")));

    // Setting a value of a deleted key brings the key back, after the deletion.
    RegistryDocument edited = doc;
    edited.setValue(hklm("A\\B"), "z", REG_SZ, regTextData("9"));
    // Parsed again from the written bytes: in the file the new key has to stand after the deletion
    // line, or the deletion would remove it again.
    EXPECT_EQ(
        regDataText(RegistryDocument::parse(edited.serialize()).value(hklm("A\\B"), "z")->data),
        QStringLiteral("9"));
}

TEST(RegistryFormat, NamesCompareWithoutCaseAndKeepTheirSpelling) {
    const QString body = velmoraExport();
    RegistryDocument doc = RegistryDocument::parse(utf16Reg(body));
    // Differs in case from the export at several levels and still has to lead to the same key.
    const QStringList lower = hklm("software\\HALVORIX\\velmora\\FIELDS\\barcode");
    EXPECT_EQ(regDataText(doc.value(lower, "LASTNO")->data), QStringLiteral("1000"));

    // The line is changed where it stands and keeps the file's spelling of the name, although the
    // call used capitals.
    doc.setValue(lower, "LASTNO", REG_SZ, regTextData("1001"));
    doc.setValue(lower, "newvalue", REG_SZ, regTextData("n"));
    // The parent keys take the spelling already in the file, and just the new last part is written
    // as given.
    doc.createKey(hklm("software\\halvorix\\VELMORA\\Extra"));
    QString expected = body;
    // The new value is expected directly behind lastno, and the new key at the end of the file
    // with a blank line after it. The comparison of the whole text shows that nothing else moved.
    expected.replace(QStringLiteral("\"lastno\"=\"1000\"\n"),
                     QStringLiteral("\"lastno\"=\"1001\"\n\"newvalue\"=\"n\"\n"));
    expected += QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorix\\Velmora\\Extra]\n\n");
    EXPECT_EQ(doc.serialize(), utf16Reg(expected));
}

TEST(RegistryFormat, NewDocumentIsARegeditExport) {
    // A document made without parsing has to supply the header line and UTF-16 encoding by itself.
    RegistryDocument doc;
    doc.setValue(hklm("SOFTWARE\\Halvorix\\Velmora\\fields\\barcode"), "lastno", REG_SZ,
                 regTextData("1"));
    doc.setValue(hklm("SOFTWARE\\Halvorix\\Velmora\\fields\\barcode"), "bin", REG_BINARY,
                 QByteArray(40, '\x11'));
    // The 40 bytes do not fit on one line, so the first part ends in a comma and a backslash and
    // the rest follows indented by two blanks. A blank line closes the key.
    EXPECT_EQ(
        doc.serialize(),
        utf16Reg(QStringLiteral(
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorix\\Velmora\\fields\\barcode]\n"
            "\"lastno\"=\"1\"\n"
            "\"bin\"=hex:11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,\\\n"
            "  11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11,11\n\n")));
}

TEST(RegistryFormat, TextThatWouldBreakTheLineIsWrittenAsHex) {
    // A line break inside quotes would end the value and let the rest of the
    // text stand as a key line of its own.
    const QString hostile = QStringLiteral("1\r\n[HKEY_LOCAL_MACHINE\\Injected]\r\n\"x\"=\"y");
    RegistryDocument doc;
    doc.setValue(kK, "v", REG_SZ, regTextData(hostile));
    const QByteArray bytes = doc.serialize();
    // The hex begins with 31,00 for the digit 1, then 0d,00 and 0a,00 for the line break and 5b,00
    // for the bracket. The pattern is itself turned into UTF-16 because the file is.
    EXPECT_TRUE(bytes.contains(utf16Data("\"v\"=hex(1):31,00,0d,00,0a,00,5b,00")));
    const RegistryDocument back = RegistryDocument::parse(bytes);
    EXPECT_EQ(regDataText(back.value(kK, "v")->data), hostile);
    // Had the text been written in quotes, this key would exist after parsing.
    EXPECT_FALSE(back.keyExists(hklm("Injected")));
}

TEST(RegistryFormat, TextUtf8CannotHoldIsWrittenAsHexAndReadsBackExactly) {
    RegistryDocument doc = RegistryDocument::parse(utf8Reg(
        QStringLiteral("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\K]\n")));
    // DC00 is the second half of a surrogate pair without its first half. UTF-16 data can hold it,
    // but UTF-8 has no encoding for it.
    const QString halfPair = QStringLiteral("a") + QChar(0xDC00) + QStringLiteral("b");
    doc.setValue(kK, "v", REG_SZ, regTextData(halfPair));
    // The lone half appears as 00,dc, low byte first, between 61,00 and 62,00, with the terminator
    // at the end.
    EXPECT_TRUE(doc.serialize().contains("\"v\"=hex(1):61,00,00,dc,62,00,00,00\r\n"));
    EXPECT_EQ(RegistryDocument::parse(doc.serialize()).value(kK, "v")->data, regTextData(halfPair));
}

// A file that must be refused, with the line the error has to name.
struct MalformedRow {
    const char* name;
    QByteArray bytes;
    // Counted from 1 in lines of the file, so each part of a wrapped value counts as a line.
    int line;
};

void PrintTo(const MalformedRow& row, std::ostream* os) {
    *os << ::testing::PrintToString(row.bytes.toStdString()) << " fails at line " << row.line;
}

class MalformedFile : public ::testing::TestWithParam<MalformedRow> {};

TEST_P(MalformedFile, FailsNamingTheLine) {
    try {
        // The result is dropped because the exception is what is wanted; if none comes, FAIL ends
        // the test.
        RegistryDocument::parse(GetParam().bytes);
        FAIL() << "parsed";
    } catch (const RegistryParseError& e) {
        EXPECT_EQ(e.line(), GetParam().line) << e.reason().toStdString();
        EXPECT_FALSE(e.reason().isEmpty());
    }
}

QByteArray withHeader(const char* rest) {
    return utf8Reg(
        QStringLiteral("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\K]\n") +
        QString::fromUtf8(rest));
}

INSTANTIATE_TEST_SUITE_P(
    RegistryFormat, MalformedFile,
    ::testing::Values(
        MalformedRow{"no_header", utf8Reg("[HKEY_LOCAL_MACHINE\\K]\n"), 1},
        MalformedRow{"other_version", utf8Reg("Windows Registry Editor Version 4.00\n"), 1},
        MalformedRow{"only_a_bom", QByteArray("\xFF\xFE"), 1},
        MalformedRow{"utf16_big_endian", QByteArray("\xFE\xFF\0W", 4), 1},
        MalformedRow{"unclosed_key", withHeader("[HKEY_LOCAL_MACHINE\\X\n"), 4},
        MalformedRow{"empty_key", withHeader("[]\n"), 4},
        MalformedRow{"unclosed_text", withHeader("\"v\"=\"abc\n"), 4},
        MalformedRow{"unknown_escape", withHeader("\"v\"=\"a\\nb\"\n"), 4},
        MalformedRow{"no_equals", withHeader("\"v\" \"x\"\n"), 4},
        MalformedRow{"dword_too_long", withHeader("\"v\"=dword:123456789\n"), 4},
        MalformedRow{"dword_empty", withHeader("\"v\"=dword:\n"), 4},
        MalformedRow{"hex_one_digit", withHeader("\"v\"=hex:1,02\n"), 4},
        MalformedRow{"hex_kind_unclosed", withHeader("\"v\"=hex(2:00\n"), 4},
        MalformedRow{"unknown_data", withHeader("\"v\"=string:x\n"), 4},
        MalformedRow{"junk_line", withHeader("\"a\"=\"b\"\nhello\n"), 5},
        MalformedRow{"text_after_data", withHeader("\"v\"=\"a\" b\n"), 4},
        MalformedRow{"continued_past_end", withHeader("\"v\"=hex:01,\\"), 4},
        MalformedRow{"line_after_continuation", withHeader("\"v\"=hex:01,\\\n  02\nzz\n"), 6},
        MalformedRow{"utf16_half_character",
                     utf16Reg(QStringLiteral("Windows Registry Editor Version 5.00\n\n")) + "x",
                     3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tellavo::settings
