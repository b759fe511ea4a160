// One whole run of the Connect action on real parts: the sample SIS through
// the ODBC driver manager, a Patron.mdb made by our engine, this platform's
// registry store (rig_registry.h), a photo folder and a working folder for the
// error log.
#pragma once

#include "platform/dataset.h"
#include "settings/registry.h"
#include "settings/velmora_settings.h"
#include "testing/pass/rig_registry.h"
#include "testing/pass/transfer_test_support.h"
#include "transfer/transfer.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tellavo::sample::testing {
class SisOdbcFixture;
}

namespace tellavo::transfer::testing {

// One student of the sample SIS as the student query lists them.
struct Student {
    QString reference;
    QString surname = QStringLiteral("Smith");
    QString firstName = QStringLiteral("Anna");
    QString secondName;
    QString thirdName;
    QString dateOfBirth = QStringLiteral("01/04/2010");
    QString candidateNumber;
    QString addressLine1 = QStringLiteral("1 High Street");
    QString town = QStringLiteral("Lowton");
    QString postcode = QStringLiteral("LT1 1AA");
    QString yearGroup = QStringLiteral("Year 7");
    bool photo = false;
};

// The card a student has once a pass wrote it: field1 to field9 by the
// program's own rule (CardTextValues), the student's photo permission, parent
// consent, not queued; no card number.
CardRow CardFor(const Student& s);

// Runs `connect` (the Connect action) with `folder` as the current directory,
// as the program runs in the folder it was started in, and goes back after;
// true when it ended the program. Any other failure escapes.
bool RunInFolder(const QString& folder, const std::function<void()>& connect);

class PassRig {
  public:
    // generatedStudents: that many students drawn by the sample generator are
    // in the SIS from the start, besides those listed in `students`.
    // awkward: the sample's hand-made awkward students come first.
    explicit PassRig(int generatedStudents = 0, bool awkward = false);
    ~PassRig();

    QString root() const { return dir_.path(); }
    QString cardFolder() const { return root() + QStringLiteral("/card/"); }
    QString photoFolder() const { return root() + QStringLiteral("/photos/"); }
    QString workFolder() const { return root() + QStringLiteral("/work"); }
    QString registryFolder() const { return root() + QStringLiteral("/registry/"); }
    QString mdbPath() const { return cardFolder() + QStringLiteral("Patron.mdb"); }

    CardSettings settings;                  // databaseDir and imagedir already set
    std::vector<Student> students;          // the SIS's students, in the order listed
    std::vector<CardRow> cards;             // Details rows before the run
    bool cardsWithoutPhotoConsent = false;  // a Details table lacking a column

    // Lays out every part; then Run() may be called.
    void Prepare();
    // New components on the files as they are (the card database, the
    // registry file, the log), for a further pass after Run().
    void Reopen();
    // Button1Click in the working folder; true when it ended the program.
    // Any other failure escapes, once the components are freed, as the
    // program ending on it frees them.
    bool Run();

    // How the card connection reaches Patron.mdb (a test's own file
    // environment, a short lock wait); set before Run().
    platform::FileAccess cardFiles;
    // How long the pass waits for another program's lock on Patron.mdb.
    std::chrono::milliseconds cardLockWait{std::chrono::seconds(30)};

    // Whether, when the program ended, every dataset and connection was closed.
    bool closedAtEnd = false;

    RecordingServices services;
    RecordingPanel panel;
    QStringList statements;  // as the card-update command sent them
    PassResult result;       // of the last Run()
    bool recordStatements = true;
    settings::VelmoraSettings fields;
    // The registry store's file calls (the system's when null); set before Prepare.
    settings::RegistryIo* registryIo = nullptr;

    QString logText() const;  // query.log in the working folder, "" when absent
    QStringList logLines() const;
    QString lastno();
    settings::Registry& registry() { return *registry_; }
    // Read by our engine, after the engine's checker passed the file and
    // mdb-export read the same rows; raises otherwise.
    CardTable cardsAfter() const;

    // For the failure tests: the student database connection string, and the
    // sample SIS's ODBC setup (to add a data source).
    QString studentConnectionString;
    // The statement the extraction sends; empty: the fixed student query.
    QString studentQuery;
    sample::testing::SisOdbcFixture& sis();

  private:
    void FreeComponents();
    QTemporaryDir dir_;
    RigRegistry rigRegistry_{registryFolder() + QStringLiteral("hklm.reg")};
    std::optional<settings::Registry> registry_;
    std::unique_ptr<platform::TADOConnection> ADOConnection1_;
    std::unique_ptr<platform::TADOQuery> ADOQuery1_;
    std::unique_ptr<platform::TADOConnection> ADOConnection2_;
    std::unique_ptr<platform::TADOQuery> ADOQuery2_;
    std::unique_ptr<platform::TADOQuery> ADOQuery3_;
    TransferContext ctx_;
    struct Sis;
    std::unique_ptr<Sis> sis_;
};

// The columns a test compares, in this order, joined by '|':
// field1..field10, PhotoConsent, ParentConsent, queued, Dateordered.
QString CardLine(const QMap<QString, QString>& row);
QStringList CardLines(const CardTable& table);

}  // namespace tellavo::transfer::testing
