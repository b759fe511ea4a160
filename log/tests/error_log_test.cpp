// The error log: the folder part of a path on both rule sets, lines appended
// with CR LF in the locale's character set, and its failures.
#include "log/error_log.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <functional>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tellavo::errorlog {
namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<cannot read>");
}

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

// Runs body in a forked child and gives back what it returned.
std::string inChild(const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return "pipe failed";
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string out;
        try {
            out = body();
        } catch (const std::exception& e) {
            out = std::string("raised: ") + e.what();
        }
        [[maybe_unused]] ssize_t n = ::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[1024];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return out;
}

struct DirRow {
    const char* name;
    const char* path;
    const char* folder;
};

void PrintTo(const DirRow& row, std::ostream* os) {
    *os << ::testing::PrintToString(std::string(row.path)) << " has the folder "
        << ::testing::PrintToString(std::string(row.folder));
}

std::string dirRowName(const ::testing::TestParamInfo<DirRow>& info) {
    return info.param.name;
}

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

class PathDirectoryHere : public ::testing::TestWithParam<DirRow> {};

TEST_P(PathDirectoryHere, GivesTheFolderPart) {
    EXPECT_EQ(PathDirectory(QString::fromUtf8(GetParam().path)).toStdString(), GetParam().folder);
}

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

TEST(ErrorLog, PathDirectoryKeepsNulAsDelimiter) {
    const QString path = QStringLiteral("ab") + QChar(u'\0') + QStringLiteral("cd");
    EXPECT_EQ(PathDirectory(path), QStringLiteral("ab") + QChar(u'\0'));
    EXPECT_EQ(PathDirectoryWindows(path), QStringLiteral("ab") + QChar(u'\0'));
}

TEST(ErrorLog, LogFileIsFolderSeparatorAndName) {
    EXPECT_EQ(LogFilePath(QStringLiteral("/home/admin")), QStringLiteral("/home/admin/query.log"));
    // At the root the path holds two separators; it still names the file in the root.
    EXPECT_EQ(LogFilePath(QStringLiteral("/")), QStringLiteral("//query.log"));
    EXPECT_EQ(PathDirectory(LogFilePath(QStringLiteral("/"))), QStringLiteral("/"));
}

class AppendLog : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        std::setlocale(LC_ALL, "C.UTF-8");
    }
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
    EXPECT_TRUE(AppendLogLine(log, QString()));
    EXPECT_TRUE(AppendLogLine(log, QStringLiteral("two\nlines\r\nof its own")));
    EXPECT_EQ(readAll(log),
              QByteArray("Failed to insert Smith, Anna\r\n\r\ntwo\nlines\r\nof its own\r\n"));
}

TEST_F(AppendLog, CreatesMissingFolders) {
    const QString log = path("a/b/c/query.log");
    AppendLogLine(log, QStringLiteral("x"));
    EXPECT_EQ(readAll(log), QByteArray("x\r\n"));
}

TEST_F(AppendLog, PathWithoutFolderPartIsTheCurrentFolder) {
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    AppendLogLine(QStringLiteral("query.log"), QStringLiteral("here"));
    QDir::setCurrent(old);
    EXPECT_EQ(readAll(path()), QByteArray("here\r\n"));
}

struct CharsetRow {
    const char* name;
    const char* locale;  // generated for the test when it is not "C" or "C.UTF-8"
    const char* charmap;
    QString line;
    QByteArray bytes;  // written, before CR LF
};

void PrintTo(const CharsetRow& row, std::ostream* os) {
    *os << ::testing::PrintToString(row.line.toStdString()) << " in locale " << row.locale
        << " is written as " << row.bytes.toHex(' ').toStdString();
}

class LogCharset : public ::testing::TestWithParam<CharsetRow> {};

TEST_P(LogCharset, LineIsInTheLocalesCharacterSet) {
    const CharsetRow& row = GetParam();
    QTemporaryDir dir;
    const std::string locale = row.locale;
    QByteArray oldLocpath = qgetenv("LOCPATH");
    if (locale != "C" && locale != "C.UTF-8") {
        const QString name = QString::fromUtf8(row.locale);
        const int rc =
            QProcess::execute(QStringLiteral("localedef"),
                              {QStringLiteral("-i"), name.section(u'.', 0, 0), QStringLiteral("-f"),
                               QString::fromUtf8(row.charmap), dir.filePath(name)});
        if (rc != 0) {
            GTEST_SKIP() << "localedef cannot make " << locale
                         << " here (the locales package is missing)";
        }
        qputenv("LOCPATH", QFile::encodeName(dir.path()));
    }
    ASSERT_NE(std::setlocale(LC_ALL, row.locale), nullptr) << locale;
    const QString log = dir.filePath(QStringLiteral("query.log"));
    AppendLogLine(log, row.line);
    std::setlocale(LC_ALL, "C");
    if (oldLocpath.isNull()) {
        qunsetenv("LOCPATH");
    } else {
        qputenv("LOCPATH", oldLocpath);
    }
    EXPECT_EQ(readAll(log).toHex(' '), (row.bytes + "\r\n").toHex(' '));
}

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
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(QFile::encodeName(log).constData(), O_RDWR | O_APPEND);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        const char ok = (fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0) ? 'y' : 'n';
        [[maybe_unused]] ssize_t w = ::write(ready[1], &ok, 1);
        char c;
        [[maybe_unused]] ssize_t r = ::read(release[0], &c, 1);
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    const int before = openDescriptors();
    try {
        AppendLogLine(log, QStringLiteral("second"));
        ADD_FAILURE() << "appended";
    } catch (const InOutError& e) {
        EXPECT_EQ(e.what(), "Cannot write the log file " + log.toStdString() +
                                ": another program is writing it");
    }
    EXPECT_EQ(openDescriptors(), before);  // closed in every case
    // Readers may read meanwhile.
    EXPECT_EQ(readAll(log), QByteArray("first\r\n"));
    [[maybe_unused]] ssize_t w = ::write(release[1], "x", 1);
    ::waitpid(pid, nullptr, 0);
    AppendLogLine(log, QStringLiteral("third"));
    EXPECT_EQ(readAll(log), QByteArray("first\r\nthird\r\n"));
}

struct UnwritableRow {
    const char* name;
    std::function<std::string(const QString& dir)>
        fault;            // in a child; returns the log path or "SKIP: ..."
    const char* failure;  // the message after "<path>: "
};

void PrintTo(const UnwritableRow& row, std::ostream* os) {
    *os << row.name << " fails with " << ::testing::PrintToString(std::string(row.failure));
}

class UnwritableLog : public ::testing::TestWithParam<UnwritableRow> {};

TEST_P(UnwritableLog, RaisesInOutErrorNamingFileAndReason) {
    QTemporaryDir dir;
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    const std::string out = inChild([&]() -> std::string {
        const std::string log = GetParam().fault(dir.path());
        if (log.rfind("SKIP: ", 0) == 0) {
            return log;
        }
        const int before = openDescriptors();
        try {
            AppendLogLine(QString::fromStdString(log), QStringLiteral("a line that does not fit"));
            return "appended";
        } catch (const InOutError& e) {
            const std::string prefix = log + ": ";
            std::string what = e.what();
            const size_t at = what.find(prefix);
            what = at == std::string::npos
                       ? what
                       : what.substr(0, what.find(' ', 0)) + "|" + what.substr(at + prefix.size());
            return what + (openDescriptors() == before ? "" : " (descriptor left open)");
        }
    });
    if (out.rfind("SKIP: ", 0) == 0) {
        GTEST_SKIP() << "this machine cannot make the fault: " << out;
    }
    EXPECT_EQ(out, GetParam().failure);
}

std::string dropToNobody() {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
        return std::string("SKIP: setuid: ") + std::strerror(errno);
    }
    return "";
}

INSTANTIATE_TEST_SUITE_P(
    ErrorLog, UnwritableLog,
    ::testing::Values(
        UnwritableRow{"folder_is_a_file",
                      [](const QString& dir) {
                          QFile f(dir + QStringLiteral("/notafolder"));
                          f.open(QIODevice::WriteOnly);
                          return (dir + QStringLiteral("/notafolder/query.log")).toStdString();
                      },
                      "Cannot|Not a directory"},
        UnwritableRow{"log_is_a_folder",
                      [](const QString& dir) {
                          QDir().mkpath(dir + QStringLiteral("/query.log"));
                          return (dir + QStringLiteral("/query.log")).toStdString();
                      },
                      "Cannot|Is a directory"},
        UnwritableRow{"read_only_folder",
                      [](const QString& dir) {
                          ::chmod(QFile::encodeName(dir).constData(), 0555);
                          const std::string why = dropToNobody();
                          return why.empty() ? (dir + QStringLiteral("/query.log")).toStdString()
                                             : why;
                      },
                      "Cannot|No such file or directory"},
        UnwritableRow{"read_only_file",
                      [](const QString& dir) {
                          QFile f(dir + QStringLiteral("/query.log"));
                          f.open(QIODevice::WriteOnly);
                          f.close();
                          ::chmod(QFile::encodeName(f.fileName()).constData(), 0444);
                          const std::string why = dropToNobody();
                          return why.empty() ? f.fileName().toStdString() : why;
                      },
                      "Cannot|Permission denied"},
        UnwritableRow{"full_disk",
                      [](const QString& dir) -> std::string {
                          const std::string d = QFile::encodeName(dir).toStdString();
                          if (::unshare(CLONE_NEWNS) != 0 ||
                              ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                              ::mount("tmpfs", d.c_str(), "tmpfs", 0, "size=16k") != 0) {
                              return std::string("SKIP: mount: ") + std::strerror(errno);
                          }
                          const int fd = ::open((d + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
                          char c = 'x';
                          while (::write(fd, &c, 1) > 0) {
                          }
                          ::close(fd);
                          return d + "/query.log";
                      },
                      "Cannot|No space left on device"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tellavo::errorlog
