// Prints the cost of index operations over pages in memory: inserts of
// ordered long keys and random text keys, lookups and removals, and the cost
// per operation early and late, to show it does not grow with the index.
#include "jet/index/index.h"
#include "testing/jet/index_support.h"

#include <chrono>
#include <cstdio>
#include <random>

using namespace tellavo::jet;

namespace {

double microsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
}

QString name(std::mt19937& rng) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz";
    QString s;
    for (int i = 0; i < 12; ++i)
        s += QLatin1Char(letters[rng() % 26]);
    return s;
}

void run(const char* label, ColumnType type, bool random, int count) {
    test::MemoryPageStore store;
    RealIndexSchema desc;
    desc.columns.push_back({1, type, true});
    desc.tableDefinitionPage = 2;
    desc.rootPage = store.allocatePage(desc.ownedPages);
    IndexTree::initialiseRoot(store, desc.rootPage, 2);
    IndexTree tree(store, desc);
    std::mt19937 rng(1);
    std::vector<QByteArray> keys;
    for (int i = 0; i < count; ++i)
        keys.push_back(encodeIndexKey(
            desc,
            {type == ColumnType::Text ? QVariant(name(rng)) : QVariant(random ? int(rng()) : i)}));
    const int tenth = count / 10;
    double first = 0, last = 0;
    const auto all = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        const auto t = std::chrono::steady_clock::now();
        tree.insert(keys[size_t(i)], RowPointer{quint32(100 + i / 100), quint8(i % 100)});
        if (i < tenth)
            first += microsSince(t);
        if (i >= count - tenth)
            last += microsSince(t);
    }
    const double insertTotal = microsSince(all);
    const auto f = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
        tree.find(keys[size_t(i)]);
    const double findTotal = microsSince(f);
    const auto r = std::chrono::steady_clock::now();
    for (int i = 0; i < count; i += 2)
        tree.remove(keys[size_t(i)], RowPointer{quint32(100 + i / 100), quint8(i % 100)});
    const double removeTotal = microsSince(r);
    std::printf(
        "%-24s %6d keys: insert %6.1f us (first tenth %5.1f, last tenth %5.1f), find %5.1f us, "
        "remove %5.1f us, %u pages\n",
        label, count, insertTotal / count, first / tenth, last / tenth, findTotal / count,
        removeTotal / (count / 2), store.pageCount());
}

}  // namespace

int main() {
    run("ordered long integers", ColumnType::LongInteger, false, 20000);
    run("random long integers", ColumnType::LongInteger, true, 20000);
    run("random 12-letter texts", ColumnType::Text, true, 20000);
    return 0;
}
