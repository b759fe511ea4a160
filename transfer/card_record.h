// The student and card values of one step of the synchronisation pass, and
// the text rules the pass relies on: trimming, SQL literals and flags, and the
// two UPDATE statements it sends to the card database.
//
// Thread: any; everything here is a pure function of its arguments.
#pragma once

#include <QString>

#include <array>
#include <utility>

namespace tellavo::platform {
class TADOQuery;
}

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

// The given names a card holds: the first, second and third names joined by
// single blanks, empty ones included ("Anna  " for a first name alone).
QString GivenNames(const QString& first, const QString& second, const QString& third);

// The text columns field1 to field9 of a card record with the student's value
// for each, in the order a new record is given them.
using CardTextColumns = std::array<std::pair<QString, const QString*>, 9>;
CardTextColumns CardTextValues(const StudentRecord& student);

// Reads the current row of the student dataset, column by column; each member
// is assigned as soon as it is read, so a failure leaves the later ones empty.
// Each column is read under its name table.column, or under the bare column
// name when the result holds no column table.column but holds that. The photo
// permission is read from a boolean or bit column as it is, from an integer
// column holding 0 or 1 (or -1, the SIS's yes) as that flag, and from a text
// column by the dataset layer's text rule.
void ReadStudentRecord(platform::TADOQuery& students, StudentRecord& record);

// Removes every code unit up to U+0020 from both ends (blanks and control
// characters), nothing else.
QString TrimBlanks(const QString& text);

// The value in single quotes, every single quote inside doubled.
QString SqlLiteral(const QString& value);

// "-1" for true, "0" for false.
QString SqlFlag(bool value);

// Re-keys the card found by candidate number to the student's reference.
QString RekeyStatement(const QString& reference, const QString& candidateNumber);

// The card update statement; cardNumberText is named only when issued is true.
QString CardUpdateStatement(const StudentRecord& student, bool issued,
                            const QString& cardNumberText, bool queueit);

// The ten values of a failure report, joined by single blanks.
QString FailureValues(const StudentRecord& student, const QString& cardNumberText);

}  // namespace tellavo::transfer
