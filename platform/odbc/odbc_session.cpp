/*
 * Runs provider sessions over the ODBC driver manager, from building the connection string to
 * turning fetched columns into QVariants. open() first settles for each column its field kind and
 * the way to read it, then fetches row by row; it also keeps the base table and column names, from
 * which insert() builds an INSERT with parameters. Statement handles live for one call, on the
 * session's single connection. Where a checked driver call fails, raise() has to read the
 * diagnostics while the handle still exists, and it takes the password out of them before they
 * reach an exception.
 */
#include "platform/odbc/odbc_session.h"

#include "platform/odbc/odbc_api.h"

#include <QDateTime>
#include <QRegularExpression>

#include <cstring>

// The pointer casts below reinterpret QString's UTF-16 units as SQLWCHAR, which only works when
// both are two bytes wide; a build with a four-byte SQLWCHAR stops here.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "SQLWCHAR must be UTF-16");

namespace tellavo::platform::odbc {

namespace {

// The pointer leads into the QString's own buffer, so the string has to outlive the call and stay
// unchanged. The buffer ends in a zero unit, which is why callers may pass SQL_NTS as the length.
const SQLWCHAR* wide(const QString& text) {
    return reinterpret_cast<const SQLWCHAR*>(text.utf16());
}

// ODBC's prototypes take non-const pointers even for text that is only read. Use this for input
// arguments only, since the buffer belongs to a const QString.
SQLWCHAR* wideMutable(const QString& text) {
    return const_cast<SQLWCHAR*>(wide(text));
}

// The length counts UTF-16 units, not bytes; callers that get a byte count from the driver divide
// it first.
QString fromWide(const SQLWCHAR* text, qsizetype length) {
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(text), length);
}

// Owns one ODBC handle.
class Handle {
  public:
    // Does not throw: a failed allocation leaves a null handle. The caller has to test it, and to
    // ask the parent for the diagnostics, as there is no handle of its own to ask.
    Handle(SQLSMALLINT type, SQLHANDLE parent) : type_(type) {
        if (!SQL_SUCCEEDED(SQLAllocHandle(type, parent, &handle_)))
            handle_ = SQL_NULL_HANDLE;
    }
    ~Handle() {
        if (handle_ != SQL_NULL_HANDLE)
            SQLFreeHandle(type_, handle_);
    }
    // The source is emptied so that the handle is freed once. Moving is what lets statement() hand
    // out a handle by value.
    Handle(Handle&& other) noexcept : type_(other.type_), handle_(other.handle_) {
        other.handle_ = SQL_NULL_HANDLE;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle& operator=(Handle&&) = delete;
    SQLHANDLE get() const { return handle_; }
    SQLSMALLINT type() const { return type_; }
    explicit operator bool() const { return handle_ != SQL_NULL_HANDLE; }

  private:
    SQLSMALLINT type_;
    SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

// Removes a password from a driver's text: the value itself wherever it
// appears, and whatever follows PWD= in a connection string echoed back.
QString scrub(QString text, const QString& password) {
    // A value in braces is taken whole, with "}}" standing for a brace inside it, and any other
    // value up to the next semicolon. "UID=x;PWD={a;b}}c};DSN=d" becomes
    // "UID=x;PWD=********;DSN=d".
    static const QRegularExpression pwd(
        QStringLiteral(R"((PWD|Password)\s*=\s*(\{(?:[^}]|\}\})*\}|[^;]*))"),
        QRegularExpression::CaseInsensitiveOption);
    // This also catches a password whose closing braces were doubled by odbcValue(), a form the
    // plain search below would not find.
    text.replace(pwd, QStringLiteral("\\1=********"));
    // Replacing an empty string would put the asterisks between all the characters of the text.
    if (!password.isEmpty())
        text.replace(password, QStringLiteral("********"));
    return text;
}

std::vector<Diagnostic> readDiagnostics(SQLSMALLINT type, SQLHANDLE handle,
                                        const QString& password) {
    std::vector<Diagnostic> records;
    // Without a handle there is nothing to ask, and raise() then says that the driver gave no
    // reason.
    if (handle == SQL_NULL_HANDLE)
        return records;
    // Diagnostic records are numbered from 1. The loop normally ends at the first number without a
    // record; the limit of 99 stops it if a driver never reports an end.
    for (SQLSMALLINT record = 1; record < 100; ++record) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        std::vector<SQLWCHAR> message(1024);
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLGetDiagRecW(type, handle, record, state, &native, message.data(),
                                      static_cast<SQLSMALLINT>(message.size()), &length);
        // The length is that of the full text without its terminator, so 1024 or more means it was
        // cut. For 1500 characters the buffer grows to 1501 and the same record is read again,
        // which ODBC allows since reading does not remove it.
        if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(message.size())) {
            message.resize(length + 1);
            rc = SQLGetDiagRecW(type, handle, record, state, &native, message.data(),
                                static_cast<SQLSMALLINT>(message.size()), &length);
        }
        if (!SQL_SUCCEEDED(rc))
            break;
        // Capped to what the buffer can hold, so a larger length from the driver does not lead
        // past its end.
        length = std::min<SQLSMALLINT>(length, static_cast<SQLSMALLINT>(message.size() - 1));
        records.push_back({fromWide(state, 5), static_cast<int>(native),
                           scrub(fromWide(message.data(), length), password)});
    }
    return records;
}

// Call this right after the failed call: the next ODBC call on the same handle discards its
// diagnostics. The message quotes the first record only, while the exception carries them all.
[[noreturn]] void raise(const QString& operation, SQLSMALLINT type, SQLHANDLE handle,
                        const QString& password) {
    std::vector<Diagnostic> records = readDiagnostics(type, handle, password);
    QString text = operation;
    if (records.empty()) {
        text += QStringLiteral(": the driver gave no reason");
    } else {
        text += QStringLiteral(" (SQLSTATE %1): %2")
                    .arg(records.front().sqlState, records.front().text);
    }
    throw DatabaseError(text, std::move(records));
}

bool needsBraces(const QString& value) {
    return value.contains(u';') || value.contains(u'{') || value.contains(u'}');
}

// Inside braces a semicolon no longer ends the value, and a closing brace has to be doubled: a;b}c
// is written as {a;b}}c}. Opening braces stay single.
QString odbcValue(const QString& value) {
    if (!needsBraces(value))
        return value;
    QString quoted = value;
    quoted.replace(QStringLiteral("}"), QStringLiteral("}}"));
    return u'{' + quoted + u'}';
}

// How one result column is read: the C type asked of SQLGetData.
enum class Read { Text, Bit, Integer, Double, Timestamp, Date, Time, Binary };

struct ColumnPlan {
    Read read = Read::Text;
};

// Decides two things at once: the kind reported to callers and, through read, the C type asked of
// the driver. Each branch sets *read, so the pointer must not be null.
FieldKind kindOf(SQLSMALLINT sqlType, SQLULEN size, SQLSMALLINT digits, Read* read) {
    switch (sqlType) {
        case SQL_BIT:
            *read = Read::Bit;
            return FieldKind::Boolean;
        case SQL_TINYINT:
        case SQL_SMALLINT:
        case SQL_INTEGER:
        case SQL_BIGINT:
            *read = Read::Integer;
            return FieldKind::Integer;
        case SQL_DECIMAL:
        case SQL_NUMERIC:
            // Whole numbers of up to 18 digits fit a 64-bit integer. So DECIMAL(10,0) is read as
            // an integer, while DECIMAL(10,2), DECIMAL(19,0) and a column of unknown size 0 are
            // read as double.
            if (digits == 0 && size > 0 && size <= 18) {
                *read = Read::Integer;
                return FieldKind::Integer;
            }
            *read = Read::Double;
            return FieldKind::Float;
        case SQL_REAL:
        case SQL_FLOAT:
        case SQL_DOUBLE:
            *read = Read::Double;
            return FieldKind::Float;
        case SQL_TYPE_TIMESTAMP:
        case SQL_TIMESTAMP:
            *read = Read::Timestamp;
            return FieldKind::DateTime;
        case SQL_TYPE_DATE:
        case SQL_DATE:
            *read = Read::Date;
            return FieldKind::DateTime;
        case SQL_TYPE_TIME:
        case SQL_TIME:
            *read = Read::Time;
            return FieldKind::DateTime;
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY:
            *read = Read::Binary;
            return FieldKind::Binary;
        case SQL_CHAR:
        case SQL_VARCHAR:
        case SQL_LONGVARCHAR:
        case SQL_WCHAR:
        case SQL_WVARCHAR:
        case SQL_WLONGVARCHAR:
        case SQL_GUID:
            *read = Read::Text;
            return FieldKind::Text;
        // A type not listed is still fetched, as text, and only its kind says that it is unknown.
        default:
            *read = Read::Text;
            return FieldKind::Other;
    }
}

// Where rows inserted through a query go: the base table and columns the
// driver named for its result.
struct InsertTarget {
    QString table;
    // By result column, in the same order; open() puts in the result's own name where the driver
    // gives no base name.
    std::vector<QString> columns;
};

class OdbcSession final : public ProviderSession {
  public:
    OdbcSession(const QString& connectionString, QString dataSource, QString password)
        : password_(std::move(password)), env_(SQL_HANDLE_ENV, SQL_NULL_HANDLE) {
        // Only the data source's name goes into the message, not the connection string, which
        // holds the password.
        const QString where =
            QStringLiteral("Connecting to the ODBC data source '%1' failed").arg(dataSource);
        // There is no parent handle to question here, so the text is fixed rather than taken from
        // raise().
        if (!env_)
            throw DatabaseError(where + QStringLiteral(": no ODBC environment could be allocated"),
                                {});
        // The version first: without it every connect only warns about it.
        if (!SQL_SUCCEEDED(SQLSetEnvAttr(env_.get(), SQL_ATTR_ODBC_VERSION,
                                         reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)))
            raise(where, SQL_HANDLE_ENV, env_.get(), password_);
        // Allocated here and not in the initialiser list, because the environment has to know the
        // ODBC version before it can give out connections. If this fails, the reason is recorded
        // on the environment.
        dbc_ = std::make_unique<Handle>(SQL_HANDLE_DBC, env_.get());
        if (!*dbc_)
            raise(where, SQL_HANDLE_ENV, env_.get(), password_);
        // As ADO: give up on a data source that does not answer within 15
        // seconds. A driver without the attribute waits as it does.
        SQLSetConnectAttrW(dbc_->get(), SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(15),
                           0);
        SQLWCHAR out[1024];
        SQLSMALLINT outLength = 0;
        // With no window and no prompting, an incomplete connection string fails with diagnostics
        // instead of opening a dialog.
        const SQLRETURN rc = SQLDriverConnectW(
            dbc_->get(), nullptr, wideMutable(connectionString), SQL_NTS, out,
            static_cast<SQLSMALLINT>(std::size(out)), &outLength, SQL_DRIVER_NOPROMPT);
        std::memset(out, 0, sizeof out);  // the completed string holds the password
        if (!SQL_SUCCEEDED(rc))
            raise(where, SQL_HANDLE_DBC, dbc_->get(), password_);
        // Set last. If the constructor throws before this, the destructor does not run, and the
        // members free the handles that were allocated.
        connected_ = true;
    }

    // A connection handle cannot be freed while it is connected, so the disconnect comes first;
    // the members are destroyed after this body.
    ~OdbcSession() override {
        if (connected_)
            SQLDisconnect(dbc_->get());
    }

    ResultSet open(const QString& sql) override {
        Handle stmt = statement();
        execDirect(stmt, sql);

        SQLSMALLINT count = 0;
        if (!SQL_SUCCEEDED(SQLNumResultCols(stmt.get(), &count)))
            raise(QStringLiteral("Reading the columns of the result failed"), SQL_HANDLE_STMT,
                  stmt.get(), password_);
        ResultSet result;
        // A statement that produces no result set has no columns. Its result carries no insert
        // target either, so insert() refuses it.
        if (count <= 0)
            return result;

        std::vector<Read> plan(count);
        auto target = std::make_shared<InsertTarget>();
        for (SQLUSMALLINT c = 1; c <= count; ++c) {
            const ColumnDescription d = describe(stmt, c);
            Read read = Read::Text;
            result.columns.push_back({d.name, kindOf(d.type, d.size, d.digits, &read)});
            // ODBC numbers columns from 1, the vectors here from 0.
            plan[c - 1] = read;
            target->columns.push_back(attribute(stmt, c, SQL_DESC_BASE_COLUMN_NAME));
            if (target->columns.back().isEmpty())
                target->columns.back() = d.name;
            // The first column's base table stands for the whole query. If the driver does not
            // name it, the query can still be read, but insert() refuses new rows.
            if (c == 1)
                target->table = attribute(stmt, c, SQL_DESC_BASE_TABLE_NAME);
        }
        result.insertTarget = target;
        result.rows.setColumnCount(result.columns.size());

        // Shared by all rows and columns: readValue() enlarges them for a long value, and they
        // keep that size for the values after it.
        std::vector<SQLWCHAR> text(256);
        std::vector<char> bytes(256);
        std::vector<QVariant> row;
        row.reserve(count);
        for (;;) {
            const SQLRETURN rc = SQLFetch(stmt.get());
            if (rc == SQL_NO_DATA)
                break;
            if (!SQL_SUCCEEDED(rc))
                raise(QStringLiteral("Fetching row %1 of the result failed")
                          .arg(result.rows.size() + 1),
                      SQL_HANDLE_STMT, stmt.get(), password_);
            row.clear();
            // In ascending order, since many drivers allow SQLGetData to move only forward through
            // the columns of a row.
            for (SQLUSMALLINT c = 1; c <= count; ++c)
                row.push_back(readValue(stmt, c, plan[c - 1], result, text, bytes));
            result.rows.append(row);
        }
        return result;
    }

    void execute(const QString& sql) override {
        Handle stmt = statement();
        execDirect(stmt, sql);
    }

    std::vector<QVariant> insert(const QString&, const ResultSet& result,
                                 const PendingValues& values) override {
        // The cast checks no type, so the result must be one that this provider's open() returned.
        auto target = std::static_pointer_cast<const InsertTarget>(result.insertTarget);
        if (!target || target->table.isEmpty())
            throw DatasetError(
                QStringLiteral("The row cannot be written: the data source does not name the table "
                               "behind the query"));
        // The caller gets back the values as sent, not as read from the table: a column left unset
        // stays invalid here, whatever default the database gives it.
        std::vector<QVariant> stored(result.columns.size());

        QString names, marks;
        std::vector<int> bound;
        // For the columns Id, Note, Name with only Id and Name set, this gives the names "Id",
        // "Name", the marks ?, ? and bound = 0, 2. Parameter p + 1 therefore takes its value from
        // column bound[p].
        for (size_t i = 0; i < values.size() && i < target->columns.size(); ++i) {
            if (!values[i])
                continue;
            if (!names.isEmpty()) {
                names += QStringLiteral(", ");
                marks += QStringLiteral(", ");
            }
            names += quoteIdentifier(target->columns[i]);
            marks += u'?';
            bound.push_back(static_cast<int>(i));
            stored[i] = *values[i];
        }
        // When no value is set there are no columns to list, and the row is made of defaults
        // alone.
        const QString sql = bound.empty() ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES")
                                                .arg(quoteIdentifier(target->table))
                                          : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                                .arg(quoteIdentifier(target->table), names, marks);

        Handle stmt = statement();
        // Buffers that the driver reads at execution.
        std::vector<QString> texts(bound.size());
        // All of these get their full size before the first bind and must not be resized
        // afterwards: SQLBindParameter stores only addresses, which the driver follows when the
        // statement is executed.
        std::vector<QByteArray> blobs(bound.size());
        std::vector<SQLBIGINT> integers(bound.size());
        std::vector<double> doubles(bound.size());
        std::vector<unsigned char> bits(bound.size());
        std::vector<SQL_TIMESTAMP_STRUCT> stamps(bound.size());
        std::vector<SQLLEN> lengths(bound.size());
        for (size_t p = 0; p < bound.size(); ++p) {
            const QVariant& v = *values[bound[p]];
            const SQLUSMALLINT number = static_cast<SQLUSMALLINT>(p + 1);
            SQLRETURN rc;
            if (!v.isValid() || v.isNull()) {
                // A null says nothing of its type, so it is declared as text; the indicator alone
                // tells the driver that there is no value.
                lengths[p] = SQL_NULL_DATA;
                rc = SQLBindParameter(stmt.get(), number, SQL_PARAM_INPUT, SQL_C_WCHAR,
                                      SQL_WVARCHAR, 1, 0, nullptr, 0, &lengths[p]);
            } else if (v.typeId() == QMetaType::Bool) {
                bits[p] = v.toBool() ? 1 : 0;
                // A type of fixed size needs no length, and a null indicator pointer means that
                // the value is not null.
                rc = SQLBindParameter(stmt.get(), number, SQL_PARAM_INPUT, SQL_C_BIT, SQL_BIT, 1, 0,
                                      &bits[p], 0, nullptr);
            } else if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
                doubles[p] = v.toDouble();
                rc = SQLBindParameter(stmt.get(), number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE,
                                      15, 0, &doubles[p], 0, nullptr);
            } else if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong ||
                       v.typeId() == QMetaType::UInt) {
                integers[p] = v.toLongLong();
                rc = SQLBindParameter(stmt.get(), number, SQL_PARAM_INPUT, SQL_C_SBIGINT,
                                      SQL_BIGINT, 19, 0, &integers[p], 0, nullptr);
            } else if (v.typeId() == QMetaType::QDateTime) {
                const QDateTime dt = v.toDateTime();
                // ODBC counts the fraction in nanoseconds, so 250 ms becomes 250000000.
                stamps[p] = {static_cast<SQLSMALLINT>(dt.date().year()),
                             static_cast<SQLUSMALLINT>(dt.date().month()),
                             static_cast<SQLUSMALLINT>(dt.date().day()),
                             static_cast<SQLUSMALLINT>(dt.time().hour()),
                             static_cast<SQLUSMALLINT>(dt.time().minute()),
                             static_cast<SQLUSMALLINT>(dt.time().second()),
                             static_cast<SQLUINTEGER>(dt.time().msec()) * 1000000u};
                // 23 is the width of "yyyy-mm-dd hh:mm:ss.fff", and 3 the digits after the point.
                rc = SQLBindParameter(stmt.get(), number, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP,
                                      SQL_TYPE_TIMESTAMP, 23, 3, &stamps[p], 0, nullptr);
            } else if (v.typeId() == QMetaType::QByteArray) {
                blobs[p] = v.toByteArray();
                // An empty array is declared with a size of 1, while its true length of 0 reaches
                // the driver through lengths[p].
                lengths[p] = blobs[p].size();
                rc = SQLBindParameter(stmt.get(), number, SQL_PARAM_INPUT, SQL_C_BINARY,
                                      SQL_VARBINARY, std::max<SQLULEN>(1, blobs[p].size()), 0,
                                      blobs[p].data(), blobs[p].size(), &lengths[p]);
            } else {
                // Every type not handled above goes as its text form and is left to the database
                // to convert.
                texts[p] = v.toString();
                // The length is in bytes, the declared size in characters: "Ann" has the size 3
                // and the length 6.
                lengths[p] = texts[p].size() * static_cast<SQLLEN>(sizeof(SQLWCHAR));
                rc = SQLBindParameter(stmt.get(), number, SQL_PARAM_INPUT, SQL_C_WCHAR,
                                      SQL_WVARCHAR, std::max<SQLULEN>(1, texts[p].size()), 0,
                                      wideMutable(texts[p]), lengths[p], &lengths[p]);
            }
            if (!SQL_SUCCEEDED(rc))
                raise(QStringLiteral("Writing the new row into '%1' failed").arg(target->table),
                      SQL_HANDLE_STMT, stmt.get(), password_);
        }
        const SQLRETURN rc = SQLExecDirectW(stmt.get(), wideMutable(sql), SQL_NTS);
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
            raise(QStringLiteral("Writing the new row into '%1' failed").arg(target->table),
                  SQL_HANDLE_STMT, stmt.get(), password_);
        return stored;
    }

  private:
    struct ColumnDescription {
        QString name;
        SQLSMALLINT type = 0;
        SQLULEN size = 0;
        SQLSMALLINT digits = 0;
    };

    // When no statement can be allocated, the reason is recorded on the connection, so that is the
    // handle raise() is given.
    Handle statement() {
        Handle stmt(SQL_HANDLE_STMT, dbc_->get());
        if (!stmt)
            raise(QStringLiteral("Preparing a statement failed"), SQL_HANDLE_DBC, dbc_->get(),
                  password_);
        return stmt;
    }

    void execDirect(Handle& stmt, const QString& sql) {
        const SQLRETURN rc = SQLExecDirectW(stmt.get(), wideMutable(sql), SQL_NTS);
        // SQL_NO_DATA: a searched statement that changed no row.
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
            raise(QStringLiteral("Running the statement failed"), SQL_HANDLE_STMT, stmt.get(),
                  password_);
    }

    ColumnDescription describe(Handle& stmt, SQLUSMALLINT column) {
        ColumnDescription d;
        std::vector<SQLWCHAR> name(256);
        SQLSMALLINT length = 0, nullable = 0;
        SQLRETURN rc =
            SQLDescribeColW(stmt.get(), column, name.data(), static_cast<SQLSMALLINT>(name.size()),
                            &length, &d.type, &d.size, &d.digits, &nullable);
        // Here the driver counts characters, without the terminator. A name of 300 does not fit
        // the 256 units, so the buffer grows to 301 and the column is described once more.
        if (SQL_SUCCEEDED(rc) && length >= static_cast<SQLSMALLINT>(name.size())) {
            name.resize(length + 1);
            rc = SQLDescribeColW(stmt.get(), column, name.data(),
                                 static_cast<SQLSMALLINT>(name.size()), &length, &d.type, &d.size,
                                 &d.digits, &nullable);
        }
        if (!SQL_SUCCEEDED(rc))
            raise(QStringLiteral("Reading the description of column %1 failed").arg(column),
                  SQL_HANDLE_STMT, stmt.get(), password_);
        d.name = fromWide(name.data(), std::min<qsizetype>(length, name.size() - 1));
        return d;
    }

    // A text attribute of a result column; empty when the driver has none.
    QString attribute(Handle& stmt, SQLUSMALLINT column, SQLUSMALLINT field) {
        SQLWCHAR buffer[512] = {};
        SQLSMALLINT bytes = 0;
        // Unlike SQLDescribeColW, this call takes and returns sizes in bytes, hence the division
        // below. At most 511 characters are kept, leaving room for the terminator.
        const SQLRETURN rc =
            SQLColAttributeW(stmt.get(), column, field, buffer, sizeof buffer, &bytes, nullptr);
        // Not an error: base names are optional, and open() and insert() deal with an empty one.
        if (!SQL_SUCCEEDED(rc))
            return {};
        const qsizetype chars = std::min<qsizetype>(
            bytes / static_cast<qsizetype>(sizeof(SQLWCHAR)), std::size(buffer) - 1);
        return fromWide(buffer, chars);
    }

    QString quoteIdentifier(const QString& name) {
        // The quote character belongs to the connection, so the driver is asked once. A failed
        // call counts as an answer too and leaves names unquoted for the rest of the session.
        if (!quoteKnown_) {
            SQLWCHAR buffer[8] = {};
            SQLSMALLINT bytes = 0;
            if (SQL_SUCCEEDED(SQLGetInfoW(dbc_->get(), SQL_IDENTIFIER_QUOTE_CHAR, buffer,
                                          sizeof buffer, &bytes)))
                quote_ = fromWide(buffer, std::min<qsizetype>(bytes / 2, 7)).trimmed();
            quoteKnown_ = true;
        }
        if (quote_.isEmpty())
            return name;
        QString inner = name;
        // A quote within the name is doubled so that it does not end the identifier: with " as the
        // quote, a"b becomes "a""b".
        inner.replace(quote_, quote_ + quote_);
        return quote_ + inner + quote_;
    }

    // The current row is appended only once all its columns are read, so its number is one more
    // than the rows held.
    [[noreturn]] void fetchFailed(Handle& stmt, const ResultSet& result, SQLUSMALLINT column) {
        raise(QStringLiteral("Fetching column '%1' of row %2 failed")
                  .arg(result.columns[column - 1].name)
                  .arg(result.rows.size() + 1),
              SQL_HANDLE_STMT, stmt.get(), password_);
    }

    // Reads one column of the current row, once (in parts when it is long).
    QVariant readValue(Handle& stmt, SQLUSMALLINT c, Read read, const ResultSet& result,
                       std::vector<SQLWCHAR>& text, std::vector<char>& bytes) {
        // For a null the driver sets this to SQL_NULL_DATA and leaves the value buffer alone, so
        // each branch has to check it before using the value; nulls become invalid QVariants.
        SQLLEN indicator = 0;
        switch (read) {
            case Read::Bit: {
                unsigned char v = 0;
                if (!SQL_SUCCEEDED(SQLGetData(stmt.get(), c, SQL_C_BIT, &v, sizeof v, &indicator)))
                    fetchFailed(stmt, result, c);
                return indicator == SQL_NULL_DATA ? QVariant() : QVariant(v != 0);
            }
            case Read::Integer: {
                SQLBIGINT v = 0;
                if (!SQL_SUCCEEDED(
                        SQLGetData(stmt.get(), c, SQL_C_SBIGINT, &v, sizeof v, &indicator)))
                    fetchFailed(stmt, result, c);
                return indicator == SQL_NULL_DATA ? QVariant()
                                                  : QVariant(static_cast<qlonglong>(v));
            }
            case Read::Double: {
                double v = 0;
                if (!SQL_SUCCEEDED(
                        SQLGetData(stmt.get(), c, SQL_C_DOUBLE, &v, sizeof v, &indicator)))
                    fetchFailed(stmt, result, c);
                return indicator == SQL_NULL_DATA ? QVariant() : QVariant(v);
            }
            case Read::Timestamp: {
                SQL_TIMESTAMP_STRUCT v{};
                if (!SQL_SUCCEEDED(
                        SQLGetData(stmt.get(), c, SQL_C_TYPE_TIMESTAMP, &v, sizeof v, &indicator)))
                    fetchFailed(stmt, result, c);
                if (indicator == SQL_NULL_DATA)
                    return {};
                // The fraction is in nanoseconds and is cut to whole milliseconds: 123456789 gives
                // 123.
                return QDateTime(
                    QDate(v.year, v.month, v.day),
                    QTime(v.hour, v.minute, v.second, static_cast<int>(v.fraction / 1000000)));
            }
            case Read::Date: {
                SQL_DATE_STRUCT v{};
                if (!SQL_SUCCEEDED(
                        SQLGetData(stmt.get(), c, SQL_C_TYPE_DATE, &v, sizeof v, &indicator)))
                    fetchFailed(stmt, result, c);
                if (indicator == SQL_NULL_DATA)
                    return {};
                // A date alone is given the time of midnight, so that it too is a QDateTime.
                return QDateTime(QDate(v.year, v.month, v.day), QTime(0, 0));
            }
            case Read::Time: {
                SQL_TIME_STRUCT v{};
                if (!SQL_SUCCEEDED(
                        SQLGetData(stmt.get(), c, SQL_C_TYPE_TIME, &v, sizeof v, &indicator)))
                    fetchFailed(stmt, result, c);
                if (indicator == SQL_NULL_DATA)
                    return {};
                return QTime(v.hour, v.minute, v.second);
            }
            case Read::Binary: {
                QByteArray value;
                // Each call continues where the last one stopped, and the indicator tells how many
                // bytes were left before it. A value of 600 bytes gives 256 with the indicator at
                // 600, then the remaining 344 in a buffer of 512.
                for (;;) {
                    const SQLRETURN rc = SQLGetData(stmt.get(), c, SQL_C_BINARY, bytes.data(),
                                                    static_cast<SQLLEN>(bytes.size()), &indicator);
                    // Reached when the driver could not tell the total and the part before turned
                    // out to be the last.
                    if (rc == SQL_NO_DATA)
                        break;
                    if (!SQL_SUCCEEDED(rc))
                        fetchFailed(stmt, result, c);
                    if (indicator == SQL_NULL_DATA)
                        return {};
                    const bool more =
                        indicator == SQL_NO_TOTAL || indicator > static_cast<SQLLEN>(bytes.size());
                    value.append(bytes.data(),
                                 more ? static_cast<qsizetype>(bytes.size()) : indicator);
                    if (!more)
                        break;
                    // Only after the part has been appended. Doubling keeps the number of calls
                    // small for a large value.
                    bytes.resize(bytes.size() * 2);
                }
                return value;
            }
            case Read::Text:
                break;
        }
        QString value;
        // As for binary data, but each full part gives up one unit to the terminator. Text of 300
        // characters comes as 255 from the 256 units, then as 45 from a buffer of 512.
        for (;;) {
            const SQLLEN capacity = static_cast<SQLLEN>(text.size() * sizeof(SQLWCHAR));
            const SQLRETURN rc =
                SQLGetData(stmt.get(), c, SQL_C_WCHAR, text.data(), capacity, &indicator);
            if (rc == SQL_NO_DATA)
                break;
            if (!SQL_SUCCEEDED(rc))
                fetchFailed(stmt, result, c);
            if (indicator == SQL_NULL_DATA)
                return {};
            // A part that filled the buffer holds one terminator less; the
            // rest of the value follows in the next call.
            const bool more = indicator == SQL_NO_TOTAL || indicator >= capacity;
            const qsizetype chars = more ? static_cast<qsizetype>(text.size()) - 1
                                         : indicator / static_cast<SQLLEN>(sizeof(SQLWCHAR));
            // The usual case, a value that fits at the first call, is returned without being
            // gathered in parts.
            if (!more && value.isNull())
                return QString(fromWide(text.data(), chars));
            value.append(fromWide(text.data(), chars));
            if (!more)
                break;
            text.resize(text.size() * 2);
        }
        return value;
    }

    // Kept after connecting only so that scrub() can find it in the texts of later errors.
    QString password_;
    // Declared before dbc_ and so destroyed after it: ODBC does not free an environment that still
    // has connections.
    Handle env_;
    std::unique_ptr<Handle> dbc_;
    bool connected_ = false;
    bool quoteKnown_ = false;
    QString quote_;
};

}  // namespace

QString odbcConnectionString(const std::vector<ConnectionProperty>& properties) {
    // Only these three properties are passed on, in this order. Data Source cards, User ID me and
    // Password a;b give DSN=cards;UID=me;PWD={a;b}.
    static const std::pair<const char*, const char*> mapping[] = {
        {"Data Source", "DSN"}, {"User ID", "UID"}, {"Password", "PWD"}};
    QString out;
    for (const auto& [oledb, odbcName] : mapping) {
        const std::optional<QString> value = connectionProperty(properties, QLatin1String(oledb));
        // A property that is absent is left out, whereas one with an empty value is still written,
        // as in "UID=".
        if (!value)
            continue;
        if (!out.isEmpty())
            out += u';';
        out += QLatin1String(odbcName) + u'=' + odbcValue(*value);
    }
    return out;
}

// A missing Data Source is not refused here; the string then has no DSN, and the outcome is left
// to the driver manager.
std::unique_ptr<ProviderSession> openSession(const std::vector<ConnectionProperty>& properties) {
    const QString dataSource =
        connectionProperty(properties, QStringLiteral("Data Source")).value_or(QString());
    const QString password =
        connectionProperty(properties, QStringLiteral("Password")).value_or(QString());
    return std::make_unique<OdbcSession>(odbcConnectionString(properties), dataSource, password);
}

}  // namespace tellavo::platform::odbc
