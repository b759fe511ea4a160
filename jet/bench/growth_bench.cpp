// How the card database grows over years of nightly passes: CARDS cards in
// the card product's Details, then PASSES passes, each updating 5 % of the
// cards with the pass's own statement and adding 1 % new ones. The changes
// are a school's: a new address (line, town and postcode, of another
// length), a surname changed, given names corrected, a year group moving up.
// After each tenth pass it prints the file's size beside the size of a
// compacted copy (every row written afresh into a new file, as compacting
// does, in primary key order) and their ratio. Statements are grouped into commits as the program
// groups them. The pass also sends an update for each unchanged card; those
// change no byte and are left out here.
//
//   jet_growth_bench [CARDS] [PASSES] [FOLDER]
#include "jet/database.h"
#include "jet/engine.h"
#include "testing/jet/card_database.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

using namespace tellavo::jet;

namespace {

// The bench's own copy of a card. Changes are made here first, and updateStatement then sends the
// card's values, so this copy and the row stay alike.
struct Card {
    QString reference, surname, given, birth, line1, town, postcode, year, candidate, number;
    bool photo = false;
};

// The lengths differ widely, from two letters to twenty, so a changed name makes its row grow or
// shrink. The apostrophe and the accents also go through quoting and text conversion.
const char* const kSurnames[] = {"Li",
                                 "Smith",
                                 "Okonkwo-Adeyemi",
                                 "Nguyen",
                                 "Brown",
                                 "Kowalczyk",
                                 "O'Neill",
                                 "Fernández García",
                                 "Patel",
                                 "Ng",
                                 "Abernethy-Montgomery",
                                 "Jones"};
const char* const kGiven[] = {"Anna", "Mohammed Ali", "Zoë", "Jean-Baptiste Pierre",
                              "Li",   "Olivia Grace", "Sam", "Aleksandra Maria",
                              "Tom",  "Precious",     "Kai", "Maximilian Alexander"};
const char* const kStreets[] = {
    "High Street",       "Elm Road",   "Church Lane",  "The Crescent",
    "Wellington Avenue", "Mill Close", "Station Road", "Upper Riverside Gardens"};
const char* const kTowns[] = {"Lowton", "Ashby-de-la-Zouch", "Leigh", "Newton-le-Willows",
                              "Hull",   "Market Harborough"};

// Both bounds of the distribution are included, hence n - 1. The lists hold UTF-8, which fromUtf8
// needs for names such as Zoë.
QString pick(std::mt19937& rng, const char* const* list, size_t n) {
    return QString::fromUtf8(list[std::uniform_int_distribution<size_t>(0, n - 1)(rng)]);
}
// A macro, because the length must be taken from the array itself; inside a function the list
// would be just a pointer. For kTowns it gives 6.
#define PICK(rng, list) pick(rng, list, sizeof(list) / sizeof(list[0]))

// Serves new cards and moves alike. The length is what counts: the line can be as short as "1 Elm
// Road" or as long as "Flat 40, 400 Upper Riverside Gardens".
void newAddress(std::mt19937& rng, Card& c) {
    c.line1 = QStringLiteral("%1 %2")
                  .arg(std::uniform_int_distribution<int>(1, 400)(rng))
                  .arg(PICK(rng, kStreets));
    // One address in four gets a flat number in front.
    if (std::uniform_int_distribution<int>(0, 3)(rng) == 0)
        c.line1.prepend(
            QStringLiteral("Flat %1, ").arg(std::uniform_int_distribution<int>(1, 40)(rng)));
    c.town = PICK(rng, kTowns);
    c.postcode = QStringLiteral("LT%1 %2AB")
                     .arg(std::uniform_int_distribution<int>(1, 99)(rng))
                     .arg(std::uniform_int_distribution<int>(1, 9)(rng));
}

// n makes the reference, candidate and card number unique: 42 gives S000042, 40000042 and
// C0000042. The rest is drawn from rng, so an added or removed draw changes all the cards and
// changes that come after it.
Card newCard(std::mt19937& rng, int n) {
    Card c;
    c.reference = QStringLiteral("S%1").arg(n, 6, 10, QChar(u'0'));
    c.surname = PICK(rng, kSurnames);
    c.given = PICK(rng, kGiven);
    c.birth = QStringLiteral("%1/%2/20%3")
                  .arg(std::uniform_int_distribution<int>(1, 28)(rng), 2, 10, QChar(u'0'))
                  .arg(std::uniform_int_distribution<int>(1, 12)(rng), 2, 10, QChar(u'0'))
                  .arg(std::uniform_int_distribution<int>(8, 15)(rng), 2, 10, QChar(u'0'));
    newAddress(rng, c);
    c.year = QStringLiteral("Year %1").arg(std::uniform_int_distribution<int>(7, 11)(rng));
    c.candidate = QStringLiteral("%1").arg(40000000 + n);
    c.number = QStringLiteral("C%1").arg(n, 7, 10, QChar(u'0'));
    // True for four cards in five.
    c.photo = std::uniform_int_distribution<int>(0, 4)(rng) != 0;
    return c;
}

// Doubles each quote inside the value, so O'Neill becomes 'O''Neill' and does not end the literal
// early.
QString lit(const QString& v) {
    return u'\'' + QString(v).replace(u'\'', QStringLiteral("''")) + u'\'';
}

// The pass's statement for a card found by its reference.
QString updateStatement(const Card& c) {
    // Sends the listed fields in full even if just one has changed. The card number is left out,
    // so an update never touches field10. Jet writes true as -1, which is why a photo gives -1.
    return QStringLiteral("update Details set Field2 = ") + lit(c.surname) +
           QStringLiteral(",Field3 = ") + lit(c.given) + QStringLiteral(",Field4 = ") +
           lit(c.birth) + QStringLiteral(",Field5 = ") + lit(c.line1) +
           QStringLiteral(",Field6 = ") + lit(c.town) + QStringLiteral(",Field7 = ") +
           lit(c.postcode) + QStringLiteral(",Field8 = ") + lit(c.year) +
           QStringLiteral(",Field9 = ") + lit(c.candidate) +
           QStringLiteral(",ParentConsent = yes ,PhotoConsent = ") +
           (c.photo ? QStringLiteral("-1") : QStringLiteral("0")) +
           QStringLiteral(",queued = 0 where field1 = ") + lit(c.reference);
}

// The row for a new card: the columns of the update plus field1 and field10, which are set only
// here.
std::vector<std::pair<QString, QVariant>> rowOf(const Card& c) {
    return {{QStringLiteral("field1"), c.reference},   {QStringLiteral("field2"), c.surname},
            {QStringLiteral("field3"), c.given},       {QStringLiteral("field4"), c.birth},
            {QStringLiteral("field5"), c.line1},       {QStringLiteral("field6"), c.town},
            {QStringLiteral("field7"), c.postcode},    {QStringLiteral("field8"), c.year},
            {QStringLiteral("field9"), c.candidate},   {QStringLiteral("field10"), c.number},
            {QStringLiteral("PhotoConsent"), c.photo}, {QStringLiteral("ParentConsent"), true},
            {QStringLiteral("queued"), false}};
}

// Every row written afresh, in the order read, into a new file.
qint64 compactedSize(Database& db, const QString& path) {
    // Each report writes the copy again from nothing; a copy left from the last one would add to
    // the size.
    QFile::remove(path);
    auto copy = Database::create(path);
    copy->setCommitGrouping(256, std::chrono::milliseconds(100));
    copy->createTable(tellavo::testing::cardDetailsTable());
    RowSet rows = db.readAll(QStringLiteral("Details"));
    // In primary key order (the ID column), as compacting writes them.
    std::sort(rows.rows.begin(), rows.rows.end(),
              [](const auto& a, const auto& b) { return a[0].toInt() < b[0].toInt(); });
    for (const auto& r : rows.rows) {
        // Null values are left out, so they stay null in the copy. The ID is passed along with the
        // other columns, and the copied rows keep theirs.
        std::vector<std::pair<QString, QVariant>> values;
        for (size_t i = 0; i < rows.columns.size(); ++i)
            if (r[i].isValid())
                values.emplace_back(rows.columns[i].name, r[i]);
        copy->insertRow(QStringLiteral("Details"), values);
    }
    copy->commitPending();
    // Closed before the size is read, so the figure is that of the finished file.
    copy.reset();
    return QFileInfo(path).size();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int cards = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int passes = argc > 2 ? std::atoi(argv[2]) : 100;
    // Removed with its contents at the end of main. The two databases remain for inspection only
    // if a folder is given as the third argument.
    QTemporaryDir tmp;
    const QString folder = argc > 3 ? QString::fromLocal8Bit(argv[3]) : tmp.path();
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/growth.mdb");
    const QString compacted = folder + QStringLiteral("/compacted.mdb");
    QFile::remove(path);

    // A fixed seed: the same arguments give the same cards and changes again with the same
    // standard library.
    std::mt19937 rng(20261221);
    std::vector<Card> all;
    QElapsedTimer timer;
    timer.start();
    {
        // The inner block closes the new database before it is opened again below, so the passes
        // work on a file opened from disk.
        auto db = tellavo::testing::createCardDatabase(path);
        db->setCommitGrouping(256, std::chrono::milliseconds(100));
        for (int i = 0; i < cards; ++i) {
            all.push_back(newCard(rng, i));
            db->insertRow(QStringLiteral("Details"), rowOf(all.back()));
        }
        db->commitPending();
    }
    std::printf("%d cards, then %d passes each updating 5 %% of the cards and adding 1 %%\n", cards,
                passes);
    std::printf("%6s %8s %12s %15s %7s %9s\n", "pass", "cards", "file KiB", "compacted KiB",
                "ratio", "seconds");
    // Measures the file on disk, so the pass must be committed first. The seconds run from the
    // start of the program and include the earlier compacted copies. A file of 3,000 KiB beside a
    // copy of 2,400 prints 1.250.
    auto report = [&](int pass, Database& db) {
        const qint64 size = QFileInfo(path).size();
        const qint64 compact = compactedSize(db, compacted);
        std::printf("%6d %8zu %12lld %15lld %7.3f %9.1f\n", pass, all.size(), size / 1024,
                    compact / 1024, double(size) / double(compact), timer.nsecsElapsed() / 1e9);
        std::fflush(stdout);
    };
    auto db = Database::open(path);
    db->setCommitGrouping(256, std::chrono::milliseconds(100));
    // Pass 0 gives the ratio before any change, the starting point for the later ones.
    report(0, *db);
    for (int pass = 1; pass <= passes; ++pass) {
        // Taken from the current number of cards, so it rises as cards are added: 1,000 at 20,000
        // cards, 1,010 in the next pass. A small table still gets one change.
        const size_t changes = std::max<size_t>(1, all.size() / 20);
        for (size_t k = 0; k < changes; ++k) {
            // The same card may be drawn twice in a pass. The reference stays valid because cards
            // are appended only in the later loop.
            Card& c = all[std::uniform_int_distribution<size_t>(0, all.size() - 1)(rng)];
            // Six equal chances: three for a move, one each for the surname, the given names and
            // the year.
            switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
                case 0:
                case 1:
                case 2:
                    newAddress(rng, c);  // a move: most changes are
                    break;
                case 3:
                    c.surname = PICK(rng, kSurnames);
                    break;
                case 4:
                    c.given = PICK(rng, kGiven);
                    break;
                default: {
                    // Skips the five characters of "Year ". Year 11 becomes 12, and after 13 the
                    // card starts again at 7.
                    const int y = c.year.mid(5).toInt();
                    c.year = QStringLiteral("Year %1").arg(y >= 13 ? 7 : y + 1);
                    break;
                }
            }
            // Drawn anew with each change, so the photo flag may flip along with it.
            c.photo = std::uniform_int_distribution<int>(0, 4)(rng) != 0;
            db->execute(updateStatement(c));
        }
        // Fixed before the loop, so the cards added in it do not raise the number. At 1 % a pass,
        // 20,000 cards become roughly 54,000 after 100 passes.
        const size_t added = std::max<size_t>(1, all.size() / 100);
        for (size_t k = 0; k < added; ++k) {
            // The current size is the next unused number, as the cards are numbered from 0 without
            // gaps.
            all.push_back(newCard(rng, int(all.size())));
            db->insertRow(QStringLiteral("Details"), rowOf(all.back()));
        }
        db->commitPending();
        // The last pass is reported even if it is not a tenth one; at 100 passes it is printed
        // once.
        if (pass % 10 == 0 || pass == passes)
            report(pass, *db);
    }
    {
        // How many rows grew out of their pages (and live where a pointer leads).
        auto& e = static_cast<Engine&>(*db);
        size_t moved = 0;
        // A row counts as moved when the place it is stored differs from the place its pointer
        // gives.
        for (const auto& r : e.storedRows(e.table(QStringLiteral("Details"))))
            moved += r.place == r.pointer ? 0 : 1;
        std::printf("rows away from their first page: %zu of %zu\n", moved, all.size());
    }
    // Closed first, so the checker reads the finished file and not one still held open here.
    db.reset();
    const CheckReport check = checkDatabase(path);
    std::printf("checker: %s\n",
                check.ok() ? "sound" : check.faults.first().toLocal8Bit().constData());
    // The exit status follows the checker alone; the growth ratio does not affect it.
    return check.ok() ? 0 : 1;
}
