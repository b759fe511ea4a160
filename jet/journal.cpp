/*
 * Keeps a rollback journal beside a database file, so that a commit cut short can be undone.
 * JournalWriter::write stores the old image of each page given to it, with checksums of the new
 * one, and syncs them; this must be done before the database file is changed. Once the commit is
 * synced there, invalidate zeroes the header and the journal is dead. On a later start
 * inspectJournal judges what it finds, and only a Hot finding may go to rollBackJournal, which
 * restores the pages and then invalidates the journal. Failed file operations are mostly thrown as
 * JetError.
 */
#include "jet/journal.h"

#include "jet/bytes.h"
#include "jet/jet_types.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <array>
#include <cstring>

namespace tellavo::jet {

namespace {

// Header fields by offset: 0 magic, 16 version, 20 page size, 24 nonce, 32 and 40 file size before
// and after, 48 and 56 device and file id, 64 page count, 68 record size, 508 checksum of the 508
// bytes before it.
constexpr int kHeaderSize = 512;
constexpr int kSector = 512;
constexpr int kSectorsPerPage = kPageSize / kSector;
// Record head by offset: 0 page number, 4 checksum of the old image, 8 to 39 one checksum for each
// of the eight sectors of the new image, 40 nonce, 60 checksum of the 60 bytes before it. The old
// image follows, so a record takes 64 + 4096 = 4160 bytes.
constexpr int kRecordHead = 64;
constexpr int kRecordSize = kRecordHead + kPageSize;
constexpr char kMagic[16] = "Tellavo journal";  // 15 characters and a NUL
constexpr quint32 kVersion = 1;

// CRC-32 (the zlib polynomial), eight bytes a step.
quint32 crc32(const char* data, qint64 n) {
    // Built once, on first use. Row 0 is the usual table for one byte; row k gives the effect of
    // that byte once k more zero bytes have followed it, which is what lets eight lookups be
    // combined by XOR.
    static const auto table = [] {
        std::array<std::array<quint32, 256>, 8> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (quint32 i = 0; i < 256; ++i)
            for (int k = 1; k < 8; ++k)
                t[size_t(k)][i] = (t[size_t(k - 1)][i] >> 8) ^ t[0][t[size_t(k - 1)][i] & 0xFF];
        return t;
    }();
    const auto* p = reinterpret_cast<const uchar*>(data);
    quint32 c = 0xFFFFFFFFu;
    for (; n >= 8; n -= 8, p += 8) {
        // The running value is folded into the first four bytes only. Putting the words together
        // by shifts gives the same sum on a machine of either byte order.
        const quint32 lo =
            c ^ (quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24);
        const quint32 hi =
            quint32(p[4]) | quint32(p[5]) << 8 | quint32(p[6]) << 16 | quint32(p[7]) << 24;
        // The first byte has seven more after it in this step and so uses row 7; the last has none
        // and uses row 0.
        c = table[7][lo & 0xFF] ^ table[6][(lo >> 8) & 0xFF] ^ table[5][(lo >> 16) & 0xFF] ^
            table[4][lo >> 24] ^ table[3][hi & 0xFF] ^ table[2][(hi >> 8) & 0xFF] ^
            table[1][(hi >> 16) & 0xFF] ^ table[0][hi >> 24];
    }
    // Up to seven bytes are left over and go through row 0 one at a time.
    for (; n > 0; --n, ++p)
        c = table[0][(c ^ *p) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// A negative n means up to the end of the array.
quint32 crc32(const QByteArray& b, int at = 0, int n = -1) {
    return crc32(b.constData() + at, qint64(n < 0 ? b.size() - at : n));
}

// The low half comes first; getU64 must read the halves in the same order.
void putU64(QByteArray& b, int at, quint64 v) {
    putU32(b, at, quint32(v));
    putU32(b, at + 4, quint32(v >> 32));
}

quint64 getU64(const QByteArray& b, int at) {
    return quint64(getU32(b, at)) | (quint64(getU32(b, at + 4)) << 32);
}

QString folderOf(const QString& path) {
    return QFileInfo(path).absolutePath();
}

os::OpenOptions readOnly() {
    return {};
}

os::OpenOptions readWrite(os::Create create = os::Create::No) {
    os::OpenOptions o;
    o.access = os::Access::ReadWrite;
    o.create = create;
    return o;
}

}  // namespace

// The suffix is added to the whole name, so data.mdb gets data.mdb.tellavo-journal in the same
// folder.
QString journalPathFor(const QString& dbPath) {
    return dbPath + QStringLiteral(".tellavo-journal");
}

// Only reads, and changes neither file. Bad contents are reported through the state and reason,
// while failed reads throw. Pages are handed back only with the state Hot; the other ways out
// leave the list empty.
JournalFinding inspectJournal(os::Env& env, const QString& dbPath, os::File& db) {
    const QString path = journalPathFor(dbPath);
    JournalFinding f;
    std::unique_ptr<os::File> file;
    if (const os::Status s = env.open(path, readOnly(), &file); !s) {
        if (s.code() == os::Status::NotFound)
            return f;
        throw JetError(QStringLiteral("%1: the journal cannot be opened: %2").arg(path, s.text()));
    }
    os::FileInfo jst;
    if (const os::Status s = file->info(&jst); !s)
        throw JetError(
            QStringLiteral("%1: the journal's size cannot be read: %2").arg(path, s.text()));
    const qint64 journalSize = jst.size;
    // The buffer starts as zeros, so an empty journal, as left by a crash between creating and
    // writing it, counts as dead below.
    QByteArray header(kHeaderSize, '\0');
    const qint64 headerBytes = std::min<qint64>(journalSize, kHeaderSize);
    if (headerBytes > 0)
        if (const os::Status s = file->read(header.data(), headerBytes, 0); !s)
            throw JetError(
                QStringLiteral("%1: the journal cannot be read: %2").arg(path, s.text()));
    if (header.count('\0') == kHeaderSize)
        return f;  // dead: its commit is whole in the file
    // Holds for the returns that follow until a check sets another state.
    f.state = JournalFinding::Incomplete;
    if (journalSize < kHeaderSize || crc32(header, 0, kHeaderSize - 4) != getU32(header, 508) ||
        std::memcmp(header.constData(), kMagic, 16) != 0) {
        f.reason = QStringLiteral("its header is cut off or damaged");
        return f;
    }
    // Reached only with a matching checksum, so a difference here means another layout rather than
    // damage. The offsets used below hold for this version alone.
    if (getU32(header, 16) != kVersion || getU32(header, 20) != quint32(kPageSize) ||
        getU32(header, 68) != quint32(kRecordSize)) {
        f.state = JournalFinding::Foreign;
        f.reason = QStringLiteral("it is of another version or page size");
        return f;
    }
    const quint64 nonce = getU64(header, 24);
    f.sizeBefore = qint64(getU64(header, 32));
    f.sizeAfter = qint64(getU64(header, 40));
    const quint64 dev = getU64(header, 48), ino = getU64(header, 56);
    const quint32 count = getU32(header, 64);
    // Three pages need 512 + 3 * 4160 = 12992 bytes. A longer file is accepted, because write
    // reuses the file without cutting it and records of an earlier, larger commit may follow.
    if (journalSize < kHeaderSize + qint64(count) * kRecordSize) {
        f.reason = QStringLiteral("it holds fewer than its %1 pages").arg(count);
        return f;
    }
    std::vector<std::array<quint32, kSectorsPerPage>> afterSums;
    for (quint32 i = 0; i < count; ++i) {
        QByteArray rec(kRecordSize, '\0');
        if (const os::Status s =
                file->read(rec.data(), kRecordSize, kHeaderSize + qint64(i) * kRecordSize);
            !s)
            throw JetError(
                QStringLiteral("%1: the journal cannot be read: %2").arg(path, s.text()));
        // Checksums alone would accept a record left from an earlier commit in the reused file;
        // the nonce shows that it was written with this header.
        if (crc32(rec, 0, 60) != getU32(rec, 60) || getU64(rec, 40) != nonce ||
            crc32(rec, kRecordHead, kPageSize) != getU32(rec, 4)) {
            f.reason =
                QStringLiteral("its page %1 of %2 is cut off or damaged").arg(i + 1).arg(count);
            f.pages.clear();
            return f;
        }
        JournalPage p;
        p.page = getU32(rec, 0);
        p.before = rec.mid(kRecordHead);
        std::array<quint32, kSectorsPerPage> sums{};
        for (int s = 0; s < kSectorsPerPage; ++s)
            sums[size_t(s)] = getU32(rec, 8 + 4 * s);
        afterSums.push_back(sums);
        f.pages.push_back(std::move(p));
    }
    // Complete: does it belong to this file as it is now?
    f.state = JournalFinding::Foreign;
    os::FileInfo dst;
    if (const os::Status s = db.info(&dst); !s)
        throw JetError(QStringLiteral("%1: cannot read its size: %2").arg(dbPath, s.text()));
    // Device and file id serve the message only. Whether the journal belongs to the file is
    // decided by its size and its page contents.
    const QString made = QStringLiteral("(written for device %1, file %2)").arg(dev).arg(ino);
    // Both ends are allowed, and sizes between them too, since a commit that was cut short may
    // have grown the file only part of the way.
    if (dst.size < f.sizeBefore || dst.size > f.sizeAfter) {
        f.reason = QStringLiteral("the file is %1 bytes, outside the journal's %2 to %3 %4")
                       .arg(dst.size)
                       .arg(f.sizeBefore)
                       .arg(f.sizeAfter)
                       .arg(made);
        f.pages.clear();
        return f;
    }
    for (size_t i = 0; i < f.pages.size(); ++i) {
        const JournalPage& p = f.pages[i];
        // Only pages that existed before the commit can be restored. With a size before of 8192,
        // pages 0 and 1 pass, while page 2 would end at 12288 and is refused.
        if (qint64(p.page + 1) * kPageSize > f.sizeBefore) {
            f.reason = QStringLiteral("it names page %1, past the file's size before").arg(p.page);
            f.pages.clear();
            return f;
        }
        QByteArray now(kPageSize, '\0');
        if (const os::Status s = db.read(now.data(), kPageSize, qint64(p.page) * kPageSize); !s)
            throw JetError(QStringLiteral("%1: page %2 cannot be read: %3")
                               .arg(dbPath)
                               .arg(p.page)
                               .arg(s.text()));
        // A power cut can leave a page partly written, so each sector is judged by itself: sectors
        // 0 to 2 new and 3 to 7 old is a valid state. A sector that matches neither image was
        // written by something else, and rolling back would destroy that change.
        for (int s = 0; s < kSectorsPerPage; ++s) {
            const quint32 sum = crc32(now, s * kSector, kSector);
            if (sum != crc32(p.before, s * kSector, kSector) && sum != afterSums[i][size_t(s)]) {
                f.reason = QStringLiteral(
                               "page %1 holds bytes that are neither its image before "
                               "nor after the journal's commit: the file was changed "
                               "since %2")
                               .arg(p.page)
                               .arg(made);
                f.pages.clear();
                return f;
            }
        }
    }
    f.state = JournalFinding::Hot;
    f.reason.clear();
    return f;
}

// Needs a finding with the state Hot. It can be repeated: old images written over the file still
// match the journal, so if a crash stops it midway, the next inspection finds the journal hot
// again.
void rollBackJournal(os::Env& env, const QString& dbPath, os::File& db, const JournalFinding& hot) {
    for (const JournalPage& p : hot.pages)
        if (const os::Status s =
                db.write(p.before.constData(), kPageSize, qint64(p.page) * kPageSize);
            !s)
            throw JetError(QStringLiteral("%1: page %2 cannot be written back from the journal: %3")
                               .arg(dbPath)
                               .arg(p.page)
                               .arg(s.text()));
    // Drops the pages that the commit added at the end, for which the journal holds no image.
    if (const os::Status s = db.truncate(hot.sizeBefore); !s)
        throw JetError(QStringLiteral("%1: cannot be cut back to %2 bytes: %3")
                           .arg(dbPath)
                           .arg(hot.sizeBefore)
                           .arg(s.text()));
    // Must come before the journal is invalidated; otherwise a power cut could lose the restored
    // pages when the journal is already dead.
    if (const os::Status s = db.sync(); !s)
        throw JetError(QStringLiteral("%1: cannot be synced: %2").arg(dbPath, s.text()));
    JournalWriter w(env, dbPath);
    w.invalidate();
}

// Renames the journal instead of deleting it, so its page images are kept, and returns the new
// path. The usual journal path is then free for the next commit.
QString setJournalAside(os::Env& env, const QString& dbPath) {
    const QString path = journalPathFor(dbPath);
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = QStringLiteral("%1.rejected-%2").arg(path, stamp);
    // The stamp counts whole seconds, so a second journal set aside within the same second gets -2
    // at the end, the next one -3.
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = QStringLiteral("%1.rejected-%2-%3").arg(path, stamp).arg(n);
    if (const os::Status s = env.replace(path, aside); !s)
        throw JetError(QStringLiteral("%1: the journal cannot be renamed to %2: %3")
                           .arg(path, aside, s.text()));
    // Without this a power cut could undo the rename and bring the journal back under its old
    // name.
    if (const os::Status s = env.syncFolder(folderOf(path)); !s)
        throw JetError(
            QStringLiteral("%1: the folder cannot be synced: %2").arg(folderOf(path), s.text()));
    return aside;
}

// Deletes the journal only if its whole header was read and is zero. If it cannot be opened or
// read it stays where it is, and no error is raised.
void removeDeadJournal(os::Env& env, const QString& dbPath) {
    const QString path = journalPathFor(dbPath);
    std::unique_ptr<os::File> file;
    if (!env.open(path, readOnly(), &file))
        return;
    QByteArray header(kHeaderSize, '\0');
    const bool read = file->read(header.data(), kHeaderSize, 0).ok();
    // Closed before the removal, since some systems, Windows among them, can refuse to delete an
    // open file.
    file.reset();
    // A lost removal leaves a dead journal again: no folder sync is needed.
    if (read && header.count('\0') == kHeaderSize)
        (void)env.remove(path);
}

// Opens nothing; the file is opened by the first write or invalidate.
JournalWriter::JournalWriter(os::Env& env, const QString& dbPath)
    : env_(env), dbPath_(dbPath), path_(journalPathFor(dbPath)) {}

// Closes without invalidating: if a commit is given up halfway, its journal stays valid on disk
// for the next inspection.
JournalWriter::~JournalWriter() {
    close();
}

void JournalWriter::close() {
    file_.reset();
}

void JournalWriter::openForWrite() {
    if (file_) {
        // Another program may have removed a dead journal since: write to
        // the one at the path, never to a name that no longer exists.
        os::FileInfo held, atPath;
        // If either lookup fails, the held file is likewise given up and the path is opened anew.
        if (file_->info(&held).ok() && env_.info(path_, &atPath).ok() && held.sameFileAs(atPath))
            return;
        close();
    }
    // An existing journal is reused as it is, with its old length and contents.
    if (env_.open(path_, readWrite(), &file_))
        return;
    if (const os::Status s = env_.open(path_, readWrite(os::Create::New), &file_); !s)
        throw JetError(
            QStringLiteral("%1: the journal cannot be created: %2").arg(path_, s.text()));
    // Its name must survive a power cut before the file relies on it.
    if (const os::Status s = env_.syncFolder(folderOf(path_)); !s) {
        close();
        throw JetError(
            QStringLiteral("%1: the folder cannot be synced: %2").arg(folderOf(path_), s.text()));
    }
}

// Each page must carry a full old and new image of kPageSize bytes. The database must not be
// touched until this returns, as only then are the old images on disk. The two sizes must enclose
// each size the file can have during the commit, or inspectJournal will call the journal foreign.
void JournalWriter::write(os::File& db, qint64 sizeBefore, qint64 sizeAfter,
                          const std::vector<JournalPage>& pages) {
    openForWrite();
    os::FileInfo dst;
    if (const os::Status s = db.info(&dst); !s)
        throw JetError(QStringLiteral("%1: cannot read its size: %2").arg(dbPath_, s.text()));
    // Drawn anew for each write and stored in the header and in each record, to tie them together.
    const quint64 nonce = QRandomGenerator::system()->generate64();
    // Bytes that no field uses stay zero, and the checksums cover them too.
    QByteArray buf(kHeaderSize + qsizetype(pages.size()) * kRecordSize, '\0');
    std::memcpy(buf.data(), kMagic, 16);
    putU32(buf, 16, kVersion);
    putU32(buf, 20, quint32(kPageSize));
    putU64(buf, 24, nonce);
    putU64(buf, 32, quint64(sizeBefore));
    putU64(buf, 40, quint64(sizeAfter));
    putU64(buf, 48, dst.device);
    putU64(buf, 56, dst.fileId);
    putU32(buf, 64, quint32(pages.size()));
    putU32(buf, 68, quint32(kRecordSize));
    // Comes after the other header fields because it sums them; a field set later would make the
    // header look damaged.
    putU32(buf, 508, crc32(buf, 0, kHeaderSize - 4));
    for (size_t i = 0; i < pages.size(); ++i) {
        const JournalPage& p = pages[i];
        // Record 1 starts at 512 + 4160 = 4672.
        const int at = kHeaderSize + int(i) * kRecordSize;
        QByteArray head(kRecordHead, '\0');
        putU32(head, 0, p.page);
        putU32(head, 4, crc32(p.before));
        // The new image itself is not stored; its sums are enough to recognise sectors that the
        // commit has already written. The last sum lies at 8 + 4 * 7 = 36 and ends where the nonce
        // begins.
        for (int s = 0; s < kSectorsPerPage; ++s)
            putU32(head, 8 + 4 * s, crc32(p.after, s * kSector, kSector));
        putU64(head, 40, nonce);
        putU32(head, 60, crc32(head, 0, 60));
        std::memcpy(buf.data() + at, head.constData(), kRecordHead);
        std::memcpy(buf.data() + at + kRecordHead, p.before.constData(), kPageSize);
    }
    // Header and records go out together, and the disk may store them in any order. A write that
    // was cut short shows up through the checksums and the nonce.
    if (const os::Status s = file_->write(buf.constData(), buf.size(), 0); !s)
        throw JetError(
            QStringLiteral("%1: the journal cannot be written: %2").arg(path_, s.text()));
    if (const os::Status s = file_->sync(); !s)
        throw JetError(QStringLiteral("%1: the journal cannot be synced: %2").arg(path_, s.text()));
}

// Call this only when the database file is synced, since afterwards its commit can no longer be
// undone. The file stays open for the next write.
void JournalWriter::invalidate() {
    // A writer that has not written yet, such as the one in rollBackJournal, opens the existing
    // journal here but does not create one.
    if (!file_)
        if (const os::Status s = env_.open(path_, readWrite(), &file_); !s)
            throw JetError(
                QStringLiteral("%1: the journal cannot be opened: %2").arg(path_, s.text()));
    // Zeroing the header is enough, as inspectJournal stops there and does not look at the records
    // behind it.
    static const QByteArray zeros(kHeaderSize, '\0');
    if (const os::Status s = file_->write(zeros.constData(), kHeaderSize, 0); !s)
        throw JetError(
            QStringLiteral("%1: the journal cannot be closed off: %2").arg(path_, s.text()));
    // Until this is done a power cut may bring the old header back, and the finished commit would
    // then be found hot and could be rolled back.
    if (const os::Status s = file_->sync(); !s)
        throw JetError(QStringLiteral("%1: the journal cannot be synced: %2").arg(path_, s.text()));
}

}  // namespace tellavo::jet
