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
// syncs; each pass in a child process of its own.
//
// Usage: transfer_shadow_bench [cards ...]
#include "jet/file_io.h"
#include "platform/jet/jet_session.h"
#include "sample/testing/sis_fixture.h"
#include "settings/registry.h"
#include "transfer/tests/pass_rig.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

using tellavo::transfer::testing::CardRow;
using tellavo::transfer::testing::PassRig;

enum Kind { File, Journal, Copy, Other };

class CountingIo : public tellavo::jet::FileIo {
  public:
    qint64 written[4] = {};
    qint64 synced = 0;  // bytes written since the file's last sync, at each sync
    long syncs = 0;     // file and folder syncs
    int open(const char* path, int flags, mode_t mode) override {
        const int fd = FileIo::open(path, flags, mode);
        if (fd >= 0) {
            const QByteArray p(path);
            kind_[fd] = p.endsWith(".tellavo-journal")  ? Journal
                        : p.endsWith(".tellavo-shadow") ? Copy
                        : p.endsWith(".mdb")            ? File
                                                        : Other;
            unsynced_[fd] = 0;
        }
        return fd;
    }
    ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) override {
        written[kind_[fd]] += qint64(n);
        unsynced_[fd] += qint64(n);
        return FileIo::pwrite(fd, buf, n, at);
    }
    int fdatasync(int fd) override {
        ++syncs;
        synced += unsynced_[fd];
        unsynced_[fd] = 0;
        return FileIo::fdatasync(fd);
    }
    int syncDirectory(const char* path) override {
        ++syncs;
        return FileIo::syncDirectory(path);
    }

  private:
    std::map<int, Kind> kind_;
    std::map<int, qint64> unsynced_;
};

struct Figures {
    double seconds = 0;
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
        CountingIo io;
        tellavo::jet::setFileIo(&io);
        tellavo::platform::jetprovider::setShadowWrites(shadow);
        QElapsedTimer t;
        t.start();
        const bool ended = rig.Run();
        Figures f;
        f.seconds = t.nsecsElapsed() / 1e9;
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
    std::printf("  %-26s %8.2f s %9.1f %9.1f %9.1f %10.1f %7ld %6ld\n", name, f.seconds,
                mib(f.written[File]), mib(f.written[Journal]), mib(f.written[Copy]), mib(f.synced),
                f.syncs, f.registryFlushes);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {2500, 20000, 100000};
    for (const int cards : sizes) {
        const int students = cards / 2;
        Figures figures[2][2];  // [shadow][pass]
        for (int shadow = 0; shadow < 2; ++shadow) {
            PassRig rig(students);
            layOut(rig, students);
            rig.Prepare();
            figures[shadow][0] = runPass(rig, shadow != 0);
            figures[shadow][1] = runPass(rig, shadow != 0);
        }
        std::printf(
            "%d card records, %d students (MiB; syncs of files and folders; registry "
            "file flushes)\n",
            cards, students);
        std::printf("  %-26s %10s %9s %9s %9s %10s %7s %6s\n", "", "pass", "file", "journal",
                    "copy", "synced", "syncs", "reg");
        const char* names[2][2] = {{"first, in place (journal)", "second, in place"},
                                   {"first, through a copy", "second, through a copy"}};
        for (int pass = 0; pass < 2; ++pass)
            for (int shadow = 0; shadow < 2; ++shadow)
                printRow(names[shadow][pass], figures[shadow][pass]);
        std::printf("  copy / in place, whole pass: first %.2fx, second %.2fx\n\n",
                    figures[1][0].seconds / figures[0][0].seconds,
                    figures[1][1].seconds / figures[0][1].seconds);
        std::fflush(stdout);
    }
    return 0;
}
