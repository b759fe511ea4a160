// The card database parts of the test support: a Patron.mdb made by our
// engine, and Details read back by the engine and by mdb-export.
#include "testing/jet/card_database.h"
#include "testing/jet/engine_text.h"
#include "testing/outside_readers.h"
#include "testing/pass/transfer_test_support.h"

#include <QDir>

#include <chrono>
#include <limits>

namespace tellavo::transfer::testing {

QString MakeCardDatabase(const QString& folder, const std::vector<CardRow>& rows,
                         bool withoutPhotoConsent) {
    const QString path = QDir(folder).filePath(QStringLiteral("Patron.mdb"));
    jet::TableDef details = tellavo::testing::cardDetailsTable();
    if (withoutPhotoConsent) {
        std::erase_if(details.columns, [](const jet::ColumnDef& c) {
            return c.name == QLatin1String("PhotoConsent");
        });
    }
    auto db = jet::Database::create(path);
    db->createTable(details);
    // All the rows in one commit: a fixture of thousands of cards costs one
    // journal write and sync instead of one for each row.
    db->setCommitGrouping(std::numeric_limits<int>::max(), std::chrono::hours(24));
    for (CardRow row : rows) {
        if (withoutPhotoConsent) {
            std::erase_if(row,
                          [](const auto& v) { return v.first == QLatin1String("PhotoConsent"); });
        }
        db->insertRow(QStringLiteral("Details"), row);
    }
    db->commitPending();
    return path;
}

CardTable ReadCardsWithEngine(const QString& mdbPath) {
    return tellavo::testing::rowsByColumn(
        tellavo::testing::engineTable(mdbPath, QStringLiteral("Details")));
}

CardTable ReadCardsWithMdbExport(const QString& mdbPath) {
    return tellavo::testing::rowsByColumn(
        tellavo::testing::mdbExport(mdbPath, QStringLiteral("Details")));
}

}  // namespace tellavo::transfer::testing
