// The mapping of a student to a card: every member of StudentRecord has its
// row, and the card columns it names are those of a Details table that
// another program made.
#include "jet/database.h"
#include "testing/sample_files.h"
#include "transfer/card_record.h"

#include <gtest/gtest.h>

#include <map>

namespace tellavo::transfer {
namespace {

// Checks kStudentFields against what it connects. The first test follows each row's member pointer
// into one StudentRecord and compares the addresses reached with those of its members. The second
// looks up each row's card column, and four column constants named apart from the rows, in the
// Details table of two sample databases. Both tests read a row by its form: Flag means the flag
// pointer and a Boolean column, any other form the text pointer and a Text column.
TEST(StudentMapping, EveryMemberOfTheRecordHasOneRow) {
    StudentRecord s;
    // Binds every member; it stops compiling when one is added or removed.
    auto& [m1, m2, m3, m4, m5, m6, m7, m8, m9, m10] = s;
    // Plain addresses let flag and text members, which differ in type, share one list and one map
    // key.
    const std::vector<const void*> members{&m1, &m2, &m3, &m4, &m5, &m6, &m7, &m8, &m9, &m10};
    std::map<const void*, int> rows;
    for (const StudentField& f : kStudentFields) {
        ++rows[f.form == Form::Flag ? static_cast<const void*>(&(s.*f.flag))
                                    : static_cast<const void*>(&(s.*f.text))];
    }
    // Indexing the map adds a zero for a member that no row reached, so a forgotten member reports
    // 0 and a doubled one 2.
    for (std::size_t i = 0; i < members.size(); ++i) {
        EXPECT_EQ(rows[members[i]], 1) << "member " << i + 1;
    }
    // The loop above has put all ten members in the map, so a larger size means that a row led to
    // some other address.
    EXPECT_EQ(rows.size(), members.size());
}

TEST(StudentMapping, CardColumnsAreThoseOfAnotherProgramsDetails) {
    struct Column {
        QString name;
        jet::ColumnType type;
    };
    std::vector<Column> named;
    for (const StudentField& f : kStudentFields) {
        named.push_back({QString::fromLatin1(f.card),
                         f.form == Form::Flag ? jet::ColumnType::Boolean : jet::ColumnType::Text});
    }
    named.push_back({QString::fromLatin1(kCardNumberColumn), jet::ColumnType::Text});
    named.push_back({QString::fromLatin1(kParentConsentColumn), jet::ColumnType::Boolean});
    named.push_back({QString::fromLatin1(kQueuedColumn), jet::ColumnType::Boolean});
    named.push_back({QString::fromLatin1(kDateOrderedColumn), jet::ColumnType::Text});
    for (const char* name : {"generated-Patron-V2000.mdb", "generated-Patron-V2003.mdb"}) {
        SCOPED_TRACE(name);
        const QString file = testing::sharedJet(QString::fromLatin1(name));
        // The skip returns from the whole test, so when the first file is absent the second is not
        // tried either.
        if (file.isEmpty()) {
            GTEST_SKIP() << "shared sample folder absent";
        }
        const std::vector<jet::ColumnInfo> details =
            jet::Database::open(file)->columns(QStringLiteral("Details"));
        for (const Column& c : named) {
            int found = 0;
            for (const jet::ColumnInfo& d : details) {
                // Matching without regard to capitals makes a column that differs only in case
                // fail as a spelling error rather than as missing.
                if (d.name.compare(c.name, Qt::CaseInsensitive) == 0) {
                    ++found;
                    EXPECT_EQ(d.name, c.name) << "spelt as in the file";
                    EXPECT_EQ(d.type, c.type) << c.name.toStdString();
                }
            }
            EXPECT_EQ(found, 1) << c.name.toStdString();
        }
    }
}

}  // namespace
}  // namespace tellavo::transfer
