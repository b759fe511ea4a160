/*
 * Checks that the sample student data is repeatable for a seed, free of duplicate references and
 * candidate numbers, and never written over an existing file. The repeatability test writes
 * databases into a temporary folder and compares them as text read back through SQLite. The
 * uniqueness test works on the generated list directly, with no file between.
 */
#include "sample/sis_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QTemporaryDir>

#include <set>

namespace tellavo::sample {
namespace {

// SQLite's || gives null as soon as one part is null, so a null surname or candidate number
// becomes '~' and the row keeps its line. The fixed row order makes two dumps comparable.
QString dump(const QString& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    QString out;
    sqlite3_exec(
        db,
        "select stureference || '|' || coalesce(stulegalsurname,'~') || '|' || "
        "coalesce(stuexamcandno,'~') || '|' || sturollstatus from fStudent order by sturecid",
        [](void* o, int, char** v, char**) {
            *static_cast<QString*>(o) += QString::fromUtf8(v[0]) + QLatin1Char('\n');
            return 0;
        },
        &out, nullptr);
    sqlite3_close(db);
    return out;
}

TEST(SisGenerator, SameSeedSameStudentsOtherSeedOthers) {
    QTemporaryDir dir;
    const auto path = [&](const char* n) { return dir.filePath(QString::fromLatin1(n)); };
    writeSampleSis(path("a"), {300, 7, true});
    writeSampleSis(path("b"), {300, 7, true});
    writeSampleSis(path("c"), {300, 8, true});
    EXPECT_EQ(dump(path("a")), dump(path("b")));
    EXPECT_NE(dump(path("a")), dump(path("c")));
    EXPECT_EQ(dump(path("a")).count(QLatin1Char('\n')), 300);
}

TEST(SisGenerator, ReferencesAndCandidateNumbersOfListedStudentsAreUnique) {
    const auto students = generateStudents({10000, 3, true});
    ASSERT_EQ(students.size(), 10000u);
    std::set<QString> references;
    std::set<QString> candidates;
    for (const SisStudent& s : students) {
        EXPECT_TRUE(references.insert(s.reference).second) << s.reference.toStdString();
        // An empty number means none was given, and several students may have none.
        if (!s.candidateNumber.isEmpty()) {
            EXPECT_TRUE(candidates.insert(s.candidateNumber).second)
                << s.candidateNumber.toStdString();
        }
    }
}

TEST(SisGenerator, RefusesToOverwriteAFile) {
    QTemporaryDir dir;
    const QString p = dir.filePath(QStringLiteral("sis.sqlite"));
    writeSampleSis(p, {});
    EXPECT_THROW(writeSampleSis(p, {}), SisError);
}

}  // namespace
}  // namespace tellavo::sample
