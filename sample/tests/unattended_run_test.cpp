// The real program's unattended run on the demo installation, with no display
// at all: the same cards, query.log and lastno as the interactive run on a
// real X server (sample/demo/run_tellavo.sh answering each box); its lines on
// standard error, its causes file, and its exit statuses. Beside it the
// interactive program started where there is no display.
#include "sample/demo/demo_installation.h"
#include "settings/registry.h"
#include "testing/outside_readers.h"
#include "testing/qt_print.h"
#include "transfer/transfer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <functional>

namespace tellavo::sample {
namespace {

// The status stays -1 when the program had to be killed for taking too long. No test expects that
// value, so a timeout shows as a failed status check.
struct Finished {
    int status = -1;
    QString standardError;
};

// A file that is missing or cannot be opened reads as empty. Two missing files therefore compare
// equal, and a test that needs the file to exist must check for that itself.
QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The ASSERT leaves only this function, not the test that called it. Append mode keeps what the
// demo installation already wrote.
void AppendToFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(text);
}

// The program in the installation's folder with its environment, and no
// display of any kind.
Finished RunProgram(const DemoInstallation& d, const QStringList& arguments,
                    const std::function<void(QProcessEnvironment&)>& adjust = {}) {
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The environment is copied from the test's own, which may have a display. QT_QPA_PLATFORM
    // goes too, since a value such as offscreen would let Qt start without one.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        env.remove(QString::fromLatin1(name));
    }
    // These point the program and the ODBC driver manager at the files of this installation, in
    // place of whatever the machine has set up.
    env.insert(QStringLiteral("TELLAVO_CONF"), d.confFile);
    env.insert(QStringLiteral("ODBCSYSINI"), d.odbcSysIni);
    env.insert(QStringLiteral("ODBCINI"), d.odbcIni);
    // Runs last, so a test can put back what was removed above, as the one for an unreachable X
    // server does with DISPLAY.
    if (adjust) {
        adjust(env);
    }
    run.setProcessEnvironment(env);
    run.setWorkingDirectory(d.folder);
    run.start(QStringLiteral(TELLAVO_EXE), arguments);
    // The bound has to stay well above the 30 s that the program waits for a locked card database.
    // After a kill the process is waited for, because a QProcess must not be destroyed while its
    // program runs.
    if (!run.waitForFinished(120000)) {
        run.kill();
        run.waitForFinished();
        return {};
    }
    // QProcess gives a meaningful exit code only after a normal exit. A crash becomes 128, which
    // none of the tests expects.
    return {run.exitStatus() == QProcess::NormalExit ? run.exitCode() : 128,
            QString::fromLocal8Bit(run.readAllStandardError())};
}

// Each name is a folder of its own below dir, so one test can hold several installations. They
// vanish with dir, which must outlive them.
DemoInstallation MakeDemo(const QTemporaryDir& dir, const char* name) {
    DemoOptions options;
    options.folder = dir.filePath(QString::fromLatin1(name));
    options.driverPath = QStringLiteral(TELLAVO_SISODBC_PATH);
    return buildDemoInstallation(options);
}

// Details as mdb-export reads it, one line a row, in row order.
QStringList Cards(const QString& patron) {
    QStringList lines;
    for (const auto& row : tellavo::testing::rowsByColumn(
             tellavo::testing::mdbExport(patron, QStringLiteral("Details")))) {
        QStringList values;
        // Each value carries its column's name, so a failed comparison of two lists shows which
        // column differs.
        for (auto it = row.begin(); it != row.end(); ++it) {
            values << it.key() + u'=' + it.value();
        }
        lines << values.join(u'|');
    }
    return lines;
}

// Opens the registry file anew at each call, so it sees what a program that has since ended wrote
// there.
QString Lastno(const DemoInstallation& d) {
    return settings::Registry(d.registryFile)
        .RegReadString(QStringLiteral("Velmora\\fields\\barcode"), QStringLiteral("lastno"));
}

// Every line of an unattended run: ISO time, the run's id, the text.
const QRegularExpression kLine(
    QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d) tellavo run "
                   "([0-9a-f]{8}): (.*)$"));

// Strips time and run id from each line and returns the texts. In kLine group 1 is the time zone,
// 2 the id and 3 the text. A line of another form is a test failure and is left out of the result.
QStringList Texts(const QString& standardError, QString* runId = nullptr) {
    QStringList texts;
    for (const QString& line : standardError.split(u'\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = kLine.match(line);
        EXPECT_TRUE(m.hasMatch()) << "not a line of the run: " << line.toStdString();
        if (m.hasMatch()) {
            if (runId != nullptr) {
                // An empty runId takes the id of the first line; each later line must then carry
                // the same one.
                EXPECT_TRUE(runId->isEmpty() || *runId == m.captured(2));
                *runId = m.captured(2);
            }
            texts << m.captured(3);
        }
    }
    return texts;
}

// Only the comparison with the interactive run needs these tools, so that test is skipped without
// them while the others still run.
bool HeadlessToolsPresent() {
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "xprop", "import", "convert"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            return false;
        }
    }
    return true;
}

TEST(UnattendedRun, GivesTheInteractiveRunsCardsLogAndCounter) {
    if (!HeadlessToolsPresent()) {
        GTEST_SKIP() << "no X server tools for the interactive run (scripts/packages.sh)";
    }
    QTemporaryDir dir;
    // Two installations, because a run changes cards, counter and log; a second run on the same
    // one would start from the first one's results.
    const DemoInstallation interactive = MakeDemo(dir, "interactive");
    const DemoInstallation unattended = MakeDemo(dir, "unattended");
    // Both must start from the same cards, or the comparison after the runs would say nothing
    // about the runs.
    ASSERT_EQ(Cards(interactive.patronFile), Cards(unattended.patronFile));

    QProcess shown;
    // Merged, so that the message of a failed exit status below holds the script's standard error
    // as well.
    shown.setProcessChannelMode(QProcess::MergedChannels);
    shown.start(QStringLiteral("bash"),
                {QStringLiteral(TELLAVO_SOURCE_DIR "/sample/demo/run_tellavo.sh"),
                 QStringLiteral("--headless"), QStringLiteral(TELLAVO_EXE), interactive.folder});
    ASSERT_TRUE(shown.waitForFinished(180000));
    ASSERT_EQ(shown.exitCode(), 0) << shown.readAll().toStdString();

    const Finished run = RunProgram(unattended, {QStringLiteral("--unattended")});
    // From here on each failure also prints what the program said.
    SCOPED_TRACE(run.standardError.toStdString());
    EXPECT_EQ(run.status, 1);  // one student the card database refuses

    EXPECT_EQ(Cards(unattended.patronFile), Cards(interactive.patronFile));
    const QByteArray log = ReadFile(unattended.folder + QStringLiteral("/query.log"));
    // ReadFile gives nothing for a missing file, so without this check two missing logs would pass
    // as equal.
    EXPECT_FALSE(log.isEmpty());
    EXPECT_EQ(log, ReadFile(interactive.folder + QStringLiteral("/query.log")));
    EXPECT_EQ(Lastno(unattended), Lastno(interactive));
    // The demo's counter starts at 1000. A run that numbered no card in either installation would
    // satisfy the comparison above but not this one.
    EXPECT_NE(Lastno(unattended), QStringLiteral("1000"));

    // What the boxes said, on standard error: the failure, then the summary;
    // no notice.
    QString runId;
    const QStringList texts = Texts(run.standardError, &runId);
    const QStringList boxes =
        texts.filter(QRegularExpression(QStringLiteral("^(Error|Information): ")));
    // Fatal, because the checks below index both entries.
    ASSERT_EQ(boxes.size(), 2) << texts.join(u'\n').toStdString();
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("Information: Insert Error for student  ")));
    EXPECT_TRUE(boxes[0].endsWith(QStringLiteral("log created")));
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("^Information: Update complete, \\d+ new Records Inserted, "
                                   "\\d+ Records Modified$"))
                    .match(boxes[1])
                    .hasMatch())
        << boxes[1].toStdString();
    EXPECT_TRUE(texts.filter(QStringLiteral("Halvorix")).isEmpty());

    // The cause, also in the causes file beside query.log, with the time and
    // the same run id; never the password.
    const QStringList causes = texts.filter(QStringLiteral(" was not transferred: "));
    ASSERT_EQ(causes.size(), 1);
    const QString causesFile =
        QString::fromLocal8Bit(ReadFile(unattended.folder + QStringLiteral("/tellavo-causes.log")));
    // Without the multiline option ^ matches only at the start of the file, so the cause must be
    // its first line. The text is escaped because it may hold characters that mean something in a
    // pattern. The time has a space where standard error has a T, and the line ends in CR LF.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d run ") +
                           runId + QStringLiteral(": ") + QRegularExpression::escape(causes[0]) +
                           QStringLiteral("\r\n"))
            .match(causesFile)
            .hasMatch())
        << causesFile.toStdString();
    EXPECT_FALSE(run.standardError.contains(QStringLiteral("kqzv")));
    EXPECT_FALSE(causesFile.contains(QStringLiteral("kqzv")));
}

struct StatusCase {
    const char* name;
    // Changes a freshly built installation, and if need be the arguments, before the program
    // starts.
    std::function<void(DemoInstallation&, QStringList& arguments)> arrange;
    // 0 when each student was transferred, 1 when the run finished but some were refused, 2 when
    // it ended without touching the card database.
    int status;
    QStringList sayings;  // lines of standard error hold these
};

void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

class UnattendedStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(UnattendedStatus, TellsTheSchedulerWhatBecameOfTheRun) {
    const StatusCase& c = GetParam();
    QTemporaryDir dir;
    DemoInstallation d = MakeDemo(dir, "demo");
    QStringList arguments{QStringLiteral("--unattended")};
    c.arrange(d, arguments);
    // Read after arrange, so that a difference found later can only come from the run.
    const QByteArray before = ReadFile(d.patronFile);
    const Finished run = RunProgram(d, arguments);
    SCOPED_TRACE(run.standardError.toStdString());
    EXPECT_EQ(run.status, c.status);
    for (const QString& saying : c.sayings) {
        // Texts also checks the form of each line, so early failures such as a missing
        // installation file must be reported in the run's format too.
        EXPECT_FALSE(Texts(run.standardError).filter(saying).isEmpty()) << saying.toStdString();
    }
    // Status 2 promises that nothing was written: the card file is the same byte for byte and no
    // query.log was begun.
    if (c.status == 2) {
        EXPECT_EQ(ReadFile(d.patronFile), before);
        EXPECT_FALSE(QFileInfo::exists(d.folder + QStringLiteral("/query.log")));
    }
}

// Changes the student database with the sqlite3 command line tool, and waits until it has ended so
// that the program finds the change complete.
void Sqlite(const DemoInstallation& d, const QString& sql) {
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"), {d.sisFile, sql});
    ASSERT_TRUE(sqlite.waitForFinished());
    ASSERT_EQ(sqlite.exitCode(), 0) << sqlite.readAllStandardError().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnattendedStatus,
    ::testing::Values(
        StatusCase{"EveryStudentTransferred",
                   [](DemoInstallation& d, QStringList&) {
                       // Surnames of more than 255 characters are what the card database refuses
                       // in the demo data. With them gone the run ends with 0; the next case
                       // leaves them in and gets 1.
                       Sqlite(d, QStringLiteral(
                                     "DELETE FROM fStudent WHERE length(stulegalsurname) > 255"));
                   },
                   0,
                   {QStringLiteral("Information: Update complete, ")}},
        StatusCase{"SomeStudentsFailed",
                   [](DemoInstallation&, QStringList&) {},
                   1,
                   {QStringLiteral("Information: Insert Error for student  ")}},
        StatusCase{"AskedForByTheInstallationFile",
                   [](DemoInstallation& d, QStringList& arguments) {
                       // Without the argument only the file's setting can ask for an unattended
                       // run. If it were ignored, the program would look for a display, find none
                       // and end with 2.
                       arguments.clear();
                       AppendToFile(d.confFile, "\n[run]\nUnattended=1\n");
                   },
                   1,
                   {QStringLiteral("Information: Update complete, ")}},
        // The installation's own statement goes out in place of the fixed
        // one, and is said at the start.
        StatusCase{"StatementOfTheInstallationFile",
                   [](DemoInstallation& d, QStringList&) {
                       // The fixed statement with one more condition, so that a single student
                       // comes back. The expected summary, 0 inserted and 1 modified, shows that
                       // the condition reached the database. The leading line break puts the
                       // section's header on a line of its own.
                       AppendToFile(d.confFile,
                                    "\n[sis]\nStatement=" + transfer::kStudentQuery.toUtf8() +
                                        " and stu.stureference = '70000001'\n");
                   },
                   0,
                   {QStringLiteral("the student database is sent the statement of [sis] "
                                   "Statement in "),
                    QStringLiteral("Information: Update complete, 0 new Records Inserted, 1 "
                                   "Records Modified")}},
        // A causes file that cannot be written is said once; the run goes on.
        StatusCase{"CausesFileCannotBeWritten",
                   [](DemoInstallation& d, QStringList&) {
                       // A folder of that name makes opening the file for writing fail whatever
                       // rights the test runs with, which taking away permissions would not do for
                       // root.
                       QDir().mkpath(d.folder + QStringLiteral("/tellavo-causes.log"));
                   },
                   1,
                   {QStringLiteral("tellavo-causes.log could not be written")}},
        StatusCase{"NoInstallationFile",
                   [](DemoInstallation& d, QStringList&) { QFile::remove(d.confFile); },
                   2,
                   {QStringLiteral("tellavo.conf does not exist")}},
        StatusCase{
            "StudentDatabaseUnreachable",
            [](DemoInstallation& d, QStringList&) {
                QByteArray conf = ReadFile(d.confFile);
                // If the demo's connection string ever changed, nothing would be replaced here,
                // the run would connect, and the case would fail on its status.
                conf.replace("Data Source=Velmora", "Data Source=NoSuchTellavoSis");
                QFile f(d.confFile);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                f.write(conf);
            },
            2,
            {QStringLiteral("Error: There has Been an Error Connecting to Your Student Database")}},
        StatusCase{"RegistryFileUnreadable",
                   [](DemoInstallation& d, QStringList&) {
                       QFile f(d.registryFile);
                       ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                       f.write("this is not a registry file\n");
                   },
                   2,
                   {QStringLiteral("the run stopped on a failure it does not handle: ")}}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// Another program's lock on the card database: the run says the wait once as
// it begins, gives up after its bound (30 s) as a card database failure, and
// writes nothing.
TEST(UnattendedRun, LockedCardDatabaseIsWaitedForThenEndsWithStatusTwo) {
    QTemporaryDir dir;
    const DemoInstallation d = MakeDemo(dir, "demo");
    const QByteArray before = ReadFile(d.patronFile);
    QProcess holder;  // a POSIX lock on the whole file, as another program's
    // The lock is held by a separate process because a POSIX lock is dropped as soon as its owner
    // closes any descriptor of the file, as ReadFile does here. The 120 s sleep outlasts the
    // program's wait.
    holder.start(QStringLiteral("python3"), {QStringLiteral("-c"),
                                             QStringLiteral("import fcntl,sys,time\n"
                                                            "f=open(sys.argv[1],'r+b')\n"
                                                            "fcntl.lockf(f,fcntl.LOCK_EX)\n"
                                                            "print('held',flush=True)\n"
                                                            "time.sleep(120)\n"),
                                             d.patronFile});
    // The holder prints only once it has the lock, so the program cannot get to the file first.
    // The flush is needed because Python buffers output to a pipe.
    ASSERT_TRUE(holder.waitForReadyRead(10000)) << "the lock holder did not start";
    const Finished run = RunProgram(d, {QStringLiteral("--unattended")});
    holder.kill();
    holder.waitForFinished();
    SCOPED_TRACE(run.standardError.toStdString());
    EXPECT_EQ(run.status, 2);
    const QStringList texts = Texts(run.standardError);
    // The exact count matters: a message repeated at each new try would fail here.
    EXPECT_EQ(texts
                  .filter(QStringLiteral("Waiting for the card database ") + d.patronFile +
                          QStringLiteral(": another program holds it"))
                  .size(),
              1);
    EXPECT_EQ(texts.filter(QStringLiteral("Error: Error Connecting to Velmora Database")).size(),
              1);
    EXPECT_EQ(texts.filter(QStringLiteral("the card database could not be opened: ")).size(), 1);
    EXPECT_EQ(ReadFile(d.patronFile), before);
    EXPECT_FALSE(QFileInfo::exists(d.folder + QStringLiteral("/query.log")));
    // Still the demo's starting value, so no number was used up by a run that wrote no card.
    EXPECT_EQ(Lastno(d), QStringLiteral("1000"));
}

// Started for a person but with no display: said on standard error, a
// non-zero status, nothing touched.
TEST(NoDisplay, TheWindowlessStartSaysSoAndEndsWithStatusTwo) {
    QTemporaryDir dir;
    const DemoInstallation d = MakeDemo(dir, "demo");
    const QByteArray before = ReadFile(d.patronFile);
    // A null display leaves the variable unset; any other value is given to the program as
    // DISPLAY.
    const struct {
        const char* name;
        const char* display;
        const char* saying;
    } cases[] = {
        {"none set", nullptr, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {"an X server that is not there", ":4711", "the window system could not be reached"},
    };
    // Both cases share one installation, which works because neither run may change it. The checks
    // at the end of each pass hold it to that.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Finished run = RunProgram(d, {}, [&c](QProcessEnvironment& env) {
            if (c.display != nullptr) {
                env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(c.display));
            }
        });
        EXPECT_EQ(run.status, 2);
        // Searched in the raw output, not through Texts: this message begins with "tellavo: " and
        // has neither time nor run id.
        EXPECT_TRUE(
            run.standardError.contains(QStringLiteral("tellavo: there is no display to show "
                                                      "the window on (") +
                                       QString::fromLatin1(c.saying)))
            << run.standardError.toStdString();
        EXPECT_TRUE(run.standardError.contains(QStringLiteral("tellavo --unattended")));
        EXPECT_EQ(ReadFile(d.patronFile), before);
        EXPECT_FALSE(QFileInfo::exists(d.folder + QStringLiteral("/query.log")));
    }
}

}  // namespace
}  // namespace tellavo::sample
