// The Connect action's failures and the failures that reach the window's
// report of unhandled failures, on real parts.
#include "jet/database.h"
#include "log/error_log.h"
#include "settings/registry.h"
#include "testing/pass/pass_rig.h"
#include "testing/sis/sis_fixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace tellavo::transfer {
namespace {

using testing::PassRig;
using testing::Student;

Student Named(const char* reference) {
    Student s;
    s.reference = QString::fromUtf8(reference);
    return s;
}

// One way for a phase to fail as a whole. The box text is held without its "error: " prefix, which
// the test adds, and lines is the complete list of panel events, so an extra or a lacking step
// fails the case.
struct PhaseFailure {
    const char* name;
    // Changes the rig before Prepare; false skips the case (a part is not installed).
    std::function<bool(PassRig&)> arrange;
    QString box;
    QStringList lines;
};

const QStringList kUpToLine2{"show", "progress 1", "done 1: - Connected", "progress 2"};
const QStringList kUpToLine3{"show",
                             "progress 1",
                             "done 1: - Connected",
                             "progress 2",
                             "done 2: - Data Collected, 1 Records gathered",
                             "progress 3"};

// Lets a failing case be printed by its name instead of as raw bytes.
void PrintTo(const PhaseFailure& c, std::ostream* os) {
    *os << c.name;
}

class PhaseFailures : public ::testing::TestWithParam<PhaseFailure> {};

TEST_P(PhaseFailures, ShowFixedMessageAndEndTheProgram) {
    const PhaseFailure& c = GetParam();
    PassRig rig;
    rig.students = {Named("S001")};
    if (!c.arrange(rig)) {
        GTEST_SKIP() << "a part this case needs is not installed";
    }
    rig.Prepare();
    // Run gives true when the pass ended the program, which the last event below confirms.
    ASSERT_TRUE(rig.Run());
    // Comparing the whole list also proves that no summary box follows the error.
    EXPECT_EQ(rig.services.boxes(), QStringList(QStringLiteral("error: ") + c.box));
    EXPECT_EQ(rig.services.events.last(), QStringLiteral("terminate"));
    // The wait cursor is not put back on this path, because the program ends instead.
    EXPECT_FALSE(rig.services.events.contains(QStringLiteral("cursor: default")));
    EXPECT_EQ(rig.panel.lineEvents, c.lines);
    // These phases fail before any student is handled, so there is no log line, no statement and
    // no card.
    EXPECT_TRUE(rig.logText().isEmpty());
    EXPECT_TRUE(rig.statements.isEmpty());
    EXPECT_TRUE(rig.cardsAfter().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Extraction, PhaseFailures,
    ::testing::Values(
        PhaseFailure{"DataSourceNotSetUp",
                     [](PassRig& rig) {
                         // Only the data source name changes; the rest of the connection string
                         // stays valid, so the name alone causes the failure.
                         rig.studentConnectionString.replace(
                             QStringLiteral("Data Source=") + rig.sis().dsn(),
                             QStringLiteral("Data Source=Nowhere"));
                         return true;
                     },
                     QStringLiteral("There has Been an Error Connecting to Your Student Database"),
                     {"show", "progress 1"}},
        PhaseFailure{"AccountRefused",
                     [](PassRig& rig) {
                         // The data source exists here but refuses the login. The user sees the
                         // same box as for an unknown source.
                         rig.studentConnectionString =
                             rig.sis().studentConnectionString(QStringLiteral("abcd"));
                         return true;
                     },
                     QStringLiteral("There has Been an Error Connecting to Your Student Database"),
                     {"show", "progress 1"}},
        PhaseFailure{"StatementRejectedBySource",
                     [](PassRig& rig) {
                         // This source accepts the connection, so "done 1" is reached, and then it
                         // rejects the query. Where it cannot be set up, the case is skipped.
                         const QString plain = QStringLiteral("PlainSqlite");
                         if (!rig.sis().addSqliteOdbcDsn(plain)) {
                             return false;
                         }
                         rig.studentConnectionString.replace(
                             QStringLiteral("Data Source=") + rig.sis().dsn(),
                             QStringLiteral("Data Source=") + plain);
                         return true;
                     },
                     QStringLiteral("There has Been an error opening the Query "), kUpToLine2},
        PhaseFailure{"CardFolderWithoutSeparator",
                     [](PassRig& rig) {
                         // Drops the closing separator, so the folder and the file name run
                         // together and no database is found there.
                         rig.settings.databaseDir.chop(1);
                         return true;
                     },
                     QStringLiteral("Error Connecting to Velmora Database, Please ensure Velmora "
                                    "had been installed Correctly "),
                     kUpToLine3},
        PhaseFailure{"CardFolderWithoutDatabase",
                     [](PassRig& rig) {
                         // A folder that exists but holds no card database.
                         rig.settings.databaseDir = rig.photoFolder();
                         return true;
                     },
                     QStringLiteral("Error Connecting to Velmora Database, Please ensure Velmora "
                                    "had been installed Correctly "),
                     kUpToLine3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Extraction, SettingsThatDoNotLoadEscapeWithoutSummary) {
    PassRig rig;
    rig.students = {Named("S001")};
    rig.settings.inc = QStringLiteral("5 ");
    rig.Prepare();
    EXPECT_THROW(rig.Run(), settings::ConvertError);
    EXPECT_TRUE(rig.services.boxes().isEmpty());
    EXPECT_EQ(rig.panel.lineEvents, kUpToLine3);
    // The complete list: neither "terminate" nor a return to the default cursor, since the
    // exception leaves Run directly.
    EXPECT_EQ(rig.services.events, QStringList({"cursor: wait", "process", "process"}));
}

TEST(Extraction, LogThatCannotBeWrittenEscapesBeforeTheStudentsMessage) {
    // query.log is a folder, so the failed student's line cannot be appended.
    PassRig rig;
    rig.students = {Named("S001"), Named("S002")};
    rig.cardsWithoutPhotoConsent = true;
    rig.Prepare();
    testing::MakeFolder(rig.workFolder() + QStringLiteral("/query.log"));
    // The log line is written before the student's box is shown, so the exception prevents that
    // box as well as the summary.
    EXPECT_THROW(rig.Run(), errorlog::InOutError);
    EXPECT_TRUE(rig.services.boxes().isEmpty());
    EXPECT_TRUE(rig.cardsAfter().empty());
}

TEST(Extraction, CardDatabaseWithoutDetailsTableEscapesWithoutSummary) {
    PassRig rig;
    rig.students = {Named("S001")};
    {
        // The inner block destroys the database object, so the file is closed before the run opens
        // it.
        auto db = jet::Database::create(rig.mdbPath());
        db->createTable(
            {QStringLiteral("Other"), {{QStringLiteral("field1"), jet::ColumnType::Text, 50}}, {}});
    }
    rig.Prepare();
    EXPECT_THROW(rig.Run(), std::exception);
    EXPECT_TRUE(rig.services.boxes().isEmpty());
    EXPECT_EQ(rig.panel.lineEvents.last(), QStringLiteral("progress 4"));
    EXPECT_TRUE(rig.logText().isEmpty());
}

TEST(Extraction, StudentWithTwoUdiRowsIsGatheredAndTransferredTwice) {
    PassRig rig;
    sample::SisStudent twice;
    twice.reference = QStringLiteral("D001");
    twice.surname = QStringLiteral("Dual");
    twice.firstName = QStringLiteral("Dee");
    twice.dateOfBirth = QStringLiteral("02/03/2011");
    // Two rows for one student make the query return that student twice.
    twice.udi = {sample::SisUdi{true, -1}, sample::SisUdi{true, -1}};
    rig.sis().addStudent(twice);
    rig.Prepare();
    ASSERT_TRUE(rig.Run());
    EXPECT_TRUE(rig.panel.lineEvents.contains(
        QStringLiteral("done 2: - Data Collected, 2 Records gathered")));
    // The first record inserts the card. The second finds that card with equal values and sends
    // nothing, so 2 gathered records give 1 statement, 1 inserted and 0 modified.
    EXPECT_EQ(rig.statements.size(), 1);
    EXPECT_EQ(rig.services.boxes(),
              QStringList(QStringLiteral("information: Update complete, 1 new Records Inserted, 0 "
                                         "Records Modified")));
    EXPECT_TRUE(rig.closedAtEnd);
}

}  // namespace
}  // namespace tellavo::transfer
