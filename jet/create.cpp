// New files and new tables.
#include "jet/bytes.h"
#include "jet/data_page.h"
#include "jet/engine.h"
#include "jet/header.h"
#include "jet/index/index.h"
#include "jet/properties.h"
#include "jet/relationships.h"
#include "jet/row_codec.h"

#include <QDateTime>
#include <QFileInfo>

#include <cmath>
#include <cstring>

namespace tellavo::jet {

namespace {

// One type byte, four bytes of start page and 64 bytes of bitmap make 69. At one bit a page, such
// a row covers 512 pages from its start page.
constexpr int kMapRowBytes = 69;  // type, start page, 64 bytes of bitmap
// These ids stand in the catalog's Id and ParentId columns. The rows for tables carry
// kTablesContainer as their parent, so changing a value detaches them from their container.
constexpr quint32 kTablesContainer = 0x0F000001;
constexpr quint32 kDatabasesContainer = 0x0F000002;
constexpr quint32 kRelationshipsContainer = 0x0F000003;
constexpr quint32 kRootContainer = 0x0F000000;
// Stored through int(flags), so the column holds it as the negative number -2147483648.
constexpr quint32 kSystemFlag = 0x80000000;

ColumnDef col(const char* name, ColumnType type, int maxChars = 255) {
    ColumnDef c;
    c.name = QString::fromLatin1(name);
    c.type = type;
    c.maxChars = maxChars;
    return c;
}

// `primary` does not imply `unique`: a caller that wants a unique primary key passes true for
// both.
IndexDef index(const char* name, std::initializer_list<const char*> columns, bool primary,
               bool unique) {
    IndexDef x;
    x.name = QString::fromLatin1(name);
    for (const char* c : columns)
        x.columns.emplace_back(QString::fromLatin1(c), true);
    x.primaryKey = primary;
    x.unique = unique;
    return x;
}

// The definition of the table that lists every other object. It goes through createTableRaw like
// any other, but has to be the first table in the file, because the engine looks for it on page 2.
TableDef catalogTable() {
    TableDef t;
    t.name = QStringLiteral("MSysObjects");
    t.columns = {col("Id", ColumnType::LongInteger),      col("ParentId", ColumnType::LongInteger),
                 col("Name", ColumnType::Text),           col("Type", ColumnType::Integer),
                 col("DateCreate", ColumnType::DateTime), col("DateUpdate", ColumnType::DateTime),
                 col("Owner", ColumnType::Binary),        col("Flags", ColumnType::LongInteger),
                 col("Database", ColumnType::Memo),       col("Connect", ColumnType::Memo),
                 col("ForeignName", ColumnType::Text),    col("RmtInfoShort", ColumnType::Binary),
                 col("RmtInfoLong", ColumnType::Ole),     col("Lv", ColumnType::Ole),
                 col("LvProp", ColumnType::Ole),          col("LvModule", ColumnType::Ole),
                 col("LvExtra", ColumnType::Ole)};
    // Names are unique within one parent, not across the file: two containers may each hold an
    // object of the same name. Id is the primary key, and for a table it is the page its
    // definition starts on.
    t.indexes = {index("ParentIdName", {"ParentId", "Name"}, false, true),
                 index("Id", {"Id"}, true, true)};
    return t;
}

// The system tables besides the catalog. initialiseNewFile creates them in this order after the
// catalog, since each needs a row in it.
std::vector<TableDef> systemTables() {
    TableDef aces;
    aces.name = QStringLiteral("MSysACEs");
    aces.columns = {col("ObjectId", ColumnType::LongInteger), col("SID", ColumnType::Binary),
                    col("ACM", ColumnType::LongInteger), col("FInheritable", ColumnType::Boolean)};
    aces.indexes = {index("ObjectId", {"ObjectId"}, false, false)};
    TableDef queries;
    queries.name = QStringLiteral("MSysQueries");
    queries.columns = {
        col("ObjectId", ColumnType::LongInteger), col("Attribute", ColumnType::Byte),
        col("Order", ColumnType::Binary),         col("Name1", ColumnType::Text),
        col("Name2", ColumnType::Text),           col("Expression", ColumnType::Memo),
        col("Flag", ColumnType::Integer),         col("LvExtra", ColumnType::LongInteger)};
    queries.indexes = {index("ObjectIdAttribute", {"ObjectId", "Attribute", "Order"}, true, true)};
    TableDef rel;
    rel.name = QStringLiteral("MSysRelationships");
    rel.columns = {
        col("szRelationship", ColumnType::Text),     col("grbit", ColumnType::LongInteger),
        col("ccolumn", ColumnType::LongInteger),     col("icolumn", ColumnType::LongInteger),
        col("szObject", ColumnType::Text),           col("szColumn", ColumnType::Text),
        col("szReferencedObject", ColumnType::Text), col("szReferencedColumn", ColumnType::Text)};
    rel.indexes = {index("szRelationship", {"szRelationship"}, false, false),
                   index("szObject", {"szObject"}, false, false),
                   index("szReferencedObject", {"szReferencedObject"}, false, false)};
    return {aces, queries, rel};
}

// Whole seconds: readers differ in how they round a fraction of one.
double nowAsJetDate() {
    QDateTime now = QDateTime::currentDateTimeUtc();
    const QTime t = now.time();
    now.setTime(QTime(t.hour(), t.minute(), t.second()));
    return dateToJet(now);
}

// The property block of a new table; empty when it has no properties.
QByteArray propertiesOf(const TableDef& def, const QString& where) {
    auto text = [](const char* name, ColumnType type, const QString& v) {
        return Property{QString::fromLatin1(name), type, 1, QVariant(v)};
    };
    auto flag = [](const char* name, bool v) {
        return Property{QString::fromLatin1(name), ColumnType::Boolean, 1, QVariant(v)};
    };
    PropertyBlock block;
    PropertyMap table;
    if (!def.validationRule.isEmpty())
        table.properties.push_back(text("ValidationRule", ColumnType::Text, def.validationRule));
    if (!def.validationText.isEmpty())
        table.properties.push_back(text("ValidationText", ColumnType::Text, def.validationText));
    // Pushed even when it holds nothing, so the table's map is the first and the column maps
    // follow it. The test for an empty block further down counts on this.
    block.maps.push_back(table);
    for (const auto& c : def.properties) {
        const auto named = std::find_if(
            def.columns.begin(), def.columns.end(),
            [&](const ColumnDef& d) { return d.name.compare(c.column, Qt::CaseInsensitive) == 0; });
        if (named == def.columns.end())
            throw JetError(QStringLiteral("%1: properties for column %2, which the table lacks")
                               .arg(where, c.column));
        if (block.column(named->name))
            throw JetError(QStringLiteral("%1: properties for column %2 are given twice")
                               .arg(where, c.column));
        PropertyMap m;
        m.name = named->name;
        m.column = true;
        if (!c.defaultValue.isEmpty())
            m.properties.push_back(text("DefaultValue", ColumnType::Memo, c.defaultValue));
        if (c.required)
            m.properties.push_back(flag("Required", true));
        // An optional value: an explicit false is written too, and only an unset one leaves the
        // property out. Required differs, being written only when true.
        if (c.allowZeroLength)
            m.properties.push_back(flag("AllowZeroLength", *c.allowZeroLength));
        if (!c.validationRule.isEmpty())
            m.properties.push_back(text("ValidationRule", ColumnType::Text, c.validationRule));
        if (!c.validationText.isEmpty())
            m.properties.push_back(text("ValidationText", ColumnType::Text, c.validationText));
        if (!m.properties.empty())
            block.maps.push_back(m);
    }
    // One map means that no column added its own, and that one is the table's. With no properties
    // in it either, the caller gets an empty array and leaves LvProp out of the catalog row.
    if (block.maps.size() == 1 && table.properties.empty())
        return {};
    const QByteArray bytes = buildPropertyBlock(block, where);
    // Kept inside the catalog row, as the engine writes every long value.
    if (bytes.size() > 1024)
        throw JetError(
            QStringLiteral("%1: its properties take %2 bytes, more than the engine writes (1024)")
                .arg(where)
                .arg(bytes.size()));
    return bytes;
}

// Builds page 0. The fields from 0x18 up to the creation date are put in plain, then masked in one
// go by unmaskHeader; what is set after that call is stored as given. A new field has to go on the
// right side of it.
QByteArray headerPage(FileFormat format) {
    QByteArray p(kPageSize, '\0');
    p.replace(0, 4, QByteArray("\x00\x01\x00\x00", 4));
    p.replace(4, 15, QByteArray("Standard Jet DB"));
    p[0x14] = 0x01;  // Jet 4
    // The masked area, in the clear.
    for (int i = 0; i < 6; ++i)
        putU32(p, 0x18 + 4 * i, i == 0 ? 0x0100u : i == 1 ? 0x0101u : quint32(i));
    putU16(p, 0x3C, 1252);  // code page
    putU32(p, 0x3E, 0);     // no encryption key
    // Taken once, because the password mask and the date stored at 0x72 must agree: a reader works
    // out the mask from that date.
    const double created = nowAsJetDate();
    // The whole days of the date, its fraction cut off: 45000.75 gives 45000.
    const quint32 mask = quint32(qint32(created));
    // Ten values of four bytes fill 0x42 to 0x69, just short of the sort order at 0x6A. An empty
    // password is all zeros, so masking it leaves the mask itself.
    for (int i = 0; i < 10; ++i)
        putU32(p, 0x42 + 4 * i, mask);  // an empty password, masked with the date
    putU32(p, 0x6A, 0x21AA);
    putU32(p, 0x6E, 0x0409);  // General sort order
    // The bits of the double are copied, not its value converted, and stored low half first.
    quint64 u;
    std::memcpy(&u, &created, 8);
    putU32(p, 0x72, quint32(u));
    putU32(p, 0x76, quint32(u >> 32));
    // The masking works both ways, so the call that reveals a stored header also turns this plain
    // one into its stored form.
    p = unmaskHeader(p);
    putU32(p, 0x98, 0x0654);
    p.replace(0x9C, 4, QByteArray("4.0\0", 4));
    // A block that tells the two file formats apart.
    for (int i = 0; i < 256; ++i)
        putU16(p, 0xE00 + 2 * i, 0x0100);
    if (format == FileFormat::Access2003) {
        putU16(p, 0xE00, 0x0125);
        putU16(p, 0xE02, 0x0146);
    } else {
        putU16(p, 0xE00, 0x0101);
    }
    return p;
}

}  // namespace

// Lays out an empty table: its usage maps, an empty root page for each index, and its definition.
// It neither opens a transaction nor adds a catalog row; both are left to the caller. The page
// number it returns serves as the table's Id in the catalog.
quint32 Engine::createTableRaw(const TableDef& def, quint8 tableType,
                               const std::vector<std::optional<NewRelationshipIndex>>& links) {
    // Allocated before anything else: initialiseNewFile depends on the first table's definition
    // getting the lowest free page.
    const quint32 tdef = pager_->allocateUnownedPage();
    const quint32 mapPage = pager_->allocateUnownedPage();
    std::vector<RowSlot> maps;
    // Row 0 maps the pages the table owns, row 1 those with free space, and row 2 + i the pages of
    // index i. Three indexes make five rows, the last of them row 4.
    const int rows = 2 + int(def.indexes.size());
    for (int i = 0; i < rows; ++i) {
        QByteArray m(kMapRowBytes, '\0');
        // The map starts at the definition's page and its bitmap is all zeros, so it names no page
        // yet.
        putU32(m, 1, tdef);
        maps.push_back({0, m});
    }
    QByteArray mp;
    // Each map takes 69 bytes and a slot of 2, and the page header 14, so 57 rows fit a page of
    // 4096 bytes, which allows 55 indexes. This also keeps the row numbers below within a quint8.
    if (!buildDataPage(mp, 0, maps))
        throw JetError(QStringLiteral("%1: table %2 has too many indexes").arg(path(), def.name));
    // Written before the loop over the indexes, whose allocatePage calls are handed rows of this
    // page as owner maps.
    pager_->writePage(mapPage, mp);
    NewTableLayout layout;
    layout.def = def;
    layout.tableType = tableType;
    layout.ownedPages = {mapPage, 0};
    layout.freePages = {mapPage, 1};
    layout.relationshipIndexes = links;
    for (size_t i = 0; i < def.indexes.size(); ++i) {
        const UsageMapRef owner{mapPage, quint8(2 + i)};
        const quint32 root = pager_->allocatePage(owner);
        IndexTree::initialiseRoot(*pager_, root, tdef);
        layout.indexOwnedPages.push_back(owner);
        layout.indexRoots.push_back(root);
    }
    const QByteArray definition = buildTableDefinition(path(), layout);
    // A long definition runs over several pages. The first is the one already allocated, and all
    // the numbers have to be known before definitionPageBytes can lay out the pages.
    std::vector<quint32> pages{tdef};
    while (int(pages.size()) < definitionPagesNeeded(int(definition.size())))
        pages.push_back(pager_->allocateUnownedPage());
    const std::vector<QByteArray> bytes = definitionPageBytes(definition, pages);
    for (size_t i = 0; i < pages.size(); ++i)
        pager_->writePage(pages[i], bytes[i]);
    return tdef;
}

// Checks the whole definition first, then writes the table, its catalog row and its relationships
// in one transaction. A failed check therefore leaves the file and the engine's state as they
// were.
void Engine::createTable(const TableDef& def) {
    const QString where = QStringLiteral("%1: table %2").arg(path(), def.name);
    if (def.name.isEmpty() || def.name.size() > 64)
        throw JetError(QStringLiteral("%1: a table name has 1 to 64 characters").arg(where));
    for (const auto& e : catalog_)
        if (e.name.compare(def.name, Qt::CaseInsensitive) == 0)
            throw JetError(
                QStringLiteral("%1: the database already has a table of that name").arg(where));
    if (def.columns.empty() || def.columns.size() > 255)
        throw JetError(QStringLiteral("%1: a table has 1 to 255 columns").arg(where));
    // Each pair of columns is compared once, without regard to case, so "Name" and "NAME" clash.
    for (size_t i = 0; i < def.columns.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (def.columns[i].name.compare(def.columns[j].name, Qt::CaseInsensitive) == 0)
                throw JetError(
                    QStringLiteral("%1: column %2 is named twice").arg(where, def.columns[i].name));
    for (const auto& x : def.indexes)
        for (const auto& column : x.columns) {
            const QString& c = column.first;
            auto it = std::find_if(def.columns.begin(), def.columns.end(), [&](const ColumnDef& d) {
                return d.name.compare(c, Qt::CaseInsensitive) == 0;
            });
            if (it == def.columns.end())
                throw JetError(QStringLiteral("%1, index %2: no column %3").arg(where, x.name, c));
            // Refused here because the engine would have to keep the index up to date on later
            // writes.
            if (!indexColumnTypeSupported(it->type))
                throw JetError(
                    QStringLiteral(
                        "%1, index %2: the engine does not maintain an index over column %3")
                        .arg(where, x.name, c));
        }
    const QByteArray properties = propertiesOf(def, where);
    if (!pager_->writable())
        throw JetError(QStringLiteral("%1: the file is read-only").arg(where));
    // `def` stays as the caller gave it; the table is created from `full` and `links` as
    // planRelationships leaves them. Planning comes before begin(), so an error in it has no
    // transaction to undo.
    TableDef full = def;
    std::vector<std::optional<NewRelationshipIndex>> links;
    const std::vector<NewRelationship> plan = planRelationships(def, full, links);
    // tables_ is keyed by definition page, and the catalog's is page 2.
    Table& cat = *tables_.at(2);
    pager_->begin();
    try {
        const quint32 tdef = createTableRaw(full, 0x4E, links);
        const QVariant now = dateFromJet(nowAsJetDate());
        std::vector<std::pair<QString, QVariant>> row = {
            {QStringLiteral("Id"), int(tdef)},
            {QStringLiteral("ParentId"), int(kTablesContainer)},
            {QStringLiteral("Name"), def.name},
            {QStringLiteral("Type"), 1},
            {QStringLiteral("DateCreate"), now},
            {QStringLiteral("DateUpdate"), now},
            {QStringLiteral("Owner"), QByteArray("\xa6\x33", 2)},
            {QStringLiteral("Flags"), 0}};
        // Without properties the column is not given at all, rather than given an empty value.
        if (!properties.isEmpty())
            row.emplace_back(QStringLiteral("LvProp"), properties);
        insertInto(cat, row);
        // Needs the page number of the new table, and shares its transaction, so table and
        // relationships are kept or dropped together.
        writeRelationships(plan, def.name, tdef, now);
        pager_->commit();
    } catch (...) {
        pager_->rollback();
        // The insert may have changed what the engine holds in memory, which the rollback of the
        // pages does not cover, so the catalog is read again before the error goes on.
        loadCatalog();
        throw;
    }
    loadCatalog();
}

// Fills an empty file in a fixed order: header and page map on pages 0 and 1, the catalog on page
// 2, then the rows and tables that need the catalog. Everything is one transaction.
void Engine::initialiseNewFile(FileFormat format) {
    pager_->begin();
    try {
        pager_->allocateUnownedPage();  // 0
        pager_->allocateUnownedPage();  // 1
        pager_->writePage(0, headerPage(format));
        // Page 1: the global map of free pages (everything past page 1 is
        // free until allocated) and a second, empty map as others write.
        QByteArray global(kMapRowBytes, '\0');
        // A set bit means a free page. The bitmap begins at byte 5, after the type and a start
        // page of 0.
        for (int i = 5; i < kMapRowBytes; ++i)
            global[i] = char(0xFF);
        // 0xFC is 11111100 in binary: the two low bits, for pages 0 and 1, are clear because those
        // pages are taken. Page 2 is then the first free one.
        global[5] = char(0xFC);
        QByteArray second(kMapRowBytes, '\0');
        QByteArray p1;
        buildDataPage(p1, 0, {{0, global}, {0, second}});
        pager_->writePage(1, p1);
        const quint32 catPage = createTableRaw(catalogTable(), 0x53);
        if (catPage != 2)
            throw JetError(QStringLiteral("%1: the catalog did not land on page 2").arg(path()));
        // loadCatalog can't be used yet, as the catalog has no rows. Its schema is read back from
        // the page just written and entered in tables_ by hand, so that insertInto can work on it.
        auto cat = std::make_unique<Table>();
        cat->schema = readTableSchema(*pager_, 2, QStringLiteral("MSysObjects"));
        // Moving the unique_ptr into tables_ does not move the Table, so this reference stays
        // valid.
        Table& c = *cat;
        tables_[2] = std::move(cat);
        const QVariant now = dateFromJet(nowAsJetDate());
        auto add = [&](quint32 id, quint32 parent, const QString& name, int type, quint32 flags) {
            insertInto(c, {{QStringLiteral("Id"), int(id)},
                           {QStringLiteral("ParentId"), int(parent)},
                           {QStringLiteral("Name"), name},
                           {QStringLiteral("Type"), type},
                           {QStringLiteral("DateCreate"), now},
                           {QStringLiteral("DateUpdate"), now},
                           {QStringLiteral("Owner"), QByteArray("\xa7\x31", 2)},
                           {QStringLiteral("Flags"), int(flags)}});
        };
        add(kTablesContainer, kRootContainer, QStringLiteral("Tables"), 3, kSystemFlag);
        add(kDatabasesContainer, kRootContainer, QStringLiteral("Databases"), 3, kSystemFlag);
        add(kRelationshipsContainer, kRootContainer, QStringLiteral("Relationships"), 3,
            kSystemFlag);
        add(0x10000000, kDatabasesContainer, QStringLiteral("MSysDb"), 2, kSystemFlag);
        // The catalog lists itself too, under its own page number.
        add(2, kTablesContainer, QStringLiteral("MSysObjects"), 1, kSystemFlag);
        for (const TableDef& t : systemTables())
            add(createTableRaw(t, 0x53), kTablesContainer, t.name, 1, kSystemFlag);
        const char* containers[] = {"DataAccessPages", "Forms",   "Modules",
                                    "Reports",         "Scripts", "SysRel"};
        // Ids run from 0x80000000 for DataAccessPages to 0x80000005 for SysRel. These containers
        // get no system flag.
        for (int i = 0; i < 6; ++i)
            add(0x80000000u + quint32(i), kRootContainer, QString::fromLatin1(containers[i]), 3, 0);
        pager_->commit();
    } catch (...) {
        pager_->rollback();
        throw;
    }
    loadCatalog();
}

std::unique_ptr<Database> Database::create(const QString& path, FileFormat format, os::Env& env) {
    os::FileInfo info;
    // Refuses an existing file, which also means that the removal below can only hit the file made
    // here.
    if (env.info(path, &info))
        throw JetError(QStringLiteral("%1: a file of that name already exists").arg(path));
    auto engine = std::make_unique<Engine>(Pager::createFile(path, env), false);
    try {
        engine->initialiseNewFile(format);
    } catch (...) {
        // The engine goes first, to let go of the file: some platforms do not remove a file that
        // is still open. The result of the removal is ignored so that the caller sees the first
        // error.
        engine.reset();
        (void)env.remove(path);
        throw;
    }
    return engine;
}

}  // namespace tellavo::jet
