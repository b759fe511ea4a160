// Why a student failed: the boxes and query.log keep their fixed texts, and
// each failure's own text, with the student's reference, goes to the
// diagnostic output. The faults are real: in a private mount namespace of a
// child process the card database folder is made read-only or a full tmpfs,
// or the registry folder read-only; then the child runs the whole pass on the
// sample SIS through unixODBC and a Patron.mdb made by our engine.
#include "sample/testing/sis_fixture.h"
#include "testing/child_process.h"
#include "transfer/tests/pass_rig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

namespace tellavo::transfer {
namespace {

using testing::PassRig;
using testing::Student;

std::string ReadOnly(const QString& folder) {
    return tellavo::testing::remountReadOnly(QFile::encodeName(folder).toStdString());
}

// The folder becomes a small tmpfs holding what it held, then filled up.
std::string FullDisk(const QString& folder) {
    QFile mdb(folder + QStringLiteral("/Patron.mdb"));
    if (!mdb.open(QIODevice::ReadOnly)) {
        return "cannot read Patron.mdb";
    }
    const QByteArray bytes = mdb.readAll();
    mdb.close();
    const std::string path = QFile::encodeName(folder).toStdString();
    std::string why = tellavo::testing::mountTmpfs(path, std::to_string(bytes.size() + 64 * 1024));
    if (!why.empty()) {
        return why;
    }
    if (!mdb.open(QIODevice::WriteOnly) || mdb.write(bytes) != bytes.size()) {
        return "cannot write Patron.mdb";
    }
    mdb.close();
    return tellavo::testing::fillFileSystem(path);
}

struct CauseCase {
    const char* name;
    std::function<std::string(PassRig&)> fault;  // in the child; "" or why it cannot be made
    const char* cause;                           // every diagnostic holds this text
    QStringList failed;                          // references of the students that fail
    bool knownHasACard = true;                   // else K001 is new as well
    bool cardDatabaseUnlockable = false;         // the run lock cannot be taken, said once
    bool noRoomForACopy = false;                 // the card database is written in place, said once
};

void PrintTo(const CauseCase& c, std::ostream* os) {
    *os << c.name;
}

class FailureCause : public ::testing::TestWithParam<CauseCase> {};

TEST_P(FailureCause, EachFailedStudentIsExplainedOnTheDiagnosticOutput) {
    const CauseCase& c = GetParam();
    PassRig rig;
    Student known;
    known.reference = QStringLiteral("K001");
    known.town = QStringLiteral("Newtown");
    Student fresh;
    fresh.reference = QStringLiteral("N001");
    rig.students = {known, fresh};
    if (c.knownHasACard) {
        rig.cards = {testing::With(testing::CardFor(known),
                                   {{QStringLiteral("field10"), QStringLiteral("C7")}})};
    }
    rig.settings.autogenerate = true;
    rig.Prepare();
    const tellavo::testing::ChildResult child = tellavo::testing::runInChild([&]() -> std::string {
        std::string why = tellavo::testing::enterPrivateMountNamespace();
        if (why.empty()) {
            why = c.fault(rig);
        }
        if (!why.empty()) {
            return "SKIP " + why;
        }
        const bool ended = rig.Run();
        return ((ended ? "ENDED\n" : "RETURNED\n") + rig.services.boxes().join(u'\n').toUtf8() +
                "\n--\n" + rig.services.diagnostics.join(u'\n').toUtf8())
            .toStdString();
    });
    ASSERT_EQ(child.exitCode, 0) << child.output;
    const QString result = QString::fromStdString(child.output);
    if (result.startsWith(QLatin1String("SKIP"))) {
        GTEST_SKIP() << result.toStdString();
    }
    ASSERT_TRUE(result.startsWith(QLatin1String("ENDED\n"))) << result.toStdString();
    const QStringList parts = result.mid(6).split(QStringLiteral("\n--\n"));
    ASSERT_EQ(parts.size(), 2) << result.toStdString();
    const QStringList boxes = parts[0].split(u'\n');
    QStringList diagnostics = parts[1].isEmpty() ? QStringList() : parts[1].split(u'\n');
    // A card database on a read-only file system cannot be locked for the run:
    // that is said once, and the run goes on.
    const qsizetype lockNotes = diagnostics.removeIf([](const QString& d) {
        return d.startsWith(QStringLiteral("The card database ")) &&
               d.contains(QStringLiteral("cannot be locked for this run"));
    });
    EXPECT_EQ(lockNotes, c.cardDatabaseUnlockable ? 1 : 0);
    // A card database with no room for its copy beside it is written in place
    // through the journal: that is said once, with the reason.
    const qsizetype inPlaceNotes = diagnostics.removeIf([&](const QString& d) {
        return d.startsWith(rig.mdbPath() + QStringLiteral(": written in place through the "
                                                           "journal")) &&
               d.contains(QStringLiteral("No space left on device"));
    });
    EXPECT_EQ(inPlaceNotes, c.noRoomForACopy ? 1 : 0);

    // The boxes and the log as they always were: fixed texts, the student's values.
    ASSERT_EQ(boxes.size(), c.failed.size() + 1) << result.toStdString();
    ASSERT_EQ(rig.logLines().size(), c.failed.size());
    for (qsizetype i = 0; i < c.failed.size(); ++i) {
        EXPECT_TRUE(boxes[i].startsWith(QStringLiteral("information: Insert Error for student  ")))
            << boxes[i].toStdString();
        EXPECT_TRUE(boxes[i].endsWith(QStringLiteral("log created")));
        EXPECT_TRUE(rig.logLines()[i].startsWith(QStringLiteral("Error inserting into Velmora ")));
        EXPECT_TRUE(rig.logLines()[i].contains(c.failed[i]));
        EXPECT_FALSE(rig.logLines()[i].contains(QString::fromUtf8(c.cause)));
    }
    EXPECT_TRUE(boxes.back().startsWith(QStringLiteral("information: Update complete, ")));

    // One diagnostic per failed student, with its reference and the cause,
    // and never the SIS password.
    ASSERT_EQ(diagnostics.size(), c.failed.size()) << parts[1].toStdString();
    for (qsizetype i = 0; i < c.failed.size(); ++i) {
        SCOPED_TRACE(diagnostics[i].toStdString());
        EXPECT_TRUE(diagnostics[i].startsWith(QStringLiteral("student ") + c.failed[i] +
                                              QStringLiteral(" was not transferred: ")));
        EXPECT_TRUE(diagnostics[i].contains(QString::fromUtf8(c.cause)));
        EXPECT_FALSE(diagnostics[i].contains(rig.sis().password()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailureCause,
    ::testing::Values(
        CauseCase{"ReadOnlyCardDatabase",
                  [](PassRig& rig) { return ReadOnly(rig.cardFolder()); },
                  "the file is read-only",
                  {QStringLiteral("K001"), QStringLiteral("N001")},
                  true,
                  true},
        // An empty card database on a full disk: every new row needs a page.
        CauseCase{"FullDisk",
                  [](PassRig& rig) { return FullDisk(rig.cardFolder()); },
                  "No space left on device",
                  {QStringLiteral("K001"), QStringLiteral("N001")},
                  false,
                  false,
                  true},
        CauseCase{"ReadOnlyRegistryFolder",
                  [](PassRig& rig) { return ReadOnly(rig.registryFolder()); },
                  "Failed to create key \\Software\\Halvorix\\Velmora\\fields\\barcode (no right "
                  "to write beside",
                  {QStringLiteral("N001")}}),
    [](const auto& info) { return std::string(info.param.name); });

// A phase that fails as a whole keeps its fixed box; its cause goes to the
// diagnostic output, once.
struct PhaseCase {
    const char* name;
    std::function<void(PassRig&)> arrange;
    const char* begins;  // the diagnostic begins so
    const char* holds;   // and holds this
};

void PrintTo(const PhaseCase& c, std::ostream* os) {
    *os << c.name;
}

class PhaseCause : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(PhaseCause, PhaseFailureIsExplainedOnce) {
    const PhaseCase& c = GetParam();
    PassRig rig;
    Student s;
    s.reference = QStringLiteral("S001");
    rig.students = {s};
    c.arrange(rig);
    rig.Prepare();
    ASSERT_TRUE(rig.Run());
    ASSERT_EQ(rig.services.boxes().size(), 1);
    EXPECT_TRUE(rig.services.boxes().front().startsWith(QStringLiteral("error: ")));
    ASSERT_EQ(rig.services.diagnostics.size(), 1);
    const QString& line = rig.services.diagnostics.front();
    EXPECT_TRUE(line.startsWith(QString::fromUtf8(c.begins))) << line.toStdString();
    EXPECT_TRUE(line.contains(QString::fromUtf8(c.holds))) << line.toStdString();
    EXPECT_FALSE(line.contains(rig.sis().password()));
    EXPECT_FALSE(line.contains(QStringLiteral("abcd")));
}

INSTANTIATE_TEST_SUITE_P(
    Phases, PhaseCause,
    ::testing::Values(PhaseCase{"DataSourceNotSetUp",
                                [](PassRig& rig) {
                                    rig.studentConnectionString.replace(
                                        QStringLiteral("Data Source=") + rig.sis().dsn(),
                                        QStringLiteral("Data Source=Nowhere"));
                                },
                                "the student database could not be reached: ", "IM002"},
                      PhaseCase{"AccountRefused",
                                [](PassRig& rig) {
                                    rig.studentConnectionString =
                                        rig.sis().studentConnectionString(QStringLiteral("abcd"));
                                },
                                "the student database could not be reached: ", "28000"},
                      PhaseCase{"CardFolderWithoutDatabase",
                                [](PassRig& rig) { rig.settings.databaseDir = rig.photoFolder(); },
                                "the card database could not be opened: ", "/photos/Patron.mdb"}),
    [](const auto& info) { return std::string(info.param.name); });

// The settings cannot be loaded: the failure goes on to the report of
// unhandled failures with its exact text, and its cause, naming the registry
// file, goes to the diagnostic output. Reading creates nothing there.
TEST(SettingsCause, MissingOrUnreadableRegistryFileIsNamed) {
    for (const bool missing : {true, false}) {
        SCOPED_TRACE(missing ? "missing" : "a folder in its place");
        PassRig rig;
        Student s;
        s.reference = QStringLiteral("S001");
        rig.students = {s};
        rig.Prepare();
        const QString file = rig.registryFolder() + QStringLiteral("hklm.reg");
        ASSERT_TRUE(QFile::remove(file));
        if (!missing) {
            ASSERT_TRUE(QDir().mkdir(file));
        }
        std::string failure;
        try {
            rig.Run();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        const QString canonical = QFileInfo(rig.registryFolder()).canonicalFilePath();
        EXPECT_EQ(failure, missing ? std::string("Failed to get data for 'AutoQueue'")
                                   : "Cannot read the registry file " +
                                         (canonical + QStringLiteral("/hklm.reg")).toStdString() +
                                         ": it is not a regular file");
        ASSERT_EQ(rig.services.diagnostics.size(), 1);
        const QString& line = rig.services.diagnostics.front();
        EXPECT_TRUE(line.startsWith(
            QStringLiteral("the settings were not loaded from the registry (%1): ").arg(file)))
            << line.toStdString();
        if (missing) {
            EXPECT_TRUE(line.endsWith(
                QStringLiteral(
                    "Failed to get data for 'AutoQueue' (the registry file %1/hklm.reg does not "
                    "exist)")
                    .arg(canonical)))
                << line.toStdString();
        }
        EXPECT_EQ(QDir(rig.registryFolder())
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  missing ? QStringList() : QStringList(QStringLiteral("hklm.reg")));
        EXPECT_TRUE(rig.services.boxes().isEmpty());
    }
}

}  // namespace
}  // namespace tellavo::transfer
