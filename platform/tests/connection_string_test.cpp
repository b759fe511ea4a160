// OLE DB connection strings: parsing, and their mapping to ODBC.
#include "platform/odbc/odbc_session.h"
#include "platform/provider.h"
#include "testing/jet/dataset_backends.h"

#include <gtest/gtest.h>

namespace tellavo::platform {
namespace {

using namespace Qt::StringLiterals;

// Runs the parser and the ODBC mapping together and compares whole strings, so the order DSN, UID,
// PWD is fixed too: the first case gives the password before the user and the data source, and the
// result still starts with DSN.
TEST(ConnectionString, MapsToOdbcWithBracesWhereNeeded) {
    struct Case {
        const char* label;
        QString oledb;
        QString odbc;
    };
    const Case cases[] = {
        {"the installation's string",
         u"Provider=MSDASQL.1;Password=abcd;Persist Security Info=True;User ID=schadm;Data Source=Velmora"_s,
         u"DSN=Velmora;UID=schadm;PWD=abcd"_s},
        {"names in any case, blanks around names and bare values",
         u"  data SOURCE = Velmora ; user id=schadm;PASSWORD= abcd "_s,
         u"DSN=Velmora;UID=schadm;PWD=abcd"_s},
        {"other properties dropped",
         u"Data Source=V;Extended Properties=\"DSN=X;UID=y\";Mode=Read"_s, u"DSN=V"_s},
        {"semicolon in a quoted value", u"Data Source='My;DSN'"_s, u"DSN={My;DSN}"_s},
        {"closing brace doubled", u"Password=\"a}b\""_s, u"PWD={a}}b}"_s},
        {"opening brace", u"Password={abc"_s, u"PWD={{abc}"_s},
        {"doubled single quote", u"Password='it''s'"_s, u"PWD=it's"_s},
        {"doubled double quote", u"Password=\"x\"\"y\""_s, u"PWD=x\"y"_s},
        {"quotes inside a bare value stay", u"Password=a'b\"c"_s, u"PWD=a'b\"c"_s},
        {"blanks inside quotes kept", u"Data Source=' V '"_s, u"DSN= V "_s},
        {"the last of repeated properties", u"Data Source=A;Data Source=B"_s, u"DSN=B"_s},
        {"empty entries skipped", u";;Data Source=A;;"_s, u"DSN=A"_s},
        {"no properties", u""_s, u""_s},
        {"non-ASCII kept", QStringLiteral("Data Source=\u00C9cole;Password=\u00FCber"),
         QStringLiteral("DSN=\u00C9cole;PWD=\u00FCber")},
    };
    // EXPECT_EQ lets the remaining cases run after a mismatch, and the label tells which one
    // failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(odbc::odbcConnectionString(parseConnectionString(c.oledb)), c.odbc);
    }
}

// Looks at the parsed list itself, since the name with its single '=' and the order of the entries
// are what matter here.
TEST(ConnectionString, DoubledEqualsSignStandsForOneInAName) {
    const auto properties = parseConnectionString(u"a==b=c;Data Source=d"_s);
    ASSERT_EQ(properties.size(), 2u);
    EXPECT_EQ(properties[0].name, u"a=b"_s);
    EXPECT_EQ(properties[0].value, u"c"_s);
}

// Compares properties and not texts, because the writer may choose other quotes: 'My;DSN' is
// written back as "My;DSN" in double quotes and still parses to the same value.
TEST(ConnectionString, WrittenBackParsesToTheSameProperties) {
    const QString cases[] = {
        u"Provider=MSDASQL.1;Password=abcd;Persist Security Info=True;User ID=schadm;Data Source=Velmora"_s,
        u"a==b=c"_s,
        u"Data Source='My;DSN';Password=\"x\"\"y\""_s,
        u"Data Source=' padded '"_s,
        u"Extended Properties=\"a='b'\""_s,
        u"urM= = S("_s,  // a value that begins with '='
        u"Password="_s,
    };
    for (const QString& text : cases) {
        SCOPED_TRACE(text.toStdString());
        const auto properties = parseConnectionString(text);
        const auto again = parseConnectionString(connectionStringOf(properties));
        // Must be an ASSERT: the loop below indexes both lists by the size of the second.
        ASSERT_EQ(again.size(), properties.size());
        for (size_t i = 0; i < again.size(); ++i) {
            EXPECT_EQ(again[i].name, properties[i].name);
            EXPECT_EQ(again[i].value, properties[i].value);
        }
    }
}

// Each text contains "secretpw", so the check for a leaked password has something to find in every
// case. The failures are at characters 10, 21, 18 and 1 in turn; the test fixes only the wording
// before the number.
TEST(ConnectionString, MalformedStringFailsWithoutRepeatingItsText) {
    const QString cases[] = {
        u"Password='secretpw"_s,               // quote not closed
        u"Password='secretpw' x;User ID=u"_s,  // text after the quote
        u"Password secretpw"_s,                // no '='
        u"=secretpw"_s,                        // no name
    };
    for (const QString& text : cases) {
        SCOPED_TRACE(text.toStdString());
        try {
            parseConnectionString(text);
            // ADD_FAILURE does not return, so the other texts are still tried.
            ADD_FAILURE() << "no failure";
        } catch (const DatasetError& e) {
            EXPECT_TRUE(e.text().startsWith(u"The connection string is malformed at character "_s));
            EXPECT_FALSE(e.text().contains(u"secretpw"_s));
        }
    }
}

// Setting the string lies outside the try block: an unknown provider is expected to be refused on
// connecting, not when the string is stored.
TEST(ConnectionString, UnknownProviderIsRefusedByName) {
    TADOConnection connection(u"ADOConnection1"_s);
    connection.setConnectionString(u"Provider=SQLOLEDB.1;Data Source=server;Password=abcd"_s);
    try {
        connection.setConnected(true);
        FAIL() << "no failure";
    } catch (const DatasetError& e) {
        EXPECT_TRUE(e.text().contains(u"Provider 'SQLOLEDB.1' is not available"_s)) << e.what();
        EXPECT_FALSE(e.text().contains(u"abcd"_s));
    }
    // The refused attempt must not leave the connection marked as open.
    EXPECT_FALSE(connection.Connected());
}

}  // namespace
}  // namespace tellavo::platform
