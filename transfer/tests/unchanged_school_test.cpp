// A whole school run three times over, the first two passes each in a child
// process of its own (as the program runs once a night), the third here.
#include "testing/child_process.h"
#include "testing/pass/pass_rig.h"
#include "testing/sis/sis_fixture.h"

#include <gtest/gtest.h>

namespace tellavo::transfer {
namespace {

using testing::PassRig;

// A school of 5,500 students run three times: the third pass has nothing to
// change and still counts one record modified, as does the second, which
// also sets queued on a card (not a compared value). The student listed twice
// (two fstudentudi rows, photo permission yes on one and no on the other) is
// compared twice against the card as the pass opened it, which the pass
// before left with the second row's permission: the first row differs, the
// second does not. Every other card is left alone; that one is set to the
// first row's permission and back to the second's, on every run.
TEST(SyncPass, PassOverAnUnchangedSchoolCountsOnlyTheStudentListedTwice) {
    PassRig rig(5500, true);
    rig.settings.autogenerate = true;
    rig.settings.autoQueue = true;
    rig.Prepare();
    auto passInChild = [&rig] {
        return tellavo::testing::runInChild([&]() -> std::string {
            rig.Run();
            return rig.services.boxes().join(u'\n').toStdString();
        });
    };
    const tellavo::testing::ChildResult first = passInChild();
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const tellavo::testing::ChildResult second = passInChild();
    ASSERT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(second.output,
              "information: Update complete, 0 new Records Inserted, 1 Records Modified");
    const QString twice = QStringLiteral("70000013");
    const sample::SisStudent* listedTwice = nullptr;
    for (const sample::SisStudent& s : rig.sis().students()) {
        if (s.reference == twice) {
            listedTwice = &s;
        }
    }
    ASSERT_NE(listedTwice, nullptr);
    ASSERT_EQ(listedTwice->listedRows(), 2);
    ASSERT_NE(listedTwice->udi[0].photo, listedTwice->udi[1].photo);
    const QStringList cardsBefore = testing::CardLines(rig.cardsAfter());

    ASSERT_TRUE(rig.Run());
    EXPECT_EQ(rig.services.boxes().last(),
              QStringLiteral("information: Update complete, 0 new Records Inserted, 1 Records "
                             "Modified"));
    // The counter moves at the first of the two steps of the student listed
    // twice: the one update statement of that step names it.
    qsizetype step = -1, changedAt = -1;
    for (const QString& e : rig.panel.events) {
        if (e.startsWith(QLatin1String("changed "))) {
            ++step;
            if (changedAt < 0 && e == QLatin1String("changed 1")) {
                changedAt = step;
            }
        }
    }
    ASSERT_GE(changedAt, 0);
    ASSERT_LT(changedAt, rig.statements.size());
    EXPECT_TRUE(
        rig.statements[changedAt].endsWith(QStringLiteral(" where field1 = '%1'").arg(twice)))
        << rig.statements[changedAt].toStdString();
    QStringList forTwice;
    for (const QString& sql : rig.statements) {
        if (sql.endsWith(QStringLiteral("'%1'").arg(twice))) {
            forTwice << sql;
        }
    }
    ASSERT_EQ(forTwice.size(), 2);
    EXPECT_NE(forTwice[0].contains(QLatin1String(",PhotoConsent = -1")),
              forTwice[1].contains(QLatin1String(",PhotoConsent = -1")));
    // Nothing else changed: the cards are as the first pass left them.
    const QStringList cardsAfter = testing::CardLines(rig.cardsAfter());
    ASSERT_EQ(cardsAfter.size(), cardsBefore.size());
    QStringList differ;
    for (qsizetype i = 0; i < cardsAfter.size(); ++i) {
        if (cardsAfter[i] != cardsBefore[i]) {
            differ << cardsBefore[i] + QStringLiteral(" -> ") + cardsAfter[i];
        }
    }
    EXPECT_EQ(differ.size(), 0) << differ.size() << "\n"
                                << differ.mid(0, 10).join(u'\n').toStdString();
}

}  // namespace
}  // namespace tellavo::transfer
