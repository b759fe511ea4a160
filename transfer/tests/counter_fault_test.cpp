// A registry that cannot be written while a card number is issued: the
// student's step fails, no number is handed out, and the pass goes on. The
// fault is real: the registry folder is made read-only in a private mount
// namespace of a child process, which then runs the whole pass.
#include "testing/child_process.h"
#include "testing/pass/pass_rig.h"

#include <QFile>

#include <gtest/gtest.h>

namespace tellavo::transfer {
namespace {

using testing::PassRig;
using testing::Student;

TEST(CounterFault, UnwritableCounterFailsOnlyStudentsNeedingANumber) {
    PassRig rig;
    Student fresh;
    fresh.reference = QStringLiteral("N001");
    Student known;
    known.reference = QStringLiteral("K001");
    rig.students = {fresh, known};
    rig.cards = {testing::CardFor(known)};
    rig.cards.front().push_back({QStringLiteral("field10"), QStringLiteral("C7")});
    rig.settings.autogenerate = true;
    rig.Prepare();
    const tellavo::testing::ChildResult child = tellavo::testing::runInChild([&]() -> std::string {
        std::string why = tellavo::testing::enterPrivateMountNamespace();
        if (why.empty()) {
            why = tellavo::testing::remountReadOnly(
                QFile::encodeName(rig.registryFolder()).toStdString());
        }
        if (!why.empty()) {
            return "SKIP " + why;
        }
        const bool ended = rig.Run();
        return ((ended ? QStringLiteral("ENDED\n") : QStringLiteral("RETURNED\n")) +
                rig.services.boxes().join(u'\n'))
            .toStdString();
    });
    ASSERT_EQ(child.exitCode, 0) << child.output;
    const QString result = QString::fromStdString(child.output);
    if (result.startsWith(QLatin1String("SKIP"))) {
        GTEST_SKIP() << result.toStdString();
    }
    const QString values =
        QStringLiteral("Smith Anna   01/04/2010 N001  1 High Street Lowton LT1 1AA Year 7 ");
    EXPECT_EQ(result, QStringLiteral("ENDED\ninformation: Insert Error for student  ") + values +
                          QStringLiteral("log created\ninformation: Update complete, 0 new "
                                         "Records Inserted, 0 Records Modified"));
    EXPECT_EQ(rig.logLines(),
              QStringList(QStringLiteral("Error inserting into Velmora ") + values));
    EXPECT_EQ(rig.lastno(), QStringLiteral("1000"));
    EXPECT_EQ(testing::CardLines(rig.cardsAfter()),
              QStringList(QStringLiteral(
                  "K001|Smith|Anna  |01/04/2010|1 High Street|Lowton|LT1 1AA|Year 7||C7|0|1|0|")));
}

}  // namespace
}  // namespace tellavo::transfer
