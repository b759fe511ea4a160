// Checks shared by the engine's write tests: the checker finds nothing, and
// the two outside readers read what the engine reads.
#pragma once

#include "jet_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tellavo::jet::test {

inline void expectSoundFile(const QString& path) {
    const CheckReport r = checkDatabase(path);
    EXPECT_TRUE(r.ok()) << r.faults.join(QLatin1Char('\n')).toStdString();
}

// mdb-export shows a zero-length text as NULL; the engine's rows are compared so.
inline void expectOutsideReadersAgree(const QString& path, const QString& table) {
    auto db = Database::open(path);
    auto ours = engineRows(*db, table);
    auto oursAsExported = ours;
    for (auto& r : oursAsExported)
        for (auto& c : r)
            if (c.isEmpty())
                c = QStringLiteral("<NULL>");
    auto exported = mdbExport(path, table);
    std::sort(ours.begin(), ours.end());
    std::sort(oursAsExported.begin(), oursAsExported.end());
    std::sort(exported.begin(), exported.end());
    EXPECT_EQ(oursAsExported, exported) << "mdb-export disagrees on " << table.toStdString();
    bool available = false;
    auto viaNode = mdbReaderDump(path, table, &available);
    if (available) {
        std::sort(viaNode.begin(), viaNode.end());
        EXPECT_EQ(ours, viaNode) << "mdb-reader disagrees on " << table.toStdString();
    }
}

// A writable copy of a shared Access-made file, or empty when the folder is absent.
inline QString copyOfShared(const QTemporaryDir& dir, const QString& name) {
    const QString src = sharedJet(name);
    if (src.isEmpty())
        return {};
    const QString path = dir.filePath(name);
    if (!QFile::copy(src, path))
        return {};
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return path;
}

}  // namespace tellavo::jet::test
