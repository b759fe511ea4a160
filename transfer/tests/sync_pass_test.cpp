// Whole runs of the Connect action and the synchronisation pass on real
// parts: the sample SIS through unixODBC, a Patron.mdb made by our engine, a
// registry file, a photo folder and the error log in the working folder.
#include "jet/database.h"
#include "log/error_log.h"
#include "settings/registry.h"
#include "testing/file_system_probes.h"
#include "testing/pass/pass_rig.h"
#include "testing/sample_files.h"
#include "testing/sis/sis_fixture.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

namespace tellavo::transfer {
namespace {

using testing::CardFor;
using testing::CardLines;
using testing::CardRow;
using testing::CardSettings;
using testing::PassRig;
using testing::Student;

// Student's own defaults supply every value but the reference, and change runs last, so it can
// override whatever was set before it. An empty std::function is skipped, since calling one would
// throw.
Student S(const QString& reference, std::function<void(Student&)> change = {}) {
    Student s;
    s.reference = reference;
    if (change) {
        change(s);
    }
    return s;
}

// The card a student would have if nothing differed, with changes laid over it. A case therefore
// names just the columns where the stored card departs from the SIS, and those columns are what
// make the pass count it as modified or not.
CardRow Card(const Student& s, CardRow changes = {}) {
    return testing::With(CardFor(s), changes);
}

// The rows of S001..S003 as CardFor stores them and as the pass writes them.
const char* const kS001 = "S001|Smith|Anna  |01/04/2010|1 High Street|Lowton|LT1 1AA|Year 7|";
// Stops after Field9 on purpose: when a card number is issued, ",Field10 = '...'" goes between
// this part and the flags. Field3 joins first, second and third name with blanks even where they
// are empty, so "Anna" alone becomes "Anna" and two blanks.
const QString kUpdateS001 = QStringLiteral(
    "update Details set Field2 = 'Smith',Field3 = 'Anna  ',Field4 = '01/04/2010',Field5 = '1 High "
    "Street',Field6 = 'Lowton',Field7 = 'LT1 1AA',Field8 = 'Year 7',Field9 = ''");
// Fits only a student without photo permission whose card ends up not queued. Cases with
// PhotoConsent = -1 or queued = -1 spell out their own ending.
const QString kFlagsNotQueued =
    QStringLiteral(",ParentConsent = yes ,PhotoConsent = 0,queued = 0 where field1 = 'S001'");

// Plain joining with no separator added: start ends in "|" after the year, and rest goes on with
// field9, field10, PhotoConsent, ParentConsent, queued and Dateordered. So "|C9|0|1|0|" means no
// candidate number, card number C9, no photo consent, parent consent given, not queued and no
// order date.
QString Row(const char* start, const char* rest) {
    return QString::fromUtf8(start) + QString::fromUtf8(rest);
}

// A pass over cards already stored; fields left out are empty (no cards, no
// statements, no log lines, settings as they are), none inserted or modified.
struct PassCase {
    // Becomes part of the test's name, so it must be unique among the cases and made of letters
    // and digits; GoogleTest refuses duplicates.
    const char* name = "";
    std::vector<Student> students = {};
    std::vector<CardRow> cards = {};  // stored before the pass
    // Applied to the rig's settings before Prepare; an empty function leaves them alone.
    std::function<void(CardSettings&)> settings = {};
    // Holds updates alone: a card that is inserted adds no statement, so a case with new students
    // only expects this list to be empty.
    QStringList statements = {};  // exactly as sent
    // The two counts are checked through the closing message box, not through a value the pass
    // returns.
    qint32 inserted = 0;
    qint32 modified = 0;
    QStringList rowsAfter = {};  // every Details row, in the order stored
    QStringList logLines = {};
    // The counter starts at 1000 unless the case sets lastno, so the default says that no number
    // was issued.
    const char* lastnoAfter = "1000";
};

void AutogenerateOn(CardSettings& s) {
    s.autogenerate = true;
}

std::vector<PassCase> AllPassCases() {
    const Student s1 = S("S001");
    const QString empty;
    std::vector<PassCase> cases;
    cases.push_back({.name = "NewStudentInserted",
                     .students = {s1},
                     .inserted = 1,
                     .modified = 0,
                     .rowsAfter = {Row(kS001, "||0|1|0|")}});
    // The number is header, counter plus one, footer: "AB" + 1001 + "-Z". Only the bare 1001 goes
    // back into the counter.
    cases.push_back({.name = "NewStudentGetsNextCardNumber",
                     .students = {s1},
                     .settings =
                         [](CardSettings& s) {
                             s.autogenerate = true;
                             s.header = QStringLiteral("AB");
                             s.footer = QStringLiteral("-Z");
                         },
                     .inserted = 1,
                     .modified = 0,
                     .rowsAfter = {Row(kS001, "|AB1001-Z|0|1|0|")},
                     .lastnoAfter = "1001"});
    // The update goes out even though no value differs, but it is not counted. The card already
    // has number C9, so issuing is skipped: no Field10 in the statement, and the counter stays at
    // 1000.
    cases.push_back({.name = "UnchangedCardIsUpdatedButNotCounted",
                     .students = {s1},
                     .cards = {Card(s1, {{"field10", QStringLiteral("C9")}})},
                     .settings = AutogenerateOn,
                     .statements = {kUpdateS001 + kFlagsNotQueued},
                     .inserted = 0,
                     .modified = 0,
                     .rowsAfter = {Row(kS001, "|C9|0|1|0|")}});
    cases.push_back({.name = "ChangedTownIsWrittenAndCounted",
                     .students = {s1},
                     .cards = {Card(s1, {{"field6", QStringLiteral("Oldtown")}})},
                     .statements = {kUpdateS001 + kFlagsNotQueued},
                     .inserted = 0,
                     .modified = 1,
                     .rowsAfter = {Row(kS001, "||0|1|0|")}});
    // The lookup and the WHERE clause match s001 against S001, while the comparison for the count
    // is sensitive to capitals. The statement does not set field1, so the stored s001 stays and
    // the difference is still there after the pass.
    cases.push_back(
        {.name = "ReferenceDifferingInCapitalsFoundKeptAndCounted",
         .students = {s1},
         .cards = {Card(s1, {{"field1", QStringLiteral("s001")}})},
         .statements = {kUpdateS001 + kFlagsNotQueued},
         .inserted = 0,
         .modified = 1,
         .rowsAfter = {QStringLiteral("s001|Smith|Anna  |01/04/2010|1 High Street|Lowton|LT1 "
                                      "1AA|Year 7|||0|1|0|")}});
    cases.push_back({.name = "SurnameDifferingInCapitalsCounted",
                     .students = {s1},
                     .cards = {Card(s1, {{"field2", QStringLiteral("SMITH")}})},
                     .statements = {kUpdateS001 + kFlagsNotQueued},
                     .inserted = 0,
                     .modified = 1,
                     .rowsAfter = {Row(kS001, "||0|1|0|")}});
    const Student cand =
        S("S001", [](Student& s) { s.candidateNumber = QStringLiteral("CAND0001"); });
    // No card has field1 S001, so the eight-character candidate number is tried, and it matches
    // cand0001 regardless of capitals. The card then takes two statements, first the new key and
    // then the ordinary update, which finds it by that key; together they count as one modified
    // record.
    cases.push_back(
        {.name = "FoundByCandidateNumberIsReKeyedUpdatedAndCounted",
         .students = {cand},
         .cards = {Card(
             cand, {{"field1", QStringLiteral("OLD1")}, {"field9", QStringLiteral("cand0001")}})},
         .statements = {QStringLiteral(
                            "update Details set field1 = 'S001' where field9 = 'CAND0001'"),
                        QStringLiteral(
                            "update Details set Field2 = 'Smith',Field3 = 'Anna  ',Field4 = "
                            "'01/04/2010',Field5 = '1 High Street',Field6 = 'Lowton',Field7 = 'LT1 "
                            "1AA',Field8 = 'Year 7',Field9 = 'CAND0001'") +
                            kFlagsNotQueued},
         .inserted = 0,
         .modified = 1,
         .rowsAfter = {Row(kS001, "CAND0001||0|1|0|")}});
    // The step fails in the queue rule after the re-keying: that stays done.
    const Student candPhoto = S("S001", [](Student& s) {
        // Photo permission is what brings in the photo test, and that test fails when no
        // photo-naming column is set. Without it the queue rule would pass and the case would not
        // reach its failure.
        s.candidateNumber = QStringLiteral("CAND0001");
        s.photo = true;
    });
    // Only the re-keying statement is sent and the card shows S001 afterwards, yet modified stays
    // 0 because the failure comes before counting. The log line ends in a blank since the card
    // number, its last value, is empty.
    cases.push_back({.name = "ReKeyingStaysDoneWhenTheStepFailsLater",
                     .students = {candPhoto},
                     .cards = {Card(candPhoto, {{"field1", QStringLiteral("OLD1")}})},
                     .settings =
                         [](CardSettings& s) {
                             s.autoQueue = true;
                             s.imageNamedByField = QString();
                         },
                     .statements = {QStringLiteral(
                         "update Details set field1 = 'S001' where field9 = 'CAND0001'")},
                     .inserted = 0,
                     .modified = 0,
                     .rowsAfter = {Row(kS001, "CAND0001||1|1|0|")},
                     .logLines = {QStringLiteral(
                         "Error inserting into Velmora Smith Anna   01/04/2010 S001 CAND0001 1 "
                         "High Street Lowton LT1 1AA Year 7 ")}});
    // The leading blank is one of the eight characters. Trimming before the length test would
    // leave seven, and the number would not be looked up at all.
    const Student lead =
        S("S001", [](Student& s) { s.candidateNumber = QStringLiteral(" CAND001"); });
    // Here field9 already agrees exactly and only field1 differs, so the count of 1 comes from the
    // changed key alone.
    cases.push_back(
        {.name = "EightCharacterCandidateNumberLookedUpWithItsLeadingBlank",
         .students = {lead},
         .cards = {Card(lead, {{"field1", QStringLiteral("OLD1")}})},
         .statements = {QStringLiteral(
                            "update Details set field1 = 'S001' where field9 = ' CAND001'"),
                        QStringLiteral(
                            "update Details set Field2 = 'Smith',Field3 = 'Anna  ',Field4 = "
                            "'01/04/2010',Field5 = '1 High Street',Field6 = 'Lowton',Field7 = 'LT1 "
                            "1AA',Field8 = 'Year 7',Field9 = ' CAND001'") +
                            kFlagsNotQueued},
         .inserted = 0,
         .modified = 1,
         .rowsAfter = {Row(kS001, " CAND001||0|1|0|")}});
    // Candidate numbers the lookup passes over: seven characters, nine characters, and eight that
    // are all blank. The card OLD1 holds the very same number in field9, yet it is left as it is
    // and a second card is inserted for S001.
    for (const char* number : {"CAND001", "CAND00001", "        "}) {
        const Student other =
            S("S001", [number](Student& s) { s.candidateNumber = QString::fromUtf8(number); });
        const QString n = QString::fromUtf8(number);
        // The blank test comes first because eight blanks would otherwise fall through to the last
        // name. Another length added to the list would also be called NineCharactersNotTried, and
        // the duplicate name would stop the suite.
        cases.push_back(
            {.name = n.trimmed().isEmpty() ? "EightBlanksNotTried"
                     : n.size() == 7       ? "SevenCharactersNotTried"
                                           : "NineCharactersNotTried",
             .students = {other},
             .cards = {Card(other, {{"field1", QStringLiteral("OLD1")}})},
             .inserted = 1,
             .modified = 0,
             .rowsAfter = {QStringLiteral("OLD1|Smith|Anna  |01/04/2010|1 High Street|Lowton|LT1 "
                                          "1AA|Year 7|") +
                               n + QStringLiteral("||0|1|0|"),
                           Row(kS001, number) + QStringLiteral("||0|1|0|")}});
    }
    // A card number of nothing but white space counts as missing, just like an empty one. Both get
    // 1001, and filling the number in does not by itself make the record count as modified.
    for (const char* blank : {"", " \t\r\n "}) {
        cases.push_back(
            {.name =
                 *blank ? "BlankCardNumberReplacedWhenIssuing" : "EmptyCardNumberFilledWhenIssuing",
             .students = {s1},
             .cards = {Card(s1, {{"field10", QString::fromUtf8(blank)}})},
             .settings = AutogenerateOn,
             .statements = {kUpdateS001 + QStringLiteral(",Field10 = '1001'") + kFlagsNotQueued},
             .inserted = 0,
             .modified = 0,
             .rowsAfter = {Row(kS001, "|1001|0|1|0|")},
             .lastnoAfter = "1001"});
    }
    // The queue rule sees field10 as stored, before this pass's number; a new
    // card is judged with its number already set.
    auto queueOnCardNumber = [](CardSettings& s) {
        // With these settings a card without a number is not queued and one with a number is, so
        // the queued flag shows which state of field10 the rule was given.
        s.autogenerate = true;
        s.autoQueue = true;
        s.requiredCustomFields = QStringLiteral("01");
    };
    // One statement carries both Field10 = '1001' and queued = 0: the number is written, but the
    // rule had already judged the stored empty field.
    cases.push_back(
        {.name = "QueueRuleJudgesStoredCardBeforeItsNewNumber",
         .students = {s1},
         .cards = {Card(s1, {{"field10", empty}})},
         .settings = queueOnCardNumber,
         .statements = {kUpdateS001 + QStringLiteral(",Field10 = '1001'") + kFlagsNotQueued},
         .inserted = 0,
         .modified = 0,
         .rowsAfter = {Row(kS001, "|1001|0|1|0|")},
         .lastnoAfter = "1001"});
    // Same settings and same number as the case before, but the last flag is 1, since the row
    // being inserted already held 1001 when it was judged.
    cases.push_back({.name = "QueueRuleJudgesNewCardWithItsNumber",
                     .students = {s1},
                     .settings = queueOnCardNumber,
                     .inserted = 1,
                     .modified = 0,
                     .rowsAfter = {Row(kS001, "|1001|0|1|1|")},
                     .lastnoAfter = "1001"});
    cases.push_back({.name = "EmptyCardNumberKeptWithoutAutogenerate",
                     .students = {s1},
                     .cards = {Card(s1, {{"field10", empty}})},
                     .statements = {kUpdateS001 + kFlagsNotQueued},
                     .inserted = 0,
                     .modified = 0,
                     .rowsAfter = {Row(kS001, "||0|1|0|")}});
    const Student moved = S("S001", [](Student& s) { s.town = QStringLiteral("Newton"); });
    const QString updateMoved = QStringLiteral(
        "update Details set Field2 = 'Smith',Field3 = 'Anna  ',Field4 = '01/04/2010',Field5 = '1 "
        "High Street',Field6 = 'Newton',Field7 = 'LT1 1AA',Field8 = 'Year 7',Field9 = ''");
    // The second listing is still compared with the row as it was before the pass: town Lowton and
    // no card number. So it is counted again and given another number; 1002 overwrites 1001, which
    // is used up, and modified is 2 for a single card.
    cases.push_back(
        {.name = "StudentListedTwiceWithCardComparesAgainstStoredRowTwice",
         .students = {moved, moved},
         .cards = {Card(s1, {{"field10", empty}})},
         .settings = AutogenerateOn,
         .statements = {updateMoved + QStringLiteral(",Field10 = '1001'") + kFlagsNotQueued,
                        updateMoved + QStringLiteral(",Field10 = '1002'") + kFlagsNotQueued},
         .inserted = 0,
         .modified = 2,
         .rowsAfter = {QStringLiteral("S001|Smith|Anna  |01/04/2010|1 High Street|Newton|LT1 "
                                      "1AA|Year 7||1002|0|1|0|")},
         .lastnoAfter = "1002"});
    // Unlike a card that was there before the pass, one inserted during it is seen with its new
    // values by the second listing. It finds number 1001 and no difference, so it sends an update,
    // issues nothing and counts nothing.
    cases.push_back({.name = "StudentListedTwiceWithoutCardInsertsOnceThenFindsIt",
                     .students = {s1, s1},
                     .settings = AutogenerateOn,
                     .statements = {kUpdateS001 + kFlagsNotQueued},
                     .inserted = 1,
                     .modified = 0,
                     .rowsAfter = {Row(kS001, "|1001|0|1|0|")},
                     .lastnoAfter = "1001"});
    // The town really contains two quotes in a row. Each is doubled in the statement, giving four,
    // and the stored value must come back with two. The reference has a quote as well, to cover
    // the WHERE clause.
    const Student quoted = S("S'01", [](Student& s) {
        s.surname = QStringLiteral("O'Brien");
        s.town = QStringLiteral("St Mary''s");
    });
    // A new card is not written through a statement, so its quote must be stored as it is, without
    // doubling.
    const Student quotedNew = S("N'02", [](Student& s) { s.surname = QStringLiteral("D'Arcy"); });
    cases.push_back(
        {.name = "QuotesDoubledInLiteralsAndStoredUnchanged",
         .students = {quoted, quotedNew},
         .cards = {Card(quoted, {{"field2", QStringLiteral("O'Brian")}})},
         .statements = {QStringLiteral(
             "update Details set Field2 = 'O''Brien',Field3 = 'Anna  ',Field4 = "
             "'01/04/2010',Field5 = '1 High Street',Field6 = 'St Mary''''s',Field7 = "
             "'LT1 1AA',Field8 = 'Year 7',Field9 = '',ParentConsent = yes ,PhotoConsent "
             "= 0,queued = 0 where field1 = 'S''01'")},
         .inserted = 1,
         .modified = 1,
         .rowsAfter = {
             QStringLiteral("S'01|O'Brien|Anna  |01/04/2010|1 High Street|St Mary''s|LT1 1AA|Year "
                            "7|||0|1|0|"),
             QStringLiteral("N'02|D'Arcy|Anna  |01/04/2010|1 High Street|Lowton|LT1 1AA|Year "
                            "7|||0|1|0|")}});
    // A reference that would widen the WHERE clause if it were not quoted
    // reaches only its own card; S001, not listed, is left alone.
    const Student sly =
        S("S001' or 'a'='a", [](Student& s) { s.surname = QStringLiteral("Back\\slash \"Jr\""); });
    // Doubling the quotes turns the whole reference into one literal, while the backslash and the
    // double quotes go through unchanged. S001 is stored with surname Smith, so an update reaching
    // beyond its own card would show in the first expected row.
    cases.push_back(
        {.name = "ValueThatLooksLikeSqlStaysALiteral",
         .students = {sly},
         .cards = {Card(s1), Card(sly, {{"field2", QStringLiteral("Old")}})},
         .statements = {QStringLiteral(
             "update Details set Field2 = 'Back\\slash \"Jr\"',Field3 = 'Anna  ',Field4 "
             "= '01/04/2010',Field5 = '1 High Street',Field6 = 'Lowton',Field7 = 'LT1 "
             "1AA',Field8 = 'Year 7',Field9 = '',ParentConsent = yes ,PhotoConsent = "
             "0,queued = 0 where field1 = 'S001'' or ''a''=''a'")},
         .inserted = 0,
         .modified = 1,
         .rowsAfter = {Row(kS001, "||0|1|0|"),
                       QStringLiteral("S001' or 'a'='a|Back\\slash \"Jr\"|Anna  |01/04/2010|1 High "
                                      "Street|Lowton|LT1 1AA|Year 7|||0|1|0|")}});
    // Ł lies outside Latin-1 while Ö and ë are inside it, so a conversion through Latin-1 anywhere
    // on the way would spoil the third name. With no second name, two blanks stand between Zoë and
    // Łucja.
    const Student accented = S("S009", [](Student& s) {
        s.surname = QStringLiteral("Öztürk");
        s.firstName = QStringLiteral("Zoë");
        s.thirdName = QStringLiteral("Łucja");
    });
    cases.push_back(
        {.name = "NonAsciiNamesStoredUnchanged",
         .students = {accented},
         .inserted = 1,
         .modified = 0,
         .rowsAfter = {QStringLiteral("S009|Öztürk|Zoë  Łucja|01/04/2010|1 High Street|Lowton|LT1 "
                                      "1AA|Year 7|||0|1|0|")}});
    // The stored queued flag is carried over as -1 when the queue rule is not switched on,
    // ParentConsent is set to yes whatever it was, and Dateordered is not in the statement and so
    // keeps its date. None of the three enters the comparison.
    cases.push_back(
        {.name = "ParentConsentAndQueuedDifferencesNotCounted",
         .students = {s1},
         .cards = {Card(s1, {{"ParentConsent", false},
                             {"queued", true},
                             {"Dateordered", QStringLiteral("2024-02-15")}})},
         .statements =
             {kUpdateS001 +
              QStringLiteral(
                  ",ParentConsent = yes ,PhotoConsent = 0,queued = -1 where field1 = 'S001'")},
         .inserted = 0,
         .modified = 0,
         .rowsAfter = {Row(kS001, "||0|1|1|2024-02-15")}});
    // Permission is the only difference from the stored card. It is sent as -1 and read back as 1
    // in the row, and unlike ParentConsent it does make the record count as modified.
    const Student consenting = S("S001", [](Student& s) { s.photo = true; });
    cases.push_back(
        {.name = "PhotoConsentDifferenceCounted",
         .students = {consenting},
         .cards = {Card(s1)},
         .statements =
             {kUpdateS001 +
              QStringLiteral(
                  ",ParentConsent = yes ,PhotoConsent = -1,queued = 0 where field1 = 'S001'")},
         .inserted = 0,
         .modified = 1,
         .rowsAfter = {Row(kS001, "||1|1|0|")}});
    // lastno of letters: the two students who need a number are logged, in the
    // order listed; the new row begun for the first is dropped, so the second
    // one's lookup neither writes it nor fails on it.
    const Student s2 = S("S002");
    const Student s3 = S("S003");
    // S002 needs a number for a new card and S003 for a stored one, so both paths meet the
    // unreadable counter. S001 comes last with number C1 and must still be updated, which shows
    // that the failures before it left nothing behind.
    cases.push_back(
        {.name = "CounterOfLettersFailsOnlyStudentsNeedingANumber",
         .students = {s2, s3, s1},
         .cards = {Card(s3, {{"field10", empty}}), Card(s1, {{"field10", QStringLiteral("C1")}})},
         .settings =
             [](CardSettings& s) {
                 s.autogenerate = true;
                 s.lastno = QStringLiteral("abc");
             },
         .statements = {kUpdateS001 + kFlagsNotQueued},
         .inserted = 0,
         .modified = 0,
         .rowsAfter =
             {QStringLiteral(
                  "S003|Smith|Anna  |01/04/2010|1 High Street|Lowton|LT1 1AA|Year 7|||0|1|0|"),
              Row(kS001, "|C1|0|1|0|")},
         .logLines =
             {QStringLiteral(
                  "Error inserting into Velmora Smith Anna   01/04/2010 S002  1 High Street "
                  "Lowton LT1 1AA Year 7 "),
              QStringLiteral(
                  "Error inserting into Velmora Smith Anna   01/04/2010 S003  1 High Street "
                  "Lowton LT1 1AA Year 7 ")},
         .lastnoAfter = "abc"});
    return cases;
}

// GoogleTest finds this by the argument's namespace and prints the case's name on a failure;
// without it, it would dump the bytes of the struct.
void PrintTo(const PassCase& c, std::ostream* os) {
    *os << c.name;
}

class PassCases : public ::testing::TestWithParam<PassCase> {};

TEST_P(PassCases, WritesCardsSendsStatementsAndCounts) {
    const PassCase& c = GetParam();
    PassRig rig;
    rig.students = c.students;
    rig.cards = c.cards;
    if (c.settings) {
        c.settings(rig.settings);
    }
    // The rig's students, cards and settings must be filled in by now, since Prepare sets up the
    // run from them.
    rig.Prepare();
    ASSERT_TRUE(rig.Run());

    EXPECT_EQ(rig.statements, c.statements);
    // PassBoxes builds the expected boxes from the log lines and the two counts, so a failure that
    // is logged but not shown, or shown but not logged, is caught here.
    EXPECT_EQ(rig.services.boxes(), testing::PassBoxes(c.logLines, c.inserted, c.modified));
    EXPECT_EQ(rig.logLines(), c.logLines);
    EXPECT_EQ(CardLines(rig.cardsAfter()), c.rowsAfter);
    EXPECT_EQ(rig.lastno(), QString::fromUtf8(c.lastnoAfter));
    // The rows can read back correctly from a file whose pages or indexes are damaged, so the
    // database's structure is checked separately.
    const jet::CheckReport report = jet::checkDatabase(rig.mdbPath());
    EXPECT_TRUE(report.ok()) << report.faults.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Pass, PassCases, ::testing::ValuesIn(AllPassCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// S001 has a card and S002 has none, so the missing column is met on both the update and the
// insert path. Each student fails alone and the pass still reaches its closing message with both
// counts at 0.
TEST(SyncPass, MissingDetailsColumnFailsEveryStudentAndWritesNothing) {
    PassRig rig;
    const Student s1 = S("S001");
    // Two characters are too few for a lookup by candidate number, so S002 goes down the insert
    // path. The value shows in its log line between the reference and the address.
    const Student s2 = S("S002", [](Student& s) { s.candidateNumber = QStringLiteral("C2"); });
    rig.students = {s1, s2};
    rig.cards = {Card(s1)};
    rig.cardsWithoutPhotoConsent = true;
    rig.Prepare();
    ASSERT_TRUE(rig.Run());
    EXPECT_TRUE(rig.statements.isEmpty());
    EXPECT_EQ(rig.logLines(),
              QStringList({QStringLiteral("Error inserting into Velmora Smith Anna   01/04/2010 "
                                          "S001  1 High Street Lowton LT1 1AA Year 7 "),
                           QStringLiteral("Error inserting into Velmora Smith Anna   01/04/2010 "
                                          "S002 C2 1 High Street Lowton LT1 1AA Year 7 ")}));
    EXPECT_EQ(rig.services.boxes().last(),
              QStringLiteral("information: Update complete, 0 new Records Inserted, 0 Records "
                             "Modified"));
    EXPECT_EQ(rig.cardsAfter().size(), 1u);
    EXPECT_TRUE(jet::checkDatabase(rig.mdbPath()).ok());
}

// The flag takes two routes: for the stored card it is queued = -1 in the statement, for the new
// one it is set in the inserted row. Both must end as 1 in the table.
TEST(SyncPass, QueueRuleDecidesFlagOfUpdatedAndInsertedCards) {
    PassRig rig;
    const Student s1 = S("S001");
    const Student s2 = S("S002");
    rig.students = {s1, s2};
    rig.cards = {Card(s1, {{"field10", QStringLiteral("C1")}})};
    rig.settings.autoQueue = true;
    rig.settings.photoRequired = true;
    rig.Prepare();
    // Each file bears its student's reference as its name, which is how the photo test finds it.
    // The folder comes from the prepared rig, so the files are made after Prepare and before Run.
    testing::MakeFile(rig.photoFolder() + QStringLiteral("S001.jpg"));
    testing::MakeFile(rig.photoFolder() + QStringLiteral("S002.jpg"));
    ASSERT_TRUE(rig.Run());
    EXPECT_EQ(rig.statements,
              QStringList({kUpdateS001 + QStringLiteral(",ParentConsent = yes ,PhotoConsent = "
                                                        "0,queued = -1 where field1 = 'S001'")}));
    EXPECT_EQ(CardLines(rig.cardsAfter()),
              QStringList({Row(kS001, "|C1|0|1|1|"),
                           QStringLiteral("S002|Smith|Anna  |01/04/2010|1 High Street|Lowton|LT1 "
                                          "1AA|Year 7|||0|1|1|")}));
}

TEST(SyncPass, SampleAwkwardStudentsAreAllTransferred) {
    // The sample SIS's awkward students: quotes, letters beyond ASCII and CJK,
    // empty and NULL names, unlisted roll statuses, one student listed twice.
    PassRig rig(0, true);
    rig.settings.autogenerate = true;
    rig.Prepare();
    ASSERT_TRUE(rig.Run());
    EXPECT_TRUE(rig.logLines().isEmpty()) << rig.logText().toStdString();

    // Keyed by reference, so a student listed twice has one entry, just as one card is expected.
    // Students whose roll status keeps them out of the listing have no rows and are left out.
    QMap<QString, const sample::SisStudent*> listed;
    for (const sample::SisStudent& s : rig.sis().students()) {
        if (s.listedRows() > 0) {
            listed.insert(s.reference, &s);
        }
    }
    // The panel counts rows, not students: the student listed twice adds two here but only one
    // card below.
    ASSERT_TRUE(rig.panel.lineEvents.contains(
        QStringLiteral("done 2: - Data Collected, %1 Records gathered")
            .arg(rig.sis().listedRowCount())));
    const testing::CardTable cards = rig.cardsAfter();
    ASSERT_EQ(cards.size(), size_t(listed.size()));
    QStringList numbers;
    for (const auto& card : cards) {
        // An unknown reference gives a null pointer, so the assertion has to come before any use
        // of s.
        const sample::SisStudent* s = listed.value(card.value(QStringLiteral("field1")));
        ASSERT_NE(s, nullptr) << card.value(QStringLiteral("field1")).toStdString();
        EXPECT_EQ(card.value(QStringLiteral("field2")), s->surname);
        // Both blanks stay even when a name is empty or NULL, so "Anna" alone is expected as
        // "Anna" followed by two blanks.
        EXPECT_EQ(card.value(QStringLiteral("field3")),
                  s->firstName + u' ' + s->secondName + u' ' + s->thirdName);
        EXPECT_EQ(card.value(QStringLiteral("field5")), s->addressLine1);
        EXPECT_EQ(card.value(QStringLiteral("field6")), s->town);
        EXPECT_EQ(card.value(QStringLiteral("field9")), s->candidateNumber);
        EXPECT_EQ(card.value(QStringLiteral("ParentConsent")), QStringLiteral("1"));
        numbers << card.value(QStringLiteral("field10"));
    }
    numbers.removeDuplicates();
    EXPECT_EQ(numbers.size(), cards.size());  // one number per card, none issued twice
    // The counter moves once per card, not once per listed row: the second listing finds the
    // number already on the card. A second number would leave the counter one too high even though
    // the card numbers were all different.
    EXPECT_EQ(rig.lastno(), QString::number(1000 + qsizetype(cards.size())));
    // The student listed twice differs in photo permission between the rows.
    EXPECT_EQ(rig.services.boxes().last(),
              QStringLiteral("information: Update complete, %1 new Records Inserted, 1 Records "
                             "Modified")
                  .arg(cards.size()));
}

// The step is 100 divided by the number of students with the remainder dropped, so 7 students give
// 14 and the bar ends at 98. From 101 students on the step is 0 and the bar never moves.
struct ProgressCase {
    int students;
    int step;
    int finalPosition;
};

void PrintTo(const ProgressCase& c, std::ostream* os) {
    *os << c.students << " students";
}

class ProgressSteps : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressSteps, BarAdvancesOncePerStudentByHundredDividedByCount) {
    const ProgressCase& c = GetParam();
    PassRig rig;
    // Padded to four digits, P0000 onwards, so the references are distinct and each student
    // becomes a new card; the closing message relies on that.
    for (int i = 0; i < c.students; ++i) {
        rig.students.push_back(S(QStringLiteral("P%1").arg(i, 4, 10, QChar(u'0'))));
    }
    rig.Prepare();
    ASSERT_TRUE(rig.Run());
    QStringList bar;
    int position = 0;
    // Builds one event per student, even where the position does not change: 101 students give
    // "bar 0" 101 times, and none give no events. The cap at 100 mirrors the bar's own limit.
    for (int i = 0; i < c.students; ++i) {
        position = qMin(100, position + c.step);
        bar << QStringLiteral("bar %1").arg(position);
    }
    EXPECT_EQ(rig.panel.events.filter(QStringLiteral("bar ")), bar);
    EXPECT_EQ(rig.panel.position, c.finalPosition);
    // Messages are processed twice besides the once for each student, also when there are no
    // students at all.
    EXPECT_EQ(rig.services.processed, 2 + c.students);
    EXPECT_EQ(rig.services.boxes(),
              QStringList(QStringLiteral("information: Update complete, %1 new Records Inserted, "
                                         "0 Records Modified")
                              .arg(c.students)));
    EXPECT_EQ(rig.cardsAfter().size(), size_t(c.students));
}

// Chosen around the division: no students, where dividing would fail; exact results at 1 and 100;
// remainders at 3 and 7; and 101, the first count whose step is 0.
INSTANTIATE_TEST_SUITE_P(Pass, ProgressSteps,
                         ::testing::Values(ProgressCase{0, 0, 0}, ProgressCase{1, 100, 100},
                                           ProgressCase{3, 33, 99}, ProgressCase{7, 14, 98},
                                           ProgressCase{100, 1, 100}, ProgressCase{101, 0, 0}),
                         [](const auto& info) {
                             return "Students" + std::to_string(info.param.students);
                         });

TEST(SyncPass, StatusLinesCursorAndEventsInOrder) {
    PassRig rig;
    rig.students = {S("S001"), S("S002"), S("S003")};
    rig.cards = {Card(S("S002"), {{"field6", QStringLiteral("Oldtown")}})};
    rig.Prepare();
    ASSERT_TRUE(rig.Run());
    EXPECT_EQ(rig.panel.lineEvents,
              QStringList({"show", "progress 1", "done 1: - Connected", "progress 2",
                           "done 2: - Data Collected, 3 Records gathered", "progress 3",
                           "done 3: - Connected ", "progress 4"}));
    // The first eight events are the status lines just checked. After them each student reports
    // its running total before the bar moves, so S003 shows "new 2" although it is the third
    // student.
    EXPECT_EQ(rig.panel.events.mid(8),
              QStringList({"new 1", "bar 33", "changed 1", "bar 66", "new 2", "bar 99"}));
    // Five calls to process are the two outside the loop and one for each of the three students.
    // The closing box must come after them and before the program is ended.
    EXPECT_EQ(rig.services.events,
              QStringList({"cursor: wait", "process", "process", "process", "process", "process",
                           "information: Update complete, 2 new Records Inserted, 1 Records "
                           "Modified",
                           "terminate"}));
}

TEST(SyncPass, StudentFailureIsLoggedReportedAndPassGoesOn) {
    // S001's photo test needs the photo-naming column, which is not set: its
    // new row fails after its card number was issued, and the number stays
    // used up. The next students are transferred.
    PassRig rig;
    rig.students = {S("S001", [](Student& s) { s.photo = true; }), S("S002"), S("S003")};
    rig.cards = {Card(S("S002"), {{"field10", QStringLiteral("C2")}})};
    rig.settings.autogenerate = true;
    // The largest 32-bit value, so the next number wraps round: S001 takes -2147483648 and fails,
    // S002 keeps its C2, and S003 gets -2147483647, where the counter also ends.
    rig.settings.lastno = QStringLiteral("2147483647");
    rig.settings.autoQueue = true;
    rig.settings.imageNamedByField = QString();
    rig.Prepare();
    ASSERT_TRUE(rig.Run());
    const QString values = QStringLiteral(
        "Smith Anna   01/04/2010 S001  1 High Street Lowton LT1 1AA Year 7 -2147483648");
    EXPECT_EQ(rig.logText(),
              QStringLiteral("Error inserting into Velmora ") + values + QStringLiteral("\r\n"));
    // The box runs the values and "log created" together with no blank between them and has two
    // blanks after "student"; the log line has neither oddity, so the two texts are checked
    // separately.
    EXPECT_EQ(rig.services.boxes(),
              QStringList({QStringLiteral("information: Insert Error for student  ") + values +
                               QStringLiteral("log created"),
                           QStringLiteral("information: Update complete, 1 new Records "
                                          "Inserted, 0 Records Modified")}));
    // S002 and S003 have no photo permission, so the queue rule never asks for the missing column
    // and both are queued. S003 is new and therefore sends no statement.
    EXPECT_EQ(rig.statements,
              QStringList({QStringLiteral(
                  "update Details set Field2 = 'Smith',Field3 = 'Anna  ',Field4 = "
                  "'01/04/2010',Field5 = '1 High Street',Field6 = 'Lowton',Field7 = 'LT1 "
                  "1AA',Field8 = 'Year 7',Field9 = '',ParentConsent = yes ,PhotoConsent = "
                  "0,queued = -1 where field1 = 'S002'")}));
    EXPECT_EQ(CardLines(rig.cardsAfter()),
              QStringList({QStringLiteral("S002|Smith|Anna  |01/04/2010|1 High Street|Lowton|LT1 "
                                          "1AA|Year 7||C2|0|1|1|"),
                           QStringLiteral("S003|Smith|Anna  |01/04/2010|1 High Street|Lowton|LT1 "
                                          "1AA|Year 7||-2147483647|0|1|1|")}));
    EXPECT_EQ(rig.lastno(), QStringLiteral("-2147483647"));
    EXPECT_EQ(rig.panel.position, 99);  // the bar advances for a failed student too
    EXPECT_EQ(rig.panel.newRecords, 1);
    EXPECT_TRUE(jet::checkDatabase(rig.mdbPath()).ok());
}

// Three students with card numbers made for them; the first has a card whose
// town is not the SIS's.
void PrepareThreeStudentsOneOfThemWithACard(PassRig& rig) {
    rig.settings.autogenerate = true;
    rig.students = {S(QStringLiteral("S001")), S(QStringLiteral("S002")),
                    S(QStringLiteral("S003"))};
    rig.cards = {
        Card(S(QStringLiteral("S001"), [](Student& s) { s.town = QStringLiteral("Old"); }))};
    // Prepare is called here, so a caller may set only hooks such as onProcess afterwards. A full
    // run inserts two cards, modifies one and issues three numbers, taking the counter from 1000
    // to 1003; S001 needs one too, as its card has none.
    rig.Prepare();
}

// Another program writes the card database while the pass fills its copy:
// the copy is not put in place (that would undo the other program's write),
// so none of the pass's writes is in the file, and every student is reported
// as failed, logged and taken out of the counts. The numbers issued stay used.
TEST(SyncPass, CardDatabaseChangedByAnotherProgramDuringThePassKeepsTheirChange) {
    PassRig rig;
    // This test and the next probe the same property and skip on opposite answers, so on a given
    // system one of them runs and the other is skipped.
    if (tellavo::testing::KeepsOtherWritersOut(rig.root())) {
        GTEST_SKIP() << "no other program can write the card database during the pass here";
    }
    PrepareThreeStudentsOneOfThemWithACard(rig);
    // After the first student, once the pass has begun its copy.
    bool written = false;
    // The hook is also called before the first student, when there is no copy yet, so it waits
    // until the copy's file exists. The flag makes the foreign row go in once; both captured
    // variables outlive Run.
    rig.services.onProcess = [&rig, &written](int) {
        if (!written && QFile::exists(rig.mdbPath() + QStringLiteral(".tellavo-shadow"))) {
            written = true;
            auto other = jet::Database::open(rig.mdbPath());
            other->insertRow(QStringLiteral("Details"),
                             {{QStringLiteral("field1"), QStringLiteral("THEIRS")}});
        }
    };
    ASSERT_TRUE(rig.Run());
    // Without this, a hook that never found the copy would leave the later checks judging a pass
    // nobody disturbed.
    ASSERT_TRUE(written);
    const QStringList boxes = rig.services.boxes();
    ASSERT_EQ(boxes.size(), 4) << boxes.join(u'\n').toStdString();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(boxes[i].startsWith(QStringLiteral("information: Insert Error for student  ")))
            << boxes[i].toStdString();
    }
    EXPECT_EQ(boxes.last(),
              QStringLiteral("information: Update complete, 0 new Records Inserted, 0 Records "
                             "Modified"));
    EXPECT_EQ(rig.logLines().size(), 3);
    ASSERT_EQ(rig.services.diagnostics.size(), 3);
    EXPECT_TRUE(
        rig.services.diagnostics[0].contains(QStringLiteral("another program changed the file")))
        << rig.services.diagnostics[0].toStdString();
    QStringList references;
    for (const auto& card : rig.cardsAfter()) {
        references << card.value(QStringLiteral("field1"));
    }
    references.sort();
    // S001 alone would also be there had the pass written nothing; THEIRS proves that the other
    // program's row survived, and the absence of S002 and S003 that the copy was not put in place.
    // Sorting keeps the order of storage out of it.
    EXPECT_EQ(references, QStringList({QStringLiteral("S001"), QStringLiteral("THEIRS")}));
    EXPECT_FALSE(QFile::exists(rig.mdbPath() + QStringLiteral(".tellavo-shadow")));
    EXPECT_EQ(rig.lastno(), QStringLiteral("1003"));
}

// Where the system keeps other writers out of a file a program has open
// (Windows' sharing rules, which the pass asks for), another program that
// tries to write the card database during the pass is refused, named as
// such, and the pass writes every student.
TEST(SyncPass, AnotherProgramCannotWriteTheCardDatabaseDuringThePass) {
    PassRig rig;
    if (!tellavo::testing::KeepsOtherWritersOut(rig.root())) {
        GTEST_SKIP() << "this system keeps no writer out of an open file";
    }
    PrepareThreeStudentsOneOfThemWithACard(rig);
    QString refusal;
    rig.services.onProcess = [&rig, &refusal](int) {
        // An empty refusal means no attempt has been made yet. Either outcome fills it, so the
        // attempt happens once.
        if (refusal.isEmpty() && QFile::exists(rig.mdbPath() + QStringLiteral(".tellavo-shadow"))) {
            try {
                jet::Database::open(rig.mdbPath())
                    ->insertRow(QStringLiteral("Details"),
                                {{QStringLiteral("field1"), QStringLiteral("THEIRS")}});
                // Reached only if the write went through. The marker stops further attempts and
                // makes the check below fail with a readable text.
                refusal = QStringLiteral("(written)");
            } catch (const std::exception& e) {
                // The error must be caught inside the hook; let out, it would pass up through the
                // running pass and upset the very run being tested.
                refusal = QString::fromUtf8(e.what());
            }
        }
    };
    ASSERT_TRUE(rig.Run());
    EXPECT_TRUE(refusal.contains(QStringLiteral("it is open in another program")))
        << refusal.toStdString();
    EXPECT_EQ(rig.services.boxes(),
              QStringList(QStringLiteral("information: Update complete, 2 new Records Inserted, "
                                         "1 Records Modified")));
    QStringList references;
    for (const auto& card : rig.cardsAfter()) {
        references << card.value(QStringLiteral("field1"));
    }
    references.sort();
    EXPECT_EQ(references, QStringList({QStringLiteral("S001"), QStringLiteral("S002"),
                                       QStringLiteral("S003")}));
    EXPECT_FALSE(QFile::exists(rig.mdbPath() + QStringLiteral(".tellavo-shadow")));
    EXPECT_EQ(rig.lastno(), QStringLiteral("1003"));
}

// A card whose update grows it out of its page moves (into the room of
// another page of the table), and is found again when the same student comes
// later in the pass: by its reference through the index, and, for a card
// re-keyed by its candidate number, by that number again.
TEST(SyncPass, ACardMovedByItsUpdateIsFoundAgainLaterInThePass) {
    PassRig rig;
    // Against the 13 characters of "1 High Street", the first update adds 167 characters and the
    // second another 20, so the row grows on both visits. Different letters show which of the two
    // was written last.
    const QString longer = QString(180, u'a'), longest = QString(200, u'b');
    const Student first = S("S001", [&](Student& s) { s.addressLine1 = longer; });
    const Student again = S("S001", [&](Student& s) { s.addressLine1 = longest; });
    const Student rekeyed = S("S002", [&](Student& s) {
        s.candidateNumber = QStringLiteral("CAND0002");
        s.addressLine1 = longer;
    });
    const Student rekeyedAgain = S("S002", [&](Student& s) {
        s.candidateNumber = QStringLiteral("CAND0002");
        s.addressLine1 = longest;
    });
    std::vector<CardRow> cards = {
        Card(S("S001")),
        Card(S("OLD2", [](Student& s) { s.candidateNumber = QStringLiteral("CAND0002"); }))};
    // The 80 further cards fill the pages around the first two, leaving them too little room to
    // grow where they are.
    for (int i = 0; i < 80; ++i) {
        cards.push_back(Card(S(QStringLiteral("OTHER%1").arg(i, 3, 10, QChar(u'0')))));
    }
    rig.cards = cards;
    // Each student's second listing comes after both cards have grown, so both lookups have to
    // cope with rows that are no longer where they started.
    rig.students = {first, rekeyed, again, rekeyedAgain};
    rig.Prepare();
    ASSERT_TRUE(rig.Run());
    EXPECT_TRUE(rig.logLines().isEmpty()) << rig.services.diagnostics.join(u'\n').toStdString();
    // No insertions means neither second lookup missed its card. All four listings count, as each
    // address differs from the one stored before the pass.
    EXPECT_EQ(rig.services.boxes(),
              QStringList({QStringLiteral("information: Update complete, 0 new Records Inserted, 4 "
                                          "Records Modified")}));
    const testing::CardTable after = rig.cardsAfter();
    EXPECT_EQ(after.size(), cards.size());
    int seen = 0;
    for (const auto& row : after) {
        const QString ref = row.value(QStringLiteral("field1"));
        if (ref == QLatin1String("S001") || ref == QLatin1String("S002")) {
            ++seen;
            // The later listing must win. A leftover of the moved row's earlier state would show
            // here as the 180-letter address.
            EXPECT_EQ(row.value(QStringLiteral("field5")), longest) << ref.toStdString();
        }
        EXPECT_NE(ref, QStringLiteral("OLD2"));
    }
    // The loop checks only the rows it finds, so this makes sure that both cards were there and
    // neither twice.
    EXPECT_EQ(seen, 2);
    // Moving rows touches pages and indexes alike, and a broken link between them need not show
    // when the table is simply read through.
    const jet::CheckReport report = jet::checkDatabase(rig.mdbPath());
    EXPECT_TRUE(report.ok()) << report.faults.join(u'\n').toStdString();
}

}  // namespace
}  // namespace tellavo::transfer
