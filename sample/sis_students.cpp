/*
 * Makes the sample students and writes them to a new SIS file. awkwardStudents gives a fixed list
 * of edge cases, each built by make and then altered where needed, and generateStudents fills up
 * with random ones after them. The random values come from one seeded generator, so the order of
 * draws is part of the result. listedRows states which students count as listed, so callers can
 * work out what to expect from the data.
 */
#include "sample/sis_database.h"

#include <random>

namespace tellavo::sample {
namespace {

// Gives the ordinary values that the awkward students start from, so each case sets only what it
// is about. The candidate number is a 6 followed by the reference's last seven characters:
// "70000001" gives "60000001", eight characters.
SisStudent make(const char* reference, const QString& surname, const QString& first,
                const QString& second, const QString& third, const char* note) {
    SisStudent s;
    s.reference = QString::fromLatin1(reference);
    s.surname = surname;
    s.firstName = first;
    s.secondName = second;
    s.thirdName = third;
    s.dateOfBirth = QStringLiteral("14/02/2012");
    s.candidateNumber = QStringLiteral("6") + QString::fromLatin1(reference).right(7);
    s.addressLine1 = QStringLiteral("12 Banksia Street");
    s.town = QStringLiteral("Fremantle");
    s.postcode = QStringLiteral("6160");
    s.note = QString::fromLatin1(note);
    return s;
}

}  // namespace

// Counts how often the student is listed: once for each udi row with permission -1, provided that
// the roll status, address and year group all qualify. Rows with permissions 0 and -1 give 1, and
// two rows with -1 give 2. The photo flag plays no part.
int SisStudent::listedRows() const {
    const bool listedStatus = rollStatus == QLatin1String("C") ||
                              rollStatus == QLatin1String("E") || rollStatus == QLatin1String("A");
    // The status comparison is case-sensitive, so "c" does not qualify. A Dangling address is
    // excluded just like a Null one.
    if (!listedStatus || address != Address::Present || yearGroup.isNull()) {
        return 0;
    }
    int rows = 0;
    for (const SisUdi& u : udi) {
        rows += u.permission == -1 ? 1 : 0;
    }
    return rows;
}

std::vector<SisStudent> awkwardStudents() {
    std::vector<SisStudent> out;
    const QString e = QLatin1String("");
    // The returned pointer is good only until the next add, since push_back may move the vector's
    // elements. Each case therefore finishes its changes before another student is added.
    auto add = [&](SisStudent s) {
        out.push_back(std::move(s));
        return &out.back();
    };
    add(make("70000001", QStringLiteral("O'Neil"), QStringLiteral("Siobhán"),
             QStringLiteral("Mary"), QStringLiteral("Kate"), "quote in the surname"));
    add(make("70000002", QStringLiteral("Ærøskøbing"), QStringLiteral("Zoë"), QStringLiteral("Åse"),
             e, "letters beyond ASCII"))
        ->town = QStringLiteral("Ærøskøbing");
    add(make("70000003", QStringLiteral("Wiśniewski"), QStringLiteral("Łukasz"), e, e,
             "Polish letters, empty second and third names"));
    add(make("70000004", QStringLiteral("李"), QStringLiteral("小龙"), QString(), QString(),
             "CJK name, NULL second and third names"));
    add(make("70000005", QStringLiteral("D'Arcy-O'Brien"), QStringLiteral("Jean-Luc"), e,
             QStringLiteral("Pierre"), "two quotes, empty second name only"))
        ->addressLine1 = QStringLiteral("Unit 3, 'The Oaks'");
    SisStudent* s = add(make("70000006", QStringLiteral("Nguyen"), QStringLiteral("Minh"),
                             QStringLiteral("Anh"), e, "no address (NULL stuaddrecid)"));
    s->address = SisStudent::Address::Null;
    s = add(make("70000007", QStringLiteral("Taylor"), QStringLiteral("Ben"), e, e,
                 "address record missing"));
    s->address = SisStudent::Address::Dangling;
    add(make("70000008", QStringLiteral("Left"), QStringLiteral("Lucy"), e, e,
             "roll status L: has left"))
        ->rollStatus = QStringLiteral("L");
    add(make("70000009", QStringLiteral("Pending"), QStringLiteral("Paul"), e, e,
             "roll status P: not yet enrolled"))
        ->rollStatus = QStringLiteral("P");
    add(make("70000010", QStringLiteral("Enrolled"), QStringLiteral("Emma"), e, e, "roll status E"))
        ->rollStatus = QStringLiteral("E");
    add(make("70000011", QStringLiteral("Away"), QStringLiteral("Aaron"), e, e, "roll status A"))
        ->rollStatus = QStringLiteral("A");
    add(make("70000012", QStringLiteral("Refused"), QStringLiteral("Rita"), e, e, "permission 0"))
        ->udi = {SisUdi{true, 0}};
    // listedRows gives 2 here, and the rows differ in their photo flag, so the second listing is
    // not a mere repeat of the first.
    add(make("70000013", QStringLiteral("Twice"), QStringLiteral("Tom"), e, e,
             "two fstudentudi rows, both listed"))
        ->udi = {SisUdi{true, -1}, SisUdi{false, -1}};
    // Here the first row has permission 0, so only the second counts and listedRows gives 1.
    add(make("70000014", QStringLiteral("Once"), QStringLiteral("Olive"), e, e,
             "two fstudentudi rows, one with permission 0"))
        ->udi = {SisUdi{true, 0}, SisUdi{true, -1}};
    add(make("70000015", QStringLiteral("Noudi"), QStringLiteral("Nina"), e, e,
             "no fstudentudi row"))
        ->udi.clear();
    add(make("70000016", QStringLiteral("Noyear"), QStringLiteral("Yusuf"), e, e, "no year group"))
        ->yearGroup = QString();
    add(make("70000017", QStringLiteral("Seven"), QStringLiteral("Sam"), e, e,
             "7-character candidate number"))
        ->candidateNumber = QStringLiteral("1234567");
    add(make("70000018", QStringLiteral("Nine"), QStringLiteral("Nora"), e, e,
             "9-character candidate number"))
        ->candidateNumber = QStringLiteral("123456789");
    add(make("70000019", QStringLiteral("Blank"), QStringLiteral("Bella"), e, e,
             "blank candidate number"))
        ->candidateNumber = e;
    // The blank and seven digits make eight characters, the same length as an ordinary number, so
    // a check of length alone does not tell them apart.
    add(make("70000020", QStringLiteral("Leading"), QStringLiteral("Liam"), e, e,
             "candidate number with a leading blank"))
        ->candidateNumber = QStringLiteral(" 7654321");
    add(make("70000021", QStringLiteral("Nophoto"), QStringLiteral("Nadia"), e, e,
             "photo permission off"))
        ->udi = {SisUdi{false, -1}};
    s = add(make("70000022", QStringLiteral("Nullcand"), QStringLiteral("Ned"), e, e,
                 "NULL candidate number, NULL town"));
    s->candidateNumber = QString();
    s->town = QString();
    add(make("70000023", QStringLiteral("lowercase"), QStringLiteral("carl"), e, e,
             "roll status c in lower case: not one of C, E, A"))
        ->rollStatus = QStringLiteral("c");
    return out;
}

// The awkward students come first and count towards options.students. They are not cut off when
// fewer are wanted: with awkward set, asking for 10 still returns all 23, and asking for 100 adds
// 77 random ones.
std::vector<SisStudent> generateStudents(const SisOptions& options) {
    std::vector<SisStudent> out;
    if (options.awkward) {
        out = awkwardStudents();
    }
    static const char* const surnames[] = {
        "Smith",    "Jones",    "Williams", "Brown",  "Wilson", "Taylor",  "Johnson",  "White",
        "Martin",   "Anderson", "Thompson", "Nguyen", "Walker", "Harris",  "Lee",      "Ryan",
        "Robinson", "Kelly",    "King",     "Davies", "Wright", "Murphy",  "Mitchell", "Chen",
        "Patel",    "Singh",    "Clarke",   "Young",  "Scott",  "Campbell"};
    static const char* const firsts[] = {
        "Oliver", "Charlotte", "Jack",  "Olivia", "William", "Ava",   "Noah",   "Mia",
        "Thomas", "Amelia",    "James", "Isla",   "Lucas",   "Grace", "Ethan",  "Chloe",
        "Henry",  "Sophie",    "Leo",   "Ruby",   "Archie",  "Zara",  "Hamish", "Matilda"};
    static const char* const streets[] = {"Hay Street",      "Marine Parade",
                                          "Canning Highway", "Stirling Road",
                                          "Walcott Street",  "Scarborough Beach Road"};
    static const char* const towns[] = {"Perth",      "Fremantle", "Joondalup", "Mandurah",
                                        "Rockingham", "Midland",   "Armadale",  "Subiaco"};
    // The standard fixes mt19937's sequence for a given seed. An added, removed or moved draw
    // below changes the values that follow it, for later students too.
    std::mt19937 random(options.seed);
    // The list is taken by reference so that it stays an array and sizeof yields its length; as a
    // pointer it would give a wrong count. With 30 surnames the index runs from 0 to 29.
    auto pick = [&](auto& list) {
        return QString::fromUtf8(list[random() % (sizeof list / sizeof list[0])]);
    };
    // A negative number of students counts as 0.
    const int wanted = std::max<int>(options.students, 0);
    for (int i = static_cast<int>(out.size()); i < wanted; ++i) {
        SisStudent s;
        // i goes on from the awkward students, so after 23 of them the first reference is 100023.
        // These six-digit references stay clear of the eight-digit ones above.
        s.reference = QString::number(100000 + i);
        s.surname = pick(surnames);
        s.firstName = pick(firsts);
        // The second draw happens only when a name is wanted, so students use different numbers of
        // draws.
        s.secondName = random() % 3 == 0 ? QString() : pick(firsts);
        s.thirdName = random() % 5 == 0 ? pick(firsts) : QLatin1String("");
        // The day stops at 28, which makes the date valid in every month. Day and month are padded
        // to two digits, as in "05/03/2011", and the years run from 2007 to 2018.
        s.dateOfBirth = QStringLiteral("%1/%2/%3")
                            .arg(1 + random() % 28, 2, 10, QLatin1Char('0'))
                            .arg(1 + random() % 12, 2, 10, QLatin1Char('0'))
                            .arg(2007 + random() % 12);
        // Padding i to seven digits keeps the number unique and eight characters long: 23 gives
        // "50000023".
        s.candidateNumber = QStringLiteral("5%1").arg(i, 7, 10, QLatin1Char('0'));
        // One draw is shared by the tests below: on average 1 in 20 gets L, 1 in 20 gets E and the
        // other 18 get C. Status A comes only from the awkward students.
        const unsigned roll = random() % 20;
        s.rollStatus = roll == 0   ? QStringLiteral("L")
                       : roll == 1 ? QStringLiteral("E")
                                   : QStringLiteral("C");
        s.yearGroup = QStringLiteral("Year %1").arg(7 + random() % 6);
        s.addressLine1 = QStringLiteral("%1 %2").arg(1 + random() % 200).arg(pick(streets));
        s.town = pick(towns);
        s.postcode = QString::number(6000 + random() % 200);
        // The braces fix the order of the two draws, photo before permission. About 1 in 10 has no
        // photo permission, and about 1 in 25 gets permission 0 and so is not listed.
        s.udi = {SisUdi{random() % 10 != 0, random() % 25 == 0 ? 0 : -1}};
        out.push_back(std::move(s));
    }
    return out;
}

// The returned students carry the recid values that addStudents filled in, so a caller can match
// them to the rows in the file. An existing file at path makes create throw before anything is
// written.
std::vector<SisStudent> writeSampleSis(const QString& path, const SisOptions& options) {
    std::vector<SisStudent> students = generateStudents(options);
    SisDatabase db = SisDatabase::create(path);
    db.addStudents(students);
    return students;
}

}  // namespace tellavo::sample
