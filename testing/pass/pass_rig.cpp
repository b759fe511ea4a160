/*
 * Lays out what one Connect run touches, runs it and reads back what it left. The constructor
 * picks the SIS and makes the folders; Prepare fills the SIS, writes the settings and the card
 * database, and ends in Reopen, which builds new components and points the pass's context at them.
 * Run frees those components when the program ended or an exception escaped, so another pass then
 * needs Reopen first. The log and card readers work from the files and need no live components.
 */
#include "testing/pass/pass_rig.h"

#include "jet/database.h"
#include "testing/sis/sis_fixture.h"
#include "testing/sis/student_record.h"
#include "transfer/card_record.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

namespace tellavo::transfer::testing {

namespace {
// The student as the sample SIS holds them.
sample::SisStudent SisRowOf(const Student& s) {
    sample::SisStudent row;
    row.reference = s.reference;
    row.surname = s.surname;
    row.firstName = s.firstName;
    row.secondName = s.secondName;
    row.thirdName = s.thirdName;
    row.dateOfBirth = s.dateOfBirth;
    row.candidateNumber = s.candidateNumber;
    row.yearGroup = s.yearGroup;
    row.addressLine1 = s.addressLine1;
    row.town = s.town;
    row.postcode = s.postcode;
    // There is one entry whatever s.photo holds, so a refusal reaches the SIS as an explicit false
    // and not as a missing entry.
    row.udi = {sample::SisUdi{s.photo, -1}};
    return row;
}
}  // namespace

CardRow CardFor(const Student& s) {
    // The expected card starts from the same SisRowOf that Prepare uses, so it and the SIS agree
    // on the student.
    const StudentRecord student = sample::testing::studentRecordOf(SisRowOf(s));
    CardRow row;
    for (const auto& [column, value] : CardTextValues(student)) {
        row.push_back({column, *value});
    }
    row.push_back({QStringLiteral("PhotoConsent"), s.photo});
    row.push_back({QStringLiteral("ParentConsent"), true});
    row.push_back({QStringLiteral("queued"), false});
    return row;
}

// The driver manager reads where its configuration lives once per process and
// keeps what it read of it, so a second ODBC setup in the same process would
// not be seen. Rigs therefore share one sample SIS per process and empty it
// for each run; only a rig with generated students (the benchmark, one per
// process) sets up its own.
struct PassRig::Sis {
    std::unique_ptr<sample::testing::SisOdbcFixture> own;
    sample::testing::SisOdbcFixture* fixture = nullptr;
};

namespace {
sample::testing::SisOdbcFixture& SharedSis() {
    static sample::testing::SisOdbcFixture shared([] {
        sample::testing::SisFixtureOptions options;
        options.students = {0, 1, false};
        return options;
    }());
    return shared;
}
}  // namespace

PassRig::PassRig(int generatedStudents, bool awkward) : sis_(std::make_unique<Sis>()) {
    if (generatedStudents > 0) {
        sample::testing::SisFixtureOptions options;
        options.students = {generatedStudents, 1, awkward};
        sis_->own = std::make_unique<sample::testing::SisOdbcFixture>(options);
        sis_->fixture = sis_->own.get();
    } else {
        sis_->fixture = &SharedSis();
        // Students of an earlier rig would otherwise still be listed. This also empties the SIS
        // under a rig still in use, so rigs on the shared SIS must follow one another.
        sis_->fixture->removeAllStudents();
        if (awkward) {
            for (const sample::SisStudent& s : sample::awkwardStudents()) {
                sis_->fixture->addStudent(s);
            }
        }
    }
    if (!dir_.isValid()) {
        throw std::runtime_error("no temporary folder");
    }
    MakeFolder(cardFolder());
    MakeFolder(photoFolder());
    MakeFolder(workFolder());
    MakeFolder(registryFolder());
    settings.databaseDir = cardFolder();
    settings.imagedir = photoFolder();
    // A test may replace this after construction; Reopen hands it to the connection.
    studentConnectionString = sis().studentConnectionString();
}

PassRig::~PassRig() = default;

sample::testing::SisOdbcFixture& PassRig::sis() {
    return *sis_->fixture;
}

void PassRig::Prepare() {
    for (const Student& s : students) {
        sis().addStudent(SisRowOf(s));
    }
    rigRegistry_.write(RegistryValues(settings));
    // A Patron.mdb that a test has already put there is kept, and then cards and
    // cardsWithoutPhotoConsent have no effect.
    if (!QFile::exists(mdbPath())) {
        MakeCardDatabase(cardFolder(), cards, cardsWithoutPhotoConsent);
    }
    Reopen();
}

void PassRig::Reopen() {
    registry_.emplace(rigRegistry_.open(registryIo));
    closedAtEnd = false;
    ADOConnection1_ = std::make_unique<platform::TADOConnection>(QStringLiteral("ADOConnection1"));
    ADOConnection1_->setConnectionString(studentConnectionString);
    ADOQuery1_ =
        std::make_unique<platform::TADOQuery>(QStringLiteral("ADOQuery1"), ADOConnection1_.get());
    ADOConnection2_ = std::make_unique<platform::TADOConnection>(QStringLiteral("ADOConnection2"));
    ADOQuery2_ =
        std::make_unique<platform::TADOQuery>(QStringLiteral("ADOQuery2"), ADOConnection2_.get());
    ADOQuery3_ =
        std::make_unique<platform::TADOQuery>(QStringLiteral("ADOQuery3"), ADOConnection2_.get());
    // The context holds plain pointers into the rig. After FreeComponents these five point at
    // freed objects until Reopen sets them again.
    ctx_.ADOConnection1 = ADOConnection1_.get();
    ctx_.ADOQuery1 = ADOQuery1_.get();
    ctx_.ADOConnection2 = ADOConnection2_.get();
    ctx_.ADOQuery2 = ADOQuery2_.get();
    ctx_.ADOQuery3 = ADOQuery3_.get();
    ctx_.fields = &fields;
    ctx_.registry = &*registry_;
    ctx_.panel = &panel;
    ctx_.services = &services;
    ctx_.studentQuery = studentQuery;
    // The result starts afresh, but statements, services and panel are not reset here and carry
    // over from one pass to the next.
    result = PassResult{};
    ctx_.result = &result;
    if (recordStatements) {
        ctx_.statementSent = [this](const QString& sql) { statements << sql; };
    }
}

bool RunInFolder(const QString& folder, const std::function<void()>& connect) {
    const QString before = QDir::currentPath();
    if (!QDir::setCurrent(folder)) {
        throw std::runtime_error("cannot enter the working folder");
    }
    // The destructor goes back on each way out: a normal return, ProgramTerminated, or another
    // exception passing through. The current directory belongs to the whole process, so left
    // changed it would redirect relative paths used later.
    struct Back {
        QString folder;
        ~Back() { QDir::setCurrent(folder); }
    } back{before};
    try {
        connect();
    } catch (const platform::ProgramTerminated&) {
        return true;
    }
    return false;
}

void PassRig::FreeComponents() {
    // Queries go before the connections they were built on.
    ADOQuery3_.reset();
    ADOQuery2_.reset();
    ADOQuery1_.reset();
    ADOConnection2_.reset();
    ADOConnection1_.reset();
}

bool PassRig::Run() {
    // Set here and not in Reopen, so a test can still change cardFiles and cardLockWait between
    // Prepare and Run.
    ADOConnection2_->setFileAccess(cardFiles);
    ctx_.cardLockWait = cardLockWait;
    bool ended = false;
    try {
        ended = RunInFolder(workFolder(), [this] { Button1Click(ctx_); });
    } catch (...) {
        // A failure the pass does not handle ends the program, whose window
        // frees its components as it goes (on Windows the card database stays
        // closed to others until then).
        FreeComponents();
        throw;
    }
    if (ended) {
        // This must be read before the components are freed. When Run returns false or throws,
        // closedAtEnd keeps the false that Reopen gave it.
        closedAtEnd = !ADOQuery1_->Active() && !ADOQuery2_->Active() && !ADOQuery3_->Active() &&
                      !ADOConnection1_->Connected() && !ADOConnection2_->Connected();
        // As the program ends: the window frees its components.
        FreeComponents();
        return true;
    }
    return false;
}

QString PassRig::logText() const {
    QFile f(workFolder() + QStringLiteral("/query.log"));
    if (!f.open(QIODevice::ReadOnly)) {
        return QString();
    }
    return QString::fromUtf8(f.readAll());
}

QStringList PassRig::logLines() const {
    // A closing CR LF leaves an empty piece at the end: two ended lines split into three pieces,
    // and the last is dropped. An empty or absent log gives no lines, while blank lines in the
    // middle stay.
    QStringList lines = logText().split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

QString PassRig::lastno() {
    return registry_->RegReadString(QStringLiteral("Velmora\\fields\\barcode"),
                                    QStringLiteral("lastno"));
}

CardTable PassRig::cardsAfter() const {
    // The checker goes first, so a damaged file is reported by its faults and not as a difference
    // between the readers.
    const jet::CheckReport report = jet::checkDatabase(mdbPath());
    if (!report.ok()) {
        throw std::runtime_error("the card database fails the checker:\n" +
                                 report.faults.join(u'\n').toStdString());
    }
    const CardTable engine = ReadCardsWithEngine(mdbPath());
    const CardTable exported = ReadCardsWithMdbExport(mdbPath());
    // A row that moved out of its page is where its pointer is to the engine
    // and where its bytes are to mdb-export: the same rows, in another order.
    QStringList ours = CardLines(engine), theirs = CardLines(exported);
    ours.sort();
    theirs.sort();
    // Both tables give NULL as an empty text, so NULL and a zero-length text count as equal here,
    // as mdb-export cannot tell them apart. Columns that CardLine leaves out are not compared.
    if (ours != theirs) {
        throw std::runtime_error("mdb-export reads other rows than the engine:\n" +
                                 CardLines(exported).join(u'\n').toStdString() + "\nengine:\n" +
                                 CardLines(engine).join(u'\n').toStdString());
    }
    return engine;
}

QString CardLine(const QMap<QString, QString>& row) {
    QStringList values;
    for (int i = 1; i <= 10; ++i) {
        // A column the table lacks gives an empty text, so a line has 14 values, 10 fields and 4
        // others, even without PhotoConsent.
        values << row.value(QStringLiteral("field%1").arg(i));
    }
    for (const char* c : {"PhotoConsent", "ParentConsent", "queued", "Dateordered"}) {
        values << row.value(QString::fromLatin1(c));
    }
    return values.join(u'|');
}

QStringList CardLines(const CardTable& table) {
    QStringList lines;
    for (const auto& row : table) {
        lines << CardLine(row);
    }
    return lines;
}

}  // namespace tellavo::transfer::testing
