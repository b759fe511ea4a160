// A file layer for the engine's crash tests: it passes every call to the
// system and records each write, sync, truncation, rename and removal, so a
// run can be replayed onto copies cut at any point, as a crash or a power cut
// would leave the disk.
#pragma once

#include "jet/file_io.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QString>

#include <functional>
#include <map>
#include <vector>

namespace tellavo::jet::test {

struct IoOp {
    enum Kind { Write, Sync, Truncate, Rename, Unlink, SyncDir } kind = Write;
    QString file;   // file name, without its folder
    qint64 at = 0;  // Write: offset; Truncate: size
    QByteArray bytes;
    QString to;      // Rename: the new name
    QString folder;  // Rename, Unlink, SyncDir: the folder whose names change or land
};

class RecordingIo : public FileIo {
  public:
    RecordingIo();            // installs itself as the process's file layer
    ~RecordingIo() override;  // restores the system's

    std::vector<IoOp> ops;
    bool recording = true;
    // Called before each recorded operation (for a test that dies at one).
    std::function<void(const IoOp&)> before;

    int open(const char* path, int flags, mode_t mode) override;
    int close(int fd) override;
    ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) override;
    int fdatasync(int fd) override;
    int ftruncate(int fd, off_t size) override;
    int rename(const char* from, const char* to) override;
    int unlink(const char* path) override;
    int syncDirectory(const char* path) override;

  private:
    void record(IoOp op);
    std::map<int, QString> names_;
};

// The files of one folder as bytes, by name.
using FolderImage = std::map<QString, QByteArray>;

FolderImage readFolder(const QString& dir);
void writeFolder(const QString& dir, const FolderImage& files);  // empties `dir` first

// How a cut treats the operations after the last sync of each file.
enum class CutKind {
    Prefix,   // every operation before the cut reached the disk
    Dropped,  // unsynced writes may be lost, any of them (a disk reorders); of the
              // renames and removals since their folder's last sync, the first
              // few land, in order, the rest not
    Torn,     // the last write before the cut reached only some of its 512-byte sectors
};

// `start` with ops[0..cut) applied as `kind` says (random choices from `rng`).
FolderImage replay(const FolderImage& start, const std::vector<IoOp>& ops, size_t cut, CutKind kind,
                   QRandomGenerator& rng);

}  // namespace tellavo::jet::test
