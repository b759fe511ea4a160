// The sample SIS database: an SQLite file with the four tables the student
// query names (fStudent, faddress, fstudentudi, fyeargroup), a generator of
// realistic and awkward students, and the account hash its DSN keeps.
//
// One thread per SisDatabase. Failures raise SisError naming the file and
// SQLite's reason.
//
// The file is SQLite's, written by SQLite for Linux (sis_database_sqlite.cpp).
// A Windows build under wine, whose SIS is served by the Linux driver through
// wine's odbc32, has the Linux build's tellavo-sis-host write it
// (sis_database_host.cpp); the students and their generator are the same
// (sis_students.cpp).
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tellavo::sample {

class SisError : public std::runtime_error {
  public:
    explicit SisError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// One fstudentudi row of a student.
struct SisUdi {
    bool photo = true;    // smartriderphoto
    int permission = -1;  // smartriderpermission; -1 lists the student
};

// One student as the SIS holds it. A null QString is stored as NULL, an empty
// one as ''. recid 0 takes the next free number when the student is added.
struct SisStudent {
    std::int64_t recid = 0;
    QString reference;
    QString surname;
    QString firstName;
    QString secondName;
    QString thirdName;
    QString dateOfBirth;  // as the SIS gives it: "12/03/2011"
    QString candidateNumber;
    QString rollStatus = QStringLiteral("C");
    QString yearGroup = QStringLiteral("Year 7");  // description; null: no fyeargroup row
    enum class Address { Present, Null, Dangling } address = Address::Present;
    QString addressLine1;
    QString addressLine2;
    QString addressLine3;
    QString addressLine4;
    QString town;
    QString postcode;
    std::vector<SisUdi> udi = {SisUdi{}};
    QString note;  // why this student is in the set; never stored

    // How many rows the student query gives for this student.
    int listedRows() const;
};

struct SisOptions {
    int students = 0;        // total students; the awkward set comes first
    std::uint32_t seed = 1;  // same seed, same students
    bool awkward = true;     // begin with the awkward set
};

// The hand-made students that each show one awkward case; see `note`.
std::vector<SisStudent> awkwardStudents();

// `options.students` students (at least the awkward set when awkward is on),
// the rest drawn from name lists with the seed.
std::vector<SisStudent> generateStudents(const SisOptions& options);

// A crypt(3) hash of password, with a fresh salt, for the DSN key
// AccountPasswordHash.
QString hashSisPassword(const QString& password);

class SisDatabase {
  public:
    // Creates the file with the four tables (refuses an existing file).
    static SisDatabase create(const QString& path);
    static SisDatabase open(const QString& path);

    SisDatabase(SisDatabase&&) noexcept;
    SisDatabase& operator=(SisDatabase&&) noexcept;
    ~SisDatabase();

    const QString& path() const { return path_; }

    // Writes the student with its address, fstudentudi rows and year group;
    // fills in recid when it was 0. Returns the recid.
    std::int64_t addStudent(SisStudent& student);
    void addStudents(std::vector<SisStudent>& students);  // one transaction
    void removeAllStudents();                             // empties all four tables
    void exec(const QString& sql);

    struct Connection;  // this platform's way to the file

  private:
    SisDatabase(QString path, std::unique_ptr<Connection> connection);
    QString path_;
    std::unique_ptr<Connection> connection_;
};

// Creates a sample SIS file at path and fills it; returns the students written.
std::vector<SisStudent> writeSampleSis(const QString& path, const SisOptions& options);

}  // namespace tellavo::sample
