// The Access provider: opening files by the path as given.
#include "platform/dataset.h"
#include "testing/jet/card_database.h"
#include "testing/jet/dataset_backends.h"
#include "testing/sample_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "jet/database.h"

namespace tellavo::platform {
namespace {

using namespace Qt::StringLiterals;

// Opens Access databases through a Jet connection string and checks failed opening, reading,
// updating and inserting. The string joins folder and file name with nothing between, so a caller
// must end the folder with a separator. The fixture works on a temporary copy of a sample, with
// its connection and one query over details already open when a test body starts. Tests then
// compare that open query with what a reopened or second query on the same connection reads.
QString jetString(const QString& folder) {
    return u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source="_s + folder +
           u"Patron.mdb;Persist Security Info=False"_s;
}

TEST(JetProvider, OpeningFailsNamingTheFileAndTheReason) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString cards = dir.path() + u"/cards"_s;
    ASSERT_TRUE(QDir().mkpath(cards));
    // A sound card database in cards/.
    tellavo::testing::createCardDatabase(cards + u"/Patron.mdb"_s);
    QFile garbage(dir.path() + u"/garbage/Patron.mdb"_s);
    ASSERT_TRUE(QDir().mkpath(dir.path() + u"/garbage"_s));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // 8192 bytes of 'x': the file exists and is not empty, so opening has to fail on its content
    // and not on its absence.
    garbage.write(QByteArray(4096 * 2, 'x'));
    // Closing flushes the buffered bytes before the connection reads the file.
    garbage.close();

    struct Case {
        const char* label;
        QString folder;  // as the setting holds it
        QString file;    // the file the failure names
    };
    // With a temporary folder /t, the second case asks for /t/cardsPatron.mdb, which does not
    // exist although /t/cards/Patron.mdb does. The failure must name the path as joined.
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
            // Reached only when connecting did not throw.
            ADD_FAILURE() << "no failure";
        } catch (const DatabaseError& e) {
            // Only the opening words and the path are fixed; the reason after them may vary.
            EXPECT_TRUE(e.text().startsWith(u"Opening the database '%1' failed: "_s.arg(c.file)))
                << e.what();
        }
        EXPECT_FALSE(connection.Connected());
    }
    // The same database opens once the separator is there, so the failures above come from the
    // paths and the content.
    TADOConnection connection(u"ADOConnection2"_s);
    connection.setConnectionString(jetString(cards + u"/"_s));
    EXPECT_NO_THROW(connection.setConnected(true));
}

}  // namespace
}  // namespace tellavo::platform

namespace tellavo::platform {
namespace {

using namespace Qt::StringLiterals;

// An Access-made card database copied into a temporary folder as Patron.mdb.
class AccessMadeCards : public ::testing::TestWithParam<const char*> {
  protected:
    // The copy must be in place before the connection opens it. When it cannot be made, the skip
    // here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        if (tellavo::testing::copyOfShared(QLatin1String(GetParam()),
                                           dir_.path() + u"/Patron.mdb"_s)
                .isEmpty())
            GTEST_SKIP() << "the sample files are absent: " << GetParam();
        connection_.setConnectionString(jetString(dir_.path() + u"/"_s));
        connection_.setConnected(true);
        cards_.setSQL(u"select * from details"_s);
        cards_.Open();
    }

    // Reads the query's current row, so the result depends on the last Locate, Open or Post.
    QString text(const char* column) {
        return cards_.FieldByName(QLatin1String(column)).AsString();
    }

    // Members go in reverse order: the query, then the connection it points to, then the folder.
    // Another order could remove the folder while the file is still open.
    QTemporaryDir dir_;
    TADOConnection connection_{u"ADOConnection2"_s};
    TADOQuery cards_{u"ADOQuery2"_s, &connection_};
};

TEST_P(AccessMadeCards, OpenGivesEveryRowWithItsForms) {
    EXPECT_EQ(cards_.RecordCount(), 3);
    EXPECT_EQ(cards_.Columns().size(), 15u);
    EXPECT_EQ(cards_.FieldByName(u"id"_s).Kind(), FieldKind::Integer);
    EXPECT_EQ(cards_.FieldByName(u"FIELD1"_s).Kind(), FieldKind::Text);
    EXPECT_EQ(cards_.FieldByName(u"photoconsent"_s).Kind(), FieldKind::Boolean);

    // Moves to the row that the following checks read; without a match they would judge some other
    // row, hence ASSERT.
    ASSERT_TRUE(cards_.Locate(u"field1"_s, QStringLiteral("\u00D6ZT\u00DCRK"), loCaseInsensitive));
    EXPECT_EQ(text("field2"), QStringLiteral("Zo\u00EB"));
    EXPECT_EQ(text("ID"), u"3"_s);
    EXPECT_EQ(text("ParentConsent"), u"True"_s);
    EXPECT_EQ(text("Dateordered"), u"2024-03-15"_s);
    ASSERT_TRUE(cards_.Locate(u"field1"_s, u"ng"_s, loCaseInsensitive));
    EXPECT_EQ(text("field6"), u""_s);
    // A field whose text is empty reads as false and does not throw.
    EXPECT_FALSE(cards_.FieldByName(u"field6"_s).AsBoolean());
    EXPECT_FALSE(cards_.FieldByName(u"PhotoConsent"_s).AsBoolean());
}

TEST_P(AccessMadeCards, UpdateReachesTheFileButNotTheOpenCopy) {
    TADOQuery update(u"ADOQuery3"_s, &connection_);
    // The doubled quote is one quote inside the SQL literal, so O'Hara is stored; -1 is Jet's
    // true.
    update.setSQL(u"update details set field2 = 'O''Hara', queued = -1 where field1 = 'SMITH'"_s);
    update.ExecSQL();
    ASSERT_TRUE(cards_.Locate(u"field1"_s, u"smith"_s, loCaseInsensitive));
    // The open query still shows the row as fetched; closing and opening it again brings the new
    // value.
    EXPECT_EQ(text("field2"), u"Anna"_s);
    cards_.Close();
    cards_.Open();
    ASSERT_TRUE(cards_.Locate(u"field1"_s, u"smith"_s, loCaseInsensitive));
    EXPECT_EQ(text("field2"), u"O'Hara"_s);
    EXPECT_TRUE(cards_.FieldByName(u"queued"_s).AsBoolean());
}

TEST_P(AccessMadeCards, PostedRowComesBackWithItsAutoNumber) {
    cards_.Insert();
    cards_.FieldByName(u"field1"_s).setAsString(u"R100"_s);
    // The two trailing blanks are deliberate: the second query below must read them back
    // untrimmed.
    cards_.FieldByName(u"field3"_s).setAsString(u"Ann  "_s);
    cards_.FieldByName(u"PhotoConsent"_s).setAsBoolean(true);
    cards_.Post();
    EXPECT_EQ(cards_.RecordCount(), 4);
    // No id was set, so 4 comes from the AutoNumber, and the new row is still current after Post.
    EXPECT_EQ(text("ID"), u"4"_s);
    EXPECT_EQ(text("queued"), u"False"_s);  // left to its default
    ASSERT_TRUE(cards_.Locate(u"field1"_s, u"r100"_s, loCaseInsensitive));

    // A second query has no rows of its own yet, so what it finds does not come from the copy held
    // by cards_.
    TADOQuery fresh(u"ADOQuery9"_s, &connection_);
    fresh.setSQL(u"select * from details"_s);
    fresh.Open();
    EXPECT_EQ(fresh.RecordCount(), 4);
    ASSERT_TRUE(fresh.Locate(u"field1"_s, u"R100"_s, loCaseInsensitive));
    EXPECT_EQ(fresh.FieldByName(u"field3"_s).AsString(), u"Ann  "_s);
    EXPECT_TRUE(fresh.FieldByName(u"PhotoConsent"_s).AsBoolean());
    // Examines the file by its path while the connection still has it open, and lists the faults
    // if there are any.
    const jet::CheckReport report = jet::checkDatabase(dir_.path() + u"/Patron.mdb"_s);
    EXPECT_TRUE(report.ok()) << report.faults.join(u"\n"_s).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Files, AccessMadeCards,
                         ::testing::Values("generated-Patron-V2000.mdb",
                                           "generated-Patron-V2003.mdb"),
                         [](const auto& info) {
                             // GoogleTest allows no hyphens or dots in test names, so the file
                             // name cannot serve. Any name without 2003 becomes V2000; a third
                             // file would need its own branch, as duplicate names are rejected.
                             return std::string(info.param).find("2003") != std::string::npos
                                        ? "V2003"
                                        : "V2000";
                         });

}  // namespace
}  // namespace tellavo::platform
