// The date forms follow the system locale, with the year kept at four digits
// where the locale's short form has two. Each executable fixes its locale.
#include "platform/tests/test_backends.h"
#include "platform/text_forms.h"

#include <QDateTime>
#include <QLocale>

#include <gtest/gtest.h>

namespace tellavo::platform {
namespace {

using namespace Qt::StringLiterals;

struct LocaleCase {
    QDateTime value;
    QString text;
};

// The expected texts per locale this executable may run under.
std::vector<LocaleCase> casesFor(const QString& locale) {
    const QDateTime afternoon(QDate(2010, 5, 4), QTime(13, 45, 10));
    const QDateTime midnight(QDate(2011, 1, 2), QTime(0, 0));
    const QDateTime morning(QDate(1999, 12, 31), QTime(9, 5, 0));
    if (locale == u"en_US"_s)
        return {{afternoon, u"5/4/2010 1:45:10 PM"_s},
                {midnight, u"1/2/2011"_s},
                {morning, u"12/31/1999 9:05:00 AM"_s}};
    if (locale == u"de_DE"_s)
        return {{afternoon, u"04.05.2010 13:45:10"_s},
                {midnight, u"02.01.2011"_s},
                {morning, u"31.12.1999 09:05:00"_s}};
    return {};
}

TEST(TextFormsInLocale, DatesUseTheShortDateWithFourDigitYearAndTheLongTimeUnlessMidnight) {
    const QString locale = QLocale::system().name();
    const auto cases = casesFor(locale);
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
