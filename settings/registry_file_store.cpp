#include "settings/registry_file_store.h"

#include "platform/os/file.h"
#include "settings/registry_io.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace tellavo::settings {

// What the store last read or wrote: the file's identity and times, its
// bytes and their document. A read takes the document again without reading
// the file when its identity and times alone prove that it still holds those
// bytes (quiet below), and without parsing when the bytes read are the same.
struct RegistryFileStore::Cache {
    bool valid = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    bool quiet = false;  // identity and times alone prove the bytes unchanged
    qint64 granuleNs = 0;
    dev_t granuleDev = 0;  // the file system granuleNs was found for
    QByteArray bytes;
    std::shared_ptr<const RegistryDocument> doc;
    bool staleTempsRemoved = false;
    quint64 parses = 0;
    quint64 reads = 0;
    quint64 looks = 0;
};

namespace {

using Cache = RegistryFileStore::Cache;

constexpr auto kLockWait = std::chrono::seconds(10);
constexpr qint64 kMaxFileSize = 64 * 1024 * 1024;

QString errnoText(int e) {
    return QString::fromLocal8Bit(std::strerror(e));
}

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// An open descriptor that is closed in every case.
class Fd {
  public:
    Fd(RegistryIo& io, int fd = -1) : io_(io), fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) {
            io_.close(fd_);
        }
    }
    int get() const { return fd_; }
    int release() {
        const int f = fd_;
        fd_ = -1;
        return f;
    }

  private:
    RegistryIo& io_;
    int fd_;
};

const std::shared_ptr<const RegistryDocument>& emptyDocument() {
    static const auto empty = std::make_shared<const RegistryDocument>();
    return empty;
}

qint64 nanoseconds(const timespec& t) {
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

qint64 clockNow() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return nanoseconds(t);
}

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A change that leaves size and times as they were can only come within the
// granule in which the file's times were last set (os::timeGranule). Bytes
// read more than a granule after the file's last change are known to be the
// file's for as long as its identity and times stay the same.

// The same file, with the same size and times, as the cache describes.
bool unchangedSince(const Cache& c, const struct stat& st) {
    return c.valid && S_ISREG(st.st_mode) && c.dev == st.st_dev && c.ino == st.st_ino &&
           c.size == st.st_size && sameTime(c.mtime, st.st_mtim) && sameTime(c.ctime, st.st_ctim);
}

// The cache now holds `bytes` as the file described by `st`, whose bytes
// were known at `known` (nanoseconds of the real-time clock).
void remember(Cache& c, const struct stat& st, const QByteArray& bytes,
              std::shared_ptr<const RegistryDocument> doc, qint64 known, qint64 granule) {
    c.dev = st.st_dev;
    c.ino = st.st_ino;
    c.size = st.st_size;
    c.mtime = st.st_mtim;
    c.ctime = st.st_ctim;
    c.mode = st.st_mode;
    c.uid = st.st_uid;
    c.gid = st.st_gid;
    c.granuleNs = granule;
    const qint64 lastChange = std::max(nanoseconds(st.st_mtim), nanoseconds(st.st_ctim));
    c.quiet = known - lastChange > granule;
    c.bytes = bytes;
    c.doc = std::move(doc);
    c.valid = true;
}

QString resolvedPath(const QString& file) {
    const QFileInfo fi(file);
    if (fi.exists()) {
        return fi.canonicalFilePath();
    }
    const QFileInfo dir(fi.absolutePath());
    const QString folder = dir.exists() ? dir.canonicalFilePath() : fi.absolutePath();
    return folder + u'/' + fi.fileName();
}

void checkSet(const QString& file) {
    if (file.isEmpty() || file.endsWith(u'/')) {
        throw RegistryError(
            QStringLiteral("No registry file is set (the path is \"%1\")").arg(file));
    }
}

// Waits up to kLockWait for the lock (of the open file, not of the process:
// a second handle in the same process is kept out too, and closing another
// descriptor releases nothing); returns 0 or the errno of the failure.
int takeLock(int fd, os::LockKind kind) {
    const os::Status s = os::lockHandle(
        fd, kind, os::LockRange::whole(),
        os::LockWait::upTo(std::chrono::duration_cast<std::chrono::milliseconds>(kLockWait)));
    if (s.code() == os::Status::Locked) {
        return EAGAIN;
    }
    return s.ok() ? 0 : s.native() != 0 ? int(s.native()) : EIO;
}

void lockOrFail(const QString& path, int fd, os::LockKind kind) {
    const int e = takeLock(fd, kind);
    if (e == EAGAIN) {
        throw RegistryError(
            QStringLiteral("The registry file %1 is locked by another program").arg(path));
    }
    if (e != 0) {
        throw RegistryError(
            QStringLiteral("Cannot lock the registry file %1: %2").arg(path, errnoText(e)));
    }
}

// The file as it is now: the document, and whether and as what it exists.
struct Current {
    std::shared_ptr<const RegistryDocument> doc = emptyDocument();
    bool exists = false;
    struct stat st {};
};

Current current(const QString& file, RegistryIo& io, Cache& cache) {
    checkSet(file);
    const QByteArray path = native(file);
    Current now;
    ++cache.looks;
    if (io.stat(path.constData(), &now.st) != 0) {
        const int e = errno;
        if (e == ENOENT || e == ENOTDIR) {
            cache.valid = false;
            return now;  // a missing file holds no key
        }
        throw RegistryError(QStringLiteral("Cannot read the registry file %1: %2")
                                .arg(resolvedPath(file), errnoText(e)));
    }
    if (cache.valid && cache.quiet && unchangedSince(cache, now.st)) {
        now.exists = true;
        now.doc = cache.doc;
        return now;
    }
    const auto shownPath = [&file] { return resolvedPath(file); };
    const qint64 readStart = clockNow();
    Fd in(io, io.open(path.constData(), O_RDONLY | O_CLOEXEC, 0));
    if (in.get() < 0) {
        const int e = errno;
        if (e == ENOENT) {
            cache.valid = false;
            return now;
        }
        throw RegistryError(
            QStringLiteral("Cannot read the registry file %1: %2").arg(shownPath(), errnoText(e)));
    }
    if (::fstat(in.get(), &now.st) != 0 || !S_ISREG(now.st.st_mode)) {
        throw RegistryError(
            QStringLiteral("Cannot read the registry file %1: it is not a regular file")
                .arg(shownPath()));
    }
    if (now.st.st_size > kMaxFileSize) {
        throw RegistryError(
            QStringLiteral("Cannot read the registry file %1: it is larger than %2 bytes")
                .arg(shownPath())
                .arg(kMaxFileSize));
    }
    QByteArray bytes;
    bytes.reserve(qsizetype(now.st.st_size) + 1);
    char buf[65536];
    while (true) {
        const ssize_t n = io.read(in.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw RegistryError(QStringLiteral("Cannot read the registry file %1: %2")
                                    .arg(shownPath(), errnoText(errno)));
        }
        if (n == 0) {
            break;
        }
        bytes.append(buf, n);
        if (bytes.size() > kMaxFileSize) {
            throw RegistryError(
                QStringLiteral("Cannot read the registry file %1: it is larger than %2 bytes")
                    .arg(shownPath())
                    .arg(kMaxFileSize));
        }
    }
    now.exists = true;
    ++cache.reads;
    if (cache.valid && cache.bytes == bytes) {
        now.doc = cache.doc;  // the same bytes give the same document
    } else {
        cache.valid = false;
        try {
            ++cache.parses;
            now.doc = std::make_shared<const RegistryDocument>(RegistryDocument::parse(bytes));
        } catch (const RegistryParseError& e) {
            throw RegistryError(QStringLiteral("The registry file %1 cannot be read: line %2: %3")
                                    .arg(shownPath())
                                    .arg(e.line())
                                    .arg(e.reason()));
        }
    }
    if (cache.granuleNs == 0 || cache.granuleDev != now.st.st_dev) {
        cache.granuleNs = os::timeGranule(file).count();
        cache.granuleDev = now.st.st_dev;
    }
    remember(cache, now.st, bytes, now.doc, readStart, cache.granuleNs);
    return now;
}

// "\Software\Halvorix\" + subkey, from HKEY_LOCAL_MACHINE. A 64-bit export
// holds the keys below WOW6432Node: that branch is served as the 32-bit view does.
QStringList keyPath(const RegistryDocument& doc, const QStringList& subkey) {
    const QStringList wow = {QStringLiteral("HKEY_LOCAL_MACHINE"), QStringLiteral("SOFTWARE"),
                             QStringLiteral("WOW6432Node"), QStringLiteral("Halvorix")};
    QStringList path = doc.keyExists(wow)
                           ? wow
                           : QStringList{QStringLiteral("HKEY_LOCAL_MACHINE"),
                                         QStringLiteral("SOFTWARE"), QStringLiteral("Halvorix")};
    path += subkey;
    return path;
}

QString shownKey(const QStringList& subkey) {
    return QStringLiteral("\\Software\\Halvorix\\") + subkey.join(u'\\');
}

QByteArray tempName(const QString& path) {
    static std::mt19937_64 rng(std::random_device{}());
    const QFileInfo fi(path);
    return native(fi.absolutePath() + QStringLiteral("/.") + fi.fileName() +
                  QStringLiteral(".tmp-%1-%2")
                      .arg(::getpid())
                      .arg(static_cast<qulonglong>(rng() & 0xFFFFFFFFFFFFull), 0, 36));
}

// A file created beside the registry file, then removed: whether the process
// may create keys there.
std::optional<QString> probeFolder(const QString& path, RegistryIo& io) {
    const QByteArray tmp = tempName(path);
    Fd fd(io, io.open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        return QStringLiteral("no right to write beside %1: %2").arg(path, errnoText(errno));
    }
    io.unlink(tmp.constData());
    return std::nullopt;
}

}  // namespace

RegistryFileStore::RegistryFileStore(QString file, RegistryIo* io)
    : file_(std::move(file)),
      io_(io ? io : &RegistryIo::system()),
      cache_(std::make_unique<Cache>()) {}

RegistryFileStore::~RegistryFileStore() = default;

quint64 RegistryFileStore::parses() const {
    return cache_->parses;
}

quint64 RegistryFileStore::reads() const {
    return cache_->reads;
}

quint64 RegistryFileStore::looks() const {
    return cache_->looks;
}

RegistryStore::Lookup RegistryFileStore::read(const QStringList& subkey, const QString& name) {
    const Current now = current(file_, *io_, *cache_);
    Lookup found;
    if (!now.exists) {
        found.absent =
            QStringLiteral("the registry file %1 does not exist").arg(resolvedPath(file_));
        return found;
    }
    const QStringList key = keyPath(*now.doc, subkey);
    found.keyExists = now.doc->keyExists(key);
    if (!found.keyExists) {
        found.absent = QStringLiteral("the registry file %1 has no key %2")
                           .arg(resolvedPath(file_), shownKey(subkey));
        return found;
    }
    found.value = now.doc->value(key, name);
    if (!found.value) {
        found.absent = QStringLiteral("the registry file %1 has no value %2 below %3")
                           .arg(resolvedPath(file_), name, shownKey(subkey));
    }
    return found;
}

std::optional<QString> RegistryFileStore::mayWrite() {
    checkSet(file_);
    const QString path = resolvedPath(file_);
    if (std::optional<QString> why = probeFolder(path, *io_)) {
        return why;
    }
    // A registry file the process may not write is read only, as a key
    // without the right to write is.
    const QByteArray file = native(path);
    if (::access(file.constData(), F_OK) == 0 && ::access(file.constData(), W_OK) != 0) {
        return QStringLiteral("no right to write %1: %2").arg(path, errnoText(errno));
    }
    return std::nullopt;
}

std::optional<RegistryStore::WriteFailure> RegistryFileStore::write(
    const std::vector<Write>& writes) {
    checkSet(file_);
    const QString path = resolvedPath(file_);
    const QString folder = QFileInfo(path).absolutePath();
    const QByteArray file = native(path);
    const auto failed = [&](size_t which, bool creatingKey, const QString& detail) {
        return WriteFailure{which, creatingKey, detail};
    };

    // The exclusive lock on the lock file beside it, for the whole read,
    // change and replace: two writers never lose each other's values.
    const QByteArray lockPath = file + ".lock";
    struct stat fileSt {};
    const bool fileThere = ::stat(file.constData(), &fileSt) == 0;
    // The registry file's own mode on a new lock file, so that whoever may
    // write the file may lock it.
    int lockFd =
        io_->open(lockPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (lockFd >= 0) {
        if (fileThere) {
            ::fchmod(lockFd, fileSt.st_mode & 0666);
        }
    } else if (errno == EEXIST) {
        lockFd = io_->open(lockPath.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
    }
    Fd lock(*io_, lockFd);
    if (lock.get() < 0) {
        return failed(0, true, QStringLiteral("no right to write beside %1").arg(path));
    }
    lockOrFail(path, lock.get(), os::LockKind::Exclusive);
    if (fileThere && ::access(file.constData(), W_OK) != 0) {
        return failed(0, true,
                      QStringLiteral("no right to write %1: %2").arg(path, errnoText(errno)));
    }

    const Current now = current(file_, *io_, *cache_);
    RegistryDocument doc = *now.doc;
    bool created = false;
    for (size_t i = 0; i < writes.size(); ++i) {
        const QStringList key = keyPath(doc, writes[i].subkey);
        try {
            created = doc.createKey(key) || created;
        } catch (const RegistryEncodeError& e) {
            return failed(i, true, QString::fromUtf8(e.what()));
        }
        try {
            doc.setValue(key, writes[i].name, REG_SZ, regTextData(writes[i].text));
        } catch (const RegistryEncodeError& e) {
            return failed(i, false, QString::fromUtf8(e.what()));
        }
    }

    // Temporary files exist only while their writer holds the lock: any
    // found now are left by a writer that was killed, and go (looked for
    // once per store).
    if (!cache_->staleTempsRemoved) {
        const QString prefix =
            QStringLiteral(".") + QFileInfo(path).fileName() + QStringLiteral(".tmp-");
        const QStringList stale =
            QDir(folder).entryList({prefix + u'*'}, QDir::Files | QDir::Hidden | QDir::System);
        for (const QString& name : stale) {
            io_->unlink(native(folder + u'/' + name).constData());
        }
        cache_->staleTempsRemoved = true;
    }

    // The new file whole and synced under a temporary name, then renamed over
    // the file, then the folder synced: a power cut leaves the old file or
    // the new one, never one whose data did not reach the disk.
    const QByteArray bytes = doc.serialize();
    const QByteArray tmp = tempName(path);
    Fd fd(*io_, io_->open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        return failed(
            0, created,
            QStringLiteral("cannot create %1: %2").arg(QFile::decodeName(tmp), errnoText(errno)));
    }
    const auto fail = [&](const char* step) {
        const int e = errno;
        io_->unlink(tmp.constData());
        return failed(0, created,
                      QStringLiteral("%1 %2: %3")
                          .arg(QLatin1String(step), QFile::decodeName(tmp), errnoText(e)));
    };
    if (now.exists) {
        ::fchmod(fd.get(), now.st.st_mode & 07777);
        if (::geteuid() == 0) {
            [[maybe_unused]] int ignored = ::fchown(fd.get(), now.st.st_uid, now.st.st_gid);
        }
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = io_->write(fd.get(), bytes.constData() + done,
                                     static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = ENOSPC;
            }
            return fail("cannot write");
        }
        done += n;
    }
    if (io_->fsync(fd.get()) != 0) {
        return fail("cannot flush");
    }
    struct stat written {};
    if (::fstat(fd.get(), &written) != 0) {
        return fail("cannot look at");
    }
    if (io_->close(fd.release()) != 0) {
        return fail("cannot close");
    }
    if (io_->rename(tmp.constData(), file.constData()) != 0) {
        return fail("cannot rename");
    }
    // The rename is done: what remains makes it survive a power cut. A folder
    // that cannot be flushed says so: the file may come back as it was.
    Fd dir(*io_, io_->open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (dir.get() < 0 || io_->fsync(dir.get()) != 0) {
        const int e = errno;
        cache_->valid = false;
        return failed(0, created,
                      QStringLiteral("cannot flush the folder %1: %2").arg(folder, errnoText(e)));
    }
    // The file is now the one this store made; the rename changed its
    // change time, which the next look compares.
    struct stat st {};
    if (io_->stat(file.constData(), &st) == 0 && st.st_ino == written.st_ino &&
        st.st_dev == written.st_dev) {
        remember(*cache_, st, bytes, std::make_shared<const RegistryDocument>(std::move(doc)),
                 clockNow(), cache_->granuleNs ? cache_->granuleNs : 2'100'000'000);
    } else {
        cache_->valid = false;
    }
    return std::nullopt;
}

Registry::Registry(QString file, RegistryIo* io)
    : Registry(std::make_unique<RegistryFileStore>(file, io), file) {}

}  // namespace tellavo::settings
