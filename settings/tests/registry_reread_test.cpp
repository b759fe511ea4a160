// The store keeps the last bytes it read or wrote and their parsed form: an
// unchanged registry file is not parsed again, and every change another
// program makes is still seen by the next operation, however soon it comes
// and whatever it leaves of the file's size and times.
#include "settings/registry.h"

#include "testing/child_process.h"
#include "testing/reg_files.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tellavo::settings {
namespace {

using testing::readBytes;
using testing::utf16Reg;
using testing::velmoraExport;
using testing::writeBytes;

const QString kBarcode = QStringLiteral("Velmora\\fields\\barcode");
const QString kLastNo = QStringLiteral("lastno");

// The program's keys with lastno holding `lastno` (four digits keep the size).
QByteArray exportWith(const QString& lastno) {
    QString body = velmoraExport();
    body.replace(QStringLiteral("\"lastno\"=\"1000\""),
                 QStringLiteral("\"lastno\"=\"%1\"").arg(lastno));
    return utf16Reg(body);
}

// Writes bytes over the file in place: same inode, and the same size when
// the bytes are as long as the file.
bool overwriteInPlace(const QString& path, const QByteArray& bytes) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool written = ::pwrite(fd, bytes.constData(), size_t(bytes.size()), 0) == bytes.size();
    ::close(fd);
    return written;
}

// Sets the file's access and modification times back to those in `st`.
bool putTimesBack(const QString& path, const struct stat& st) {
    const timespec times[2] = {st.st_atim, st.st_mtim};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

struct stat statOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st;
}

// How another program changes the file between two operations of the store.
enum class Change {
    ReplacedSameSize,       // a new file renamed over it, as long as the old one
    ReplacedTimesCopied,    // the same, with the old file's modification time
    InPlaceSameSize,        // rewritten in place, as long as before
    InPlaceTimesPutBack,    // the same, then its times set back
    Removed,                // deleted: an empty registry
    Broken,                 // rewritten with a line that does not parse
    WrittenByAnotherStore,  // another store on the same file writes lastno
};

// Makes the change; "" or what went wrong.
std::string makeChange(Change change, const QString& path) {
    const struct stat before = statOf(path);
    const QString tmp = path + QStringLiteral(".other");
    bool done = true;
    switch (change) {
        case Change::ReplacedSameSize:
        case Change::ReplacedTimesCopied:
            writeBytes(tmp, exportWith(QStringLiteral("2000")));
            if (change == Change::ReplacedTimesCopied) {
                done = putTimesBack(tmp, before);
            }
            done = done && ::rename(QFile::encodeName(tmp).constData(),
                                    QFile::encodeName(path).constData()) == 0;
            break;
        case Change::InPlaceSameSize:
            done = overwriteInPlace(path, exportWith(QStringLiteral("2000")));
            break;
        case Change::InPlaceTimesPutBack:
            done = overwriteInPlace(path, exportWith(QStringLiteral("2000"))) &&
                   putTimesBack(path, before);
            break;
        case Change::Removed:
            done = QFile::remove(path);
            break;
        case Change::Broken: {
            QByteArray bytes = exportWith(QStringLiteral("2000"));
            // "lastno"="2000" becomes "lastno"=?2000": no value data parses.
            const QByteArray from = utf16Reg(QStringLiteral("\"=\"2")).mid(2);
            const QByteArray to = utf16Reg(QStringLiteral("\"=?2")).mid(2);
            bytes.replace(from, to);
            done = overwriteInPlace(path, bytes);
            break;
        }
        case Change::WrittenByAnotherStore:
            done = Registry(path).RegWriteString(kBarcode, kLastNo, QStringLiteral("2000"));
            break;
    }
    if (!done) {
        return "the change could not be made";
    }
    if (change != Change::Removed && statOf(path).st_size != before.st_size) {
        return "the change did not keep the size";
    }
    return "";
}

std::string readLastNo(Registry& reg) {
    try {
        return reg.RegReadString(kBarcode, kLastNo).toStdString();
    } catch (const RegistryError& e) {
        return std::string("failure: ") + e.what();
    }
}

class RegistryReRead : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath(QStringLiteral("velmora.reg"));
        writeBytes(path_, exportWith(QStringLiteral("1000")));
    }
    QTemporaryDir dir_;
    QString path_;
};

// Issuing card numbers as a pass does (read lastno, write it back), with the
// reads of the settings loader before and the photo settings between them.
TEST_F(RegistryReRead, UnchangedFileIsParsedOnlyOnce) {
    Registry reg(path_);
    EXPECT_EQ(reg.RegReadString(QStringLiteral("Velmora"), QStringLiteral("DatabaseDir")),
              QStringLiteral("/srv/velmora/data/"));
    EXPECT_TRUE(reg.RegReadBool(QStringLiteral("Velmora\\fields"), QStringLiteral("AutoQueue")));
    for (int i = 1; i <= 50; ++i) {
        const qint32 last = StrToInt(reg.RegReadString(kBarcode, kLastNo));
        ASSERT_EQ(last, 999 + i);
        ASSERT_TRUE(reg.RegWriteString(kBarcode, kLastNo, QString::number(last + 1)));
        ASSERT_EQ(reg.RegReadString(QStringLiteral("velmora"), QStringLiteral("imagedir")),
                  QStringLiteral("/srv/velmora/photos/"));
    }
    EXPECT_EQ(reg.documentsParsed(), 1u);
    // What the store kept is what the file holds: a fresh store reads the same.
    Registry fresh(path_);
    EXPECT_EQ(fresh.RegReadString(kBarcode, kLastNo), QStringLiteral("1050"));
    EXPECT_EQ(fresh.documentsParsed(), 1u);
    // Only the one value changed: the file is the original with lastno 1050.
    EXPECT_EQ(readBytes(path_), exportWith(QStringLiteral("1050")));
}

struct ChangeRow {
    const char* name;
    Change change;
    bool afterOwnWrite;    // the store's last operation wrote the file; else it read it
    const char* expected;  // lastno as read next, or the start of the failure
};

void PrintTo(const ChangeRow& row, std::ostream* os) {
    *os << row.name;
}

// The store's last look at the file, the change at once (within the same
// tick of the clock that stamps the file), then the next read. Returns what
// that read gave, or what went wrong before it.
std::string changeAtOnce(const ChangeRow& row, const QString& path) {
    writeBytes(path, exportWith(QStringLiteral("1000")));
    Registry reg(path);
    if (readLastNo(reg) != "1000") {
        return "the first read failed";
    }
    if (row.afterOwnWrite) {
        // Then back to the very bytes the other program's change starts from.
        if (!reg.RegWriteString(kBarcode, kLastNo, QStringLiteral("1001")) ||
            !reg.RegWriteString(kBarcode, kLastNo, QStringLiteral("1000")) ||
            readBytes(path) != exportWith(QStringLiteral("1000"))) {
            return "the store's own writes failed";
        }
    }
    const std::string why = makeChange(row.change, path);
    if (!why.empty()) {
        return why;
    }
    const std::string got = readLastNo(reg);
    return got.substr(0, std::string(row.expected).size());
}

class ChangeByAnotherProgram : public RegistryReRead,
                               public ::testing::WithParamInterface<ChangeRow> {};

TEST_P(ChangeByAnotherProgram, IsSeenByTheNextOperation) {
    EXPECT_EQ(changeAtOnce(GetParam(), path_), GetParam().expected);
}

// The same on a file system whose times advance only with the clock's tick
// (ramfs): there a change at once leaves size and both times as they were.
TEST_P(ChangeByAnotherProgram, IsSeenWhereFileTimesAreCoarse) {
    const std::string folder = QFile::encodeName(dir_.path()).toStdString() + "/coarse";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const ChangeRow row = GetParam();
    const tellavo::testing::ChildResult r = tellavo::testing::runInChild([&]() -> std::string {
        std::string why = tellavo::testing::enterPrivateMountNamespace();
        if (why.empty() && ::mount("none", folder.c_str(), "ramfs", 0, "mode=0700") != 0) {
            why = std::string("cannot mount a ramfs: ") + std::strerror(errno);
        }
        if (!why.empty()) {
            return "SKIP: " + why;
        }
        return changeAtOnce(row, QFile::decodeName(QByteArray::fromStdString(folder)) +
                                     QStringLiteral("/velmora.reg"));
    });
    if (r.output.rfind("SKIP: ", 0) == 0) {
        GTEST_SKIP() << "this machine cannot make the file system: " << r.output;
    }
    EXPECT_EQ(r.output, row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Registry, ChangeByAnotherProgram,
    ::testing::Values(
        ChangeRow{"ReplacedSameSizeAfterRead", Change::ReplacedSameSize, false, "2000"},
        ChangeRow{"ReplacedSameSizeAfterWrite", Change::ReplacedSameSize, true, "2000"},
        ChangeRow{"ReplacedTimesCopiedAfterRead", Change::ReplacedTimesCopied, false, "2000"},
        ChangeRow{"ReplacedTimesCopiedAfterWrite", Change::ReplacedTimesCopied, true, "2000"},
        ChangeRow{"InPlaceSameSizeAfterRead", Change::InPlaceSameSize, false, "2000"},
        ChangeRow{"InPlaceSameSizeAfterWrite", Change::InPlaceSameSize, true, "2000"},
        ChangeRow{"InPlaceTimesPutBackAfterRead", Change::InPlaceTimesPutBack, false, "2000"},
        ChangeRow{"InPlaceTimesPutBackAfterWrite", Change::InPlaceTimesPutBack, true, "2000"},
        ChangeRow{"RemovedAfterRead", Change::Removed, false, ""},
        ChangeRow{"RemovedAfterWrite", Change::Removed, true, ""},
        ChangeRow{"BrokenAfterRead", Change::Broken, false, "failure: The registry file "},
        ChangeRow{"BrokenAfterWrite", Change::Broken, true, "failure: The registry file "},
        ChangeRow{"WrittenByAnotherStoreAfterRead", Change::WrittenByAnotherStore, false, "2000"},
        ChangeRow{"WrittenByAnotherStoreAfterWrite", Change::WrittenByAnotherStore, true, "2000"}),
    [](const ::testing::TestParamInfo<ChangeRow>& info) { return std::string(info.param.name); });

// A file left alone for longer than any granule of its times is not even
// read again while its identity, size and times stay; a change that puts
// size and modification time back is still seen (its change time moved).
class QuietFile : public RegistryReRead, public ::testing::WithParamInterface<ChangeRow> {};

TEST_P(QuietFile, IsNotReadAgainUntilItChanges) {
    const ChangeRow& row = GetParam();
    // Older than two seconds, the coarsest file times kept (FAT).
    std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    Registry reg(path_);
    ASSERT_EQ(readLastNo(reg), "1000");
    ASSERT_EQ(reg.fileReads(), 1u);
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(readLastNo(reg), "1000");
    }
    EXPECT_EQ(reg.fileReads(), 1u);
    EXPECT_EQ(reg.documentsParsed(), 1u);

    ASSERT_EQ(makeChange(row.change, path_), "");
    EXPECT_EQ(readLastNo(reg), row.expected);
    EXPECT_EQ(reg.documentsParsed(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Registry, QuietFile,
    ::testing::Values(ChangeRow{"InPlaceTimesPutBack", Change::InPlaceTimesPutBack, false, "2000"},
                      ChangeRow{"ReplacedTimesCopied", Change::ReplacedTimesCopied, false, "2000"}),
    [](const ::testing::TestParamInfo<ChangeRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tellavo::settings
