/*
 * Serves reads and writes on an open database from a catalog held in memory and table definitions
 * read on first use and cached by definition page. A read brings the pager up to date with the
 * file, then hands rows out one at a time. An insert or update runs between the pager's begin and
 * commit: reload if the file changed, check the table and the values, then write row, index
 * entries and counters. An exception on the way undoes the statement and drops the cached tables,
 * whose counters and maps may be ahead of the file. loadCatalog empties that cache, so a Table
 * reference must be taken after the refresh and not kept across a reload.
 */
#include "jet/engine.h"

#include "jet/bytes.h"
#include "jet/check.h"
#include "jet/data_page.h"
#include "jet/header.h"
#include "jet/index/index.h"
#include "jet/relationships.h"
#include "jet/row_codec.h"
#include "jet/rows.h"
#include "jet/table_rules.h"
#include "jet/usage_map.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSet>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

namespace tellavo::jet {

namespace {

// The definition page of MSysObjects. It is fixed because every other definition is found through
// a catalog row, and this one has to be readable before any row is.
constexpr quint32 kCatalogPage = 2;
// The longest encoded row insertInto and changeRow accept: a page less its header and 2 bytes
// more. A longer row is refused, not split.
constexpr int kMaxRowBytes = kPageSize - kDataPageHeader - 2;

// The entry key of a row for an index, failures naming file, table and columns.
QByteArray keyFor(const TableSchema& s, const RealIndexSchema& r,
                  const std::vector<QVariant>& values) {
    try {
        // `values` holds the index's own columns in index order, not the whole row; rowKeys picks
        // them out.
        return encodeIndexKey(r, values);
    } catch (const JetError& e) {
        QStringList names;
        for (const auto& ic : r.columns)
            names << s.columns[s.columnIndexByNumber(ic.columnNumber)].name;
        throw JetError(QStringLiteral("%1, column %2: %3")
                           .arg(s.where(), names.join(QStringLiteral(", ")), e.text()));
    }
}

// A row's entry keys, one per real index of the table (in their order):
// nothing for an index that ignores nulls when each of its columns is NULL.
// `values` are the row's, by schema column.
std::vector<std::optional<QByteArray>> rowKeys(const TableSchema& s,
                                               const std::vector<QVariant>& values) {
    // The result has one element per index even where a row gets no entry, so callers can pair
    // keys[i] with realIndexes[i].
    std::vector<std::optional<QByteArray>> keys;
    keys.reserve(s.realIndexes.size());
    for (const auto& r : s.realIndexes) {
        std::vector<QVariant> kv;
        bool allNull = true;
        for (const auto& ic : r.columns) {
            // An index names its columns by column number, which need not equal the position in
            // the schema, so the number is looked up before `values` is read.
            kv.push_back(values[s.columnIndexByNumber(ic.columnNumber)]);
            allNull = allNull && !kv.back().isValid();
        }
        // For an index over A and B that ignores nulls, (NULL, NULL) gives no key but (NULL, 5)
        // still gives one. Without the ignore flag even (NULL, NULL) is encoded and entered.
        if (r.ignoreNulls() && allNull)
            keys.emplace_back();
        else
            keys.emplace_back(keyFor(s, r, kv));
    }
    return keys;
}

// The text under which keyMap files a value and sameValue compares it. Yes and No become -1 and 0,
// and letters lose their case, so "Main" and "MAIN" meet. NULL gives empty text, just as
// zero-length text does, so callers that must tell them apart also test isValid().
QString fold(const QVariant& v) {
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("-1") : QStringLiteral("0");
    return v.toString().toCaseFolded();
}

}  // namespace

std::unique_ptr<Database> Database::open(const QString& path, os::Env& env,
                                         const OpenAccess& access) {
    os::FileInfo info;
    // Tested before the pager is built, so a missing path or a folder gets a plain message.
    if (!env.info(path, &info) || !info.regular)
        throw JetError(QStringLiteral("%1: no such database file").arg(path));
    auto pager = std::make_unique<Pager>(path, env, access.lockWait, access.denyOtherWriters);
    // Pages 0 to 2 must exist: page 0 is checked as the header just below, and the catalog's
    // definition is read from page 2.
    if (pager->pageCount() < 3)
        throw JetError(QStringLiteral("%1: not an Access database (%2 whole pages)")
                           .arg(path)
                           .arg(pager->pageCount()));
    checkHeaderPage(path, pager->readPage(0));
    return std::make_unique<Engine>(std::move(pager));
}

Engine::Engine(std::unique_ptr<Pager> pager, bool load) : pager_(std::move(pager)) {
    // The callback holds `this`, so the engine must stay at one address for as long as the pager
    // can call it.
    pager_->setReuseCheck([this](quint32 page) { return mayReuse(page); });
    // With `load` false the catalog stays empty until a refresh loads it; until then mayReuse
    // refuses every page.
    if (load)
        loadCatalog();
}

// Answers the pager's question whether a page marked free may be taken again. The set of claimed
// pages is built at the first question and kept until loadCatalog resets it, since building it
// walks the definition and maps of every table.
bool Engine::mayReuse(quint32 page) {
    if (!claimed_) {
        // Every page a table of the file keeps: definitions, usage maps and
        // what they record (data, long value and index pages). A page the
        // global map calls free is taken again only when none of them is it.
        std::set<quint32> claimed{0, 1};
        // An empty catalog proves nothing about which pages are in use, so it counts as not known
        // and blocks reuse.
        bool known = !catalog_.empty();
        try {
            // The catalog table is put in by hand, so its pages are claimed whether or not it
            // lists itself. A table met twice does no harm in a set.
            std::vector<std::pair<quint32, QString>> tablePages{
                {kCatalogPage, QStringLiteral("MSysObjects")}};
            for (const auto& e : catalog_)
                tablePages.emplace_back(e.page, e.name);
            auto addMap = [&](const UsageMapRef& m) {
                // Page 0 in a reference means there is no map to follow.
                if (m.page == 0)
                    return;
                // Both the pages the map itself is stored on and the pages it records are claimed;
                // leaving out either would let a new row overwrite pages still in use.
                for (quint32 p : usageMapOwnPages(*pager_, m))
                    claimed.insert(p);
                for (quint32 p : pager_->usageMapPages(m))
                    claimed.insert(p);
            };
            for (const auto& [page, name] : tablePages) {
                const TableSchema s = readTableSchema(*pager_, page, name);
                claimed.insert(s.definitionPages.begin(), s.definitionPages.end());
                addMap(s.ownedPages);
                addMap(s.freePages);
                for (const auto& r : s.realIndexes) {
                    claimed.insert(r.rootPage);
                    addMap(r.ownedPages);
                }
            }
        } catch (const JetError&) {
            known = false;  // a page of the file not followed may be any of them
        }
        // After a failure an empty set is stored, not nullopt, so the walk is not repeated at each
        // question; reuseBlocked_ then makes the answer no for every page.
        claimed_ = known ? std::optional<std::set<quint32>>(std::move(claimed))
                         : std::optional<std::set<quint32>>(std::set<quint32>{});
        reuseBlocked_ = !known;
    }
    return !reuseBlocked_ && !claimed_->count(page);
}

// Rebuilds the table list from the rows of MSysObjects and forgets every cached table, so each
// Table reference taken earlier is dead afterwards. The claimed pages go too, since they were
// gathered from the old list.
void Engine::loadCatalog() {
    claimed_.reset();
    catalog_.clear();
    tables_.clear();
    auto t = std::make_unique<Table>();
    t->schema = readTableSchema(*pager_, kCatalogPage, QStringLiteral("MSysObjects"));
    const TableSchema& s = t->schema;
    const int idCol = s.columnIndex(QStringLiteral("Id")),
              nameCol = s.columnIndex(QStringLiteral("Name")),
              typeCol = s.columnIndex(QStringLiteral("Type")),
              flagsCol = s.columnIndex(QStringLiteral("Flags")),
              parentCol = s.columnIndex(QStringLiteral("ParentId")),
              propCol = s.columnIndex(QStringLiteral("LvProp"));
    if (idCol < 0 || nameCol < 0 || typeCol < 0 || flagsCol < 0 || parentCol < 0)
        throw JetError(
            QStringLiteral("%1: the catalog lacks its Id, ParentId, Name, Type or Flags column")
                .arg(path()));
    // `cat` and `s` stay valid after the move below: only the owning pointer moves into the map,
    // not the Table it points to.
    Table& cat = *t;
    tables_[kCatalogPage] = std::move(t);
    for (const auto& r : storedRows(cat)) {
        const RawRow raw = decodeRow(s, r.bytes, s.where());
        const QVariant type = decodeValue(*pager_, s, s.columns[typeCol], raw[typeCol]);
        const QVariant id = decodeValue(*pager_, s, s.columns[idCol], raw[idCol]);
        // The mask ignores the bits above the low fifteen, so a stored type of 1 passes and so
        // does -32767, whose low fifteen bits are also 1. Rows of other types, or with a NULL Id
        // or Type, are not tables and are skipped.
        if (!type.isValid() || !id.isValid() || (type.toInt() & 0x7FFF) != 1)
            continue;
        CatalogEntry e;
        e.name = decodeValue(*pager_, s, s.columns[nameCol], raw[nameCol]).toString();
        // The definition page is the low 24 bits of the Id: 0x02000010 gives page 16. The cast to
        // unsigned comes first because Ids are signed and may be negative.
        e.page = quint32(id.toInt()) & 0x00FFFFFF;
        e.flags = quint32(decodeValue(*pager_, s, s.columns[flagsCol], raw[flagsCol]).toInt());
        e.type = type.toInt();
        // Only the stored bytes are kept here; propertyBlock decodes them when a table's rules are
        // first needed. LvProp is the one column the catalog may lack.
        if (propCol >= 0 && !raw[propCol].null)
            e.properties = raw[propCol].bytes;
        catalog_.push_back(e);
    }
}

QStringList Engine::tableNames() const {
    QStringList out;
    for (const auto& e : catalog_)
        if (e.user())
            out << e.name;
    return out;
}

// Finds a table by name without regard to case and reads its definition on first use. The
// reference stays good until tables_ is cleared, which happens in loadCatalog and after a failed
// statement or commit.
Engine::Table& Engine::table(const QString& name) {
    for (const auto& e : catalog_) {
        if (e.name.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        auto it = tables_.find(e.page);
        if (it == tables_.end()) {
            auto t = std::make_unique<Table>();
            t->schema = readTableSchema(*pager_, e.page, e.name);
            it = tables_.emplace(e.page, std::move(t)).first;
        }
        // The cache is keyed by page, so an entry may carry another spelling of the name; the
        // catalog's spelling is put back for messages and checks.
        if (it->second->schema.name != e.name)
            it->second->schema.name = e.name;
        return *it->second;
    }
    throw JetError(QStringLiteral("%1: no table %2").arg(path(), name));
}

// Compares the pager's generation with the one the caches were built from, and when they differ
// drops the damage verdicts and reloads the catalog. It must run before table(), or the caller
// would hold a reference into a cache about to be emptied.
void Engine::refreshAfterBegin() {
    if (pager_->generation() != generation_) {
        generation_ = pager_->generation();
        checked_.clear();
        loadCatalog();
    }
}

void Engine::refreshForRead() {
    // The sync comes first because it is what lets the pager notice another program's commit; the
    // generation is compared afterwards.
    pager_->syncWithFile();
    refreshAfterBegin();
}

std::vector<Engine::StoredRow> Engine::storedRows(Table& t, QStringList* faults) {
    return jet::storedRows(*pager_, t, faults);
}

void Engine::visitRows(Table& t, QStringList* faults,
                       const std::function<void(const StoredRow&)>& visit) {
    jet::visitRows(*pager_, t, faults, visit);
}

std::vector<QVariant> Engine::rowValues(Table& t, const QByteArray& bytes, const QString& where) {
    return jet::rowValues(*pager_, t, bytes, where);
}

std::vector<ColumnInfo> Engine::columns(const QString& name) {
    Table& t = table(name);
    std::vector<ColumnInfo> out;
    for (const auto& c : t.schema.columns)
        out.push_back({c.name, c.type, c.number, c.length, c.autoNumber()});
    return out;
}

// Collects what eachRow hands out, so the whole table is held in memory; selectEach is the way to
// avoid that.
RowSet Engine::readAll(const QString& name) {
    RowSet rs;
    eachRow(
        name,
        [&](const std::vector<ColumnInfo>& columns, size_t expected) {
            rs.columns = columns;
            rs.rows.reserve(expected);
        },
        [&](std::vector<QVariant>&& row) { rs.rows.push_back(std::move(row)); });
    return rs;
}

// The one path by which rows leave the engine, behind readAll, select and selectEach. Rows are
// delivered as they are read, so when a later row cannot be decoded the caller has already been
// given the earlier ones.
void Engine::eachRow(const QString& name,
                     const std::function<void(const std::vector<ColumnInfo>&, size_t)>& columns,
                     const std::function<void(std::vector<QVariant>&&)>& row) {
    refreshForRead();
    Table& t = table(name);
    const QString where = t.schema.where();
    // The stored count is only a hint: the file may lie.
    if (t.dataPages.empty())
        loadDataPages(*pager_, t);
    // A damaged count of 4,000,000,000 in a table of 10 data pages is cut to 10 * kMaxRowsPerPage,
    // so readAll does not reserve memory for rows that cannot exist.
    columns(this->columns(name),
            std::min<size_t>(t.schema.rowCount, t.dataPages.size() * kMaxRowsPerPage));
    visitRows(t, nullptr, [&](const StoredRow& r) {
        std::vector<QVariant> values;
        try {
            values = rowValues(t, r.bytes, where);
        } catch (const JetError& e) {
            throw JetError(QStringLiteral("%1 (page %2, row %3)")
                               .arg(e.text())
                               .arg(r.place.page)
                               .arg(r.place.row));
        }
        // Called outside the try block, so a JetError from the caller's own function passes
        // through without this row's page and number added to it.
        row(std::move(values));
    });
}

// Runs the checks a write would run, without starting a statement, and turns the first refusal
// into text. It calls refuseUnwritableForm and not refuseUnwritable, which would also ask whether
// the file can be written.
QString Engine::writeRefusal(const QString& name) {
    try {
        refreshForRead();
        const bool known = std::any_of(
            catalog_.begin(), catalog_.end(),
            [&](const CatalogEntry& e) { return e.name.compare(name, Qt::CaseInsensitive) == 0; });
        // Answered here because table() would throw for an unknown name, and that error would come
        // back as a refusal.
        if (!known)
            return {};
        Table& t = table(name);
        refuseUnwritableForm(t);
        rulesFor(t);
        (void)relationshipsOf(*this, t);
        // Last because it may check the whole table, while the tests before it need little more
        // than definitions and properties.
        refuseDamaged(t);
    } catch (const JetError& e) {
        return e.text();
    }
    return {};
}

void Engine::refuseUnwritable(Table& t) {
    if (!pager_->writable())
        throw JetError(QStringLiteral("%1: the file is read-only").arg(t.schema.where()));
    refuseUnwritableForm(t);
}

// Judges the definition alone and reads no rows. With Jet 4's 4096-byte pages the counter test
// passes 336 indexes (63 + 12 * 336 = 4095) and refuses 337 (4107).
void Engine::refuseUnwritableForm(Table& t) {
    const TableSchema& s = t.schema;
    // The counters (row count, AutoNumber, per-index counts) are kept on
    // the first definition page.
    if (63 + 12 * int(s.realIndexes.size()) > kPageSize)
        throw JetError(
            QStringLiteral("%1: its %2 indexes' counters do not fit its first definition page")
                .arg(s.where())
                .arg(s.realIndexes.size()));
    // All columns are tested, not just those a statement sets, because a write encodes the row as
    // a whole.
    for (const auto& c : s.columns)
        if ((c.flags & 0x40) != 0 || quint8(c.type) > 0x10 || quint8(c.type) == 0x0D ||
            quint8(c.type) == 0x0E)
            throw JetError(
                QStringLiteral("%1: column kind (flags %2) is not one the engine maintains")
                    .arg(s.where(c))
                    .arg(c.flags, 2, 16, QChar(u'0')));
    for (const auto& r : s.realIndexes)
        for (const auto& ic : r.columns) {
            const int ci = s.columnIndexByNumber(ic.columnNumber);
            const ColumnSchema& c = s.columns[ci];
            if (!indexColumnTypeSupported(c.type))
                throw JetError(
                    QStringLiteral(
                        "%1: an index over this kind of column is not one the engine maintains")
                        .arg(s.where(c)));
            // A sort order of 0 is let through along with 0x0409, and the version test below skips
            // it too. Keys made for another order would put entries where other programs do not
            // look for them.
            if ((c.type == ColumnType::Text || c.type == ColumnType::Memo) && c.misc != 0x0409 &&
                c.misc != 0)
                throw JetError(
                    QStringLiteral(
                        "%1: indexed under sort order %2, which the engine does not maintain")
                        .arg(s.where(c))
                        .arg(c.misc));
            // The byte after the sort order's 1033 is its version: 0 is the
            // General order of Jet 4 files, whose codes the keys are made of;
            // another version orders text otherwise.
            const int sortVersion = c.miscExt >> 8;
            // The version is the high byte: a miscExt of 0x0100 gives version 1 and is refused,
            // while 0x0000 gives 0 and passes.
            if ((c.type == ColumnType::Text || c.type == ColumnType::Memo) && c.misc != 0 &&
                sortVersion != 0)
                throw JetError(QStringLiteral("%1: indexed under sort order %2 version %3, which "
                                              "the engine does not maintain")
                                   .arg(s.where(c))
                                   .arg(c.misc)
                                   .arg(sortVersion));
        }
}

// Gives the table's decoded property block, or an empty array when the catalog holds none, which
// rulesFor reads as a table without stored properties. It needs the catalog's own entry in
// tables_, so whoever clears tables_ has to load the catalog again before the next write.
QByteArray Engine::propertyBlock(Table& t) {
    const TableSchema& s = t.schema;
    for (const auto& e : catalog_) {
        if (e.page != s.page || e.type != 1 || e.properties.isEmpty())
            continue;
        const TableSchema& cat = tables_.at(kCatalogPage)->schema;
        try {
            // The LvProp column is dereferenced without a test because loadCatalog fills
            // `properties` only when that column exists.
            return decodeValue(*pager_, cat, *cat.column(QStringLiteral("LvProp")),
                               RawValue{false, e.properties})
                .toByteArray();
        } catch (const JetError& x) {
            throw JetError(QStringLiteral("%1: its property block cannot be read (%2)")
                               .arg(s.where(), x.text()));
        }
    }
    return {};
}

// Reads the rules once per cached table. A block that cannot be decoded leaves t.rules unset, so
// the next call tries again; rules that were read but cannot be kept stay cached, and their fault
// is thrown at each call.
const TableRules& Engine::rulesFor(Table& t) {
    if (!t.rules) {
        QByteArray block;
        try {
            block = propertyBlock(t);
        } catch (const JetError& e) {
            throw JetError(
                QStringLiteral("%1; the engine does not write to this table").arg(e.text()));
        }
        t.rules = std::make_shared<const TableRules>(TableRules::read(t.schema, block));
    }
    if (!t.rules->writeFault().isEmpty())
        throw JetError(t.rules->writeFault());
    return *t.rules;
}

// Runs the checker on a table once and remembers the verdict by definition page in checked_, apart
// from tables_, so dropping the cached tables does not cost another check. The verdict is
// forgotten when the file's generation changes or a commit fails.
void Engine::refuseDamaged(Table& t) {
    auto it = checked_.find(t.schema.page);
    if (it == checked_.end())
        it = checked_.emplace(t.schema.page, checkOneTable(*this, t.schema.name)).first;
    const QStringList& faults = it->second;
    if (faults.isEmpty())
        return;
    // The message below names the file and table itself, so that prefix is cut from the fault.
    // With three faults it shows the first and adds "(and 2 more faults)".
    QString first = faults.first();  // without the file and table the text starts with
    for (const QString& named : {t.schema.where(), path()})
        if (first.startsWith(named + QStringLiteral(": "))) {
            first = first.mid(named.size() + 2);
            break;
        }
    throw JetError(QStringLiteral("%1 is damaged, so nothing is written to it: %2%3; run "
                                  "tellavo-mdbcheck \"%4\" to list every fault")
                       .arg(t.schema.where(), first,
                            faults.size() == 1 ? QString()
                            : faults.size() == 2
                                ? QStringLiteral(" (and 1 more fault)")
                                : QStringLiteral(" (and %1 more faults)").arg(faults.size() - 1),
                            path()));
}

// Writes the row count, the AutoNumber and each index's count into the first definition page in
// one go, so they cannot disagree. Every index gets the full row count, even one that ignores
// nulls and so holds fewer entries. The cached schema is updated after the page write, because the
// next insert counts on from it.
void Engine::setCounters(Table& t, quint32 rowCount, quint32 autoNumber) {
    QByteArray pg = pager_->readPage(t.schema.page);
    putU32(pg, 16, rowCount);
    putU32(pg, 20, autoNumber);
    const int numReal = int(t.schema.realIndexes.size());
    for (int i = 0; i < numReal; ++i)
        putU32(pg, 63 + 12 * i + 4, rowCount);
    pager_->writePage(t.schema.page, pg);
    t.schema.rowCount = rowCount;
    t.schema.autoNumber = autoNumber;
}

std::vector<QVariant> Engine::insertRow(const QString& name,
                                        const std::vector<std::pair<QString, QVariant>>& values) {
    // Outside the try block: if the statement cannot begin, there is nothing to roll back.
    pager_->begin();
    const quint64 seen = generation_;
    try {
        // Inside the statement, so the catalog matches the file as this write will change it.
        refreshAfterBegin();
        Table& t = table(name);
        refuseUnwritable(t);
        refuseDamaged(t);
        auto out = insertInto(t, values);
        pager_->commit();
        return out;
    } catch (...) {
        if (!pager_->inStatement())
            checked_.clear();  // the commit failed: what reached the file is unknown
        pager_->rollback();
        (void)seen;
        // insertInto raises the cached counters and adds to the key maps before the commit, so
        // after a failure they may describe a row that is not in the file.
        tables_.clear();  // counters and maps are re-read on next use
        if (!catalog_.empty())
            loadCatalog();
        throw;
    }
}

// Everything up to placeRow only checks and encodes; the pages change after that, in the order
// row, index entries, counters. The caller must have begun a statement, since a failure past that
// point is undone only by its rollback.
std::vector<QVariant> Engine::insertInto(Table& t,
                                         const std::vector<std::pair<QString, QVariant>>& values) {
    refuseUnwritable(t);
    const TableSchema& s = t.schema;
    std::vector<QVariant> row(s.columns.size());
    std::vector<bool> given(s.columns.size(), false);
    for (const auto& [col, v] : values) {
        const int i = s.columnIndex(col);
        if (i < 0)
            throw JetError(QStringLiteral("%1: no column %2").arg(s.where(), col));
        row[i] = v;
        // Remembers that the column was named even if its value is NULL, so applyDefaults can tell
        // a given NULL from a missing value.
        given[i] = true;
    }
    const TableRules& rules = rulesFor(t);
    rules.applyDefaults(s, row, given);
    quint32 autoNumber = s.autoNumber;
    for (size_t i = 0; i < s.columns.size(); ++i) {
        const ColumnSchema& c = s.columns[i];
        if (c.isBool() && !row[i].isValid())
            row[i] = false;
        // An AutoNumber is made when the column is missing and also when NULL is given for it.
        // With the counter at 7 the row gets 8. The limit is tested before counting up, because
        // the column is a signed 32-bit number.
        if (c.autoNumber() && (!given[i] || !row[i].isValid())) {
            if (autoNumber >= 0x7FFFFFFF)
                throw JetError(QStringLiteral("%1: the AutoNumber has reached its largest value")
                                   .arg(s.where(c)));
            row[i] = int(++autoNumber);
        }
    }
    RawRow raw(s.columns.size());
    for (size_t i = 0; i < s.columns.size(); ++i) {
        raw[i] = encodeValue(s, s.columns[i], row[i]);
        if (s.columns[i].autoNumber() && !raw[i].null) {
            // A number given by the caller moves the counter up but never down. With the counter
            // at 7, giving 20 makes it 20, so the next row gets 21; giving 3 or -5 leaves it as it
            // was.
            const qint32 n = qint32(getU32(raw[i].bytes, 0));
            if (n > 0 && quint32(n) > autoNumber)
                autoNumber = quint32(n);
        }
    }
    const QByteArray bytes = encodeRow(s, raw);
    if (bytes.size() > kMaxRowBytes)
        throw JetError(QStringLiteral("%1: a row of %2 bytes does not fit a page (at most %3)")
                           .arg(s.where())
                           .arg(bytes.size())
                           .arg(kMaxRowBytes));
    // All columns count as set in a new row, so each one's rules are tested, including those
    // filled by defaults. changeRow passes only the columns it sets.
    rules.require(s, row, std::vector<bool>(row.size(), true));
    // Keys first: a value the indexes cannot hold refuses the row before any write.
    const std::vector<std::optional<QByteArray>> keys = rowKeys(s, row);
    // The nullopt says there is no existing row to leave out when looking for duplicates;
    // changeRow passes the row's own pointer there.
    requireIndexRules(*pager_, s, row, keys, std::vector<bool>(keys.size(), true), std::nullopt);
    requireReferencedRows(*this, t, relationshipsOf(*this, t), nullptr, row);
    // The row is placed before its index entries because each entry stores the pointer this
    // returns.
    const RowPointer ptr = placeRow(*pager_, t, bytes, 0, 0);
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i])
            IndexTree(*pager_, s.realIndexes[i]).insert(*keys[i], ptr);
    setCounters(t, s.rowCount + 1, autoNumber);
    // Only maps already built are extended; a column without one gets it from the stored rows when
    // a search first needs it. NULL is left out, as keyMap does.
    for (auto& [col, map] : t.keyMaps)
        if (row[col].isValid())
            map[fold(row[col])].push_back(ptr);
    // Decoded again from the encoded bytes, so the caller sees what the column really holds,
    // defaults and AutoNumber included.
    return rowValues(t, bytes, s.where());
}

void Engine::setCommitGrouping(int pageBudget, std::chrono::milliseconds timeBound) {
    pager_->setGrouping(pageBudget, timeBound);
}

void Engine::commitPending() {
    try {
        pager_->commitPending();
    } catch (...) {
        // Earlier statements of the group succeeded and raised the cached counters, so with the
        // whole group lost every table is read again.
        tables_.clear();  // the group's counters and maps are gone with it
        loadCatalog();
        throw;
    }
}

void Engine::commitGroup() {
    try {
        pager_->commitGroup();
    } catch (...) {
        tables_.clear();
        loadCatalog();
        throw;
    }
}

void Engine::setBeforeCommit(std::function<void()> hook) {
    pager_->setBeforeCommit(std::move(hook));
}

RowSet Engine::select(const QString& sql) {
    const SqlStatement st = parseSql(sql);
    if (st.kind != SqlStatement::Select)
        throw JetError(
            QStringLiteral("%1: an update statement gives no rows; use execute").arg(path()));
    return readAll(st.table);
}

void Engine::selectEach(const QString& sql,
                        const std::function<void(const std::vector<ColumnInfo>&)>& columns,
                        const std::function<void(std::vector<QVariant>&&)>& row) {
    const SqlStatement st = parseSql(sql);
    if (st.kind != SqlStatement::Select)
        throw JetError(
            QStringLiteral("%1: an update statement gives no rows; use execute").arg(path()));
    eachRow(
        st.table, [&](const std::vector<ColumnInfo>& c, size_t) { columns(c); }, row);
}

int Engine::execute(const QString& sql) {
    const SqlStatement st = parseSql(sql);
    if (st.kind != SqlStatement::Update)
        throw JetError(
            QStringLiteral("%1: a select statement changes nothing; use select").arg(path()));
    return update(st);
}

// Gives, for one column, the pointers of the rows holding each folded value. It is built by
// reading the whole table once, and insertInto and updateLocked then keep it current. Rows with
// NULL are left out, so an equality search cannot find them.
QHash<QString, std::vector<RowPointer>>& Engine::keyMap(Table& t, int col) {
    auto it = t.keyMaps.find(col);
    if (it != t.keyMaps.end())
        return it->second;
    QHash<QString, std::vector<RowPointer>> map;
    const TableSchema& s = t.schema;
    for (const auto& r : storedRows(t)) {
        const RawRow raw = decodeRow(s, r.bytes, s.where());
        const QVariant v = decodeValue(*pager_, s, s.columns[col], raw[col]);
        if (v.isValid())
            map[fold(v)].push_back(r.pointer);
    }
    return t.keyMaps.emplace(col, std::move(map)).first->second;
}

namespace {

// Decides whether a stored value meets a where value. NULL equals nothing, not even NULL. Values
// that are not text are compared as text, so an int 5 and a 64-bit 5 are equal although their
// types differ.
bool sameValue(const QVariant& stored, const QVariant& wanted) {
    if (!stored.isValid())
        return false;
    if (stored.typeId() == QMetaType::QString)
        return stored.toString().compare(wanted.toString(), Qt::CaseInsensitive) == 0;
    return fold(stored) == fold(wanted);
}

// A date in the ISO form (2010-04-01, with " 13:45" or "T13:45:10" after it),
// for statements on a database that was given no reader of the user's forms.
std::optional<QDateTime> isoDate(const QString& text) {
    const QString t = text.trimmed();
    QDateTime dt = QDateTime::fromString(t, Qt::ISODate);
    // The second try puts a T between date and time. The text was trimmed first, so no outer space
    // turns into a stray T.
    if (!dt.isValid())
        dt = QDateTime::fromString(QString(t).replace(u' ', u'T'), Qt::ISODate);
    if (!dt.isValid())
        return std::nullopt;
    return dt;
}

}  // namespace

void Engine::setDateReader(std::function<std::optional<QDateTime>(const QString&)> reader) {
    dateReader_ = std::move(reader);
}

// A statement's value as the column's kind, converted as Jet converts a
// literal (the cases are listed in docs/jet_format.md): quoted text goes
// into every kind but Yes/No, Binary and OLE Object; the flag words and -1
// and 0 into Yes/No and whole-number columns. Empty text is NULL in a column
// that is not text. The value is given back as the column stores it, so a
// where value compares with stored ones.
QVariant Engine::literalFor(const TableSchema& s, const ColumnSchema& c, const SqlLiteral& l) {
    const QString kind = columnTypeName(c.type);
    // Builds the error and leaves the throwing to the caller, which lets the compiler see that
    // those branches do not go on.
    auto notConverted = [&](const QString& why = QString()) {
        return JetError(QStringLiteral("%1: %2 does not convert to %3%4")
                            .arg(s.where(c), l.spelling, kind,
                                 why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why)));
    };
    if (c.isBool()) {
        if (l.kind != SqlLiteral::Flag)
            throw JetError(
                QStringLiteral("%1: a Yes/No column takes -1, 0, yes, no, true or false, not %2")
                    .arg(s.where(c), l.spelling));
        return QVariant(l.flag);
    }
    if (c.type == ColumnType::Text || c.type == ColumnType::Memo) {
        if (l.kind != SqlLiteral::Text)
            throw JetError(QStringLiteral("%1: a text column takes quoted text, not %2")
                               .arg(s.where(c), l.spelling));
        return QVariant(l.text);
    }
    const bool whole = c.type == ColumnType::Byte || c.type == ColumnType::Integer ||
                       c.type == ColumnType::LongInteger;
    if (l.kind == SqlLiteral::Flag) {
        // True becomes -1, not 1, in a whole-number column.
        if (whole)
            return QVariant(l.flag ? -1 : 0);
        throw notConverted();
    }
    // Comes after the text columns have returned, so zero-length text stays a value there and
    // turns into NULL only in the other kinds.
    if (l.text.trimmed().isEmpty())
        return QVariant();
    QVariant v;
    switch (c.type) {
        case ColumnType::Byte:
        case ColumnType::Integer:
        case ColumnType::LongInteger:
        case ColumnType::Currency:
        case ColumnType::Single:
        case ColumnType::Double: {
            if (!readDecimalForm(l.text))
                throw notConverted();
            bool ok = false;
            const double d = l.text.trimmed().toDouble(&ok);
            if (!ok || !std::isfinite(d))
                throw notConverted(QStringLiteral("out of range"));
            // By the rounding rule "2.5" becomes 2 and "3.5" becomes 4. The bound of 1e15 keeps
            // the conversion to a 64-bit integer defined; the column's own smaller range is not
            // tested here.
            if (whole) {
                // Jet rounds a fraction to the nearest whole number, a half to the even one.
                if (std::fabs(d) > 1e15)
                    throw notConverted(QStringLiteral("out of range"));
                v = QVariant(qlonglong(std::nearbyint(d)));
            } else {
                v = QVariant(d);
            }
            break;
        }
        case ColumnType::Numeric:
            if (!readDecimalForm(l.text))
                throw notConverted();
            // Kept as text, since passing through a double would lose digits beyond about 15.
            v = QVariant(l.text.trimmed());
            break;
        case ColumnType::DateTime: {
            const std::optional<QDateTime> dt = dateReader_ ? dateReader_(l.text) : isoDate(l.text);
            if (!dt || !dt->isValid())
                throw notConverted();
            // The clock reading is relabelled as UTC, not converted: 13:45 stays 13:45 whatever
            // the local zone, and no daylight saving change can shift it.
            v = QVariant(QDateTime(dt->date(), dt->time(), QTimeZone::utc()));
            break;
        }
        case ColumnType::Guid:
            v = QVariant(l.text);
            break;
        default:
            throw JetError(QStringLiteral("%1: a statement does not set or compare a %2 column")
                               .arg(s.where(c), kind));
    }
    try {
        // Encoding and decoding gives the value the precision and type of a stored one. A where
        // value in a Single column is thus rounded as the stored values were, and can equal them.
        return decodeValue(*pager_, s, c, encodeValue(s, c, v));
    } catch (const JetError& e) {
        QString why = e.text();
        const QString prefix = s.where(c) + QStringLiteral(": ");
        if (why.startsWith(prefix))
            why = why.mid(prefix.size());
        throw notConverted(why);
    }
}

// Finds the rows whose column equals `value`, through an index over just that column if there is
// one, else through keyMap. The pointers are returned as a copy, so the caller may change rows and
// maps while going through them.
std::vector<RowPointer> Engine::matchRows(Table& t, int col, const QVariant& value) {
    const TableSchema& s = t.schema;
    const ColumnSchema& c = s.columns[col];
    for (const auto& r : s.realIndexes) {
        // An index over several columns is passed over, because its keys cannot be built from one
        // value.
        if (r.columns.size() != 1 || r.columns[0].columnNumber != c.number)
            continue;
        QByteArray key;
        try {
            key = encodeIndexKey(r, {value});
        } catch (const JetError&) {
            break;  // no row can hold a key the engine cannot encode; use the map
        }
        std::vector<RowPointer> out;
        for (RowPointer p : IndexTree(*pager_, r).find(key)) {
            // The index folds more than case; confirm against the row.
            quint16 flags = 0;
            QByteArray bytes = dataPageRow(pager_->readPage(p.page), p.row, &flags, s.where());
            // The stored row has the last word: an entry whose row is marked deleted is skipped,
            // and one whose row has moved is followed to its bytes. The pointer returned is still
            // the one the index holds.
            if (flags & kRowDeleted)
                continue;
            if (flags & kRowPointer)
                bytes = followPointer(*pager_, s, p, bytes).bytes;
            const RawRow raw = decodeRow(s, bytes, s.where());
            if (sameValue(decodeValue(*pager_, s, c, raw[col]), value))
                out.push_back(p);
        }
        return out;
    }
    auto& map = keyMap(t, col);
    // A NULL value folds to empty text, which no stored number or date does, so a where clause
    // comparing a number column with '' matches no row.
    auto it = map.find(fold(value));
    if (it == map.end())
        return {};
    return it.value();
}

// updateLocked ends the statement itself, by commit or rollback, so the handler asks inStatement()
// first. When the statement is already over, it was the commit that failed, and the damage
// verdicts are dropped instead.
int Engine::update(const SqlStatement& st) {
    pager_->begin();
    try {
        refreshAfterBegin();
        return updateLocked(st);
    } catch (...) {
        if (pager_->inStatement())
            pager_->rollback();
        else
            checked_.clear();  // the commit failed: what reached the file is unknown
        tables_.clear();
        loadCatalog();
        throw;
    }
}

// Changes one row, its index entries and, by calling itself, the rows that refer to it. `depth` is
// 0 for a row the statement matched and grows by one per cascade. `changes` and `cascaded` only
// collect what updateLocked must do to the key maps once the commit has succeeded.
void Engine::changeRow(Table& t, RowPointer ptr, const std::vector<std::pair<int, QVariant>>& sets,
                       int depth, std::vector<KeyChange>& changes, std::set<Table*>& cascaded) {
    const TableSchema& s = t.schema;
    const TableRules& rules = rulesFor(t);
    std::vector<bool> setColumns(s.columns.size(), false);
    for (const auto& set : sets)
        setColumns[size_t(set.first)] = true;
    const QString where =
        QStringLiteral("%1, page %2, row %3").arg(s.where()).arg(ptr.page).arg(ptr.row);
    quint16 flags = 0;
    // Read afresh for each row, since an earlier row of the same statement may have changed this
    // one through a cascade.
    QByteArray bytes = dataPageRow(pager_->readPage(ptr.page), ptr.row, &flags, where);
    if (flags & kRowPointer)
        bytes = followPointer(*pager_, s, ptr, bytes).bytes;
    RawRow raw = decodeRow(s, bytes, where);
    std::vector<QVariant> before(raw.size()), after;
    for (size_t i = 0; i < raw.size(); ++i)
        before[i] = decodeValue(*pager_, s, s.columns[i], raw[i]);
    after = before;
    // Only the set columns are encoded again; the others keep their stored bytes in `raw`, so the
    // rewritten row carries them over unchanged.
    for (const auto& [ci, v] : sets) {
        raw[ci] = encodeValue(s, s.columns[ci], v);
        after[ci] = v;
    }
    const QByteArray fresh = encodeRow(s, raw);
    if (fresh.size() > kMaxRowBytes)
        throw JetError(
            QStringLiteral("%1: the row would grow to %2 bytes, more than a page holds (%3)")
                .arg(where)
                .arg(fresh.size())
                .arg(kMaxRowBytes));
    rules.require(s, after, setColumns);
    // Index keys and relationships first, so an unencodable or duplicate key
    // or a broken relationship refuses the statement.
    const std::vector<std::optional<QByteArray>> oldKeys = rowKeys(s, before),
                                                 newKeys = rowKeys(s, after);
    std::vector<bool> keyChanged(newKeys.size());
    for (size_t i = 0; i < newKeys.size(); ++i)
        keyChanged[i] = oldKeys[i] != newKeys[i];
    // Only indexes whose key changed are tested, and `ptr` lets the row's own entry be left out of
    // the search for duplicates.
    requireIndexRules(*pager_, s, after, newKeys, keyChanged, ptr);
    const std::vector<Relationship> rels = relationshipsOf(*this, t);
    requireReferencedRows(*this, t, rels, &before, after);
    // Collected while the referring rows still hold the old key, but carried out at the end: each
    // of those rows is itself checked for a row it refers to, so the new key has to be in place
    // first.
    const std::vector<CascadedUpdate> cascades = referringRowUpdates(*this, t, rels, before, after);
    // The row keeps `ptr` as its address even if its bytes grow, because index entries with an
    // unchanged key still point there.
    if (fresh != bytes)
        rewriteRow(*pager_, t, ptr, fresh);
    for (size_t i = 0; i < oldKeys.size(); ++i) {
        // A change from NULL to 5 in an index that ignores nulls removes nothing and inserts one
        // entry; from 5 to NULL it only removes. A missing old entry stops the statement, as the
        // index no longer matches the rows.
        if (oldKeys[i] == newKeys[i])
            continue;
        const RealIndexSchema& r = s.realIndexes[i];
        IndexTree tree(*pager_, r);
        if (oldKeys[i] && !tree.remove(*oldKeys[i], ptr))
            throw JetError(
                QStringLiteral("%1: index %2 lacks the row's entry; the file needs repair")
                    .arg(where)
                    .arg(r.number));
        if (newKeys[i])
            tree.insert(*newKeys[i], ptr);
    }
    if (depth == 0)
        for (const auto& [col, map] : t.keyMaps) {
            (void)map;
            // Both tests are needed: NULL and zero-length text fold to the same empty text, yet
            // only the latter belongs in the map.
            if (fold(before[col]) != fold(after[col]) ||
                before[col].isValid() != after[col].isValid())
                changes.push_back({col, fold(before[col]), fold(after[col]), before[col].isValid(),
                                   after[col].isValid(), ptr});
        }
    // Rows that refer to a changed key take the new one.
    constexpr int kMaxCascadeDepth = 32;
    for (const CascadedUpdate& c : cascades) {
        // The statement's own rows are at depth 0, so 32 levels of cascade may run and a 33rd is
        // refused. This also ends a circle of relationships that would otherwise recurse without
        // end.
        if (depth >= kMaxCascadeDepth)
            throw JetError(QStringLiteral("%1: the update cascades through more than %2 tables")
                               .arg(where)
                               .arg(kMaxCascadeDepth));
        try {
            // The statement checked only its own table, so each table reached by a cascade is
            // tested here before its row is written.
            refuseUnwritable(*c.table);
            cascaded.insert(c.table);
            changeRow(*c.table, c.row, c.sets, depth + 1, changes, cascaded);
        } catch (const JetError& e) {
            // The inner error already names the file, so its prefix is cut from both texts. Each
            // level adds its own step, and the message shows the whole chain.
            const QString file = s.file + QStringLiteral(": ");
            throw JetError(QStringLiteral("%1 (cascading the update of %2 through %3)")
                               .arg(e.text(), QString(where).remove(0, file.size()),
                                    QString(c.relationship).remove(0, file.size())));
        }
    }
}

// Converts all literals and runs the table checks before the first row is touched, then changes
// the matched rows under one commit. A bad value is therefore refused even when no row matches.
int Engine::updateLocked(const SqlStatement& st) {
    Table& t = table(st.table);
    const TableSchema& s = t.schema;
    const int whereCol = s.columnIndex(st.whereColumn);
    if (whereCol < 0)
        throw JetError(QStringLiteral("%1: no column %2").arg(s.where(), st.whereColumn));
    std::vector<std::pair<int, QVariant>> sets;
    for (const auto& [name, lit] : st.assignments) {
        const int ci = s.columnIndex(name);
        if (ci < 0)
            throw JetError(QStringLiteral("%1: no column %2").arg(s.where(), name));
        if (s.columns[ci].autoNumber())
            throw JetError(QStringLiteral("%1: an AutoNumber column is not set by a statement")
                               .arg(s.where(s.columns[ci])));
        sets.emplace_back(ci, literalFor(s, s.columns[ci], lit));
    }
    const QVariant whereValue = literalFor(s, s.columns[whereCol], st.whereValue);
    refuseUnwritable(t);
    rulesFor(t);
    refuseDamaged(t);
    // The full list is fixed before any change, so a statement such as "set C = 2 where C = 1" is
    // not affected by its own writes.
    const std::vector<RowPointer> targets = matchRows(t, whereCol, whereValue);
    if (targets.empty()) {
        // Nothing was written; the rollback just ends the statement begun in update().
        pager_->rollback();
        return 0;
    }
    std::vector<KeyChange> changes;
    std::set<Table*> cascaded;
    for (RowPointer ptr : targets)
        changeRow(t, ptr, sets, 0, changes, cascaded);
    pager_->commit();
    // Cascaded changes are not recorded one by one, so those tables' maps are dropped whole.
    for (Table* c : cascaded)
        c->keyMaps.clear();  // re-read on next use
    // When a cascade came back into the statement's own table its maps were just cleared. Applying
    // the changes would start a new map holding only these rows, and keyMap would take it for
    // complete.
    if (cascaded.count(&t))
        changes.clear();
    for (const auto& ch : changes) {
        auto& map = t.keyMaps[ch.col];
        if (ch.hadFrom) {
            auto it = map.find(ch.from);
            if (it != map.end()) {
                auto& v = it.value();
                // Only this row's pointer leaves the old value's list, as other rows may share the
                // value; a list left empty is removed from the map.
                v.erase(std::remove(v.begin(), v.end(), ch.ptr), v.end());
                if (v.empty())
                    map.erase(it);
            }
        }
        if (ch.hasTo)
            map[ch.to].push_back(ch.ptr);
    }
    // Counts the rows the where clause matched, including those that already held the new values,
    // but not rows changed by cascade.
    return int(targets.size());
}

}  // namespace tellavo::jet
