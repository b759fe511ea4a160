// A photo folder is read once and kept while it stays as it was: a photo
// added, removed or renamed meanwhile is seen by the next lookup, and
// lookups in an unchanged folder read it no more. Real folders on this
// machine's file system.
#include "platform/file_names.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tellavo::platform {
namespace {

void makeFile(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
}

// Long enough after the folder's last change for its times to prove that
// it has not changed since.
void settle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
}

TEST(FolderNames, UnchangedFolderIsReadOnce) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (int i = 0; i < 50; ++i) {
        makeFile(dir.filePath(QStringLiteral("S%1.JPG").arg(i)));
    }
    // Longer than the coarsest granule of folder times (two seconds, FAT), so
    // that the count holds on whatever file system the test runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    const quint64 before = FolderReads();
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 100; ++i) {
            ASSERT_EQ(FileExistsIgnoringCase(dir.filePath(QStringLiteral("s%1.jpg").arg(i))),
                      i < 50)
                << i;
        }
    }
    EXPECT_EQ(FolderReads() - before, 1u);
}

// Each change is made at once after a lookup, within the same tick of the
// clock that stamps the folder, and again after the folder has settled.
TEST(FolderNames, ChangeMeanwhileIsSeenByTheNextLookup) {
    for (const bool settled : {false, true}) {
        SCOPED_TRACE(settled ? "after the folder settled" : "at once");
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString photo = dir.filePath(QStringLiteral("s001.jpg"));
        makeFile(dir.filePath(QStringLiteral("Other.jpg")));
        if (settled)
            settle();
        EXPECT_FALSE(FileExistsIgnoringCase(photo));

        makeFile(dir.filePath(QStringLiteral("S001.JPG")));  // added
        if (settled)
            settle();
        EXPECT_TRUE(FileExistsIgnoringCase(photo));

        ASSERT_TRUE(QFile::rename(dir.filePath(QStringLiteral("S001.JPG")),
                                  dir.filePath(QStringLiteral("S002.JPG"))));  // renamed
        if (settled)
            settle();
        EXPECT_FALSE(FileExistsIgnoringCase(photo));
        EXPECT_TRUE(FileExistsIgnoringCase(dir.filePath(QStringLiteral("s002.jpg"))));

        ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("S002.JPG"))));  // removed
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("S002.JPG")));       // a folder instead
        if (settled)
            settle();
        EXPECT_FALSE(FileExistsIgnoringCase(dir.filePath(QStringLiteral("s002.jpg"))));
    }
}

// A folder replaced by another of the same name (a share mounted again, a
// restored copy) is read again, whatever its times.
TEST(FolderNames, FolderReplacedIsReadAgain) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString photos = dir.filePath(QStringLiteral("photos"));
    ASSERT_TRUE(QDir().mkdir(photos));
    settle();
    EXPECT_FALSE(FileExistsIgnoringCase(photos + QStringLiteral("/s1.jpg")));
    const QString other = dir.filePath(QStringLiteral("other"));
    ASSERT_TRUE(QDir().mkdir(other));
    makeFile(other + QStringLiteral("/S1.JPG"));
    ASSERT_TRUE(QDir(photos).removeRecursively());
    ASSERT_TRUE(QDir().rename(other, photos));
    EXPECT_TRUE(FileExistsIgnoringCase(photos + QStringLiteral("/s1.jpg")));
}

}  // namespace
}  // namespace tellavo::platform
