// The result columns the pass reads through the sample SIS driver, which
// names them table.column: a statement whose result holds the bare names as
// well still reads table.column, and one that holds only the bare names reads
// those; the statement of [sis] Statement goes out in place of the fixed one.
#include "testing/pass/pass_rig.h"

#include <gtest/gtest.h>

namespace tellavo::transfer {
namespace {

using testing::CardFor;
using testing::CardLine;
using testing::CardLines;
using testing::PassRig;
using testing::Student;

Student Anna() {
    Student s;
    s.reference = QStringLiteral("R100");
    s.surname = QStringLiteral("Okafor");
    s.photo = true;
    return s;
}

QString Row(const testing::CardRow& row) {
    QMap<QString, QString> map;
    for (const auto& [column, value] : row) {
        map[column] = value.typeId() == QMetaType::Bool
                          ? (value.toBool() ? QStringLiteral("1") : QStringLiteral("0"))
                          : value.toString();
    }
    return CardLine(map);
}

TEST(StudentColumns, QualifiedNamesWinOverBareOnesInTheSameResult) {
    PassRig rig;
    rig.students = {Anna()};
    // The fixed query with decoys under the bare names, before and after.
    rig.studentQuery = QStringLiteral("SELECT 'Decoy' AS stulegalsurname, 0 AS smartriderphoto, ") +
                       kStudentQuery.mid(QStringLiteral("SELECT ").size())
                           .replace(QStringLiteral(",yr.yrgdesc from"),
                                    QStringLiteral(",yr.yrgdesc, 'Decoy' AS yrgdesc from"));
    rig.Prepare();
    ASSERT_TRUE(rig.Run());
    EXPECT_TRUE(rig.logLines().isEmpty()) << rig.services.diagnostics.join(u'\n').toStdString();
    EXPECT_EQ(CardLines(rig.cardsAfter()), QStringList{Row(CardFor(Anna()))});
}

TEST(StudentColumns, BareNamesAreReadWhereTheResultHoldsNoQualifiedOnes) {
    PassRig rig;
    rig.students = {Anna()};
    // Every text column under its bare name, as PostgreSQL's and MariaDB's
    // drivers name them (the sample driver names an expression by its AS
    // name); the photo permission stays table.column, and is read so.
    QString statement = kStudentQuery;
    for (const char* column :
         {"stulegalsurname", "stufirstname", "stusecondname", "stuthirdname", "studob",
          "stureference", "stuexamcandno", "addline1", "addtown", "addpostcode", "yrgdesc"}) {
        const QString name = QString::fromLatin1(column);
        for (const char* alias : {"stu.", "udi.", "addr.", "yr."}) {
            const QString qualified = QString::fromLatin1(alias) + name;
            const qsizetype at = statement.indexOf(qualified);
            if (at >= 0 && at < statement.indexOf(QStringLiteral(" from "))) {
                statement.replace(at, qualified.size(),
                                  qualified + QStringLiteral(" || '' AS ") + name);
                break;
            }
        }
    }
    rig.studentQuery = statement;
    rig.Prepare();
    ASSERT_TRUE(rig.Run());
    EXPECT_EQ(rig.services.diagnostics.filter(QStringLiteral("fstudent.")), QStringList());
    EXPECT_TRUE(rig.logLines().isEmpty()) << rig.services.diagnostics.join(u'\n').toStdString();
    EXPECT_EQ(CardLines(rig.cardsAfter()), QStringList{Row(CardFor(Anna()))});
}

TEST(StudentColumns, AColumnMissingUnderBothNamesFailsUnderItsQualifiedName) {
    PassRig rig;
    rig.students = {Anna()};
    rig.studentQuery = kStudentQuery;
    rig.studentQuery.replace(QStringLiteral("addr.addtown, "), QString());
    rig.Prepare();
    ASSERT_TRUE(rig.Run());
    ASSERT_EQ(rig.logLines().size(), 1);
    ASSERT_EQ(rig.services.diagnostics.size(), 1);
    EXPECT_TRUE(rig.services.diagnostics[0].endsWith(
        QStringLiteral("ADOQuery1: Field 'faddress.addtown' not found")))
        << rig.services.diagnostics[0].toStdString();
    EXPECT_EQ(rig.result.failedStudents, 1);
    EXPECT_TRUE(rig.result.completed);
}

}  // namespace
}  // namespace tellavo::transfer
