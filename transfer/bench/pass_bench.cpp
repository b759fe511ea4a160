// The whole Connect action without waits (boxes answered at once, no window)
// at 2,500, 5,000 and 10,000 students against twice as many card records, of
// which half carry a listed student's reference. Prints the time per student
// and the peak resident memory of each size, each size in a child process of
// its own so that one size's peak does not hide the next. Card numbers are
// issued (Autogenerate on) to every third listed student, whose card has a
// blank number; with --blank-card-numbers every listed student's card has one,
// so every student is given a number.
//
// Usage: transfer_pass_bench [--blank-card-numbers] [students ...]
#include "sample/testing/sis_fixture.h"
#include "transfer/tests/pass_rig.h"

#include <QCoreApplication>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using tellavo::transfer::testing::CardRow;
using tellavo::transfer::testing::PassRig;

int RunSize(int students, bool blankCardNumbers) {
    PassRig rig(students);
    rig.recordStatements = false;
    rig.settings.autogenerate = true;
    rig.settings.autoQueue = true;
    std::vector<CardRow> cards;
    cards.reserve(size_t(students) * 2);
    int matching = 0;
    for (const auto& s : rig.sis().students()) {
        // Every second listed student's card differs in its town, so both
        // counted and uncounted updates are measured.
        cards.push_back(
            {{QStringLiteral("field1"), s.reference},
             {QStringLiteral("field2"), s.surname},
             {QStringLiteral("field6"), (matching % 2) ? s.town : QStringLiteral("X")},
             {QStringLiteral("field10"),
              matching % 3 && !blankCardNumbers ? QStringLiteral("C%1").arg(matching) : QString()},
             {QStringLiteral("PhotoConsent"), false},
             {QStringLiteral("ParentConsent"), true},
             {QStringLiteral("queued"), false}});
        ++matching;
    }
    for (int i = 0; i < students * 2 - matching; ++i) {
        cards.push_back({{QStringLiteral("field1"), QStringLiteral("OTHER%1").arg(i)},
                         {QStringLiteral("field2"), QStringLiteral("Nobody")},
                         {QStringLiteral("PhotoConsent"), false},
                         {QStringLiteral("ParentConsent"), true},
                         {QStringLiteral("queued"), false}});
    }
    rig.cards = std::move(cards);
    const auto prepared = std::chrono::steady_clock::now();
    rig.Prepare();
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    const bool ended = rig.Run();
    const auto end = std::chrono::steady_clock::now();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto cpu = [](const rusage& u) {
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    const double cpuSeconds = cpu(usage) - cpu(before);
    const double seconds = std::chrono::duration<double>(end - start).count();
    const int listed = rig.sis().listedRowCount();
    std::printf(
        "%6d students (%6d listed), %6d card records: pass %8.3f s, %8.1f us per student "
        "(CPU %7.1f us), setup %6.1f s, peak RSS %7.1f MiB%s\n",
        students, listed, int(rig.cards.size()), seconds, listed ? seconds * 1e6 / listed : 0.0,
        listed ? cpuSeconds * 1e6 / listed : 0.0,
        std::chrono::duration<double>(start - prepared).count(), double(usage.ru_maxrss) / 1024.0,
        ended ? "" : " (did not end)");
    // The phases as the status panel saw them: the SIS and the card database
    // connection up to status line 4, then reading Details and the first
    // student up to the first counter, then the remaining students.
    const auto& events = rig.panel.events;
    const auto& times = rig.panel.times;
    const qsizetype line4 = events.indexOf(QStringLiteral("progress 4"));
    qsizetype first = -1;
    qsizetype last = -1;
    for (qsizetype i = 0; i < events.size(); ++i) {
        if (events[i].startsWith(QLatin1String("new ")) ||
            events[i].startsWith(QLatin1String("changed "))) {
            if (first < 0) {
                first = i;
            }
            last = i;
        }
    }
    if (line4 >= 0 && first > line4 && last > first) {
        auto ms = [](auto a, auto b) {
            return std::chrono::duration<double, std::milli>(b - a).count();
        };
        std::printf(
            "       phases: SIS query and card connection %.0f ms, Details read and first "
            "student %.0f ms, later students %.1f us each\n",
            ms(start, times[size_t(line4)]), ms(times[size_t(line4)], times[size_t(first)]),
            ms(times[size_t(first)], times[size_t(last)]) * 1000.0 / double(listed - 1));
    }
    // Wall and system time follow the disk and the other programs of the
    // machine more than the time this process spends in user space.
    const double userSeconds = double(usage.ru_utime.tv_sec - before.ru_utime.tv_sec) +
                               double(usage.ru_utime.tv_usec - before.ru_utime.tv_usec) / 1e6;
    std::printf("       user space: %.1f us per student\n",
                listed ? userSeconds * 1e6 / listed : 0.0);
    std::printf("       summary: %s\n", rig.services.boxes().isEmpty()
                                            ? "none"
                                            : rig.services.boxes().last().toUtf8().constData());
    std::fflush(stdout);
    return ended ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    bool blankCardNumbers = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--blank-card-numbers") == 0) {
            blankCardNumbers = true;
        } else {
            sizes.push_back(std::atoi(argv[i]));
        }
    }
    if (sizes.empty()) {
        sizes = {2500, 5000, 10000};
    }
    int status = 0;
    for (int size : sizes) {
        const pid_t child = fork();
        if (child == 0) {
            QCoreApplication app(argc, argv);
            try {
                _exit(RunSize(size, blankCardNumbers));
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%d students: %s\n", size, e.what());
                _exit(2);
            }
        }
        int childStatus = 0;
        waitpid(child, &childStatus, 0);
        if (!WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0) {
            status = 1;
        }
    }
    return status;
}
