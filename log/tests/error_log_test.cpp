// The error log: the folder part of a path on both rule sets, lines appended
// with CR LF in the locale's character set, and its failures.
#include "log/error_log.h"
#include "testing/child_process.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <string>

#include <dirent.h>
#include <sys/stat.h>

namespace tellavo::errorlog {
namespace {

// A file that cannot be opened gives a marker text, which no expected content equals, instead of
// passing for an empty file.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<cannot read>");
}

// Counts the entries of /proc/self/fd, among them "." and ".." and the descriptor opendir itself
// holds. The number therefore means nothing alone; the tests take it before and after a failing
// call and compare, since the surplus is the same both times.
int openDescriptors() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d)) {
            ++n;
        }
        ::closedir(d);
    }
    return n;
}

// One case of the folder rule. The fields are C strings and end at the first NUL, so a path with a
// NUL inside it cannot be a row here and has its own test below.
struct DirRow {
    const char* name;
    const char* path;
    const char* folder;
};

// Found by GoogleTest through the argument's namespace when it prints a parameter; quoting the
// strings makes an empty path or folder visible.
void PrintTo(const DirRow& row, std::ostream* os) {
    *os << ::testing::PrintToString(std::string(row.path)) << " has the folder "
        << ::testing::PrintToString(std::string(row.folder));
}

// The row's name becomes part of the test's name, so it must be unique in its table and made of
// letters, digits and underscores.
std::string dirRowName(const ::testing::TestParamInfo<DirRow>& info) {
    return info.param.name;
}

// The Windows rule is plain string work in the shared source file, so it can be checked on Linux
// as well.
class PathDirectoryWindowsRule : public ::testing::TestWithParam<DirRow> {};

TEST_P(PathDirectoryWindowsRule, GivesTheFolderPart) {
    EXPECT_EQ(PathDirectoryWindows(QString::fromUtf8(GetParam().path)).toStdString(),
              GetParam().folder);
}

INSTANTIATE_TEST_SUITE_P(
    ErrorLog, PathDirectoryWindowsRule,
    ::testing::Values(DirRow{"DriveAndFolder", "C:\\Data\\query.log", "C:\\Data"},
                      DirRow{"DriveRoot", "C:\\query.log", "C:\\"},
                      DirRow{"DriveWithoutSeparator", "C:query.log", "C:"},
                      DirRow{"RootOfTheCurrentDrive", "\\query.log", "\\"},
                      DirRow{"NameAlone", "query.log", ""},
                      DirRow{"UncShare", "\\\\server\\share\\query.log", "\\\\server\\share"},
                      DirRow{"DoubledSeparatorAfterDrive", "C:\\\\query.log", "C:\\"},
                      DirRow{"SlashesAreNotSeparators", "/srv/data/query.log", ""},
                      DirRow{"Empty", "", ""}),
    dirRowName);

// The same check for the rule of the platform the test is built on; the rows below expect '/' as
// the separator.
class PathDirectoryHere : public ::testing::TestWithParam<DirRow> {};

TEST_P(PathDirectoryHere, GivesTheFolderPart) {
    EXPECT_EQ(PathDirectory(QString::fromUtf8(GetParam().path)).toStdString(), GetParam().folder);
}

// A delimiter at index 0 is kept, so /query.log gives "/". With //query.log the last one is at
// index 1 and is dropped, which leaves "/" too. Backslashes and the colon are ordinary characters
// here, so C:\Data\query.log has no folder part.
INSTANTIATE_TEST_SUITE_P(
    ErrorLog, PathDirectoryHere,
    ::testing::Values(DirRow{"AbsoluteFolder", "/srv/data/query.log", "/srv/data"},
                      DirRow{"Root", "/query.log", "/"},
                      DirRow{"DoubledRootSeparator", "//query.log", "/"},
                      DirRow{"NameAlone", "query.log", ""},
                      DirRow{"TwoLeadingSeparators", "//server/share/query.log", "//server/share"},
                      DirRow{"BackslashesAreNotSeparators", "C:\\Data\\query.log", ""},
                      DirRow{"RelativeFolder", "data/query.log", "data"}, DirRow{"Empty", "", ""}),
    dirRowName);

// NUL is a delimiter but not the separator, so it stays in the folder part: it is found at index
// 2, and left(3) keeps "ab" and the NUL. Both rules agree on this.
TEST(ErrorLog, PathDirectoryKeepsNulAsDelimiter) {
    const QString path = QStringLiteral("ab") + QChar(u'\0') + QStringLiteral("cd");
    EXPECT_EQ(PathDirectory(path), QStringLiteral("ab") + QChar(u'\0'));
    EXPECT_EQ(PathDirectoryWindows(path), QStringLiteral("ab") + QChar(u'\0'));
}

TEST(ErrorLog, LogFileIsFolderSeparatorAndName) {
    EXPECT_EQ(LogFilePath(QStringLiteral("/home/admin")), QStringLiteral("/home/admin/query.log"));
    // At the root the path holds two separators; it still names the file in the root.
    EXPECT_EQ(LogFilePath(QStringLiteral("/")), QStringLiteral("//query.log"));
    // The last separator of //query.log is at index 1, and cutting there gives the root back, so
    // the doubled separator does no harm to the folder search.
    EXPECT_EQ(PathDirectory(LogFilePath(QStringLiteral("/"))), QStringLiteral("/"));
}

// Gives each test a folder of its own and a UTF-8 locale. AppendLogLine asks the process's locale
// for the character set at every call, so the locale has to be set before the first line is
// written.
class AppendLog : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        std::setlocale(LC_ALL, "C.UTF-8");
    }
    // The locale belongs to the whole process; it goes back to "C" so that later tests do not
    // inherit UTF-8.
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
    QString path(const char* rel = "query.log") const {
        return dir_.filePath(QString::fromUtf8(rel));
    }
    QTemporaryDir dir_;
};

TEST_F(AppendLog, FirstLineCreatesTheFileAndLaterLinesAppend) {
    const QString log = LogFilePath(dir_.path());
    EXPECT_TRUE(AppendLogLine(log, QStringLiteral("Failed to insert Smith, Anna")));
    EXPECT_EQ(readAll(log), QByteArray("Failed to insert Smith, Anna\r\n"));
    // A null line is still a line: only CR LF is written.
    EXPECT_TRUE(AppendLogLine(log, QString()));
    // Line breaks inside the text go through unchanged, unlike in the causes file, where CauseLine
    // makes them blanks first. Only the CR LF at the end is added.
    EXPECT_TRUE(AppendLogLine(log, QStringLiteral("two\nlines\r\nof its own")));
    EXPECT_EQ(readAll(log),
              QByteArray("Failed to insert Smith, Anna\r\n\r\ntwo\nlines\r\nof its own\r\n"));
}

// Three levels are missing, so one mkdir of the last folder would not be enough; each must be made
// in turn from the top.
TEST_F(AppendLog, CreatesMissingFolders) {
    const QString log = path("a/b/c/query.log");
    AppendLogLine(log, QStringLiteral("x"));
    EXPECT_EQ(readAll(log), QByteArray("x\r\n"));
}

// A bare file name has an empty folder part, which skips the making of folders and leaves the
// system to resolve the name against the current folder.
TEST_F(AppendLog, PathWithoutFolderPartIsTheCurrentFolder) {
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    AppendLogLine(QStringLiteral("query.log"), QStringLiteral("here"));
    // Put back before the check, as the current folder is shared by the whole process; path() then
    // shows that the file landed in the temporary folder.
    QDir::setCurrent(old);
    EXPECT_EQ(readAll(path()), QByteArray("here\r\n"));
}

// One line of text and the exact bytes it must become in one locale. The charmap is used only when
// the locale has to be generated, so it is empty for the built-in ones.
struct CharsetRow {
    const char* name;
    const char* locale;  // generated for the test when it is not "C" or "C.UTF-8"
    const char* charmap;
    QString line;
    QByteArray bytes;  // written, before CR LF
};

// The bytes are printed in hex because they need not be valid UTF-8.
void PrintTo(const CharsetRow& row, std::ostream* os) {
    *os << ::testing::PrintToString(row.line.toStdString()) << " in locale " << row.locale
        << " is written as " << row.bytes.toHex(' ').toStdString();
}

class LogCharset : public ::testing::TestWithParam<CharsetRow> {};

TEST_P(LogCharset, LineIsInTheLocalesCharacterSet) {
    const CharsetRow& row = GetParam();
    QTemporaryDir dir;
    const std::string locale = row.locale;
    // Kept to be restored later. A null value means the variable was not set, which isNull tells
    // from one set to an empty text.
    QByteArray oldLocpath = qgetenv("LOCPATH");
    if (locale != "C" && locale != "C.UTF-8") {
        const QString name = QString::fromUtf8(row.locale);
        // Compiles the locale into the temporary folder, so nothing is installed on the machine.
        // The part before the dot names the locale's source: de_DE.CP1252 is built from de_DE with
        // the charmap CP1252. A localedef that cannot be started gives a nonzero result as well
        // and leads to the skip.
        const int rc =
            QProcess::execute(QStringLiteral("localedef"),
                              {QStringLiteral("-i"), name.section(u'.', 0, 0), QStringLiteral("-f"),
                               QString::fromUtf8(row.charmap), dir.filePath(name)});
        if (rc != 0) {
            GTEST_SKIP() << "localedef cannot make " << locale
                         << " here (the locales package is missing)";
        }
        // Must come before setlocale, which searches this folder for the locale just made.
        qputenv("LOCPATH", QFile::encodeName(dir.path()));
    }
    ASSERT_NE(std::setlocale(LC_ALL, row.locale), nullptr) << locale;
    const QString log = dir.filePath(QStringLiteral("query.log"));
    AppendLogLine(log, row.line);
    // Back to "C" as soon as the line is written, before LOCPATH stops pointing at the generated
    // locale.
    std::setlocale(LC_ALL, "C");
    if (oldLocpath.isNull()) {
        qunsetenv("LOCPATH");
    } else {
        qputenv("LOCPATH", oldLocpath);
    }
    // Compared as hex, so that a failure shows which byte differs.
    EXPECT_EQ(readAll(log).toHex(' '), (row.bytes + "\r\n").toHex(' '));
}

// What a character becomes depends on the target. The euro sign is byte 0x80 in CP1252, but is
// spelt EUR in ASCII and ISO-8859-1. The check mark has no fit there and gives '?'. The clef is a
// surrogate pair, skipped as four bytes, so it gives one '?' and not two; a lone surrogate is
// skipped as two bytes, so the "b" after it survives. The CP1252 literal is split after \x80
// because the compiler would otherwise read the 5 as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    ErrorLog, LogCharset,
    ::testing::Values(CharsetRow{"utf8", "C.UTF-8", "", QStringLiteral("Zoë ✓ 𝄞"),
                                 QByteArray("Zo\xC3\xAB \xE2\x9C\x93 \xF0\x9D\x84\x9E")},
                      CharsetRow{"utf8_lone_surrogate", "C.UTF-8", "",
                                 QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b"),
                                 QByteArray("a?b")},
                      CharsetRow{"ascii_best_fit_or_default", "C", "", QStringLiteral("Zoë €5 ✓"),
                                 QByteArray("Zo? EUR5 ?")},
                      CharsetRow{"latin1", "de_DE.ISO-8859-1", "ISO-8859-1",
                                 QStringLiteral("Zoë €5 ✓ 𝄞"), QByteArray("Zo\xEB EUR5 ? ?")},
                      CharsetRow{"cp1252", "de_DE.CP1252", "CP1252", QStringLiteral("Zoë €5 ✓"),
                                 QByteArray("Zo\xEB \x80"
                                            "5 ?")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppendLog, SecondWriterHoldingTheFileFailsAtOnce) {
    const QString log = path();
    AppendLogLine(log, QStringLiteral("first"));
    // Another program holds the file open for writing, with its lock.
    tellavo::testing::LockHolder other(log);
    ASSERT_EQ(other.failure(), "");
    // Counted once the other holder exists, so that whatever it opened in this process is in both
    // counts.
    const int before = openDescriptors();
    try {
        AppendLogLine(log, QStringLiteral("second"));
        // Without this the test would pass when nothing is raised.
        ADD_FAILURE() << "appended";
    } catch (const InOutError& e) {
        EXPECT_EQ(e.what(), "Cannot write the log file " + log.toStdString() +
                                ": another program is writing it");
    }
    EXPECT_EQ(openDescriptors(), before);  // closed in every case
    // Readers may read meanwhile.
    EXPECT_EQ(readAll(log), QByteArray("first\r\n"));
    other.release();
    // The refused call must leave no lasting effect: once the lock is released the next append
    // succeeds, and "second" appears nowhere because the lock is taken before anything is written.
    AppendLogLine(log, QStringLiteral("third"));
    EXPECT_EQ(readAll(log), QByteArray("first\r\nthird\r\n"));
}

// One way to make the log unwritable. The fault prepares it and returns the log path for the test
// to use, so a row can also decide that the machine cannot produce it.
struct UnwritableRow {
    const char* name;
    std::function<std::string(const QString& dir)>
        fault;            // in a child; returns the log path or "SKIP: ..."
    // Compared in the shortened form the test builds, "Cannot|reason", since the temporary path
    // changes from run to run.
    const char* failure;  // the message after "<path>: "
};

void PrintTo(const UnwritableRow& row, std::ostream* os) {
    *os << row.name << " fails with " << ::testing::PrintToString(std::string(row.failure));
}

class UnwritableLog : public ::testing::TestWithParam<UnwritableRow> {};

TEST_P(UnwritableLog, RaisesInOutErrorNamingFileAndReason) {
    // QTemporaryDir makes its folder for the owner alone. It is opened up here because some rows
    // go on as the user nobody, who must be able to enter it to meet the intended failure.
    QTemporaryDir dir;
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    // Some faults change the user or the mounts of the process that runs them, so both fault and
    // append happen in a child, and only a text comes back to be checked here.
    const std::string out =
        tellavo::testing::runInChild([&]() -> std::string {
            const std::string log = GetParam().fault(dir.path());
            if (log.rfind("SKIP: ", 0) == 0) {
                return log;
            }
            // Taken after the fault, so that only descriptors left by AppendLogLine can make a
            // difference.
            const int before = openDescriptors();
            try {
                AppendLogLine(QString::fromStdString(log),
                              QStringLiteral("a line that does not fit"));
                return "appended";
            } catch (const InOutError& e) {
                const std::string prefix = log + ": ";
                std::string what = e.what();
                const size_t at = what.find(prefix);
                // Keeps the first word and the reason: "Cannot open the log file P: Is a
                // directory" becomes "Cannot|Is a directory". A message without the path followed
                // by a colon is returned whole, and the comparison then fails and shows it.
                what = at == std::string::npos ? what
                                               : what.substr(0, what.find(' ', 0)) + "|" +
                                                     what.substr(at + prefix.size());
                // A descriptor left open lengthens the result, so it fails the same comparison as
                // a wrong message.
                return what + (openDescriptors() == before ? "" : " (descriptor left open)");
            }
        }).output;
    if (out.rfind("SKIP: ", 0) == 0) {
        GTEST_SKIP() << "this machine cannot make the fault: " << out;
    }
    EXPECT_EQ(out, GetParam().failure);
}

// In a child: the unprivileged user nobody, or "SKIP: " and why not.
std::string asNobody() {
    // An empty text means the switch worked and the caller may go on. The mode changes come before
    // this call in every row, because nobody does not own the files and could not make them.
    const std::string why = tellavo::testing::dropToNobody();
    return why.empty() ? why : "SKIP: " + why;
}

INSTANTIATE_TEST_SUITE_P(
    ErrorLog, UnwritableLog,
    ::testing::Values(
        UnwritableRow{"folder_is_a_file",
                      [](const QString& dir) {
                          // Making the folder fails because the name is taken by a file, but that
                          // reason is kept only for a log reported as missing. Opening a path
                          // below a file gives "Not a directory" instead, and that is what the
                          // message carries.
                          QFile f(dir + QStringLiteral("/notafolder"));
                          f.open(QIODevice::WriteOnly);
                          return (dir + QStringLiteral("/notafolder/query.log")).toStdString();
                      },
                      "Cannot|Not a directory"},
        UnwritableRow{"log_is_a_folder",
                      [](const QString& dir) {
                          // The exclusive create finds the name taken, which is not counted as an
                          // error, so the refusal comes from opening a folder for writing.
                          QDir().mkpath(dir + QStringLiteral("/query.log"));
                          return (dir + QStringLiteral("/query.log")).toStdString();
                      },
                      "Cannot|Is a directory"},
        UnwritableRow{"read_only_folder",
                      [](const QString& dir) {
                          ::chmod(QFile::encodeName(dir).constData(), 0555);
                          // The switch is needed because root is not held back by the mode bits.
                          // As nobody the create is refused, the open then finds no file, and the
                          // create's reason is the one reported.
                          const std::string why = asNobody();
                          return why.empty() ? (dir + QStringLiteral("/query.log")).toStdString()
                                             : why;
                      },
                      "Cannot|Permission denied"},
        UnwritableRow{"folder_that_cannot_be_made",
                      [](const QString& dir) {
                          ::chmod(QFile::encodeName(dir).constData(), 0555);
                          // Here the first missing folder, logs, is already refused; making
                          // folders stops there, and its reason is reported when the open finds
                          // nothing.
                          const std::string why = asNobody();
                          return why.empty()
                                     ? (dir + QStringLiteral("/logs/2024/query.log")).toStdString()
                                     : why;
                      },
                      "Cannot|Permission denied"},
        UnwritableRow{"read_only_file",
                      [](const QString& dir) {
                          QFile f(dir + QStringLiteral("/query.log"));
                          f.open(QIODevice::WriteOnly);
                          f.close();
                          ::chmod(QFile::encodeName(f.fileName()).constData(), 0444);
                          // The file exists, so neither a folder nor a file has to be made; mode
                          // 0444 refuses the open itself, which asks for reading and writing.
                          const std::string why = asNobody();
                          return why.empty() ? f.fileName().toStdString() : why;
                      },
                      "Cannot|Permission denied"},
        UnwritableRow{"full_disk",
                      [](const QString& dir) -> std::string {
                          const std::string d = QFile::encodeName(dir).toStdString();
                          // The order matters: the private namespace comes first so that the small
                          // file system mounted next is seen by the child alone, and only then is
                          // it filled. Each step runs only if the one before gave no reason to
                          // stop.
                          std::string why = tellavo::testing::enterPrivateMountNamespace();
                          if (why.empty()) {
                              why = tellavo::testing::mountTmpfs(d, "16k");
                          }
                          if (why.empty()) {
                              why = tellavo::testing::fillFileSystem(d);
                          }
                          // Whether creating the file or writing the line fails first, the message
                          // ends in the same reason, so the row need not depend on which it is.
                          return why.empty() ? d + "/query.log" : "SKIP: " + why;
                      },
                      "Cannot|No space left on device"}),
    [](const auto& info) { return std::string(info.param.name); });

// Where the file or its folder could not be made, the report says so and why,
// rather than that the file is missing.
TEST(ErrorLogReason, FolderWithoutWritePermissionIsNamedAsTheReason) {
    QTemporaryDir dir;
    ::chmod(QFile::encodeName(dir.path()).constData(), 0555);
    const std::string out =
        tellavo::testing::runInChild([&]() -> std::string {
            const std::string why = asNobody();
            if (!why.empty()) {
                return why;
            }
            std::string reports;
            // The first path lies in a folder that exists, so creating the file is what fails. The
            // second needs a new folder, and there the create fails too, but only because the
            // folder is missing; AppendLogLine looks at the folder's error first, so the report
            // names the real cause.
            for (const QString& log : {dir.path() + QStringLiteral("/query.log"),
                                       dir.path() + QStringLiteral("/logs/query.log")}) {
                try {
                    AppendLogLine(log, QStringLiteral("x"));
                    reports += "appended\n";
                } catch (const InOutError& e) {
                    reports += std::string(e.what()) + "\n";
                }
            }
            // Both reports leave the child as one text, one per line, so a single comparison
            // checks wording and order.
            return reports;
        }).output;
    if (out.rfind("SKIP: ", 0) == 0) {
        GTEST_SKIP() << "this machine cannot make the fault: " << out;
    }
    const std::string d = dir.path().toStdString();
    EXPECT_EQ(out, "Cannot create the log file " + d + "/query.log: Permission denied\n" +
                       "Cannot create the folder " + d + "/logs for the log file " + d +
                       "/logs/query.log: Permission denied\n");
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
}

}  // namespace
}  // namespace tellavo::errorlog
