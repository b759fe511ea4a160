// The counter lastno in the registry file is a copy of the card product's own,
// which may have moved on: a number that a card in Patron.mdb already carries
// (capitals aside) is passed over for the next one. Whole passes on the sample
// SIS through unixODBC, a Patron.mdb made by our engine and a registry file,
// and the bound of 10,000 numbers on a card database that holds them all.
#include "platform/dataset.h"
#include "settings/registry.h"
#include "settings/velmora_settings.h"
#include "testing/pass/pass_rig.h"
#include "testing/pass/rig_registry.h"
#include "testing/pass/transfer_test_support.h"
#include "transfer/transfer.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace tellavo::transfer {
namespace {

using testing::CardRow;
using testing::PassRig;
using testing::Student;

Student S(const char* reference) {
    Student s;
    s.reference = QString::fromLatin1(reference);
    return s;
}

// A card of another student that carries a card number.
CardRow Carrying(const char* reference, const char* cardNumber) {
    return testing::With(testing::CardFor(S(reference)),
                         {{QStringLiteral("field10"), QString::fromUtf8(cardNumber)}});
}

struct TakenCase {
    const char* name;
    std::vector<const char*> students;  // in the SIS, in this order
    std::vector<CardRow> cards;         // before the run
    qint32 inc;
    const char* summary;
    std::vector<const char*> numbers;  // field1=field10 of every card after the run, in order
    const char* lastnoAfter;
    int failed = 0;  // students logged
};

void PrintTo(const TakenCase& c, std::ostream* os) {
    *os << c.name;
}

class CardNumberTaken : public ::testing::TestWithParam<TakenCase> {};

TEST_P(CardNumberTaken, NumberOnACardIsPassedOver) {
    const TakenCase& c = GetParam();
    PassRig rig;
    rig.settings.autogenerate = true;
    rig.settings.header = QStringLiteral("VM");
    rig.settings.inc = QString::number(c.inc);
    for (const char* reference : c.students) {
        rig.students.push_back(S(reference));
    }
    rig.cards = c.cards;
    rig.Prepare();
    ASSERT_TRUE(rig.Run());

    const QStringList boxes = rig.services.boxes();
    ASSERT_FALSE(boxes.isEmpty());
    EXPECT_EQ(boxes.back(), QStringLiteral("information: Update complete, ") +
                                QString::fromUtf8(c.summary) + QStringLiteral(" Records Modified"));
    EXPECT_EQ(boxes.size(), c.failed + 1);
    EXPECT_EQ(rig.logLines().size(), c.failed);  // numbers passed over are not logged
    QStringList numbers;
    for (const auto& card : rig.cardsAfter()) {
        numbers << card.value(QStringLiteral("field1")) + u'=' +
                       card.value(QStringLiteral("field10"));
    }
    QStringList expected;
    for (const char* n : c.numbers) {
        expected << QString::fromUtf8(n);
    }
    EXPECT_EQ(numbers, expected);
    EXPECT_EQ(rig.lastno(), QString::fromUtf8(c.lastnoAfter));
}

INSTANTIATE_TEST_SUITE_P(
    Counter, CardNumberTaken,
    ::testing::Values(TakenCase{"FreeNumberIsIssuedAsBefore",
                                {"N001"},
                                {Carrying("K001", "VM0999")},
                                1,
                                "1 new Records Inserted, 0",
                                {"K001=VM0999", "N001=VM1001"},
                                "1001"},
                      TakenCase{"NewCardPassesOverNumbersOnCardsCapitalsAside",
                                {"N001"},
                                {Carrying("K001", "VM1001"), Carrying("K002", "vm1002")},
                                1,
                                "1 new Records Inserted, 0",
                                {"K001=VM1001", "K002=vm1002", "N001=VM1003"},
                                "1003"},
                      TakenCase{"BlankCardNumberPassesOverANumberOnACard",
                                {"K001"},
                                {testing::CardFor(S("K001")), Carrying("K002", "VM1001")},
                                1,
                                "0 new Records Inserted, 0",
                                {"K001=VM1002", "K002=VM1001"},
                                "1002"},
                      // With an Inc of 0 every number is the same: the card inserted first
                      // in this pass carries it, so the second student fails instead of
                      // being given it again.
                      TakenCase{"NumberOfACardInsertedInThisPassIsOnACard",
                                {"N001", "N002"},
                                {},
                                0,
                                "1 new Records Inserted, 0",
                                {"N001=VM1000"},
                                "1000",
                                1},
                      // The same for a number a card update of this pass put on a card:
                      // the second blank card is not given it again.
                      TakenCase{"NumberPutOnACardByAnUpdateInThisPassIsOnACard",
                                {"K001", "K002"},
                                {testing::CardFor(S("K001")), testing::CardFor(S("K002"))},
                                0,
                                "0 new Records Inserted, 0",
                                {"K001=VM1000", "K002="},
                                "1000",
                                1},
                      // A number already on a card and an Inc of 0: every number tried is
                      // that one, so the student fails and lastno stays.
                      TakenCase{"IncOfZeroOnATakenNumberFailsTheStudent",
                                {"N001", "K002"},
                                {Carrying("K001", "VM1000"), Carrying("K002", "C7")},
                                0,
                                "0 new Records Inserted, 0",
                                {"K001=VM1000", "K002=C7"},
                                "1000",
                                1}),
    [](const auto& info) { return std::string(info.param.name); });

// IssueCardNumber with the card-record dataset open on a card database that
// holds the numbers VM1001 and on: 10,000 numbers are tried, no more.
class CardNumberBound : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    void Prepare(int cardsWithNumbers) {
        std::vector<CardRow> rows;
        for (int i = 1; i <= cardsWithNumbers; ++i) {
            rows.push_back({{QStringLiteral("field1"), QStringLiteral("R%1").arg(i)},
                            {QStringLiteral("field10"), QStringLiteral("VM%1").arg(1000 + i)}});
        }
        const QString mdb = testing::MakeCardDatabase(dir_.path(), rows);
        testing::CardSettings s;
        rig_.emplace(registryFile());
        rig_->write(testing::RegistryValues(s));
        registry_.emplace(rig_->open(nullptr));
        connection_ = std::make_unique<platform::TADOConnection>(QStringLiteral("ADOConnection2"));
        connection_->setConnectionString(
            QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + mdb +
            QStringLiteral(";Persist Security Info=False"));
        cards_ =
            std::make_unique<platform::TADOQuery>(QStringLiteral("ADOQuery2"), connection_.get());
        cards_->setSQL(QStringLiteral("select * from details"));
        cards_->Open();
        fields_.barcodeinc = 1;
        fields_.barcodeheader = QStringLiteral("VM");
        fields_.barcodenumber = 77;
        ctx_.ADOQuery2 = cards_.get();
        ctx_.registry = &*registry_;
        ctx_.fields = &fields_;
        // As the pass holds them: read with Details.
        ASSERT_TRUE(cardNumbers_.Read(*cards_));
        ASSERT_FALSE(cardNumbers_.Contains(QStringLiteral("vm1000")));
        for (int i = 1; i <= cardsWithNumbers; ++i) {
            ASSERT_TRUE(cardNumbers_.Contains(QStringLiteral("vm%1").arg(1000 + i)));
        }
        ASSERT_FALSE(cardNumbers_.Contains(QStringLiteral("VM%1").arg(1001 + cardsWithNumbers)));
        ctx_.cardNumbers = &cardNumbers_;
    }
    QString registryFile() const { return dir_.filePath(QStringLiteral("hklm.reg")); }
    QString lastno() {
        return registry_->RegReadString(QStringLiteral("Velmora\\fields\\barcode"),
                                        QStringLiteral("lastno"));
    }

    QTemporaryDir dir_;
    std::optional<testing::RigRegistry> rig_;  // before the registry it stands for
    std::optional<settings::Registry> registry_;
    std::unique_ptr<platform::TADOConnection> connection_;
    std::unique_ptr<platform::TADOQuery> cards_;
    settings::VelmoraSettings fields_;
    CardNumbersOnCards cardNumbers_;
    TransferContext ctx_;
};

TEST_F(CardNumberBound, TenThousandNumbersAreTriedNoMore) {
    Prepare(10000);  // VM1001 to VM11000
    try {
        IssueCardNumber(ctx_);
        FAIL() << "a number was issued";
    } catch (const TransferError& e) {
        EXPECT_STREQ(e.what(),
                     "No card number was issued: the 10000 numbers that follow lastno 1000 "
                     "(VM1001 to VM11000) are all on cards already; lastno below "
                     "Velmora\\fields\\barcode was not changed");
    }
    EXPECT_EQ(lastno(), QStringLiteral("1000"));
    EXPECT_EQ(fields_.barcodenumber, 1000);

    // One further on, the ten-thousandth number tried is free.
    ASSERT_TRUE(registry_->RegWriteString(QStringLiteral("Velmora\\fields\\barcode"),
                                          QStringLiteral("lastno"), QStringLiteral("1001")));
    EXPECT_EQ(IssueCardNumber(ctx_), QStringLiteral("VM11001"));
    EXPECT_EQ(lastno(), QStringLiteral("11001"));
    EXPECT_EQ(fields_.barcodenumber, 11001);
}

}  // namespace
}  // namespace tellavo::transfer
