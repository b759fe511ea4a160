// tellavo.conf: the connection string with its semicolons, the registry file's
// path, and failures that name the file and never the password.
#include "settings/installation.h"

#include "testing/child_process.h"
#include "testing/reg_files.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/stat.h>

namespace tellavo::settings {
namespace {

// Writes small configuration texts into a temporary folder, loads them with loadInstallation, and
// compares the fields it returns or the exact message of the InstallationError it throws. The
// fixture supplies the folder and the write helper, and the table of broken files builds on the
// same fixture through a parameterized subclass. Tests that change a file's mode or the
// environment set that state just before the call under test, since the result depends on it. The
// password inside this string is the word the failure tests look for in messages.
const char* const kConnection =
    "Provider=MSDASQL.1;Password=wxyz;Persist Security Info=True;User ID=schadm;Data "
    "Source=Velmora";

// GoogleTest builds a new fixture object for each test, so files written by one test are not seen
// by the next.
class InstallationFile : public ::testing::Test {
  protected:
    // Calling this twice in one test with the default name gives the same path, so load the first
    // text before writing the second, as the short date test does.
    QString write(const QByteArray& text, const char* name = "tellavo.conf") {
        const QString path = dir_.filePath(QString::fromUtf8(name));
        testing::writeBytes(path, text);
        return path;
    }
    // Deletes the folder and its contents when the fixture is destroyed, so tests need no cleanup
    // of their own.
    QTemporaryDir dir_;
};

// One file gathers the tolerances: CRLF line ends, both comment signs, blanks round the name and
// the value, and section and value names in another case. The same name under [other] comes last,
// so a loader that ignored sections would return "not this one".
TEST_F(InstallationFile, ReadsConnectionStringWhole) {
    // The value holds further '=' and ';' characters. The split has to be at the first '=' of the
    // line, and a ';' counts as a comment at the start of a line but not inside a value.
    const QString path = write(QByteArray("# Tellavo installation\r\n"
                                          "; comments either way\r\n"
                                          "[SIS]\r\n"
                                          "  StudentConnectionString =  ") +
                               kConnection +
                               "  \r\n\r\n[registry]\r\nfile=settings/velmora.reg\r\n"
                               "[other]\r\nStudentConnectionString=not this one\r\n");
    const Installation inst = loadInstallation(path);
    EXPECT_EQ(inst.file, path);
    EXPECT_EQ(inst.studentConnectionString, QString::fromUtf8(kConnection));
    // A relative File is resolved against the folder of the configuration file, not against the
    // current directory of the process.
    EXPECT_EQ(inst.registryFile, dir_.filePath(QStringLiteral("settings/velmora.reg")));
}

// Counterpart of the relative case above: a path that starts at the root must not be joined to the
// configuration folder.
TEST_F(InstallationFile, AbsoluteRegistryPathStays) {
    const QString path = write(QByteArray("[sis]\nStudentConnectionString=") + kConnection +
                               "\n[registry]\nFile=/var/lib/tellavo/velmora.reg\n");
    EXPECT_EQ(loadInstallation(path).registryFile, QStringLiteral("/var/lib/tellavo/velmora.reg"));
}

// The two modes differ in one bit, read for others (0004). With 0640 the group may read the file
// and the flag stays false, so group access does not count.
TEST_F(InstallationFile, ReportsWhetherOthersMayReadIt) {
    const QString path = write(QByteArray("[sis]\nStudentConnectionString=") + kConnection +
                               "\n[registry]\nFile=r.reg\n");
    ::chmod(QFile::encodeName(path).constData(), 0640);
    EXPECT_FALSE(loadInstallation(path).readableByOthers);
    ::chmod(QFile::encodeName(path).constData(), 0644);
    EXPECT_TRUE(loadInstallation(path).readableByOthers);
}

// An absent ShortDate and an empty one both give an empty string, unlike File and
// StudentConnectionString, whose empty values are errors. QString compares null and empty as
// equal, so this test does not tell the two apart.
TEST_F(InstallationFile, ShortDateIsReadWhenSet) {
    // Ends with a line break so that a further section can be appended as text.
    const QByteArray base =
        QByteArray("[sis]\nStudentConnectionString=") + kConnection + "\n[registry]\nFile=r.reg\n";
    EXPECT_EQ(loadInstallation(write(base)).shortDate, QString());
    EXPECT_EQ(loadInstallation(write(base + "[Forms]\nshortdate = d/MM/yyyy \n")).shortDate,
              QStringLiteral("d/MM/yyyy"));
    EXPECT_EQ(loadInstallation(write(base + "[forms]\nShortDate=\n")).shortDate, QString());
}

// The order of the three parts is free, but each must occur exactly once, with something between
// each two and nothing before the first or after the last.
TEST(ShortDatePicture, TakesDayMonthAndFourDigitYearWithSeparators) {
    struct Row {
        const char* picture;
        bool accepted;
    };
    // Separators may differ within one picture (d-MM/yyyy) and may be two characters long (". "),
    // while four slashes are refused. Letters, digits and quotes are refused as separators. In
    // "d/d/yyyy" the day occurs twice and the month is missing.
    for (const Row& r : {Row{"d/MM/yyyy", true},    Row{"dd/MM/yyyy", true},
                         Row{"M/d/yyyy", true},     Row{"yyyy-MM-dd", true},
                         Row{"dd.MM.yyyy", true},   Row{"d. M. yyyy", true},
                         Row{"yyyy/M/d", true},     Row{"d-MM/yyyy", true},
                         Row{"d/MM/yy", false},     Row{"d/MMM/yyyy", false},
                         Row{"ddd/MM/yyyy", false}, Row{"dMMyyyy", false},
                         Row{"d/MM", false},        Row{"d/MM/yyyy/d", false},
                         Row{"d/d/yyyy", false},    Row{"d/MM/yyyy.", false},
                         Row{" d/MM/yyyy", false},  Row{"d x MM x yyyy", false},
                         Row{"d'MM'yyyy", false},   Row{"d////MM/yyyy", false},
                         Row{"d1MM1yyyy", false},   Row{"", false}}) {
        // The picture is added to the message because all rows share this line, and the line
        // number alone would not tell which one failed.
        EXPECT_EQ(isShortDatePicture(QString::fromUtf8(r.picture)), r.accepted) << r.picture;
    }
}

// Works on the environment of the whole test process, so the old value is saved first and put back
// at the end.
TEST_F(InstallationFile, EnvironmentNamesTheFile) {
    // An unset variable gives a null array, which the end of the test uses to decide whether there
    // is anything to restore.
    const QByteArray old = qgetenv("TELLAVO_CONF");
    qputenv("TELLAVO_CONF", "/somewhere/else.conf");
    EXPECT_EQ(installationFilePath(), QStringLiteral("/somewhere/else.conf"));
    qunsetenv("TELLAVO_CONF");
    EXPECT_EQ(installationFilePath(), QStringLiteral("/etc/tellavo/tellavo.conf"));
    // Reached even after a mismatch above, because EXPECT_EQ records a failure and goes on. An
    // ASSERT_EQ there would leave the variable changed for later tests.
    if (!old.isNull()) {
        qputenv("TELLAVO_CONF", old);
    }
}

// One faulty file and the message it must cause.
struct BrokenRow {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    QByteArray text;
    const char* what;  // the message after "The installation file <path> "
};

// GoogleTest finds this by the row's namespace and uses it when it prints the parameter. Without
// it the struct would be shown as raw bytes.
void PrintTo(const BrokenRow& row, std::ostream* os) {
    *os << ::testing::PrintToString(row.text.toStdString()) << " \"" << row.what << "\"";
}

// InstallationFile already derives from ::testing::Test, so the parameter comes from
// WithParamInterface. TestWithParam would bring in a second Test base.
class BrokenInstallation : public InstallationFile,
                           public ::testing::WithParamInterface<BrokenRow> {};

TEST_P(BrokenInstallation, FailsNamingFileAndWhatIsWrongButNeverThePassword) {
    const QString path = write(GetParam().text);
    try {
        loadInstallation(path);
        // FAIL returns from the test, so it does not end in the handler below. An exception of
        // another type is not caught here and fails the test through GoogleTest.
        FAIL() << "loaded";
    } catch (const InstallationError& e) {
        const std::string text = e.what();
        EXPECT_EQ(text, "The installation file " + path.toStdString() + " " + GetParam().what);
        // The comparison above already implies this for today's rows. The separate check still
        // catches the password if a row's expected text is ever edited to contain it.
        EXPECT_EQ(text.find("wxyz"), std::string::npos);
    }
}

const QByteArray kGood = QByteArray("[sis]\nStudentConnectionString=") + kConnection + "\n";

INSTANTIATE_TEST_SUITE_P(
    Installation, BrokenInstallation,
    ::testing::Values(BrokenRow{"empty", "", "has no StudentConnectionString in its [sis] section"},
                      BrokenRow{"no_registry", kGood, "has no File in its [registry] section"},
                      BrokenRow{"empty_registry", kGood + "[registry]\nFile=\n",
                                "has an empty File in its [registry] section"},
                      BrokenRow{"connection_in_wrong_section",
                                QByteArray("[registry]\nFile=r.reg\nStudentConnectionString=") +
                                    kConnection + "\n",
                                "has no StudentConnectionString in its [sis] section"},
                      BrokenRow{"empty_connection",
                                "[sis]\nStudentConnectionString=\n[registry]\nFile=r\n",
                                "has an empty StudentConnectionString in its [sis] section"},
                      BrokenRow{"connection_twice", kGood + kGood + "[registry]\nFile=r\n",
                                "sets [sis] StudentConnectionString twice (line 4)"},
                      BrokenRow{"line_without_equals", "[sis]\nPassword wxyz\n",
                                "has a line that is neither [section] nor name=value at line 2"},
                      BrokenRow{"section_unclosed", "[sis\nStudentConnectionString=Password=wxyz\n",
                                "has a section line without its closing ] at line 1"},
                      BrokenRow{"short_date_not_a_picture",
                                kGood + "[registry]\nFile=r\n[forms]\nShortDate=d/MMM/yy\n",
                                "has a ShortDate in its [forms] section that is not d or dd, M or "
                                "MM and yyyy with a separator between each two, as in d/MM/yyyy "
                                "(line 6)"},
                      BrokenRow{"short_date_twice",
                                kGood + "[forms]\nShortDate=d/MM/yyyy\nShortDate=d/MM/yyyy\n",
                                "sets [forms] ShortDate twice (line 5)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallationFile, MissingFileIsNamed) {
    const QString path = dir_.filePath(QStringLiteral("absent.conf"));
    try {
        loadInstallation(path);
        FAIL() << "loaded";
    } catch (const InstallationError& e) {
        EXPECT_EQ(e.what(), "The installation file " + path.toStdString() + " does not exist");
    }
}

TEST_F(InstallationFile, UnreadableFileIsNamed) {
    // The modes set next let the owner alone read the file but let others pass through the folder.
    // QTemporaryDir creates its folder for the owner only, and without 0755 the child could not
    // even reach the file.
    const QString path = write(kGood + "[registry]\nFile=r\n");
    ::chmod(QFile::encodeName(path).constData(), 0600);
    ::chmod(QFile::encodeName(dir_.path()).constData(), 0755);
    // Run in a child because giving up the user id would otherwise last for the rest of the test
    // program. Root would also read the file in spite of its mode.
    const testing::ChildResult r = testing::runInChild([&]() -> std::string {
        const std::string why = testing::dropToNobody();
        if (!why.empty()) {
            return "SKIP: " + why;
        }
        loadInstallation(path);
        return "loaded";
    });
    // The skip is made here in the parent, since a GoogleTest result recorded in the child would
    // be lost with that process. rfind with position 0 tests for the prefix.
    if (r.output.rfind("SKIP: ", 0) == 0) {
        GTEST_SKIP() << "this machine cannot make the fault: " << r.output;
    }
    EXPECT_EQ(r.output, "EXCEPTION: The installation file " + path.toStdString() +
                            " cannot be read: Permission denied");
}

TEST_F(InstallationFile, StatementAndUnattendedAreOptional) {
    // Neither value is present here, and loading succeeds with an empty statement and unattended
    // off.
    const Installation plain =
        loadInstallation(write(QByteArray("[sis]\nStudentConnectionString=") + kConnection +
                               "\n[registry]\nFile=r.reg\n"));
    EXPECT_TRUE(plain.studentStatement.isEmpty());
    EXPECT_FALSE(plain.unattended);

    // The statement is taken whole, with its own '=' and quotes.
    const QByteArray statement =
        "SELECT stu.stulegalsurname FROM fStudent stu WHERE stu.sturollstatus IN ('C','E','A') "
        "AND udi.smartriderpermission = -1";
    const Installation set = loadInstallation(
        write(QByteArray("[sis]\nStudentConnectionString=") + kConnection +
              "\nStatement = " + statement + "\n[registry]\nFile=r.reg\n[Run]\nunattended=1\n"));
    EXPECT_EQ(set.studentStatement, QString::fromUtf8(statement));
    EXPECT_TRUE(set.unattended);
}

// The words are taken in any case, and an empty value counts as off.
TEST_F(InstallationFile, UnattendedTakesOnlyFlagWords) {
    const struct {
        const char* value;
        bool unattended;
    } accepted[] = {{"1", true},   {"yes", true},    {"True", true}, {"0", false},
                    {"no", false}, {"FALSE", false}, {"", false}};
    for (const auto& row : accepted) {
        const Installation inst = loadInstallation(
            write(QByteArray("[sis]\nStudentConnectionString=") + kConnection +
                  "\n[registry]\nFile=r.reg\n[run]\nUnattended=" + row.value + "\n"));
        EXPECT_EQ(inst.unattended, row.unattended) << row.value;
    }
    for (const char* refused : {"2", "on", "-1"}) {
        try {
            loadInstallation(write(QByteArray("[sis]\nStudentConnectionString=") + kConnection +
                                   "\n[registry]\nFile=r.reg\n[run]\nUnattended=" + refused +
                                   "\n"));
            // Records the failure without leaving the loop, so the remaining words are still
            // tried.
            ADD_FAILURE() << "accepted Unattended=" << refused;
        } catch (const InstallationError& e) {
            EXPECT_NE(std::string(e.what()).find("[run] section"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("line 6"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace tellavo::settings
