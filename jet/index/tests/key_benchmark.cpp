// Prints the cost of building text index keys (encodeIndexKey over one text
// column) for names of several kinds: plain letters, Western European
// accents, Polish, Cyrillic and Greek, Chinese and Japanese, names ending in
// blanks, and names with characters beyond the basic plane. Figures only;
// names the encoder refuses are counted, not timed.
//
// Usage: jet_key_benchmark [names per kind, default 20000] [kind number, default all]
#include "jet/index/index.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

using namespace tellavo::jet;

namespace {

struct Kind {
    const char* label;
    std::vector<const char16_t*> given;
    std::vector<const char16_t*> family;
    const char16_t* tail = u"";  // appended to every name
};

std::vector<QString> names(const Kind& k, int count) {
    std::mt19937 rng(7);
    std::vector<QString> out;
    out.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        QString n = QString::fromUtf16(k.family[rng() % k.family.size()]);
        n += u' ';
        n += QString::fromUtf16(k.given[rng() % k.given.size()]);
        n += QString::fromUtf16(k.tail);
        out.push_back(n);
    }
    return out;
}

void run(const Kind& k, int count) {
    RealIndexSchema desc;
    desc.columns.push_back({1, ColumnType::Text, true});
    const std::vector<QString> all = names(k, count);
    std::vector<QString> keyable;
    int refused = 0;
    for (const QString& n : all) {
        try {
            (void)encodeIndexKey(desc, {n});
            keyable.push_back(n);
        } catch (const JetError&) {
            ++refused;
        }
    }
    if (keyable.empty()) {
        std::printf("%-34s %6d names: all refused\n", k.label, count);
        return;
    }
    // The machine may be shared: of several rounds over all names, the
    // fastest and the median are shown.
    constexpr int kRounds = 15;
    std::vector<double> perKey;
    size_t bytes = 0;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (const QString& n : keyable)
            bytes += size_t(encodeIndexKey(desc, {n}).size());
        perKey.push_back(
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                .count() /
            double(keyable.size()));
    }
    std::sort(perKey.begin(), perKey.end());
    std::printf("%-34s %6d names: %7.1f ns per key (median %7.1f), %5.1f key bytes, %d refused\n",
                k.label, count, perKey.front(), perKey[perKey.size() / 2],
                double(bytes) / double(keyable.size() * kRounds), refused);
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    const std::vector<Kind> kinds = {
        {"plain letters",
         {u"Anna", u"James", u"Oliver", u"Amelia", u"Harry", u"Isla"},
         {u"Smith", u"Jones", u"Taylor", u"Brown", u"Williams", u"Wilson"}},
        {"Western European accents",
         {u"Jos\u00e9", u"Fran\u00e7oise", u"S\u00f8ren", u"Zo\u00eb", u"\u00c5sa", u"J\u00fcrgen"},
         {u"M\u00fcller", u"Garc\u00eda", u"Lef\u00e8vre", u"N\u00fa\u00f1ez", u"G\u00f6tz",
          u"Br\u00e5ten"}},
        {"Polish",
         {u"\u0141ukasz", u"Ma\u0142gorzata", u"Wojciech", u"Zofia", u"Pawe\u0142", u"J\u00f3zef"},
         {u"Wi\u015bniewski", u"W\u00f3jcik", u"Kami\u0144ski", u"Zieli\u0144ska",
          u"Szyma\u0144ski", u"D\u0105browski"}},
        {"Cyrillic and Greek",
         {u"\u0418\u0432\u0430\u043d", u"\u041e\u043b\u044c\u0433\u0430",
          u"\u0394\u03b7\u03bc\u03ae\u03c4\u03c1\u03b7\u03c2", u"\u0395\u03bb\u03ad\u03bd\u03b7"},
         {u"\u0418\u0432\u0430\u043d\u043e\u0432", u"\u0421\u043c\u0438\u0440\u043d\u043e\u0432",
          u"\u03a0\u03b1\u03c0\u03b1\u03b4\u03cc\u03c0\u03bf\u03c5\u03bb\u03bf\u03c2"}},
        {"Chinese and Japanese",
         {u"\u5c0f\u9f99", u"\u6c38\u5eb7", u"\u3058\u308d\u3046", u"\u30b5\u30af\u30e9"},
         {u"\u674e", u"\u738b", u"\u5f20", u"\u4f50\u85e4", u"\u9234\u6728"}},
        {"plain letters, two trailing blanks",
         {u"Anna", u"James", u"Oliver", u"Amelia", u"Harry", u"Isla"},
         {u"Smith", u"Jones", u"Taylor", u"Brown", u"Williams", u"Wilson"},
         u"  "},
        {"beyond the basic plane",
         {u"\U00020BB7", u"Sam \U0001F600"},
         {u"\U00020BB7\u91ce", u"Lee"}},
    };
    const int only = argc > 2 ? std::atoi(argv[2]) : -1;
    for (size_t i = 0; i < kinds.size(); ++i)
        if (only < 0 || size_t(only) == i)
            run(kinds[i], count);
    return 0;
}
