#include "platform/file_names.h"

#include "platform/folded_texts.h"
#include "platform/os/file.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <atomic>
#include <map>
#include <mutex>

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

namespace tellavo::platform {

namespace {

// One folder's entries, found by case-folded name, and the folder as it was
// when they were read.
struct FolderNames {
    dev_t dev = 0;
    ino_t ino = 0;
    timespec mtime{};
    timespec ctime{};
    off_t size = 0;
    bool quiet = false;  // identity and times alone prove the entries unchanged
    FoldedTexts names;   // the entries' names
};

constexpr size_t kFoldersKept = 8;

std::mutex folderMutex;
std::map<QString, FolderNames> folders;  // by the folder as written
std::atomic<quint64> folderReads{0};

qint64 nanoseconds(const timespec& t) {
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The folder's entries, read now.
FolderNames readFolder(const QByteArray& native, const struct stat& st) {
    FolderNames names;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    names.dev = st.st_dev;
    names.ino = st.st_ino;
    names.mtime = st.st_mtim;
    names.ctime = st.st_ctim;
    names.size = st.st_size;
    const qint64 lastChange = std::max(nanoseconds(st.st_mtim), nanoseconds(st.st_ctim));
    // A change that leaves the folder's times as they were can only come
    // within the tick of the clock that stamped them.
    names.quiet =
        nanoseconds(now) - lastChange > os::timeGranule(QFile::decodeName(native)).count();
    ++folderReads;
    DIR* dir = ::opendir(native.constData());
    if (dir == nullptr) {
        names.quiet = false;
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const QString entryName = QFile::decodeName(entry->d_name);
        names.names.add(entryName);
    }
    ::closedir(dir);
    return names;
}

// The entries of the folder whose names fold to `folded`.
QStringList entriesFolding(const QString& folder, const QString& folded) {
    const QByteArray native = QFile::encodeName(folder);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return {};
    }
    std::lock_guard<std::mutex> hold(folderMutex);
    auto it = folders.find(folder);
    const bool unchanged = it != folders.end() && it->second.quiet && it->second.dev == st.st_dev &&
                           it->second.ino == st.st_ino && it->second.size == st.st_size &&
                           sameTime(it->second.mtime, st.st_mtim) &&
                           sameTime(it->second.ctime, st.st_ctim);
    if (!unchanged) {
        if (it == folders.end() && folders.size() >= kFoldersKept) {
            folders.clear();
        }
        FolderNames names = readFolder(native, st);
        it = folders.insert_or_assign(folder, std::move(names)).first;
    }
    return it->second.names.matching(folded);
}

}  // namespace

bool FileExistsIgnoringCase(const QString& path) {
    if (QFileInfo(path).isFile()) {
        return true;
    }
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString name = path.mid(slash + 1);
    if (name.isEmpty()) {
        return false;
    }
    QString folder = slash < 0 ? QStringLiteral(".") : path.left(slash);
    if (folder.isEmpty()) {
        folder = QStringLiteral("/");
    }
    // A folder of that name does not count, a link to a file does.
    for (const QString& entryName : entriesFolding(folder, name.toCaseFolded())) {
        if (QFileInfo(folder + u'/' + entryName).isFile()) {
            return true;
        }
    }
    return false;
}

quint64 FolderReads() {
    return folderReads.load();
}

}  // namespace tellavo::platform
