/*
 * Makes up student records and stores them in an SQLite file. writeSampleSis runs the whole path:
 * the list is built in memory, the file is created with its tables, and the students go in within
 * one transaction, which also fills in their recids. SisDatabase owns the connection, while
 * Statement and execOn only borrow it, so a Statement must be gone before its database is closed
 * or moved over. Errors from opening, preparing, stepping or executing become SisError with the
 * file's path in the text. Password hashing stands apart from all this and touches no database.
 */
#include "sample/sis_database.h"

#include <crypt.h>
#include <sqlite3.h>

#include <QFile>

#include <random>

namespace tellavo::sample {
namespace {

// The tables declare no foreign keys, and addStudent relies on that to store address and year
// group numbers that match no row. INTEGER PRIMARY KEY makes each recid column the rowid, so
// binding NULL lets SQLite choose the number and sqlite3_last_insert_rowid returns it.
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
    // A constructor that throws gets no destructor call, but nothing leaks here: SQLite leaves st_
    // null when preparing fails.
    Statement(sqlite3* db, const QString& file, const char* sql) : db_(db), file_(file) {
        if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) {
            fail("prepare");
        }
    }
    ~Statement() { sqlite3_finalize(st_); }
    // A copy would finalize the same sqlite3_stmt a second time.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int i, const QString& v) {
        // Tests for null and not for empty, so an empty QString is stored as '' and a null one as
        // NULL. The awkward students depend on that difference.
        if (v.isNull()) {
            sqlite3_bind_null(st_, i);
        } else {
            const QByteArray u = v.toUtf8();
            // SQLITE_TRANSIENT makes SQLite take its own copy; the bytes in u are gone at the end
            // of this block, before the statement is stepped.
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
        const int rc = sqlite3_step(st_);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            fail("write");
        }
        return rc == SQLITE_ROW;
    }
    // For statements whose rows are not wanted. The reset allows the same Statement to be bound
    // and run again, and clearing makes a parameter that is not bound next time NULL instead of
    // keeping its old value.
    void run() {
        step();
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
    }
    // Valid only while the statement stands on a row, that is after step returned true and before
    // run or the destructor. Columns count from 0, whereas bind counts from 1.
    std::int64_t column(int i) { return sqlite3_column_int64(st_, i); }

  private:
    [[noreturn]] void fail(const char* what) {
        throw SisError(
            QStringLiteral("Sample SIS %1: cannot %2: %3")
                .arg(file_, QString::fromLatin1(what), QString::fromUtf8(sqlite3_errmsg(db_))));
    }
    sqlite3* db_;
    QString file_;
    sqlite3_stmt* st_ = nullptr;
};

// The text may hold several statements separated by semicolons. Execution stops at the first that
// fails, and those before it keep their effect unless a transaction is open.
void execOn(sqlite3* db, const QString& file, const QString& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK) {
        // The text is copied into why before the free, because SQLite allocated message and the
        // caller has to release it.
        const QString why = QString::fromUtf8(message != nullptr ? message : sqlite3_errmsg(db));
        sqlite3_free(message);
        throw SisError(QStringLiteral("Sample SIS %1: %2").arg(file, why));
    }
}

// Builds a student that the query would list once, so that each awkward case differs only in what
// its caller changes afterwards. The candidate number is "6" plus the last seven characters of the
// reference: "70000001" gives "60000001".
SisStudent make(const char* reference, const QString& surname, const QString& first,
                const QString& second, const QString& third, const char* note) {
    SisStudent s;
    s.reference = QString::fromLatin1(reference);
    s.surname = surname;
    s.firstName = first;
    s.secondName = second;
    s.thirdName = third;
    s.dateOfBirth = QStringLiteral("14/02/2012");
    s.candidateNumber = QStringLiteral("6") + QString::fromLatin1(reference).right(7);
    s.addressLine1 = QStringLiteral("12 Banksia Street");
    s.town = QStringLiteral("Fremantle");
    s.postcode = QStringLiteral("6160");
    s.note = QString::fromLatin1(note);
    return s;
}

}  // namespace

// Works out the expected result without a database, so it has to agree with the student query's
// conditions. Each fstudentudi row with permission -1 counts: permissions {-1, -1} give 2, {0, -1}
// give 1, and no rows give 0. The photo flag plays no part, and the status comparison is
// case-sensitive.
int SisStudent::listedRows() const {
    const bool listedStatus = rollStatus == QLatin1String("C") ||
                              rollStatus == QLatin1String("E") || rollStatus == QLatin1String("A");
    if (!listedStatus || address != Address::Present || yearGroup.isNull()) {
        return 0;
    }
    int rows = 0;
    for (const SisUdi& u : udi) {
        rows += u.permission == -1 ? 1 : 0;
    }
    return rows;
}

std::vector<SisStudent> awkwardStudents() {
    std::vector<SisStudent> out;
    // Empty but not null, so it ends up as '' in the file; QString() is used where NULL is wanted.
    const QString e = QLatin1String("");
    // The returned pointer is good only until the next add, since push_back may move the students
    // to new memory. Each use below changes its student before adding another.
    auto add = [&](SisStudent s) {
        out.push_back(std::move(s));
        return &out.back();
    };
    add(make("70000001", QStringLiteral("O'Neil"), QStringLiteral("Siobhán"),
             QStringLiteral("Mary"), QStringLiteral("Kate"), "quote in the surname"));
    add(make("70000002", QStringLiteral("Ærøskøbing"), QStringLiteral("Zoë"), QStringLiteral("Åse"),
             e, "letters beyond ASCII"))
        ->town = QStringLiteral("Ærøskøbing");
    add(make("70000003", QStringLiteral("Wiśniewski"), QStringLiteral("Łukasz"), e, e,
             "Polish letters, empty second and third names"));
    add(make("70000004", QStringLiteral("李"), QStringLiteral("小龙"), QString(), QString(),
             "CJK name, NULL second and third names"));
    add(make("70000005", QStringLiteral("D'Arcy-O'Brien"), QStringLiteral("Jean-Luc"), e,
             QStringLiteral("Pierre"), "two quotes, empty second name only"))
        ->addressLine1 = QStringLiteral("Unit 3, 'The Oaks'");
    SisStudent* s = add(make("70000006", QStringLiteral("Nguyen"), QStringLiteral("Minh"),
                             QStringLiteral("Anh"), e, "no address (NULL stuaddrecid)"));
    // The stuaddrecid column itself will be NULL here, while the next student has a number there
    // that leads to no faddress row.
    s->address = SisStudent::Address::Null;
    s = add(make("70000007", QStringLiteral("Taylor"), QStringLiteral("Ben"), e, e,
                 "address record missing"));
    s->address = SisStudent::Address::Dangling;
    add(make("70000008", QStringLiteral("Left"), QStringLiteral("Lucy"), e, e,
             "roll status L: has left"))
        ->rollStatus = QStringLiteral("L");
    add(make("70000009", QStringLiteral("Pending"), QStringLiteral("Paul"), e, e,
             "roll status P: not yet enrolled"))
        ->rollStatus = QStringLiteral("P");
    add(make("70000010", QStringLiteral("Enrolled"), QStringLiteral("Emma"), e, e, "roll status E"))
        ->rollStatus = QStringLiteral("E");
    add(make("70000011", QStringLiteral("Away"), QStringLiteral("Aaron"), e, e, "roll status A"))
        ->rollStatus = QStringLiteral("A");
    add(make("70000012", QStringLiteral("Refused"), QStringLiteral("Rita"), e, e, "permission 0"))
        ->udi = {SisUdi{true, 0}};
    add(make("70000013", QStringLiteral("Twice"), QStringLiteral("Tom"), e, e,
             "two fstudentudi rows, both listed"))
        ->udi = {SisUdi{true, -1}, SisUdi{false, -1}};
    add(make("70000014", QStringLiteral("Once"), QStringLiteral("Olive"), e, e,
             "two fstudentudi rows, one with permission 0"))
        ->udi = {SisUdi{true, 0}, SisUdi{true, -1}};
    add(make("70000015", QStringLiteral("Noudi"), QStringLiteral("Nina"), e, e,
             "no fstudentudi row"))
        ->udi.clear();
    // A null description makes addStudent store -1 as the year group, which no fyeargroup row has.
    add(make("70000016", QStringLiteral("Noyear"), QStringLiteral("Yusuf"), e, e, "no year group"))
        ->yearGroup = QString();
    add(make("70000017", QStringLiteral("Seven"), QStringLiteral("Sam"), e, e,
             "7-character candidate number"))
        ->candidateNumber = QStringLiteral("1234567");
    add(make("70000018", QStringLiteral("Nine"), QStringLiteral("Nora"), e, e,
             "9-character candidate number"))
        ->candidateNumber = QStringLiteral("123456789");
    add(make("70000019", QStringLiteral("Blank"), QStringLiteral("Bella"), e, e,
             "blank candidate number"))
        ->candidateNumber = e;
    add(make("70000020", QStringLiteral("Leading"), QStringLiteral("Liam"), e, e,
             "candidate number with a leading blank"))
        ->candidateNumber = QStringLiteral(" 7654321");
    // Still listed, as only the permission decides that.
    add(make("70000021", QStringLiteral("Nophoto"), QStringLiteral("Nadia"), e, e,
             "photo permission off"))
        ->udi = {SisUdi{false, -1}};
    s = add(make("70000022", QStringLiteral("Nullcand"), QStringLiteral("Ned"), e, e,
                 "NULL candidate number, NULL town"));
    s->candidateNumber = QString();
    s->town = QString();
    add(make("70000023", QStringLiteral("lowercase"), QStringLiteral("carl"), e, e,
             "roll status c in lower case: not one of C, E, A"))
        ->rollStatus = QStringLiteral("c");
    return out;
}

// The awkward set is never cut short, and it counts towards the total. With it on, students = 10
// returns all 23 awkward ones and nothing else, while students = 30 adds seven more with
// references 100023 to 100029.
std::vector<SisStudent> generateStudents(const SisOptions& options) {
    std::vector<SisStudent> out;
    if (options.awkward) {
        out = awkwardStudents();
    }
    static const char* const surnames[] = {
        "Smith",    "Jones",    "Williams", "Brown",  "Wilson", "Taylor",  "Johnson",  "White",
        "Martin",   "Anderson", "Thompson", "Nguyen", "Walker", "Harris",  "Lee",      "Ryan",
        "Robinson", "Kelly",    "King",     "Davies", "Wright", "Murphy",  "Mitchell", "Chen",
        "Patel",    "Singh",    "Clarke",   "Young",  "Scott",  "Campbell"};
    static const char* const firsts[] = {
        "Oliver", "Charlotte", "Jack",  "Olivia", "William", "Ava",   "Noah",   "Mia",
        "Thomas", "Amelia",    "James", "Isla",   "Lucas",   "Grace", "Ethan",  "Chloe",
        "Henry",  "Sophie",    "Leo",   "Ruby",   "Archie",  "Zara",  "Hamish", "Matilda"};
    static const char* const streets[] = {"Hay Street",      "Marine Parade",
                                          "Canning Highway", "Stirling Road",
                                          "Walcott Street",  "Scarborough Beach Road"};
    static const char* const towns[] = {"Perth",      "Fremantle", "Joondalup", "Mandurah",
                                        "Rockingham", "Midland",   "Armadale",  "Subiaco"};
    // The order and number of draws are part of the result: adding, removing or moving one changes
    // the students that follow for the same seed.
    std::mt19937 random(options.seed);
    // Takes the array by reference because sizeof needs its real length; a pointer would give a
    // wrong count. The standard fixes the mt19937 sequence, so plain modulo picks the same names
    // with any library, which its distributions do not promise.
    auto pick = [&](auto& list) {
        return QString::fromUtf8(list[random() % (sizeof list / sizeof list[0])]);
    };
    const int wanted = std::max<int>(options.students, 0);
    for (int i = static_cast<int>(out.size()); i < wanted; ++i) {
        SisStudent s;
        s.reference = QString::number(100000 + i);
        s.surname = pick(surnames);
        s.firstName = pick(firsts);
        // About a third have NULL as second name. The third name is empty, not NULL, for about
        // four in five, so both kinds of absence occur in generated data as well.
        s.secondName = random() % 3 == 0 ? QString() : pick(firsts);
        s.thirdName = random() % 5 == 0 ? pick(firsts) : QLatin1String("");
        // Days stop at 28 so that the date exists in every month. Day and month are padded to two
        // digits, as in "05/09/2011".
        s.dateOfBirth = QStringLiteral("%1/%2/%3")
                            .arg(1 + random() % 28, 2, 10, QLatin1Char('0'))
                            .arg(1 + random() % 12, 2, 10, QLatin1Char('0'))
                            .arg(2007 + random() % 12);
        // The index padded to seven digits after a "5": 23 gives "50000023". The prefix keeps
        // these numbers apart from the "6" that make uses.
        s.candidateNumber = QStringLiteral("5%1").arg(i, 7, 10, QLatin1Char('0'));
        // Drawn once and tested twice, so one in 20 gets L, one in 20 gets E and the rest C.
        const unsigned roll = random() % 20;
        s.rollStatus = roll == 0   ? QStringLiteral("L")
                       : roll == 1 ? QStringLiteral("E")
                                   : QStringLiteral("C");
        s.yearGroup = QStringLiteral("Year %1").arg(7 + random() % 6);
        s.addressLine1 = QStringLiteral("%1 %2").arg(1 + random() % 200).arg(pick(streets));
        s.town = pick(towns);
        s.postcode = QString::number(6000 + random() % 200);
        // Braces evaluate from left to right, which fixes the order of the two draws. About one in
        // ten has no photo and one in 25 has permission 0, which keeps that student out of the
        // list.
        s.udi = {SisUdi{random() % 10 != 0, random() % 25 == 0 ? 0 : -1}};
        out.push_back(std::move(s));
    }
    return out;
}

QString hashSisPassword(const QString& password) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // A null prefix and a zero count choose the library's default method and cost, and null random
    // bytes make it fetch its own from the system. The same password therefore gives a different
    // string on each call.
    if (crypt_gensalt_rn(nullptr, 0, nullptr, 0, setting, sizeof setting) == nullptr) {
        throw SisError(QStringLiteral("Sample SIS: no salt for the account password hash"));
    }
    // Has to be zeroed before its first use by crypt_rn. The returned hash points into it, so the
    // QString copy must be made before this function returns.
    crypt_data data{};
    const char* hash =
        crypt_rn(password.toUtf8().constData(), setting, &data, static_cast<int>(sizeof data));
    // Failure can show as a null pointer or as a string that starts with '*', which is never a
    // valid hash.
    if (hash == nullptr || hash[0] == '*') {
        throw SisError(QStringLiteral("Sample SIS: cannot hash the account password"));
    }
    return QString::fromLatin1(hash);
}

// Takes over the connection; the destructor closes it.
SisDatabase::SisDatabase(QString path, sqlite3* db) : path_(std::move(path)), db_(db) {}

SisDatabase::SisDatabase(SisDatabase&& other) noexcept
    : path_(std::move(other.path_)), db_(other.db_) {
    // Leaves the source with a null handle, on which sqlite3_close does nothing, so the connection
    // is closed once.
    other.db_ = nullptr;
}

SisDatabase& SisDatabase::operator=(SisDatabase&& other) noexcept {
    // Without this test, assigning an object to itself would close the connection it goes on
    // using.
    if (this != &other) {
        sqlite3_close(db_);
        path_ = std::move(other.path_);
        db_ = other.db_;
        other.db_ = nullptr;
    }
    return *this;
}

SisDatabase::~SisDatabase() {
    sqlite3_close(db_);
}

SisDatabase SisDatabase::create(const QString& path) {
    // SQLITE_OPEN_CREATE would simply open a file that is already there, so the refusal has to be
    // made here.
    if (QFile::exists(path)) {
        throw SisError(QStringLiteral("Sample SIS %1: the file exists already").arg(path));
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
        // SQLite usually hands back a connection even when opening fails. It holds the message, so
        // the text is copied first, and it must still be closed.
        const QString why = QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        throw SisError(QStringLiteral("Sample SIS %1: cannot create: %2").arg(path, why));
    }
    // The object takes the connection before the tables are made, so it is closed if execOn
    // throws.
    SisDatabase out(path, db);
    execOn(db, path, QString::fromLatin1(kSchema));
    return out;
}

// Without the create flag a wrong path is an error and not a new empty file. SQLite reads the
// contents late, so a file that is no database may pass here and fail at the first statement.
SisDatabase SisDatabase::open(const QString& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK) {
        const QString why = QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        throw SisError(QStringLiteral("Sample SIS %1: cannot open: %2").arg(path, why));
    }
    // Waits up to five seconds for another connection's lock before a statement fails as busy.
    sqlite3_busy_timeout(db, 5000);
    return SisDatabase(path, db);
}

void SisDatabase::exec(const QString& sql) {
    execOn(db_, path_, sql);
}

// Finds the row or adds it, so students with the same description share one. The table has no
// unique constraint, so this lookup alone prevents duplicates. The description must not be null:
// "= NULL" matches nothing, and each call would add another row.
std::int64_t SisDatabase::yearGroupId(const QString& description) {
    Statement find(db_, path_, "SELECT yrgrecid FROM fyeargroup WHERE yrgdesc = ?1");
    find.bind(1, description);
    if (find.step()) {
        return find.column(0);
    }
    Statement insert(db_, path_, "INSERT INTO fyeargroup (yrgdesc) VALUES (?1)");
    insert.bind(1, description).run();
    return sqlite3_last_insert_rowid(db_);
}

// Address and year group go in first because the fStudent row needs their numbers, and the
// fstudentudi rows come last because they need the student's. No transaction is opened here, so a
// failure halfway leaves the earlier rows in place unless the caller has one, as addStudents does.
std::int64_t SisDatabase::addStudent(SisStudent& s) {
    std::int64_t addressId = 0;
    if (s.address == SisStudent::Address::Present) {
        Statement a(db_, path_,
                    "INSERT INTO faddress (addline1, addline2, addline3, addline4, addtown, "
                    "addpostcode) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        a.bind(1, s.addressLine1)
            .bind(2, s.addressLine2)
            .bind(3, s.addressLine3)
            .bind(4, s.addressLine4)
            .bind(5, s.town)
            .bind(6, s.postcode)
            .run();
        // Read at once, because the value belongs to the connection and the insert in yearGroupId
        // would replace it.
        addressId = sqlite3_last_insert_rowid(db_);
    } else if (s.address == SisStudent::Address::Dangling) {
        // A number well beyond the existing ones: with 22 as the highest it gives 1000022. The
        // coalesce covers an empty table, where max is NULL, and gives 1000000.
        Statement m(db_, path_, "SELECT coalesce(max(addrecid), 0) + 1000000 FROM faddress");
        m.step();
        addressId = m.column(0);
    }
    std::int64_t yearId = -1;
    if (!s.yearGroup.isNull()) {
        yearId = yearGroupId(s.yearGroup);
    }
    Statement st(db_, path_,
                 "INSERT INTO fStudent (sturecid, stureference, stulegalsurname, stufirstname, "
                 "stusecondname, stuthirdname, studob, stuaddrecid, stuexamcandno, sturollstatus, "
                 "stuncyeargrouprecid) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    // A recid above 0 is kept as given, and one already in the table makes the insert fail.
    // Otherwise NULL lets SQLite take the next free number.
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
    // Parameter 8 is left out of the chain above because only this case stores NULL; a dangling
    // address stores its made-up number like a real one.
    if (s.address == SisStudent::Address::Null) {
        st.bindNull(8);
    } else {
        st.bind(8, addressId);
    }
    st.run();
    // Also right for a recid the caller chose, since SQLite reports the rowid actually used.
    s.recid = sqlite3_last_insert_rowid(db_);
    // Prepared once for all the rows; run resets it between them. A student without udi entries
    // simply gets none.
    Statement u(db_, path_,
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

// Either all the students are written or none. BEGIN fails if a transaction is already open, as
// SQLite does not nest them. After a failure the students handled so far keep the recids they were
// given, although their rows are gone.
void SisDatabase::addStudents(std::vector<SisStudent>& students) {
    exec(QStringLiteral("BEGIN"));
    try {
        for (SisStudent& s : students) {
            addStudent(s);
        }
    } catch (...) {
        // Calls SQLite directly and ignores the result, because a throw from exec here would
        // replace the error that caused the rollback.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    exec(QStringLiteral("COMMIT"));
}

// The tables have no AUTOINCREMENT, so numbering starts again at 1 for students added afterwards.
void SisDatabase::removeAllStudents() {
    exec(
        QStringLiteral("DELETE FROM fstudentudi; DELETE FROM fStudent; DELETE FROM faddress; "
                       "DELETE FROM fyeargroup;"));
}

// The returned students carry their recids, which run from 1 in list order because the file is new
// and the generator leaves them all at 0. The connection is closed on return, so the file can then
// be opened elsewhere.
std::vector<SisStudent> writeSampleSis(const QString& path, const SisOptions& options) {
    std::vector<SisStudent> students = generateStudents(options);
    SisDatabase db = SisDatabase::create(path);
    db.addStudents(students);
    return students;
}

}  // namespace tellavo::sample
