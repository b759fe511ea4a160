// The checker passes every Access-made file and reports the broken ones, and
// tellavo-mdbcheck says so through its exit status.
#include "jet/database.h"
#include "jet/engine.h"
#include "jet/index/index.h"
#include "testing/jet/card_database.h"
#include "testing/sample_files.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tellavo::jet;
using namespace tellavo::testing;

namespace {

// Files named with the prefix "negative-" are left out because they are broken on purpose and have
// their own suite below. EXPECT rather than ASSERT keeps the loop going, so one run lists the
// faults of each failing file.
TEST(CheckerTest, PassesEveryAccessMadeFile) {
    const QStringList files = sharedJetFiles();
    if (files.isEmpty())
        GTEST_SKIP() << "shared sample folder absent";
    for (const QString& f : files) {
        if (QFileInfo(f).fileName().startsWith(QLatin1String("negative-")))
            continue;
        const CheckReport r = checkDatabase(f);
        EXPECT_TRUE(r.ok()) << f.toStdString() << ":\n"
                            << r.faults.join(QLatin1Char('\n')).toStdString();
    }
}

// One broken sample and the texts its report must hold. Each entry of `mustReport` is a plain
// substring, and faults beyond those listed do not fail the case.
struct NegativeCase {
    const char* name;
    const char* file;
    std::vector<const char*> mustReport;
};

// GoogleTest finds this overload through the type's namespace and uses it to show the parameter,
// so it has to stay in the same namespace as NegativeCase.
void PrintTo(const NegativeCase& c, std::ostream* os) {
    *os << c.file << " reports";
    for (const char* m : c.mustReport)
        *os << " \"" << m << "\"";
}

class NegativeFileTest : public ::testing::TestWithParam<NegativeCase> {};

TEST_P(NegativeFileTest, ReportsWhatIsBroken) {
    const QString f = sharedJet(QString::fromLatin1(GetParam().file));
    if (f.isEmpty())
        GTEST_SKIP() << "shared sample folder absent";
    const CheckReport r = checkDatabase(f);
    ASSERT_FALSE(r.ok());
    // The faults are joined before the search, so the expected texts may come from different
    // faults and in any order.
    const QString all = r.faults.join(QLatin1Char('\n'));
    for (const char* m : GetParam().mustReport)
        EXPECT_NE(all.indexOf(QLatin1String(m)), -1) << m << " not in:\n" << all.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Broken, NegativeFileTest,
    ::testing::Values(
        NegativeCase{.name = "StaleField1Index",
                     .file = "negative-stale-field1-index.mdb",
                     .mustReport = {"table Details, index 1", "is missing", "no row has it"}},
        NegativeCase{.name = "LibmdbInsert",
                     .file = "negative-libmdb-insert-into-mutated.mdb",
                     .mustReport = {"counts 3003 rows", "next AutoNumber", "not marked deleted",
                                    "table Details, index 0", "table Details, index 1"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Makes a row move to another place, then cuts the link to it by editing one byte of the closed
// file. The sound check just before the edit shows that the fault comes from the edit alone.
TEST(CheckerTest, ReportsAnOverflowRowNoPointerLeadsTo) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Patron.mdb"));
    RowPointer moved;
    {
        auto db = createCardDatabase(path);
        // Each row carries 500 characters of filler, so eight of them leave little room in a
        // 4096-byte page. The update below adds 500 more to S0, which is meant to push that row
        // out of its place.
        for (int i = 0; i < 8; ++i)
            db->insertRow(QStringLiteral("Details"),
                          {{QStringLiteral("field1"), QStringLiteral("S%1").arg(i)},
                           {QStringLiteral("field2"), QString(250, QLatin1Char('a'))},
                           {QStringLiteral("field5"), QString(250, QLatin1Char('c'))}});
        EXPECT_EQ(
            db->execute(QStringLiteral(
                            "update Details set field3 = '%1', field4 = '%1' where field1 = 'S0'")
                            .arg(QString(250, QLatin1Char('b')))),
            1);
        auto& e = static_cast<Engine&>(*db);
        // A moved row is one whose bytes lie elsewhere than its pointer says. The pointer is kept,
        // since it is the slot to be damaged; page 0 afterwards means that no row moved.
        for (const auto& r : e.storedRows(e.table(QStringLiteral("Details"))))
            if (r.place != r.pointer)
                moved = r.pointer;
    }
    ASSERT_NE(moved.page, 0u) << "the row did not move";
    ASSERT_TRUE(checkDatabase(path).ok());
    // Mark the pointer deleted: the overflow row is left without one.
    const qint64 slotHigh = qint64(moved.page) * kPageSize + 14 + 2 * moved.row + 1;
    QByteArray high = bytesAt(path, slotHigh, 1);
    ASSERT_EQ(high.size(), 1);
    // OR sets the two top bits and keeps the others, so the offset held in the slot's low bits is
    // unchanged.
    high[0] = char(uchar(high[0]) | 0xC0);
    overwriteBytes(path, slotHigh, high);
    const CheckReport r = checkDatabase(path);
    EXPECT_NE(r.faults.join(QLatin1Char('\n')).indexOf(QLatin1String("no pointer leads to")), -1)
        << r.faults.join(QLatin1Char('\n')).toStdString();
}

// Declared ahead because the trailing-blanks test calls it before its definition.
int runMdbcheck(const QString& file, QString* out);

// The key an older encoder wrote for a plain-letter text ending in blanks:
// the blank's code (07) once for each trailing blank, before the end of the
// inline codes.
QByteArray keyWithTrailingBlanks(const RealIndexSchema& desc, const QString& text) {
    QByteArray key = encodeIndexKey(desc, {text});
    qsizetype blanks = 0;
    // The size test comes first, so a text of blanks only, or an empty one, ends the loop without
    // reading before its start.
    while (blanks < text.size() && text[text.size() - 1 - blanks] == u' ')
        ++blanks;
    // The search for the 01 that ends the inline codes starts at 1 to pass over the key's first
    // byte. With one blank, a key ending 51 69 01 00 becomes 51 69 07 01 00; with none, nothing is
    // inserted and the key comes back unchanged.
    key.insert(key.indexOf('\x01', 1), QByteArray(blanks, '\x07'));
    return key;
}

// A card database whose field1 keys hold trailing blanks, as the engine once
// wrote them: made here from an engine-made file by rewriting those entries.
// The checker reports each, by the key form's own rules and not only by
// comparing with the encoder, and tellavo-mdbcheck fails the file.
TEST(CheckerTest, ReportsTextKeysThatHoldTrailingBlanks) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Patron.mdb"));
    // "Admin User" is a text Access wrote a key for.
    const QString names[] = {QStringLiteral("Anna  "), QStringLiteral("Kowalski"),
                             QStringLiteral("Piotr "), QStringLiteral("Li   "),
                             QStringLiteral("Admin User ")};
    {
        auto db = createCardDatabase(path);
        for (const QString& n : names)
            db->insertRow(QStringLiteral("Details"), {{QStringLiteral("field1"), n}});
    }
    // The keys as the engine writes them now must pass first, so that later faults can only come
    // from the rewritten entries.
    ASSERT_TRUE(checkDatabase(path).ok()) << checkDatabase(path).faults.join(u'\n').toStdString();
    {
        auto db = Database::open(path);
        auto& e = static_cast<Engine&>(*db);
        const TableSchema& s = e.table(QStringLiteral("Details")).schema;
        const RealIndexSchema* field1 = nullptr;
        for (const auto& r : s.realIndexes)
            if (r.columns.size() == 1 && r.columns[0].type == ColumnType::Text)
                field1 = &r;
        ASSERT_NE(field1, nullptr);
        // The index edits are made between begin() and commit(), directly on the tree. The rows
        // keep their text, so each rewritten entry gives two mismatches: the row's proper key is
        // missing, and the old key belongs to no row.
        e.pager().begin();
        IndexTree tree(e.pager(), *field1);
        int rewritten = 0;
        for (const QString& n : names) {
            const QByteArray key = encodeIndexKey(*field1, {n});
            const QByteArray old = keyWithTrailingBlanks(*field1, n);
            // "Kowalski" has no trailing blank, so both keys are equal and its entry stays. That
            // leaves the four rewrites asserted below.
            if (old == key)
                continue;
            for (RowPointer row : tree.find(key)) {
                ASSERT_TRUE(tree.remove(key, row));
                tree.insert(old, row);
                ++rewritten;
            }
        }
        e.pager().commit();
        ASSERT_EQ(rewritten, 4);
    }
    const CheckReport r = checkDatabase(path);
    const QString all = r.faults.join(u'\n');
    // The counts 2, 1 and 3 come from "Anna  ", "Piotr " and "Li   "; "Admin User " also has one
    // and brings the spelled-out key into the report.
    for (const char* m :
         {"table Details, index 1, entry for row ", "column field1: it keys 2 trailing blank(s)",
          "column field1: it keys 1 trailing blank(s)",
          "column field1: it keys 3 trailing blank(s)", "is missing", "no row has it",
          "but Access keys this text as 7f 4a 4f 60 59 62 07 6f 6b 51 69 01 00"})
        EXPECT_NE(all.indexOf(QLatin1String(m)), -1) << m << " not in:\n" << all.toStdString();
    // One mention for each rewritten entry: a higher count would mean that "Kowalski" or some
    // entry was reported twice, a lower one that an entry was passed over.
    EXPECT_EQ(all.count(QStringLiteral("trailing blank")), 4) << all.toStdString();
    QString out;
    EXPECT_EQ(runMdbcheck(path, &out), 1) << out.toStdString();
    EXPECT_NE(out.indexOf(QLatin1String("trailing blank")), -1) << out.toStdString();
}

// Runs the built tool and replaces `*out` with its standard output followed by its standard error,
// so a caller can reuse one string. A crash gives -1, which matches none of the exit codes the
// tests expect.
int runMdbcheck(const QString& file, QString* out) {
    QProcess p;
    p.start(QStringLiteral(TELLAVO_BINARY_DIR "/jet/tellavo-mdbcheck"), {file});
    p.waitForFinished(60000);
    *out = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// A card database of our engine's making whose field1 index is stale: one
// row's "Smith" became "Smyth" in the row's bytes only, so the index still
// holds the old key.
QString staleField1Index(const QTemporaryDir& dir) {
    // The inner block closes the database before the file's bytes are read and changed. An empty
    // result means the text could not be pinned down, and the caller must test for it.
    const QString path = dir.filePath(QStringLiteral("stale.mdb"));
    {
        auto db = createCardDatabase(path);
        for (const char* name : {"Jones", "Smith", "Brown"})
            db->insertRow(QStringLiteral("Details"),
                          {{QStringLiteral("field1"), QLatin1String(name)}});
    }
    const QByteArray all = bytesAt(path, 0, QFileInfo(path).size());
    // The text is stored compressed (one byte a character) or as UTF-16.
    qsizetype at = all.indexOf(QByteArray("Smith"));
    QByteArray smyth("Smyth");
    if (at < 0) {
        // The explicit length 10 is needed because the literal holds zero bytes; without it the
        // array would end after the "S".
        at = all.indexOf(QByteArray("S\0m\0i\0t\0h\0", 10));
        smyth = QByteArray("S\0m\0y\0t\0h\0", 10);
    }
    // A second match would leave it unclear which bytes belong to the row, so nothing is changed
    // then.
    if (at < 0 || all.indexOf(QByteArray("Smith"), at + 1) >= 0)
        return QString();
    // "Smyth" is as long as "Smith" in either form, so the overwrite shifts nothing else in the
    // row or page.
    overwriteBytes(path, at, smyth);
    return path;
}

// Pins the tool's exit codes: 0 for a sound file, 1 for one with faults, 2 for one it cannot read
// as a database.
TEST(MdbcheckTest, ExitStatusTellsSoundFaultyAndUnreadable) {
    QTemporaryDir dir;
    const QString sound = dir.filePath(QStringLiteral("sound.mdb"));
    // The database is a temporary that goes away at the end of this statement, so the file is
    // closed before the tool opens it.
    createCardDatabase(sound)->insertRow(QStringLiteral("Details"),
                                         {{QStringLiteral("field1"), QStringLiteral("S1")}});
    const QString garbage = dir.filePath(QStringLiteral("garbage.mdb"));
    QFile g(garbage);
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    // Three whole pages of filler, so the length is a multiple of the page size and the content is
    // what gives the file away.
    g.write(QByteArray(3 * 4096, 'x'));
    g.close();
    const QString stale = staleField1Index(dir);
    ASSERT_FALSE(stale.isEmpty()) << "the row's text was not found once in the file";
    QString out;
    EXPECT_EQ(runMdbcheck(sound, &out), 0) << out.toStdString();
    EXPECT_EQ(runMdbcheck(garbage, &out), 2) << out.toStdString();
    EXPECT_NE(out.indexOf(QLatin1String("not an Access database")), -1) << out.toStdString();
    EXPECT_EQ(runMdbcheck(stale, &out), 1) << out.toStdString();
    EXPECT_NE(out.indexOf(QLatin1String("index 1")), -1) << out.toStdString();
}

}  // namespace
