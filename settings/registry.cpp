#include "settings/registry.h"

#include "platform/os/file.h"
#include "settings/registry_file.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace tellavo::settings {

// What the last operation read or wrote: the file's bytes, their document and
// the file's identity and times. Another operation takes the document again
// without parsing when the file still holds those bytes (compared byte for
// byte), and without even reading it when its identity and times alone prove
// that (quiet below).
struct Registry::ReadCache {
    QString path;  // resolved
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};
    bool quiet = false;  // identity and times alone prove the bytes unchanged
    QByteArray bytes;
    std::shared_ptr<const RegistryDocument> doc;
    bool valid = false;
    quint64 parses = 0;
    quint64 reads = 0;
};

namespace {

using ReadCache = Registry::ReadCache;

constexpr quint32 KEY_READ = 0x20019;        // the access right of the reads
constexpr quint32 KEY_ALL_ACCESS = 0xF003F;  // the access right of the write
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
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    int release() {
        const int f = fd_;
        fd_ = -1;
        return f;
    }

  private:
    int fd_;
};

const std::shared_ptr<const RegistryDocument>& emptyDocument() {
    static const auto empty = std::make_shared<const RegistryDocument>();
    return empty;
}

// One operation's hold on the registry file: the lock, and the document as
// read under it. Destroying it releases the lock.
struct Store {
    QString path;  // the registry file, symbolic links resolved
    QString folder;
    Fd lock;
    bool writable = false;  // holds the exclusive lock: the process may write the file
    bool existed = false;
    bool deferSync = false;  // Registry::DeferSyncs
    struct stat st {};
    std::shared_ptr<const RegistryDocument> doc = emptyDocument();
    ReadCache* cache = nullptr;
};

// A change that leaves size and times as they were can only come within the
// granule in which the file's times were last set: the clock that stamps
// files advances in ticks, and some file systems keep times to two seconds
// (FAT). Bytes read more than this after the file's last change are known to
// be the file's for as long as its identity and times stay the same.
constexpr qint64 kQuietNs = 2'000'000'000 + 100'000'000;

qint64 nanoseconds(const timespec& t) {
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The same file, with the same size and times, as the cache describes.
bool unchangedSince(const ReadCache& c, const QString& path, const struct stat& st) {
    return c.valid && c.path == path && S_ISREG(st.st_mode) && c.dev == st.st_dev &&
           c.ino == st.st_ino && c.size == st.st_size && sameTime(c.mtime, st.st_mtim) &&
           sameTime(c.ctime, st.st_ctim);
}

// The cache now holds `bytes` as the file described by `st`, whose bytes were
// read at readStart (nanoseconds of the real-time clock; 0 for bytes this
// process wrote itself, which are never taken as proven by times alone).
void remember(ReadCache& c, const QString& path, const struct stat& st, const QByteArray& bytes,
              std::shared_ptr<const RegistryDocument> doc, qint64 readStart) {
    c.path = path;
    c.dev = st.st_dev;
    c.ino = st.st_ino;
    c.size = st.st_size;
    c.mtime = st.st_mtim;
    c.ctime = st.st_ctim;
    const qint64 lastChange = std::max(nanoseconds(st.st_mtim), nanoseconds(st.st_ctim));
    c.quiet = readStart != 0 && readStart - lastChange > kQuietNs;
    c.bytes = bytes;
    c.doc = std::move(doc);
    c.valid = true;
}

qint64 clockNow() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return nanoseconds(t);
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

void lockOrFail(const Store& s, int fd, os::LockKind kind) {
    const int e = takeLock(fd, kind);
    if (e == EAGAIN) {
        throw RegistryError(
            QStringLiteral("The registry file %1 is locked by another program").arg(s.path));
    }
    if (e != 0) {
        throw RegistryError(
            QStringLiteral("Cannot lock the registry file %1: %2").arg(s.path, errnoText(e)));
    }
}

Store openStore(const QString& file, ReadCache& cache) {
    if (file.isEmpty() || file.endsWith(u'/')) {
        throw RegistryError(
            QStringLiteral("No registry file is set (the path is \"%1\")").arg(file));
    }
    Store s;
    s.cache = &cache;
    s.path = resolvedPath(file);
    s.folder = QFileInfo(s.path).absolutePath();
    const QByteArray path = native(s.path);
    const QByteArray lockPath = path + ".lock";

    // The registry file's own mode, so that whoever may write it may lock it.
    struct stat fileSt {};
    const bool fileThere = ::stat(path.constData(), &fileSt) == 0;

    int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
        if (fileThere) {
            ::fchmod(fd, fileSt.st_mode & 0666);
        }
    } else if (errno == EEXIST) {
        fd = ::open(lockPath.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd >= 0) {
        s.lock = Fd(fd);
        lockOrFail(s, fd, os::LockKind::Exclusive);
        // A registry file the process may not write is read only, as a key
        // without the right to write is.
        s.writable = !fileThere || ::access(path.constData(), W_OK) == 0;
    } else {
        // No right to write beside the file: read under a shared lock when
        // the lock file is there; the file is only ever replaced whole.
        fd = ::open(lockPath.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) {
            s.lock = Fd(fd);
            lockOrFail(s, fd, os::LockKind::Shared);
        }
    }

    // Under the lock: a file whose identity and times prove that it still holds
    // the bytes last read is not read again.
    struct stat now {};
    if (cache.valid && cache.quiet && ::stat(path.constData(), &now) == 0 &&
        unchangedSince(cache, s.path, now)) {
        s.st = now;
        s.existed = true;
        s.doc = cache.doc;
        return s;
    }

    const qint64 readStart = clockNow();
    Fd in(::open(path.constData(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
        if (errno == ENOENT) {
            cache.valid = false;
            return s;  // a missing file is an empty registry
        }
        throw RegistryError(
            QStringLiteral("Cannot read the registry file %1: %2").arg(s.path, errnoText(errno)));
    }
    if (::fstat(in.get(), &s.st) != 0 || !S_ISREG(s.st.st_mode)) {
        throw RegistryError(
            QStringLiteral("Cannot read the registry file %1: it is not a regular file")
                .arg(s.path));
    }
    if (s.st.st_size > kMaxFileSize) {
        throw RegistryError(
            QStringLiteral("Cannot read the registry file %1: it is larger than %2 bytes")
                .arg(s.path)
                .arg(kMaxFileSize));
    }
    QByteArray bytes;
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(in.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw RegistryError(QStringLiteral("Cannot read the registry file %1: %2")
                                    .arg(s.path, errnoText(errno)));
        }
        if (n == 0) {
            break;
        }
        bytes.append(buf, n);
        if (bytes.size() > kMaxFileSize) {
            throw RegistryError(
                QStringLiteral("Cannot read the registry file %1: it is larger than %2 bytes")
                    .arg(s.path)
                    .arg(kMaxFileSize));
        }
    }
    s.existed = true;
    ++cache.reads;
    if (cache.valid && cache.path == s.path && cache.bytes == bytes) {
        s.doc = cache.doc;  // the same bytes give the same document
    } else {
        cache.valid = false;
        try {
            ++cache.parses;
            s.doc = std::make_shared<const RegistryDocument>(RegistryDocument::parse(bytes));
        } catch (const RegistryParseError& e) {
            throw RegistryError(QStringLiteral("The registry file %1 cannot be read: line %2: %3")
                                    .arg(s.path)
                                    .arg(e.line())
                                    .arg(e.reason()));
        }
    }
    remember(cache, s.path, s.st, bytes, s.doc, readStart);
    return s;
}

QByteArray tempName(const Store& s) {
    static std::mt19937_64 rng(std::random_device{}());
    return native(s.folder + QStringLiteral("/.") + QFileInfo(s.path).fileName() +
                  QStringLiteral(".tmp-%1-%2")
                      .arg(::getpid())
                      .arg(static_cast<qulonglong>(rng() & 0xFFFFFFFFFFFFull), 0, 36));
}

// A file created beside the registry file, then removed: whether the process
// may create keys there.
std::optional<QString> probeFolder(const Store& s) {
    const QByteArray tmp = tempName(s);
    Fd fd(::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        return errnoText(errno);
    }
    ::unlink(tmp.constData());
    return std::nullopt;
}

// Writes the document to a temporary file beside the registry file, flushes
// it to the disk and renames it over the file. On failure nothing but the
// temporary file was touched, and that is removed. Returns the reason of a failure.
std::optional<QString> commit(Store& s, const RegistryDocument& doc) {
    // Temporary files exist only while their writer holds the lock: any found
    // now are left by a writer that was killed, and go.
    const QString prefix =
        QStringLiteral(".") + QFileInfo(s.path).fileName() + QStringLiteral(".tmp-");
    const QStringList stale =
        QDir(s.folder).entryList({prefix + u'*'}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : stale) {
        ::unlink(native(s.folder + u'/' + name).constData());
    }
    const QByteArray bytes = doc.serialize();
    const QByteArray tmp = tempName(s);
    Fd fd(::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        return QStringLiteral("cannot create %1: %2").arg(QFile::decodeName(tmp), errnoText(errno));
    }
    const auto fail = [&](const char* step) {
        const int e = errno;
        ::unlink(tmp.constData());
        return QStringLiteral("%1 %2: %3")
            .arg(QLatin1String(step), QFile::decodeName(tmp), errnoText(e));
    };
    if (s.existed) {
        ::fchmod(fd.get(), s.st.st_mode & 07777);
        if (::geteuid() == 0) {
            [[maybe_unused]] int ignored = ::fchown(fd.get(), s.st.st_uid, s.st.st_gid);
        }
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::write(fd.get(), bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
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
    if (!s.deferSync && ::fsync(fd.get()) != 0) {
        return fail("cannot flush");
    }
    if (::close(fd.release()) != 0) {
        return fail("cannot close");
    }
    if (::rename(tmp.constData(), native(s.path).constData()) != 0) {
        return fail("cannot rename");
    }
    if (!s.deferSync) {
        Fd dir(::open(native(s.folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() >= 0) {
            ::fsync(
                dir.get());  // the rename is done; a folder that cannot be flushed is no failure
        }
    }
    s.doc = std::make_shared<const RegistryDocument>(doc);
    s.existed = ::stat(native(s.path).constData(), &s.st) == 0;  // the next write keeps its mode
    if (s.existed && S_ISREG(s.st.st_mode)) {
        remember(*s.cache, s.path, s.st, bytes, s.doc, 0);
    } else {
        s.cache->valid = false;
    }
    return std::nullopt;
}

// "\Software\Halvorix\" + subkey, from HKEY_LOCAL_MACHINE. A 64-bit export
// holds the keys below WOW6432Node: that branch is served as the 32-bit view does.
QStringList keyPath(const RegistryDocument& doc, const QString& subkey) {
    const QStringList wow = {QStringLiteral("HKEY_LOCAL_MACHINE"), QStringLiteral("SOFTWARE"),
                             QStringLiteral("WOW6432Node"), QStringLiteral("Halvorix")};
    QStringList path = doc.keyExists(wow)
                           ? wow
                           : QStringList{QStringLiteral("HKEY_LOCAL_MACHINE"),
                                         QStringLiteral("SOFTWARE"), QStringLiteral("Halvorix")};
    path += subkey.split(u'\\', Qt::SkipEmptyParts);
    return path;
}

// Opens the key as the reads do, creation allowed (KEY_READ): a missing key
// is created when the process may write the file. Returns whether it is open.
bool openForRead(Store& s, const QStringList& key) {
    static_assert(KEY_READ == 0x20019);
    if (s.doc->keyExists(key)) {
        return true;
    }
    if (!s.writable) {
        return false;
    }
    RegistryDocument d = *s.doc;
    try {
        d.createKey(key);
    } catch (const RegistryEncodeError&) {
        return false;
    }
    return !commit(s, d).has_value();
}

QString quotedName(const QString& name) {
    return u'\'' + name + u'\'';
}

}  // namespace

Registry::Registry(QString file) : file_(std::move(file)), cache_(std::make_shared<ReadCache>()) {}

quint64 Registry::documentsParsed() const {
    return cache_->parses;
}

quint64 Registry::fileReads() const {
    return cache_->reads;
}

QString Registry::RegReadString(const QString& subkey, const QString& name) {
    Store s = openStore(file_, *cache_);
    const QStringList key = keyPath(*s.doc, subkey);
    if (!openForRead(s, key)) {
        return QString();
    }
    const std::optional<RegValue> v = s.doc->value(key, name);
    if (!v || v->data.isEmpty()) {
        return QString();
    }
    if (v->type != REG_SZ && v->type != REG_EXPAND_SZ) {
        throw RegistryError(QStringLiteral("Invalid data type for %1").arg(quotedName(name)));
    }
    return regDataText(v->data);
}

bool Registry::RegReadBool(const QString& subkey, const QString& name) {
    Store s = openStore(file_, *cache_);
    const QStringList key = keyPath(*s.doc, subkey);
    const QString failed = QStringLiteral("Failed to get data for %1").arg(quotedName(name));
    if (!openForRead(s, key)) {
        throw RegistryError(failed);
    }
    const std::optional<RegValue> v = s.doc->value(key, name);
    if (!v || v->data.size() > 4) {
        throw RegistryError(failed);
    }
    if (v->type != REG_DWORD) {
        throw RegistryError(QStringLiteral("Invalid data type for %1").arg(quotedName(name)));
    }
    quint32 n = 0;
    for (qsizetype i = v->data.size() - 1; i >= 0; --i) {
        n = (n << 8) | static_cast<unsigned char>(v->data[i]);
    }
    return n != 0;
}

void Registry::DeferSyncs(bool on) {
    deferSync_ = on;
}

void Registry::SyncPending() {
    if (!unsynced_) {
        return;
    }
    const QString path = resolvedPath(file_);
    const QString folder = QFileInfo(path).absolutePath();
    Fd fd(::open(native(path).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) {
        throw RegistryError(QStringLiteral("Failed to flush %1").arg(path), errnoText(errno));
    }
    Fd dir(::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0 || ::fsync(dir.get()) != 0) {
        throw RegistryError(QStringLiteral("Failed to flush %1").arg(folder), errnoText(errno));
    }
    unsynced_ = false;
    ++flushes_;
}

bool Registry::RegWriteString(const QString& subkey, const QString& name, const QString& value) {
    static_assert(KEY_ALL_ACCESS == 0xF003F);
    Store s = openStore(file_, *cache_);
    s.deferSync = deferSync_;
    if (deferSync_) {
        unsynced_ = true;  // set before the write: a failed one may have renamed
    }
    const QString shown = QStringLiteral("\\Software\\Halvorix\\") + subkey;
    const QString createFailed = QStringLiteral("Failed to create key %1").arg(shown);
    if (!s.writable) {
        throw RegistryError(createFailed,
                            QStringLiteral("no right to write beside %1").arg(s.path));
    }
    const QStringList key = keyPath(*s.doc, subkey);
    RegistryDocument d = *s.doc;
    bool created = false;
    try {
        created = d.createKey(key);
    } catch (const RegistryEncodeError& e) {
        throw RegistryError(createFailed, QString::fromUtf8(e.what()));
    }
    if (created) {
        if (auto why = commit(s, d)) {
            throw RegistryError(createFailed, *why);
        }
    } else if (auto why = probeFolder(s)) {
        throw RegistryError(createFailed,
                            QStringLiteral("cannot write in %1: %2").arg(s.folder, *why));
    }

    // The created key opens: writing the value is what remains.
    const QString setFailed = QStringLiteral("Failed to set data for %1").arg(quotedName(name));
    try {
        d.setValue(key, name, REG_SZ, regTextData(value));
    } catch (const RegistryEncodeError& e) {
        throw RegistryError(setFailed, QString::fromUtf8(e.what()));
    }
    if (auto why = commit(s, d)) {
        throw RegistryError(setFailed, *why);
    }
    return true;
}

qint32 StrToInt(const QString& text) {
    const auto fail = [&]() -> ConvertError {
        return ConvertError(QStringLiteral("''%1'' is not a valid integer value").arg(text));
    };
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ') {
        ++i;
    }
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    bool hex = false;
    if (i < n && text[i] == u'$') {
        hex = true;
        ++i;
    } else if (i < n && (text[i] == u'x' || text[i] == u'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    if (i >= n) {
        throw fail();
    }
    quint64 value = 0;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        int d = -1;
        if (c >= u'0' && c <= u'9') {
            d = c - u'0';
        } else if (hex && c >= u'a' && c <= u'f') {
            d = c - u'a' + 10;
        } else if (hex && c >= u'A' && c <= u'F') {
            d = c - u'A' + 10;
        }
        if (d < 0) {
            throw fail();
        }
        value = value * (hex ? 16 : 10) + static_cast<quint64>(d);
        if (value > 0xFFFFFFFFull) {
            throw fail();
        }
    }
    if (hex) {
        const auto bits = static_cast<qint32>(static_cast<quint32>(value));
        // Negating the lowest number gives itself, as the 32-bit arithmetic does.
        return negative ? static_cast<qint32>(0u - static_cast<quint32>(bits)) : bits;
    }
    if (negative) {
        if (value > 2147483648ull) {
            throw fail();
        }
        return static_cast<qint32>(0u - static_cast<quint32>(value));
    }
    if (value > 2147483647ull) {
        throw fail();
    }
    return static_cast<qint32>(value);
}

}  // namespace tellavo::settings
