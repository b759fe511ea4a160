// The compiled sort codes against the sort order tables they were made from:
// every code unit's kind and codes as the table line says, the surrogates by
// their rule, and the committed sort_codes.inc exactly what the generator
// writes from the tables today.
#include "jet/index/sort_codes.h"
#include "testing/jet/index_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace tellavo::jet {
namespace {

// A missing or unreadable file gives an empty list, which the first test takes as its cue to skip.
// Blank lines at the end are dropped, since split leaves an empty last piece after a final newline
// and the line counts checked below would be off by one.
QList<QByteArray> tableLines(const QString& name) {
    QFile f(test::sharedJet(name));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = f.readAll().split('\n');
    while (!lines.isEmpty() && lines.back().trimmed().isEmpty())
        lines.removeLast();
    return lines;
}

// A group of hex digits as a number and its byte count (odd groups lost a
// leading zero).
std::pair<quint32, int> hexGroup(const QByteArray& digits) {
    bool ok = false;
    const quint32 v = digits.toUInt(&ok, 16);
    EXPECT_TRUE(ok) << digits.toStdString();
    // Three digits such as B02 give (3 + 1) / 2 = 2 bytes, just as 0B02 would.
    return {v, int((digits.size() + 1) / 2)};
}

std::string describe(const SortCode& c) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "kind %d code %X/%d extra %X/%d flag %d", int(c.kind),
                  unsigned(c.code), c.codeLength, unsigned(c.extra), c.extraLength, c.flag);
    return buf;
}

// A line is one kind letter followed by hex groups parted by commas, so S4A becomes Simple with
// code 4A in one byte. The line must hold at least one character besides blanks, because the kind
// is read from its first.
SortCode fromLine(const QByteArray& rawLine) {
    const QByteArray line = rawLine.trimmed();
    const QList<QByteArray> g = line.mid(1).split(',');
    SortCode c;
    auto inlineCodes = [&](const QByteArray& digits) {
        const auto [v, n] = hexGroup(digits);
        c.code = v;
        c.codeLength = quint8(n);
    };
    auto extraCodes = [&](const QByteArray& digits) {
        // An empty group means no extra code: extra and its length keep their defaults, and
        // hexGroup would report a failure for it.
        if (digits.isEmpty())
            return;
        const auto [v, n] = hexGroup(digits);
        c.extra = quint16(v);
        c.extraLength = quint8(n);
    };
    switch (line.at(0)) {
        case 'X':
            c.kind = SortKind::Ignored;
            break;
        case 'S':
            c.kind = SortKind::Simple;
            inlineCodes(g[0]);
            break;
        case 'I':
            c.kind = SortKind::International;
            inlineCodes(g[0]);
            extraCodes(g[1]);
            break;
        case 'U':
            c.kind = SortKind::Unprintable;
            inlineCodes(g[0]);
            break;
        case 'P':
            c.kind = SortKind::Modifier;
            inlineCodes(g[0]);
            break;
        case 'Z':
            c.kind = SortKind::Flagged;
            inlineCodes(g[0]);
            extraCodes(g[1]);
            // Only the values 2 and 3 arise here; the text key packs them as two-bit fields and
            // drops 3s at the end.
            c.flag = g[2] == "1" ? 2 : 3;
            break;
        default:
            // This marks the test as failed but does not stop it, so the caller still gets a code
            // whose kind was not set from the line.
            ADD_FAILURE() << "unknown line " << line.toStdString();
    }
    return c;
}

// The lengths count as well as the values: code 4 in one byte and code 4 in two bytes would put
// different bytes into a key.
bool same(const SortCode& a, const SortCode& b) {
    return a.kind == b.kind && a.codeLength == b.codeLength && a.code == b.code &&
           a.extraLength == b.extraLength && a.extra == b.extra && a.flag == b.flag;
}

TEST(SortCodes, EveryCodeUnitHasTheCodesItsTableLineGives) {
    const QList<QByteArray> low = tableLines(QStringLiteral("index_codes_genleg.txt"));
    const QList<QByteArray> high = tableLines(QStringLiteral("index_codes_ext_genleg.txt"));
    if (low.isEmpty() || high.isEmpty())
        GTEST_SKIP() << "sort order tables absent";
    ASSERT_EQ(low.size(), 256);
    // 65536 units less the 256 of the low table and the 2048 surrogates leaves 63232 lines.
    ASSERT_EQ(high.size(), 0x10000 - 0x100 - 0x800);
    int compared = 0;
    int line = 0;
    // The counter is wider than 16 bits so that it can pass FFFF and end the loop.
    for (quint32 u = 0; u <= 0xFFFF; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF)
            continue;
        // The low table is indexed by the unit itself, the high one by a running count that stands
        // still over the surrogates: U+E000 takes index 55040, right after U+D7FF.
        const QByteArray& text = u < 0x100 ? low[int(u)] : high[line++];
        const SortCode want = fromLine(text);
        const SortCode have = sortCodeOf(char16_t(u));
        ASSERT_TRUE(same(want, have))
            << "U+" << std::hex << u << " line " << text.toStdString() << ": " << describe(have);
        ++compared;
    }
    // 256 low units and 63232 high ones; a smaller sum would mean the loop skipped some.
    EXPECT_EQ(compared, 63488);
}

// Surrogates have no line: each has two inline code bytes and the extra code
// 3F. High ones are the unit less 10238 (known up to U+D8FD); low ones count
// through their block of 1024 skipping the low bytes 00 and 01.
TEST(SortCodes, SurrogatesFollowTheirRule) {
    struct Case {
        char16_t unit;
        quint32 code;
    };
    // The low units are picked at the jumps. U+DC00 starts at B4F8, so eight units reach B4FF at
    // U+DC07 and U+DC08 goes on at B502; the next 254 units end at B5FF with U+DD05.
    const Case cases[] = {{0xD800, 0xB002}, {0xD83D, 0xB03F}, {0xD840, 0xB042}, {0xD8FD, 0xB0FF},
                          {0xDC00, 0xB4F8}, {0xDC07, 0xB4FF}, {0xDC08, 0xB502}, {0xDD05, 0xB5FF},
                          {0xDD06, 0xB602}, {0xDE00, 0xB6FC}, {0xDFFF, 0xB8FF}};
    for (const Case& c : cases) {
        const SortCode s = sortCodeOf(c.unit);
        EXPECT_EQ(s.kind, SortKind::Surrogate) << std::hex << int(c.unit);
        EXPECT_EQ(s.code, c.code) << std::hex << int(c.unit);
        EXPECT_EQ(s.codeLength, 2);
        EXPECT_EQ(s.extra, 0x3F);
        EXPECT_EQ(s.extraLength, 1);
    }
    // A text key uses the bytes 00 and 01 to end its parts, so the whole low block is checked for
    // them, not just the cases above.
    for (char16_t u = 0xDC00; u <= 0xDFFF; ++u) {
        const quint32 lowByte = sortCodeOf(u).code & 0xFF;
        ASSERT_GE(lowByte, 2u) << std::hex << int(u);
    }
    // U+D8FE is the first unit past the known range; appendTextKey refuses text that holds such a
    // unit.
    EXPECT_EQ(sortCodeOf(0xD8FE).kind, SortKind::Unknown);
    EXPECT_EQ(sortCodeOf(0xDB40).kind, SortKind::Unknown);
    EXPECT_EQ(sortCodeOf(0xDBFF).kind, SortKind::Unknown);
}

TEST(SortCodes, CommittedTableIsWhatTheGeneratorWrites) {
    const QString low = test::sharedJet(QStringLiteral("index_codes_genleg.txt"));
    const QString high = test::sharedJet(QStringLiteral("index_codes_ext_genleg.txt"));
    if (low.isEmpty() || high.isEmpty())
        GTEST_SKIP() << "sort order tables absent";
    // The fresh table goes to a folder that is deleted with this object, so the committed one is
    // only read.
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("sort_codes.inc"));
    QProcess p;
    p.start(QStringLiteral(TELLAVO_BINARY_DIR "/jet/index/jet_generate_sort_codes"),
            {low, high, out});
    // This is false both when the program could not be started and when it ran longer than a
    // minute, so it comes before the exit code is looked at.
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    QFile fresh(out);
    QFile committed(QStringLiteral(TELLAVO_SOURCE_DIR "/jet/index/sort_codes.inc"));
    ASSERT_TRUE(fresh.open(QIODevice::ReadOnly));
    ASSERT_TRUE(committed.open(QIODevice::ReadOnly));
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files in full.
    EXPECT_TRUE(fresh.readAll() == committed.readAll())
        << "jet/index/sort_codes.inc is not what the generator writes from the tables";
}

// The generator refuses a damaged table with the file, line and reason.
TEST(SortCodes, GeneratorNamesTheBadLine) {
    const QString low = test::sharedJet(QStringLiteral("index_codes_genleg.txt"));
    const QString high = test::sharedJet(QStringLiteral("index_codes_ext_genleg.txt"));
    if (low.isEmpty() || high.isEmpty())
        GTEST_SKIP() << "sort order tables absent";
    QTemporaryDir dir;
    QFile in(low);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = in.readAll().split('\n');
    lines[0x41] = "Q4A";
    const QString bad = dir.filePath(QStringLiteral("bad.txt"));
    QFile out(bad);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(lines.join('\n'));
    // Closing flushes the buffered lines, which the generator must find on disk when it starts.
    out.close();
    QProcess p;
    p.start(QStringLiteral(TELLAVO_BINARY_DIR "/jet/index/jet_generate_sort_codes"),
            {bad, high, dir.filePath(QStringLiteral("x.inc"))});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("bad.txt:66: unknown kind 'Q'"))) << err.toStdString();
    // A refused table must leave no output behind, not even a partial one.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("x.inc"))));
}

}  // namespace
}  // namespace tellavo::jet
