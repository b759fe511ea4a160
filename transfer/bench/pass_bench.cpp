// The whole Connect action without waits (boxes answered at once, no window)
// at 2,500, 5,000 and 10,000 students against twice as many card records, of
// which half carry a listed student's reference, and the other cards carry
// every third number above lastno; a third of the listed students have no
// photo, and every card's photo is looked for. Prints the time per student
// and the peak resident memory of each size, each size in a child process of
// its own so that one size's peak does not hide the next. Card numbers are
// issued (Autogenerate on) to every third listed student, whose card has a
// blank number; with --blank-card-numbers every listed student's card has one,
// so every student is given a number.
//
// Also the cost of the engine's check before its first write to Details (the
// checker's pass over the table) on a copy of the card database, beside the
// whole pass.
//
// With --names=western or --names=world the students' surnames and first
// names are replaced by names with Western European accents, or by names in
// Polish, Vietnamese, Greek, Cyrillic, Chinese and Japanese script (in the SIS
// and in the matching card records alike); with --name-index the card
// database also has an index over surname and first names (field2, field3),
// so every card written keys those names.
//
// Usage: transfer_pass_bench [--blank-card-numbers] [--names=ascii|western|world]
//                            [--name-index] [students ...]
#include "jet/check.h"
#include "jet/database.h"
#include "jet/engine.h"
#include "testing/pass/pass_rig.h"
#include "testing/sis/sis_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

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

double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Each the best of five, on a copy of the card database. Every connection
// reads Details first, as the pass does.
struct CheckFigures {
    double checkMs = 1e9;       // the table's check alone
    double firstWriteMs = 1e9;  // the first insert, its check included
    double uncheckedMs = 1e9;   // the first insert on a connection that checked already
    double nextWriteMs = 1e9;   // the insert after the first
};

CheckFigures TimeCheckBeforeWrite(const QString& mdb, const QString& folder) {
    namespace jet = tellavo::jet;
    const QString copy = folder + QStringLiteral("/check-bench.mdb");
    if (!QFile::copy(mdb, copy)) {
        throw std::runtime_error("cannot copy the card database");
    }
    const QString details = QStringLiteral("Details");
    auto opened = [&] {
        auto db = jet::Database::open(copy);
        (void)db->readAll(details);
        return db;
    };
    auto card = [](const char* prefix, int i) {
        return std::vector<std::pair<QString, QVariant>>{
            {QStringLiteral("field1"), QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(i)}};
    };
    CheckFigures f;
    for (int round = 0; round < 5; ++round) {
        {
            auto db = opened();
            const auto start = std::chrono::steady_clock::now();
            const QStringList faults = jet::checkOneTable(static_cast<jet::Engine&>(*db), details);
            f.checkMs = std::min(f.checkMs, MsSince(start));
            if (!faults.isEmpty()) {
                throw std::runtime_error("the card database is damaged: " +
                                         faults.first().toStdString());
            }
        }
        {
            auto db = opened();
            auto start = std::chrono::steady_clock::now();
            db->insertRow(details, card("FIRST", round));
            f.firstWriteMs = std::min(f.firstWriteMs, MsSince(start));
            start = std::chrono::steady_clock::now();
            db->insertRow(details, card("NEXT", round));
            f.nextWriteMs = std::min(f.nextWriteMs, MsSince(start));
        }
        {
            auto db = opened();
            auto& e = static_cast<jet::Engine&>(*db);
            e.refuseDamaged(e.table(details));
            const auto start = std::chrono::steady_clock::now();
            db->insertRow(details, card("UNCHECKED", round));
            f.uncheckedMs = std::min(f.uncheckedMs, MsSince(start));
        }
    }
    QFile::remove(copy);
    return f;
}

enum class Names { Ascii, Western, World };

struct Options {
    bool blankCardNumbers = false;
    Names names = Names::Ascii;
    bool nameIndex = false;
};

struct NameList {
    std::vector<const char16_t*> surnames;
    std::vector<const char16_t*> firsts;
};

NameList nameList(Names names) {
    if (names == Names::Western)
        return {{u"M\u00fcller", u"Garc\u00eda", u"Lef\u00e8vre", u"N\u00fa\u00f1ez", u"G\u00f6tz",
                 u"Br\u00e5ten", u"O''Br\u00edan", u"Dupont"},
                {u"Jos\u00e9", u"Fran\u00e7oise", u"S\u00f8ren", u"Zo\u00eb", u"\u00c5sa",
                 u"J\u00fcrgen"}};
    return {{u"Wi\u015bniewski", u"Nguy\u1ec5n",
             u"\u039a\u03c9\u03bd\u03c3\u03c4\u03b1\u03bd"
             u"\u03c4\u03af\u03bd\u03bf\u03c5",
             u"\u0418\u0432\u0430\u043d\u043e\u0432\u0430", u"\u674e", u"\u4f50\u85e4",
             u"Ko\u0142odziej", u"\u738b"},
            {u"\u0141ukasz", u"\u5c0f\u9f99", u"\u0394\u03b7\u03bc\u03ae\u03c4\u03c1\u03b7\u03c2",
             u"\u041e\u043b\u044c\u0433\u0430", u"\u3055\u304f\u3089", u"Ma\u0142gorzata"}};
}

// The same name for a student in the SIS and on its card: picked by recid.
QString surnameFor(const NameList& l, std::int64_t recid) {
    return QString::fromUtf16(l.surnames[size_t(recid) % l.surnames.size()])
        .replace(QStringLiteral("''"), QStringLiteral("'"));
}
// Gives every student of the SIS names from the list, by recid.
void renameStudents(PassRig& rig, const NameList& l) {
    QString surname = QStringLiteral("CASE sturecid %% %1").arg(l.surnames.size());
    for (size_t i = 0; i < l.surnames.size(); ++i)
        surname +=
            QStringLiteral(" WHEN %1 THEN '%2'").arg(i).arg(QString::fromUtf16(l.surnames[i]));
    surname += QStringLiteral(" END");
    QString first = QStringLiteral("CASE (sturecid / 8) %% %1").arg(l.firsts.size());
    for (size_t i = 0; i < l.firsts.size(); ++i)
        first += QStringLiteral(" WHEN %1 THEN '%2'").arg(i).arg(QString::fromUtf16(l.firsts[i]));
    first += QStringLiteral(" END");
    rig.sis().execSql(QStringLiteral("UPDATE fStudent SET stulegalsurname = %1, stufirstname = %2")
                          .arg(surname, first)
                          .replace(QStringLiteral("%%"), QStringLiteral("%")));
}

// The card database as the rig makes it, with an index over the names too.
void makeCardsWithNameIndex(const QString& folder, const std::vector<CardRow>& rows) {
    QDir().mkpath(folder);
    auto db = tellavo::jet::Database::create(QDir(folder).filePath(QStringLiteral("Patron.mdb")));
    tellavo::jet::TableDef details;
    details.name = QStringLiteral("Details");
    details.columns.push_back(
        {QStringLiteral("ID"), tellavo::jet::ColumnType::LongInteger, 0, true});
    for (int i = 1; i <= 10; ++i)
        details.columns.push_back(
            {QStringLiteral("field%1").arg(i), tellavo::jet::ColumnType::Text, 255});
    details.columns.push_back({QStringLiteral("PhotoConsent"), tellavo::jet::ColumnType::Boolean});
    details.columns.push_back({QStringLiteral("ParentConsent"), tellavo::jet::ColumnType::Boolean});
    details.columns.push_back({QStringLiteral("queued"), tellavo::jet::ColumnType::Boolean});
    details.columns.push_back({QStringLiteral("Dateordered"), tellavo::jet::ColumnType::Text, 50});
    details.indexes.push_back(
        {QStringLiteral("PrimaryKey"), {{QStringLiteral("ID"), true}}, true, true});
    details.indexes.push_back({QStringLiteral("field1"), {{QStringLiteral("field1"), true}}});
    details.indexes.push_back(
        {QStringLiteral("names"),
         {{QStringLiteral("field2"), true}, {QStringLiteral("field3"), true}}});
    db->createTable(details);
    for (const CardRow& row : rows)
        db->insertRow(QStringLiteral("Details"), row);
}

int RunSize(int students, const Options& options) {
    PassRig rig(students);
    rig.recordStatements = false;
    rig.settings.autogenerate = true;
    rig.settings.autoQueue = true;
    // Every card's photo is looked for; a third of the students have none.
    rig.settings.photoRequired = true;
    const NameList names = nameList(options.names);
    if (options.names != Names::Ascii)
        renameStudents(rig, names);
    std::vector<CardRow> cards;
    cards.reserve(size_t(students) * 2);
    int matching = 0;
    for (const auto& s : rig.sis().students()) {
        const QString surname =
            options.names == Names::Ascii ? s.surname : surnameFor(names, s.recid);
        // Every second listed student's card differs in its town, so both
        // counted and uncounted updates are measured.
        cards.push_back({{QStringLiteral("field1"), s.reference},
                         {QStringLiteral("field2"), surname},
                         {QStringLiteral("field6"), (matching % 2) ? s.town : QStringLiteral("X")},
                         {QStringLiteral("field10"), matching % 3 && !options.blankCardNumbers
                                                         ? QStringLiteral("C%1").arg(matching)
                                                         : QString()},
                         {QStringLiteral("PhotoConsent"), false},
                         {QStringLiteral("ParentConsent"), true},
                         {QStringLiteral("queued"), false}});
        if (matching % 3 != 1)
            tellavo::transfer::testing::MakeFile(rig.photoFolder() + s.reference +
                                                 QStringLiteral(".jpg"));
        ++matching;
    }
    // The cards of nobody listed carry every third number above lastno, so
    // the counter runs into numbers on cards across its range.
    for (int i = 0; i < students * 2 - matching; ++i) {
        cards.push_back({{QStringLiteral("field1"), QStringLiteral("OTHER%1").arg(i)},
                         {QStringLiteral("field2"), QStringLiteral("Nobody")},
                         {QStringLiteral("field10"), QString::number(1001 + 3 * i)},
                         {QStringLiteral("PhotoConsent"), false},
                         {QStringLiteral("ParentConsent"), true},
                         {QStringLiteral("queued"), false}});
    }
    const auto prepared = std::chrono::steady_clock::now();
    if (options.nameIndex)
        makeCardsWithNameIndex(rig.cardFolder(), cards);
    rig.cards = std::move(cards);
    rig.Prepare();
    const CheckFigures check = TimeCheckBeforeWrite(rig.mdbPath(), rig.root());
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
    std::printf(
        "       check before the first write to Details (%d cards): %.1f ms; first write "
        "%.1f ms with it, %.1f ms without (%.1fx), next write %.1f ms; the check is %.2f %% of "
        "the pass's time, %.2f %% of its CPU time\n",
        int(rig.cards.size()), check.checkMs, check.firstWriteMs, check.uncheckedMs,
        check.uncheckedMs > 0 ? check.firstWriteMs / check.uncheckedMs : 0.0, check.nextWriteMs,
        seconds > 0 ? check.checkMs / (seconds * 1000.0) * 100.0 : 0.0,
        cpuSeconds > 0 ? check.checkMs / (cpuSeconds * 1000.0) * 100.0 : 0.0);
    std::printf("       summary: %s\n", rig.services.boxes().isEmpty()
                                            ? "none"
                                            : rig.services.boxes().last().toUtf8().constData());
    std::fflush(stdout);
    return ended ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--blank-card-numbers") == 0) {
            options.blankCardNumbers = true;
        } else if (std::strcmp(argv[i], "--names=ascii") == 0) {
            options.names = Names::Ascii;
        } else if (std::strcmp(argv[i], "--names=western") == 0) {
            options.names = Names::Western;
        } else if (std::strcmp(argv[i], "--names=world") == 0) {
            options.names = Names::World;
        } else if (std::strcmp(argv[i], "--name-index") == 0) {
            options.nameIndex = true;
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
                _exit(RunSize(size, options));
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
