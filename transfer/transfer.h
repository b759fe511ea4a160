// The transfer: the Connect action (student extraction) and the
// synchronisation pass, with card numbers and the print-queue rule. The main
// window owns everything a run uses and hands it here as a TransferContext;
// its published methods (Button1Click, UpdateVelmora, checkqueued, ...) call
// the functions below.
//
// Failures: a phase that fails as a whole (student database, student query,
// card database, the card database's run lock held by another run or not to
// be had, see run_lock.h; a lock another program holds on the card database
// past TransferContext::cardLockWait is a card database failure) is shown in an error box and ends
// the program through AppServices::Terminate, which throws ProgramTerminated. A failed student is
// logged to query.log in the current directory, reported, and passed over.
// The boxes and the log keep their fixed texts; the failure's own text (with
// the student's reference) goes to AppServices::WriteDiagnostic. Any other
// failure propagates to the caller unchanged, for the window's report of
// unhandled failures. Nothing here prints.
//
// Thread: the program's one thread. Pointers in the context must outlive the call.
#pragma once

#include "platform/app_services.h"
#include "platform/dataset.h"
#include "platform/folded_texts.h"
#include "settings/registry.h"
#include "settings/velmora_settings.h"
#include "transfer/card_record.h"
#include "transfer/status_panel.h"

#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <stdexcept>

namespace tellavo::transfer {

// The card numbers on the cards of the card database, capitals aside: field10
// of every row of the card-record dataset (those it read and those the pass
// inserted through it, looked up in the dataset's own key map), and every
// number the pass's card update statements put on a card, so that "already
// on a card" is one look-up.
class CardNumbersOnCards {
  public:
    // Takes the dataset, which stays open while numbers are looked up;
    // leaves its first row current. false when it has no field10 column.
    bool Read(platform::TADOQuery& cards);
    void Add(const QString& cardNumberText);
    bool Contains(const QString& cardNumberText) const;

  private:
    platform::TADOQuery* cards_ = nullptr;
    platform::FoldedTexts added_;  // on cards only through update statements
};

// What became of a pass, for a caller that reports it other than by the
// summary box (the unattended run's exit status).
struct PassResult {
    bool completed = false;  // the pass reached its summary
    qint32 inserted = 0;
    qint32 modified = 0;
    int failedStudents = 0;  // students reported as not transferred
};

// The main window's components and fields that a run uses.
struct TransferContext {
    platform::TADOConnection* ADOConnection1 = nullptr;  // student database
    platform::TADOQuery* ADOQuery1 = nullptr;            // student dataset
    platform::TADOConnection* ADOConnection2 = nullptr;  // card database
    platform::TADOQuery* ADOQuery2 = nullptr;            // card-record dataset
    platform::TADOQuery* ADOQuery3 = nullptr;            // card-update command
    settings::VelmoraSettings* fields = nullptr;         // settings fields of the window
    settings::Registry* registry = nullptr;
    StatusPanel* panel = nullptr;
    platform::AppServices* services = nullptr;
    // During the pass: the card numbers on cards. Elsewhere (null) the
    // card-record dataset is asked.
    CardNumbersOnCards* cardNumbers = nullptr;
    // Optional: told every statement the card-update command is about to run,
    // exactly as it is sent.
    std::function<void(const QString&)> statementSent;
    // The statement sent to the student database; empty sends kStudentQuery.
    QString studentQuery;
    // Optional: filled in as the pass goes.
    PassResult* result = nullptr;
    // How long the pass waits for a lock another program holds on the card
    // database, at its opening and at each write, before it gives up.
    std::chrono::milliseconds cardLockWait{std::chrono::seconds(30)};
};

// What status line 3 says while the pass waits `waited` for another
// program's lock on the card database `database`.
QString CardLockWaitText(const QString& database, std::chrono::milliseconds waited,
                         std::chrono::milliseconds bound);

// A failure of the transfer itself (not of a database or the settings store).
class TransferError : public std::runtime_error {
  public:
    explicit TransferError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// The fixed texts the transfer shows.
extern const QString kStudentConnectionFailedText;
extern const QString kStudentQueryFailedText;
extern const QString kCardDatabaseFailedText;

// The student query, sent exactly as written.
extern const QString kStudentQuery;

void Button1Click(TransferContext& ctx);   // student extraction, then UpdateVelmora
void UpdateVelmora(TransferContext& ctx);  // the synchronisation pass
void checkqueued(TransferContext& ctx);  // sets ctx.fields->queueit from the current ADOQuery2 row
// The print-queue rule's end on a card the pass has judged (QueueRule): sets
// and returns ctx.fields->queueit, false where the photo test is due and no
// photo file is found. The photo test reads the photo-naming column from the
// current ADOQuery2 row, which is that card.
bool QueueFlag(TransferContext& ctx, const QueueVerdict& verdict);
// Issues the next card number from lastno and writes it back; a failure
// (lastno not an integer, the write refused or reported as not done) leaves
// no number issued to the caller. A number that a row of the open card-record
// dataset already carries in field10 (capitals aside) is passed over for the
// next one; when 10,000 numbers in a row are taken, nothing is issued and it
// fails.
QString IssueCardNumber(TransferContext& ctx);

// The card-record lookup: the card-record dataset's case-insensitive locate.
bool LocateCard(TransferContext& ctx, const QString& value, const QString& column);

// Reads the current row of the student dataset through kStudentFields, in its
// order; each member is assigned as soon as it is read, so a failure leaves
// the later ones empty. Each column is read under its name table.column, or
// under the bare column name when the result holds no column table.column but
// holds that. The photo permission is read from a boolean or bit column as it
// is, from an integer column holding 0 or 1 (or -1, the SIS's yes) as that
// flag, and from a text column by the dataset layer's text rule.
void ReadStudentRecord(platform::TADOQuery& students, StudentRecord& record);

// Reads the current row of the card-record dataset: the student's columns in
// the card's order, the card number, and what the queue rule goes on to read
// (Dateordered only where it looks at it, queued only where it keeps it), each
// column once.
CardRecord ReadCard(platform::TADOQuery& cards, const settings::VelmoraSettings& fields);

}  // namespace tellavo::transfer
