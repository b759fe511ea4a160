// Every Access-made file reads as mdb-export reads it; the engine refuses the
// formats it does not handle, and never crashes on damaged files.
#include "jet/engine.h"
#include "jet/header.h"
#include "testing/jet/card_database.h"
#include "testing/jet/engine_text.h"
#include "testing/qt_print.h"
#include "testing/sample_files.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tellavo::jet;
using namespace tellavo::testing;

namespace {

// Compares two numbers in their text form, with a tolerance of 0.0001 that grows with the size of
// a once it exceeds 1: for 0.5 the texts may differ by 0.0001, for 20000 by 2. Text that does not
// parse as a number, the empty string included, gives false, so callers test for equal strings
// first.
bool closeNumbers(const QString& a, const QString& b) {
    bool okA = false, okB = false;
    const double x = a.toDouble(&okA), y = b.toDouble(&okB);
    return okA && okB && std::fabs(x - y) <= 1e-4 * std::max(1.0, std::fabs(x));
}

// The parameter is a bare file name, which sharedJet turns into a path, or into an empty string
// when the samples are absent.
class SharedFileTest : public ::testing::TestWithParam<QString> {};

// Reads each table twice, through mdbExport and through the engine, sorts both sets of rows and
// compares them cell by cell. The column type picks how strict the comparison is.
TEST_P(SharedFileTest, ReadsTheSameTablesColumnsAndValuesAsMdbExport) {
    const QString file = sharedJet(GetParam());
    if (file.isEmpty())
        GTEST_SKIP() << "shared sample folder absent";
    auto db = Database::open(file);
    QStringList tables = db->tableNames();
    // The system catalog is added by hand, so that its rows are compared along with those of the
    // listed tables.
    tables << QStringLiteral("MSysObjects");
    for (const QString& t : tables) {
        SCOPED_TRACE(t.toStdString());
        // Readers differ in the order they visit moved rows: compare sorted.
        auto expected = nullsMarked(mdbExport(file, t).rows);
        // Cells are matched to their types by position: cols[c] must describe cell c of each row.
        const auto cols = db->columns(t);
        auto ours = nullsMarked(engineTable(*db, t).rows);
        std::sort(expected.begin(), expected.end());
        std::sort(ours.begin(), ours.end());
        // An ASSERT, since the loop below indexes expected by our row number. A mismatch ends the
        // whole test, leaving the remaining tables of this file uncompared.
        ASSERT_EQ(ours.size(), expected.size());
        for (size_t r = 0; r < ours.size(); ++r) {
            ASSERT_EQ(ours[r].size(), expected[r].size()) << "row " << r;
            for (qsizetype c = 0; c < ours[r].size(); ++c) {
                const ColumnType ty = cols[c].type;
                if (ty == ColumnType::Single || ty == ColumnType::Double ||
                    ty == ColumnType::Currency) {
                    // Equal text passes at once, which covers cells that are not numbers; only
                    // differing text is parsed and held to the tolerance.
                    EXPECT_TRUE(ours[r][c] == expected[r][c] ||
                                closeNumbers(ours[r][c], expected[r][c]))
                        << "row " << r << " column " << cols[c].name.toStdString() << ": "
                        << ours[r][c].toStdString() << " vs " << expected[r][c].toStdString();
                } else if (ty == ColumnType::DateTime && ours[r][c] != expected[r][c]) {
                    // Readers round the stored fraction of a day to seconds differently.
                    const auto fmt = QStringLiteral("yyyy-MM-dd HH:mm:ss");
                    const auto a = QDateTime::fromString(ours[r][c], fmt),
                               b = QDateTime::fromString(expected[r][c], fmt);
                    // A difference of one second either way passes, so 10:00:00 matches 10:00:01
                    // but not 10:00:02.
                    EXPECT_LE(std::llabs(a.secsTo(b)), 1)
                        << ours[r][c].toStdString() << " vs " << expected[r][c].toStdString();
                } else if (ty == ColumnType::Ole || ty == ColumnType::Binary) {
                    // Letter case is levelled on both sides, so only the digits and letters
                    // themselves count for binary values.
                    EXPECT_EQ(ours[r][c].toUpper().toStdString(),
                              expected[r][c].toUpper().toStdString())
                        << "row " << r << " column " << cols[c].name.toStdString();
                } else {
                    EXPECT_EQ(ours[r][c].toStdString(), expected[r][c].toStdString())
                        << "row " << r << " column " << cols[c].name.toStdString();
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AccessMade, SharedFileTest,
                         ::testing::Values(QStringLiteral("generated-Patron-V2000.mdb"),
                                           QStringLiteral("generated-Patron-V2003.mdb"),
                                           QStringLiteral("generated-Patron-mutated-3003rows.mdb"),
                                           QStringLiteral("jackcess-compIndexTestV2000.mdb"),
                                           QStringLiteral("jackcess-empty-V2000.mdb"),
                                           QStringLiteral("jackcess-empty-V2003.mdb"),
                                           QStringLiteral("jackcess-indexTestV2000.mdb"),
                                           QStringLiteral("jackcess-overflowTestV2000.mdb"),
                                           QStringLiteral("jackcess-testUnicodeCompV2003.mdb"),
                                           QStringLiteral("jackcess-testV2000.mdb")),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in a test
                             // name, so the extension is dropped and hyphens are replaced:
                             // jackcess-testV2000.mdb becomes jackcess_testV2000.
                             QString n = QFileInfo(info.param).completeBaseName();
                             n.replace(QLatin1Char('-'), QLatin1Char('_'));
                             return n.toStdString();
                         });

// A sound card database of our engine's making, holding rows, at
// dir/name: the victim of the damage tests.
QString soundCardDatabase(const QTemporaryDir& dir, const QString& name, int rows = 3) {
    const QString path = dir.filePath(name);
    auto db = createCardDatabase(path);
    // The rows are predictable: with the default of 3, field1 holds S0, S1 and S2, and
    // PhotoConsent is true, false, true.
    for (int i = 0; i < rows; ++i)
        db->insertRow(QStringLiteral("Details"),
                      {{QStringLiteral("field1"), QStringLiteral("S%1").arg(i)},
                       {QStringLiteral("field2"), QStringLiteral("Surname %1").arg(i)},
                       {QStringLiteral("PhotoConsent"), i % 2 == 0}});
    return path;
}

// A file whose page 0 is altered in one place.
struct HeaderCase {
    // Also becomes the test's name suffix, so it must be alphanumeric and unique among the cases.
    const char* name;
    int offset;
    // Overwrites as many bytes as it holds, leaving the page size unchanged. For a masked case
    // these are the unmasked values.
    QByteArray bytes;
    bool masked;  // the offset lies in the RC4-masked area
    // A fragment the error's text must contain, not the whole message.
    const char* reason;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// HeaderCase. The stream is set back to decimal after the offset, as the caller goes on using it.
void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.name << ": bytes " << c.bytes.toHex(' ').toStdString() << " at 0x" << std::hex
        << c.offset << std::dec << (c.masked ? " (masked area)" : "") << " give \"" << c.reason
        << "\"";
}

class HeaderRefusalTest : public ::testing::TestWithParam<HeaderCase> {};

// Alters page 0 of a sound file, then expects open to throw a JetError that names both the reason
// and the path, and to leave the file's bytes as they were.
TEST_P(HeaderRefusalTest, OpenRefusesNamingTheReason) {
    QTemporaryDir dir;
    const QString path = soundCardDatabase(dir, QStringLiteral("x.mdb"));
    QByteArray page = bytesAt(path, 0, kPageSize);
    const HeaderCase& c = GetParam();
    if (c.masked) {
        // RC4 XORs the data with a key stream, so the same call both unmasks and masks. The change
        // is made between the two calls; written straight into the masked page, the bytes would
        // decode to other values.
        page = unmaskHeader(page);
        page.replace(c.offset, c.bytes.size(), c.bytes);
        page = unmaskHeader(page);
    } else {
        page.replace(c.offset, c.bytes.size(), c.bytes);
    }
    overwriteBytes(path, 0, page);
    // Taken after the damage, so the comparison at the end shows only what open itself did to the
    // file.
    const QByteArray before = fileHash(path);
    try {
        Database::open(path);
        FAIL() << "opened";
    } catch (const JetError& e) {
        EXPECT_NE(e.text().indexOf(QLatin1String(c.reason)), -1) << e.what();
        EXPECT_NE(e.text().indexOf(path), -1) << e.what();
    }
    EXPECT_EQ(fileHash(path), before);
}

// Each case changes one spot of an otherwise sound header, so the refusal can be traced to that
// spot. Jet3 builds its zero byte from a count and a character, because a "\0" literal would give
// an empty array.
INSTANTIATE_TEST_SUITE_P(Formats, HeaderRefusalTest,
                         ::testing::Values(HeaderCase{.name = "Jet3",
                                                      .offset = 0x14,
                                                      .bytes = QByteArray(1, '\0'),
                                                      .masked = false,
                                                      .reason = "Access 97"},
                                           HeaderCase{.name = "Accdb",
                                                      .offset = 4,
                                                      .bytes = QByteArray("Standard ACE DB"),
                                                      .masked = false,
                                                      .reason = ".accdb"},
                                           HeaderCase{.name = "Encrypted",
                                                      .offset = 0x3E,
                                                      .bytes = QByteArray("\x11\x22\x33\x44", 4),
                                                      .masked = true,
                                                      .reason = "encrypted"},
                                           HeaderCase{.name = "Password",
                                                      .offset = 0x42,
                                                      .bytes = QByteArray("\x55\x66", 2),
                                                      .masked = true,
                                                      .reason = "password"},
                                           HeaderCase{.name = "NotJet",
                                                      .offset = 0,
                                                      .bytes = QByteArray("GIF89a"),
                                                      .masked = false,
                                                      .reason = "not an Access database"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DamagedFileTest, AnAbsurdStoredRowCountIsOnlyAHint) {
    QTemporaryDir dir;
    const QString path = soundCardDatabase(dir, QStringLiteral("x.mdb"));
    // Declared outside the block so that the page number outlives the database object, which is
    // gone before the file is overwritten.
    quint32 tdef = 0;
    {
        auto db = Database::open(path);
        tdef = static_cast<Engine&>(*db).table(QStringLiteral("Details")).schema.page;
    }
    // The row count is a four-byte field at offset 16 of the table's definition page; four 0xFF
    // bytes read as 4294967295. The page number is widened to 64 bits before multiplying, so the
    // file position cannot wrap.
    overwriteBytes(path, qint64(tdef) * kPageSize + 16, QByteArray(4, char(0xFF)));
    // Reading still yields the three stored rows, while the checker below must report the false
    // count.
    EXPECT_EQ(Database::open(path)->readAll(QStringLiteral("Details")).rows.size(), 3u);
    const CheckReport r = checkDatabase(path);
    EXPECT_NE(r.faults.join(QLatin1Char('\n')).indexOf(QLatin1String("counts 4294967295 rows")), -1)
        << r.faults.join(QLatin1Char('\n')).toStdString();
}

TEST(DamagedFileTest, ARowOffsetPastThePageEndIsAnError) {
    QTemporaryDir dir;
    const QString path = soundCardDatabase(dir, QStringLiteral("x.mdb"));
    UsageMapRef freeMap;
    {
        auto db = Database::open(path);
        freeMap = static_cast<Engine&>(*db).table(QStringLiteral("Details")).schema.freePages;
    }
    // The damage needs a row in front of the map's. Two-byte row offsets start at byte 14 of the
    // page, so for a map in row 2 the slot of row 1, at byte 16, is overwritten. The bytes f0 1f
    // are little-endian 0x1FF0, or 8176, beyond a 4096-byte page. Rows are stored from the page
    // end downwards, so a row ends where the one before it starts, and the map's own row gets the
    // impossible end.
    ASSERT_GT(freeMap.row, 0);
    // The row before the free-space map claims to start past the page end.
    overwriteBytes(path, qint64(freeMap.page) * kPageSize + 14 + 2 * (freeMap.row - 1),
                   QByteArray("\xf0\x1f", 2));
    const CheckReport r = checkDatabase(path);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.faults.join(QLatin1Char('\n')).indexOf(QLatin1String("usage map row")), -1)
        << r.faults.join(QLatin1Char('\n')).toStdString();
}

// Victims of random damage: one of our engine's making with rows of every
// kind a card database may hold (long text, memo and OLE values among them),
// and an Access-made file.
struct Victim {
    const char* name;
    // The test only reads the returned file and damages copies of it, so a shared sample may be
    // returned directly.
    QString (*make)(const QTemporaryDir& dir);  // the sound file, or "" when absent
};

QString engineMadeVictim(const QTemporaryDir& dir) {
    const QString path = soundCardDatabase(dir, QStringLiteral("victim.mdb"), 40);
    auto db = Database::open(path);
    TableDef notes;
    notes.name = QStringLiteral("Notes");
    notes.columns = {{QStringLiteral("Id"), ColumnType::LongInteger},
                     {QStringLiteral("Taken"), ColumnType::DateTime},
                     {QStringLiteral("Text"), ColumnType::Memo},
                     {QStringLiteral("Picture"), ColumnType::Ole}};
    notes.indexes = {{QStringLiteral("Id"), {{QStringLiteral("Id"), true}}, false, true}};
    db->createTable(notes);
    // Value lengths grow with i to cover different sizes: row 0 has an empty text and picture, row
    // 29 has 435 characters and 870 bytes. The remainders keep the day within 1 to 28 and the
    // letter within a to z.
    for (int i = 0; i < 30; ++i)
        db->insertRow(
            QStringLiteral("Notes"),
            {{QStringLiteral("Id"), i},
             {QStringLiteral("Taken"), QDateTime(QDate(2024, 3, 1 + i % 28), QTime(9, i))},
             {QStringLiteral("Text"), QString(i * 15, QChar(u'a' + i % 26))},
             {QStringLiteral("Picture"), QByteArray(i * 30, char(i))}});
    return path;
}

// Needs no directory, but takes one to fit the signature of Victim::make.
QString accessMadeVictim(const QTemporaryDir&) {
    return sharedJet(QStringLiteral("jackcess-testV2000.mdb"));
}

void PrintTo(const Victim& v, std::ostream* os) {
    *os << v.name;
}

class RandomlyDamagedFile : public ::testing::TestWithParam<Victim> {};

// Makes 60 damaged copies of the victim, and reads and checks each one. Damage may go unnoticed or
// raise a JetError; any other exception escapes the loop and fails the test.
TEST_P(RandomlyDamagedFile, TruncatedAndGarbageFilesGiveErrorsNotCrashes) {
    QTemporaryDir dir;
    const QString src = GetParam().make(dir);
    if (src.isEmpty())
        GTEST_SKIP() << "shared sample folder absent";
    const QByteArray whole = bytesAt(src, 0, QFileInfo(src).size());
    // A fixed seed gives the same sequence of damage on every run, so a failing round can be
    // repeated.
    quint32 seed = 12345;
    auto rnd = [&] {
        // A linear congruential generator that relies on unsigned wrap-around at 32 bits. Its low
        // bits repeat after short periods, hence the shift, which leaves values up to 16777215.
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    int found = 0;  // refused by the reader, or faulted by the checker
    int cutShort = 0;
    for (int round = 0; round < 60; ++round) {
        QByteArray bytes = whole;
        // Rounds 0, 3, 6 and so on up to 57 are also cut at a random length, 20 of the 60.
        if (round % 3 == 0)
            bytes.truncate(int(rnd() % quint32(whole.size())));
        // Up to 40 bytes change; a position may be hit twice or receive the value it already had.
        for (int k = 0; k < 40; ++k)
            bytes[int(rnd() % quint32(bytes.size() ? bytes.size() : 1))] = char(rnd());
        const QString path = dir.filePath(QStringLiteral("d%1.mdb").arg(round));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        // Closed before opening the copy as a database, so that all buffered bytes have reached
        // the file.
        out.close();
        bool refused = false;
        try {
            auto db = Database::open(path);
            for (const QString& t : db->tableNames())
                db->readAll(t);
            // Reached only when every listed table could be read. The checker then gets its chance
            // to find what reading let pass.
            refused = !checkDatabase(path).ok();
        } catch (const JetError&) {
            refused = true;
        }
        found += refused ? 1 : 0;
        // A file that is not a whole number of pages was cut short: never sound.
        if (bytes.size() % 4096 != 0) {
            ++cutShort;
            EXPECT_TRUE(refused) << "round " << round << ": " << bytes.size()
                                 << " bytes read as a sound file";
        }
    }
    // Makes sure the cut-short check above ran at least once; otherwise it would pass without
    // testing anything.
    EXPECT_GT(cutShort, 0);
    // The bound is not 60, because changed bytes may fall where neither the reader nor the checker
    // can tell.
    EXPECT_GE(found, cutShort) << found << " of 60 damaged files found";
}

INSTANTIATE_TEST_SUITE_P(Victims, RandomlyDamagedFile,
                         ::testing::Values(Victim{"EngineMade", engineMadeVictim},
                                           Victim{"AccessMade", accessMadeVictim}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
