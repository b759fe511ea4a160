// The General sort order's codes for every UTF-16 code unit, from the runs of
// sort_codes.inc: a run covers the code units from its first up to the next
// run's first, and its code grows by `step` per code unit.
#include "jet/index/sort_codes.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace tellavo::jet {
namespace {

struct SortRun {
    char16_t first;
    char kind;  // X S I U P Z, or H / L for the high and low surrogates
    quint8 step;
    quint8 codeLength;
    quint32 code;
    quint8 extraLength;
    quint16 extra;
    quint8 flag;
};

constexpr char X = 'X';
constexpr char S = 'S';
constexpr char I = 'I';
constexpr char U = 'U';
constexpr char P = 'P';
constexpr char Z = 'Z';
constexpr char H = 'H';
constexpr char L = 'L';

constexpr SortRun kRuns[] = {
#include "jet/index/sort_codes.inc"
};
constexpr int kRunCount = int(std::size(kRuns));

// The extra code every surrogate carries.
constexpr quint16 kSurrogateExtra = 0x3F;
// High surrogates: the inline code is the code unit less a fixed offset. It
// is known for U+D800..U+D8FD (the supplementary planes 1 to 3, emoji and
// the rarer CJK ideographs); beyond, that offset would give the bytes 0x00
// and 0x01, which no code of this sort order holds, so the true codes there
// are not known.
constexpr char16_t kLastKnownHighSurrogate = 0xD8FD;
constexpr quint32 kHighSurrogateOffset = 10238;

constexpr SortCode fromRun(const SortRun& r, char16_t unit) {
    SortCode c;
    const quint32 code = r.code + quint32(unit - r.first) * r.step;
    switch (r.kind) {
        case X:
            c.kind = SortKind::Ignored;
            return c;
        case S:
            c.kind = SortKind::Simple;
            break;
        case I:
            c.kind = SortKind::International;
            break;
        case U:
            c.kind = SortKind::Unprintable;
            break;
        case P:
            c.kind = SortKind::Modifier;
            break;
        case Z:
            c.kind = SortKind::Flagged;
            break;
        case H:
            if (unit > kLastKnownHighSurrogate)
                return c;  // Unknown
            c.kind = SortKind::Surrogate;
            c.codeLength = 2;
            c.code = quint32(unit) - kHighSurrogateOffset;
            c.extraLength = 1;
            c.extra = kSurrogateExtra;
            return c;
        case L: {
            // Low surrogates count through each block of 1024 in steps that
            // leave out the low bytes 0x00 and 0x01: the first 8 code units,
            // then groups of 254.
            const quint32 inBlock = quint32(unit - 0xDC00) % 1024;
            quint32 offset = 9984;
            if (inBlock < 8)
                offset = 9992;
            else if (inBlock < 8 + 254)
                offset = 9990;
            else if (inBlock < 8 + 2 * 254)
                offset = 9988;
            else if (inBlock < 8 + 3 * 254)
                offset = 9986;
            c.kind = SortKind::Surrogate;
            c.codeLength = 2;
            c.code = quint32(unit) - offset;
            c.extraLength = 1;
            c.extra = kSurrogateExtra;
            return c;
        }
        default:
            return c;
    }
    c.codeLength = r.codeLength;
    c.code = code;
    c.extraLength = r.extraLength;
    c.extra = r.extra;
    c.flag = r.flag;
    return c;
}

// For each block of 256 code units, the run its first code unit lies in.
constexpr std::array<quint16, 257> blockRuns() {
    std::array<quint16, 257> out{};
    int run = 0;
    for (int block = 0; block < 256; ++block) {
        const int first = block << 8;
        while (run + 1 < kRunCount && int(kRuns[run + 1].first) <= first)
            ++run;
        out[size_t(block)] = quint16(run);
    }
    out[256] = quint16(kRunCount - 1);
    return out;
}

constexpr std::array<quint16, 257> kBlockRuns = blockRuns();

constexpr SortCode lookUp(char16_t unit) {
    const int block = unit >> 8;
    // The run holding `unit` lies between the runs holding the first code
    // units of this block and of the next.
    const SortRun* begin = kRuns + kBlockRuns[size_t(block)];
    const SortRun* end = kRuns + kBlockRuns[size_t(block) + 1] + 1;
    const SortRun* after = std::upper_bound(
        begin, end, unit, [](char16_t u, const SortRun& r) { return u < r.first; });
    return fromRun(*(after - 1), unit);
}

constexpr std::array<SortCode, 256> latin1() {
    std::array<SortCode, 256> out{};
    for (int i = 0; i < 256; ++i)
        out[size_t(i)] = lookUp(char16_t(i));
    return out;
}

static_assert(kRuns[0].first == 0, "the runs start at U+0000");
static_assert(lookUp(u'a').kind == SortKind::Simple && lookUp(u'a').code == 0x4A);
static_assert(lookUp(u'A').code == lookUp(u'a').code, "case folds");

}  // namespace

// Worked out from the runs at compile time.
constexpr std::array<SortCode, 256> kLatin1SortCodes = latin1();

SortCode sortCodeAbove00FF(char16_t unit) {
    return lookUp(unit);
}

}  // namespace tellavo::jet
