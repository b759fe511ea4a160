// How long the registry operations take: parsing, and each operation with its
// lock, fresh read and (for writes) flushed atomic replace. A pass of the
// transfer reads lastno and writes it back for every card number it issues.
#include "settings/registry.h"
#include "settings/registry_file.h"

#include "testing/reg_files.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace tellavo::settings;

// The program's keys and, around them, a whole SOFTWARE export of `keys` keys.
QByteArray bigExport(int keys) {
    QString body = tellavo::testing::velmoraExport();
    for (int i = 0; i < keys; ++i) {
        body += QStringLiteral(
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor%1\\Product\\Settings]\n"
                    "\"Path\"=\"C:\\\\Program Files\\\\Vendor%1\\\\\"\n"
                    "\"Version\"=dword:%2\n"
                    "\"Blob\"=hex:00,11,22,33,44,55,66,77,88,99,aa,bb,cc,dd,ee,ff\n\n")
                    .arg(i)
                    .arg(i, 8, 16, QChar(u'0'));
    }
    return tellavo::testing::utf16Reg(body);
}

void BM_Parse(benchmark::State& state) {
    const QByteArray bytes = bigExport(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(RegistryDocument::parse(bytes));
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
    state.counters["file_KiB"] = static_cast<double>(bytes.size()) / 1024;
}
BENCHMARK(BM_Parse)->Arg(0)->Arg(1000)->Arg(10000);

// One value continued over many lines: parsing stays linear in the file.
void BM_ParseLongContinuedValue(benchmark::State& state) {
    QString body = QStringLiteral(
        "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\K]\n\"v\"=hex:00");
    for (int i = 0; i < state.range(0); ++i) {
        body += QStringLiteral(
            ",\\\n  01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17");
    }
    body += u'\n';
    const QByteArray bytes = tellavo::testing::utf16Reg(body);
    for (auto _ : state) {
        benchmark::DoNotOptimize(RegistryDocument::parse(bytes));
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_ParseLongContinuedValue)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

void BM_RegReadString(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("velmora.reg"));
    tellavo::testing::writeBytes(path, bigExport(static_cast<int>(state.range(0))));
    Registry reg(path);
    for (auto _ : state) {
        benchmark::DoNotOptimize(reg.RegReadString(QStringLiteral("Velmora\\fields\\barcode"),
                                                   QStringLiteral("lastno")));
    }
}
BENCHMARK(BM_RegReadString)->Arg(0)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_IssueCardNumberReadWrite(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("velmora.reg"));
    tellavo::testing::writeBytes(path, bigExport(static_cast<int>(state.range(0))));
    Registry reg(path);
    const QString key = QStringLiteral("Velmora\\fields\\barcode");
    for (auto _ : state) {
        const qint32 last = StrToInt(reg.RegReadString(key, QStringLiteral("lastno")));
        reg.RegWriteString(key, QStringLiteral("lastno"), QString::number(last + 1));
    }
}
BENCHMARK(BM_IssueCardNumberReadWrite)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
