/*
 * Logs the file operations an engine makes and works out from that log what a folder could hold
 * after a crash. The hook set in the constructor turns each changing or syncing call into an IoOp
 * and hands it to `record`. A test takes a `readFolder` image before the run, gives it with `ops`
 * to `replay`, and puts the result on disk with `writeFolder`. Files are known by bare name, so a
 * replay treats the log as that of one folder.
 */
#include "recording_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <set>

namespace tellavo::jet::test {

namespace {

QString nameOf(const QString& path) {
    return QFileInfo(path).fileName();
}

QString folderOf(const QString& path) {
    return QFileInfo(path).absolutePath();
}

}  // namespace

RecordingEnv::RecordingEnv(os::Env& target) : FaultEnv(target) {
    using tellavo::testing::FileOp;
    // The operation is logged before `fault` is asked, so one that a test's fault refuses still
    // stands in `ops`. The lambda holds `this` and so works only for the object at this address.
    hook = [this](const FileOp& op) -> std::optional<os::Status> {
        switch (op.kind) {
            case FileOp::Write:
                // QByteArray copies the bytes here, so the log doesn't depend on the caller's
                // buffer afterwards.
                record(
                    {IoOp::Write, nameOf(op.path), op.at, QByteArray(op.bytes, op.size), {}, {}});
                break;
            case FileOp::Sync:
                record({IoOp::Sync, nameOf(op.path), 0, {}, {}, {}});
                break;
            case FileOp::Truncate:
                record({IoOp::Truncate, nameOf(op.path), op.at, {}, {}, {}});
                break;
            case FileOp::Replace:
                record({IoOp::Rename, nameOf(op.path), 0, {}, nameOf(op.to), folderOf(op.to)});
                break;
            case FileOp::Remove:
                record({IoOp::Unlink, nameOf(op.path), 0, {}, {}, folderOf(op.path)});
                break;
            case FileOp::SyncFolder:
                // The folder path must be the same text that folderOf gives for renames and
                // removals, since replay matches the two as strings.
                record(
                    {IoOp::SyncDir, QString(), 0, {}, {}, QFileInfo(op.path).absoluteFilePath()});
                break;
            // These leave no trace in the log but still reach `fault`. A file that is only opened
            // is therefore not created by a replay.
            case FileOp::Open:
            case FileOp::Lock:
            case FileOp::Unlock:
                break;
        }
        return fault ? fault(op) : std::nullopt;
    };
}

void RecordingEnv::record(IoOp op) {
    if (!recording)
        return;
    // Runs ahead of the push, so if `before` throws, the operation is missing from `ops`.
    if (before)
        before(op);
    ops.push_back(std::move(op));
}

FolderImage readFolder(const QString& dir) {
    FolderImage out;
    for (const QFileInfo& fi : QDir(dir).entryInfoList(QDir::Files)) {
        QFile f(fi.filePath());
        if (f.open(QIODevice::ReadOnly))
            out[fi.fileName()] = f.readAll();
    }
    return out;
}

void writeFolder(const QString& dir, const FolderImage& files) {
    QDir d(dir);
    // Cleared first, so that a file the image lacks, say one removed in the replay, is gone from
    // the folder too.
    for (const QString& name : d.entryList(QDir::Files))
        d.remove(name);
    for (const auto& [name, bytes] : files) {
        QFile f(d.filePath(name));
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
    }
}

namespace {

// With `only` given, those bytes go in at the operation's offset in place of its own.
void apply(FolderImage& files, const IoOp& op, const QByteArray* only = nullptr) {
    switch (op.kind) {
        case IoOp::Write: {
            QByteArray& f = files[op.file];
            const QByteArray& b = only ? *only : op.bytes;
            // A write past the end grows the file with zeros: 512 bytes at 512 in a file of 100
            // give 1024, with 100 to 511 zero.
            if (f.size() < op.at + b.size())
                f.resize(op.at + b.size(), '\0');
            // The non-const data() detaches, so bytes shared with the starting image stay
            // unchanged.
            std::memcpy(f.data() + op.at, b.constData(), size_t(b.size()));
            break;
        }
        case IoOp::Truncate:
            files[op.file].resize(op.at, '\0');
            break;
        case IoOp::Rename:
            files[op.to] = files[op.file];
            files.erase(op.file);
            break;
        case IoOp::Unlink:
            files.erase(op.file);
            break;
        case IoOp::Sync:
        case IoOp::SyncDir:
            break;
    }
}

}  // namespace

// `cut` must not exceed ops.size(). The same arguments with a generator in the same state give the
// same image.
FolderImage replay(const FolderImage& start, const std::vector<IoOp>& ops, size_t cut, CutKind kind,
                   QRandomGenerator& rng) {
    FolderImage files = start;
    // Operations after the last sync of their file (or, for names, of the folder).
    std::set<size_t> unsynced;
    if (kind == CutKind::Dropped) {
        std::map<QString, size_t> lastSync;
        std::map<QString, size_t> lastDirSync;
        for (size_t i = 0; i < cut; ++i) {
            // Storing i + 1 lets a missing entry, read as 0, mean "never synced". A sync at index
            // 4 stores 5, so operations 0 to 4 are kept.
            if (ops[i].kind == IoOp::Sync)
                lastSync[ops[i].file] = i + 1;
            if (ops[i].kind == IoOp::SyncDir)
                lastDirSync[ops[i].folder] = i + 1;
        }
        // Names change in order: of each folder's unsynced renames and
        // removals, a first few land and the rest do not.
        std::map<QString, std::vector<size_t>> nameOps;
        for (size_t i = 0; i < cut; ++i) {
            const IoOp& op = ops[i];
            const bool nameOp = op.kind == IoOp::Rename || op.kind == IoOp::Unlink;
            if (nameOp && i >= lastDirSync[op.folder])
                nameOps[op.folder].push_back(i);
            if (!nameOp && i >= lastSync[op.file] &&
                (op.kind == IoOp::Write || op.kind == IoOp::Truncate))
                unsynced.insert(i);
        }
        for (const auto& [folder, list] : nameOps) {
            // With three operations the draw is 0 to 3; a draw of 1 lands the first and drops the
            // other two.
            const size_t landed = rng.bounded(quint32(list.size() + 1));
            for (size_t k = landed; k < list.size(); ++k)
                unsynced.insert(list[k]);
        }
    }
    for (size_t i = 0; i < cut; ++i) {
        const IoOp& op = ops[i];
        const bool nameOp = op.kind == IoOp::Rename || op.kind == IoOp::Unlink;
        // Name changes were decided above, so they are skipped outright; an unsynced write or
        // truncation is lost on an even draw.
        if (unsynced.count(i) && (nameOp || rng.bounded(2) == 0))
            continue;  // this one never reached the disk
        if (kind == CutKind::Torn && i + 1 == cut && op.kind == IoOp::Write &&
            op.bytes.size() > 512) {
            // Some sectors new, the others as they were.
            const QByteArray& old = files[op.file];
            QByteArray mixed = old.mid(op.at, op.bytes.size());
            mixed.resize(op.bytes.size(), '\0');
            // Only whole sectors can turn new: of 1300 bytes two sectors are drawn for, and the
            // last 276 keep their old content.
            const int sectors = int(op.bytes.size() / 512);
            for (int s = 0; s < sectors; ++s)
                if (rng.bounded(2) == 0)
                    std::memcpy(mixed.data() + s * 512, op.bytes.constData() + s * 512, 512);
            apply(files, op, &mixed);
            continue;
        }
        apply(files, op);
    }
    return files;
}

}  // namespace tellavo::jet::test
