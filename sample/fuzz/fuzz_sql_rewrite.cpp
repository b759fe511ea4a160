// libFuzzer target: the dialect rewrite on any bytes. Tokens always join back
// to the input, and the rewrite changes nothing but qualifiers of words.
#include "sample/driver/sql_rewrite.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string sql(reinterpret_cast<const char*>(data), size);
    std::string joined;
    for (const auto& t : tellavo::sample::tokenizeSql(sql)) {
        joined += t.text;
    }
    if (joined != sql) {
        std::abort();
    }
    const std::string out = tellavo::sample::rewriteTableQualifiers(sql);
    // The rewrite only swaps names for other names (with a blank before one
    // that would run into a word): every other token stays, in order.
    auto skeleton = [](const std::string& s) {
        std::string k;
        for (const auto& t : tellavo::sample::tokenizeSql(s)) {
            if (t.kind != tellavo::sample::SqlTokenKind::Word &&
                t.kind != tellavo::sample::SqlTokenKind::QuotedName &&
                t.kind != tellavo::sample::SqlTokenKind::Space) {
                k += t.text;
            }
        }
        return k;
    };
    if (skeleton(out) != skeleton(sql)) {
        std::abort();
    }
    return 0;
}
