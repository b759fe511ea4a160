// Whole passes against a real SIS server: PostgreSQL (started for the tests by
// testing/sis_postgres.sh, a CTest fixture) through psqlODBC and the unixODBC
// driver manager. Its tables are loaded by psql from the sample SIS's own
// SQLite file, so both SIS hold the same students; PostgreSQL refuses the
// fixed student query and names its result columns bare, so its passes send
// the statement of [sis] Statement and read the bare names.
#include "transfer/tests/sis_server.h"

#include <gtest/gtest.h>

#include <map>

namespace tellavo::transfer::testing {
namespace {

TEST(PostgresPass, GivesTheSampleSisCardsAndASecondPassChangesNothing) {
    ExpectTheSampleSisCards(SisServerKind::PostgreSQL);
}

// 42P01: invalid reference to FROM-clause entry for table "fstudent".
TEST(PostgresPass, FixedStatementIsRefusedByTheServer) {
    ExpectTheFixedStatementRefused(SisServerKind::PostgreSQL, QStringLiteral("42P01"));
}

// smartriderphoto as the server keeps it, and as the pass reads it.
struct PhotoCase {
    const char* name;
    PhotoColumn column;
    bool boolsAsChar;
    bool readsPermission;  // false: every photo permission reads as off
};

void PrintTo(const PhotoCase& c, std::ostream* os) {
    *os << c.name;
}

class PostgresPhotoColumn : public ::testing::TestWithParam<PhotoCase> {};

TEST_P(PostgresPhotoColumn, ReadsThePhotoPermission) {
    const PhotoCase& c = GetParam();
    PassRig rig;
    Student on;
    on.reference = QStringLiteral("ON1");
    on.photo = true;
    Student off;
    off.reference = QStringLiteral("OFF1");
    off.photo = false;
    rig.students = {on, off};
    rig.Prepare();
    ServerSis postgres(rig, SisServerKind::PostgreSQL, c.column, c.boolsAsChar);
    rig.studentConnectionString = postgres.connectionString(rig);
    rig.studentQuery = ServerStatement();
    rig.Reopen();
    ASSERT_TRUE(rig.Run());
    EXPECT_TRUE(rig.logLines().isEmpty()) << rig.services.diagnostics.join(u'\n').toStdString();
    EXPECT_EQ(rig.result.inserted, 2);
    std::map<QString, QString> photoConsent;
    for (const auto& card : rig.cardsAfter()) {
        photoConsent[card.value(QStringLiteral("field1"))] =
            card.value(QStringLiteral("PhotoConsent"));
    }
    EXPECT_EQ(photoConsent, (std::map<QString, QString>{
                                {QStringLiteral("OFF1"), QStringLiteral("0")},
                                {QStringLiteral("ON1"),
                                 c.readsPermission ? QStringLiteral("1") : QStringLiteral("0")}}));
}

// An integer that is no flag is no boolean: that student fails, as the
// dataset layer's boolean form of an integer column fails.
TEST(PostgresPass, PhotoPermissionOfAnotherNumberFailsThatStudent) {
    PassRig rig;
    Student on;
    on.reference = QStringLiteral("ON2");
    on.photo = true;
    Student off;
    off.reference = QStringLiteral("OFF2");
    rig.students = {on, off};
    rig.Prepare();
    ServerSis postgres(rig, SisServerKind::PostgreSQL, PhotoColumn::IntegerTwo);
    rig.studentConnectionString = postgres.connectionString(rig);
    rig.studentQuery = ServerStatement();
    rig.Reopen();
    ASSERT_TRUE(rig.Run());
    EXPECT_EQ(rig.result.failedStudents, 1);
    EXPECT_EQ(rig.result.inserted, 1);
    ASSERT_EQ(rig.services.diagnostics.size(), 1);
    EXPECT_TRUE(rig.services.diagnostics[0].startsWith(QStringLiteral("student ON2 was not")) &&
                rig.services.diagnostics[0].endsWith(
                    QStringLiteral("Cannot access field 'smartriderphoto' as type Boolean")))
        << rig.services.diagnostics[0].toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, PostgresPhotoColumn,
    ::testing::Values(PhotoCase{"BooleanWithBoolsAsCharOff", PhotoColumn::Boolean, false, true},
                      PhotoCase{"SmallIntZeroOne", PhotoColumn::SmallInt01, false, true},
                      PhotoCase{"IntegerMinusOne", PhotoColumn::IntegerMinusOne, false, true},
                      // psqlODBC's default hands a boolean over as the text "1",
                      // which the text rule reads as off.
                      PhotoCase{"BooleanAsTextOne", PhotoColumn::Boolean, true, false}),
    [](const ::testing::TestParamInfo<PhotoCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tellavo::transfer::testing
