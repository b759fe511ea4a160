// A file environment for the engine's crash tests: it passes every call to
// the system's and records each write, sync, truncation, rename and removal, so a
// run can be replayed onto copies cut at any point, as a crash or a power cut
// would leave the disk.
#pragma once

#include "testing/fault_env.h"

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

// Given to the engine (Database::open, or the pass's card connection) in
// place of the system's environment.
class RecordingEnv : public tellavo::testing::FaultEnv {
  public:
    explicit RecordingEnv(os::Env& target = os::Env::system());

    std::vector<IoOp> ops;
    bool recording = true;
    // Called before each recorded operation (for a test that dies at one).
    std::function<void(const IoOp&)> before;
    // Asked after the recording, as FaultEnv::hook is (a fault of a test's own).
    std::function<std::optional<os::Status>(const tellavo::testing::FileOp&)> fault;

  private:
    void record(IoOp op);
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
