// The Access provider: opening files by the path as given.
#include "platform/dataset.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#if TELLAVO_HAVE_JET_ENGINE
#include "jet/database.h"
#endif

namespace tellavo::platform {
namespace {

using namespace Qt::StringLiterals;

[[maybe_unused]] QString jetString(const QString& folder) {
    return u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source="_s + folder +
           u"Patron.mdb;Persist Security Info=False"_s;
}

TEST(JetProvider, OpeningFailsNamingTheFileAndTheReason) {
#if !TELLAVO_HAVE_JET_ENGINE
    GTEST_SKIP() << "the Access database engine (jet/) is not built yet";
#else
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString cards = dir.path() + u"/cards"_s;
    ASSERT_TRUE(QDir().mkpath(cards));
    try {
        jet::Database::create(cards + u"/Patron.mdb"_s);
    } catch (const std::exception& e) {
        GTEST_SKIP() << "the Jet engine cannot make a test database yet: " << e.what();
    }
    QFile garbage(dir.path() + u"/garbage/Patron.mdb"_s);
    ASSERT_TRUE(QDir().mkpath(dir.path() + u"/garbage"_s));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray(4096 * 2, 'x'));
    garbage.close();

    struct Case {
        const char* label;
        QString folder;  // as the setting holds it
        QString file;    // the file the failure names
    };
    const Case cases[] = {
        {"no such folder", dir.path() + u"/none/"_s, dir.path() + u"/none/Patron.mdb"_s},
        // Without its separator the folder's name runs into the file's.
        {"folder without its separator", cards, cards + u"Patron.mdb"_s},
        {"not a database", dir.path() + u"/garbage/"_s, dir.path() + u"/garbage/Patron.mdb"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TADOConnection connection(u"ADOConnection2"_s);
        connection.setConnectionString(jetString(c.folder));
        try {
            connection.setConnected(true);
            ADD_FAILURE() << "no failure";
        } catch (const DatabaseError& e) {
            EXPECT_TRUE(e.text().startsWith(u"Opening the database '%1' failed: "_s.arg(c.file)))
                << e.what();
        }
        EXPECT_FALSE(connection.Connected());
    }
    TADOConnection connection(u"ADOConnection2"_s);
    connection.setConnectionString(jetString(cards + u"/"_s));
    EXPECT_NO_THROW(connection.setConnected(true));
#endif
}

}  // namespace
}  // namespace tellavo::platform
