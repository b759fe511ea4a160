// Shadow writes: the statements go into a copy beside the card database, which
// is put in place with one replace, so that outside readers (mdb-export, the
// npm mdb-reader) read the file as it was until then and as it is after. A
// file that cannot be replaced is written in place through the journal, and
// the notice says why, once.
#include "jet/database.h"
#include "platform/os/file.h"
#include "testing/child_process.h"
#include "testing/jet/card_database.h"
#include "testing/jet/engine_text.h"
#include "testing/outside_readers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

using namespace tellavo;
using namespace tellavo::testing;

namespace {

std::vector<std::pair<QString, QVariant>> card(int i) {
    return {{QStringLiteral("field1"), QStringLiteral("S%1").arg(i)},
            {QStringLiteral("field2"), QStringLiteral("Surname%1").arg(i)},
            {QStringLiteral("ParentConsent"), true}};
}

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

ino_t inodeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

int exportedRows(const QString& path) {
    return int(mdbExport(path, QStringLiteral("Details")).rows.size());
}

struct Files {
    QTemporaryDir dir;
    QString path = dir.path() + QStringLiteral("/Patron.mdb");
    QString shadow = path + QStringLiteral(".tellavo-shadow");
    QString journal = path + QStringLiteral(".tellavo-journal");
    explicit Files(int rows = 40) {
        auto db = createCardDatabase(path);
        for (int i = 0; i < rows; ++i)
            db->insertRow(QStringLiteral("Details"), card(i));
    }
};

// A writer in shadow mode that keeps what the notice said.
struct Writer {
    std::unique_ptr<jet::Database> db;
    QStringList notices;
    explicit Writer(const QString& path, os::Env& env = os::Env::system())
        : db(jet::Database::open(path, env)) {
        db->setCommitGrouping(256, std::chrono::milliseconds(100));
        db->setShadowWrites(true);
        db->setNotice([this](const QString& text) { notices << text; });
    }
    void write(int from, int to) {
        for (int i = from; i < to; ++i)
            db->insertRow(QStringLiteral("Details"), card(i));
        db->execute(QStringLiteral("update Details set field3 = 'changed' where field1 = 'S1'"));
    }
};

TEST(ShadowWrites, ReadersFindTheFileAsItWasUntilTheCopyIsPutInPlace) {
    Files f;
    const QByteArray before = bytesOf(f.path);
    const ino_t inode = inodeOf(f.path);
    Writer w(f.path);
    w.write(40, 140);
    w.db->commitGroup();  // into the copy only
    // The file is as it was, byte for byte, for every reader.
    EXPECT_EQ(bytesOf(f.path), before);
    EXPECT_EQ(exportedRows(f.path), 40);
    EXPECT_TRUE(QFile::exists(f.shadow));
    EXPECT_FALSE(QFile::exists(f.journal));
    EXPECT_EQ(w.db->commitCounts().written, 0u);
    // Our own connection reads its writes.
    EXPECT_EQ(engineTable(*w.db, QStringLiteral("Details")).rows.size(), 140u);

    w.db->commitPending();
    EXPECT_EQ(w.db->commitCounts().written, 1u);
    EXPECT_FALSE(QFile::exists(f.shadow));
    EXPECT_FALSE(QFile::exists(f.journal));
    EXPECT_NE(inodeOf(f.path), inode) << "the file was written in place, not replaced";
    EXPECT_EQ(exportedRows(f.path), 140);
    if (mdbReaderAvailable()) {
        EXPECT_EQ(mdbReader(f.path, QStringLiteral("Details")).rows.size(), 140u);
    }
    EXPECT_TRUE(jet::checkDatabase(f.path).ok());
    EXPECT_TRUE(w.notices.isEmpty()) << w.notices.join(u'\n').toStdString();

    // The next statements make a new copy; the connection keeps working.
    w.write(140, 150);
    EXPECT_EQ(exportedRows(f.path), 140);
    w.db.reset();  // closing puts it in place
    EXPECT_EQ(exportedRows(f.path), 150);
    EXPECT_FALSE(QFile::exists(f.shadow));
}

TEST(ShadowWrites, StatementsThatChangeNothingLeaveTheFileAlone) {
    Files f;
    const QByteArray before = bytesOf(f.path);
    const ino_t inode = inodeOf(f.path);
    Writer w(f.path);
    w.db->execute(QStringLiteral("update Details set field2 = 'Surname3' where field1 = 'S3'"));
    w.db->commitPending();
    EXPECT_EQ(inodeOf(f.path), inode);
    EXPECT_EQ(bytesOf(f.path), before);
    EXPECT_FALSE(QFile::exists(f.shadow));
}

TEST(ShadowWrites, StatementsThatChangeAPageAndChangeItBackLeaveTheFileAlone) {
    // As a student listed twice with two photo permissions does on every pass.
    Files f;
    const QByteArray before = bytesOf(f.path);
    const ino_t inode = inodeOf(f.path);
    Writer w(f.path);
    w.db->execute(QStringLiteral("update Details set PhotoConsent = yes where field1 = 'S3'"));
    w.db->commitGroup();  // into the copy
    w.db->execute(QStringLiteral("update Details set PhotoConsent = no where field1 = 'S3'"));
    w.db->commitPending();
    EXPECT_EQ(inodeOf(f.path), inode);
    EXPECT_EQ(bytesOf(f.path), before);
    EXPECT_FALSE(QFile::exists(f.shadow));
    EXPECT_EQ(w.db->commitCounts().lost, 0u);
}

// A POSIX access ACL as the kernel keeps it in system.posix_acl_access:
// owner rw, user 1234 r, group r, mask r, others nothing.
QByteArray accessAcl() {
    QByteArray acl;
    auto u32 = [&](quint32 v) { acl.append(reinterpret_cast<const char*>(&v), 4); };
    auto entry = [&](quint16 tag, quint16 perm, quint32 id) {
        acl.append(reinterpret_cast<const char*>(&tag), 2);
        acl.append(reinterpret_cast<const char*>(&perm), 2);
        u32(id);
    };
    u32(2);
    entry(0x01, 6, 0xFFFFFFFF);
    entry(0x02, 4, 1234);
    entry(0x04, 4, 0xFFFFFFFF);
    entry(0x10, 4, 0xFFFFFFFF);
    entry(0x20, 0, 0xFFFFFFFF);
    return acl;
}

QByteArray xattrOf(const QString& path, const char* name) {
    char buf[256];
    const ssize_t n = ::getxattr(QFile::encodeName(path).constData(), name, buf, sizeof buf);
    return n < 0 ? QByteArray() : QByteArray(buf, n);
}

TEST(ShadowWrites, TheReplacedFileKeepsItsOwnerPermissionsAndAttributes) {
    Files f;
    const QByteArray native = QFile::encodeName(f.path);
    ASSERT_EQ(::chown(native.constData(), 1234, 5678), 0) << std::strerror(errno);
    ASSERT_EQ(::chmod(native.constData(), 0664), 0);
    if (::setxattr(native.constData(), "user.tellavo.note", "kept", 4, 0) != 0)
        GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
    const QByteArray acl = accessAcl();
    const bool withAcl = ::setxattr(native.constData(), "system.posix_acl_access", acl.constData(),
                                    size_t(acl.size()), 0) == 0;
    struct stat before {};
    ASSERT_EQ(::stat(native.constData(), &before), 0);
    {
        Writer w(f.path);
        w.write(40, 60);
        w.db->commitPending();
        EXPECT_TRUE(w.notices.isEmpty()) << w.notices.join(u'\n').toStdString();
    }
    struct stat after {};
    ASSERT_EQ(::stat(native.constData(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, 1234u);
    EXPECT_EQ(after.st_gid, 5678u);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(xattrOf(f.path, "user.tellavo.note"), QByteArray("kept"));
    if (withAcl) {
        EXPECT_EQ(xattrOf(f.path, "system.posix_acl_access"), acl);
    }
    EXPECT_EQ(exportedRows(f.path), 60);
}

// Files a copy cannot stand in for: each is written in place through the
// journal, said once, and reads right through every name it has.
struct InPlaceCase {
    const char* name;
    // Arranges the fault; returns the path the writer opens, or "" to skip
    // (with *why set).
    std::function<QString(Files&, std::string* why)> arrange;
    const char* reason;  // the notice holds it
    bool asNobody = false;
};

class InPlace : public ::testing::TestWithParam<InPlaceCase> {};

TEST_P(InPlace, TheFileIsWrittenThroughTheJournalAndThatIsSaidOnce) {
    const InPlaceCase& c = GetParam();
    Files f;
    std::string why;
    const QString opened = c.arrange(f, &why);
    if (opened.isEmpty())
        GTEST_SKIP() << why;
    auto body = [&]() -> std::string {
        if (c.asNobody) {
            const std::string dropped = dropToNobody();
            if (!dropped.empty())
                return "SKIP " + dropped;
        }
        Writer w(opened);
        w.write(40, 60);
        w.db->commitGroup();
        w.write(60, 70);
        w.db->commitPending();
        if (w.notices.size() != 1)
            return "notices: " + w.notices.join(u'\n').toStdString();
        if (!w.notices.front().contains(QString::fromUtf8(c.reason)))
            return "notice: " + w.notices.front().toStdString();
        return "OK";
    };
    const ChildResult r = runInChild(body);
    if (r.output.rfind("SKIP ", 0) == 0)
        GTEST_SKIP() << r.output;
    EXPECT_EQ(r.output, "OK");
    EXPECT_FALSE(QFile::exists(f.shadow));
    EXPECT_EQ(exportedRows(opened), 70);
    EXPECT_EQ(exportedRows(f.path), 70);
    EXPECT_TRUE(jet::checkDatabase(f.path).ok());
}

INSTANTIATE_TEST_SUITE_P(
    Shadow, InPlace,
    ::testing::Values(InPlaceCase{"HardLink",
                                  [](Files& f, std::string*) {
                                      const QString other =
                                          f.dir.path() + QStringLiteral("/Cards.mdb");
                                      return ::link(QFile::encodeName(f.path).constData(),
                                                    QFile::encodeName(other).constData()) == 0
                                                 ? other
                                                 : QString();
                                  },
                                  "it has 2 names (hard links)"},
                      InPlaceCase{"SymbolicLink",
                                  [](Files& f, std::string*) {
                                      const QString link =
                                          f.dir.path() + QStringLiteral("/Link.mdb");
                                      return QFile::link(f.path, link) ? link : QString();
                                  },
                                  "its name is a symbolic link"},
                      InPlaceCase{"OwnerTheUserCannotKeep",
                                  [](Files& f, std::string* why) {
                                      // Root's file, which nobody may write but not own.
                                      if (::geteuid() != 0) {
                                          *why = "needs root to give the file away";
                                          return QString();
                                      }
                                      ::chmod(QFile::encodeName(f.dir.path()).constData(), 0777);
                                      ::chmod(QFile::encodeName(f.path).constData(), 0666);
                                      return f.path;
                                  },
                                  "which a copy made by this user (65534) cannot keep", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShadowWrites, ACopyLeftByAWriterThatDiedIsRemovedByTheNext) {
    Files f;
    const QByteArray before = bytesOf(f.path);
    // A writer killed before it put its copy in place.
    const ChildResult killed = runInChild([&]() -> std::string {
        Writer w(f.path);
        w.write(40, 90);
        w.db->commitGroup();
        ::raise(SIGKILL);
        return "not killed";
    });
    EXPECT_EQ(killed.exitCode, -1) << killed.output;
    EXPECT_EQ(bytesOf(f.path), before);
    EXPECT_TRUE(QFile::exists(f.shadow));
    EXPECT_EQ(exportedRows(f.path), 40);
    {
        Writer w(f.path);
        w.write(40, 45);
        w.db->commitPending();
        EXPECT_TRUE(w.notices.isEmpty()) << w.notices.join(u'\n').toStdString();
    }
    EXPECT_FALSE(QFile::exists(f.shadow));
    EXPECT_EQ(exportedRows(f.path), 45);
    EXPECT_TRUE(jet::checkDatabase(f.path).ok());
}

TEST(ShadowWrites, AFileAnotherProgramChangedMeanwhileIsNotReplaced) {
    Files f;
    Writer w(f.path);
    w.write(40, 60);
    {
        // Another writer, in place, while our copy is open.
        auto other = jet::Database::open(f.path);
        other->insertRow(QStringLiteral("Details"), card(500));
    }
    EXPECT_THROW(w.db->commitPending(), jet::JetError);
    EXPECT_EQ(w.db->commitCounts().lost, 1u);
    EXPECT_FALSE(QFile::exists(f.shadow));
    const TableText rows = mdbExport(f.path, QStringLiteral("Details"));
    ASSERT_EQ(rows.rows.size(), 41u);
    EXPECT_TRUE(jet::checkDatabase(f.path).ok());
    // The connection goes on with the file as it now is.
    w.write(60, 61);
    w.db->commitPending();
    EXPECT_EQ(exportedRows(f.path), 42);
}

// A file environment on which the replace fails, as it does on Windows when
// another program holds the file open; `closeFirst`: as on Windows, the
// writer's own handles must be closed before a replace.
class NoReplace : public os::EnvWrapper {
  public:
    bool closeFirst = false;
    bool fail = true;
    os::Status replaceKeeping(const QString& copy, const QString& path) override {
        if (!fail)
            return EnvWrapper::replaceKeeping(copy, path);
        return os::Status(os::Status::InUse, QStringLiteral("another program holds it open"));
    }
    bool openFilesBlockReplace() override { return closeFirst; }
};

class CannotReplace : public ::testing::TestWithParam<bool> {};

TEST_P(CannotReplace, TheCopyIsWrittenInPlaceThroughTheJournal) {
    Files f;
    const ino_t inode = inodeOf(f.path);
    NoReplace env;
    env.closeFirst = GetParam();
    QStringList notices;
    {
        Writer w(f.path, env);
        w.write(40, 80);
        w.db->commitPending();
        notices = w.notices;
        w.write(80, 90);  // the rest of the connection is written in place
        w.db->commitPending();
        notices = w.notices;
    }
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices.front().contains(QStringLiteral("could not be put in its place")))
        << notices.front().toStdString();
    EXPECT_EQ(inodeOf(f.path), inode);
    EXPECT_FALSE(QFile::exists(f.shadow));
    EXPECT_EQ(exportedRows(f.path), 90);
    EXPECT_TRUE(jet::checkDatabase(f.path).ok());
}

INSTANTIATE_TEST_SUITE_P(Shadow, CannotReplace, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "OwnHandlesClosedFirst" : "OwnHandlesKeptOpen");
});

TEST(ShadowWrites, AWriterWhoseOwnHandlesStopAReplaceClosesThemFirst) {
    Files f;
    const ino_t inode = inodeOf(f.path);
    NoReplace env;
    env.closeFirst = true;
    env.fail = false;
    {
        Writer w(f.path, env);
        w.write(40, 80);
        w.db->commitPending();
        EXPECT_TRUE(w.notices.isEmpty()) << w.notices.join(u'\n').toStdString();
        EXPECT_NE(inodeOf(f.path), inode) << "the file was written in place, not replaced";
        w.write(80, 90);  // the connection goes on with the file now in place
        w.db->commitPending();
    }
    EXPECT_EQ(exportedRows(f.path), 90);
    EXPECT_TRUE(jet::checkDatabase(f.path).ok());
}

}  // namespace
