// The pass's statements on the card database share commits, and a commit
// never carries a card number the registry file has not flushed: every
// commit begins after the flush of each lastno write before it, and the
// registry file is flushed at most once per commit. Both ways the card
// database is written: in place through the journal, and into a copy put in
// place at the end of the pass.
#include "jet/file_io.h"
#include "platform/jet/jet_session.h"
#include "sample/testing/sis_fixture.h"
#include "settings/registry.h"
#include "transfer/tests/pass_rig.h"

#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace tellavo::transfer {
namespace {

using testing::PassRig;

// Counts the commits on the card database (each begins with its journal's
// header) and asks, as each begins, whether the registry holds unflushed writes.
class CommitProbe : public jet::FileIo {
  public:
    std::function<bool()> registryUnflushed;
    int commits = 0;
    int beforeFlush = 0;  // commits that began while a lastno write was unflushed

    int open(const char* path, int flags, mode_t mode) override {
        const int fd = FileIo::open(path, flags, mode);
        if (fd >= 0)
            journal_[fd] = QByteArray(path).endsWith(".tellavo-journal");
        return fd;
    }
    int close(int fd) override {
        journal_.erase(fd);
        return FileIo::close(fd);
    }
    ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) override {
        if (journal_[fd] && at == 0 && n >= 512 && static_cast<const char*>(buf)[0] != 0) {
            ++commits;
            if (registryUnflushed())
                ++beforeFlush;
        }
        return FileIo::pwrite(fd, buf, n, at);
    }

  private:
    std::map<int, bool> journal_;
};

TEST(CommitGroups, NoCommitCarriesACardNumberTheRegistryHasNotFlushed) {
    const int students = 300;
    PassRig rig(students);
    rig.recordStatements = false;
    rig.settings.autogenerate = true;
    rig.Prepare();
    platform::jetprovider::setShadowWrites(false);
    CommitProbe probe;
    probe.registryUnflushed = [&rig] { return rig.registry().HasUnsyncedWrites(); };
    jet::setFileIo(&probe);
    const bool ended = rig.Run();
    jet::setFileIo(nullptr);
    platform::jetprovider::setShadowWrites(true);
    ASSERT_TRUE(ended);
    EXPECT_GT(probe.commits, 0);
    EXPECT_EQ(probe.beforeFlush, 0) << "a commit began before the card numbers it carries "
                                       "were flushed to the registry file";
    // Grouped: far fewer commits than statements, and the registry file
    // flushed at most once per commit (and once at the end).
    const int listed = rig.sis().listedRowCount();
    EXPECT_LT(probe.commits, listed / 4)
        << probe.commits << " commits for " << listed << " students";
    EXPECT_LE(rig.registry().PendingFlushes(), probe.commits + 1);
    // Every card carries its own number, none above lastno.
    const auto cards = rig.cardsAfter();
    ASSERT_EQ(int(cards.size()), listed);
    QSet<QString> numbers;
    const qint64 last = rig.lastno().toLongLong();
    for (const auto& c : cards) {
        const QString n = c.value(QStringLiteral("field10"));
        EXPECT_FALSE(numbers.contains(n)) << n.toStdString();
        numbers.insert(n);
        EXPECT_LE(n.toLongLong(), last);
    }
}

// Watches the copy: the card database itself is never written, the copy is
// put in place once, after the registry file flushed every number the copy
// carries, and the journal is never made.
class ShadowProbe : public jet::FileIo {
  public:
    std::function<bool()> registryUnflushed;
    int replaces = 0, replacedBeforeFlush = 0, writesToFile = 0, journalOpens = 0;
    int copySyncs = 0, copyGroups = 0;

    int open(const char* path, int flags, mode_t mode) override {
        const int fd = FileIo::open(path, flags, mode);
        const QByteArray p(path);
        if (fd >= 0) {
            kind_[fd] = p.endsWith("/Patron.mdb")        ? 'f'
                        : p.endsWith(".tellavo-shadow")  ? 's'
                        : p.endsWith(".tellavo-journal") ? 'j'
                                                         : '-';
            journalOpens += kind_[fd] == 'j';
        }
        return fd;
    }
    int close(int fd) override {
        kind_.erase(fd);
        return FileIo::close(fd);
    }
    ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) override {
        writesToFile += kind_[fd] == 'f';
        return FileIo::pwrite(fd, buf, n, at);
    }
    int fdatasync(int fd) override {
        copySyncs += kind_[fd] == 's';
        return FileIo::fdatasync(fd);
    }
    int replace(const char* from, const char* to) override {
        ++replaces;
        if (registryUnflushed())
            ++replacedBeforeFlush;
        return FileIo::replace(from, to);
    }

  private:
    std::map<int, char> kind_;
};

TEST(CommitGroups, TheCopyIsPutInPlaceOnceAfterTheRegistryFlushedItsNumbers) {
    PassRig rig(300);
    rig.recordStatements = false;
    rig.settings.autogenerate = true;
    rig.Prepare();
    const QString registryFile = rig.registryFolder() + QStringLiteral("hklm.reg");
    ShadowProbe probe;
    probe.registryUnflushed = [&rig] { return rig.registry().HasUnsyncedWrites(); };
    jet::setFileIo(&probe);
    const bool ended = rig.Run();
    jet::setFileIo(nullptr);
    ASSERT_TRUE(ended);
    EXPECT_EQ(probe.replaces, 1);
    EXPECT_EQ(probe.replacedBeforeFlush, 0)
        << "the copy was put in place before the card numbers it carries were flushed";
    EXPECT_EQ(probe.writesToFile, 0) << "the card database itself was written during the pass";
    EXPECT_EQ(probe.journalOpens, 0);
    EXPECT_EQ(probe.copySyncs, 2);  // once made, and before it is put in place
    EXPECT_FALSE(QFile::exists(rig.mdbPath() + QStringLiteral(".tellavo-shadow")));
    EXPECT_FALSE(QFile::exists(rig.mdbPath() + QStringLiteral(".tellavo-journal")));
    EXPECT_TRUE(rig.services.diagnostics.isEmpty())
        << rig.services.diagnostics.join(u'\n').toStdString();
    const auto cards = rig.cardsAfter();
    ASSERT_EQ(int(cards.size()), rig.sis().listedRowCount());
    QSet<QString> numbers;
    const qint64 last = rig.lastno().toLongLong();
    for (const auto& c : cards) {
        const QString n = c.value(QStringLiteral("field10"));
        EXPECT_FALSE(numbers.contains(n)) << n.toStdString();
        numbers.insert(n);
        EXPECT_LE(n.toLongLong(), last);
    }
}

}  // namespace
}  // namespace tellavo::transfer
