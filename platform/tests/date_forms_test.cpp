// A date's text form: the short date of the process's LC_TIME (glibc's D_FMT)
// with a four-digit year, or the installation's picture in Windows letters.
// The D_FMT values below are glibc's for the locales named; the machine need
// not have them installed. One run goes through a locale that is installed.
#include "platform/text_forms.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>

#include <gtest/gtest.h>

#include <clocale>

namespace tellavo::platform {
namespace {

using namespace Qt::StringLiterals;

// Checks that dates become text, and text becomes dates, in the form the process has chosen. The
// parameterised cases turn a strftime pattern into a Qt date format and use it in both directions,
// without touching the process's locale. The fixture tests instead change process-wide state,
// LC_TIME and the installation's picture, then go through textForm and valueFromText. A picture
// that is set wins over LC_TIME, and an empty one gives LC_TIME its say again.
struct StrftimeCase {
    const char* name;
    const char* dfmt;
    // A one-digit day and month show both padding and order: day first gives 01/03, month first
    // 03/01, unpadded 1/3.
    const char* march1;  // 2012-03-01
    const char* dec31;   // 1999-12-31
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const StrftimeCase& c, std::ostream* os) {
    *os << c.name;
}

class DateFormFromLcTime : public ::testing::TestWithParam<StrftimeCase> {};

TEST_P(DateFormFromLcTime, GivesTheLocalesFormWithAFourDigitYear) {
    const StrftimeCase& c = GetParam();
    // The format is judged by the text it yields, not by its own spelling, so another picture with
    // the same results passes too.
    const QString format = shortDatePictureFromStrftime(QByteArray(c.dfmt));
    const QLocale locale = QLocale::system();
    EXPECT_EQ(locale.toString(QDate(2012, 3, 1), format), QString::fromUtf8(c.march1));
    EXPECT_EQ(locale.toString(QDate(1999, 12, 31), format), QString::fromUtf8(c.dec31));
    // The same text reads back as the same date.
    EXPECT_EQ(locale.toDate(QString::fromUtf8(c.march1), format), QDate(2012, 3, 1));
}

// %y must widen to four digits, yet %C%y must give 2012 once and not the century twice. %e loses
// its blank: "1.03.2012", not " 1.03.2012".
INSTANTIATE_TEST_SUITE_P(
    Glibc, DateFormFromLcTime,
    ::testing::Values(StrftimeCase{"C", "%m/%d/%y", "03/01/2012", "12/31/1999"},
                      StrftimeCase{"en_AU", "%d/%m/%y", "01/03/2012", "31/12/1999"},
                      StrftimeCase{"en_US", "%m/%d/%Y", "03/01/2012", "12/31/1999"},
                      StrftimeCase{"de_DE", "%d.%m.%Y", "01.03.2012", "31.12.1999"},
                      StrftimeCase{"hu_HU", "%Y-%m-%d", "2012-03-01", "1999-12-31"},
                      StrftimeCase{"bg_BG_BlankPaddedDay", "%e.%m.%Y", "1.03.2012", "31.12.1999"},
                      StrftimeCase{"ja_JP", "%Y\u5E74%m\u6708%d\u65E5",
                                   "2012\u5E7403\u670801\u65E5", "1999\u5E7412\u670831\u65E5"},
                      StrftimeCase{"ko_KR", "%Y\uB144 %m\uC6D4 %d\uC77C",
                                   "2012\uB144 03\uC6D4 01\uC77C", "1999\uB144 12\uC6D4 31\uC77C"},
                      StrftimeCase{"fa_IR_AlternativeDigitsDropped", "%Oy/%Om/%Od", "2012/03/01",
                                   "1999/12/31"},
                      StrftimeCase{"i18n_IsoForm", "%F", "2012-03-01", "1999-12-31"},
                      StrftimeCase{"ShortHandD", "%D", "03/01/2012", "12/31/1999"},
                      StrftimeCase{"UnpaddedFlags", "%-d/%-m/%Y", "1/3/2012", "31/12/1999"},
                      StrftimeCase{"CenturyAndYear", "%d.%m.%C%y", "01.03.2012", "31.12.1999"},
                      StrftimeCase{"PercentIsLiteral", "%d%%%m%%%Y", "01%03%2012", "31%12%1999"},
                      StrftimeCase{"LettersAreLiteral", "day %d month %m year %Y",
                                   "day 01 month 03 year 2012", "day 31 month 12 year 1999"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DateFormFromLcTime, MonthNamesComeThroughAsNames) {
    const QString format = shortDatePictureFromStrftime(QByteArrayLiteral("%d %b %Y"));
    // Both sides use the system locale, so the month's name may be in any language.
    EXPECT_EQ(QLocale::system().toString(QDate(2012, 3, 1), format),
              QLocale::system().toString(QDate(2012, 3, 1), u"dd MMM yyyy"_s));
}

// Restores the C locale of LC_TIME and no picture, whatever a test did.
class DateFormOfTheProcess : public ::testing::Test {
  protected:
    // Runs after a failed ASSERT or a skip as well, so the next test does not inherit this one's
    // locale or picture.
    void TearDown() override {
        setShortDatePicture(QString());
        std::setlocale(LC_TIME, "C");
    }
    // Midnight shows as the date alone; any other time would add its own text after it.
    static QString textOf(const QDate& date) {
        return textForm(QDateTime(date, QTime(0, 0)), FieldKind::DateTime);
    }
    static QDate readBack(const QString& text) {
        QString kindName;
        const std::optional<QVariant> value = valueFromText(text, FieldKind::DateTime, &kindName);
        // Unreadable text gives an invalid QDate, which equals no real date, so the comparison
        // fails.
        return value ? value->toDateTime().date() : QDate();
    }
};

TEST_F(DateFormOfTheProcess, FollowsTheLcTimeThatSetlocaleChose) {
    ASSERT_NE(std::setlocale(LC_TIME, "C.UTF-8"), nullptr);
    EXPECT_EQ(textOf(QDate(2012, 3, 1)), u"03/01/2012"_s);
    EXPECT_EQ(textForm(QDate(2012, 3, 1), FieldKind::DateTime), u"03/01/2012"_s);
    EXPECT_EQ(readBack(u"03/01/2012"_s), QDate(2012, 3, 1));
}

TEST_F(DateFormOfTheProcess, FollowsAnAustralianLcTimeWhereInstalled) {
    // A null result leaves LC_TIME as it was, so going on would test the wrong locale.
    if (std::setlocale(LC_TIME, "en_AU.UTF-8") == nullptr) {
        GTEST_SKIP() << "the locale en_AU.UTF-8 is not installed here";
    }
    EXPECT_EQ(textOf(QDate(2012, 3, 1)), u"01/03/2012"_s);
}

struct PictureCase {
    const char* picture;
    const char* march1;
};

TEST_F(DateFormOfTheProcess, PictureOfTheInstallationTakesThePlaceOfLcTime) {
    // Month first underneath lets the day-first pictures prove that they win: 1/03/2012 against
    // 03/01/2012. MM/dd/yyyy alone could not tell the two apart.
    ASSERT_NE(std::setlocale(LC_TIME, "C.UTF-8"), nullptr);
    for (const PictureCase& c :
         {PictureCase{"d/MM/yyyy", "1/03/2012"}, PictureCase{"dd/MM/yyyy", "01/03/2012"},
          PictureCase{"d.M.yyyy", "1.3.2012"}, PictureCase{"yyyy-MM-dd", "2012-03-01"},
          PictureCase{"MM/dd/yyyy", "03/01/2012"}, PictureCase{"d. MM. yyyy", "1. 03. 2012"}}) {
        SCOPED_TRACE(c.picture);
        setShortDatePicture(QString::fromUtf8(c.picture));
        EXPECT_EQ(textOf(QDate(2012, 3, 1)), QString::fromUtf8(c.march1));
        EXPECT_EQ(readBack(QString::fromUtf8(c.march1)), QDate(2012, 3, 1));
    }
    // A time of day still follows the date.
    setShortDatePicture(u"d/MM/yyyy"_s);
    // Only the start is compared; the blank after the year shows that the date ends there and more
    // follows.
    EXPECT_TRUE(textForm(QDateTime(QDate(2012, 3, 1), QTime(13, 5, 0)), FieldKind::DateTime)
                    .startsWith(u"1/03/2012 "_s));
    // No picture: LC_TIME's form again.
    setShortDatePicture(QString());
    EXPECT_EQ(textOf(QDate(2012, 3, 1)), u"03/01/2012"_s);
}

}  // namespace
}  // namespace tellavo::platform
