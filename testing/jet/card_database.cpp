/*
 * Builds the Details table and the rows that go into it. cardRow gathers a card's values as pairs
 * of column name and value and ends by laying the caller's changes over them, so a test states
 * just what differs. createCardDatabase makes the file and adds the empty table; inserting rows
 * through the returned database is left to the caller.
 */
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
    // The index on field1 is neither primary nor unique, so two cards may share a field1 value.
    t.indexes = {{QStringLiteral("PrimaryKey"), {{QStringLiteral("ID"), true}}, true, true},
                 {QStringLiteral("field1"), {{QStringLiteral("field1"), true}}, false, false}};
    return t;
}

RowValues withChanges(RowValues row, const RowValues& changes) {
    // Each change searches the row as it stands by then, so a column named twice in `changes` ends
    // with the later value.
    for (const auto& change : changes) {
        auto it = row.begin();
        while (it != row.end() && it->first != change.first) {
            ++it;
        }
        if (it != row.end()) {
            it->second = change.second;
        } else {
            row.push_back(change);
        }
    }
    return row;
}

RowValues cardRow(int i, const CardColumns& columns, const RowValues& changes) {
    RowValues row;
    row.emplace_back(QStringLiteral("field1"), QStringLiteral("S%1").arg(i));
    // Padding never cuts: for card 7 a width of 12 gives "Surname7xxxx", while the default 0
    // leaves "Surname7".
    row.emplace_back(QStringLiteral("field2"),
                     QStringLiteral("Surname%1").arg(i).leftJustified(columns.surnameWidth, u'x'));
    if (columns.given) {
        row.emplace_back(QStringLiteral("field3"), QStringLiteral("Given  "));
    }
    if (columns.address) {
        row.emplace_back(QStringLiteral("field5"), QStringLiteral("%1 High Street").arg(i));
    }
    if (columns.studentNumber) {
        row.emplace_back(QStringLiteral("field9"), QString::number(10000000 + i));
    }
    if (columns.photoConsent) {
        // Odd cards get an explicit false here, which is not the same as leaving the column out.
        row.emplace_back(QStringLiteral("PhotoConsent"), i % 2 == 0);
    }
    if (columns.parentConsent) {
        row.emplace_back(QStringLiteral("ParentConsent"), true);
    }
    return withChanges(std::move(row), changes);
}

std::unique_ptr<jet::Database> createCardDatabase(const QString& path, jet::FileFormat format) {
    auto db = jet::Database::create(path, format);
    db->createTable(cardDetailsTable());
    return db;
}

}  // namespace tellavo::testing
