/*
 * Writes the sample SIS's file directly through SQLite and hashes the account password with
 * libcrypt. create and open obtain a handle from openFile and keep it in Connection, which closes
 * it when the owning SisDatabase is destroyed. Whole SQL texts go through execOn, while rows with
 * values go through Statement, whose bound parameters need no quoting. addStudent links its rows
 * by the numbers SQLite has just assigned, so the order of its inserts matters; addStudents wraps
 * those inserts in one transaction. A failed prepare, step or exec raises SisError with SQLite's
 * own message.
 */
#include "sample/sis_database.h"

#include <crypt.h>
#include <sqlite3.h>

#include <QFile>

namespace tellavo::sample {
namespace {

// Each INTEGER PRIMARY KEY is SQLite's rowid, so inserting NULL assigns a number and
// sqlite3_last_insert_rowid returns it. No foreign keys are declared, which lets addStudent store
// references to address and year group rows that do not exist.
const char* const kSchema = R"sql(
CREATE TABLE fStudent (
    sturecid INTEGER PRIMARY KEY,
    stureference TEXT,
    stulegalsurname TEXT,
    stufirstname TEXT,
    stusecondname TEXT,
    stuthirdname TEXT,
    studob TEXT,
    stuaddrecid INTEGER,
    stuexamcandno TEXT,
    sturollstatus TEXT,
    stuncyeargrouprecid INTEGER
);
CREATE TABLE faddress (
    addrecid INTEGER PRIMARY KEY,
    addline1 TEXT,
    addline2 TEXT,
    addline3 TEXT,
    addline4 TEXT,
    addtown TEXT,
    addpostcode TEXT
);
CREATE TABLE fstudentudi (
    udirecid INTEGER PRIMARY KEY,
    stuusturecid INTEGER,
    smartriderphoto BOOLEAN,
    smartriderpermission INTEGER
);
CREATE TABLE fyeargroup (
    yrgrecid INTEGER PRIMARY KEY,
    yrgdesc TEXT
);
CREATE INDEX fstudentudi_student ON fstudentudi (stuusturecid);
)sql";

// A prepared statement that finalises itself.
class Statement {
  public:
    // When prepare fails the constructor throws and the destructor does not run; nothing leaks,
    // because SQLite leaves the statement pointer null on an error.
    Statement(sqlite3* db, const QString& file, const char* sql) : db_(db), file_(file) {
        if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) {
            fail("prepare");
        }
    }
    ~Statement() { sqlite3_finalize(st_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // A null QString is stored as SQL NULL and an empty one as '', a difference the sample
    // students depend on.
    Statement& bind(int i, const QString& v) {
        if (v.isNull()) {
            sqlite3_bind_null(st_, i);
        } else {
            const QByteArray u = v.toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes at once, which is needed because the
            // UTF-8 buffer is gone at the end of this block.
            sqlite3_bind_text(st_, i, u.constData(), static_cast<int>(u.size()), SQLITE_TRANSIENT);
        }
        return *this;
    }
    Statement& bind(int i, std::int64_t v) {
        sqlite3_bind_int64(st_, i, v);
        return *this;
    }
    Statement& bindNull(int i) {
        sqlite3_bind_null(st_, i);
        return *this;
    }
    // Runs to the end; returns whether a row came (its columns stay readable).
    bool step() {
        // This is a single sqlite3_step: a SELECT stops at its first row, and a plain INSERT
        // completes with SQLITE_DONE.
        const int rc = sqlite3_step(st_);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            fail("write");
        }
        return rc == SQLITE_ROW;
    }
    // Resetting makes the statement ready for another round, as the fstudentudi loop in addStudent
    // needs. Clearing the bindings means a parameter not bound next time is NULL, not the previous
    // row's value.
    void run() {
        step();
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
    }
    // Valid only after step has returned true and before the statement is reset.
    std::int64_t column(int i) { return sqlite3_column_int64(st_, i); }

  private:
    // sqlite3_errmsg describes the latest call on the connection, so this must run before any
    // other SQLite call on it.
    [[noreturn]] void fail(const char* what) {
        throw SisError(
            QStringLiteral("Sample SIS %1: cannot %2: %3")
                .arg(file_, QString::fromLatin1(what), QString::fromUtf8(sqlite3_errmsg(db_))));
    }
    sqlite3* db_;
    QString file_;
    sqlite3_stmt* st_ = nullptr;
};

// sql may hold several statements separated by semicolons; they run in order up to the first that
// fails. SQLite allocates the message, so it is copied into a QString and freed before the throw.
void execOn(sqlite3* db, const QString& file, const QString& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK) {
        const QString why = QString::fromUtf8(message != nullptr ? message : sqlite3_errmsg(db));
        sqlite3_free(message);
        throw SisError(QStringLiteral("Sample SIS %1: %2").arg(file, why));
    }
}

}  // namespace

QString hashSisPassword(const QString& password) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // The null prefix and zero count select libcrypt's default method and cost, and the null
    // random bytes make it take the salt from the system. Hashing one password twice therefore
    // gives different texts.
    if (crypt_gensalt_rn(nullptr, 0, nullptr, 0, setting, sizeof setting) == nullptr) {
        throw SisError(QStringLiteral("Sample SIS: no salt for the account password hash"));
    }
    crypt_data data{};
    const char* hash =
        crypt_rn(password.toUtf8().constData(), setting, &data, static_cast<int>(sizeof data));
    // libcrypt can report failure either by a null pointer or by a text that starts with '*',
    // which no valid hash does.
    if (hash == nullptr || hash[0] == '*') {
        throw SisError(QStringLiteral("Sample SIS: cannot hash the account password"));
    }
    return QString::fromLatin1(hash);
}

struct SisDatabase::Connection {
    sqlite3* db = nullptr;
    // sqlite3_close refuses while statements are unfinalised. Each Statement here is a local of a
    // function that uses the connection, so it is gone by then.
    ~Connection() { sqlite3_close(db); }
};

namespace {

// Finds the year group by its text or adds it, so students of "Year 7" share one row. The caller
// must not pass a null description: in SQL, = never matches NULL, and each call would add another
// row.
std::int64_t yearGroupId(sqlite3* db, const QString& path, const QString& description) {
    Statement find(db, path, "SELECT yrgrecid FROM fyeargroup WHERE yrgdesc = ?1");
    find.bind(1, description);
    if (find.step()) {
        return find.column(0);
    }
    Statement insert(db, path, "INSERT INTO fyeargroup (yrgdesc) VALUES (?1)");
    insert.bind(1, description).run();
    return sqlite3_last_insert_rowid(db);
}

std::unique_ptr<SisDatabase::Connection> openFile(const QString& path, int flags,
                                                  const char* what) {
    auto c = std::make_unique<SisDatabase::Connection>();
    // SQLite usually hands back a handle even when opening fails. It lands in the Connection
    // first, so the throw below closes it after its message has been read.
    if (sqlite3_open_v2(path.toUtf8().constData(), &c->db, flags, nullptr) != SQLITE_OK) {
        const QString why = QString::fromUtf8(c->db ? sqlite3_errmsg(c->db) : "out of memory");
        throw SisError(QStringLiteral("Sample SIS %1: cannot %2: %3")
                           .arg(path, QString::fromLatin1(what), why));
    }
    return c;
}

}  // namespace

SisDatabase::SisDatabase(QString path, std::unique_ptr<Connection> connection)
    : path_(std::move(path)), connection_(std::move(connection)) {}

SisDatabase::SisDatabase(SisDatabase&&) noexcept = default;
SisDatabase& SisDatabase::operator=(SisDatabase&&) noexcept = default;
SisDatabase::~SisDatabase() = default;

SisDatabase SisDatabase::create(const QString& path) {
    if (QFile::exists(path)) {
        throw SisError(QStringLiteral("Sample SIS %1: the file exists already").arg(path));
    }
    SisDatabase out(path, openFile(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "create"));
    execOn(out.connection_->db, path, QString::fromLatin1(kSchema));
    return out;
}

SisDatabase SisDatabase::open(const QString& path) {
    SisDatabase out(path, openFile(path, SQLITE_OPEN_READWRITE, "open"));
    // Waits up to 5000 ms for a lock held by another connection before a statement fails as busy.
    sqlite3_busy_timeout(out.connection_->db, 5000);
    return out;
}

void SisDatabase::exec(const QString& sql) {
    execOn(connection_->db, path_, sql);
}

// Inserts the address and year group first, because the student's row carries their numbers, and
// the fstudentudi rows last, because they carry the student's. Called alone, it opens no
// transaction.
std::int64_t SisDatabase::addStudent(SisStudent& s) {
    sqlite3* const db = connection_->db;
    std::int64_t addressId = 0;
    if (s.address == SisStudent::Address::Present) {
        Statement a(db, path_,
                    "INSERT INTO faddress (addline1, addline2, addline3, addline4, addtown, "
                    "addpostcode) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        a.bind(1, s.addressLine1)
            .bind(2, s.addressLine2)
            .bind(3, s.addressLine3)
            .bind(4, s.addressLine4)
            .bind(5, s.town)
            .bind(6, s.postcode)
            .run();
        addressId = sqlite3_last_insert_rowid(db);
    } else if (s.address == SisStudent::Address::Dangling) {
        // Makes a number that matches no address: with 12 as the highest it gives 1000012, and
        // with an empty table 1000000. New addresses continue from the highest number, so they do
        // not soon reach it.
        Statement m(db, path_, "SELECT coalesce(max(addrecid), 0) + 1000000 FROM faddress");
        m.step();
        addressId = m.column(0);
    }
    // A student without a year group gets -1 and not NULL; the numbers SQLite assigns here start
    // at 1, so it matches no row.
    std::int64_t yearId = -1;
    if (!s.yearGroup.isNull()) {
        yearId = yearGroupId(db, path_, s.yearGroup);
    }
    Statement st(db, path_,
                 "INSERT INTO fStudent (sturecid, stureference, stulegalsurname, stufirstname, "
                 "stusecondname, stuthirdname, studob, stuaddrecid, stuexamcandno, sturollstatus, "
                 "stuncyeargrouprecid) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    // A positive recid is kept, and one already in the table makes the insert fail. Otherwise NULL
    // lets SQLite choose the number.
    if (s.recid > 0) {
        st.bind(1, s.recid);
    } else {
        st.bindNull(1);
    }
    st.bind(2, s.reference)
        .bind(3, s.surname)
        .bind(4, s.firstName)
        .bind(5, s.secondName)
        .bind(6, s.thirdName)
        .bind(7, s.dateOfBirth)
        .bind(9, s.candidateNumber)
        .bind(10, s.rollStatus)
        .bind(11, yearId);
    if (s.address == SisStudent::Address::Null) {
        st.bindNull(8);
    } else {
        st.bind(8, addressId);
    }
    st.run();
    // Must be read before the fstudentudi inserts, each of which changes the last rowid.
    s.recid = sqlite3_last_insert_rowid(db);
    Statement u(db, path_,
                "INSERT INTO fstudentudi (stuusturecid, smartriderphoto, smartriderpermission) "
                "VALUES (?1, ?2, ?3)");
    for (const SisUdi& udi : s.udi) {
        u.bind(1, s.recid)
            .bind(2, std::int64_t{udi.photo ? -1 : 0})
            .bind(3, std::int64_t{udi.permission});
        u.run();
    }
    return s.recid;
}

// Either all the students are stored or none. After a rollback the exception goes on to the
// caller, and students handled before it keep the recid they were given in memory.
void SisDatabase::addStudents(std::vector<SisStudent>& students) {
    exec(QStringLiteral("BEGIN"));
    try {
        for (SisStudent& s : students) {
            addStudent(s);
        }
    } catch (...) {
        // Calls sqlite3_exec directly because execOn could throw here and replace the error that
        // caused the rollback.
        sqlite3_exec(connection_->db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    exec(QStringLiteral("COMMIT"));
}

void SisDatabase::removeAllStudents() {
    exec(
        QStringLiteral("DELETE FROM fstudentudi; DELETE FROM fStudent; DELETE FROM faddress; "
                       "DELETE FROM fyeargroup;"));
}

}  // namespace tellavo::sample
