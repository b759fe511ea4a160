// getregkeys: the eight reads in order, the first failure ending it.
#include "settings/velmora_settings.h"

#include "settings/registry.h"

#include "reg_files.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tellavo::settings {
namespace {

TEST(Getregkeys, FillsEveryField) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("velmora.reg"));
    testing::writeBytes(path, testing::utf16Reg(testing::velmoraExport()));
    Registry reg(path);
    VelmoraSettings f;
    f.queueit = true;
    f.barcodenumber = 42;
    getregkeys(reg, f);
    EXPECT_EQ(f.datalocation, QStringLiteral("/srv/velmora/data/"));
    EXPECT_TRUE(f.autoqueue);
    EXPECT_FALSE(f.photorequired);
    EXPECT_EQ(f.requiredcustomfields, QStringLiteral("10"));
    EXPECT_TRUE(f.autogeneratebarcode);
    EXPECT_EQ(f.barcodeheader, QStringLiteral("S"));
    EXPECT_EQ(f.barcodefooter, QStringLiteral("X"));
    EXPECT_EQ(f.barcodeinc, 1);
    // Not settings: left as they were.
    EXPECT_TRUE(f.queueit);
    EXPECT_EQ(f.barcodenumber, 42);
}

struct FailureRow {
    const char* name;
    const char* from;  // a line of the export ...
    const char* to;    // ... replaced by this
    const char* failure;
    int filled;                // how many of the eight reads filled their field before it
    bool autogenerate = true;  // the file's Autogenerate
};

class GetregkeysFailure : public ::testing::TestWithParam<FailureRow> {};

TEST_P(GetregkeysFailure, FirstFailureEndsItWithEarlierFieldsFilled) {
    const FailureRow& row = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("velmora.reg"));
    QString body = testing::velmoraExport();
    ASSERT_TRUE(body.contains(QString::fromUtf8(row.from)));
    body.replace(QString::fromUtf8(row.from), QString::fromUtf8(row.to));
    testing::writeBytes(path, testing::utf16Reg(body));
    Registry reg(path);

    VelmoraSettings f;
    f.datalocation = f.requiredcustomfields = f.barcodeheader = f.barcodefooter =
        QStringLiteral("old");
    f.barcodeinc = -9;
    std::string failure;
    try {
        getregkeys(reg, f);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    EXPECT_EQ(failure, row.failure);
    const bool filled[8] = {f.datalocation == QStringLiteral("/srv/velmora/data/"),
                            f.autoqueue,
                            true,  // photorequired: false either way, see below
                            f.requiredcustomfields == QStringLiteral("10"),
                            f.autogeneratebarcode == row.autogenerate,
                            f.barcodeheader == QStringLiteral("S"),
                            f.barcodefooter == QStringLiteral("X"),
                            f.barcodeinc != -9};
    for (int i = 0; i < 8; ++i) {
        if (i == 2 || (i == 4 && !row.autogenerate)) {
            continue;  // false either way
        }
        EXPECT_EQ(filled[i], i < row.filled) << "read " << i + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Getregkeys, GetregkeysFailure,
    ::testing::Values(
        FailureRow{"autoqueue_missing", "\"AutoQueue\"=dword:00000001\n", "",
                   "Failed to get data for 'AutoQueue'", 1},
        FailureRow{"photorequired_as_text", "\"PhotoRequired\"=dword:00000000",
                   "\"PhotoRequired\"=\"1\"", "Invalid data type for 'PhotoRequired'", 2},
        FailureRow{"customfields_as_dword", "\"RequiredCustomFields\"=\"10\"",
                   "\"RequiredCustomFields\"=dword:0000000a",
                   "Invalid data type for 'RequiredCustomFields'", 3},
        FailureRow{"autogenerate_as_long_text", "\"Autogenerate\"=dword:00000001",
                   "\"Autogenerate\"=\"10\"", "Failed to get data for 'Autogenerate'", 4},
        FailureRow{"header_as_dword", "\"Header\"=\"S\"", "\"Header\"=dword:00000001",
                   "Invalid data type for 'Header'", 5},
        FailureRow{"inc_with_trailing_blank", "\"Inc\"=\"1\"", "\"Inc\"=\"5 \"",
                   "''5 '' is not a valid integer value", 7},
        FailureRow{
            "inc_missing_with_autogenerate_off",
            "\"Autogenerate\"=dword:00000001\n\"Header\"=\"S\"\n\"Footer\"=\"X\"\n\"Inc\"=\"1\"\n",
            "\"Autogenerate\"=dword:00000000\n\"Header\"=\"S\"\n\"Footer\"=\"X\"\n",
            "'''' is not a valid integer value", 7, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tellavo::settings
