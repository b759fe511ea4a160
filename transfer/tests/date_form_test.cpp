// A date of birth that the SIS gives as a date column (SQL_TYPE_DATE through
// unixODBC and the sample driver), compared with and written to field4 of an
// engine-made Patron.mdb in its text form: LC_TIME's short date, or the
// installation's picture, which matches the cards a Windows machine wrote.
#include "platform/text_forms.h"
#include "testing/pass/pass_rig.h"
#include "testing/sis/sis_fixture.h"

#include <gtest/gtest.h>

#include <clocale>

namespace tellavo::transfer {
namespace {

using testing::PassRig;
using testing::Student;

struct DateCase {
    const char* name;
    const char* picture;      // [forms] ShortDate, "" for LC_TIME's form
    const char* storedDate;   // field4 of the card that exists before the run
    int modified;             // what the summary counts
    const char* writtenDate;  // field4 of both cards after the run
};

void PrintTo(const DateCase& c, std::ostream* os) {
    *os << c.name;
}

class DateColumn : public ::testing::TestWithParam<DateCase> {
  protected:
    void TearDown() override {
        platform::setShortDatePicture(QString());
        std::setlocale(LC_TIME, "C");
        if (rig_) {
            // The SIS is shared by the rigs of this process: its text column comes back.
            rig_->sis().execSql(QStringLiteral("ALTER TABLE fStudent DROP COLUMN studob"));
            rig_->sis().execSql(
                QStringLiteral("ALTER TABLE fStudent RENAME COLUMN studob_text TO studob"));
        }
    }

    // A rig whose SIS declares studob as DATE (values stored as YYYY-MM-DD).
    PassRig& rigWithDateColumn() {
        rig_.emplace();
        rig_->sis().execSql(
            QStringLiteral("ALTER TABLE fStudent RENAME COLUMN studob TO studob_text"));
        rig_->sis().execSql(QStringLiteral("ALTER TABLE fStudent ADD COLUMN studob DATE"));
        return *rig_;
    }

    std::optional<PassRig> rig_;
};

TEST_P(DateColumn, DateOfBirthTakesTheShortDateForm) {
    const DateCase& c = GetParam();
    // Without a picture the short date is LC_TIME's on Linux; on Windows it is
    // the user's short date (the platform's text-form tests), and there is no
    // such locale to set.
    if (std::setlocale(LC_TIME, "C.UTF-8") == nullptr) {
        if (c.picture[0] == '\0') {
            GTEST_SKIP() << "the short date does not come from LC_TIME here";
        }
    }
    platform::setShortDatePicture(QString::fromUtf8(c.picture));
    PassRig& rig = rigWithDateColumn();
    Student known;
    known.reference = QStringLiteral("K001");
    known.dateOfBirth = QStringLiteral("2012-03-01");
    Student fresh = known;
    fresh.reference = QStringLiteral("N001");
    rig.students = {known, fresh};
    rig.cards = {testing::With(testing::CardFor(known),
                               {{QStringLiteral("field4"), QString::fromUtf8(c.storedDate)}})};
    rig.Prepare();
    ASSERT_TRUE(rig.Run());

    EXPECT_EQ(rig.services.boxes(),
              QStringList(QStringLiteral("information: Update complete, 1 new Records Inserted, "
                                         "%1 Records Modified")
                              .arg(c.modified)));
    const QString rest = QStringLiteral("|1 High Street|Lowton|LT1 1AA|Year 7|||0|1|0|");
    const QString date = QString::fromUtf8(c.writtenDate);
    EXPECT_EQ(testing::CardLines(rig.cardsAfter()),
              QStringList({QStringLiteral("K001|Smith|Anna  |") + date + rest,
                           QStringLiteral("N001|Smith|Anna  |") + date + rest}));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, DateColumn,
    ::testing::Values(
        // The C locale's D_FMT %m/%d/%y, with the year at four digits.
        DateCase{"LcTimeFormMatchesTheCard", "", "03/01/2012", 0, "03/01/2012"},
        // A card from a Windows machine set to d/MM/yyyy, and no picture: the
        // forms differ, so the card counts as changed and is rewritten.
        DateCase{"LcTimeFormDiffersFromAWindowsCard", "", "1/03/2012", 1, "03/01/2012"},
        // The installation names the Windows machine's form: nothing changes.
        DateCase{"PictureMatchesTheWindowsCard", "d/MM/yyyy", "1/03/2012", 0, "1/03/2012"},
        DateCase{"PictureWithDotsAndYearFirst", "yyyy.M.d", "2012.3.1", 0, "2012.3.1"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tellavo::transfer
