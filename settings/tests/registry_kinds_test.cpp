// The value kinds on this platform's settings store: the registry file on
// Linux, the system's registry (filled by reg import, 32-bit view) on Windows.
// Both must read every kind alike, with the same failures.
#include "settings/registry.h"

#include "store_under_test.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace tellavo::settings {
namespace {

// Each test loads a small piece of registry text into the store, reads or writes it through
// Registry, and compares the value or the exact RegistryError text. The two table-driven suites
// fold value and failure into one string, so a row needs a single expected column. The plain tests
// after them cover writes, deferred writes and absent keys. Text has to be loaded below the same
// root that key() puts in front of a subkey, or the reads look elsewhere.
class StoreKinds : public ::testing::Test {
  protected:
    void SetUp() override { under_ = testing::makeStoreUnderTest(); }
    // One key below the test's root holding the given value lines.
    void writeValue(const QString& subkey, const QString& lines) {
        // Both places are filled by one arg call, so a percent sign inside the value lines is
        // never taken for a place marker. The lines must already be in registry file syntax, with
        // quotes and doubled backslashes.
        under_->load(QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorix\\ROOT\\%1]\n%2\n\n")
                         .arg(subkey, lines));
    }
    QString key(const QString& subkey) const { return under_->root() + u'\\' + subkey; }
    Registry& store() { return under_->store(); }

    // GoogleTest builds a new fixture object for each test, so no test gets the store object of
    // another.
    std::unique_ptr<testing::StoreUnderTest> under_;
};

// Catches RegistryError only; any other exception escapes and fails the test. The marker text
// keeps a call that returned apart from a failure with an empty message.
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const RegistryError& e) {
        return e.what();
    }
    return "<no failure>";
}

struct StringRow {
    const char* name;
    const char* line;      // value line of Header below Velmora\fields\barcode
    const char* expected;  // the text read, or the failure
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the row
// type. Quoting the line keeps the newline of a two-line row visible as an escape.
void PrintTo(const StringRow& row, std::ostream* os) {
    *os << ::testing::PrintToString(std::string(row.line)) << " reads as "
        << ::testing::PrintToString(std::string(row.expected));
}

class ReadString : public StoreKinds, public ::testing::WithParamInterface<StringRow> {};

TEST_P(ReadString, GivesTextOrFails) {
    writeValue(QStringLiteral("Velmora\\fields\\barcode"), QString::fromUtf8(GetParam().line));
    std::string got;
    try {
        got = store()
                  .RegReadString(key(QStringLiteral("Velmora\\fields\\barcode")),
                                 QStringLiteral("Header"))
                  .toStdString();
    } catch (const RegistryError& e) {
        got = e.what();
    }
    // One side is a std::string, so the characters are compared and not the pointers.
    EXPECT_EQ(got, GetParam().expected);
}

// The hex bytes are UTF-16 little-endian: 61,00,00,00,62,00,00,00 is a, NUL, b, NUL and reads as
// "a", while 61,00,62,00 has no NUL and still gives "ab". A missing value is empty text, not a
// failure. A wrong type fails with one byte of binary data but reads as empty text when there is
// no data. In the last row the second line deletes what the first one set.
INSTANTIATE_TEST_SUITE_P(
    StoreKinds, ReadString,
    ::testing::Values(
        StringRow{"text", R"("Header"="S-")", "S-"}, StringRow{"missing", R"("Other"="x")", ""},
        StringRow{"empty_text", R"("Header"="")", ""},
        StringRow{"name_in_other_case", R"("HEADER"="up")", "up"},
        StringRow{"expand_sz_unexpanded",
                  R"("Header"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,00,00)", "%HOME%"},
        StringRow{"cut_at_nul", R"("Header"=hex(1):61,00,00,00,62,00,00,00)", "a"},
        StringRow{"no_nul_at_end", R"("Header"=hex(1):61,00,62,00)", "ab"},
        StringRow{"dword", R"("Header"=dword:00000001)", "Invalid data type for 'Header'"},
        StringRow{"multi_sz", R"("Header"=hex(7):61,00,00,00,00,00)",
                  "Invalid data type for 'Header'"},
        StringRow{"binary_with_data", R"("Header"=hex:01)", "Invalid data type for 'Header'"},
        StringRow{"binary_empty", R"("Header"=hex:)", ""},
        StringRow{"none_empty", R"("Header"=hex(0):)", ""},
        StringRow{"deleted", "\"Header\"=\"x\"\n\"Header\"=-", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct BoolRow {
    const char* name;
    const char* line;      // value line of AutoQueue below Velmora\fields
    const char* expected;  // "true", "false" or the failure
};

void PrintTo(const BoolRow& row, std::ostream* os) {
    *os << ::testing::PrintToString(std::string(row.line)) << " reads as " << row.expected;
}

class ReadBool : public StoreKinds, public ::testing::WithParamInterface<BoolRow> {};

TEST_P(ReadBool, GivesFlagOrFails) {
    writeValue(QStringLiteral("Velmora\\fields"), QString::fromUtf8(GetParam().line));
    std::string got;
    try {
        got =
            store().RegReadBool(key(QStringLiteral("Velmora\\fields")), QStringLiteral("AutoQueue"))
                ? "true"
                : "false";
    } catch (const RegistryError& e) {
        got = e.what();
    }
    EXPECT_EQ(got, GetParam().expected);
}

// Size decides before type. With its NUL, "1" takes four bytes, fits a flag and fails on its type;
// "10" takes six and fails as data that cannot be fetched, as does the eight-byte qword. A dword
// may be shorter than four bytes: one byte 01 is on, no bytes is off. Unlike a text read, a
// missing value fails.
INSTANTIATE_TEST_SUITE_P(
    StoreKinds, ReadBool,
    ::testing::Values(
        BoolRow{"dword_2_is_on", R"("AutoQueue"=dword:00000002)", "true"},
        BoolRow{"dword_0_is_off", R"("AutoQueue"=dword:00000000)", "false"},
        BoolRow{"dword_high_bit_is_on", R"("AutoQueue"=dword:80000000)", "true"},
        BoolRow{"dword_of_one_byte", R"("AutoQueue"=hex(4):01)", "true"},
        BoolRow{"dword_without_data_is_off", R"("AutoQueue"=hex(4):)", "false"},
        BoolRow{"sz_1_four_bytes", R"("AutoQueue"="1")", "Invalid data type for 'AutoQueue'"},
        BoolRow{"sz_10_six_bytes", R"("AutoQueue"="10")", "Failed to get data for 'AutoQueue'"},
        BoolRow{"sz_empty", R"("AutoQueue"="")", "Invalid data type for 'AutoQueue'"},
        BoolRow{"binary_four_bytes", R"("AutoQueue"=hex:01,00,00,00)",
                "Invalid data type for 'AutoQueue'"},
        BoolRow{"qword", R"("AutoQueue"=hex(b):01,00,00,00,00,00,00,00)",
                "Failed to get data for 'AutoQueue'"},
        BoolRow{"big_endian_dword", R"("AutoQueue"=hex(5):00,00,00,01)",
                "Invalid data type for 'AutoQueue'"},
        BoolRow{"missing", R"("Other"=dword:00000001)", "Failed to get data for 'AutoQueue'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreKinds, WriteCreatesTheMissingKeysAndReadsBackAsText) {
    // After C++ unescaping the registry text holds doubled backslashes, which the store reads as
    // C:\Data\.
    writeValue(QStringLiteral("Velmora"), QStringLiteral("\"DatabaseDir\"=\"C:\\\\Data\\\\\""));
    const QString deep = key(QStringLiteral("Velmora\\fields\\barcode\\new"));
    // Only Velmora exists so far, so this one write has to create fields, barcode and new.
    EXPECT_TRUE(store().RegWriteString(deep, QStringLiteral("lastno"), QStringLiteral("1001")));
    EXPECT_EQ(store().RegReadString(deep, QStringLiteral("lastno")), QStringLiteral("1001"));
    // Written as text: a flag read of it is the wrong type (four bytes with
    // the NUL), or too long for a flag.
    EXPECT_EQ(messageOf([&] { store().RegReadBool(deep, QStringLiteral("lastno")); }),
              "Failed to get data for 'lastno'");
    store().RegWriteString(deep, QStringLiteral("flag"), QStringLiteral("1"));
    EXPECT_EQ(messageOf([&] { store().RegReadBool(deep, QStringLiteral("flag")); }),
              "Invalid data type for 'flag'");
    // Overwriting keeps the one value; the key above is untouched.
    EXPECT_TRUE(store().RegWriteString(deep, QStringLiteral("lastno"), QString()));
    // QString treats null and empty as equal, so either form passes here.
    EXPECT_EQ(store().RegReadString(deep, QStringLiteral("lastno")), QString());
    EXPECT_EQ(store().RegReadString(key(QStringLiteral("Velmora")), QStringLiteral("DatabaseDir")),
              QStringLiteral("C:\\Data\\"));
}

TEST_F(StoreKinds, DeferredWritesAreReadAtOnceAndSyncedTogether) {
    writeValue(QStringLiteral("Velmora\\fields\\barcode"), QStringLiteral("\"lastno\"=\"7\""));
    const QString barcode = key(QStringLiteral("Velmora\\fields\\barcode"));
    store().DeferWrites(true);
    // Going from 8 to 10 also makes the text grow from one digit to two while writes are deferred.
    for (int n = 8; n <= 10; ++n) {
        store().RegWriteString(barcode, QStringLiteral("lastno"), QString::number(n));
        EXPECT_EQ(store().RegReadString(barcode, QStringLiteral("lastno")), QString::number(n));
    }
    // The sync runs while deferring is still on; the read after switching it off must still give
    // the last number written.
    EXPECT_NO_THROW(store().SyncPending());
    store().DeferWrites(false);
    EXPECT_EQ(store().RegReadString(barcode, QStringLiteral("lastno")), QStringLiteral("10"));
}

TEST_F(StoreKinds, MissingKeyReadsAsEmptyTextAndFailsAFlag) {
    // The null text gives a Velmora key with no values, so the parent of the absent keys does
    // exist.
    writeValue(QStringLiteral("Velmora"), QString());
    EXPECT_EQ(store().RegReadString(key(QStringLiteral("Absent\\below")), QStringLiteral("x")),
              QString());
    // An absent key gives the same message as an absent value in an existing key, so a caller
    // cannot tell the two apart.
    EXPECT_EQ(messageOf([&] {
                  store().RegReadBool(key(QStringLiteral("Absent2")), QStringLiteral("Flag"));
              }),
              "Failed to get data for 'Flag'");
}

}  // namespace
}  // namespace tellavo::settings
