// Writes: new files, inserts, growing updates, Yes/No and NULL changes, page
// splits and thousands of rows; after each the file passes the checker and
// reads back the same in mdb-export and in the npm mdb-reader. Refusals leave
// the file byte-identical.
#include "jet/data_page.h"
#include "jet/engine.h"
#include "jet/index/index.h"
#include "testing/child_process.h"
#include "testing/jet/card_database.h"
#include "testing/jet/engine_text.h"
#include "testing/jet/file_checks.h"
#include "testing/qt_print.h"
#include "testing/sample_files.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>
#include <atomic>
#include <csignal>
#include <thread>

using namespace tellavo::jet;
using namespace tellavo::testing;

namespace {

// Members not named here keep the defaults of CardColumns.
const CardColumns kStudent{.given = true, .studentNumber = true, .photoConsent = true};
// The 200-character surname makes rows wide, so that few of them fill a page and a new page is
// soon needed.
const CardColumns kLongStudent{
    .surnameWidth = 200, .given = true, .studentNumber = true, .photoConsent = true};

// Gives each test a new card database in a folder of its own. Members are destroyed in reverse
// order, so db is closed before dir removes the folder; keep db declared last.
class PatronFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // A failed assertion in SetUp keeps the test body from running, so no test meets a null db
        // for want of a folder.
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("Patron.mdb"));
        db = createCardDatabase(path);
    }
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<Database> db;
};

TEST_F(PatronFile, NewFileHoldsAnEmptyDetailsTableOthersCanRead) {
    EXPECT_EQ(db->tableNames(), QStringList{QStringLiteral("Details")});
    EXPECT_EQ(db->readAll(QStringLiteral("Details")).rows.size(), 0u);
    expectSoundFile(path);
    expectOutsideReadersAgree(path, QStringLiteral("Details"));
    expectOutsideReadersAgree(path, QStringLiteral("MSysObjects"));
}

// insertRow returns the whole row as stored, in column order, so values the caller left out can be
// checked as well: ID is at 0, field1 at 1, field10 at 10 and queued at 13.
TEST_F(PatronFile, InsertGivesAutoNumbersAndDefaults) {
    auto row = db->insertRow(QStringLiteral("Details"), cardRow(1, kStudent));
    EXPECT_EQ(row[0].toInt(), 1);
    EXPECT_EQ(row[1].toString(), QStringLiteral("S1"));
    EXPECT_FALSE(row[10].isValid());     // field10 not given: NULL
    EXPECT_EQ(row[13].toBool(), false);  // queued not given: No
    row = db->insertRow(QStringLiteral("Details"), cardRow(2, kStudent));
    EXPECT_EQ(row[0].toInt(), 2);
    expectSoundFile(path);
    expectOutsideReadersAgree(path, QStringLiteral("Details"));
}

// Row i has field1 'S' plus i and field9 10000000 + i, which lets the updates reach it by either
// column. Each update must report exactly one row, so a row lost from its index, or found twice,
// shows at once.
TEST_F(PatronFile, ThousandsOfRowsAndGrowingUpdatesStaySound) {
    for (int i = 0; i < 3000; ++i)
        db->insertRow(QStringLiteral("Details"), cardRow(i, kStudent));
    // Grow rows out of their pages, flip Yes/No, set and clear text.
    for (int i = 0; i < 3000; i += 3) {
        // The letter goes round the alphabet with i, so neighbouring rows differ: i = 3 gives d
        // and i = 27 gives b. Three fields of 200 characters make the row far longer than it was
        // inserted.
        const QString big = QString(200, QChar(u'a' + i % 26));
        EXPECT_EQ(db->execute(QStringLiteral(
                                  "update Details set field2 = '%1', field5 = '%1', field6 = '%1', "
                                  "PhotoConsent = yes, queued = -1 where field1 = 's%2'")
                                  .arg(big)
                                  .arg(i)),
                  1);
    }
    // Field9 finds the row here: i = 8 looks for 10000008. Some of these rows were grown by the
    // loop above and some were not, and setting a short text and a No covers the change in the
    // other direction.
    for (int i = 1; i < 3000; i += 7)
        EXPECT_EQ(db->execute(
                      QStringLiteral(
                          "update details set FIELD3 = 'O''Neil', queued = no where Field9 = '%1'")
                          .arg(10000000 + i)),
                  1);
    // Rows already moved grow again, out of the page they moved to.
    for (int i = 0; i < 3000; i += 9)
        EXPECT_EQ(
            db->execute(QStringLiteral(
                            "update Details set field7 = '%1', field8 = '%1' where field1 = 'S%2'")
                            .arg(QString(250, QLatin1Char('g')))
                            .arg(i)),
            1);
    // Re-key: the indexed column itself changes.
    EXPECT_EQ(
        db->execute(QStringLiteral("update Details set field1 = 'NEW5' where field9 = '10000005'")),
        1);
    // The new key is found in small letters though it was stored as NEW5, so the search ignores
    // case.
    EXPECT_EQ(db->execute(QStringLiteral("update Details set field2 = 'x' where field1 = 'new5'")),
              1);
    // The old key must be gone from the index. A where that finds nothing is no error; it returns
    // 0.
    EXPECT_EQ(db->execute(QStringLiteral("update Details set field2 = 'x' where field1 = 'S5'")),
              0);
    // The database is closed before the checker and the outside readers open the file, and the
    // rows are then counted through a fresh Database that has nothing remembered from the writes.
    db.reset();
    expectSoundFile(path);
    expectOutsideReadersAgree(path, QStringLiteral("Details"));
    auto again = Database::open(path);
    const RowSet rs = again->readAll(QStringLiteral("Details"));
    ASSERT_EQ(rs.rows.size(), 3000u);
}

// The hash is taken once, after 20 rows are in, and compared after each refusal, so a case that
// leaves even one byte changed is named in the failure.
TEST_F(PatronFile, RefusalsLeaveTheFileByteIdentical) {
    for (int i = 0; i < 20; ++i)
        db->insertRow(QStringLiteral("Details"), cardRow(i, kStudent));
    const QByteArray before = fileHash(path);
    struct Case {
        std::vector<std::pair<QString, QVariant>> values;
        // A part of the message that the refusal must contain, so that a case refused for some
        // other reason fails the test.
        const char* reason;
    };
    // The text of 256 characters is one longer than the 255 that field1 holds, and ID 3 was
    // already given to one of the 20 rows.
    const std::vector<Case> inserts = {
        {{{QStringLiteral("field1"), QString(256, u'a')}}, "longer than the column"},
        {{{QStringLiteral("field1"), 12}}, "takes text"},
        {{{QStringLiteral("queued"), QStringLiteral("yes")}}, "Yes/No"},
        {{{QStringLiteral("nosuch"), QStringLiteral("a")}}, "no column"},
        {{{QStringLiteral("ID"), 3}}, "unique"},
        // U+E0100: a character whose sort codes are not known.
        {{{QStringLiteral("field1"), QString::fromUtf16(u"Li\U000E0100")}}, "field1"},
    };
    for (const auto& c : inserts) {
        try {
            db->insertRow(QStringLiteral("Details"), c.values);
            ADD_FAILURE() << "accepted: " << c.reason;
        } catch (const JetError& e) {
            EXPECT_NE(e.text().indexOf(QLatin1String(c.reason)), -1) << e.what();
            // The message must name the file as well as the reason.
            EXPECT_NE(e.text().indexOf(path), -1) << e.what();
        }
        EXPECT_EQ(fileHash(path), before) << c.reason;
    }
    // Some of these do not parse, such as the unquoted S1 and the delete; others parse and fail
    // against the columns, such as the text 'yes' for queued. In the one with ID = 3 the
    // assignment to field1 comes first, so applying assignments one at a time would leave a trace
    // in the hash.
    const QString statements[] = {
        QStringLiteral("update Details set field1 = '%1' where field9 = '10000003'")
            .arg(QString(300, u'z')),
        QStringLiteral("update Details set queued = 'yes' where field1 = 'S1'"),
        QStringLiteral("update Details set nosuch = 0 where field1 = 'S1'"),
        QStringLiteral("update Details set field2 = 'a' where field1 = S1"),
        QStringLiteral("update Details set field1 = 'S2' , ID = 3 where field1 = 'S1'"),
        QStringLiteral("delete from Details"),
    };
    for (const QString& s : statements) {
        EXPECT_THROW(db->execute(s), JetError) << s.toStdString();
        EXPECT_EQ(fileHash(path), before) << s.toStdString();
    }
    // The engine still works after the refusals.
    EXPECT_EQ(db->execute(QStringLiteral("update Details set field2 = 'ok' where field1 = 'S1'")),
              1);
    expectSoundFile(path);
}

// A text index under another version of the General sort order orders text by
// codes the engine does not have: writes to the table are refused, naming the
// column and the version, and the file keeps every byte.
TEST_F(PatronFile, TextIndexUnderAnotherSortOrderVersionIsRefused) {
    db->insertRow(QStringLiteral("Details"), cardRow(1, kStudent));
    // The page and column number are copied out of the schema, because the schema goes away with
    // db before the file is patched.
    quint32 tdef = 0;
    int number = -1;
    {
        auto& e = static_cast<Engine&>(*db);
        const TableSchema& s = e.table(QStringLiteral("Details")).schema;
        // The offsets worked out below are within a single page, which holds only while the
        // definition fits on one.
        ASSERT_EQ(s.definitionPages.size(), 1u);
        tdef = s.page;
        number = s.column(QStringLiteral("field1"))->number;
    }
    db.reset();
    // Column descriptors (25 bytes) follow the table block (63 bytes) and the
    // real indexes' counts (12 bytes each); the version is byte 14 of one.
    const QByteArray page = bytesAt(path, qint64(tdef) * 4096, 4096);
    // Two-byte numbers are stored low byte first, so the bytes 02 00 mean 2.
    const int realIndexes = int(quint8(page[51])) | int(quint8(page[52])) << 8;
    const int columns = int(quint8(page[45])) | int(quint8(page[46])) << 8;
    qint64 at = -1;
    for (int i = 0; i < columns; ++i) {
        // With two real indexes, the descriptor for i = 3 starts at 63 + 24 + 75 = 162. The column
        // is recognised by the number in bytes 5 and 6 of its descriptor, not by its place in the
        // list.
        const int d = 63 + 12 * realIndexes + 25 * i;
        if ((int(quint8(page[d + 5])) | int(quint8(page[d + 6])) << 8) == number)
            at = d;
    }
    ASSERT_GE(at, 0);
    // 1033 is 0x0409, so its low byte is 0x09. Checking it and the zero version first makes sure
    // that the byte about to be changed is the one meant.
    ASSERT_EQ(quint8(page[int(at) + 11]), 0x09);  // 1033, version 0
    ASSERT_EQ(quint8(page[int(at) + 14]), 0x00);
    // The patch is made while the database is closed, so the engine reads the changed version when
    // it opens the file again.
    overwriteBytes(path, qint64(tdef) * 4096 + at + 14, QByteArray(1, '\x01'));
    // Taken after the patch, so it stands for the file the refused writes must leave alone.
    const QByteArray before = fileHash(path);
    db = Database::open(path);
    try {
        db->insertRow(QStringLiteral("Details"), cardRow(2, kStudent));
        ADD_FAILURE() << "a row went into an index of another sort order version";
    } catch (const JetError& e) {
        EXPECT_NE(e.text().indexOf(QLatin1String("column field1")), -1) << e.what();
        EXPECT_NE(e.text().indexOf(QLatin1String("sort order 1033 version 1")), -1) << e.what();
    }
    // The update is refused although it sets only field2 and leaves the indexed field1 as it is.
    EXPECT_THROW(db->execute(QStringLiteral("update Details set field2 = 'x' where field1 = 'S1'")),
                 JetError);
    EXPECT_EQ(fileHash(path), before);
    // Only writes are refused: the table can still be read.
    EXPECT_EQ(db->readAll(QStringLiteral("Details")).rows.size(), 1u);
}

// Names in many scripts and with the characters text keys treat apart go
// into the indexed field1: each is found again through the index (in
// another case, too), the checker (which audits every key) passes the file,
// and both outside readers read the same names.
TEST_F(PatronFile, NamesOfEveryKindAreKeyedAndFoundAgain) {
    // Some pairs are close on purpose: "Anna" with and without trailing blanks, and Zoë as one
    // character and as e with a combining mark. The last name fills all 255 characters of the
    // column.
    const QString names[] = {
        QStringLiteral("\u0141ukasz Wi\u015bniewski"),
        QStringLiteral("\u674e \u5c0f\u9f99"),
        QStringLiteral("Anna  "),  // empty second and third names
        QStringLiteral("Anna"),
        QStringLiteral("O'Neil"),
        QStringLiteral("Anne-Marie"),
        QStringLiteral("Zo\u00eb"),
        QStringLiteral("Zoe\u0308"),  // with a combining diaeresis
        QStringLiteral("\u041c\u0438\u0440\u043e\u043d\u043e\u0432"),
        QStringLiteral("\u03a3\u03c9\u03ba\u03c1\u03ac\u03c4\u03b7\u03c2"),
        QStringLiteral("\u0623\u062d\u0645\u062f"),
        QStringLiteral("\u30b5\u30c8\u30a6 \u3058\u308d\u3046"),
        QStringLiteral("\ud55c\uad6d\uc5b4"),
        QStringLiteral("McDONALD"),
        QString(255, QChar(0x0144)),
    };
    int i = 0;
    for (const QString& name : names) {
        auto v = cardRow(i++, kStudent);
        // The first pair of a card row is field1, so replacing its value puts the name into the
        // indexed column.
        v[0].second = name;
        db->insertRow(QStringLiteral("Details"), v);
    }
    // Doubles each quote, as the SQL needs within a text: O'Neil becomes O''Neil.
    auto where = [](const QString& s) { return QString(s).replace(u'\'', QStringLiteral("''")); };
    i = 0;
    for (const QString& name : names) {
        // Exactly one row is expected for each name. "Anna  " and "Anna" have the same key, so the
        // match cannot rest on the key alone.
        EXPECT_EQ(db->execute(QStringLiteral("update Details set field4 = 'found %1' where field1 "
                                             "= '%2'")
                                  .arg(i++)
                                  .arg(where(name))),
                  1)
            << name.toStdString();
    }
    EXPECT_EQ(db->execute(QStringLiteral("update Details set field5 = 'upper' where field1 = '%1'")
                              .arg(QStringLiteral("\u0141UKASZ WI\u015aNIEWSKI"))),
              1);
    db.reset();
    expectSoundFile(path);
    expectOutsideReadersAgree(path, QStringLiteral("Details"));
    // Every field1 key is the one the encoder gives, with no trailing blanks.
    auto again = Database::open(path);
    auto& e = static_cast<Engine&>(*again);
    auto& t = e.table(QStringLiteral("Details"));
    // Points into the schema held by the engine, so it is valid only while again is open.
    const RealIndexSchema* field1 = nullptr;
    for (const auto& r : t.schema.realIndexes)
        if (r.columns.size() == 1 && r.columns[0].type == ColumnType::Text)
            field1 = &r;
    ASSERT_NE(field1, nullptr);
    const QByteArray anna = encodeIndexKey(*field1, {QStringLiteral("Anna")});
    int annas = 0;
    // The comparison adds 1 for each entry whose key equals the one encoded for "Anna", walking
    // the whole index rather than searching it.
    for (const IndexEntry& entry : IndexTree(e.pager(), *field1).entries())
        annas += entry.key == anna;
    EXPECT_EQ(annas, 2) << "\"Anna  \" and \"Anna\" share one key";
}

// Characters beyond the basic plane (two surrogates each) are keyed by their
// rule and found again. mdb-export shows each as "??" (mdbtools reads text
// as UCS-2), so it is compared so; mdb-reader reads them as they are.
TEST_F(PatronFile, NamesBeyondTheBasicPlaneAreKeyedAndFoundAgain) {
    // The literals are UTF-16, so U+20BB7 is held as the two units D842 and DFB7, and the length
    // of each name counts both.
    const QString names[] = {
        QString::fromUtf16(u"\U00020BB7\u91ce"),  // a CJK ideograph of plane 2
        QString::fromUtf16(u"Sam \U0001F600"),
        QString::fromUtf16(u"\U0001D49CB"),
    };
    int i = 0;
    for (const QString& name : names) {
        auto v = cardRow(i++, kStudent);
        v[0].second = name;
        db->insertRow(QStringLiteral("Details"), v);
    }
    for (const QString& name : names)
        EXPECT_EQ(
            db->execute(QStringLiteral("update Details set field4 = 'found' where field1 = '%1'")
                            .arg(name)),
            1)
            << name.toStdString();
    db.reset();
    expectSoundFile(path);
    // Two copies are needed: shown is rewritten to what mdb-export prints, while ours keeps the
    // real characters for mdb-reader.
    std::vector<QStringList> ours = nullsMarked(engineTable(path, QStringLiteral("Details")).rows);
    std::vector<QStringList> shown = ours;
    for (auto& row : shown)
        for (auto& c : row) {
            QString text;
            for (qsizetype k = 0; k < c.size(); ++k) {
                if (c[k].isHighSurrogate() && k + 1 < c.size() && c[k + 1].isLowSurrogate()) {
                    text += QStringLiteral("??");
                    ++k;
                } else {
                    text += c[k];
                }
            }
            // Empty text gets the same mark as NULL here, so this comparison does not tell the two
            // apart.
            c = text.isEmpty() ? QStringLiteral("<NULL>") : text;
        }
    std::vector<QStringList> exported =
        nullsMarked(mdbExport(path, QStringLiteral("Details")).rows);
    // Both sides are sorted, so only the rows count and not the order in which a reader gives
    // them.
    std::sort(shown.begin(), shown.end());
    std::sort(exported.begin(), exported.end());
    EXPECT_EQ(shown, exported) << "mdb-export disagrees";
    QString why;
    // This leaves the test here, after the comparison with mdb-export has been made, so a missing
    // mdb-reader costs only the second comparison.
    if (!mdbReaderAvailable(&why))
        GTEST_SKIP() << "not cross-checked with the npm mdb-reader: " << why.toStdString();
    std::vector<QStringList> viaNode = nullsMarked(mdbReader(path, QStringLiteral("Details")).rows);
    std::sort(ours.begin(), ours.end());
    std::sort(viaNode.begin(), viaNode.end());
    EXPECT_EQ(ours, viaNode) << "mdb-reader disagrees";
}

TEST_F(PatronFile, TextSetToEmptyStaysDistinctFromNull) {
    db->insertRow(QStringLiteral("Details"), cardRow(1, kStudent));
    EXPECT_EQ(db->execute(QStringLiteral(
                  "update Details set field1 = '', field10 = 'C0001' where field9 = '10000001'")),
              1);
    const auto rows = db->readAll(QStringLiteral("Details")).rows;
    ASSERT_EQ(rows.size(), 1u);
    // This is the check that separates empty from NULL. The next one cannot, because Qt holds a
    // null QString equal to an empty one.
    EXPECT_TRUE(rows[0][1].isValid());
    EXPECT_EQ(rows[0][1].toString(), QString());
    EXPECT_EQ(rows[0][10].toString(), QStringLiteral("C0001"));
    // Empty text is also a key: the row is found by it through field1.
    EXPECT_EQ(db->execute(QStringLiteral("update Details set field2 = 'y' where field1 = ''")), 1);
    expectSoundFile(path);
    expectOutsideReadersAgree(path, QStringLiteral("Details"));
}

TEST_F(PatronFile, InlineUsageMapIsPromotedWhenTheTableOutgrowsIt) {
    // Text the file cannot compress, so each row needs a page of its own.
    const QString wide = QString(250, QChar(0x0101));
    // Seven texts of 250 characters at two bytes each make 3500 bytes a row. Two such rows would
    // need 7000, more than a page of 4096, so 600 rows need at least 600 data pages.
    for (int i = 0; i < 600; ++i) {
        auto v = cardRow(i, kStudent);
        // f runs over 2 to 8 but stands for field10 when it is 2, so field2 is not among the
        // columns added.
        for (int f = 2; f <= 8; ++f)
            v.emplace_back(QStringLiteral("field%1").arg(f == 2 ? 10 : f), wide);
        db->insertRow(QStringLiteral("Details"), v);
    }
    auto& e = static_cast<Engine&>(*db);
    auto& t = e.table(QStringLiteral("Details"));
    // The map is itself a row on a page, found by the page and row number in ownedPages. The first
    // byte of that row gives its type, 0 for inline and 1 for a reference map.
    const QByteArray mapPage = e.pager().readPage(t.schema.ownedPages.page);
    quint16 flags = 0;
    const QByteArray row = dataPageRow(mapPage, t.schema.ownedPages.row, &flags, QString());
    EXPECT_EQ(uchar(row[0]), 0x01) << "the owned-pages map is still inline";
    EXPECT_GE(e.pager().usageMapPages(t.schema.ownedPages).size(), 600u);
    db.reset();
    expectSoundFile(path);
    expectOutsideReadersAgree(path, QStringLiteral("Details"));
}

TEST_F(PatronFile, StatementWaitsForAnotherWritersLockWhileReadersMayOpen) {
    db->insertRow(QStringLiteral("Details"), cardRow(1, kStudent));
    LockHolder other(path, true);
    // Without the lock the insert would have no reason to wait, so the test stops here if it was
    // not taken.
    ASSERT_EQ(other.failure(), "");
    // A reader opens the file and reads it while the lock is held.
    EXPECT_EQ(Database::open(path)->readAll(QStringLiteral("Details")).rows.size(), 1u);
    std::atomic<bool> done{false};
    // Only this thread uses db until the join; the main thread reads through a Database of its
    // own.
    std::thread writer([&] {
        db->insertRow(QStringLiteral("Details"), cardRow(2, kStudent));
        done = true;
    });
    // Waits 0.3 seconds, time for an insert that ignored the lock to finish and set done.
    usleep(300000);
    // An expectation rather than an assertion: returning here would destroy a thread that has not
    // been joined, which ends the program.
    EXPECT_FALSE(done.load()) << "the insert did not wait for the other writer";
    // The release must come before the join, or the main thread would wait for an insert that is
    // itself waiting for this lock.
    other.release();
    writer.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(Database::open(path)->readAll(QStringLiteral("Details")).rows.size(), 2u);
}

TEST_F(PatronFile, AFileThatCannotGrowRefusesTheRowAndStaysByteIdentical) {
    db->insertRow(QStringLiteral("Details"), cardRow(1, kStudent));
    const qint64 size = QFileInfo(path).size();
    const QByteArray before = fileHash(path);
    // The process may not make the file any longer: the next new page fails.
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    // By default SIGXFSZ ends the process. With the signal ignored, a write past the limit fails
    // with an error the engine can report.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = old;
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be put
    // back without special rights.
    lim.rlim_cur = rlim_t(size);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    bool refused = false;
    int i = 2;
    for (; i < 400 && !refused; ++i) {
        // Rows that still fit on existing pages do go in and change the file, so each attempt
        // needs its own hash to compare with.
        const QByteArray beforeThis = fileHash(path);
        try {
            db->insertRow(QStringLiteral("Details"), cardRow(i, kLongStudent));
        } catch (const JetError& e) {
            refused = true;
            EXPECT_NE(e.text().indexOf(path), -1) << e.what();
            EXPECT_EQ(fileHash(path), beforeThis);
        }
    }
    // The loop steps i once more after the refusal: if row 7 is refused, i is 8 when the loop
    // ends. Stepping back makes i the refused row, which is inserted again below.
    --i;
    // The limit and the handler are restored before any assertion that could leave the test, since
    // both hold for the whole process and would reach the tests that follow.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(refused);
    EXPECT_EQ(QFileInfo(path).size(), size);
    EXPECT_NE(fileHash(path), before) << "rows that fitted the old pages were written";
    expectSoundFile(path);
    // The refused row goes in once the file may grow again.
    db->insertRow(QStringLiteral("Details"), cardRow(i, kLongStudent));
    db.reset();
    expectSoundFile(path);
}

// db stays open while a second Database adds a row. Its next insert must give ID 3, not 2 again,
// and its next search must find the row it did not write itself.
TEST_F(PatronFile, WritesOfAnotherProgramBetweenStatementsAreSeen) {
    db->insertRow(QStringLiteral("Details"), cardRow(1, kStudent));
    (void)db->execute(QStringLiteral(
        "update Details set field2 = 'a' where field9 = '10000001'"));  // builds a key map
    {
        auto other = Database::open(path);
        EXPECT_EQ(other->insertRow(QStringLiteral("Details"), cardRow(2, kStudent))[0].toInt(), 2);
    }
    EXPECT_EQ(db->insertRow(QStringLiteral("Details"), cardRow(3, kStudent))[0].toInt(), 3);
    EXPECT_EQ(db->readAll(QStringLiteral("Details")).rows.size(), 3u);
    EXPECT_EQ(
        db->execute(QStringLiteral("update Details set field2 = 'b' where field9 = '10000002'")),
        1);
    db.reset();
    expectSoundFile(path);
}

TEST(NewFileTest, BothFileFormatsAreSoundAndReadable) {
    for (FileFormat f : {FileFormat::Access2000, FileFormat::Access2003}) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Patron.mdb"));
        auto db = createCardDatabase(path, f);
        db->insertRow(QStringLiteral("Details"), cardRow(1, kStudent));
        db.reset();
        expectSoundFile(path);
        expectOutsideReadersAgree(path, QStringLiteral("Details"));
        // The file from this round still exists, so creating at the same path must be refused.
        EXPECT_THROW(createCardDatabase(path, f), JetError) << "an existing file was overwritten";
    }
}

TEST(NewTableTest, EveryWrittenKindAndIndexOrderReadsBack) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kinds.mdb"));
    auto db = Database::create(path);
    TableDef t;
    t.name = QStringLiteral("Kinds");
    // The length is passed for every column, though only Name is given one of its own.
    auto add = [&](const char* name, ColumnType type, int maxChars = 255) {
        ColumnDef c;
        c.name = QString::fromLatin1(name);
        c.type = type;
        c.maxChars = maxChars;
        t.columns.push_back(c);
    };
    add("Flag", ColumnType::Boolean);
    add("Small", ColumnType::Byte);
    add("Int", ColumnType::Integer);
    add("Long", ColumnType::LongInteger);
    add("Money", ColumnType::Currency);
    add("Real", ColumnType::Double);
    add("When", ColumnType::DateTime);
    add("Name", ColumnType::Text, 20);
    add("Notes", ColumnType::Memo);
    add("Blob", ColumnType::Binary);
    IndexDef down;
    down.name = QStringLiteral("IntDown");
    down.columns = {{QStringLiteral("Int"), false}};
    IndexDef pair;
    pair.name = QStringLiteral("NameLong");
    pair.columns = {{QStringLiteral("Name"), true}, {QStringLiteral("Long"), false}};
    // Name repeats every 50 rows, but Long is different in each, so all 700 pairs are unique.
    pair.unique = true;
    t.indexes = {down, pair};
    db->createTable(t);
    // The values follow from i, so any row can be worked out: row 5 has Int -5, Money 5.25 and the
    // date 6 January, while the even row 4 has a NULL Int. Small goes back to 0 at 256, Notes is
    // empty in every fifth row, and Blob runs from 0 to 6 bytes.
    for (int i = 0; i < 700; ++i) {
        db->insertRow(QStringLiteral("Kinds"),
                      {{QStringLiteral("Flag"), i % 3 == 0},
                       {QStringLiteral("Small"), i % 256},
                       {QStringLiteral("Int"), i % 2 ? -i : QVariant()},
                       {QStringLiteral("Long"), i * 1000},
                       {QStringLiteral("Money"), i + 0.25},
                       {QStringLiteral("Real"), i / 4.0},
                       {QStringLiteral("When"),
                        QDateTime(QDate(2024, 1, 1).addDays(i), QTime(8, 30), Qt::UTC)},
                       {QStringLiteral("Name"), QStringLiteral("Näme %1").arg(i % 50)},
                       {QStringLiteral("Notes"), QString(i % 5 ? 40 : 0, QLatin1Char('n'))},
                       {QStringLiteral("Blob"), QByteArray(i % 7, char(i))}});
    }
    // Row 3 already holds "Näme 3" with 3000, so the new pair differs from it only in case.
    EXPECT_THROW(
        db->insertRow(QStringLiteral("Kinds"), {{QStringLiteral("Name"), QStringLiteral("näME 3")},
                                                {QStringLiteral("Long"), 3000}}),
        JetError)
        << "the unique index took a key that differs only in case";
    db.reset();
    expectSoundFile(path);
    auto again = Database::open(path);
    const RowSet rs = again->readAll(QStringLiteral("Kinds"));
    ASSERT_EQ(rs.rows.size(), 700u);
    EXPECT_EQ(rs.rows[5][2].toInt(), -5);
    EXPECT_FALSE(rs.rows[4][2].isValid());
    EXPECT_EQ(rs.rows[5][4].toDouble(), 5.25);
    EXPECT_EQ(rs.rows[5][6].toDateTime(), QDateTime(QDate(2024, 1, 6), QTime(8, 30), Qt::UTC));
    EXPECT_EQ(rs.rows[5][7].toString(), QStringLiteral("Näme 5"));
    // Kinds whose text form the readers share.
    const auto exported = mdbExport(path, QStringLiteral("Kinds")).rows;
    ASSERT_EQ(exported.size(), 700u);
    // Every fiftieth row is compared, by position, so this relies on both readers giving the rows
    // in the same order.
    for (size_t r = 0; r < exported.size(); r += 50) {
        EXPECT_EQ(exported[r][0], readerText(rs.rows[r][0], ColumnType::Boolean));
        EXPECT_EQ(exported[r][3], readerText(rs.rows[r][3], ColumnType::LongInteger));
        EXPECT_EQ(exported[r][7], readerText(rs.rows[r][7], ColumnType::Text));
        EXPECT_EQ(exported[r][6], readerText(rs.rows[r][6], ColumnType::DateTime));
    }
}

// Writable copies of Access-made files; a test whose file is absent is skipped.
class AccessMadeFileTest : public ::testing::Test {
  protected:
    // Returns an empty path when there is no sample to copy, so callers test it before they open
    // anything. The copy lies in dir and goes away with it.
    QString copy(const char* name, const char* target) {
        return copyOfShared(QLatin1String(name), dir.filePath(QLatin1String(target)));
    }
    QTemporaryDir dir;
};

TEST_F(AccessMadeFileTest, ARowReferringToNoRowIsRefusedByteIdentical) {
    const QString path = copy("jackcess-indexTestV2000.mdb", "related.mdb");
    if (path.isEmpty())
        GTEST_SKIP() << "shared sample folder absent";
    const QByteArray before = fileHash(path);
    auto db = Database::open(path);
    try {
        db->insertRow(QStringLiteral("Table1"),
                      {{QStringLiteral("id"), 9}, {QStringLiteral("otherfk1"), 9}});
        FAIL() << "a row went in that refers to no row of Table2";
    } catch (const JetError& e) {
        // The message must name both the relationship and the table referred to, which rules out a
        // refusal for another cause.
        EXPECT_NE(e.text().indexOf(QLatin1String("relationship Table2Table1")), -1) << e.what();
        EXPECT_NE(e.text().indexOf(QLatin1String("Table2")), -1) << e.what();
    }
    // The same rule holds for an update. The numbers are quoted because the SQL takes no bare
    // number such as 9, and reads a bare 0 as No.
    EXPECT_THROW(db->execute(QStringLiteral("update Table1 set otherfk2 = '9' where id = '0'")),
                 JetError);
    EXPECT_EQ(fileHash(path), before);
}

TEST_F(AccessMadeFileTest, WritesIntoAFileWithOverflowRowsStaySound) {
    const QString path = copy("generated-Patron-mutated-3003rows.mdb", "Patron.mdb");
    if (path.isEmpty())
        GTEST_SKIP() << "shared sample folder absent";
    auto db = Database::open(path);
    const auto before = db->readAll(QStringLiteral("Details")).rows;
    for (int i = 0; i < 200; ++i)
        db->insertRow(QStringLiteral("Details"), cardRow(90000 + i, kStudent));
    // Rows that were moved by others, and rows that now move.
    int changed = 0;
    // Takes every 97th row as it was before the inserts. Empty keys and keys with a quote are
    // passed over; the latter would need doubling to go into the statement.
    for (size_t i = 0; i < before.size(); i += 97) {
        const QString key = before[i][1].toString();
        if (key.isEmpty() || key.contains(QLatin1Char('\'')))
            continue;
        changed += db->execute(
            QStringLiteral("update Details set field6 = '%1', queued = yes where field1 = '%2'")
                .arg(QString(180, QLatin1Char('q')), key));
    }
    // The count makes sure that the loop did change rows, as it could otherwise have skipped them
    // all without a sign.
    EXPECT_GT(changed, 20);
    // A row that moves to another page must still be read once, so the total grows by the 200
    // inserted rows alone.
    EXPECT_EQ(db->readAll(QStringLiteral("Details")).rows.size(), before.size() + 200);
    db.reset();
    expectSoundFile(path);
    expectOutsideReadersAgree(path, QStringLiteral("Details"));
}

}  // namespace
