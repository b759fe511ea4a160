// Checks shared by the engine's write tests: the checker finds nothing in a
// file, and the two outside readers read a table as the engine reads it.
#pragma once

#include "jet/database.h"
#include "testing/jet/engine_text.h"
#include "testing/outside_readers.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tellavo::testing {

inline void expectSoundFile(const QString& path) {
    const jet::CheckReport r = jet::checkDatabase(path);
    EXPECT_TRUE(r.ok()) << r.faults.join(QLatin1Char('\n')).toStdString();
}

// The table as both outside readers see it, against the engine. Without the
// npm mdb-reader the test is marked skipped, saying so, after its other checks.
inline void expectOutsideReadersAgree(const QString& path, const QString& table) {
    auto ours = nullsMarked(engineTable(path, table).rows);
    auto exported = nullsMarked(mdbExport(path, table).rows);
    // mdb-export shows a zero-length text as NULL; compare it so.
    auto oursAsExported = ours;
    for (auto& r : oursAsExported)
        for (auto& c : r)
            if (c.isEmpty())
                c = QStringLiteral("<NULL>");
    std::sort(ours.begin(), ours.end());
    std::sort(oursAsExported.begin(), oursAsExported.end());
    std::sort(exported.begin(), exported.end());
    EXPECT_EQ(oursAsExported, exported) << "mdb-export disagrees on " << table.toStdString();
    QString why;
    if (!mdbReaderAvailable(&why))
        GTEST_SKIP() << "not cross-checked with the npm mdb-reader: " << why.toStdString();
    auto viaNode = nullsMarked(mdbReader(path, table).rows);
    std::sort(viaNode.begin(), viaNode.end());
    EXPECT_EQ(ours, viaNode) << "mdb-reader disagrees on " << table.toStdString();
}

}  // namespace tellavo::testing
