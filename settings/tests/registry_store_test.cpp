// The three registry operations on a real registry file in a temporary folder.
#include "settings/registry.h"
#include "settings/registry_file.h"
#include "settings/velmora_settings.h"

#include "testing/reg_files.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include <sys/stat.h>

namespace tellavo::settings {
namespace {

using testing::readBytes;
using testing::utf16Reg;
using testing::utf8Reg;
using testing::velmoraExport;
using testing::writeBytes;

// Gives each test a temporary folder of its own and a path in it. SetUp writes no file there, so a
// test that does not write one first starts with the file missing.
class RegistryStore : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // path in a folder that could not be made.
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath(QStringLiteral("velmora.reg"));
    }
    void write(const QByteArray& bytes) { writeBytes(path_, bytes); }
    // A file with one key below the settings root holding the given value line.
    void writeValue(const QString& subkey, const QString& line) {
        write(utf16Reg(QStringLiteral("Windows Registry Editor Version 5.00\n\n"
                                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorix\\%1]\n%2\n\n")
                           .arg(subkey, line)));
    }
    QByteArray bytes() const { return readBytes(path_); }

    QTemporaryDir dir_;
    QString path_;
};

// Turns the expected exception into a text to compare. Only RegistryError is caught: another
// exception type leaves the helper and fails the test. The marker text keeps a call that did not
// throw apart from one that threw with an empty message.
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const RegistryError& e) {
        return e.what();
    }
    return "<no failure>";
}

// The value kinds of the three operations: registry_kinds_test.cpp, which runs
// them over this platform's store.

std::string detailOf(const std::function<void()>& f) {
    // Same scheme as messageOf, but for the longer explanation a RegistryError carries besides
    // what(). A test that checks both texts runs its operation twice, once through each helper.
    try {
        f();
    } catch (const RegistryError& e) {
        return e.detail().toStdString();
    }
    return "<no failure>";
}

// What the folder holds, hidden files included.
QStringList folderEntries(const QString& dir) {
    // QDir leaves hidden entries out unless asked, so a leftover dot file would go unseen without
    // these flags. Dropping "." and ".." is what lets an untouched folder compare as empty.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                               QDir::NoDotAndDotDot);
}

// A missing file holds no key: text reads as "", a flag fails, and the
// failure's detail names the file. Reading creates nothing: no file, no lock
// file, no key. Only a write creates the file.
TEST_F(RegistryStore, MissingFileIsNamedAndReadingCreatesNothing) {
    Registry reg(path_);
    EXPECT_EQ(reg.RegReadString(QStringLiteral("Velmora"), QStringLiteral("DatabaseDir")),
              QString());
    // Kept as a lambda because it runs twice below, once for the message and once for the detail.
    const auto readFlag = [&] {
        reg.RegReadBool(QStringLiteral("Velmora\\fields"), QStringLiteral("AutoQueue"));
    };
    EXPECT_EQ(messageOf(readFlag), "Failed to get data for 'AutoQueue'");
    // canonicalFilePath gives an empty string for a file that does not exist, so the folder is
    // resolved and the file name added by hand.
    EXPECT_EQ(detailOf(readFlag), "the registry file " +
                                      QFileInfo(dir_.path()).canonicalFilePath().toStdString() +
                                      "/velmora.reg does not exist");
    // Has to come before the write below, which does create the file.
    EXPECT_TRUE(folderEntries(dir_.path()).isEmpty())
        << folderEntries(dir_.path()).join(u' ').toStdString();

    EXPECT_TRUE(reg.RegWriteString(QStringLiteral("Velmora\\fields\\barcode"),
                                   QStringLiteral("lastno"), QStringLiteral("7")));
    // The whole file is compared: the header, one key line and one value. The parents Velmora and
    // Velmora\fields get no lines of their own, and the store has put the hive and
    // SOFTWARE\Halvorix before the subkey it was given.
    EXPECT_EQ(bytes(), utf16Reg(QStringLiteral(
                           "Windows Registry Editor Version 5.00\n\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorix\\Velmora\\fields\\barcode]\n"
                           "\"lastno\"=\"7\"\n\n")));
    // Narrower than the check before the write: it rules out a leftover temporary file by its
    // name, and would let another file beside velmora.reg pass.
    EXPECT_FALSE(folderEntries(dir_.path()).join(u' ').contains(u".tmp"));
}

TEST_F(RegistryStore, ReadingBelowMissingKeysChangesNoByte) {
    write(utf16Reg(velmoraExport()));
    const QByteArray before = bytes();
    Registry reg(path_);
    EXPECT_EQ(reg.RegReadString(QStringLiteral("Velmora\\nowhere\\deeper"), QStringLiteral("x")),
              QString());
    const auto readFlag = [&] {
        reg.RegReadBool(QStringLiteral("Velmora\\nowhere"), QStringLiteral("AutoQueue"));
    };
    EXPECT_EQ(messageOf(readFlag), "Failed to get data for 'AutoQueue'");
    // Only a part of the detail is searched for. The message above is the same as for a missing
    // file, so the detail is what tells a missing key from a missing file.
    EXPECT_NE(detailOf(readFlag).find("has no key \\Software\\Halvorix\\Velmora\\nowhere"),
              std::string::npos)
        << detailOf(readFlag);
    EXPECT_EQ(bytes(), before);
    // An exact list, so a lock or temporary file left by the two failed lookups would show here.
    EXPECT_EQ(folderEntries(dir_.path()), QStringList(QStringLiteral("velmora.reg")));
}

// Deferred writes stay in memory, where the reads find them (another store
// on the same file does not), and SyncPending writes them all with one
// replace of the file.
TEST_F(RegistryStore, DeferredWritesAreReadBackAndWrittenOnceBySyncPending) {
    write(utf16Reg(velmoraExport()));
    const QByteArray before = bytes();
    const QString barcode = QStringLiteral("Velmora\\fields\\barcode");
    Registry reg(path_);
    reg.DeferWrites(true);
    // Each round overwrites the value kept from the round before and reads it back at once. The
    // read spells key and value name in another case than the write, so the kept values must be
    // matched without regard to case, as those from the file are.
    for (int n = 1001; n <= 1010; ++n) {
        ASSERT_TRUE(reg.RegWriteString(barcode, QStringLiteral("lastno"), QString::number(n)));
        ASSERT_EQ(
            reg.RegReadString(QStringLiteral("velmora\\FIELDS\\barcode"), QStringLiteral("LASTNO")),
            QString::number(n));
    }
    ASSERT_TRUE(reg.RegWriteString(QStringLiteral("Velmora\\new"), QStringLiteral("v"),
                                   QStringLiteral("x")));
    // The kept value has a type as well as data: a flag read of text fails on the type. Had the
    // store not found it, the message would be "Failed to get data for 'v'", as for a missing key.
    EXPECT_EQ(
        messageOf([&] { reg.RegReadBool(QStringLiteral("Velmora\\new"), QStringLiteral("v")); }),
        "Invalid data type for 'v'");
    EXPECT_TRUE(reg.HasUnsyncedWrites());
    EXPECT_EQ(bytes(), before);
    // A store made here knows only what is on disk, so it still sees the export's 1000 while reg
    // already answers 1010.
    EXPECT_EQ(Registry(path_).RegReadString(barcode, QStringLiteral("lastno")),
              QStringLiteral("1000"));

    reg.SyncPending();
    EXPECT_FALSE(reg.HasUnsyncedWrites());
    // Eleven writes were kept, ten of lastno and one of the new key, and they count as one flush.
    EXPECT_EQ(reg.PendingFlushes(), 1);
    Registry other(path_);
    EXPECT_EQ(other.RegReadString(barcode, QStringLiteral("lastno")), QStringLiteral("1010"));
    EXPECT_EQ(other.RegReadString(QStringLiteral("Velmora\\new"), QStringLiteral("v")),
              QStringLiteral("x"));
    reg.SyncPending();  // nothing kept: nothing written
    EXPECT_EQ(reg.PendingFlushes(), 1);
    EXPECT_FALSE(folderEntries(dir_.path()).join(u' ').contains(u".tmp"));
}

// Reads of an unchanged file cost one look each, once its bytes are known to
// be the file's (a while after its last change): no read, no parse.
TEST_F(RegistryStore, ReadOfAnUnchangedFileIsOneLook) {
    write(utf16Reg(velmoraExport()));
    Registry reg(path_);
    // The first read loads and parses the file. It comes so soon after the write that an unchanged
    // file time would not yet prove unchanged bytes.
    ASSERT_EQ(reg.RegReadString(QStringLiteral("Velmora"), QStringLiteral("DatabaseDir")),
              QStringLiteral("/srv/velmora/data/"));
    // Longer than the coarsest granule of file times (two seconds, FAT), so
    // that the figures hold on whatever file system the test runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    // Lets the store settle, after the pause, that its bytes are the file's. It may have to read
    // the file again for that, so the counters are taken only after it.
    ASSERT_EQ(reg.RegReadString(QStringLiteral("Velmora"), QStringLiteral("DatabaseDir")),
              QStringLiteral("/srv/velmora/data/"));
    // Starting figures for the loop: the hundred reads below must leave the first as it is and
    // raise the second by exactly one each.
    const quint64 reads = reg.fileReads();
    const quint64 looks = reg.fileLooks();
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(reg.RegReadString(QStringLiteral("velmora"), QStringLiteral("imagedir")),
                  QStringLiteral("/srv/velmora/photos/"));
    }
    EXPECT_EQ(reg.fileReads(), reads);
    EXPECT_EQ(reg.fileLooks(), looks + 100);
    // Counted from the making of the store, not from the loop: even if the read after the pause
    // fetched the bytes again, finding them the same must not cost a second parse.
    EXPECT_EQ(reg.documentsParsed(), 1u);
}

TEST_F(RegistryStore, WriteKeepsTheFilesPermissionsAndNewFileGetsOrdinaryOnes) {
    // A new file is made by two replacements (the key, then the value): it
    // ends with the mode of an ordinary new file.
    const QString plain = dir_.filePath(QStringLiteral("plain"));
    // An empty file made in the same folder by the same process serves as the measure, so the test
    // holds under whatever umask it runs with.
    writeBytes(plain, QByteArray());
    Registry reg(path_);
    reg.RegWriteString(QStringLiteral("Velmora\\fields\\barcode"), QStringLiteral("lastno"),
                       QStringLiteral("1"));
    struct stat st {};
    struct stat ordinary {};
    ASSERT_EQ(::stat(QFile::encodeName(path_).constData(), &st), 0);
    ASSERT_EQ(::stat(QFile::encodeName(plain).constData(), &ordinary), 0);
    // The mask drops the file type bits and keeps the permissions together with the set-id and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, ordinary.st_mode & 07777);

    ::chmod(QFile::encodeName(path_).constData(), 0640);
    // A write replaces the file by a new one, which would get default permissions unless the old
    // mode is carried over. The mode was set to 0640 just before, so that losing it shows.
    reg.RegWriteString(QStringLiteral("Velmora\\fields\\barcode"), QStringLiteral("lastno"),
                       QStringLiteral("2"));
    ASSERT_EQ(::stat(QFile::encodeName(path_).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(RegistryStore, ReadingAnExportChangesNoByte) {
    const QByteArray original = utf16Reg(velmoraExport());
    write(original);
    Registry reg(path_);
    VelmoraSettings fields;
    // Runs the text, flag and integer settings through the store in one go, so that none of these
    // reads can alter the file unnoticed.
    getregkeys(reg, fields);
    EXPECT_EQ(reg.RegReadString(QStringLiteral("velmora"), QStringLiteral("imagedir")),
              QStringLiteral("/srv/velmora/photos/"));
    EXPECT_EQ(bytes(), original);
}

TEST_F(RegistryStore, WriteChangesOnlyItsLinesInTheFilesOwnEncoding) {
    // encode turns plain text into the bytes of one file format. The same function makes the input
    // and the expected result, so a write that changed encoding, byte order mark or line ends
    // would differ in bytes.
    struct Row {
        const char* name;
        std::function<QByteArray(const QString&)> encode;
    };
    // The bare toUtf8 row keeps the single line feeds of the text, and the byte order mark of the
    // next but one row must survive the write as well.
    const std::vector<Row> rows = {
        {"utf16", [](const QString& s) { return utf16Reg(s); }},
        {"utf8_crlf", [](const QString& s) { return utf8Reg(s); }},
        {"utf8_lf", [](const QString& s) { return s.toUtf8(); }},
        {"utf8_bom", [](const QString& s) { return QByteArray("\xEF\xBB\xBF") + utf8Reg(s); }},
        {"regedit4",
         [](const QString& s) {
             // Works on a copy, since replace changes the string in place. The expected text
             // passes through here too, so the REGEDIT4 header must still be there after the
             // writes.
             QString t = s;
             t.replace(QStringLiteral("Windows Registry Editor Version 5.00"),
                       QStringLiteral("REGEDIT4"));
             return utf8Reg(t);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        write(row.encode(velmoraExport()));
        Registry reg(path_);
        // Key and value name are given in another case than the file has. The expected text below
        // keeps "lastno" as the file spells it, so an existing line changes only in its data.
        EXPECT_TRUE(reg.RegWriteString(QStringLiteral("velmora\\FIELDS\\barcode"),
                                       QStringLiteral("LASTNO"), QStringLiteral("1001")));
        // A new value goes behind the last one of its key, a new key at the end.
        EXPECT_TRUE(reg.RegWriteString(QStringLiteral("Velmora"), QStringLiteral("Extra"),
                                       QStringLiteral("e1")));
        EXPECT_TRUE(reg.RegWriteString(QStringLiteral("Velmora\\fields\\barcode\\more"),
                                       QStringLiteral("v"), QStringLiteral("x")));
        // The three writes are repeated as edits of the plain text, in the order they were made:
        // one line changed, one added, one key appended.
        QString expected = velmoraExport();
        expected.replace(QStringLiteral("\"lastno\"=\"1000\""),
                         QStringLiteral("\"lastno\"=\"1001\""));
        // imagedir is the last value of the Velmora key in the export, so the new line belongs
        // right behind it and before the blank line that ends the key.
        expected.replace(
            QStringLiteral("\"imagedir\"=\"/srv/velmora/photos/\"\n"),
            QStringLiteral("\"imagedir\"=\"/srv/velmora/photos/\"\n\"Extra\"=\"e1\"\n"));
        expected += QStringLiteral(
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorix\\Velmora\\fields\\barcode\\more]\n"
            "\"v\"=\"x\"\n\n");
        EXPECT_EQ(bytes(), row.encode(expected));
    }
}

TEST_F(RegistryStore, WriteBelowMissingPathCreatesItAsText) {
    write(utf16Reg(velmoraExport()));
    Registry reg(path_);
    EXPECT_TRUE(reg.RegWriteString(QStringLiteral("Velmora\\new\\deeper"), QStringLiteral("lastno"),
                                   QStringLiteral("7")));
    // Parses the bytes on disk directly, so the check does not depend on what reg holds in memory.
    const RegistryDocument doc = RegistryDocument::parse(bytes());
    const auto v = doc.value(
        QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorix\\Velmora\\new\\deeper").split(u'\\'),
        QStringLiteral("lastno"));
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->type, REG_SZ);
    // Text is stored as UTF-16 with its terminator: "7" is 37 00 and the end 00 00. The length 4
    // must be given, because a QByteArray made from a plain C string stops at the first zero byte.
    EXPECT_EQ(v->data, QByteArray("7\0\0\0", 4));
    // All bytes of the export must come first and unchanged; the new key may only follow them.
    EXPECT_TRUE(bytes().startsWith(utf16Reg(velmoraExport())));
}

TEST_F(RegistryStore, ExportOf64BitWindowsIsServedFromWow6432Node) {
    // Puts the program's keys below WOW6432Node. With the key added next, the file holds two
    // values lastno, 1000 and "64-bit view", and the same subkey could mean either.
    QString body = velmoraExport(QStringLiteral("SOFTWARE\\WOW6432Node\\Halvorix"));
    // The 64-bit view's keys of the same name are not the program's.
    body += QStringLiteral(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorix\\Velmora\\fields\\barcode]\n"
        "\"lastno\"=\"64-bit view\"\n\n");
    write(utf16Reg(body));
    Registry reg(path_);
    // The caller names no WOW6432Node: the store chooses the branch by what the file holds, and
    // must choose the same one for the write below.
    EXPECT_EQ(
        reg.RegReadString(QStringLiteral("Velmora\\fields\\barcode"), QStringLiteral("lastno")),
        QStringLiteral("1000"));
    EXPECT_TRUE(reg.RegWriteString(QStringLiteral("Velmora\\fields\\barcode"),
                                   QStringLiteral("lastno"), QStringLiteral("1001")));
    EXPECT_EQ(
        reg.RegReadString(QStringLiteral("Velmora\\fields\\barcode"), QStringLiteral("lastno")),
        QStringLiteral("1001"));
    // Only the value that was 1000 is replaced in the expected text, so a write that landed in the
    // other branch, or added a key, would fail the comparison.
    QString expected = body;
    expected.replace(QStringLiteral("\"lastno\"=\"1000\""), QStringLiteral("\"lastno\"=\"1001\""));
    EXPECT_EQ(bytes(), utf16Reg(expected));
}

TEST_F(RegistryStore, MalformedFileFailsEveryOperationNamingFileAndLine) {
    QString body = velmoraExport();
    // Taking the closing quote away leaves one bad line in a file that is otherwise good.
    body.replace(QStringLiteral("\"Inc\"=\"1\""), QStringLiteral("\"Inc\"=\"1"));  // line 19
    const QByteArray original = utf16Reg(body);
    write(original);
    Registry reg(path_);
    const std::string wanted = "The registry file " +
                               QFileInfo(path_).canonicalFilePath().toStdString() +
                               " cannot be read: line 19: the text value has no closing quote";
    // The second operation asks for a key that is not there. In a readable file that gives an
    // empty string, but here it must fail too, since an unreadable file cannot show that a key is
    // missing.
    const std::vector<std::function<void()>> ops = {
        [&] { reg.RegReadString(QStringLiteral("Velmora"), QStringLiteral("DatabaseDir")); },
        [&] { reg.RegReadString(QStringLiteral("Velmora\\missing"), QStringLiteral("x")); },
        [&] { reg.RegReadBool(QStringLiteral("Velmora\\fields"), QStringLiteral("AutoQueue")); },
        [&] {
            reg.RegWriteString(QStringLiteral("Velmora\\fields\\barcode"), QStringLiteral("lastno"),
                               QStringLiteral("2"));
        },
    };
    // All four run on one store, so the failure has to be reported each time and not only by the
    // operation that first met it.
    for (const auto& op : ops) {
        EXPECT_EQ(messageOf(op), wanted);
    }
    // The refused write must not have replaced the file with a partly understood copy.
    EXPECT_EQ(bytes(), original);
}

TEST_F(RegistryStore, FileThatIsNoFileFailsNamingIt) {
    // A folder under the file's name exists, so it must not be taken for a missing file, which
    // would read as an empty string.
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("velmora.reg")));
    Registry reg(path_);
    EXPECT_EQ(messageOf([&] { reg.RegReadString(QStringLiteral("Velmora"), QStringLiteral("x")); }),
              "Cannot read the registry file " +
                  QFileInfo(path_).canonicalFilePath().toStdString() +
                  ": it is not a regular file");
}

TEST_F(RegistryStore, PathThatNamesNoFileFailsAndCreatesNothing) {
    // The current folder is moved into the temporary one so that a file made from a relative or
    // empty path would land where the last check looks. It belongs to the whole process, so it is
    // put back before the temporary folder is removed.
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    // Two paths without a file name: an empty one, and one that ends in a slash and so names only
    // the folder.
    for (const QString& path : {QString(), dir_.path() + u'/'}) {
        Registry reg(path);
        EXPECT_EQ(
            messageOf([&] { reg.RegReadString(QStringLiteral("Velmora"), QStringLiteral("x")); }),
            "No registry file is set (the path is \"" + path.toStdString() + "\")");
    }
    QDir::setCurrent(old);
    EXPECT_TRUE(QDir(dir_.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST_F(RegistryStore, WriteThroughSymbolicLinkReplacesTheTarget) {
    const QString target = dir_.filePath(QStringLiteral("real.reg"));
    writeBytes(target, utf16Reg(velmoraExport()));
    ASSERT_TRUE(QFile::link(target, path_));
    Registry reg(path_);
    reg.RegWriteString(QStringLiteral("Velmora\\fields\\barcode"), QStringLiteral("lastno"),
                       QStringLiteral("5"));
    // Renaming a new file onto the link's own path would turn the link into an ordinary file and
    // leave real.reg with the old value.
    EXPECT_TRUE(QFileInfo(path_).isSymLink());
    EXPECT_EQ(
        reg.RegReadString(QStringLiteral("Velmora\\fields\\barcode"), QStringLiteral("lastno")),
        QStringLiteral("5"));
}

TEST_F(RegistryStore, TextTheFileCannotHoldFailsToSetData) {
    // A file with the REGEDIT4 header holds its text in a code page rather than in Unicode, which
    // is why a character such as Ω may have no form in it.
    QString body = velmoraExport();
    body.replace(QStringLiteral("Windows Registry Editor Version 5.00"),
                 QStringLiteral("REGEDIT4"));
    const QByteArray original = utf8Reg(body);
    write(original);
    Registry reg(path_);
    EXPECT_EQ(messageOf([&] {
                  reg.RegWriteString(QStringLiteral("Velmora\\fields\\barcode"),
                                     QStringLiteral("lastno"), QStringLiteral("Ω"));
              }),
              "Failed to set data for 'lastno'");
    // The failure has to come before the file is touched; a substitute character such as "?" must
    // not be written either.
    EXPECT_EQ(bytes(), original);
}

struct IntRow {
    const char* name;
    const char* text;
    qint64 expected;  // kFails: the conversion error
};
// Far outside the 32-bit range of the results, the smallest of which is -2147483648, so it cannot
// be mistaken for a converted number.
constexpr qint64 kFails = INT64_MIN;

// GoogleTest finds this by argument lookup and uses it to describe a row. The text goes through
// PrintToString to be quoted, which makes a trailing blank or a tab visible; as a std::string it
// is printed without the pointer value a char pointer would add.
void PrintTo(const IntRow& row, std::ostream* os) {
    *os << ::testing::PrintToString(std::string(row.text));
    if (row.expected == kFails)
        *os << " is not an integer";
    else
        *os << " is " << row.expected;
}

class StrToIntRule : public ::testing::TestWithParam<IntRow> {};

TEST_P(StrToIntRule, ConvertsOrFailsWithTheRunTimesText) {
    // Decoded as UTF-8 because one row holds Arabic-Indic digits, which QChar counts as digits but
    // the conversion must refuse.
    const QString text = QString::fromUtf8(GetParam().text);
    if (GetParam().expected == kFails) {
        try {
            StrToInt(text);
            FAIL() << "converted";
        } catch (const ConvertError& e) {
            // The message has two single quotes on either side of the text, so "5 " gives ''5 ''
            // with the blank kept.
            EXPECT_EQ(e.what(), "''" + text.toStdString() + "'' is not a valid integer value");
        }
    } else {
        EXPECT_EQ(StrToInt(text), GetParam().expected);
    }
}

// Decimal text must fit a signed 32-bit number, while hex text may fill all 32 bits and is then
// taken as signed: $FFFFFFFF is 4294967295 and becomes -1, and with a minus before it 1.
// $100000000 needs a 33rd bit and fails, but leading zeros do not count towards the width. Blanks
// are accepted only in front, before any sign.
INSTANTIATE_TEST_SUITE_P(
    Settings, StrToIntRule,
    ::testing::Values(IntRow{"Decimal", "5", 5}, IntRow{"LeadingBlank", " 5", 5},
                      IntRow{"LeadingBlanksThenMinus", "   -2", -2}, IntRow{"PlusSign", "+7", 7},
                      IntRow{"DollarHex", "$A", 10}, IntRow{"SmallXHex", "xff", 255},
                      IntRow{"CapitalXHex", "X10", 16}, IntRow{"ZeroXHex", "0x1f", 31},
                      IntRow{"ZeroCapitalXHex", "0X1F", 31}, IntRow{"MinusDollarHex", "-$10", -16},
                      IntRow{"LeadingZeros", "007", 7}, IntRow{"Largest", "2147483647", 2147483647},
                      IntRow{"Smallest", "-2147483648", -2147483647 - 1},
                      IntRow{"HexAllOnesIsMinusOne", "$FFFFFFFF", -1},
                      IntRow{"HexHighBitIsSmallest", "$80000000", -2147483647 - 1},
                      IntRow{"MinusHexAllOnesIsOne", "-$FFFFFFFF", 1},
                      IntRow{"HexWithManyLeadingZeros", "$000000000001", 1},
                      IntRow{"AboveLargestFails", "2147483648", kFails},
                      IntRow{"BelowSmallestFails", "-2147483649", kFails},
                      IntRow{"HexAboveThirtyTwoBitsFails", "$100000000", kFails},
                      IntRow{"TrailingBlankFails", "5 ", kFails}, IntRow{"EmptyFails", "", kFails},
                      IntRow{"BlankFails", " ", kFails}, IntRow{"MinusAloneFails", "-", kFails},
                      IntRow{"DollarAloneFails", "$", kFails},
                      IntRow{"ZeroXAloneFails", "0x", kFails},
                      IntRow{"BlankAfterMinusFails", "- 5", kFails},
                      IntRow{"ExponentFails", "1e3", kFails},
                      IntRow{"LeadingTabFails", "\t5", kFails},
                      IntRow{"DollarWithoutHexDigitFails", "$G", kFails},
                      IntRow{"LetterAfterDigitsFails", "12a", kFails},
                      IntRow{"ArabicIndicDigitsFail", "١٢", kFails},
                      IntRow{"FarAboveRangeFails", "99999999999999999999", kFails}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tellavo::settings
