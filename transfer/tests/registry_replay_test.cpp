// Power cuts during a real pass, for the registry file: every write, sync,
// rename and removal the pass makes on the card database (its journal
// included) and on the registry file is recorded in one sequence, then
// replayed onto copies of both folders cut at its points. The file-system
// model: a file's data reaches the disk at the file's sync, or by chance
// before it; the names of a folder (a file made, renamed or removed) land in
// their order at the folder's sync, or a first few of them by chance. So
// unsynced data may be lost while a rename that names it lands.
//
// Every cut must leave the registry file whole, the one before the pass or
// one the pass wrote, with lastno at or above every card number on a card
// once the card database is opened (which rolls a cut-off commit back).
#include "jet/tests/recording_io.h"
#include "platform/jet/jet_session.h"
#include "sample/testing/sis_fixture.h"
#include "settings/registry.h"
#include "settings/registry_io.h"
#include "transfer/tests/pass_rig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdio>
#include <map>
#include <set>

namespace tellavo::transfer {
namespace {

using jet::test::FolderImage;
using jet::test::IoOp;
using testing::PassRig;

const QString kRegistryMark = QStringLiteral("registry:");  // names of the registry folder

// Records the registry store's file calls into the same sequence as the
// card database's.
class RecordingRegistryIo : public settings::RegistryIo {
  public:
    explicit RecordingRegistryIo(std::vector<IoOp>& ops) : ops_(ops) {}
    bool recording = true;

    int open(const char* path, int flags, mode_t mode) override {
        const int fd = RegistryIo::open(path, flags, mode);
        if (fd >= 0) {
            const QString name = QFileInfo(QFile::decodeName(path)).fileName();
            files_[fd] = {name, (flags & O_DIRECTORY) != 0, 0};
            if ((flags & O_CREAT) && !name.endsWith(QLatin1String(".lock"))) {
                record({IoOp::Truncate, kRegistryMark + name, 0, {}, {}, {}});
            }
        }
        return fd;
    }
    int close(int fd) override {
        files_.erase(fd);
        return RegistryIo::close(fd);
    }
    ssize_t write(int fd, const void* buf, size_t n) override {
        const ssize_t done = RegistryIo::write(fd, buf, n);
        if (done > 0) {
            Open& f = files_[fd];
            record({IoOp::Write,
                    kRegistryMark + f.name,
                    f.at,
                    QByteArray(static_cast<const char*>(buf), qsizetype(done)),
                    {},
                    {}});
            f.at += done;
        }
        return done;
    }
    int fsync(int fd) override {
        const Open& f = files_[fd];
        record(f.folder ? IoOp{IoOp::SyncDir, kRegistryMark, 0, {}, {}, {}}
                        : IoOp{IoOp::Sync, kRegistryMark + f.name, 0, {}, {}, {}});
        return RegistryIo::fsync(fd);
    }
    int rename(const char* from, const char* to) override {
        record({IoOp::Rename,
                kRegistryMark + QFileInfo(QFile::decodeName(from)).fileName(),
                0,
                {},
                kRegistryMark + QFileInfo(QFile::decodeName(to)).fileName(),
                {}});
        return RegistryIo::rename(from, to);
    }
    int unlink(const char* path) override {
        record({IoOp::Unlink,
                kRegistryMark + QFileInfo(QFile::decodeName(path)).fileName(),
                0,
                {},
                {},
                {}});
        return RegistryIo::unlink(path);
    }

  private:
    struct Open {
        QString name;
        bool folder = false;
        qint64 at = 0;
    };
    void record(IoOp op) {
        if (recording) {
            ops_.push_back(std::move(op));
        }
    }
    std::vector<IoOp>& ops_;
    std::map<int, Open> files_;
};

bool isRegistryOp(const IoOp& op) {
    return op.kind == IoOp::SyncDir ? op.file == kRegistryMark : op.file.startsWith(kRegistryMark);
}

QString bare(const QString& name) {
    return name.mid(kRegistryMark.size());
}

// The registry folder after `ops` (the registry folder's, names bare) on a
// disk as the model above: files are inodes, names point at them. With
// `lose` each unsynced write is lost by chance and only a first few of the
// unsynced name changes land; without, everything lands.
FolderImage replayFolder(const FolderImage& start, const std::vector<IoOp>& ops, bool lose,
                         QRandomGenerator& rng) {
    struct Inode {
        QByteArray disk;                // what reached the disk
        std::vector<const IoOp*> data;  // written since the last sync
    };
    std::vector<Inode> inodes;
    std::map<QString, int> names;                  // as the folder stands, every change applied
    std::map<QString, int> landed;                 // as of the folder's last sync
    std::vector<std::pair<QString, int>> changes;  // name -> inode (-1: removed), since
    for (const auto& [name, bytes] : start) {
        inodes.push_back({bytes, {}});
        names[name] = landed[name] = int(inodes.size()) - 1;
    }
    const auto apply = [](QByteArray& f, const IoOp& op) {
        if (op.kind == IoOp::Truncate) {
            f.resize(op.at, '\0');
            return;
        }
        if (f.size() < op.at + op.bytes.size())
            f.resize(op.at + op.bytes.size(), '\0');
        std::memcpy(f.data() + op.at, op.bytes.constData(), size_t(op.bytes.size()));
    };
    const auto setName = [&](const QString& name, int inode) {
        if (inode < 0)
            names.erase(name);
        else
            names[name] = inode;
        changes.emplace_back(name, inode);
    };
    for (const IoOp& op : ops) {
        const QString name = bare(op.file);
        switch (op.kind) {
            case IoOp::Truncate:
                if (op.at == 0 && !names.count(name)) {  // a file made
                    inodes.push_back({QByteArray(), {}});
                    setName(name, int(inodes.size()) - 1);
                }
                [[fallthrough]];
            case IoOp::Write:
                inodes[names.at(name)].data.push_back(&op);
                break;
            case IoOp::Sync: {
                Inode& f = inodes[names.at(name)];
                for (const IoOp* d : f.data)
                    apply(f.disk, *d);
                f.data.clear();
                break;
            }
            case IoOp::Rename: {
                const int inode = names.at(name);
                setName(name, -1);
                setName(bare(op.to), inode);
                break;
            }
            case IoOp::Unlink:
                setName(name, -1);
                break;
            case IoOp::SyncDir:
                landed = names;
                changes.clear();
                break;
        }
    }
    // The cut: unsynced data by chance, unsynced names a first few in order.
    std::map<QString, int> final = landed;
    const size_t reached = lose ? size_t(rng.bounded(int(changes.size()) + 1)) : changes.size();
    for (size_t i = 0; i < reached; ++i) {
        if (changes[i].second < 0)
            final.erase(changes[i].first);
        else
            final[changes[i].first] = changes[i].second;
    }
    FolderImage out;
    for (const auto& [name, inode] : final) {
        QByteArray bytes = inodes[inode].disk;
        for (const IoOp* d : inodes[inode].data)
            if (!lose || rng.bounded(2) == 0)
                apply(bytes, *d);
        out[name] = bytes;
    }
    return out;
}

// Every registry file the pass put in place, whole: the bytes of each file
// renamed over it, with everything landed.
std::set<QByteArray> versionsOf(const FolderImage& start, const std::vector<IoOp>& ops,
                                const QString& file) {
    std::set<QByteArray> versions{start.count(file) ? start.at(file) : QByteArray()};
    QRandomGenerator unused(1);
    for (size_t i = 0; i < ops.size(); ++i) {
        if (ops[i].kind == IoOp::Rename && bare(ops[i].to) == file) {
            const std::vector<IoOp> upTo(ops.begin(), ops.begin() + qsizetype(i) + 1);
            versions.insert(replayFolder(start, upTo, false, unused).at(file));
        }
    }
    return versions;
}

struct Tally {
    int tried = 0;
    int emptied = 0;  // the registry file gone or of 0 bytes
    int torn = 0;     // neither the old file nor one the pass wrote
    int behind = 0;   // lastno below a number on a card
    int cardFaults = 0;
    QStringList examples;
};

void replayPass(const char* title, int students, int pageBudget) {
    platform::jetprovider::setCommitGrouping(pageBudget, std::chrono::milliseconds(100));
    std::vector<IoOp> ops;
    {
        // A pass that issues a number to each new student and to each card
        // with a blank number.
        jet::test::RecordingEnv io;
        io.recording = false;
        RecordingRegistryIo registryIo(io.ops);
        registryIo.recording = false;
        PassRig rig(students);
        rig.recordStatements = false;
        rig.registryIo = &registryIo;
        rig.cardFiles.env = &io;
        rig.settings.autogenerate = true;
        int n = 0;
        for (const auto& s : rig.sis().students()) {
            if (n++ % 2)
                continue;
            rig.cards.push_back({{QStringLiteral("field1"), s.reference},
                                 {QStringLiteral("field2"), s.surname},
                                 {QStringLiteral("ParentConsent"), true}});
        }
        rig.Prepare();
        const FolderImage cardStart = jet::test::readFolder(rig.cardFolder());
        const FolderImage registryStart = jet::test::readFolder(rig.registryFolder());
        io.recording = true;
        registryIo.recording = true;
        ASSERT_TRUE(rig.Run());
        io.recording = false;
        registryIo.recording = false;
        ops = std::move(io.ops);
        platform::jetprovider::setCommitGrouping(256, std::chrono::milliseconds(100));

        std::vector<IoOp> cardOps, registryOps;
        std::vector<size_t> cardBefore(ops.size() + 1), registryBefore(ops.size() + 1);
        for (size_t i = 0; i < ops.size(); ++i) {
            cardBefore[i] = cardOps.size();
            registryBefore[i] = registryOps.size();
            (isRegistryOp(ops[i]) ? registryOps : cardOps).push_back(ops[i]);
        }
        cardBefore[ops.size()] = cardOps.size();
        registryBefore[ops.size()] = registryOps.size();
        const QString registryName = QStringLiteral("hklm.reg");
        const std::set<QByteArray> versions = versionsOf(registryStart, registryOps, registryName);
        ASSERT_GT(versions.size(), 1u) << "the pass wrote no registry file";

        QTemporaryDir copy;
        ASSERT_TRUE(copy.isValid());
        const QString cards = copy.path() + QStringLiteral("/card");
        const QString registry = copy.path() + QStringLiteral("/registry");
        ASSERT_TRUE(QDir().mkpath(cards) && QDir().mkpath(registry));
        QRandomGenerator rng(2024);
        Tally synced, lost;
        const auto tryCut = [&](size_t cut, bool lose, Tally& t) {
            ++t.tried;
            const std::vector<IoOp> regUpTo(registryOps.begin(),
                                            registryOps.begin() + qsizetype(registryBefore[cut]));
            const FolderImage regImage = replayFolder(registryStart, regUpTo, lose, rng);
            jet::test::writeFolder(
                cards, jet::test::replay(
                           cardStart, cardOps, cardBefore[cut],
                           lose ? jet::test::CutKind::Dropped : jet::test::CutKind::Prefix, rng));
            QString fault;
            const auto file = regImage.find(registryName);
            if (file == regImage.end() || file->second.isEmpty()) {
                ++t.emptied;
                fault = QStringLiteral("the registry file emptied");
            } else if (!versions.count(file->second)) {
                ++t.torn;
                fault =
                    QStringLiteral("the registry file torn (%1 bytes)").arg(file->second.size());
            } else {
                jet::test::writeFolder(registry, regImage);
                qint64 lastno = -1;
                try {
                    lastno = settings::StrToInt(
                        settings::Registry(registry + u'/' + registryName)
                            .RegReadString(QStringLiteral("Velmora\\fields\\barcode"),
                                           QStringLiteral("lastno")));
                } catch (const std::exception& e) {
                    fault = QString::fromStdString(e.what());
                    ++t.torn;
                }
                try {
                    qint64 highest = 0;
                    for (const auto& row :
                         testing::ReadCardsWithEngine(cards + QStringLiteral("/Patron.mdb"))) {
                        highest = std::max<qint64>(
                            highest, row.value(QStringLiteral("field10")).toLongLong());
                    }
                    if (fault.isEmpty() && highest > lastno) {
                        ++t.behind;
                        fault = QStringLiteral("lastno %1 below card number %2")
                                    .arg(lastno)
                                    .arg(highest);
                    }
                } catch (const std::exception& e) {
                    ++t.cardFaults;
                    fault = QString::fromStdString(e.what());
                }
            }
            if (!fault.isEmpty() && t.examples.size() < 3)
                t.examples << QStringLiteral("cut %1: %2").arg(cut).arg(fault);
        };
        // Cuts around every registry operation and at every sync of the card
        // database: each as everything landed, and three times with losses.
        for (size_t cut = 0; cut <= ops.size(); ++cut) {
            const bool near =
                (cut < ops.size() && (isRegistryOp(ops[cut]) || ops[cut].kind == IoOp::Sync)) ||
                (cut > 0 && isRegistryOp(ops[cut - 1]));
            if (!near && cut % 16 != 0)
                continue;
            tryCut(cut, false, synced);
            for (int i = 0; i < 3; ++i)
                tryCut(cut, true, lost);
        }
        std::printf(
            "\n%s: a pass of %d students, %zu operations (%zu on the registry file's "
            "folder)\n",
            title, students, ops.size(), registryOps.size());
        std::printf("  %-34s %6s %8s %6s %12s %12s\n", "cut", "tried", "emptied", "torn",
                    "lastno behind", "card faults");
        for (const auto& [cutKind, t] :
             {std::pair<const char*, const Tally*>{"everything before it landed", &synced},
              {"unsynced data and names lost", &lost}}) {
            std::printf("  %-34s %6d %8d %6d %12d %12d\n", cutKind, t->tried, t->emptied, t->torn,
                        t->behind, t->cardFaults);
        }
        std::fflush(stdout);
        for (const Tally* t : {&synced, &lost}) {
            EXPECT_EQ(t->emptied + t->torn + t->behind + t->cardFaults, 0)
                << t->examples.join(u'\n').toStdString();
        }
    }
}

TEST(RegistryReplay, EveryCutOfAPassWithACommitPerStatementLeavesAWholeRegistryFile) {
    replayPass("one commit per statement", 60, 0);
}

TEST(RegistryReplay, EveryCutOfAPassWithTheProgramsCommitGroupsLeavesAWholeRegistryFile) {
    replayPass("commit groups of at most 256 pages, 100 ms", 400, 256);
}

}  // namespace
}  // namespace tellavo::transfer
