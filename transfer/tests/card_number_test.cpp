// Card numbers issued from the counter lastno in a real registry file.
#include "settings/registry.h"
#include "settings/velmora_settings.h"
#include "testing/pass/rig_registry.h"
#include "testing/pass/transfer_test_support.h"
#include "transfer/transfer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace tellavo::transfer {
namespace {

using testing::CardSettings;

// Runs IssueCardNumber on a registry file in a temporary folder and compares three results of each
// call: the text returned, the lastno then read from the registry, and barcodenumber in the loaded
// settings. Each test calls Prepare first, which writes the file, opens the registry and points
// ctx_ at it and at fields_. One table holds counters that give a number, another those that are
// refused, and the last test calls several times in a row. No card dataset or set of used numbers
// is put in ctx_ here.
const QString kBarcode = QStringLiteral("Velmora\\fields\\barcode");

class CardNumberTest : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works with a folder
    // that was not made.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // A registry holding lastno (or none) and the loaded card-number fields.
    void Prepare(std::optional<QString> lastno, qint32 inc, QString header, QString footer) {
        CardSettings s;
        // An empty optional asks for a registry without lastno, while an optional holding an empty
        // string asks for one whose lastno is empty.
        s.lastno = std::move(lastno);
        rig_.emplace(registryPath());
        rig_->write(testing::RegistryValues(s));
        registry_.emplace(rig_->open(nullptr));
        fields_.barcodeinc = inc;
        fields_.barcodeheader = std::move(header);
        fields_.barcodefooter = std::move(footer);
        // A marker that no case expects as its result: a number issued must replace it, and a
        // refused counter must leave it at 77.
        fields_.barcodenumber = 77;
        // ctx_ holds plain pointers into this fixture, and registry_ may be dereferenced only
        // after the emplace above has filled it.
        ctx_.registry = &*registry_;
        ctx_.fields = &fields_;
    }
    QString registryPath() const { return dir_.filePath(QStringLiteral("hklm.reg")); }
    // Asks the registry on every call, so a test can compare the value before and after a number
    // is issued.
    QString lastno() { return registry_->RegReadString(kBarcode, QStringLiteral("lastno")); }

    // Members are destroyed in reverse order, so the folder is removed only after the registry and
    // the rig that use the file in it are gone.
    QTemporaryDir dir_;
    std::optional<testing::RigRegistry> rig_;  // before the registry it stands for
    std::optional<settings::Registry> registry_;
    settings::VelmoraSettings fields_;
    TransferContext ctx_;
};

// The defaults let a case name just the members it needs: one that leaves out header or footer
// gets an empty text there.
struct IssueCase {
    const char* name = "";
    const char* lastno = "";
    qint32 inc = 0;
    const char* header = "";
    const char* footer = "";
    const char* cardNumberText = "";  // what IssueCardNumber gives
    const char* lastnoAfter = "";
    qint32 barcodenumber = 0;
};

// GoogleTest finds this overload through the namespace of the type and shows the case name where
// it would otherwise dump the bytes of the struct.
void PrintTo(const IssueCase& c, std::ostream* os) {
    *os << c.name;
}

// CardNumberTest already derives from Test, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base.
class IssueCardNumberCases : public CardNumberTest,
                             public ::testing::WithParamInterface<IssueCase> {};

TEST_P(IssueCardNumberCases, BuildsTextAndWritesCounterBack) {
    const IssueCase& c = GetParam();
    Prepare(QString::fromUtf8(c.lastno), c.inc, QString::fromUtf8(c.header),
            QString::fromUtf8(c.footer));
    // This call must stay first, because the two checks below read what it leaves in the registry
    // and in fields_.
    EXPECT_EQ(IssueCardNumber(ctx_), QString::fromUtf8(c.cardNumberText));
    EXPECT_EQ(lastno(), QString::fromUtf8(c.lastnoAfter));
    EXPECT_EQ(fields_.barcodenumber, c.barcodenumber);
}

// The counter is read as an integer, inc is added, and the sum is written back as plain decimal
// without header or footer: "0007" plus 1 gives "8", "$A" is 10 and gives "11", and -1 plus -1
// with X and Y gives "X-2Y" but stores "-2". Sums wrap at 32 bits, so 2147483647 plus 1 becomes
// -2147483648. That minimum is spelt as -2147483647 - 1 because 2147483648 does not fit a 32-bit
// int.
INSTANTIATE_TEST_SUITE_P(Counter, IssueCardNumberCases,
                         ::testing::Values(IssueCase{.name = "HeaderBeforeNumber",
                                                     .lastno = "1000",
                                                     .inc = 1,
                                                     .header = "AB",
                                                     .cardNumberText = "AB1001",
                                                     .lastnoAfter = "1001",
                                                     .barcodenumber = 1001},
                                           IssueCase{.name = "FooterAfterNumber",
                                                     .lastno = "41",
                                                     .inc = 1,
                                                     .footer = "-S",
                                                     .cardNumberText = "42-S",
                                                     .lastnoAfter = "42",
                                                     .barcodenumber = 42},
                                           IssueCase{.name = "LeadingZerosDropped",
                                                     .lastno = "0007",
                                                     .inc = 1,
                                                     .cardNumberText = "8",
                                                     .lastnoAfter = "8",
                                                     .barcodenumber = 8},
                                           IssueCase{.name = "IncOfZeroRepeats",
                                                     .lastno = "500",
                                                     .inc = 0,
                                                     .cardNumberText = "500",
                                                     .lastnoAfter = "500",
                                                     .barcodenumber = 500},
                                           IssueCase{.name = "NegativeIncCountsDown",
                                                     .lastno = "500",
                                                     .inc = -2,
                                                     .cardNumberText = "498",
                                                     .lastnoAfter = "498",
                                                     .barcodenumber = 498},
                                           IssueCase{.name = "NegativeNumberKeepsSign",
                                                     .lastno = "-1",
                                                     .inc = -1,
                                                     .header = "X",
                                                     .footer = "Y",
                                                     .cardNumberText = "X-2Y",
                                                     .lastnoAfter = "-2",
                                                     .barcodenumber = -2},
                                           IssueCase{.name = "HexadecimalCounterRead",
                                                     .lastno = "$A",
                                                     .inc = 1,
                                                     .cardNumberText = "11",
                                                     .lastnoAfter = "11",
                                                     .barcodenumber = 11},
                                           IssueCase{.name = "SumPastRangeWrapsAround",
                                                     .lastno = "2147483647",
                                                     .inc = 1,
                                                     .cardNumberText = "-2147483648",
                                                     .lastnoAfter = "-2147483648",
                                                     .barcodenumber = -2147483647 - 1},
                                           IssueCase{.name = "NegativeSumWrapsAround",
                                                     .lastno = "-2147483648",
                                                     .inc = -1,
                                                     .cardNumberText = "2147483647",
                                                     .lastnoAfter = "2147483647",
                                                     .barcodenumber = 2147483647},
                                           IssueCase{.name = "NonAsciiHeader",
                                                     .lastno = "9",
                                                     .inc = 1,
                                                     .header = "Ø",
                                                     .footer = "é",
                                                     .cardNumberText = "Ø10é",
                                                     .lastnoAfter = "10",
                                                     .barcodenumber = 10}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadCounter {
    const char* name;
    std::optional<QString> lastno;
};

void PrintTo(const BadCounter& c, std::ostream* os) {
    *os << c.name;
}

// A fixture of its own, since a parameterized fixture carries one parameter type and these cases
// hold just a starting counter.
class IssueCardNumberRefuses : public CardNumberTest,
                               public ::testing::WithParamInterface<BadCounter> {};

TEST_P(IssueCardNumberRefuses, CounterThatIsNotAnIntegerChangesNothing) {
    Prepare(GetParam().lastno, 1, QStringLiteral("AB"), QString());
    // Comparing two reads, rather than a read with the case's value, also works for the case that
    // has no lastno at all.
    const QString before = lastno();
    // The exception has to come before either the registry or fields_ is touched; the two checks
    // after it would show a partial change.
    EXPECT_THROW(IssueCardNumber(ctx_), settings::ConvertError);
    EXPECT_EQ(lastno(), before);
    EXPECT_EQ(fields_.barcodenumber, 77);
}

// Reading is stricter than adding: 2147483648, one above the largest 32-bit value, is refused
// here, although a sum that passes the same limit wraps. "12 " shows that one blank after good
// digits is enough for a refusal.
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
    // 7 plus 5 gives 12. Counting on from the last number issued, 1010, which barcodenumber still
    // holds at this point, would give 1015.
    EXPECT_EQ(IssueCardNumber(ctx_), QStringLiteral("12"));
    EXPECT_EQ(lastno(), QStringLiteral("12"));
}

}  // namespace
}  // namespace tellavo::transfer
