// The error log on Windows: the active ANSI code page through the system's
// own conversion, Windows paths (drive roots, UNC folders), and the sharing
// that keeps a second writer out.
#include "log/error_log.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

#include <windows.h>

namespace tellavo::errorlog {
namespace {

// Checks the log functions against real files and Win32 calls, comparing the exact bytes left on
// disk. Tests that write do so in a fresh QTemporaryDir, except the drive-root test, which
// switches the process's current directory and restores it. Paths from Qt go through native first,
// because the path functions split at backslashes. The reader here gives a marker text when a file
// can't be opened, so a missing log never compares equal to an empty one.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<cannot read>");
}

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// The name becomes the suffix of the generated test's name, which GoogleTest limits to letters,
// digits and underscores.
struct CodePageRow {
    const char* name;
    const char16_t* text;
    const char* bytes;  // in Windows-1252, as Windows' best-fit table gives them
};

class AnsiCodePage : public ::testing::TestWithParam<CodePageRow> {};

TEST_P(AnsiCodePage, LineIsWrittenInTheActiveCodePage) {
    if (::GetACP() != 1252) {
        GTEST_SKIP() << "the rows are for Windows-1252; the active code page is " << ::GetACP();
    }
    QTemporaryDir dir;
    const QString path = native(dir.filePath(QStringLiteral("query.log")));
    ASSERT_TRUE(AppendLogLine(path, QString::fromUtf16(GetParam().text)));
    EXPECT_EQ(readAll(path), QByteArray(GetParam().bytes) + "\r\n");
}

// In best_fit, U+0100, U+0141 and U+0107 have no place in Windows-1252 and become the near letters
// A, L and c; in the last row U+6F22 and U+0416 have no near letter and give one question mark
// each. A hex escape takes in every hex digit after it, so a byte followed by a letter from a to f
// needs its literal split.
INSTANTIATE_TEST_SUITE_P(
    ErrorLogWindows, AnsiCodePage,
    ::testing::Values(CodePageRow{"ascii", u"Record 4 failed", "Record 4 failed"},
                      CodePageRow{"latin1", u"M\u00fcller, Jos\u00e9", "M\xfcller, Jos\xe9"},
                      CodePageRow{"windows_1252_only", u"\u20ac \u2018q\u2019 \u2013",
                                  "\x80 \x91q\x92 \x96"},
                      CodePageRow{"best_fit", u"\u0100\u0141\u0107", "ALc"},
                      CodePageRow{"no_fit_is_the_default_character", u"x\u6f22\u0416y", "x??y"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ErrorLogWindows, PathsFollowWindowsRules) {
    EXPECT_EQ(PathDirectory(QStringLiteral("C:\\Data\\query.log")), QStringLiteral("C:\\Data"));
    EXPECT_EQ(PathDirectory(QStringLiteral("C:\\query.log")), QStringLiteral("C:\\"));
    // LogFilePath puts a backslash after a root that already ends in one, so the doubled form has
    // to lead back to the same root.
    EXPECT_EQ(PathDirectory(QStringLiteral("C:\\\\query.log")), QStringLiteral("C:\\"));
    EXPECT_EQ(PathDirectory(QStringLiteral("\\\\server\\share\\query.log")),
              QStringLiteral("\\\\server\\share"));
    // The slash is no delimiter there; the colon is.
    EXPECT_EQ(PathDirectory(QStringLiteral("C:/Data/query.log")), QStringLiteral("C:"));
    EXPECT_EQ(LogFilePath(QStringLiteral("C:\\")), QStringLiteral("C:\\\\query.log"));
    EXPECT_EQ(LogFilePath(QStringLiteral("\\\\server\\share")),
              QStringLiteral("\\\\server\\share\\query.log"));
}

TEST(ErrorLogWindows, StartedInADrivesRootTheLogIsInTheRoot) {
    wchar_t before[MAX_PATH] = {};
    ASSERT_NE(::GetCurrentDirectoryW(MAX_PATH, before), 0u);
    wchar_t windows[MAX_PATH] = {};
    ASSERT_NE(::GetWindowsDirectoryW(windows, MAX_PATH), 0u);
    const QString root = QString::fromWCharArray(windows).left(3);  // "C:\"
    ASSERT_TRUE(::SetCurrentDirectoryW(reinterpret_cast<const wchar_t*>(root.utf16())));
    const QString folder = CurrentFolder();
    const QString path = LogFilePath(folder);
    // One backslash here, two in the path handed to the log: Windows takes both for the same file,
    // and reading through this name proves it.
    const QString file = root + QStringLiteral("query.log");
    QFile::remove(file);
    bool appended = false;
    // The current directory belongs to the whole process, so nothing may leave the test before it
    // is put back; a thrown InOutError is recorded as a failure and control goes on to the
    // restore.
    try {
        appended = AppendLogLine(path, QStringLiteral("at the root"));
    } catch (const InOutError& e) {
        ADD_FAILURE() << e.what();
    }
    ::SetCurrentDirectoryW(before);
    EXPECT_EQ(folder, root);
    EXPECT_EQ(path, root + QStringLiteral("\\query.log"));
    EXPECT_TRUE(appended);
    EXPECT_EQ(readAll(file), QByteArray("at the root\r\n"));
    QFile::remove(file);
}

TEST(ErrorLogWindows, MissingFoldersAreMadeAndLinesAppended) {
    QTemporaryDir dir;
    const QString path = native(dir.filePath(QStringLiteral("logs/2026/query.log")));
    ASSERT_TRUE(AppendLogLine(path, QStringLiteral("one")));
    // A line feed inside the text stays a bare one; only the end of the text gets CR LF.
    ASSERT_TRUE(AppendLogLine(path, QStringLiteral("two\nlines")));
    EXPECT_EQ(readAll(path), QByteArray("one\r\ntwo\nlines\r\n"));
}

TEST(ErrorLogWindows, ASecondWriterIsRefusedAndAReaderIsNot) {
    QTemporaryDir dir;
    const QString path = native(dir.filePath(QStringLiteral("query.log")));
    ASSERT_TRUE(AppendLogLine(path, QStringLiteral("first")));
    const std::wstring name = path.toStdWString();
    {
        // Sharing for writing is needed here: without it, this handle itself would keep the log
        // from being opened for writing.
        HANDLE reader =
            ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(reader, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(AppendLogLine(path, QStringLiteral("while read")));
        ::CloseHandle(reader);
    }
    // This handle shares both reading and writing, so the refusal can only come from the log's own
    // open, which doesn't share writing.
    HANDLE writer = ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    std::string failure = "<no failure>";
    try {
        AppendLogLine(path, QStringLiteral("refused"));
    } catch (const InOutError& e) {
        failure = e.what();
    }
    ::CloseHandle(writer);
    EXPECT_EQ(failure, "Cannot write the log file " + path.toStdString() +
                           ": another program is writing it");
    EXPECT_EQ(readAll(path), QByteArray("first\r\nwhile read\r\n"));
}

TEST(ErrorLogWindows, AFolderOfThatNameIsNoLogFile) {
    QTemporaryDir dir;
    const QString path = native(dir.filePath(QStringLiteral("query.log")));
    ASSERT_TRUE(QDir().mkpath(path));
    // Stays in place if nothing is thrown, so the comparison then fails with a readable text.
    std::string failure = "<no failure>";
    try {
        AppendLogLine(path, QStringLiteral("x"));
    } catch (const InOutError& e) {
        failure = e.what();
    }
    EXPECT_EQ(failure, "Cannot open the log file " + path.toStdString() + ": it is a folder");
}

}  // namespace
}  // namespace tellavo::errorlog
