// A student and the card made of them: the one mapping from the student
// query's result columns to a StudentRecord and on to the columns of Details,
// and what the pass decides from it (whether a card changed, whether a card
// number is due, whether the card waits to be printed), with the statements it
// sends and the values a failure report names.
//
// Thread: any; everything here is a pure function of its arguments. Reading a
// student from the student dataset and a card from the card-record dataset is
// done by the pass (transfer.h), through kStudentFields.
#pragma once

#include "settings/velmora_settings.h"

#include <QString>

#include <array>
#include <optional>
#include <utility>

namespace tellavo::transfer {

// The values taken from one row of the student query.
struct StudentRecord {
    QString reference;
    QString surname;
    QString givenNames;
    QString dateOfBirth;
    QString candidateNumber;
    QString addressLine1;
    QString town;
    QString postcode;
    QString yearGroup;
    bool photoConsent = false;
};

// How a value goes from the result to the member and on to the card.
enum class Form {
    Text,   // one result column's text form, as it is; a text column of Details
    Names,  // three result columns' texts joined by single blanks (GivenNames)
    Flag,   // the photo permission (read as ReadStudentRecord says); a flag of Details
};

// One member of StudentRecord: the result columns it is read from (table.column;
// one, or three for Names, the rest null), the Details column it is written
// to, compared with and judged by, and its form. A Flag row holds `flag`, the
// others `text`.
struct StudentField {
    QString StudentRecord::*text = nullptr;
    bool StudentRecord::*flag = nullptr;
    std::array<const char*, 3> sis{};
    const char* card = nullptr;
    Form form = Form::Text;
};

// Every member once, in the order a student is read and a failure report
// lists the values.
inline constexpr std::array<StudentField, 10> kStudentFields{{
    {.text = &StudentRecord::surname, .sis = {"fstudent.stulegalsurname"}, .card = "field2"},
    {.text = &StudentRecord::givenNames,
     .sis = {"fstudent.stufirstname", "fstudent.stusecondname", "fstudent.stuthirdname"},
     .card = "field3",
     .form = Form::Names},
    {.text = &StudentRecord::dateOfBirth, .sis = {"fstudent.studob"}, .card = "field4"},
    {.text = &StudentRecord::reference, .sis = {"fstudent.stureference"}, .card = "field1"},
    {.text = &StudentRecord::candidateNumber, .sis = {"fstudent.stuexamcandno"}, .card = "field9"},
    {.text = &StudentRecord::addressLine1, .sis = {"faddress.addline1"}, .card = "field5"},
    {.text = &StudentRecord::town, .sis = {"faddress.addtown"}, .card = "field6"},
    {.text = &StudentRecord::postcode, .sis = {"faddress.addpostcode"}, .card = "field7"},
    {.text = &StudentRecord::yearGroup, .sis = {"fyeargroup.yrgdesc"}, .card = "field8"},
    {.flag = &StudentRecord::photoConsent,
     .sis = {"fstudentudi.smartriderphoto"},
     .card = "PhotoConsent",
     .form = Form::Flag},
}};

// The rows of kStudentFields in the order of the card's columns (field1 to
// field9, then PhotoConsent): the order a new card is given them, compared
// and named in the card update statement.
const std::array<const StudentField*, 10>& InCardOrder();

// The Details column a text member is written to.
QString CardColumn(QString StudentRecord::*member);

// The Details columns the pass names besides the student's.
inline constexpr const char* kCardNumberColumn = "field10";  // cardNumberText
inline constexpr const char* kParentConsentColumn = "ParentConsent";
inline constexpr const char* kQueuedColumn = "queued";
inline constexpr const char* kDateOrderedColumn = "Dateordered";

// A card record as the pass reads it: the student's columns under the
// members they are mapped from, the card number, and what the queue rule
// reads besides. A new card has no date ordered and an unset queued.
struct CardRecord {
    StudentRecord values;
    QString cardNumberText;  // field10
    bool queued = false;
    QString dateOrdered;
};

// Whether the queue rule reads Dateordered, and then whether it takes the
// card's own queued flag: so a card is read for exactly what the rule asks.
bool QueueRuleReadsDateOrdered(const settings::VelmoraSettings& fields);
bool QueueRuleKeepsStoredFlag(const settings::VelmoraSettings& fields, const QString& dateOrdered);

// The print-queue rule up to the photo test: queueit as the card's columns
// decide it, and whether the photo file must then exist as well.
struct QueueVerdict {
    bool queueit = true;
    bool photoTest = false;
};
QueueVerdict QueueRule(const settings::VelmoraSettings& fields, const CardRecord& card);

// What the pass makes of a located card, as the pass opened the card-record
// dataset, before it writes it.
struct CardJudgement {
    // A compared value differs from the student's: every mapped column, texts
    // exact (capitals distinct, nothing trimmed), the photo permission as a flag.
    bool changed = false;
    // The card is given a card number: its field10 is blank and numbers are
    // issued.
    bool numberDue = false;
    QueueVerdict queue;  // judged on the stored card number, before one is issued
};
CardJudgement JudgeCard(const CardRecord& card, const StudentRecord& student,
                        const settings::VelmoraSettings& fields);

// How a student's card is looked for: by reference, then by the candidate
// number as read where it is exactly 8 characters and not blank; with that,
// the statement that re-keys a card found by candidate number to the
// reference.
struct CardLookup {
    QString column;
    QString value;
};
struct CardKeys {
    CardLookup reference;
    std::optional<CardLookup> candidateNumber;
    QString rekey;
};
CardKeys KeysOf(const StudentRecord& student);

// The given names a card holds: the first, second and third names joined by
// single blanks, empty ones included ("Anna  " for a first name alone).
QString GivenNames(const QString& first, const QString& second, const QString& third);

// The text columns field1 to field9 of a card record with the student's value
// for each, in the order a new record is given them.
using CardTextColumns = std::array<std::pair<QString, const QString*>, 9>;
CardTextColumns CardTextValues(const StudentRecord& student);

// Removes every code unit up to U+0020 from both ends (blanks and control
// characters), nothing else.
QString TrimBlanks(const QString& text);

// The value in single quotes, every single quote inside doubled.
QString SqlLiteral(const QString& value);

// "-1" for true, "0" for false.
QString SqlFlag(bool value);

// The card update statement: every mapped column but the key, which finds the
// card; the card number only where one was issued.
QString CardUpdateStatement(const StudentRecord& student,
                            const std::optional<QString>& issuedNumber, bool queueit);

// The ten values of a failure report, joined by single blanks.
QString FailureValues(const StudentRecord& student, const QString& cardNumberText);

}  // namespace tellavo::transfer
