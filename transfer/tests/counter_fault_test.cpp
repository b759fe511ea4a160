// A registry that cannot be written while a card number is issued: the
// student's step fails, no number is handed out, and the pass goes on. The
// fault is real: the registry folder is made read-only in a private mount
// namespace of a child process, which then runs the whole pass.
#include "transfer/tests/pass_rig.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tellavo::transfer {
namespace {

using testing::PassRig;
using testing::Student;

// In a child: makes folder read-only for this process only. "" or the reason.
std::string ReadOnlyInPrivateNamespace(const QString& folder) {
    const QByteArray path = folder.toLocal8Bit();
    if (unshare(CLONE_NEWNS) != 0) {
        return std::string("unshare: ") + std::strerror(errno);
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0 ||
        mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        return std::string("mount: ") + std::strerror(errno);
    }
    return {};
}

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
    const QString report = rig.root() + QStringLiteral("/child-report.txt");

    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        QFile out(report);
        out.open(QIODevice::WriteOnly);
        const std::string why = ReadOnlyInPrivateNamespace(rig.registryFolder());
        if (!why.empty()) {
            out.write(("SKIP " + why).c_str());
            out.close();
            _exit(0);
        }
        try {
            const bool ended = rig.Run();
            out.write((ended ? "ENDED\n" : "RETURNED\n") +
                      rig.services.boxes().join(u'\n').toUtf8());
        } catch (const std::exception& e) {
            out.write(QByteArray("EXCEPTION ") + e.what());
        }
        out.close();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    QFile in(report);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QString result = QString::fromUtf8(in.readAll());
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
