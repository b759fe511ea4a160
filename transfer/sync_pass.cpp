// The synchronisation pass: every student of the student dataset is matched to
// a card record, which is updated or inserted; one student's failure is
// logged and reported, and the pass goes on.
#include "jet/packed_rows.h"
#include "log/error_log.h"
#include "transfer/card_record.h"
#include "transfer/run_lock.h"
#include "transfer/transfer.h"

#include <QDir>

#include <cstdlib>
#include <memory>

namespace tellavo::transfer {

namespace {

const QString kCardQuery = QStringLiteral("select * from details");

// The working values of one student's step.
struct StudentStep {
    StudentRecord student;
    QString cardNumberText;
};

struct PassCounters {
    qint32 inserted = 0;
    qint32 modified = 0;
};

void RunCardStatement(TransferContext& ctx, const QString& sql) {
    ctx.ADOQuery3->setSQL(sql);
    if (ctx.statementSent) {
        ctx.statementSent(sql);
    }
    ctx.ADOQuery3->ExecSQL();
}

// Whether a compared value of the located card differs from the student's:
// exact text (capitals distinct, nothing trimmed) and the photo permission.
bool DiffersFromCard(platform::TADOQuery& cards, const StudentRecord& s) {
    bool changed = false;
    for (const auto& [column, value] : CardTextValues(s)) {
        if (cards.FieldByName(column).AsString() != *value) {
            changed = true;
        }
    }
    if (cards.FieldByName(QStringLiteral("PhotoConsent")).AsBoolean() != s.photoConsent) {
        changed = true;
    }
    return changed;
}

void UpdateExistingCard(TransferContext& ctx, StudentStep& step, bool foundByCandidate,
                        PassCounters& counters) {
    platform::TADOQuery& cards = *ctx.ADOQuery2;
    const StudentRecord& s = step.student;
    if (foundByCandidate) {
        RunCardStatement(ctx, RekeyStatement(s.reference, s.candidateNumber));
    }
    // The located row shows the card as the pass opened it: after a re-keying
    // its field1 still holds the old reference, and the queue rule below sees
    // the stored field10 even when a number is issued next.
    const bool changed = DiffersFromCard(cards, s);
    checkqueued(ctx);
    bool issued = false;
    if (TrimBlanks(cards.FieldByName(QStringLiteral("field10")).AsString()).isEmpty() &&
        ctx.fields->autogeneratebarcode) {
        step.cardNumberText = IssueCardNumber(ctx);
        issued = true;
    }
    RunCardStatement(ctx, CardUpdateStatement(s, issued, step.cardNumberText, ctx.fields->queueit));
    if (issued && ctx.cardNumbers != nullptr) {
        ctx.cardNumbers->Add(step.cardNumberText);
    }
    if (changed) {
        ++counters.modified;
    }
    ctx.panel->ShowCounter(Counter::ChangedRecords, counters.modified);
}

void InsertNewCard(TransferContext& ctx, StudentStep& step, PassCounters& counters) {
    platform::TADOQuery& cards = *ctx.ADOQuery2;
    const StudentRecord& s = step.student;
    cards.Insert();
    for (const auto& [column, value] : CardTextValues(s)) {
        cards.FieldByName(column).setAsString(*value);
    }
    if (ctx.fields->autogeneratebarcode) {
        step.cardNumberText = IssueCardNumber(ctx);
        cards.FieldByName(QStringLiteral("field10")).setAsString(step.cardNumberText);
    }
    cards.FieldByName(QStringLiteral("PhotoConsent")).setAsBoolean(s.photoConsent);
    cards.FieldByName(QStringLiteral("ParentConsent")).setAsBoolean(true);
    checkqueued(ctx);
    cards.FieldByName(QStringLiteral("queued")).setAsBoolean(ctx.fields->queueit);
    cards.Post();
    if (ctx.fields->autogeneratebarcode && ctx.cardNumbers != nullptr) {
        ctx.cardNumbers->Add(step.cardNumberText);
    }
    ++counters.inserted;
    ctx.panel->ShowCounter(Counter::NewRecords, counters.inserted);
}

void TransferStudent(TransferContext& ctx, StudentStep& step, PassCounters& counters) {
    StudentRecord& s = step.student;
    ReadStudentRecord(*ctx.ADOQuery1, s);
    bool found = LocateCard(ctx, s.reference, QStringLiteral("field1"));
    bool foundByCandidate = false;
    if (!found && !TrimBlanks(s.candidateNumber).isEmpty() && s.candidateNumber.size() == 8) {
        found = LocateCard(ctx, s.candidateNumber, QStringLiteral("field9"));
        foundByCandidate = found;
    }
    if (found) {
        UpdateExistingCard(ctx, step, foundByCandidate, counters);
    } else {
        InsertNewCard(ctx, step, counters);
    }
}

// A failure's own text, with the reason a registry failure keeps beside its
// fixed message (a folder that may not be written, say).
QString CauseOf(const std::exception& failure) {
    QString text = QString::fromStdString(failure.what());
    if (const auto* registry = dynamic_cast<const settings::RegistryError*>(&failure)) {
        if (!registry->detail().isEmpty()) {
            text += QStringLiteral(" (") + registry->detail() + u')';
        }
    }
    return text;
}

// How the diagnostic of a failed student begins.
QString StudentFailure(const QString& reference, int row) {
    if (reference.isEmpty()) {
        return QStringLiteral(
                   "the student in row %1 of the student list (no reference read) was "
                   "not transferred: ")
            .arg(row);
    }
    return QStringLiteral("student %1 was not transferred: ").arg(reference);
}

// One student's failure as the pass reports it: the cause on the diagnostic
// output, the log line, and the box, which waits for a person.
void ReportFailedStudent(TransferContext& ctx, const QString& reference, const QString& values,
                         int row, const QString& cause, const QString& logFolder) {
    if (ctx.result != nullptr) {
        ++ctx.result->failedStudents;
    }
    ctx.services->WriteDiagnostic(StudentFailure(reference, row) + cause);
    errorlog::AppendLogLine(errorlog::LogFilePath(logFolder),
                            QStringLiteral("Error inserting into Velmora ") + values);
    ctx.services->ShowInformation(QStringLiteral("Insert Error for student  ") + values +
                                  QStringLiteral("log created"));
}

void ReportFailedStudent(TransferContext& ctx, const StudentStep& step, int row,
                         const QString& cause, const QString& logFolder) {
    ReportFailedStudent(ctx, step.student.reference,
                        FailureValues(step.student, step.cardNumberText), row, cause, logFolder);
}

// The card database's writes reach the file only with a commit: the pass's
// whole copy put in place at its end, or, where the file is written in place
// through the journal, a group of statements. The students whose writes may
// not be in the file yet are kept here; when the commit fails, none of their
// statements is in the file, and each of them is reported as a failed student
// and taken out of the counts.
class OpenCommit {
  public:
    OpenCommit(TransferContext& ctx, PassCounters& counters, QString logFolder)
        : ctx_(ctx), counters_(counters), logFolder_(std::move(logFolder)) {}

    // Before a student's step.
    void BeginStudent() {
        seen_ = ctx_.ADOConnection2->CommitCounts();
        counted_ = counters_;
    }

    // After it went through: a commit written meanwhile holds every earlier
    // student (this one's last statement may be in the next group, so it is
    // kept).
    void StudentDone(const StudentStep& step, int row) {
        const platform::CommitCounts now = ctx_.ADOConnection2->CommitCounts();
        if (now.written != seen_.written) {
            open_ = OpenStudents();
        }
        open_.append({row, step.cardNumberText, counters_.inserted != counted_.inserted,
                      counters_.modified != counted_.modified});
    }

    // After it failed with `cause`: when a commit was lost meanwhile (the
    // step's last event, as the loss raises), the students of the lost group
    // failed too; a commit written before that holds the earlier ones.
    void StudentFailed(const QString& cause) {
        const platform::CommitCounts now = ctx_.ADOConnection2->CommitCounts();
        if (now.written != seen_.written) {
            open_ = OpenStudents();
        }
        if (now.lost != seen_.lost) {
            Lost(cause);
        }
    }

    // Ends the open group before a box waits for a person: in place, its
    // commit (the file's lock is not held meanwhile); into the copy, its
    // pages and, before them, the flush of the card numbers they carry.
    void EndGroup() {
        const platform::CommitCounts before = ctx_.ADOConnection2->CommitCounts();
        try {
            ctx_.ADOConnection2->CommitGroup();
            if (ctx_.ADOConnection2->CommitCounts().written != before.written) {
                open_ = OpenStudents();
            }
        } catch (const std::exception& e) {
            Lost(CauseOf(e));
        }
    }

    // Commits everything before the pass's closing steps.
    void Commit() {
        try {
            ctx_.ADOConnection2->CommitPending();
            open_ = OpenStudents();
        } catch (const std::exception& e) {
            Lost(CauseOf(e));
        }
    }

  private:
    // What a report needs of each student whose writes may not be in the
    // file yet (through a copy, that is every student of the pass so far),
    // one packed row each: the student's row, the card number issued, and
    // whether it was counted as inserted or modified. The rest is read again
    // from the student dataset, which is open until the pass's closing steps.
    static jet::PackedRows OpenStudents() { return jet::PackedRows(4); }
    struct Student {
        QString reference;
        QString values;  // FailureValues
        int row = 0;
        bool inserted = false;
        bool modified = false;
    };

    void Lost(const QString& cause) {
        jet::PackedRows lost = OpenStudents();
        std::swap(lost, open_);
        platform::TADOQuery& students = *ctx_.ADOQuery1;
        struct Back {
            platform::TADOQuery& students;
            const platform::TADOQuery::TBookmark mark;
            ~Back() {
                if (students.Active()) {
                    students.GotoBookmark(mark);
                }
            }
        } back{students, students.GetBookmark()};
        for (size_t i = 0; i < lost.size(); ++i) {
            const std::vector<QVariant> v = lost.row(i);
            StudentRecord record;
            students.setRecNo(v[0].toInt());
            ReadStudentRecord(students, record);
            const Student s{record.reference, FailureValues(record, v[1].toString()), v[0].toInt(),
                            v[2].toBool(), v[3].toBool()};
            if (s.inserted) {
                --counters_.inserted;
                ctx_.panel->ShowCounter(Counter::NewRecords, counters_.inserted);
            }
            if (s.modified) {
                --counters_.modified;
                ctx_.panel->ShowCounter(Counter::ChangedRecords, counters_.modified);
            }
            ReportFailedStudent(ctx_, s.reference, s.values, s.row, cause, logFolder_);
        }
    }

    TransferContext& ctx_;
    PassCounters& counters_;
    const QString logFolder_;
    platform::CommitCounts seen_;
    PassCounters counted_;
    jet::PackedRows open_ = OpenStudents();
};

}  // namespace

bool LocateCard(TransferContext& ctx, const QString& value, const QString& column) {
    return ctx.ADOQuery2->Locate(column, value, platform::loCaseInsensitive);
}

QString CardLockWaitText(const QString& database, std::chrono::milliseconds waited,
                         std::chrono::milliseconds bound) {
    const auto seconds = [](std::chrono::milliseconds m) {
        return QString::number((m.count() + 500) / 1000);
    };
    return QStringLiteral("Waiting for the card database %1: another program holds it (%2 of %3 s)")
        .arg(database, seconds(waited), seconds(bound));
}

void UpdateVelmora(TransferContext& ctx) {
    platform::AppServices& services = *ctx.services;
    StatusPanel& panel = *ctx.panel;

    const QString logFolder = QDir::currentPath();
    try {
        settings::getregkeys(*ctx.registry, *ctx.fields);
    } catch (const std::exception& failure) {
        // The failure goes on to the report of unhandled failures, whose box
        // shows its fixed text; where it comes from is said here.
        services.WriteDiagnostic(
            QStringLiteral("the settings were not loaded from the registry (%1): ")
                .arg(ctx.registry->file()) +
            CauseOf(failure));
        throw;
    }
    const QString cardDatabase = ctx.fields->datalocation + QStringLiteral("Patron.mdb");
    ctx.ADOConnection2->setConnectionString(
        QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + cardDatabase +
        QStringLiteral(";Persist Security Info=False"));
    // Another program's lock on the card database is met at its opening,
    // once the run lock is had (so that another Tellavo run is named as
    // such) and before anything is read, issued or written: it is waited for
    // a bounded time, said on status line 3, and then a connection failure.
    // Met again at a write later in the pass, it is waited for the same way
    // and then fails that write as any other failure of the student's step.
    // The connection keeps the wait as long as it is open: it holds only what
    // outlives the pass (the window's panel and services).
    const auto waitShown = std::make_shared<bool>(false);
    platform::FileAccess cardFiles = ctx.ADOConnection2->fileAccess();
    cardFiles.lockWait = os::LockWait::upTo(ctx.cardLockWait);
    cardFiles.lockWait.waiting = [panel = ctx.panel, services = ctx.services, waitShown,
                                  cardDatabase,
                                  bound = ctx.cardLockWait](std::chrono::milliseconds waited) {
        panel->ShowWaiting(StatusLine::Line3, CardLockWaitText(cardDatabase, waited, bound));
        *waitShown = true;
        services->ProcessMessages();
    };
    // During the pass no other program may open the card database for
    // writing (where the system has such sharing rules), and one that has it
    // open for writing already makes the opening fail before anything is
    // written: Jet keeps its own cache of the file's pages.
    cardFiles.denyOtherWriters = true;
    ctx.ADOConnection2->setFileAccess(cardFiles);
    const auto endWaitShown = [&] {
        if (*waitShown) {
            panel.ShowWaiting(StatusLine::Line3, QString());
            *waitShown = false;
        }
    };
    bool connected = true;
    try {
        ctx.ADOConnection2->setConnected(true);
    } catch (const std::exception& failure) {
        connected = false;
        services.WriteDiagnostic(QStringLiteral("the card database could not be opened: ") +
                                 CauseOf(failure));
    }
    endWaitShown();
    if (!connected) {
        services.ShowError(kCardDatabaseFailedText);
        services.Terminate();
    }
    // One pass at a time per card database, from before Details is read to
    // after the card database is closed. A run that finds another one at work
    // writes nothing: no card, no card number, no log line.
    RunLock runLock;
    QString refused;
    try {
        RunHolder other;
        runLock = RunLock::take(cardDatabase, &other);
        if (!runLock.held()) {
            refused = RunLockTakenText(cardDatabase, other);
        }
    } catch (const RunLockReadOnlyError& failure) {
        // Nothing can be written there by this run or another: the pass goes
        // on, and each student it cannot write is reported as usual.
        services.WriteDiagnostic(QString::fromStdString(failure.what()) +
                                 QStringLiteral("; the run goes on without it, as nothing can "
                                                "write the card database there."));
    } catch (const RunLockError& failure) {
        refused = QString::fromStdString(failure.what());
    }
    if (!refused.isEmpty()) {
        ctx.ADOConnection2->setConnected(false);
        services.ShowError(refused);
        services.Terminate();
    }
    bool lockFree = true;
    try {
        ctx.ADOConnection2->AwaitLockFree();
    } catch (const std::exception& failure) {
        lockFree = false;
        services.WriteDiagnostic(QStringLiteral("the card database could not be opened: ") +
                                 CauseOf(failure));
    }
    endWaitShown();
    if (!lockFree) {
        ctx.ADOConnection2->setConnected(false);
        runLock.release();
        services.ShowError(kCardDatabaseFailedText);
        services.Terminate();
    }
    // A Details that the engine refuses to write (another sort order, rules
    // it cannot read, a damaged table, a relationship it cannot keep) would
    // fail every student, each with a card number used up: the run ends here
    // instead, as when the card database cannot be opened, having issued and
    // written nothing.
    QString refusal;
    try {
        refusal = ctx.ADOConnection2->WriteRefusal(QStringLiteral("Details"));
    } catch (const std::exception& failure) {
        refusal = CauseOf(failure);
    }
    if (!refusal.isEmpty()) {
        services.WriteDiagnostic(QStringLiteral("the card database '") + cardDatabase +
                                 QStringLiteral("' cannot take cards, so nothing was "
                                                "transferred: ") +
                                 refusal);
        ctx.ADOConnection2->setConnected(false);
        runLock.release();
        services.ShowError(kCardDatabaseFailedText);
        services.Terminate();
    }
    // The card database groups statements into commits: a card number must
    // be in the registry file on disk before a commit carries it. The
    // counter's writes stay in memory and are written to the registry file
    // once per commit, durably, just before it (the connection's
    // before-commit step).
    settings::Registry& registry = *ctx.registry;
    // Whatever way the pass ends, the numbers issued are written and the
    // connection no longer calls back into it.
    struct DeferredSyncs {
        settings::Registry& r;
        platform::TADOConnection& cards;
        ~DeferredSyncs() {
            try {
                r.SyncPending();
            } catch (const std::exception&) {
            }
            r.DeferWrites(false);
            if (cards.Connected()) {
                cards.SetBeforeCommit({});
                cards.SetNotice({});
            }
        }
    } deferred{registry, *ctx.ADOConnection2};
    registry.DeferWrites(true);
    ctx.ADOConnection2->SetBeforeCommit([&registry] { registry.SyncPending(); });
    // The card database is written into a copy put in place at the end; where
    // it cannot be, standard error says why, once.
    ctx.ADOConnection2->SetNotice(
        [&services](const QString& text) { services.WriteDiagnostic(text); });
    panel.MarkDone(StatusLine::Line3, QStringLiteral(" - Connected "));
    panel.PutInProgress(StatusLine::Line4);

    PassCounters counters;
    ctx.ADOQuery1->First();
    ctx.ADOQuery2->setSQL(kCardQuery);
    ctx.ADOQuery2->Open();
    // The card numbers on cards, read with Details and kept in step with the
    // pass's inserts and updates.
    CardNumbersOnCards cardNumbers;
    if (cardNumbers.Read(*ctx.ADOQuery2)) {
        ctx.cardNumbers = &cardNumbers;
    }
    struct Forget {
        TransferContext& ctx;
        ~Forget() { ctx.cardNumbers = nullptr; }
    } forget{ctx};
    const int students = ctx.ADOQuery1->RecordCount();
    qint32 progressStep = 0;
    if (students != 0) {
        progressStep = std::abs(100 / students);
    }

    OpenCommit commit(ctx, counters, logFolder);
    int row = 0;
    while (!ctx.ADOQuery1->Eof()) {
        StudentStep step;  // every text empty
        ++row;
        commit.BeginStudent();
        try {
            TransferStudent(ctx, step, counters);
            commit.StudentDone(step, row);
        } catch (const std::exception& failure) {
            // A row begun for this student and not written is dropped, so that
            // the next lookup neither writes it half-made nor fails on it.
            if (ctx.ADOQuery2->Pending()) {
                ctx.ADOQuery2->Cancel();
            }
            const QString cause = CauseOf(failure);
            commit.StudentFailed(cause);
            // Before the box waits for a person. The pass's copy is put in
            // place only at its end, so the file keeps this pass's earlier
            // writes out until then.
            commit.EndGroup();
            // The box and the log line name the student only; the cause goes
            // to the diagnostic output, before the log, which may fail too.
            ReportFailedStudent(ctx, step, row, cause, logFolder);
        }
        // Outside the student's failure handling: a failing move to the next
        // row would otherwise repeat the same student for ever.
        ctx.ADOQuery1->Next();
        endWaitShown();
        panel.AdvanceProgress(progressStep);
        services.ProcessMessages();
    }

    commit.Commit();
    ctx.ADOQuery1->Close();
    ctx.ADOQuery2->Close();
    ctx.ADOQuery3->Close();
    ctx.ADOConnection1->setConnected(false);
    ctx.ADOConnection2->setConnected(false);
    runLock.release();
    if (ctx.result != nullptr) {
        ctx.result->completed = true;
        ctx.result->inserted = counters.inserted;
        ctx.result->modified = counters.modified;
    }
    services.ShowInformation(
        QStringLiteral("Update complete, ") + QString::number(counters.inserted) +
        QStringLiteral(" new Records Inserted, ") + QString::number(counters.modified) +
        QStringLiteral(" Records Modified"));
    services.Terminate();
}

}  // namespace tellavo::transfer
