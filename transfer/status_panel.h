// The operations of the main window's status panel that the transfer
// calls. Declared here so that transfer/ never includes ui/; the main window
// implements them. None of them waits for the screen.
#pragma once

#include <QString>
#include <QtGlobal>

namespace tellavo::transfer {

enum class StatusLine { Line1 = 1, Line2 = 2, Line3 = 3, Line4 = 4 };
enum class Counter { NewRecords, ChangedRecords };  // Label14, Label15

class StatusPanel {
  public:
    virtual ~StatusPanel() = default;
    virtual void ShowPanel() = 0;                     // Panel1 to front, shown
    virtual void PutInProgress(StatusLine line) = 0;  // visible, then green
    virtual void MarkDone(StatusLine line,
                          const QString& suffix) = 0;  // suffix appended, window-text colour
    virtual void ShowCounter(Counter counter, qint32 value) = 0;  // plain decimal digits
    virtual void AdvanceProgress(qint32 step) = 0;                // position kept within 0..100
    // The line shows `text` in place of what it showed (what the run waits
    // for there); an empty text gives back what it showed before.
    virtual void ShowWaiting(StatusLine line, const QString& text) = 0;
};

}  // namespace tellavo::transfer
