// The whole pass over card databases shaped as long-lived ones are: the
// Access-made card databases as they are, and Details tables with many more
// columns (a definition that spans pages), enforced relationships to lookup
// tables and from a table of printed cards, defaults and required columns, an
// index over names, a unique index on card numbers, a text column that takes
// no zero-length text, and memo and OLE values in columns the pass never
// names. No Access-made card database has those shapes: the engine makes
// them in a copy of the shared empty Access 2000 database.
//
// After each pass: the summary and the log, every listed student's card once
// with the values written (and the defaults of a new one), every value the
// pass does not write exactly as before, the checker clean (it audits each
// index entry against its row without the key encoder, so the blanks that
// end given names would show if they were keyed), and mdb-export and the npm
// mdb-reader reading every table as the engine reads it.
#include "jet/engine.h"
#include "testing/jet/card_database.h"
#include "testing/jet/file_checks.h"
#include "testing/pass/pass_rig.h"
#include "testing/sample_files.h"

#include <QDate>
#include <QDateTime>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>

namespace tellavo::transfer {
namespace {

using tellavo::testing::TableText;
using testing::CardFor;
using testing::PassRig;
using testing::Student;
using Values = std::vector<std::pair<QString, QVariant>>;
using TextRow = QMap<QString, QString>;  // column to the readers' text form

const QString kNull = QStringLiteral("<NULL>");
// Stands for the date of the run, at midnight, in an expected value.
const QString kToday = QStringLiteral("<today>");

Student S(const QString& reference, std::function<void(Student&)> change = {}) {
    Student s;
    s.reference = reference;
    if (change) {
        change(s);
    }
    return s;
}

// What a case expects of one listed student after the pass.
struct Outcome {
    Student student;
    // Columns besides those the pass writes from the student (field1..field9
    // and the three flags), in the readers' text forms, NULL as kNull.
    TextRow values = {};
    // When set, the student's step is refused for this reason (part of the
    // diagnostic): one log line and box, and the card is as it was before
    // the pass, or absent.
    const char* refusedFor = nullptr;
};

struct ShapeCase {
    const char* name;
    // Puts Patron.mdb at the path; returns why it cannot, else empty.
    std::function<QString(const QString& path)> make;
    std::vector<Outcome> outcomes;  // the SIS's students, in the order listed
    qint32 inserted;
    qint32 modified;
    bool autogenerate = false;
};

void PrintTo(const ShapeCase& c, std::ostream* os) {
    *os << c.name;
}

// ---- The card databases ----

QString AccessMade(const char* name, const QString& path) {
    if (tellavo::testing::copyOfShared(QString::fromLatin1(name), path).isEmpty()) {
        return QStringLiteral("the shared sample folder lacks ") + QString::fromLatin1(name);
    }
    return {};
}

jet::ColumnDef Col(const char* name, jet::ColumnType type, int maxChars = 255) {
    return {QString::fromLatin1(name), type, maxChars};
}

jet::ColumnProperties Props(const char* column, std::function<void(jet::ColumnProperties&)> set) {
    jet::ColumnProperties p;
    p.column = QString::fromLatin1(column);
    set(p);
    return p;
}

// The card product's Details with a memo and an OLE column the pass never
// names, as card databases that keep notes and a signature have them.
jet::TableDef DetailsKeepingNotes() {
    jet::TableDef t = tellavo::testing::cardDetailsTable();
    t.columns.push_back(Col("Notes", jet::ColumnType::Memo));
    t.columns.push_back(Col("Signature", jet::ColumnType::Ole));
    return t;
}

// Bytes that no text codec would keep: every byte value, repeated.
QByteArray Picture(int size) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) {
        bytes[i] = char((i * 131 + i / 256) & 0xFF);
    }
    return bytes;
}

// A note of 960 bytes, close to the 1024 the engine keeps inside a row (it
// writes no longer memo itself), beyond Latin-1 throughout.
QString LongNote() {
    QString note;
    for (int i = 0; note.size() < 480; ++i) {
        note += QStringLiteral("%1: Łódź → 東京; ").arg(i);
    }
    return note.left(480);
}

Student S001() {
    return S(QStringLiteral("S001"));
}
Student S002() {
    return S(QStringLiteral("S002"), [](Student& s) {
        s.surname = QStringLiteral("Ng");
        s.firstName = QStringLiteral("Bo");
        s.secondName = QStringLiteral("Wen");
        s.yearGroup = QStringLiteral("Year 8");
    });
}
Student S003() {
    return S(QStringLiteral("S003"), [](Student& s) { s.surname = QStringLiteral("Okafor"); });
}

// The student's card as the pass writes it, with `changes` in place of
// its values or added.
Values Fields(const Student& s, const Values& changes = {}) {
    return testing::With(CardFor(s), changes);
}

// The cards before the pass: S001 lives in Oldtown now, S002 is as the SIS
// has them, S003 is not listed. Each keeps a note and a signature: S001's
// the longest the engine writes, S003's note empty. s1..s3: more values.
std::vector<Values> KeptCards(Values s1 = {}, Values s2 = {}, Values s3 = {}) {
    Values one = Fields(S001(), {{QStringLiteral("field6"), QStringLiteral("Oldtown")},
                                 {QStringLiteral("Notes"), LongNote()},
                                 {QStringLiteral("Signature"), Picture(1000)}});
    one = testing::With(one, s1);
    Values two = Fields(S002(), {{QStringLiteral("field10"), QStringLiteral("C2")},
                                 {QStringLiteral("Dateordered"), QStringLiteral("2024-02-15")},
                                 {QStringLiteral("Notes"), QStringLiteral("lost card, replaced")},
                                 {QStringLiteral("Signature"), Picture(300)}});
    two = testing::With(two, s2);
    Values three = Fields(
        S003(), {{QStringLiteral("Notes"), QString()}, {QStringLiteral("Signature"), Picture(17)}});
    three = testing::With(three, s3);
    return {one, two, three};
}

// One definition that the engine writes into the file, then its rows.
struct MadeTable {
    jet::TableDef def;
    std::vector<Values> rows;
};

// The tables made by our engine in a copy of the shared empty database (a
// new file when the shared folder lacks it), in order.
QString EngineMade(const QString& path, const std::vector<MadeTable>& tables) {
    if (tellavo::testing::copyOfShared(QStringLiteral("jackcess-empty-V2000.mdb"), path)
            .isEmpty()) {
        jet::Database::create(path);
    }
    auto db = jet::Database::open(path);
    for (const MadeTable& t : tables) {
        db->createTable(t.def);
        for (const Values& row : t.rows) {
            db->insertRow(t.def.name, row);
        }
    }
    return {};
}

std::function<QString(const QString&)> Shape(std::vector<MadeTable> tables) {
    return [tables](const QString& path) { return EngineMade(path, tables); };
}

jet::TableDef WideDetails() {
    jet::TableDef t = DetailsKeepingNotes();
    for (int i = 11; i <= 130; ++i) {
        t.columns.push_back({QStringLiteral("field%1").arg(i), jet::ColumnType::Text, 100});
    }
    t.columns.push_back(Col("Balance", jet::ColumnType::Currency));
    t.columns.push_back(Col("Issued", jet::ColumnType::DateTime));
    t.columns.push_back(Col("Printed", jet::ColumnType::LongInteger));
    t.columns.push_back(Col("Lanyard", jet::ColumnType::Boolean));
    return t;
}

Values WideValues(int card) {
    Values v;
    for (int i = 11; i <= 130; i += 3) {
        v.emplace_back(QStringLiteral("field%1").arg(i), QStringLiteral("c%1f%2").arg(card).arg(i));
    }
    v.emplace_back(QStringLiteral("Balance"), 12.5 * card);
    v.emplace_back(QStringLiteral("Issued"),
                   QDateTime(QDate(2023, 9, card), QTime(8, 30, card), Qt::UTC));
    v.emplace_back(QStringLiteral("Printed"), card * 3);
    v.emplace_back(QStringLiteral("Lanyard"), card % 2 == 1);
    return v;
}

MadeTable Lookup(const char* name, std::vector<jet::ColumnDef> columns, std::vector<Values> rows) {
    jet::TableDef t;
    t.name = QString::fromLatin1(name);
    t.columns = std::move(columns);
    t.indexes = {{QStringLiteral("PrimaryKey"), {{t.columns.front().name, true}}, true, true}};
    return {t, std::move(rows)};
}

jet::TableDef RelatedDetails() {
    jet::TableDef t = DetailsKeepingNotes();
    t.columns.push_back(Col("CardType", jet::ColumnType::LongInteger));
    t.properties = {Props("CardType", [](auto& p) { p.defaultValue = QStringLiteral("1"); })};
    jet::RelationshipDef type;
    type.referencedTable = QStringLiteral("CardTypes");
    type.columns = {{QStringLiteral("CardType"), QStringLiteral("ID")}};
    type.cascadeUpdates = true;
    jet::RelationshipDef year;
    year.name = QStringLiteral("YearGroupsDetails");
    year.referencedTable = QStringLiteral("YearGroups");
    year.columns = {{QStringLiteral("field8"), QStringLiteral("YearGroup")}};
    t.relationships = {type, year};
    return t;
}

jet::TableDef DefaultingDetails() {
    jet::TableDef t = DetailsKeepingNotes();
    t.columns.push_back(Col("CardType", jet::ColumnType::Text, 20));
    t.columns.push_back(Col("Printed", jet::ColumnType::Integer));
    t.columns.push_back(Col("Credit", jet::ColumnType::Currency));
    t.columns.push_back(Col("Active", jet::ColumnType::Boolean));
    t.columns.push_back(Col("DateAdded", jet::ColumnType::DateTime));
    t.properties = {Props("CardType",
                          [](auto& p) {
                              p.defaultValue = QStringLiteral("\"Student\"");
                              p.required = true;
                          }),
                    Props("Printed", [](auto& p) { p.defaultValue = QStringLiteral("0"); }),
                    Props("Credit",
                          [](auto& p) {
                              p.defaultValue = QStringLiteral("2.5");
                              p.validationRule = QStringLiteral(">=0");
                              p.validationText = QStringLiteral("Credit cannot be negative");
                          }),
                    Props("Active", [](auto& p) { p.defaultValue = QStringLiteral("Yes"); }),
                    Props("DateAdded", [](auto& p) { p.defaultValue = QStringLiteral("Date()"); }),
                    Props("field2", [](auto& p) { p.required = true; })};
    t.validationRule = QStringLiteral("[Printed] >= 0 And Len([CardType]) > 0");
    t.validationText = QStringLiteral("A card needs its type");
    return t;
}

jet::TableDef DetailsRequiring() {
    jet::TableDef t = DetailsKeepingNotes();
    t.columns.push_back(Col("SchoolCode", jet::ColumnType::Text, 10));
    t.properties = {Props("SchoolCode", [](auto& p) { p.required = true; })};
    return t;
}

jet::TableDef DetailsIndexedByName() {
    jet::TableDef t = DetailsKeepingNotes();
    t.indexes.push_back({QStringLiteral("Names"),
                         {{QStringLiteral("field2"), true}, {QStringLiteral("field3"), true}},
                         false,
                         false});
    return t;
}

jet::TableDef DetailsWithUniqueCardNumbers() {
    jet::TableDef t = DetailsKeepingNotes();
    t.indexes.push_back(
        {QStringLiteral("CardNumber"), {{QStringLiteral("field10"), true}}, false, true});
    return t;
}

// A history of printed cards, each referring to its card by ID.
MadeTable PrintHistory() {
    jet::TableDef t;
    t.name = QStringLiteral("Prints");
    jet::ColumnDef id = Col("PrintID", jet::ColumnType::LongInteger);
    id.autoNumber = true;
    t.columns = {id, Col("CardID", jet::ColumnType::LongInteger),
                 Col("PrintedOn", jet::ColumnType::DateTime)};
    t.indexes = {{QStringLiteral("PrimaryKey"), {{QStringLiteral("PrintID"), true}}, true, true}};
    jet::RelationshipDef card;
    card.referencedTable = QStringLiteral("Details");
    card.columns = {{QStringLiteral("CardID"), QStringLiteral("ID")}};
    card.cascadeDeletes = true;
    t.relationships = {card};
    auto print = [](int card, int day) {
        return Values{
            {QStringLiteral("CardID"), card},
            {QStringLiteral("PrintedOn"), QDateTime(QDate(2024, 1, day), QTime(9, 15), Qt::UTC)}};
    };
    return {t, {print(1, 10), print(2, 11), print(1, 12)}};
}

jet::TableDef DetailsWithoutEmptyCandidate() {
    jet::TableDef t = DetailsKeepingNotes();
    t.properties = {Props("field9", [](auto& p) { p.allowZeroLength = false; })};
    return t;
}

TextRow T(std::initializer_list<std::pair<const char*, QString>> values) {
    TextRow row;
    for (const auto& [column, value] : values) {
        row.insert(QString::fromLatin1(column), value);
    }
    return row;
}

std::vector<ShapeCase> AllShapes() {
    std::vector<ShapeCase> cases;
    const Student moved = S001();  // the SIS has S001 in Lowton
    const Student same = S002();
    const Student zoe = S(QStringLiteral("S004"), [](Student& s) {
        s.surname = QStringLiteral("Öztürk");
        s.firstName = QStringLiteral("Zoë");
        s.secondName = QStringLiteral("Marie");
    });

    // The Access-made card databases hold "Smith" (card number v0_10),
    // "Ng" (no card number, ordered 2024-02-15) and "Öztürk".
    const Student smith = S(QStringLiteral("Smith"));
    const Student ng =
        S(QStringLiteral("Ng"), [](Student& s) { s.surname = QStringLiteral("Ng"); });
    const Student lukasz = S(QStringLiteral("S100"), [](Student& s) {
        s.surname = QStringLiteral("Wiśniewski");
        s.firstName = QStringLiteral("Łukasz");
    });
    cases.push_back({"AccessMade2000",
                     [](const QString& p) { return AccessMade("generated-Patron-V2000.mdb", p); },
                     {{smith, T({{"field10", QStringLiteral("v0_10")}})},
                      {ng, T({{"field10", QStringLiteral("1001")}})},
                      {lukasz, T({{"field10", QStringLiteral("1002")}})}},
                     1,
                     2,
                     true});
    cases.push_back({"AccessMade2003",
                     [](const QString& p) { return AccessMade("generated-Patron-V2003.mdb", p); },
                     {{smith, T({{"field10", QStringLiteral("v0_10")}})},
                      {ng, T({{"field10", kNull}})},
                      {lukasz, T({{"field10", kNull}})}},
                     1,
                     2});
    // 3003 cards, 1001 of them grown out of their pages; the first two below
    // are such rows (queued, which the queue rule keeps when it is off), the
    // third grows by some 200 bytes now.
    const Student grown = S(QStringLiteral("name11248"), [](Student& s) {
        s.addressLine1 = QString(200, u'w') + QStringLiteral(" Road");
    });
    cases.push_back(
        {"AccessMadeWithThousandsOfGrownCards",
         [](const QString& p) { return AccessMade("generated-Patron-mutated-3003rows.mdb", p); },
         {{S(QStringLiteral("uauuegqtknbbopmkwbrc")),
           T({{"field10", QStringLiteral("v0_10")}, {"queued", QStringLiteral("1")}})},
          {S(QStringLiteral("eebktflffluftsgjbqgy")),
           T({{"field10", QStringLiteral("1001")}, {"queued", QStringLiteral("1")}})},
          {grown, T({{"field10", QStringLiteral("1002")}})},
          {S(QStringLiteral("S300")), T({{"field10", QStringLiteral("1003")}})}},
         1,
         3,
         true});

    const TextRow newNotes = T({{"Notes", kNull}, {"Signature", kNull}});
    {
        std::vector<Values> cards = KeptCards(WideValues(1), WideValues(2), WideValues(3));
        TextRow wideNew = newNotes;
        for (int i = 11; i <= 130; ++i) {
            wideNew.insert(QStringLiteral("field%1").arg(i), kNull);
        }
        wideNew.insert(QStringLiteral("Lanyard"), QStringLiteral("0"));
        wideNew.insert(QStringLiteral("field10"), QStringLiteral("1002"));
        cases.push_back({"WideDetailsSpanningPages",
                         Shape({{WideDetails(), cards}}),
                         {{moved, T({{"field10", QStringLiteral("1001")}})},
                          {same, T({{"field10", QStringLiteral("C2")}})},
                          {zoe, wideNew}},
                         1,
                         1,
                         true});
    }
    {
        // Card types 1 and 2 and two year groups; S001 is staff, S003 has no
        // type. New cards take type 1 by default.
        Student s2Leaving = S002();
        s2Leaving.yearGroup = QStringLiteral("Year 13");
        const Student unknownYear =
            S(QStringLiteral("S005"), [](Student& s) { s.yearGroup = QStringLiteral("Year 12"); });
        Student zoeYear8 = zoe;
        zoeYear8.yearGroup = QStringLiteral("year 8");  // a key compared as the index compares it
        TextRow typed = newNotes;
        typed.insert(QStringLiteral("CardType"), QStringLiteral("1"));
        cases.push_back(
            {"EnforcedRelationshipsToLookupTables",
             Shape({Lookup("CardTypes",
                           {Col("ID", jet::ColumnType::LongInteger),
                            Col("Name", jet::ColumnType::Text, 50)},
                           {{{QStringLiteral("ID"), 1},
                             {QStringLiteral("Name"), QStringLiteral("Student")}},
                            {{QStringLiteral("ID"), 2},
                             {QStringLiteral("Name"), QStringLiteral("Staff")}}}),
                    Lookup("YearGroups", {Col("YearGroup", jet::ColumnType::Text, 50)},
                           {{{QStringLiteral("YearGroup"), QStringLiteral("Year 7")}},
                            {{QStringLiteral("YearGroup"), QStringLiteral("Year 8")}}}),
                    {RelatedDetails(), KeptCards({{QStringLiteral("CardType"), 2}},
                                                 {{QStringLiteral("CardType"), 1}})}}),
             {{moved},
              {s2Leaving,
               {},
               "relationship YearGroupsDetails (Details.field8 -> YearGroups.YearGroup): table "
               "YearGroups has no row with YearGroup = Year 13"},
              {zoeYear8, typed},
              {unknownYear,
               {},
               "relationship YearGroupsDetails (Details.field8 -> YearGroups.YearGroup): table "
               "YearGroups has no row with YearGroup = Year 12"}},
             1,
             1});
    }
    {
        TextRow defaulted = newNotes;
        defaulted.insert(QStringLiteral("CardType"), QStringLiteral("Student"));
        defaulted.insert(QStringLiteral("Printed"), QStringLiteral("0"));
        defaulted.insert(QStringLiteral("Credit"), QStringLiteral("2.5000"));
        defaulted.insert(QStringLiteral("Active"), QStringLiteral("1"));
        defaulted.insert(QStringLiteral("DateAdded"), kToday);
        const Values staff{
            {QStringLiteral("CardType"), QStringLiteral("Staff")},
            {QStringLiteral("Printed"), 4},
            {QStringLiteral("Credit"), 0.0},
            {QStringLiteral("Active"), false},
            {QStringLiteral("DateAdded"), QDateTime(QDate(2022, 9, 5), QTime(0, 0), Qt::UTC)}};
        cases.push_back({"DefaultsAndRequiredColumns",
                         Shape({{DefaultingDetails(), KeptCards(staff)}}),
                         {{moved}, {same}, {zoe, defaulted}},
                         1,
                         1});
    }
    {
        const Values code{{QStringLiteral("SchoolCode"), QStringLiteral("LHS")}};
        // ASCII names: the log is in the locale's character set.
        const Student newcomer = S(QStringLiteral("S004"), [](Student& s) {
            s.surname = QStringLiteral("Adeyemi");
            s.firstName = QStringLiteral("Tomi");
        });
        cases.push_back(
            {"RequiredColumnWithoutDefaultRefusesNewCards",
             Shape({{DetailsRequiring(), KeptCards(code, code, code)}}),
             {{moved}, {newcomer, {}, "table Details, column SchoolCode: the column is required"}},
             0,
             1});
    }
    {
        // Given names end in blanks when the second and third are empty.
        const Student li = S(QStringLiteral("S006"), [](Student& s) {
            s.surname = QStringLiteral("李");
            s.firstName = QStringLiteral("小龙");
        });
        cases.push_back({"IndexOverSurnameAndGivenNames",
                         Shape({{DetailsIndexedByName(), KeptCards()}}),
                         {{moved}, {same}, {zoe, newNotes}, {lukasz, newNotes}, {li, newNotes}},
                         3,
                         1});
    }
    {
        // The pass writes the empty text for a student without a candidate
        // number, in its new card and in its update.
        const Student s1 = S(QStringLiteral("S001"),
                             [](Student& s) { s.candidateNumber = QStringLiteral("CAND0001"); });
        const Student zoeCandidate = S(QStringLiteral("S004"), [](Student& s) {
            s.surname = QStringLiteral("Öztürk");
            s.candidateNumber = QStringLiteral("CAND0004");
        });
        cases.push_back(
            {"CandidateNumberTakingNoZeroLengthText",
             Shape({{DetailsWithoutEmptyCandidate(),
                     KeptCards({{QStringLiteral("field9"), QStringLiteral("CAND0001")}},
                               {{QStringLiteral("field9"), QVariant()}},
                               {{QStringLiteral("field9"), QVariant()}})}}),
             {{s1},
              {same, {}, "table Details, column field9: the column does not take zero-length text"},
              {zoeCandidate, newNotes},
              {S(QStringLiteral("S005")),
               {},
               "table Details, column field9: the column does not take zero-length text"}},
             1,
             1});
    }
    // A card number index that takes each number once; a card already
    // carries 1001, which the pass passes over.
    cases.push_back(
        {"UniqueIndexOnCardNumbers",
         Shape({{DetailsWithUniqueCardNumbers(),
                 KeptCards({}, {}, {{QStringLiteral("field10"), QStringLiteral("1001")}})}}),
         {{moved, T({{"field10", QStringLiteral("1002")}})},
          {same, T({{"field10", QStringLiteral("C2")}})},
          {zoe, T({{"field10", QStringLiteral("1003")}})}},
         1,
         1,
         true});
    // Details referred to by a table of printed cards: its definition gains
    // the relationship's index after its rows were written.
    cases.push_back({"DetailsReferredToByPrintHistory",
                     Shape({{DetailsKeepingNotes(), KeptCards()}, PrintHistory()}),
                     {{moved, T({{"field10", QStringLiteral("1001")}})},
                      {same, T({{"field10", QStringLiteral("C2")}})},
                      {zoe, T({{"field10", QStringLiteral("1002")}})}},
                     1,
                     1,
                     true});
    return cases;
}

// ---- Reading the file ----

// The columns the pass writes from the student; the rest it never names
// (field10 only when it issues a number, which the cases say).
bool WrittenByPass(const QString& column) {
    static const QStringList written{
        QStringLiteral("field1"),       QStringLiteral("field2"),        QStringLiteral("field3"),
        QStringLiteral("field4"),       QStringLiteral("field5"),        QStringLiteral("field6"),
        QStringLiteral("field7"),       QStringLiteral("field8"),        QStringLiteral("field9"),
        QStringLiteral("PhotoConsent"), QStringLiteral("ParentConsent"), QStringLiteral("queued")};
    return written.contains(column, Qt::CaseInsensitive);
}

std::vector<TextRow> Rows(const TableText& table) {
    return tellavo::testing::rowsByColumn(table, kNull);
}

TextRow ById(const std::vector<TextRow>& rows, const QString& id,
             const QString& idColumn = QStringLiteral("ID")) {
    for (const TextRow& r : rows) {
        if (r.value(idColumn) == id) {
            return r;
        }
    }
    return {};
}

// The expected text of a pass-written value as the engine reads it.
TextRow PassValues(const Student& s) {
    TextRow row;
    for (const auto& [column, value] : CardFor(s)) {
        row.insert(column, value.typeId() == QMetaType::Bool ? QString::number(value.toBool())
                                                             : value.toString());
    }
    return row;
}

QString LogLine(const Student& s) {
    return QStringList{QStringLiteral("Error inserting into Velmora ") + s.surname,
                       s.firstName + u' ' + s.secondName + u' ' + s.thirdName,
                       s.dateOfBirth,
                       s.reference,
                       s.candidateNumber,
                       s.addressLine1,
                       s.town,
                       s.postcode,
                       s.yearGroup,
                       QString()}
        .join(u' ');
}

QString DayText(const QDate& d) {
    return d.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00");
}

class CardDatabaseShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(CardDatabaseShapes, PassWritesStudentsAndKeepsEverythingElse) {
    const ShapeCase& c = GetParam();
    PassRig rig;
    const QString why = c.make(rig.mdbPath());
    if (!why.isEmpty()) {
        GTEST_SKIP() << why.toStdString();
    }
    const QString path = rig.mdbPath();
    for (const Outcome& o : c.outcomes) {
        rig.students.push_back(o.student);
    }
    rig.settings.autogenerate = c.autogenerate;
    rig.recordStatements = false;

    const std::vector<TextRow> before =
        Rows(tellavo::testing::engineTable(path, QStringLiteral("Details")));
    const std::vector<TextRow> exportedBefore =
        Rows(tellavo::testing::mdbExport(path, QStringLiteral("Details")));
    const QDate firstDay = QDate::currentDate();
    rig.Prepare();
    ASSERT_TRUE(rig.Run());
    const QDate lastDay = QDate::currentDate();

    // The summary, and a line and a box for each refused student.
    QStringList logLines;
    for (const Outcome& o : c.outcomes) {
        if (o.refusedFor) {
            logLines << LogLine(o.student);
        }
    }
    const QStringList boxes = testing::PassBoxes(logLines, c.inserted, c.modified);
    EXPECT_EQ(rig.logLines(), logLines) << rig.services.diagnostics.join(u'\n').toStdString();
    EXPECT_EQ(rig.services.boxes(), boxes);

    const std::vector<TextRow> after =
        Rows(tellavo::testing::engineTable(path, QStringLiteral("Details")));
    const std::vector<TextRow> exportedAfter =
        Rows(tellavo::testing::mdbExport(path, QStringLiteral("Details")));
    EXPECT_EQ(after.size(), before.size() + size_t(c.inserted));

    // Each student's card, once; the ids of the cards the pass wrote.
    QStringList written;
    for (const Outcome& o : c.outcomes) {
        const QString& ref = o.student.reference;
        SCOPED_TRACE(ref.toStdString());
        std::vector<const TextRow*> cards;
        for (const TextRow& r : after) {
            if (r.value(QStringLiteral("field1")).compare(ref, Qt::CaseInsensitive) == 0) {
                cards.push_back(&r);
            }
        }
        const bool existed = std::any_of(before.begin(), before.end(), [&ref](const TextRow& r) {
            return r.value(QStringLiteral("field1")).compare(ref, Qt::CaseInsensitive) == 0;
        });
        if (o.refusedFor) {
            const QString start = QStringLiteral("student %1 was not transferred: ").arg(ref);
            EXPECT_EQ(rig.services.diagnostics.filter(start).size(), 1);
            for (const QString& d : rig.services.diagnostics.filter(start)) {
                EXPECT_TRUE(d.contains(QString::fromUtf8(o.refusedFor)) && d.contains(path))
                    << d.toStdString();
            }
        }
        if (o.refusedFor && !existed) {
            EXPECT_TRUE(cards.empty());
            continue;
        }
        ASSERT_EQ(cards.size(), 1u);
        const TextRow& card = *cards.front();
        if (o.refusedFor) {
            continue;  // held to its row before the pass below
        }
        written << card.value(QStringLiteral("ID"));
        TextRow expected = PassValues(o.student);
        for (auto it = o.values.begin(); it != o.values.end(); ++it) {
            expected.insert(it.key(), it.value());
        }
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            const QString got = card.value(it.key(), QStringLiteral("<no such column>"));
            if (it.value() == kToday) {
                EXPECT_TRUE(got == DayText(firstDay) || got == DayText(lastDay))
                    << it.key().toStdString() << ": " << got.toStdString();
            } else {
                EXPECT_EQ(got, it.value()) << it.key().toStdString();
            }
        }
    }

    // Every value the pass does not write is as it was, in the engine's
    // reading and in mdb-export's: memo and OLE byte for byte.
    for (const auto* reading : {&before, &exportedBefore}) {
        const std::vector<TextRow>& now = reading == &before ? after : exportedAfter;
        for (const TextRow& old : *reading) {
            const QString id = old.value(QStringLiteral("ID"));
            const TextRow current = ById(now, id);
            const bool passWrote = written.contains(id);
            for (auto it = old.begin(); it != old.end(); ++it) {
                // field10 when a number may have been issued: the cases
                // name its value among the expected ones.
                if (passWrote && (WrittenByPass(it.key()) ||
                                  (c.autogenerate && it.key() == QLatin1String("field10")))) {
                    continue;
                }
                EXPECT_EQ(current.value(it.key(), QStringLiteral("<gone>")), it.value())
                    << "card " << id.toStdString() << ", column " << it.key().toStdString()
                    << (reading == &before ? " (engine)" : " (mdb-export)");
            }
        }
    }
    tellavo::testing::expectSoundFile(path);
    auto db = jet::Database::open(path);
    for (const QString& table : db->tableNames()) {
        tellavo::testing::expectOutsideReadersAgree(path, table);
    }
}

INSTANTIATE_TEST_SUITE_P(Pass, CardDatabaseShapes, ::testing::ValuesIn(AllShapes()),
                         [](const auto& info) { return std::string(info.param.name); });

// The wide case is what it claims: its definition spans pages.
TEST(CardDatabaseShapes, WideDetailsDefinitionSpansPages) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Patron.mdb"));
    EngineMade(path, {{WideDetails(), {}}});
    auto db = jet::Database::open(path);
    EXPECT_GT(static_cast<jet::Engine&>(*db)
                  .table(QStringLiteral("Details"))
                  .schema.definitionPages.size(),
              1u);
}

// No card database here holds a memo or OLE value on pages of its own (the
// engine keeps those it writes inside the row), so an Access-made row that
// does stands in: the pass's kind of statement changes other columns of it,
// growing it by some 240 bytes, and both values stay byte for byte.
TEST(CardDatabaseShapes, LongValuesOnTheirOwnPagesSurviveAnUpdateOfTheirRow) {
    QTemporaryDir dir;
    const QString name = QStringLiteral("jackcess-test2V2000.mdb");
    const QString path = tellavo::testing::copyOfShared(name, dir.filePath(name));
    if (path.isEmpty()) {
        GTEST_SKIP() << "the shared sample folder lacks " << name.toStdString();
    }
    const QString table = QStringLiteral("MSP_PROJECTS");
    auto row = [](const std::vector<TextRow>& rows) {
        return ById(rows, QStringLiteral("1"), QStringLiteral("PROJ_ID"));
    };
    const TextRow ours = row(Rows(tellavo::testing::engineTable(path, table)));
    const TextRow exported = row(Rows(tellavo::testing::mdbExport(path, table)));
    // A 23,000-byte document and a 348-character memo.
    ASSERT_GT(ours.value(QStringLiteral("RESERVED_BINARY_DATA")).size(), 40000);
    ASSERT_EQ(ours.value(QStringLiteral("PROJ_PROP_AUTHOR")).size(), 348);
    EXPECT_EQ(jet::Database::open(path)->execute(
                  QStringLiteral("update MSP_PROJECTS set PROJ_NAME = '%1',PROJ_VERSION = "
                                 "'Year 7 and Year 8' where PROJ_NAME = 'Project1'")
                      .arg(QString(240, u'n'))),
              1);
    const TextRow oursAfter = row(Rows(tellavo::testing::engineTable(path, table)));
    const TextRow exportedAfter = row(Rows(tellavo::testing::mdbExport(path, table)));
    EXPECT_EQ(oursAfter.value(QStringLiteral("PROJ_NAME")), QString(240, u'n'));
    for (const char* column : {"RESERVED_BINARY_DATA", "PROJ_PROP_AUTHOR"}) {
        const QString c = QString::fromLatin1(column);
        EXPECT_EQ(oursAfter.value(c), ours.value(c)) << column;
        EXPECT_EQ(exportedAfter.value(c), exported.value(c)) << column << " (mdb-export)";
    }
    tellavo::testing::expectSoundFile(path);
    tellavo::testing::expectOutsideReadersAgree(path, table);
}

}  // namespace
}  // namespace tellavo::transfer
