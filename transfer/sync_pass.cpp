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

enum class Match { None, ByReference, ByCandidateNumber };

Match MatchCard(TransferContext& ctx, const CardKeys& keys) {
    if (LocateCard(ctx, keys.reference.value, keys.reference.column)) {
        return Match::ByReference;
    }
    if (keys.candidateNumber &&
        LocateCard(ctx, keys.candidateNumber->value, keys.candidateNumber->column)) {
        return Match::ByCandidateNumber;
    }
    return Match::None;
}

// A located card: read once, judged, written with one card update statement
// (after its re-keying where it was found by candidate number; that runs
// first, and stays done when the step fails later).
void UpdateExistingCard(TransferContext& ctx, StudentStep& step, const CardKeys& keys, Match match,
                        PassCounters& counters) {
    const StudentRecord& s = step.student;
    if (match == Match::ByCandidateNumber) {
        RunCardStatement(ctx, keys.rekey);
    }
    // The located row shows the card as the pass opened it: after a re-keying
    // its field1 still holds the old reference, and the queue rule sees the
    // stored card number even when a number is issued next.
    const CardRecord card = ReadCard(*ctx.ADOQuery2, *ctx.fields);
    const CardJudgement judged = JudgeCard(card, s, *ctx.fields);
    const bool queueit = QueueFlag(ctx, judged.queue);
    std::optional<QString> issued;
    if (judged.numberDue) {
        issued = step.cardNumberText = IssueCardNumber(ctx);
    }
    RunCardStatement(ctx, CardUpdateStatement(s, issued, queueit));
    if (issued && ctx.cardNumbers != nullptr) {
        ctx.cardNumbers->Add(*issued);
    }
    if (judged.changed) {
        ++counters.modified;
    }
    ctx.panel->ShowCounter(Counter::ChangedRecords, counters.modified);
}

QString Column(const char* name) {
    return QString::fromLatin1(name);
}

// A new card, written as one row. The row is begun with the student's texts
// before a number is issued, so that a Details lacking one of them uses up
// no number; the queue rule's photo test reads the row, then current.
void InsertNewCard(TransferContext& ctx, StudentStep& step, PassCounters& counters) {
    platform::TADOQuery& cards = *ctx.ADOQuery2;
    CardRecord card;  // nothing ordered, nothing queued yet
    card.values = step.student;
    cards.Insert();
    for (const StudentField* f : InCardOrder()) {
        if (f->form != Form::Flag) {
            cards.FieldByName(Column(f->card)).setAsString(card.values.*f->text);
        }
    }
    const bool issued = ctx.fields->autogeneratebarcode;
    if (issued) {
        card.cardNumberText = step.cardNumberText = IssueCardNumber(ctx);
        cards.FieldByName(Column(kCardNumberColumn)).setAsString(card.cardNumberText);
    }
    for (const StudentField* f : InCardOrder()) {
        if (f->form == Form::Flag) {
            cards.FieldByName(Column(f->card)).setAsBoolean(card.values.*f->flag);
        }
    }
    cards.FieldByName(Column(kParentConsentColumn)).setAsBoolean(true);
    cards.FieldByName(Column(kQueuedColumn))
        .setAsBoolean(QueueFlag(ctx, QueueRule(*ctx.fields, card)));
    cards.Post();
    if (issued && ctx.cardNumbers != nullptr) {
        ctx.cardNumbers->Add(card.cardNumberText);
    }
    ++counters.inserted;
    ctx.panel->ShowCounter(Counter::NewRecords, counters.inserted);
}

// One student: read, matched to a card, which is updated or made.
void TransferStudent(TransferContext& ctx, StudentStep& step, PassCounters& counters) {
    ReadStudentRecord(*ctx.ADOQuery1, step.student);
    const CardKeys keys = KeysOf(step.student);
    const Match match = MatchCard(ctx, keys);
    if (match == Match::None) {
        InsertNewCard(ctx, step, counters);
    } else {
        UpdateExistingCard(ctx, step, keys, match, counters);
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

// Another program's lock on the card database is met at its opening, once
// the run lock is had (so that another Tellavo run is named as such) and
// before anything is read, issued or written: it is waited for a bounded
// time, said on status line 3, and then a connection failure. Met again at a
// write later in the pass, it is waited for the same way and then fails that
// write as any other failure of the student's step. The connection keeps the
// wait as long as it is open: it holds only what outlives the pass (the
// window's panel and services).
class LockWaitShown {
  public:
    LockWaitShown(TransferContext& ctx, const QString& cardDatabase) : panel_(*ctx.panel) {
        platform::FileAccess cardFiles = ctx.ADOConnection2->fileAccess();
        cardFiles.lockWait = os::LockWait::upTo(ctx.cardLockWait);
        cardFiles.lockWait.waiting = [panel = ctx.panel, services = ctx.services, shown = shown_,
                                      cardDatabase,
                                      bound = ctx.cardLockWait](std::chrono::milliseconds waited) {
            panel->ShowWaiting(StatusLine::Line3, CardLockWaitText(cardDatabase, waited, bound));
            *shown = true;
            services->ProcessMessages();
        };
        // During the pass no other program may open the card database for
        // writing (where the system has such sharing rules), and one that
        // has it open for writing already makes the opening fail before
        // anything is written: Jet keeps its own cache of the file's pages.
        cardFiles.denyOtherWriters = true;
        ctx.ADOConnection2->setFileAccess(cardFiles);
    }

    // Gives status line 3 back once a wait is over.
    void End() {
        if (*shown_) {
            panel_.ShowWaiting(StatusLine::Line3, QString());
            *shown_ = false;
        }
    }

  private:
    StatusPanel& panel_;
    std::shared_ptr<bool> shown_ = std::make_shared<bool>(false);
};

// A phase failure: the card database closed, the run lock given back, the
// error box, the end of the program (Terminate does not return).
void EndPass(TransferContext& ctx, const QString& text, RunLock* runLock) {
    ctx.ADOConnection2->setConnected(false);
    if (runLock != nullptr) {
        runLock->release();
    }
    ctx.services->ShowError(text);
    ctx.services->Terminate();
}

void LoadSettings(TransferContext& ctx) {
    try {
        settings::getregkeys(*ctx.registry, *ctx.fields);
    } catch (const std::exception& failure) {
        // The failure goes on to the report of unhandled failures, whose box
        // shows its fixed text; where it comes from is said here.
        ctx.services->WriteDiagnostic(
            QStringLiteral("the settings were not loaded from the registry (%1): ")
                .arg(ctx.registry->file()) +
            CauseOf(failure));
        throw;
    }
}

// The card database in datalocation, given to the connection; its path.
QString SetCardConnectionString(TransferContext& ctx) {
    const QString cardDatabase = ctx.fields->datalocation + QStringLiteral("Patron.mdb");
    ctx.ADOConnection2->setConnectionString(
        QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + cardDatabase +
        QStringLiteral(";Persist Security Info=False"));
    return cardDatabase;
}

// Opens the card database, or the program ends.
void ConnectCardDatabase(TransferContext& ctx, LockWaitShown& wait) {
    bool connected = true;
    try {
        ctx.ADOConnection2->setConnected(true);
    } catch (const std::exception& failure) {
        connected = false;
        ctx.services->WriteDiagnostic(QStringLiteral("the card database could not be opened: ") +
                                      CauseOf(failure));
    }
    wait.End();
    if (!connected) {
        ctx.services->ShowError(kCardDatabaseFailedText);
        ctx.services->Terminate();
    }
}

// One pass at a time per card database, from before Details is read to after
// the card database is closed. A run that finds another one at work writes
// nothing: no card, no card number, no log line; the program ends.
RunLock TakeRunLock(TransferContext& ctx, const QString& cardDatabase) {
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
        ctx.services->WriteDiagnostic(
            QString::fromStdString(failure.what()) +
            QStringLiteral("; the run goes on without it, as nothing can write the card "
                           "database there."));
    } catch (const RunLockError& failure) {
        refused = QString::fromStdString(failure.what());
    }
    if (!refused.isEmpty()) {
        EndPass(ctx, refused, nullptr);
    }
    return runLock;
}

// Waits out another program's lock on the card database, or the program ends.
void AwaitCardLockFree(TransferContext& ctx, LockWaitShown& wait, RunLock& runLock) {
    bool lockFree = true;
    try {
        ctx.ADOConnection2->AwaitLockFree();
    } catch (const std::exception& failure) {
        lockFree = false;
        ctx.services->WriteDiagnostic(QStringLiteral("the card database could not be opened: ") +
                                      CauseOf(failure));
    }
    wait.End();
    if (!lockFree) {
        EndPass(ctx, kCardDatabaseFailedText, &runLock);
    }
}

// A Details that the engine refuses to write (another sort order, rules it
// cannot read, a damaged table, a relationship it cannot keep) would fail
// every student, each with a card number used up: the run ends here instead,
// as when the card database cannot be opened, having issued and written
// nothing.
void RefuseUnwritableDetails(TransferContext& ctx, const QString& cardDatabase, RunLock& runLock) {
    QString refusal;
    try {
        refusal = ctx.ADOConnection2->WriteRefusal(QStringLiteral("Details"));
    } catch (const std::exception& failure) {
        refusal = CauseOf(failure);
    }
    if (!refusal.isEmpty()) {
        ctx.services->WriteDiagnostic(
            QStringLiteral("the card database '") + cardDatabase +
            QStringLiteral("' cannot take cards, so nothing was transferred: ") + refusal);
        EndPass(ctx, kCardDatabaseFailedText, &runLock);
    }
}

// The card database groups statements into commits: a card number must be
// in the registry file on disk before a commit carries it. While this lives,
// the counter's writes stay in memory and are written to the registry file
// once per commit, durably, just before it (the connection's before-commit
// step). Whatever way the pass ends, the numbers issued are written and the
// connection no longer calls back into the pass.
class CounterWritesDeferred {
  public:
    explicit CounterWritesDeferred(TransferContext& ctx)
        : registry_(*ctx.registry), cards_(*ctx.ADOConnection2) {
        registry_.DeferWrites(true);
        cards_.SetBeforeCommit([&registry = registry_] { registry.SyncPending(); });
        // The card database is written into a copy put in place at the end;
        // where it cannot be, standard error says why, once.
        cards_.SetNotice(
            [services = ctx.services](const QString& text) { services->WriteDiagnostic(text); });
    }
    CounterWritesDeferred(const CounterWritesDeferred&) = delete;
    CounterWritesDeferred& operator=(const CounterWritesDeferred&) = delete;

    ~CounterWritesDeferred() {
        try {
            registry_.SyncPending();
        } catch (const std::exception&) {
        }
        registry_.DeferWrites(false);
        if (cards_.Connected()) {
            cards_.SetBeforeCommit({});
            cards_.SetNotice({});
        }
    }

  private:
    settings::Registry& registry_;
    platform::TADOConnection& cards_;
};

// The card numbers on cards, read with Details and kept in step with the
// pass's inserts and updates while this lives.
class CardNumbersInPass {
  public:
    explicit CardNumbersInPass(TransferContext& ctx) : ctx_(ctx) {
        if (numbers_.Read(*ctx.ADOQuery2)) {
            ctx.cardNumbers = &numbers_;
        }
    }
    CardNumbersInPass(const CardNumbersInPass&) = delete;
    CardNumbersInPass& operator=(const CardNumbersInPass&) = delete;
    ~CardNumbersInPass() { ctx_.cardNumbers = nullptr; }

  private:
    TransferContext& ctx_;
    CardNumbersOnCards numbers_;
};

// The bar's step after each student: 100 divided by their number, none for
// no students (and 0 past 100 of them).
qint32 ProgressStep(int students) {
    return students == 0 ? 0 : std::abs(100 / students);
}

// Every student of the student dataset, one step each; a failed one is
// logged and reported, and the pass goes on. Commits what is left at the end.
PassCounters TransferStudents(TransferContext& ctx, const QString& logFolder, LockWaitShown& wait) {
    PassCounters counters;
    ctx.ADOQuery1->First();
    ctx.ADOQuery2->setSQL(kCardQuery);
    ctx.ADOQuery2->Open();
    const CardNumbersInPass cardNumbers(ctx);
    const qint32 progressStep = ProgressStep(ctx.ADOQuery1->RecordCount());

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
        wait.End();
        ctx.panel->AdvanceProgress(progressStep);
        ctx.services->ProcessMessages();
    }
    commit.Commit();
    return counters;
}

void ClosePass(TransferContext& ctx, RunLock& runLock) {
    ctx.ADOQuery1->Close();
    ctx.ADOQuery2->Close();
    ctx.ADOQuery3->Close();
    ctx.ADOConnection1->setConnected(false);
    ctx.ADOConnection2->setConnected(false);
    runLock.release();
}

void ShowSummary(TransferContext& ctx, const PassCounters& counters) {
    if (ctx.result != nullptr) {
        ctx.result->completed = true;
        ctx.result->inserted = counters.inserted;
        ctx.result->modified = counters.modified;
    }
    ctx.services->ShowInformation(
        QStringLiteral("Update complete, ") + QString::number(counters.inserted) +
        QStringLiteral(" new Records Inserted, ") + QString::number(counters.modified) +
        QStringLiteral(" Records Modified"));
    ctx.services->Terminate();
}

}  // namespace

bool LocateCard(TransferContext& ctx, const QString& value, const QString& column) {
    return ctx.ADOQuery2->Locate(column, value, platform::loCaseInsensitive);
}

CardRecord ReadCard(platform::TADOQuery& cards, const settings::VelmoraSettings& fields) {
    const auto column = [&cards](const char* name) { return cards.FieldByName(Column(name)); };
    CardRecord card;
    for (const StudentField* f : InCardOrder()) {
        if (f->form == Form::Flag) {
            card.values.*f->flag = column(f->card).AsBoolean();
        } else {
            card.values.*f->text = column(f->card).AsString();
        }
    }
    card.cardNumberText = column(kCardNumberColumn).AsString();
    if (QueueRuleReadsDateOrdered(fields)) {
        card.dateOrdered = column(kDateOrderedColumn).AsString();
    }
    if (QueueRuleKeepsStoredFlag(fields, card.dateOrdered)) {
        card.queued = column(kQueuedColumn).AsBoolean();
    }
    return card;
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
    const QString logFolder = errorlog::CurrentFolder();
    LoadSettings(ctx);
    const QString cardDatabase = SetCardConnectionString(ctx);
    LockWaitShown wait(ctx, cardDatabase);
    ConnectCardDatabase(ctx, wait);
    RunLock runLock = TakeRunLock(ctx, cardDatabase);
    AwaitCardLockFree(ctx, wait, runLock);
    RefuseUnwritableDetails(ctx, cardDatabase, runLock);
    const CounterWritesDeferred deferred(ctx);
    ctx.panel->MarkDone(StatusLine::Line3, QStringLiteral(" - Connected "));
    ctx.panel->PutInProgress(StatusLine::Line4);
    const PassCounters counters = TransferStudents(ctx, logFolder, wait);
    ClosePass(ctx, runLock);
    ShowSummary(ctx, counters);
}

}  // namespace tellavo::transfer
