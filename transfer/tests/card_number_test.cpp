// Card numbers issued from the counter lastno in a real registry file.
#include "settings/registry.h"
#include "settings/velmora_settings.h"
#include "transfer/tests/transfer_test_support.h"
#include "transfer/transfer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace tellavo::transfer {
namespace {

using testing::CardSettings;

const QString kBarcode = QStringLiteral("Velmora\\fields\\barcode");

class CardNumberTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // A registry holding lastno (or none) and the loaded card-number fields.
    void Prepare(std::optional<QString> lastno, qint32 inc, QString header, QString footer) {
        CardSettings s;
        s.lastno = std::move(lastno);
        testing::WriteRegistryFile(registryPath(), testing::RegistryValues(s));
        registry_.emplace(registryPath());
        fields_.barcodeinc = inc;
        fields_.barcodeheader = std::move(header);
        fields_.barcodefooter = std::move(footer);
        fields_.barcodenumber = 77;
        ctx_.registry = &*registry_;
        ctx_.fields = &fields_;
    }
    QString registryPath() const { return dir_.filePath(QStringLiteral("hklm.reg")); }
    QString lastno() { return registry_->RegReadString(kBarcode, QStringLiteral("lastno")); }

    QTemporaryDir dir_;
    std::optional<settings::Registry> registry_;
    settings::VelmoraSettings fields_;
    TransferContext ctx_;
};

struct IssueCase {
    const char* name;
    const char* lastno;
    qint32 inc;
    const char* header;
    const char* footer;
    const char* cardNumberText;
    const char* lastnoAfter;
    qint32 barcodenumber;
};

void PrintTo(const IssueCase& c, std::ostream* os) {
    *os << c.name;
}

class IssueCardNumberCases : public CardNumberTest,
                             public ::testing::WithParamInterface<IssueCase> {};

TEST_P(IssueCardNumberCases, BuildsTextAndWritesCounterBack) {
    const IssueCase& c = GetParam();
    Prepare(QString::fromUtf8(c.lastno), c.inc, QString::fromUtf8(c.header),
            QString::fromUtf8(c.footer));
    EXPECT_EQ(IssueCardNumber(ctx_), QString::fromUtf8(c.cardNumberText));
    EXPECT_EQ(lastno(), QString::fromUtf8(c.lastnoAfter));
    EXPECT_EQ(fields_.barcodenumber, c.barcodenumber);
}

INSTANTIATE_TEST_SUITE_P(
    Counter, IssueCardNumberCases,
    ::testing::Values(IssueCase{"HeaderBeforeNumber", "1000", 1, "AB", "", "AB1001", "1001", 1001},
                      IssueCase{"FooterAfterNumber", "41", 1, "", "-S", "42-S", "42", 42},
                      IssueCase{"LeadingZerosDropped", "0007", 1, "", "", "8", "8", 8},
                      IssueCase{"IncOfZeroRepeats", "500", 0, "", "", "500", "500", 500},
                      IssueCase{"NegativeIncCountsDown", "500", -2, "", "", "498", "498", 498},
                      IssueCase{"NegativeNumberKeepsSign", "-1", -1, "X", "Y", "X-2Y", "-2", -2},
                      IssueCase{"HexadecimalCounterRead", "$A", 1, "", "", "11", "11", 11},
                      IssueCase{"SumPastRangeWrapsAround", "2147483647", 1, "", "", "-2147483648",
                                "-2147483648", -2147483647 - 1},
                      IssueCase{"NegativeSumWrapsAround", "-2147483648", -1, "", "", "2147483647",
                                "2147483647", 2147483647},
                      IssueCase{"NonAsciiHeader", "9", 1, "Ø", "é", "Ø10é", "10", 10}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadCounter {
    const char* name;
    std::optional<QString> lastno;
};

void PrintTo(const BadCounter& c, std::ostream* os) {
    *os << c.name;
}

class IssueCardNumberRefuses : public CardNumberTest,
                               public ::testing::WithParamInterface<BadCounter> {};

TEST_P(IssueCardNumberRefuses, CounterThatIsNotAnIntegerChangesNothing) {
    Prepare(GetParam().lastno, 1, QStringLiteral("AB"), QString());
    const QString before = lastno();
    EXPECT_THROW(IssueCardNumber(ctx_), settings::ConvertError);
    EXPECT_EQ(lastno(), before);
    EXPECT_EQ(fields_.barcodenumber, 77);
}

INSTANTIATE_TEST_SUITE_P(Counter, IssueCardNumberRefuses,
                         ::testing::Values(BadCounter{"Letters", QStringLiteral("abc")},
                                           BadCounter{"Empty", QString()},
                                           BadCounter{"Missing", std::nullopt},
                                           BadCounter{"TrailingBlank", QStringLiteral("12 ")},
                                           BadCounter{"BeyondRange", QStringLiteral("2147483648")}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CardNumberTest, EachNumberStartsFromTheCounterAsStoredNow) {
    Prepare(QStringLiteral("1000"), 5, QString(), QString());
    EXPECT_EQ(IssueCardNumber(ctx_), QStringLiteral("1005"));
    EXPECT_EQ(IssueCardNumber(ctx_), QStringLiteral("1010"));
    // Another program moves the counter between two numbers: nothing is cached.
    ASSERT_TRUE(registry_->RegWriteString(kBarcode, QStringLiteral("lastno"), QStringLiteral("7")));
    EXPECT_EQ(IssueCardNumber(ctx_), QStringLiteral("12"));
    EXPECT_EQ(lastno(), QStringLiteral("12"));
}

}  // namespace
}  // namespace tellavo::transfer
