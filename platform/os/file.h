// The file environment: every file the program and its engine read, write,
// sync, lock, rename or remove goes through an Env. The engine is given one
// when a database is opened (jet/database.h); where none is given it uses the
// system's, Env::system(). A test gives another: one that records each write
// and sync of a real run for crash replay, or one that makes a lock or a
// write fail on purpose (EnvWrapper and FileWrapper pass everything else on).
//
// One implementation per platform: file_posix.cpp (positioned I/O,
// fdatasync, OFD byte-range locks where the kernel has them) and
// file_windows.cpp (CreateFileW, OVERLAPPED offsets, FlushFileBuffers,
// LockFileEx), compiled only in the build of its platform.
//
// Locks are advisory byte ranges of an open file, not of the process: a
// second File on the same path in the same process is kept out as another
// program is, and closing one File never drops the locks of another. A lock
// ends with its File.
//
// Thread: an Env may be used from any thread; one thread at a time per File.
// The Env passed to a database must outlive it.
#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace tellavo::os {

// The outcome of one operation: ok, or what failed and the system's reason.
class [[nodiscard]] Status {
  public:
    enum Code {
        Ok,
        EndOfFile,  // a read reached the end before all its bytes
        NotFound,   // no such file or folder
        Exists,     // a file that was to be made is there already
        Locked,     // another owner holds a lock that conflicts
        InUse,      // another program has the file open in a way that excludes this open
        NoSpace,    // the disk or a quota is full
        ReadOnly,   // a read-only file system
        Denied,     // no permission
        Other,
    };
    Status() = default;
    Status(Code code, QString text, long native = 0)
        : code_(code), text_(std::move(text)), native_(native) {}

    bool ok() const { return code_ == Ok; }
    explicit operator bool() const { return ok(); }
    Code code() const { return code_; }
    // The reason in the system's words ("No space left on device"), or
    // "end of file"; empty when ok.
    const QString& text() const { return text_; }
    // errno or GetLastError(); 0 when not known.
    long native() const { return native_; }

  private:
    Code code_ = Ok;
    QString text_;
    long native_ = 0;
};

// What a file is and when it last changed.
struct FileInfo {
    qint64 size = 0;
    qint64 modifiedNs = 0;  // since the epoch
    quint64 device = 0;     // the device (volume) that holds it
    quint64 fileId = 0;     // the file on that device (inode, file index)
    bool regular = true;    // not a folder, device or pipe
    bool sameFileAs(const FileInfo& o) const { return device == o.device && fileId == o.fileId; }
};

enum class LockKind { Shared, Exclusive };

// A byte range of a lock; length 0 reaches past any end of the file.
struct LockRange {
    qint64 start = 0;
    qint64 length = 0;
    static LockRange whole() { return {}; }
};

// How long a lock another owner holds is waited for. `waiting` is called
// once the lock is found taken and then about every tenth of a second until
// it is had or given up (a program's one thread keeps its window alive there).
struct LockWait {
    std::chrono::milliseconds bound{0};
    std::function<void(std::chrono::milliseconds waited)> waiting{};

    static LockWait none() { return {}; }
    static LockWait unbounded() { return {std::chrono::milliseconds::max()}; }
    static LockWait upTo(std::chrono::milliseconds b) { return {b}; }
};

class File {
  public:
    virtual ~File() = default;  // closes the file; its locks end
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    virtual QString path() const = 0;
    // All `n` bytes at `at` (EndOfFile when the file ends before).
    virtual Status read(char* buf, qint64 n, qint64 at) = 0;
    // Up to `n` bytes at `at`; *got says how many (0 at the end).
    virtual Status readUpTo(char* buf, qint64 n, qint64 at, qint64* got) = 0;
    // All `n` bytes at `at`, the file growing as needed.
    virtual Status write(const char* buf, qint64 n, qint64 at) = 0;
    // The file's data on the disk (fdatasync, FlushFileBuffers).
    virtual Status sync() = 0;
    virtual Status info(FileInfo* out) = 0;
    virtual Status truncate(qint64 size) = 0;
    // Takes or changes this File's lock on `range`. Locked when another owner
    // holds a conflicting lock beyond `wait`.
    virtual Status lock(LockKind kind, LockRange range, const LockWait& wait) = 0;
    virtual Status unlock(LockRange range) = 0;
};

enum class Access { Read, ReadWrite };
enum class Create {
    No,   // the file must be there
    New,  // the file must not be there (Exists otherwise)
    IfMissing,
};

struct OpenOptions {
    Access access = Access::Read;
    Create create = Create::No;
    // A file made by this open gets the permissions of `modeLike` where that
    // file exists (whoever may write one may write the other); else those the
    // system gives a new file (0644 without `modeLike`, 0666 with it, less
    // the umask).
    QString modeLike{};
    // Refuse a symbolic link at the path itself.
    bool noFollow = false;
    // While open, no other program may open the file for writing, and the
    // open fails (InUse) when another program has it open for writing.
    // Where the system has no such sharing rule (POSIX) this asks nothing.
    bool denyOtherWriters = false;
};

class Env {
  public:
    virtual ~Env() = default;
    // The system's files; lives as long as the process.
    static Env& system();

    virtual Status open(const QString& path, const OpenOptions& options,
                        std::unique_ptr<File>* out) = 0;
    virtual Status info(const QString& path, FileInfo* out) = 0;
    // Renames `from` to `to`, replacing a file there in one step.
    virtual Status replace(const QString& from, const QString& to) = 0;
    virtual Status remove(const QString& path) = 0;
    // The folder's own entries on the disk, so that a new, renamed or removed
    // name in it survives a power cut (nothing where the system has no such
    // step).
    virtual Status syncFolder(const QString& path) = 0;

    // A copy put in place of a file (the card database's, written through a
    // copy): these three default to the platform's own (replace_posix.cpp,
    // replace_windows.cpp).
    // Whether a copy put in place of the file at `path` stands for it: Ok, or
    // why not (a second name, a symbolic link or junction at the path). On
    // Windows another program holding the file open shows only when
    // replaceKeeping fails (InUse), since this program's own handle would
    // look the same.
    virtual Status replaceable(const QString& path);
    // Gives the file `copy` the owner, the group, the permissions and the
    // extended attributes (POSIX ACLs among them) of the file at `path`;
    // Denied naming what this user cannot keep. Nothing on Windows, where
    // replaceKeeping keeps them.
    virtual Status keepAttributes(const QString& path, const QString& copy);
    // Puts `copy` in the place of the file at `path` in one step, keeping
    // what is the file's own besides its bytes: rename() on POSIX (after
    // keepAttributes), ReplaceFileW on Windows (attributes, ACLs, creation
    // time, short name). InUse when another program holds the file so that
    // it cannot be replaced.
    virtual Status replaceKeeping(const QString& copy, const QString& path);
    // Whether a file this program holds open stops replaceKeeping (Windows,
    // where a file opened without delete sharing cannot be replaced), so that
    // the caller closes it first.
    virtual bool openFilesBlockReplace();
};

// For test environments: every call passed to `target` unless overridden.
class FileWrapper : public File {
  public:
    explicit FileWrapper(std::unique_ptr<File> target) : target_(std::move(target)) {}
    QString path() const override { return target_->path(); }
    Status read(char* buf, qint64 n, qint64 at) override { return target_->read(buf, n, at); }
    Status readUpTo(char* buf, qint64 n, qint64 at, qint64* got) override {
        return target_->readUpTo(buf, n, at, got);
    }
    Status write(const char* buf, qint64 n, qint64 at) override {
        return target_->write(buf, n, at);
    }
    Status sync() override { return target_->sync(); }
    Status info(FileInfo* out) override { return target_->info(out); }
    Status truncate(qint64 size) override { return target_->truncate(size); }
    Status lock(LockKind kind, LockRange range, const LockWait& wait) override {
        return target_->lock(kind, range, wait);
    }
    Status unlock(LockRange range) override { return target_->unlock(range); }

  protected:
    File& target() { return *target_; }

  private:
    std::unique_ptr<File> target_;
};

class EnvWrapper : public Env {
  public:
    explicit EnvWrapper(Env& target = Env::system()) : target_(target) {}
    Status open(const QString& path, const OpenOptions& options,
                std::unique_ptr<File>* out) override {
        return target_.open(path, options, out);
    }
    Status info(const QString& path, FileInfo* out) override { return target_.info(path, out); }
    Status replace(const QString& from, const QString& to) override {
        return target_.replace(from, to);
    }
    Status remove(const QString& path) override { return target_.remove(path); }
    Status syncFolder(const QString& path) override { return target_.syncFolder(path); }
    Status replaceable(const QString& path) override { return target_.replaceable(path); }
    Status keepAttributes(const QString& path, const QString& copy) override {
        return target_.keepAttributes(path, copy);
    }
    Status replaceKeeping(const QString& copy, const QString& path) override {
        return target_.replaceKeeping(copy, path);
    }
    bool openFilesBlockReplace() override { return target_.openFilesBlockReplace(); }

  protected:
    Env& target() { return target_; }

  private:
    Env& target_;
};

// For code that holds a system handle of its own (a descriptor on POSIX, a
// HANDLE on Windows): the same locks as File::lock.
#ifdef _WIN32
using NativeHandle = void*;
#else
using NativeHandle = int;
#endif
Status lockHandle(NativeHandle handle, LockKind kind, LockRange range, const LockWait& wait);
Status unlockHandle(NativeHandle handle, LockRange range);

// How soon after a change to the file or folder at `path` a further change
// may come and leave its times as they were: the tick of the clock that
// stamps them. A few milliseconds (at most 10, at 100 ticks a second) on the
// local file systems that keep fine times; elsewhere two seconds and a
// margin, as FAT keeps times, which also covers a share whose times come from
// another machine's clock, and a path whose file system cannot be told.
std::chrono::nanoseconds timeGranule(const QString& path);

}  // namespace tellavo::os
