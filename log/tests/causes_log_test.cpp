// The causes file: its place beside query.log, its lines with the time and the
// run's id, appended run after run, and a folder that may not be written.
#include "log/causes_log.h"
#include "log/error_log.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace tellavo::errorlog {
namespace {

// The marker text keeps a file that cannot be opened apart from an empty one, so a comparison with
// the expected bytes shows which it was.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<cannot read>");
}

TEST(CausesLog, LiesBesideTheErrorLog) {
    EXPECT_EQ(CausesFilePath(QStringLiteral("/srv/cards")),
              QStringLiteral("/srv/cards/tellavo-causes.log"));
    EXPECT_EQ(PathDirectory(CausesFilePath(QStringLiteral("/srv/cards"))),
              PathDirectory(LogFilePath(QStringLiteral("/srv/cards"))));
}

// The text holds three kinds of break: LF after the bracket, CR LF after "ERROR:" and U+2028
// before "here". CR LF is two characters, hence the two blanks before "invalid" in the expected
// line.
TEST(CausesLog, LineHoldsTimeRunAndTextOnOneLine) {
    const QDateTime time(QDate(2026, 12, 21), QTime(8, 5, 9));
    EXPECT_EQ(CauseLine(time, QStringLiteral("0a1b2c3d"),
                        QStringLiteral("the student query failed: [PostgreSQL]\nERROR:\r\n"
                                       "invalid reference\u2028here")),
              QStringLiteral("2026-12-21 08:05:09 run 0a1b2c3d: the student query failed: "
                             "[PostgreSQL] ERROR:  invalid reference here"));
}

TEST(CausesLog, RunIdsAreEightHexDigitsAndDiffer) {
    std::set<QString> ids;
    for (int i = 0; i < 50; ++i) {
        const QString id = NewRunId();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}$")).match(id).hasMatch())
            << id.toStdString();
        ids.insert(id);
    }
    // The ids are random 32-bit draws, so a repeat is unlikely but possible. The bound asks for at
    // least 46 different ids of 50 and so tolerates four repeats.
    EXPECT_GT(ids.size(), 45u);
}

// The file is closed between the two calls, so the second must find it there and write after the
// first line instead of replacing it.
TEST(CausesLog, LinesOfSeveralRunsAreAppended) {
    QTemporaryDir dir;
    const QString path = CausesFilePath(dir.path());
    const QDateTime time(QDate(2026, 1, 2), QTime(3, 4, 5));
    AppendCauseLine(path, time, QStringLiteral("00000001"), QStringLiteral("first"));
    AppendCauseLine(path, time, QStringLiteral("00000002"), QStringLiteral("second"));
    EXPECT_EQ(readAll(path), QByteArray("2026-01-02 03:04:05 run 00000001: first\r\n"
                                        "2026-01-02 03:04:05 run 00000002: second\r\n"));
}

TEST(CausesLog, FolderThatMayNotBeWrittenRaises) {
    if (::geteuid() == 0) {
        // root writes anywhere: a path below a regular file cannot be made by anyone.
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("plain")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        // The regular file stands where the folder should be, so neither a folder nor a log can be
        // made below it, whatever the user's rights.
        EXPECT_THROW(AppendCauseLine(CausesFilePath(file.fileName()), QDateTime::currentDateTime(),
                                     NewRunId(), QStringLiteral("x")),
                     InOutError);
        return;
    }
    QTemporaryDir dir;
    ::chmod(QFile::encodeName(dir.path()).constData(), 0500);
    // Mode 0500 lets the owner enter the folder but add nothing to it, so creating the log is what
    // fails.
    EXPECT_THROW(AppendCauseLine(CausesFilePath(dir.path()), QDateTime::currentDateTime(),
                                 NewRunId(), QStringLiteral("x")),
                 InOutError);
    ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
}

}  // namespace
}  // namespace tellavo::errorlog
