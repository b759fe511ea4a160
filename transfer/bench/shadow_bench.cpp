// The whole pass written two ways, side by side: in place through the
// rollback journal with grouped commits (at most 256 pages, 100 ms), and into
// a copy of the card database put in place with one replace at the end. At
// 2,500, 20,000 and 100,000 card records (half as many students, as the
// commit bench lays them out: half the cards carry a listed student's
// reference, half of those differ from the SIS, every third has no card
// number), a first pass (inserts, updates, card numbers issued) and a second
// one in which nothing changes. Prints the whole pass's time, the bytes written
// to the card database, its journal and its copy, the bytes made durable by
// syncs (what was written to a file since its last sync, at each sync) and the
// syncs; each pass in a child process of its own. Each pair of passes runs
// `--rounds=N` times (3 by default) from the same files, the two ways taking
// turns, and the least time of each is shown, beside the CPU time of that run
// (the machine is shared: the least is the one least disturbed).
//
// Usage: transfer_shadow_bench [--rounds=N] [cards ...]
#include "platform/jet/jet_session.h"
#include "sample/testing/sis_fixture.h"
#include "settings/registry.h"
#include "testing/fault_env.h"
#include "transfer/tests/pass_rig.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <sys/resource.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace {

using tellavo::transfer::testing::CardRow;
using tellavo::transfer::testing::PassRig;

enum Kind { File, Journal, Copy, Other };

struct CountingEnv : tellavo::testing::FaultEnv {
    qint64 written[4] = {};
    qint64 synced = 0;  // bytes written since the file's last sync, at each sync
    long syncs = 0;     // file and folder syncs
    std::map<QString, qint64> unsynced;

    static Kind kindOf(const QString& path) {
        return path.endsWith(QStringLiteral(".tellavo-journal"))  ? Journal
               : path.endsWith(QStringLiteral(".tellavo-shadow")) ? Copy
               : path.endsWith(QStringLiteral(".mdb"))            ? File
                                                                  : Other;
    }
    CountingEnv() {
        using tellavo::testing::FileOp;
        hook = [this](const FileOp& op) -> std::optional<tellavo::os::Status> {
            switch (op.kind) {
                case FileOp::Write:
                    written[kindOf(op.path)] += op.size;
                    unsynced[op.path] += op.size;
                    break;
                case FileOp::Sync:
                    ++syncs;
                    synced += unsynced[op.path];
                    unsynced[op.path] = 0;
                    break;
                case FileOp::SyncFolder:
                    ++syncs;
                    break;
                default:
                    break;
            }
            return std::nullopt;
        };
    }
};

struct Figures {
    double seconds = 0;
    double cpuSeconds = 0;
    qint64 written[4] = {};
    qint64 synced = 0;
    long syncs = 0;
    long registryFlushes = 0;
};

void layOut(PassRig& rig, int students) {
    rig.recordStatements = false;
    rig.settings.autogenerate = true;
    rig.settings.autoQueue = true;
    std::vector<CardRow> cards;
    int matching = 0;
    for (const auto& s : rig.sis().students()) {
        cards.push_back({{QStringLiteral("field1"), s.reference},
                         {QStringLiteral("field2"), s.surname},
                         {QStringLiteral("field6"), (matching % 2) ? s.town : QStringLiteral("X")},
                         {QStringLiteral("field10"),
                          matching % 3 ? QStringLiteral("C%1").arg(matching) : QString()},
                         {QStringLiteral("PhotoConsent"), false},
                         {QStringLiteral("ParentConsent"), true},
                         {QStringLiteral("queued"), false}});
        ++matching;
    }
    for (int i = 0; i < students * 2 - matching; ++i)
        cards.push_back({{QStringLiteral("field1"), QStringLiteral("OTHER%1").arg(i)},
                         {QStringLiteral("field2"), QStringLiteral("Nobody")},
                         {QStringLiteral("PhotoConsent"), false},
                         {QStringLiteral("ParentConsent"), true},
                         {QStringLiteral("queued"), false}});
    rig.cards = std::move(cards);
}

Figures runPass(PassRig& rig, bool shadow) {
    int fds[2];
    if (pipe(fds) != 0)
        std::exit(2);
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        CountingEnv io;
        rig.cardFiles.env = &io;
        tellavo::platform::jetprovider::setShadowWrites(shadow);
        QElapsedTimer t;
        t.start();
        const bool ended = rig.Run();
        Figures f;
        f.seconds = t.nsecsElapsed() / 1e9;
        struct rusage ru {};
        getrusage(RUSAGE_SELF, &ru);
        f.cpuSeconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                       double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
        for (int k = 0; k < 4; ++k)
            f.written[k] = io.written[k];
        f.synced = io.synced;
        f.syncs = io.syncs;
        f.registryFlushes = rig.registry().PendingFlushes();
        (void)!write(fds[1], &f, sizeof f);
        _exit(ended ? 0 : 1);
    }
    close(fds[1]);
    Figures f;
    if (read(fds[0], &f, sizeof f) != sizeof f) {
        std::fprintf(stderr, "the pass did not report\n");
        std::exit(2);
    }
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return f;
}

double mib(qint64 bytes) {
    return double(bytes) / (1024.0 * 1024.0);
}

void printRow(const char* name, const Figures& f) {
    std::printf("  %-26s %8.2f s %7.2f s %8.1f %8.1f %8.1f %8.1f %6ld %5ld\n", name, f.seconds,
                f.cpuSeconds, mib(f.written[File]), mib(f.written[Journal]), mib(f.written[Copy]),
                mib(f.synced), f.syncs, f.registryFlushes);
}

QByteArray readBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        std::exit(2);
}

// The rig's card folder and registry file as they were before its first pass.
struct Snapshot {
    PassRig* rig;
    QByteArray mdb, registry;
    QString registryFile() const { return rig->registryFolder() + QStringLiteral("hklm.reg"); }
    void take() {
        mdb = readBytes(rig->mdbPath());
        registry = readBytes(registryFile());
    }
    void restore() const {
        for (const QString& name : QDir(rig->cardFolder()).entryList(QDir::Files))
            QFile::remove(rig->cardFolder() + name);
        writeBytes(rig->mdbPath(), mdb);
        writeBytes(registryFile(), registry);
        QFile::remove(rig->workFolder() + QStringLiteral("/query.log"));
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<int> sizes;
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            rounds = std::max(1, std::atoi(argv[i] + 9));
        else
            sizes.push_back(std::atoi(argv[i]));
    }
    if (sizes.empty())
        sizes = {2500, 20000, 100000};
    for (const int cards : sizes) {
        const int students = cards / 2;
        PassRig rig(students);
        layOut(rig, students);
        rig.Prepare();
        Snapshot start{&rig, {}, {}};
        start.take();
        Figures best[2][2];  // [shadow][pass]
        for (int round = 0; round < rounds; ++round) {
            for (int shadow = 0; shadow < 2; ++shadow) {
                start.restore();
                for (int pass = 0; pass < 2; ++pass) {
                    const Figures f = runPass(rig, shadow != 0);
                    if (round == 0 || f.seconds < best[shadow][pass].seconds)
                        best[shadow][pass] = f;
                }
            }
        }
        std::printf(
            "%d card records, %d students; least of %d runs (MiB written to the file, its "
            "journal, its copy; MiB synced; syncs of files and folders; registry file "
            "flushes)\n",
            cards, students, rounds);
        std::printf("  %-26s %10s %9s %8s %8s %8s %8s %6s %5s\n", "", "pass", "cpu", "file",
                    "journal", "copy", "synced", "syncs", "reg");
        const char* names[2][2] = {{"first, in place (journal)", "second, in place"},
                                   {"first, through a copy", "second, through a copy"}};
        for (int pass = 0; pass < 2; ++pass)
            for (int shadow = 0; shadow < 2; ++shadow)
                printRow(names[shadow][pass], best[shadow][pass]);
        std::printf("  through a copy / in place, whole pass: first %.2fx, second %.2fx\n\n",
                    best[1][0].seconds / best[0][0].seconds,
                    best[1][1].seconds / best[0][1].seconds);
        std::fflush(stdout);
    }
    return 0;
}
