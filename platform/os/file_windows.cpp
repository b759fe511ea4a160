// The file environment on Windows: UTF-16 paths through CreateFileW,
// positioned reads and writes through an OVERLAPPED offset on a synchronous
// handle, FlushFileBuffers, replacing renames written through, and
// LockFileEx byte ranges.
//
// Where Windows differs from POSIX, and what this file does about it:
// - Locks are of the handle, as OFD locks are, but they are mandatory: the
//   range a handle holds exclusively cannot be read or written through any
//   other handle. The engine's whole-file lock, held only inside a commit,
//   therefore also keeps other readers out for that commit.
// - A handle's locks stack instead of being converted; a File that locks a
//   range it already holds first lets its own lock go (not in one step).
// - A file's permissions come from its folder's ACL, so `modeLike` asks
//   nothing; nor does folder sync (NTFS journals its entries, and replace
//   writes through).
// - Other programs see the sharing modes: without denyOtherWriters a file is
//   shared for reading, writing and deletion, as a POSIX file is; with it,
//   for reading only, and an open fails with a sharing violation (InUse)
//   while another program has the file open for writing.
#include "platform/os/file.h"

#include "platform/os/lock_wait.h"

#include <QDir>

#include <algorithm>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace tellavo::os {

namespace {

std::wstring widePath(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

QString systemText(DWORD error) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    QString text = n > 0 ? QString::fromWCharArray(buffer, int(n)).trimmed()
                         : QStringLiteral("system error %1").arg(error);
    if (buffer)
        LocalFree(buffer);
    if (text.endsWith(u'.'))
        text.chop(1);
    return text;
}

Status fromError(DWORD e) {
    switch (e) {
        case ERROR_SUCCESS:
            return Status();
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
            return Status(Status::NotFound, systemText(e), long(e));
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return Status(Status::Exists, systemText(e), long(e));
        case ERROR_SHARING_VIOLATION:
            return Status(Status::InUse,
                          QStringLiteral("it is open in another program; close it there first"),
                          long(e));
        case ERROR_LOCK_VIOLATION:
            return Status(Status::Locked, QStringLiteral("another program holds a lock on it"),
                          long(e));
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return Status(Status::NoSpace, systemText(e), long(e));
        case ERROR_WRITE_PROTECT:
            return Status(Status::ReadOnly, systemText(e), long(e));
        case ERROR_ACCESS_DENIED:
            return Status(Status::Denied, systemText(e), long(e));
        default:
            return Status(Status::Other, systemText(e), long(e));
    }
}

Status lastError() {
    return fromError(GetLastError());
}

Status endOfFile() {
    return Status(Status::EndOfFile, QStringLiteral("end of file"));
}

OVERLAPPED at(qint64 offset) {
    OVERLAPPED ov{};
    ov.Offset = DWORD(quint64(offset) & 0xFFFFFFFFu);
    ov.OffsetHigh = DWORD(quint64(offset) >> 32);
    return ov;
}

// A length of 0 reaches past any end of the file.
quint64 lengthOf(LockRange range) {
    return range.length > 0 ? quint64(range.length) : ~quint64(0) - quint64(range.start);
}

Status infoOf(HANDLE h, FileInfo* out) {
    BY_HANDLE_FILE_INFORMATION bh{};
    if (!GetFileInformationByHandle(h, &bh))
        return lastError();
    FileInfo i;
    i.size = qint64((quint64(bh.nFileSizeHigh) << 32) | bh.nFileSizeLow);
    const quint64 ticks =
        (quint64(bh.ftLastWriteTime.dwHighDateTime) << 32) | bh.ftLastWriteTime.dwLowDateTime;
    constexpr quint64 kEpochTicks = 116444736000000000ull;  // 1601 to 1970, in 100 ns
    i.modifiedNs = ticks >= kEpochTicks ? qint64((ticks - kEpochTicks) * 100) : 0;
    i.device = bh.dwVolumeSerialNumber;
    i.fileId = (quint64(bh.nFileIndexHigh) << 32) | bh.nFileIndexLow;
    i.regular = (bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    *out = i;
    return Status();
}

Status tryLockOnce(HANDLE h, LockKind kind, LockRange range, bool failAtOnce) {
    OVERLAPPED ov = at(range.start);
    const quint64 length = lengthOf(range);
    DWORD flags = kind == LockKind::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0;
    if (failAtOnce)
        flags |= LOCKFILE_FAIL_IMMEDIATELY;
    if (LockFileEx(h, flags, 0, DWORD(length & 0xFFFFFFFFu), DWORD(length >> 32), &ov))
        return Status();
    const DWORD e = GetLastError();
    if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING)
        return fromError(ERROR_LOCK_VIOLATION);
    return fromError(e);
}

class WindowsFile : public File {
  public:
    WindowsFile(QString path, HANDLE h) : path_(std::move(path)), h_(h) {}
    ~WindowsFile() override { CloseHandle(h_); }  // its locks end with it

    QString path() const override { return path_; }

    Status read(char* buf, qint64 n, qint64 offset) override {
        qint64 got = 0;
        if (Status s = readUpTo(buf, n, offset, &got); !s)
            return s;
        return got == n ? Status() : endOfFile();
    }

    Status readUpTo(char* buf, qint64 n, qint64 offset, qint64* got) override {
        qint64 done = 0;
        while (done < n) {
            OVERLAPPED ov = at(offset + done);
            const DWORD want = DWORD(std::min<qint64>(n - done, 1 << 30));
            DWORD read = 0;
            if (!ReadFile(h_, buf + done, want, &read, &ov)) {
                const DWORD e = GetLastError();
                if (e == ERROR_HANDLE_EOF)
                    break;
                *got = done;
                return fromError(e);
            }
            if (read == 0)
                break;
            done += read;
        }
        *got = done;
        return Status();
    }

    Status write(const char* buf, qint64 n, qint64 offset) override {
        qint64 done = 0;
        while (done < n) {
            OVERLAPPED ov = at(offset + done);
            const DWORD want = DWORD(std::min<qint64>(n - done, 1 << 30));
            DWORD written = 0;
            if (!WriteFile(h_, buf + done, want, &written, &ov))
                return lastError();
            if (written == 0)
                return fromError(ERROR_DISK_FULL);
            done += written;
        }
        return Status();
    }

    Status sync() override { return FlushFileBuffers(h_) ? Status() : lastError(); }

    Status info(FileInfo* out) override { return infoOf(h_, out); }

    Status truncate(qint64 size) override {
        FILE_END_OF_FILE_INFO end{};
        end.EndOfFile.QuadPart = size;
        if (SetFileInformationByHandle(h_, FileEndOfFileInfo, &end, sizeof end))
            return Status();
        // Older systems: move the file pointer there and cut.
        LARGE_INTEGER to{};
        to.QuadPart = size;
        if (SetFilePointerEx(h_, to, nullptr, FILE_BEGIN) && SetEndOfFile(h_))
            return Status();
        return lastError();
    }

    Status lock(LockKind kind, LockRange range, const LockWait& wait) override {
        // A handle's locks stack: a range held already is let go first, so
        // that one unlock ends it, as on POSIX.
        if (const auto it = held(range); it != held_.end()) {
            held_.erase(it);
            (void)unlockHandle(h_, range);
        }
        const Status s = lockHandle(h_, kind, range, wait);
        if (s.ok())
            held_.push_back(range);
        return s;
    }

    // The range of an earlier lock(); unlocking what is not held is no failure.
    Status unlock(LockRange range) override {
        const auto it = held(range);
        if (it == held_.end())
            return Status();
        held_.erase(it);
        return unlockHandle(h_, range);
    }

  private:
    std::vector<LockRange>::iterator held(LockRange range) {
        return std::find_if(held_.begin(), held_.end(), [&](const LockRange& r) {
            return r.start == range.start && r.length == range.length;
        });
    }

    QString path_;
    HANDLE h_;
    std::vector<LockRange> held_;
};

class WindowsEnv : public Env {
  public:
    Status open(const QString& path, const OpenOptions& o, std::unique_ptr<File>* out) override {
        const DWORD access = GENERIC_READ | (o.access == Access::ReadWrite ? GENERIC_WRITE : 0);
        const DWORD share = o.denyOtherWriters
                                ? FILE_SHARE_READ
                                : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        const DWORD disposition = o.create == Create::No    ? OPEN_EXISTING
                                  : o.create == Create::New ? CREATE_NEW
                                                            : OPEN_ALWAYS;
        DWORD flags = FILE_ATTRIBUTE_NORMAL;
        if (o.noFollow)
            flags |= FILE_FLAG_OPEN_REPARSE_POINT;
        const std::wstring name = widePath(path);
        const HANDLE h =
            CreateFileW(name.c_str(), access, share, nullptr, disposition, flags, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return lastError();
        if (o.noFollow) {
            FILE_ATTRIBUTE_TAG_INFO tag{};
            if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
                (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                CloseHandle(h);
                return Status(Status::Denied, QStringLiteral("it is a link"));
            }
        }
        *out = std::make_unique<WindowsFile>(path, h);
        return Status();
    }

    Status info(const QString& path, FileInfo* out) override {
        const std::wstring name = widePath(path);
        // No access asked: only the file's attributes and identity are read.
        const HANDLE h =
            CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return lastError();
        const Status s = infoOf(h, out);
        CloseHandle(h);
        return s;
    }

    Status replace(const QString& from, const QString& to) override {
        const std::wstring a = widePath(from), b = widePath(to);
        return MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                   ? Status()
                   : lastError();
    }

    Status remove(const QString& path) override {
        const std::wstring name = widePath(path);
        return DeleteFileW(name.c_str()) ? Status() : lastError();
    }

    Status syncFolder(const QString&) override { return Status(); }
};

}  // namespace

Env& Env::system() {
    static WindowsEnv env;
    return env;
}

Status lockHandle(NativeHandle handle, LockKind kind, LockRange range, const LockWait& wait) {
    const HANDLE h = static_cast<HANDLE>(handle);
    if (wait.bound == LockWait::unbounded().bound && !wait.waiting)
        return tryLockOnce(h, kind, range, false);
    return detail::waitForLock([&] { return tryLockOnce(h, kind, range, true); }, wait);
}

Status unlockHandle(NativeHandle handle, LockRange range) {
    OVERLAPPED ov = at(range.start);
    const quint64 length = lengthOf(range);
    if (UnlockFileEx(static_cast<HANDLE>(handle), 0, DWORD(length & 0xFFFFFFFFu),
                     DWORD(length >> 32), &ov))
        return Status();
    const DWORD e = GetLastError();
    return e == ERROR_NOT_LOCKED ? Status() : fromError(e);
}

// Nothing on Windows reads a file's or a folder's times to tell whether it
// changed (the photo lookup asks the file system itself, and the settings are
// the system's registry): the coarse bound, which is never wrong, only slow.
std::chrono::nanoseconds timeGranule(const QString& /*path*/) {
    return std::chrono::nanoseconds{2'100'000'000};
}

}  // namespace tellavo::os
