#include "recording_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>

#include <set>

namespace tellavo::jet::test {

RecordingIo::RecordingIo() {
    setFileIo(this);
}

RecordingIo::~RecordingIo() {
    setFileIo(nullptr);
}

void RecordingIo::record(IoOp op) {
    if (!recording)
        return;
    if (before)
        before(op);
    ops.push_back(std::move(op));
}

int RecordingIo::open(const char* path, int flags, mode_t mode) {
    const int fd = FileIo::open(path, flags, mode);
    if (fd >= 0)
        names_[fd] = QFileInfo(QFile::decodeName(path)).fileName();
    return fd;
}

int RecordingIo::close(int fd) {
    names_.erase(fd);
    return FileIo::close(fd);
}

ssize_t RecordingIo::pwrite(int fd, const void* buf, size_t n, off_t at) {
    record({IoOp::Write,
            names_[fd],
            qint64(at),
            QByteArray(static_cast<const char*>(buf), qsizetype(n)),
            {},
            {}});
    return FileIo::pwrite(fd, buf, n, at);
}

int RecordingIo::fdatasync(int fd) {
    record({IoOp::Sync, names_[fd], 0, {}, {}, {}});
    return FileIo::fdatasync(fd);
}

int RecordingIo::ftruncate(int fd, off_t size) {
    record({IoOp::Truncate, names_[fd], qint64(size), {}, {}, {}});
    return FileIo::ftruncate(fd, size);
}

namespace {

QString folderOf(const char* path) {
    return QFileInfo(QFile::decodeName(path)).absolutePath();
}

}  // namespace

int RecordingIo::rename(const char* from, const char* to) {
    record({IoOp::Rename,
            QFileInfo(QFile::decodeName(from)).fileName(),
            0,
            {},
            QFileInfo(QFile::decodeName(to)).fileName(),
            folderOf(to)});
    return FileIo::rename(from, to);
}

int RecordingIo::unlink(const char* path) {
    record(
        {IoOp::Unlink, QFileInfo(QFile::decodeName(path)).fileName(), 0, {}, {}, folderOf(path)});
    return FileIo::unlink(path);
}

int RecordingIo::syncDirectory(const char* path) {
    record({IoOp::SyncDir,
            QString(),
            0,
            {},
            {},
            QFileInfo(QFile::decodeName(path)).absoluteFilePath()});
    return FileIo::syncDirectory(path);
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
    for (const QString& name : d.entryList(QDir::Files))
        d.remove(name);
    for (const auto& [name, bytes] : files) {
        QFile f(d.filePath(name));
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
    }
}

namespace {

void apply(FolderImage& files, const IoOp& op, const QByteArray* only = nullptr) {
    switch (op.kind) {
        case IoOp::Write: {
            QByteArray& f = files[op.file];
            const QByteArray& b = only ? *only : op.bytes;
            if (f.size() < op.at + b.size())
                f.resize(op.at + b.size(), '\0');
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

FolderImage replay(const FolderImage& start, const std::vector<IoOp>& ops, size_t cut, CutKind kind,
                   QRandomGenerator& rng) {
    FolderImage files = start;
    // Operations after the last sync of their file (or, for names, of the folder).
    std::set<size_t> unsynced;
    if (kind == CutKind::Dropped) {
        std::map<QString, size_t> lastSync;
        std::map<QString, size_t> lastDirSync;
        for (size_t i = 0; i < cut; ++i) {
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
            const size_t landed = rng.bounded(quint32(list.size() + 1));
            for (size_t k = landed; k < list.size(); ++k)
                unsynced.insert(list[k]);
        }
    }
    for (size_t i = 0; i < cut; ++i) {
        const IoOp& op = ops[i];
        const bool nameOp = op.kind == IoOp::Rename || op.kind == IoOp::Unlink;
        if (unsynced.count(i) && (nameOp || rng.bounded(2) == 0))
            continue;  // this one never reached the disk
        if (kind == CutKind::Torn && i + 1 == cut && op.kind == IoOp::Write &&
            op.bytes.size() > 512) {
            // Some sectors new, the others as they were.
            const QByteArray& old = files[op.file];
            QByteArray mixed = old.mid(op.at, op.bytes.size());
            mixed.resize(op.bytes.size(), '\0');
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
