// The card database on Windows while another program has it open: opened as
// the pass opens it (no other writer while it is open), a Patron.mdb that
// another program holds open for writing, as Jet holds it, is refused before
// anything is written, naming the file; and while the pass has it open, no
// other program may open it for writing. The other program is a second
// process (tellavo-test-hold-open).
#include "platform/dataset.h"
#include "testing/jet/card_database.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tellavo::platform {
namespace {

using namespace Qt::StringLiterals;

QByteArray digest(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return "<cannot read>";
    }
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
}

// The other program, holding the file until it is told to end.
class OtherProgram {
  public:
    OtherProgram(const char* mode, const QString& file) {
        p_.start(QStringLiteral(TELLAVO_HOLD_OPEN),
                 {QString::fromLatin1(mode), QDir::toNativeSeparators(file)});
        if (p_.waitForStarted() && p_.waitForReadyRead(60000)) {
            said_ = QString::fromLatin1(p_.readLine()).trimmed();
        }
    }
    ~OtherProgram() { end(); }
    const QString& said() const { return said_; }
    void end() {
        if (p_.state() != QProcess::NotRunning) {
            p_.closeWriteChannel();
            p_.waitForFinished(60000);
        }
    }

  private:
    QProcess p_;
    QString said_;
};

class HeldOpen : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        folder_ = QDir::toNativeSeparators(dir_.path()) + u'\\';
        file_ = folder_ + u"Patron.mdb"_s;
        testing::createCardDatabase(file_);  // closed again when it goes
    }
    void connectAsThePass(TADOConnection& c) {
        c.setConnectionString(u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source="_s + file_ +
                              u";Persist Security Info=False"_s);
        FileAccess access;
        access.denyOtherWriters = true;
        c.setFileAccess(access);
        c.setConnected(true);
    }
    QStringList folderEntries() const {
        return QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    QTemporaryDir dir_;
    QString folder_;
    QString file_;
};

TEST_F(HeldOpen, AFileAnotherProgramHoldsOpenForWritingIsRefusedAndLeftAsItWas) {
    const QByteArray before = digest(file_);
    const QStringList entries = folderEntries();
    OtherProgram jet("write", file_);
    ASSERT_EQ(jet.said(), u"held"_s);

    TADOConnection cards(u"ADOConnection2"_s);
    std::string failure = "<no failure>";
    try {
        connectAsThePass(cards);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    EXPECT_FALSE(cards.Connected());
    EXPECT_NE(failure.find(file_.toStdString()), std::string::npos) << failure;
    EXPECT_NE(failure.find("it is open in another program; close it there first"),
              std::string::npos)
        << failure;
    jet.end();
    EXPECT_EQ(digest(file_), before) << "the file was written";
    EXPECT_EQ(folderEntries(), entries) << "a file was made beside it";

    // Closed there, it opens.
    TADOConnection again(u"ADOConnection2"_s);
    EXPECT_NO_THROW(connectAsThePass(again));
    EXPECT_TRUE(again.Connected());
}

TEST_F(HeldOpen, WhileThePassHasItOpenOthersMayReadButNotWrite) {
    TADOConnection cards(u"ADOConnection2"_s);
    connectAsThePass(cards);
    TADOQuery query(u"ADOQuery2"_s, &cards);
    query.setSQL(u"select * from details"_s);
    query.Open();
    {
        OtherProgram writer("write", file_);
        EXPECT_EQ(writer.said(), u"refused 32"_s);  // ERROR_SHARING_VIOLATION
    }
    {
        OtherProgram reader("read", file_);
        EXPECT_EQ(reader.said(), u"held"_s);
    }
    query.Close();
    cards.setConnected(false);
    OtherProgram writer("write", file_);
    EXPECT_EQ(writer.said(), u"held"_s);
}

// The pass writes into a copy beside the file and puts it in place: the copy,
// once it has the file's name, is held as the file was, so other programs
// still may read it and may not write it until the connection closes.
TEST_F(HeldOpen, AfterItsCopyIsPutInPlaceOthersMayStillReadButNotWrite) {
    TADOConnection cards(u"ADOConnection2"_s);
    connectAsThePass(cards);
    QStringList notices;
    cards.SetNotice([&](const QString& text) { notices << text; });
    TADOQuery insert(u"ADOQuery2"_s, &cards);
    insert.setSQL(u"select * from details"_s);
    insert.Open();
    insert.Insert();
    insert.FieldByName(u"field1"_s).setAsString(u"S1"_s);
    insert.FieldByName(u"field2"_s).setAsString(u"Surname1"_s);
    insert.Post();
    cards.CommitPending();
    EXPECT_TRUE(notices.isEmpty())
        << "written in place, not through a copy: " << notices.join(u'\n').toStdString();
    EXPECT_FALSE(QFile::exists(file_ + u".tellavo-shadow"_s)) << "the copy was not put in place";
    {
        OtherProgram writer("write", file_);
        EXPECT_EQ(writer.said(), u"refused 32"_s);  // ERROR_SHARING_VIOLATION
    }
    {
        OtherProgram reader("read", file_);
        EXPECT_EQ(reader.said(), u"held"_s);
    }
    insert.Close();
    cards.setConnected(false);
    OtherProgram writer("write", file_);
    EXPECT_EQ(writer.said(), u"held"_s);
}

}  // namespace
}  // namespace tellavo::platform
