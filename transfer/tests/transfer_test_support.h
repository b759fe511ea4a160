// Real parts for the transfer's tests: a card database made by our engine, a
// registry file, a photo folder, and recording implementations of the two
// interfaces a test may answer itself (the dialog services and the status
// panel).
#pragma once

#include "platform/app_services.h"
#include "platform/dataset.h"
#include "testing/qt_print.h"  // readable failure output for the texts the tests compare
#include "transfer/status_panel.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace tellavo::transfer::testing {

// Records every call in order; boxes are answered OK at once.
class RecordingServices : public platform::AppServices {
  public:
    void ShowError(const QString& text) override;
    void ShowInformation(const QString& text) override;
    bool AskYesNo(const QString& text) override;
    void ProcessMessages() override;
    void SetCursor(platform::TCursor cursor) override;
    void WriteDiagnostic(const QString& text) override;  // kept in diagnostics, not in events
    [[noreturn]] void Terminate() override;

    QStringList events;  // "error: ...", "information: ...", "cursor: wait", "process", "terminate"
    QStringList boxes() const;  // only the error and information boxes
    int processed = 0;
    QStringList diagnostics;
    // Called after each ProcessMessages with the count so far (for a test that
    // acts between two students, as another program would).
    std::function<void(int processed)> onProcess;
};

// Records the panel's calls and keeps the bar's position within 0..100.
class RecordingPanel : public StatusPanel {
  public:
    void ShowPanel() override;
    void PutInProgress(StatusLine line) override;
    void MarkDone(StatusLine line, const QString& suffix) override;
    void ShowWaiting(StatusLine line, const QString& text) override;
    void ShowCounter(Counter counter, qint32 value) override;
    void AdvanceProgress(qint32 step) override;

    QStringList events;  // "show", "progress 1", "done 1: - Connected"
    std::vector<std::chrono::steady_clock::time_point> times;  // when each event came
    QStringList lineEvents;                                    // the same, without counters and bar
    int position = 0;
    qint32 newRecords = -1;
    qint32 changedRecords = -1;
    int counterUpdates = 0;
};

// A registry value as written to the registry file.
struct RegValue {
    QString subkey;  // below \Software\Halvorix\, e.g. "Velmora\fields"
    QString name;
    std::variant<QString, quint32> data;  // REG_SZ text or REG_DWORD
};

// Writes a registry file (regedit export format, UTF-8) holding these values.
void WriteRegistryFile(const QString& path, const std::vector<RegValue>& values);

// The card settings of one case; every setting the loader reads is written.
struct CardSettings {
    QString databaseDir;  // with its trailing '/'
    bool autoQueue = false;
    bool photoRequired = false;
    QString requiredCustomFields;
    bool autogenerate = false;
    QString header;
    QString footer;
    QString inc = QStringLiteral("1");
    std::optional<QString> lastno = QStringLiteral("1000");
    QString imagedir;
    QString imageNamedByField = QStringLiteral("field1");
};
std::vector<RegValue> RegistryValues(const CardSettings& settings);

// One row of Details: column name to value (QString or bool); unnamed
// columns are left to the database's defaults.
using CardRow = std::vector<std::pair<QString, QVariant>>;

// The row with each of changes put in place of its column's value, or added.
CardRow With(CardRow row, const CardRow& changes);

// Creates <folder>/Patron.mdb with the card product's Details table, holding rows.
QString MakeCardDatabase(const QString& folder, const std::vector<CardRow>& rows,
                         bool withoutPhotoConsent = false);

// The card database opened as the program opens it: ADOConnection2 on the
// Access provider, and ADOQuery2 holding Details, on its first row.
struct OpenCards {
    std::unique_ptr<platform::TADOConnection> connection;
    std::unique_ptr<platform::TADOQuery> query;
};
OpenCards OpenCardDataset(const QString& mdbPath);

// The boxes of a whole pass: one per logged failure, then the summary.
QStringList PassBoxes(const QStringList& logLines, int inserted, int modified);

// Details as read back by our engine and by mdb-export: one map per row,
// column name to text ("1"/"0" for Yes/No, "" for NULL), in row order.
using CardTable = std::vector<QMap<QString, QString>>;
CardTable ReadCardsWithEngine(const QString& mdbPath);
CardTable ReadCardsWithMdbExport(const QString& mdbPath);

// Creates an empty file (a photo) or a folder.
void MakeFile(const QString& path);
void MakeFolder(const QString& path);

}  // namespace tellavo::transfer::testing
