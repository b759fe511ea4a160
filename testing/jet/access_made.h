// The files of the shared sample folder that Access made (the others there
// were made by a library), and their pages as the file holds them, read
// without the engine.
#pragma once

#include "jet/jet_types.h"
#include "testing/sample_files.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>

#include <vector>

namespace tellavo::testing {

inline const QStringList kAccessMadeFiles = {
    QStringLiteral("jackcess-testV2000.mdb"),
    QStringLiteral("jackcess-test2V2000.mdb"),
    QStringLiteral("jackcess-indexTestV2000.mdb"),
    QStringLiteral("jackcess-compIndexTestV2000.mdb"),
    QStringLiteral("jackcess-overflowTestV2000.mdb"),
    QStringLiteral("jackcess-testUnicodeCompV2003.mdb"),
    QStringLiteral("jackcess-delColTestV2000.mdb"),
    QStringLiteral("jackcess-fixedTextTestV2000.mdb"),
    QStringLiteral("jackcess-testIndexPropertiesV2000.mdb"),
};

// Every page of the file, read with QFile; empty when it cannot be read.
inline std::vector<QByteArray> filePages(const QString& path) {
    QFile f(path);
    std::vector<QByteArray> pages;
    if (!f.open(QIODevice::ReadOnly))
        return pages;
    const QByteArray all = f.readAll();
    for (qsizetype at = 0; at + jet::kPageSize <= all.size(); at += jet::kPageSize)
        pages.push_back(all.mid(at, jet::kPageSize));
    return pages;
}

}  // namespace tellavo::testing
