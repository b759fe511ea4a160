// getregkeys: the eight reads in order, the first failure ending it.
#include "settings/velmora_settings.h"

#include "settings/registry.h"

#include "testing/reg_files.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tellavo::settings {
namespace {

TEST(Getregkeys, FillsEveryField) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("velmora.reg"));
    // PhotoRequired set, so that a read of it shows in the field.
    QString body = testing::velmoraExport();
    // Without this check a changed export would make the replace below do nothing, and the test
    // would blame the read instead.
    ASSERT_TRUE(body.contains(QStringLiteral("\"PhotoRequired\"=dword:00000000")));
    body.replace(QStringLiteral("\"PhotoRequired\"=dword:00000000"),
                 QStringLiteral("\"PhotoRequired\"=dword:00000001"));
    testing::writeBytes(path, testing::utf16Reg(body));
    Registry reg(path);
    VelmoraSettings f;
    // Values these two fields would not have by default, so that a getregkeys that reset the whole
    // struct would be noticed.
    f.queueit = true;
    f.barcodenumber = 42;
    getregkeys(reg, f);
    EXPECT_EQ(f.datalocation, QStringLiteral("/srv/velmora/data/"));
    EXPECT_TRUE(f.autoqueue);
    EXPECT_TRUE(f.photorequired);
    EXPECT_EQ(f.requiredcustomfields, QStringLiteral("10"));
    EXPECT_TRUE(f.autogeneratebarcode);
    EXPECT_EQ(f.barcodeheader, QStringLiteral("S"));
    EXPECT_EQ(f.barcodefooter, QStringLiteral("X"));
    // The file holds Inc as the text "1"; the field gets it as a number, by way of the integer
    // conversion.
    EXPECT_EQ(f.barcodeinc, 1);
    // Not settings: left as they were.
    EXPECT_TRUE(f.queueit);
    EXPECT_EQ(f.barcodenumber, 42);
}

// One way to spoil the export and what must come of it. With filled at 2, for example,
// datalocation and autoqueue have their new values, while photorequired and all later fields are
// as before.
struct FailureRow {
    const char* name;
    const char* from;  // a line of the export ...
    const char* to;    // ... replaced by this
    const char* failure;
    int filled;                // how many of the eight reads filled their field before it
    bool autogenerate = true;  // the file's Autogenerate
};

// Names the edit in the output of a failed test; quoting shows line ends and blanks in the
// replaced text.
void PrintTo(const FailureRow& row, std::ostream* os) {
    *os << ::testing::PrintToString(std::string(row.from)) << " made "
        << ::testing::PrintToString(std::string(row.to)) << " fails with \"" << row.failure
        << "\" after " << row.filled << " reads";
}

class GetregkeysFailure : public ::testing::TestWithParam<FailureRow> {};

TEST_P(GetregkeysFailure, FirstFailureEndsItWithEarlierFieldsFilled) {
    const FailureRow& row = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("velmora.reg"));
    QString body = testing::velmoraExport();
    ASSERT_TRUE(body.contains(QString::fromUtf8(row.from)));
    // The row's edit must come before the PhotoRequired one. The row photorequired_as_text looks
    // for the line with 00000000, which the other order would already have changed, and its edit
    // would then do nothing.
    body.replace(QString::fromUtf8(row.from), QString::fromUtf8(row.to));
    // PhotoRequired set where the row left it, so that a read of it shows.
    body.replace(QStringLiteral("\"PhotoRequired\"=dword:00000000"),
                 QStringLiteral("\"PhotoRequired\"=dword:00000001"));
    testing::writeBytes(path, testing::utf16Reg(body));
    Registry reg(path);

    VelmoraSettings f;
    // Start values that differ from those in the file, so a field that was not reached is told
    // from one that was. The flags are not set here: the test counts on them starting as false.
    f.datalocation = f.requiredcustomfields = f.barcodeheader = f.barcodefooter =
        QStringLiteral("old");
    f.barcodeinc = -9;
    std::string failure;
    // Catches the common base because failures come in two kinds, one from the registry reads and
    // one from the integer conversion of Inc. If nothing is thrown, failure stays empty and
    // matches no row.
    try {
        getregkeys(reg, f);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    EXPECT_EQ(failure, row.failure);
    // Listed in the order of the reads, so index i stands for read i + 1. The last entry asks only
    // whether the start value -9 is gone.
    const bool filled[8] = {f.datalocation == QStringLiteral("/srv/velmora/data/"),
                            f.autoqueue,
                            f.photorequired,
                            f.requiredcustomfields == QStringLiteral("10"),
                            f.autogeneratebarcode == row.autogenerate,
                            f.barcodeheader == QStringLiteral("S"),
                            f.barcodefooter == QStringLiteral("X"),
                            f.barcodeinc != -9};
    // Checks both directions: with filled at 4, entries 0 to 3 must be set and entries 4 to 7 must
    // not, so a read that went on after the failure shows as well.
    for (int i = 0; i < 8; ++i) {
        if (i == 4 && !row.autogenerate) {
            continue;  // false either way
        }
        EXPECT_EQ(filled[i], i < row.filled) << "read " << i + 1;
    }
}

// Missing values differ by kind: a missing flag fails at its read, but missing text reads as
// empty, so a missing Inc fails only when "" is converted, which leaves four quotes in the
// message. Text in place of a flag also fails in two ways. With its terminator "1" takes 4 bytes
// in UTF-16, the size of a dword, and fails on the type; "10" takes 6 bytes and fails as data that
// could not be got. The last row also shows that Inc is read and converted even with Autogenerate
// off.
INSTANTIATE_TEST_SUITE_P(
    Getregkeys, GetregkeysFailure,
    ::testing::Values(
        FailureRow{.name = "autoqueue_missing",
                   .from = "\"AutoQueue\"=dword:00000001\n",
                   .to = "",
                   .failure = "Failed to get data for 'AutoQueue'",
                   .filled = 1},
        FailureRow{.name = "photorequired_as_text",
                   .from = "\"PhotoRequired\"=dword:00000000",
                   .to = "\"PhotoRequired\"=\"1\"",
                   .failure = "Invalid data type for 'PhotoRequired'",
                   .filled = 2},
        FailureRow{.name = "customfields_as_dword",
                   .from = "\"RequiredCustomFields\"=\"10\"",
                   .to = "\"RequiredCustomFields\"=dword:0000000a",
                   .failure = "Invalid data type for 'RequiredCustomFields'",
                   .filled = 3},
        FailureRow{.name = "autogenerate_as_long_text",
                   .from = "\"Autogenerate\"=dword:00000001",
                   .to = "\"Autogenerate\"=\"10\"",
                   .failure = "Failed to get data for 'Autogenerate'",
                   .filled = 4},
        FailureRow{.name = "header_as_dword",
                   .from = "\"Header\"=\"S\"",
                   .to = "\"Header\"=dword:00000001",
                   .failure = "Invalid data type for 'Header'",
                   .filled = 5},
        FailureRow{.name = "inc_with_trailing_blank",
                   .from = "\"Inc\"=\"1\"",
                   .to = "\"Inc\"=\"5 \"",
                   .failure = "''5 '' is not a valid integer value",
                   .filled = 7},
        FailureRow{.name = "inc_missing_with_autogenerate_off",
                   .from = "\"Autogenerate\"=dword:00000001\n\"Header\"=\"S\"\n\"Footer\"=\"X\"\n"
                           "\"Inc\"=\"1\"\n",
                   .to = "\"Autogenerate\"=dword:00000000\n\"Header\"=\"S\"\n\"Footer\"=\"X\"\n",
                   .failure = "'''' is not a valid integer value",
                   .filled = 7,
                   .autogenerate = false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tellavo::settings
