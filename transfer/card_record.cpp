#include "transfer/card_record.h"

#include "platform/dataset.h"

#include <QStringList>

#include <algorithm>
#include <vector>

namespace tellavo::transfer {

namespace {

// The result column read for `qualified` (table.column): that name where the
// result holds it; else the bare column name where the result holds that, as
// drivers that name their result columns by the column alone give it; else
// the qualified name, whose lookup then fails naming it.
QString StudentColumn(const platform::TADOQuery& students, const QString& qualified) {
    const std::vector<platform::ColumnMeta>& columns = students.Columns();
    const auto holds = [&columns](const QString& name) {
        return std::any_of(columns.begin(), columns.end(), [&name](const platform::ColumnMeta& c) {
            return c.name.compare(name, Qt::CaseInsensitive) == 0;
        });
    };
    if (holds(qualified)) {
        return qualified;
    }
    const QString bare = qualified.mid(qualified.indexOf(u'.') + 1);
    return holds(bare) ? bare : qualified;
}

// The photo permission: a boolean (or bit) column as it is, an integer
// column holding 0 or 1 (or the SIS's own -1 for yes) as that flag, a text
// column by the dataset layer's text rule; anything else fails as the
// dataset layer's boolean form does.
bool PhotoConsentOf(platform::TField field) {
    if (field.Kind() == platform::FieldKind::Integer) {
        const QString number = field.AsString();
        if (number.isEmpty() || number == u"0") {
            return false;  // a missing boolean is false
        }
        if (number == u"1" || number == u"-1") {
            return true;
        }
    }
    return field.AsBoolean();
}

}  // namespace

void ReadStudentRecord(platform::TADOQuery& students, StudentRecord& record) {
    auto field = [&students](const char* column) {
        return students.FieldByName(StudentColumn(students, QString::fromLatin1(column)));
    };
    auto text = [&field](const char* column) { return field(column).AsString(); };
    record.surname = text("fstudent.stulegalsurname");
    const QString first = text("fstudent.stufirstname");
    const QString second = text("fstudent.stusecondname");
    const QString third = text("fstudent.stuthirdname");
    record.givenNames = GivenNames(first, second, third);
    record.dateOfBirth = text("fstudent.studob");
    record.reference = text("fstudent.stureference");
    record.candidateNumber = text("fstudent.stuexamcandno");
    record.addressLine1 = text("faddress.addline1");
    record.town = text("faddress.addtown");
    record.postcode = text("faddress.addpostcode");
    record.yearGroup = text("fyeargroup.yrgdesc");
    record.photoConsent = PhotoConsentOf(field("fstudentudi.smartriderphoto"));
}

QString GivenNames(const QString& first, const QString& second, const QString& third) {
    return first + u' ' + second + u' ' + third;
}

CardTextColumns CardTextValues(const StudentRecord& s) {
    return {{{QStringLiteral("field1"), &s.reference},
             {QStringLiteral("field2"), &s.surname},
             {QStringLiteral("field3"), &s.givenNames},
             {QStringLiteral("field4"), &s.dateOfBirth},
             {QStringLiteral("field5"), &s.addressLine1},
             {QStringLiteral("field6"), &s.town},
             {QStringLiteral("field7"), &s.postcode},
             {QStringLiteral("field8"), &s.yearGroup},
             {QStringLiteral("field9"), &s.candidateNumber}}};
}

QString TrimBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 0x20) {
        ++begin;
    }
    while (end > begin && text.at(end - 1).unicode() <= 0x20) {
        --end;
    }
    return text.mid(begin, end - begin);
}

QString SqlLiteral(const QString& value) {
    QString quoted = value;
    quoted.replace(u'\'', QStringLiteral("''"));
    return u'\'' + quoted + u'\'';
}

QString SqlFlag(bool value) {
    return value ? QStringLiteral("-1") : QStringLiteral("0");
}

QString RekeyStatement(const QString& reference, const QString& candidateNumber) {
    return QStringLiteral("update Details set field1 = ") + SqlLiteral(reference) +
           QStringLiteral(" where field9 = ") + SqlLiteral(candidateNumber);
}

QString CardUpdateStatement(const StudentRecord& student, bool issued,
                            const QString& cardNumberText, bool queueit) {
    QString sql = QStringLiteral("update Details set Field2 = ") + SqlLiteral(student.surname);
    sql += QStringLiteral(",Field3 = ") + SqlLiteral(student.givenNames);
    sql += QStringLiteral(",Field4 = ") + SqlLiteral(student.dateOfBirth);
    sql += QStringLiteral(",Field5 = ") + SqlLiteral(student.addressLine1);
    sql += QStringLiteral(",Field6 = ") + SqlLiteral(student.town);
    sql += QStringLiteral(",Field7 = ") + SqlLiteral(student.postcode);
    sql += QStringLiteral(",Field8 = ") + SqlLiteral(student.yearGroup);
    sql += QStringLiteral(",Field9 = ") + SqlLiteral(student.candidateNumber);
    if (issued) {
        sql += QStringLiteral(",Field10 = ") + SqlLiteral(cardNumberText);
    }
    sql += QStringLiteral(",ParentConsent = yes ");
    sql += QStringLiteral(",PhotoConsent = ") + SqlFlag(student.photoConsent);
    sql += QStringLiteral(",queued = ") + SqlFlag(queueit);
    sql += QStringLiteral(" where field1 = ") + SqlLiteral(student.reference);
    return sql;
}

QString FailureValues(const StudentRecord& student, const QString& cardNumberText) {
    const QStringList values{student.surname,   student.givenNames,      student.dateOfBirth,
                             student.reference, student.candidateNumber, student.addressLine1,
                             student.town,      student.postcode,        student.yearGroup,
                             cardNumberText};
    return values.join(u' ');
}

}  // namespace tellavo::transfer
