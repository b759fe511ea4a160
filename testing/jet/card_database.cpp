#include "testing/jet/card_database.h"

namespace tellavo::testing {

jet::TableDef cardDetailsTable() {
    jet::TableDef t;
    t.name = QStringLiteral("Details");
    jet::ColumnDef id{QStringLiteral("ID"), jet::ColumnType::LongInteger};
    id.autoNumber = true;
    t.columns.push_back(id);
    for (int i = 1; i <= 10; ++i) {
        t.columns.push_back({QStringLiteral("field%1").arg(i), jet::ColumnType::Text, 255});
    }
    t.columns.push_back({QStringLiteral("PhotoConsent"), jet::ColumnType::Boolean});
    t.columns.push_back({QStringLiteral("ParentConsent"), jet::ColumnType::Boolean});
    t.columns.push_back({QStringLiteral("queued"), jet::ColumnType::Boolean});
    t.columns.push_back({QStringLiteral("Dateordered"), jet::ColumnType::Text, 50});
    t.indexes = {{QStringLiteral("PrimaryKey"), {{QStringLiteral("ID"), true}}, true, true},
                 {QStringLiteral("field1"), {{QStringLiteral("field1"), true}}, false, false}};
    return t;
}

std::unique_ptr<jet::Database> createCardDatabase(const QString& path, jet::FileFormat format) {
    auto db = jet::Database::create(path, format);
    db->createTable(cardDetailsTable());
    return db;
}

}  // namespace tellavo::testing
