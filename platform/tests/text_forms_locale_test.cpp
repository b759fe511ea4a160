// The date forms: the short date of the process's LC_TIME (as setlocale(LC_ALL,
// "") leaves it, which is the C locale where the named one is not installed),
// with the year kept at four digits, then the long time form of the system
// locale. Each executable fixes its locale.
#include "platform/text_forms.h"
#include "testing/qt_print.h"

#include <QDateTime>
#include <QLocale>

#include <gtest/gtest.h>

#include <clocale>
#include <map>

#include <langinfo.h>

namespace tellavo::platform {
namespace {

using namespace Qt::StringLiterals;

struct LocaleCase {
    QDateTime value;
    QString text;
};

// The dates 2010-05-04, 2011-01-02 and 1999-12-31 under each D_FMT this
// executable may find (glibc's en_US, de_DE and C).
const std::map<QByteArray, std::vector<QString>> kDates = {
    {"%m/%d/%Y", {u"05/04/2010"_s, u"01/02/2011"_s, u"12/31/1999"_s}},
    {"%d.%m.%Y", {u"04.05.2010"_s, u"02.01.2011"_s, u"31.12.1999"_s}},
    {"%m/%d/%y", {u"05/04/2010"_s, u"01/02/2011"_s, u"12/31/1999"_s}},
};

// The expected texts per locale this executable may run under.
std::vector<LocaleCase> casesFor(const QString& locale, const std::vector<QString>& dates) {
    const QDateTime afternoon(QDate(2010, 5, 4), QTime(13, 45, 10));
    const QDateTime midnight(QDate(2011, 1, 2), QTime(0, 0));
    const QDateTime morning(QDate(1999, 12, 31), QTime(9, 5, 0));
    if (locale == u"en_US"_s)
        return {{afternoon, dates[0] + u" 1:45:10 PM"_s},
                {midnight, dates[1]},
                {morning, dates[2] + u" 9:05:00 AM"_s}};
    if (locale == u"de_DE"_s)
        return {{afternoon, dates[0] + u" 13:45:10"_s},
                {midnight, dates[1]},
                {morning, dates[2] + u" 09:05:00"_s}};
    return {};
}

TEST(TextFormsInLocale, DatesUseTheShortDateWithFourDigitYearAndTheLongTimeUnlessMidnight) {
    std::setlocale(LC_ALL, "");  // as the program starts
    const QByteArray dfmt(::nl_langinfo(D_FMT));
    const auto dates = kDates.find(dfmt);
    ASSERT_NE(dates, kDates.end()) << "no expected dates for D_FMT " << dfmt.toStdString();
    const QString locale = QLocale::system().name();
    const auto cases = casesFor(locale, dates->second);
    ASSERT_FALSE(cases.empty()) << "no expected texts for locale " << locale.toStdString();
    for (const LocaleCase& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(textForm(c.value, FieldKind::DateTime), c.text);
        // The same text set on a pending row gives the value back.
        QString kindName;
        const std::optional<QVariant> back = valueFromText(c.text, FieldKind::DateTime, &kindName);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->toDateTime(), c.value);
    }
}

}  // namespace
}  // namespace tellavo::platform
