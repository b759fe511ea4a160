/*
 * Connections, queries and fields over a provider session. A query fetches its whole result into
 * an in-memory copy; moving, looking up and reading fields work on that copy, and the session is
 * needed again when a row is posted or a statement is run. A new row is held apart from the copy
 * until Post writes it, and the moves and Locate first finish such a row through finishPending.
 * Lookups by whole value go through a hash table per column and case option, built when first
 * asked for and extended by Post. Connection and queries point at each other, so whichever is
 * destroyed first has to unhook itself from the other.
 */
#include "platform/dataset.h"

#include "platform/folded_texts.h"
#include "platform/provider.h"
#include "platform/text_forms.h"

#include <algorithm>
#include <map>

namespace tellavo::platform {

// ---------------------------------------------------------------- connection

TADOConnection::TADOConnection(QString name) : name_(std::move(name)) {}

TADOConnection::~TADOConnection() {
    // Queries may outlive their connection when their owner frees the
    // connection first; they then behave as queries without a connection.
    for (TADOQuery* query : queries_) {
        // Drops the query's copy together with a pending row, which is not posted.
        query->Close();
        // Without this the query's own destructor would reach into the freed queries_ list.
        query->connection_ = nullptr;
    }
}

QString TADOConnection::ConnectionString() const {
    // The test of session_ matters: closing does not reset shownConnectionString_, so a shortened
    // text from the last open may still be there while closed.
    return session_ && shownConnectionString_ ? *shownConnectionString_ : connectionString_;
}

void TADOConnection::setConnectionString(const QString& text) {
    if (session_)
        throw DatasetError(
            name_ + ": The connection string cannot be changed while the connection is open");
    connectionString_ = text;
}

void TADOConnection::setConnected(bool open) {
    if (open) {
        // Opening twice does nothing, which lets openSession ask for a connection before each
        // statement.
        if (session_)
            return;
        // If this raises, session_ stays empty and the connection still counts as closed.
        session_ = openProviderSession(connectionString_, fileAccess_);
        // Without Persist Security Info the open connection no longer shows
        // its password; the text as set stays for opening it again.
        auto properties = parseConnectionString(connectionString_);
        // A property that is absent reads as empty text and so counts as not persisting.
        const QString persist =
            connectionProperty(properties, QStringLiteral("Persist Security Info"))
                .value_or(QString());
        // A text left from an earlier open would otherwise hide the full one when this connection
        // string does persist.
        shownConnectionString_.reset();
        if (persist.compare(QStringLiteral("True"), Qt::CaseInsensitive) != 0 &&
            persist.compare(QStringLiteral("Yes"), Qt::CaseInsensitive) != 0) {
            std::erase_if(properties, [](const ConnectionProperty& p) {
                return p.name.compare(QStringLiteral("Password"), Qt::CaseInsensitive) == 0 ||
                       p.name.compare(QStringLiteral("PWD"), Qt::CaseInsensitive) == 0;
            });
            shownConnectionString_ = connectionStringOf(properties);
        }
        return;
    }
    // Queries go first, so none stays open on a closed session; their pending rows are dropped,
    // not posted.
    for (TADOQuery* query : queries_)
        query->Close();
    // The session is moved out before the commit, so the connection is closed even when
    // commitPending raises; the local then releases the session on either path.
    if (session_) {
        // What is pending goes out first, and a failure to write it is said.
        std::unique_ptr<ProviderSession> closing = std::move(session_);
        closing->commitPending();
    }
}

// Does nothing while closed, as CommitGroup does, whereas AwaitLockFree, WriteRefusal and the two
// setters raise through session().
void TADOConnection::CommitPending() {
    if (session_)
        session_->commitPending();
}

void TADOConnection::CommitGroup() {
    if (session_)
        session_->commitGroup();
}

void TADOConnection::AwaitLockFree() {
    session().awaitLockFree();
}

// The return type is qualified because inside the class the plain name means this method.
platform::CommitCounts TADOConnection::CommitCounts() const {
    return session_ ? session_->commitCounts() : platform::CommitCounts{};
}

QString TADOConnection::WriteRefusal(const QString& table) {
    return session().writeRefusal(table);
}

// The hook is handed to the session and no copy is kept here, so it must be set again after the
// connection is closed and reopened. The same holds for SetNotice.
void TADOConnection::SetBeforeCommit(std::function<void()> hook) {
    session().setBeforeCommit(std::move(hook));
}

void TADOConnection::SetNotice(std::function<void(const QString&)> notice) {
    session().setNotice(std::move(notice));
}

// The reference is good until the connection is closed or destroyed, so fetch it again rather than
// keep it.
ProviderSession& TADOConnection::session() {
    if (!session_)
        throw DatasetError(name_ + ": The connection is closed");
    return *session_;
}

// --------------------------------------------------------------------- query

namespace {

// The first row of each key of one column (the key: the value's text form,
// case-folded for a case-insensitive map), the one Locate makes current: the
// least in the order of the column (exact text, code unit by code unit), then
// the lowest row. An open-addressed table of the distinct keys, each slot the
// key's hash and that row; no key is held: it is read from the row when
// compared.
class KeyMap {
  public:
    KeyMap(int column, bool caseInsensitive) : column_(column), caseInsensitive_(caseInsensitive) {}

    // The key a row is found under, or nullopt when its value is NULL.
    std::optional<QString> keyOfRow(const ResultSet& result, int row) const {
        const QVariant v = result.rows.value(size_t(row), size_t(column_));
        if (isNullValue(v))
            return std::nullopt;
        return keyOf(textForm(v, result.columns[column_].kind));
    }

    QString keyOf(const QString& text) const {
        return caseInsensitive_ ? text.toCaseFolded() : text;
    }

    // Rows must be added in ascending order and must already be in `result`, since keys are read
    // back from there.
    void add(const ResultSet& result, int row) {
        const std::optional<QString> key = keyOfRow(result, row);
        if (!key)
            return;  // a missing value matches nothing
        // Cut to 32 bits exactly as in first(); the two must agree or stored keys are not found.
        const quint32 hash = quint32(qHash(*key));
        // Keeps the table at most three quarters full: with 16 slots a twelfth key fits (48 > 48
        // is false), and the next call grows first (52 > 48). With no slots at all, 4 > 0 forces
        // the first growth. The empty slots this leaves are what ends the loop in find.
        if ((keys_ + 1) * 4 > slots_.size() * 3)
            grow();
        const size_t at = find(result, *key, hash);
        if (slots_[at] == 0) {
            // The row is stored plus one so that row 0 with hash 0 still differs from an empty
            // slot. Hash 5 and row 2 give 5 << 32 | 3.
            slots_[at] = (quint64(hash) << 32) | quint64(row + 1);
            ++keys_;
            return;
        }
        // The key is known already. In a case-sensitive map the texts are then equal and the slot
        // stays. In a case-insensitive one "bob" in row 0 gives way to "Bob" in row 1, since B
        // comes before b by code unit.
        const int first = firstRow(at);
        const auto& column = result.columns[column_];
        const QString text = textForm(result.rows.value(size_t(row), size_t(column_)), column.kind);
        const QString firstText =
            textForm(result.rows.value(size_t(first), size_t(column_)), column.kind);
        // Rows come in ascending order, so the new row goes first only when
        // its exact text comes before.
        if (text.compare(firstText, Qt::CaseSensitive) < 0)
            slots_[at] = (quint64(hash) << 32) | quint64(row + 1);
    }

    // The first row of `key`, or -1.
    int first(const ResultSet& result, const QString& key) const {
        // find needs at least one slot: with none, the mask would wrap around and index an empty
        // vector.
        if (slots_.empty())
            return -1;
        const size_t at = find(result, key, quint32(qHash(key)));
        return slots_[at] == 0 ? -1 : firstRow(at);
    }

  private:
    // The narrowing to 32 bits drops the hash half of the slot.
    int firstRow(size_t at) const { return int(quint32(slots_[at])) - 1; }

    // The slot that holds `key`, or the empty one where it would go.
    size_t find(const ResultSet& result, const QString& key, quint32 hash) const {
        // Masking stands in for a remainder, so the number of slots must be a power of two.
        // Collisions go to the next slot, wrapping at the end; since no key is removed, the first
        // empty slot proves the key absent. Hashes are compared first to avoid building a row's
        // text for most mismatches.
        const size_t mask = slots_.size() - 1;
        for (size_t at = hash & mask;; at = (at + 1) & mask) {
            const quint64 slot = slots_[at];
            if (slot == 0)
                return at;
            if (quint32(slot >> 32) == hash && keyOfRow(result, firstRow(at)) == key)
                return at;
        }
    }

    // Slots can be placed anew without the rows, because each carries its full 32-bit hash.
    void grow() { growHashSlots(slots_); }

    int column_;
    bool caseInsensitive_;
    std::vector<quint64> slots_;  // hash << 32 | first row + 1; 0: empty
    size_t keys_ = 0;
};

}  // namespace

// Exists while the query is open; a null state_ is what closed means.
struct TADOQuery::State {
    ResultSet result;
    // Index of the current row, 0 for an empty result. It stays on the last row when eof turns
    // true.
    int current = 0;
    bool eof = true;
    bool pending = false;
    std::vector<QVariant> pendingValues;
    // Tells a column set to NULL from one that was not set, which pendingValues alone cannot.
    std::vector<bool> pendingSet;
    // (column, case-insensitive) -> key map, built on the first Locate.
    std::map<std::pair<int, bool>, KeyMap> keyMaps;

    int rowCount() const { return static_cast<int>(result.rows.size()); }
};

TADOQuery::TADOQuery(QString name, TADOConnection* connection)
    : name_(std::move(name)), connection_(connection) {
    // Registered so that the connection can close this query and clear its pointer.
    if (connection_)
        connection_->queries_.push_back(this);
}

TADOQuery::~TADOQuery() {
    if (connection_) {
        auto& list = connection_->queries_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
}

void TADOQuery::fail(const QString& text) const {
    throw DatasetError(name_ + QStringLiteral(": ") + text);
}

// `operation` completes the sentence "Cannot ... on a closed dataset".
TADOQuery::State& TADOQuery::active(const char* operation) {
    if (!state_)
        fail(QStringLiteral("Cannot %1 on a closed dataset").arg(QLatin1String(operation)));
    return *state_;
}

ProviderSession& TADOQuery::openSession() {
    if (!connection_)
        fail(QStringLiteral("The query has no connection"));
    connection_->setConnected(true);
    return connection_->session();
}

void TADOQuery::setSQL(const QString& text) {
    // Post passes sql_ to the provider along with the fetched result, so the two must belong
    // together; a new statement therefore discards the old copy.
    Close();
    sql_ = text;
}

void TADOQuery::Open() {
    // An open query is not fetched again; call Close first to see fresh rows.
    if (state_)
        return;
    if (sql_.trimmed().isEmpty())
        fail(QStringLiteral("The query has no SQL statement"));
    ProviderSession& session = openSession();
    // Built apart and moved into state_ at the end, so a failure on the way leaves the query
    // closed.
    auto state = std::make_unique<State>();
    state->result = session.open(sql_);
    // Columns are tested, not rows: a statement that finds no rows still opens, with eof true.
    if (state->result.columns.empty())
        fail(QStringLiteral("The statement returns no rows to open; run it with ExecSQL"));
    state->current = 0;
    state->eof = state->result.rows.empty();
    state_ = std::move(state);
}

void TADOQuery::Close() {
    state_.reset();
}

bool TADOQuery::Active() const {
    return state_ != nullptr;
}

// Leaves an open copy as it is, even when the statement changes the rows it was read from.
void TADOQuery::ExecSQL() {
    if (sql_.trimmed().isEmpty())
        fail(QStringLiteral("The query has no SQL statement"));
    openSession().execute(sql_);
}

void TADOQuery::First() {
    // The reference survives finishPending, since Post and Cancel change the State in place.
    State& s = active("move to the first row");
    finishPending();
    s.current = 0;
    s.eof = s.result.rows.empty();
}

void TADOQuery::Next() {
    State& s = active("move to the next row");
    finishPending();
    // A row posted just above is the last and current one, so this call then ends at Eof: with
    // three rows before, it is row 3 of 4 and 3 + 1 < 4 fails. A dropped row leaves the move to
    // start from the old current row.
    if (s.current + 1 < s.rowCount())
        ++s.current;
    else
        s.eof = true;
}

TADOQuery::TBookmark TADOQuery::GetBookmark() const {
    return state_ ? TBookmark{state_->current, state_->eof} : TBookmark{};
}

void TADOQuery::GotoBookmark(const TBookmark& bookmark) {
    State& s = active("go to a bookmark");
    finishPending();
    // Row 0 is accepted for an empty result, as GetBookmark gives it there. Post appends, so a
    // bookmark keeps naming its row while the query stays open; after reopening, the same index
    // may be a different row.
    if (bookmark.row < 0 || (bookmark.row >= s.rowCount() && s.rowCount() != 0))
        fail(QStringLiteral("The bookmark names no row"));
    s.current = bookmark.row;
    s.eof = bookmark.eof || s.rowCount() == 0;
}

void TADOQuery::setRecNo(int recNo) {
    State& s = active("move to a row");
    finishPending();
    if (recNo < 1 || recNo > s.rowCount())
        fail(QStringLiteral("There is no row %1 (the query has %2)").arg(recNo).arg(s.rowCount()));
    s.current = recNo - 1;
    s.eof = false;
}

bool TADOQuery::Eof() const {
    // A pending row counts as a row to stand on: after Insert into an empty result Eof is false
    // until the row is cancelled.
    return !state_ || (state_->eof && !state_->pending);
}

int TADOQuery::RecordCount() const {
    if (!state_)
        fail(QStringLiteral("Cannot count the rows of a closed dataset"));
    return state_->rowCount();
}

// Of columns with equal names the first is taken. A closed query ends in the same "not found"
// message. The field holds a pointer to the query and must not outlive it.
TField TADOQuery::FieldByName(const QString& name) {
    if (state_) {
        const auto& columns = state_->result.columns;
        for (size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].name.compare(name, Qt::CaseInsensitive) == 0)
                return TField(this, static_cast<int>(i));
        }
    }
    fail(QStringLiteral("Field '%1' not found").arg(name));
}

namespace {

// Has to fold exactly as KeyMap::keyOf does, or sought keys miss the stored ones.
QString keyOf(const QString& text, bool caseInsensitive) {
    return caseInsensitive ? text.toCaseFolded() : text;
}

int columnIndex(const ResultSet& result, const QString& column) {
    for (size_t i = 0; i < result.columns.size(); ++i) {
        if (result.columns[i].name.compare(column, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

// The key of a sought value in column c, or nullopt when it can match nothing.
// A text sought in a column of another kind is read as a value of that kind
// first, so "1.50" finds 1.5; a text that is no such value finds nothing.
std::optional<QString> soughtKey(const ResultSet& result, int c, const QVariant& value,
                                 TLocateOptions options) {
    if (isNullValue(value))
        return std::nullopt;
    QVariant sought = value;
    const FieldKind kind = result.columns[c].kind;
    // A partial key stays text, because a beginning such as "1." need not be a value of the
    // column's kind.
    if (!(options & loPartialKey) && sought.typeId() == QMetaType::QString &&
        kind != FieldKind::Text && kind != FieldKind::Other) {
        QString kindName;
        std::optional<QVariant> typed = valueFromText(sought.toString(), kind, &kindName);
        if (!typed || isNullValue(*typed))
            return std::nullopt;
        sought = *typed;
    }
    // A sought value that is not text keeps its own kind here, so it matches when its text form
    // equals that of the row.
    return keyOf(textForm(sought, kindOfValue(sought)), (options & loCaseInsensitive) != 0);
}

// The key map of a column, built on first use.
const KeyMap& keyMap(std::map<std::pair<int, bool>, KeyMap>& keyMaps, const ResultSet& result,
                     int column, bool caseInsensitive) {
    // The map's nodes do not move, so the returned reference stays good when maps for other
    // columns are added.
    auto [it, built] =
        keyMaps.try_emplace({column, caseInsensitive}, KeyMap(column, caseInsensitive));
    if (built) {
        for (int row = 0; row < static_cast<int>(result.rows.size()); ++row)
            it->second.add(result, row);
    }
    return it->second;
}

// A partial key: the row of the least key that begins with `prefix`, the
// least by exact text then the lowest of that key's rows; -1 when none. Rows
// are read one by one (no program lookup asks for a partial key).
int firstWithPrefix(const ResultSet& result, int column, bool caseInsensitive,
                    const QString& prefix) {
    // `prefix` must already be folded when caseInsensitive is set, as soughtKey does. With prefix
    // "an" and rows "Anton", "ANNA", "Anna", row 1 replaces row 0 because "anna" is before
    // "anton"; row 2 has the same key but a later exact text, so the answer is 1.
    const FieldKind kind = result.columns[column].kind;
    int best = -1;
    QString bestKey, bestText;
    for (int row = 0; row < static_cast<int>(result.rows.size()); ++row) {
        const QVariant v = result.rows.value(size_t(row), size_t(column));
        if (isNullValue(v))
            continue;
        const QString text = textForm(v, kind);
        const QString key = caseInsensitive ? text.toCaseFolded() : text;
        if (!key.startsWith(prefix))
            continue;
        if (best < 0 || key < bestKey || (key == bestKey && text < bestText)) {
            best = row;
            bestKey = key;
            bestText = text;
        }
    }
    return best;
}

}  // namespace

bool TADOQuery::Contains(const QString& column, const QVariant& value, TLocateOptions options) {
    State& s = active("look up a value");
    const int c = columnIndex(s.result, column);
    if (c < 0)
        fail(QStringLiteral("Field '%1' not found").arg(column));
    // Masking out loPartialKey makes soughtKey convert text to the column's kind, as the
    // whole-value key map requires.
    const std::optional<QString> key = soughtKey(s.result, c, value, options & ~loPartialKey);
    if (!key)
        return false;
    const KeyMap& map = keyMap(s.keyMaps, s.result, c, (options & loCaseInsensitive) != 0);
    return map.first(s.result, *key) >= 0;
}

bool TADOQuery::Locate(const QString& column, const QVariant& value, TLocateOptions options) {
    State& s = active("locate a row");
    // Done before the search, so a row posted here can itself be found. It is also current
    // afterwards even when the search finds nothing.
    finishPending();

    const int c = columnIndex(s.result, column);
    if (c < 0)
        return false;
    const std::optional<QString> sought = soughtKey(s.result, c, value, options);
    if (!sought)
        return false;
    const bool caseInsensitive = (options & loCaseInsensitive) != 0;
    const int found =
        (options & loPartialKey)
            ? firstWithPrefix(s.result, c, caseInsensitive, *sought)
            : keyMap(s.keyMaps, s.result, c, caseInsensitive).first(s.result, *sought);
    if (found < 0)
        return false;
    s.current = found;
    s.eof = false;
    return true;
}

void TADOQuery::Insert() {
    State& s = active("insert a row");
    finishPending();
    // current and eof are left alone, so Cancel returns to where the query stood.
    s.pending = true;
    s.pendingValues.assign(s.result.columns.size(), QVariant());
    s.pendingSet.assign(s.result.columns.size(), false);
}

void TADOQuery::Post() {
    if (!state_ || !state_->pending)
        return;
    State& s = *state_;
    // Columns that were not set keep their initial state here, which lets the provider tell them
    // from those set to NULL.
    PendingValues values(s.result.columns.size());
    for (size_t i = 0; i < values.size(); ++i) {
        if (s.pendingSet[i])
            values[i] = s.pendingValues[i];
    }
    // A failure leaves the row pending with its values.
    const std::vector<QVariant> stored = openSession().insert(sql_, s.result, values);
    // Reached once the database has taken the row. It must join the copy before the key maps,
    // since add reads the key from there; being the highest index, it keeps their ascending order.
    // Maps not yet built pick it up when first used.
    s.result.rows.append(stored);
    const int row = s.rowCount() - 1;
    for (auto& [key, map] : s.keyMaps)
        map.add(s.result, row);
    s.pending = false;
    s.pendingValues.clear();
    s.pendingSet.clear();
    s.current = row;
    s.eof = false;
}

void TADOQuery::Cancel() {
    if (!state_)
        return;
    state_->pending = false;
    state_->pendingValues.clear();
    state_->pendingSet.clear();
}

bool TADOQuery::Pending() const {
    return state_ && state_->pending;
}

// The reference points into the State and ends with Close; the static list gives a closed query
// something lasting to refer to.
const std::vector<ColumnMeta>& TADOQuery::Columns() const {
    static const std::vector<ColumnMeta> none;
    return state_ ? state_->result.columns : none;
}

// A column set to NULL counts as set, so such a row is posted. When Post raises, the calling move
// fails too and the row stays pending until a later Post succeeds or Cancel drops it.
void TADOQuery::finishPending() {
    if (!state_ || !state_->pending)
        return;
    const auto& set = state_->pendingSet;
    if (std::find(set.begin(), set.end(), true) != set.end())
        Post();
    else
        Cancel();
}

// The pending row hides the current one, and its unset columns read as NULL, as does any column of
// an empty result. At Eof the last row is still read. The check covers the index alone, so fetch
// fields again after reopening with another statement.
QVariant TADOQuery::value(int column) const {
    if (!state_ || column < 0 || column >= static_cast<int>(state_->result.columns.size()))
        fail(QStringLiteral("The field is no longer part of an open dataset"));
    if (state_->pending)
        return state_->pendingValues[column];
    if (state_->result.rows.empty())
        return {};
    return state_->result.rows.value(size_t(state_->current), size_t(column));
}

void TADOQuery::setValue(int column, const QVariant& v) {
    if (!state_ || column < 0 || column >= static_cast<int>(state_->result.columns.size()))
        fail(QStringLiteral("The field is no longer part of an open dataset"));
    if (!state_->pending)
        fail(QStringLiteral("Dataset not in edit or insert mode"));
    state_->pendingValues[column] = v;
    state_->pendingSet[column] = true;
}

// --------------------------------------------------------------------- field

const QString& TField::FieldName() const {
    query_->value(column_);  // raises when the field is stale
    return query_->state_->result.columns[column_].name;
}

FieldKind TField::Kind() const {
    // Called for its check: on a closed query the next line would go through a null state_.
    query_->value(column_);
    return query_->state_->result.columns[column_].kind;
}

QString TField::AsString() const {
    return textForm(query_->value(column_), Kind());
}

bool TField::AsBoolean() const {
    const QVariant v = query_->value(column_);
    const FieldKind kind = Kind();
    std::optional<bool> result = booleanForm(v, kind);
    if (!result)
        query_->fail(QStringLiteral("Cannot access field '%1' as type Boolean").arg(FieldName()));
    return *result;
}

void TField::setAsString(const QString& text) {
    const FieldKind kind = Kind();
    // On failure this holds the word for the expected kind, as kindName does in soughtKey.
    QString problem;
    std::optional<QVariant> v = valueFromText(text, kind, &problem);
    // Bad text is refused before anything is stored, so a pending column keeps its earlier value.
    // Passing the three texts to one arg call keeps a "%2" typed by the user from being taken for
    // a placeholder.
    if (!v)
        query_->fail(QStringLiteral("'%1' is not a valid %2 value for field '%3'")
                         .arg(text, problem, FieldName()));
    query_->setValue(column_, *v);
}

void TField::setAsBoolean(bool flag) {
    const FieldKind kind = Kind();
    switch (kind) {
        case FieldKind::Boolean:
            query_->setValue(column_, flag);
            return;
        // AsBoolean goes by the first character, so both words read back as the flag that was set.
        case FieldKind::Text:
            query_->setValue(column_, flag ? QStringLiteral("True") : QStringLiteral("False"));
            return;
        default:
            query_->fail(
                QStringLiteral("Cannot access field '%1' as type Boolean").arg(FieldName()));
    }
}

}  // namespace tellavo::platform
