// The Qt implementation of the application and dialog services: the three
// message-box kinds, the screen cursor, processing pending window messages and
// ending the program; beside them the application's report of unhandled
// failures and the boundary every window event handler runs inside.
//
// Thread: the program's one thread (the one that runs QApplication's loop).
// The parent widget given to setBoxParent must outlive its use or be cleared.
#pragma once

#include "platform/app_services.h"

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>

namespace tellavo::ui {

// The application's title for the report of unhandled failures: the program
// file's name up to its first full stop, every character after the first in
// lower case ("TELLAVO.EXE" -> "Tellavo", "tellavo" -> "tellavo").
QString ApplicationTitle(const QString& programFilePath);
// The title of the running program (QCoreApplication::applicationFilePath()).
QString ApplicationTitle();

// A failure's own text as the report shows it: "." added when the last
// character's code is above that of "." (an empty text stays empty).
QString UnhandledFailureText(const QString& text);

// The cause line of a failure that reached the report of unhandled failures.
QString UnhandledFailureCause(const QString& text);

// A diagnostic as standard error gets it: "tellavo: ", the text with every
// line break made a blank, and one line end.
QString DiagnosticLine(const QString& text);

// Writes the bytes to standard error, in one write where the pipe takes it,
// so that lines of other writers do not come between their parts. Nowhere to
// write them is no failure: the boxes and the logs still say what failed.
void WriteStandardError(const QByteArray& bytes);

// The causes file a run appends its diagnostics to (log/causes_log.h), with
// the run's id. A file that cannot be written is not tried again in that run:
// append then returns, once, the text to say instead (why, and that the run
// goes on); otherwise it returns an empty text.
class CausesFile {
  public:
    void setPath(const QString& path, const QString& runId);
    const QString& path() const { return path_; }
    const QString& runId() const { return runId_; }
    QString append(const QString& text);

  private:
    QString path_;
    QString runId_;
    bool failed_ = false;
};

// A message box shown centred on the screen whatever its parent.
class TMessageBox : public QMessageBox {
    Q_OBJECT
  public:
    using QMessageBox::QMessageBox;

  protected:
    void showEvent(QShowEvent* event) override;
};

class QtAppServices : public platform::AppServices {
  public:
    QtAppServices() = default;
    ~QtAppServices() override;
    QtAppServices(const QtAppServices&) = delete;
    QtAppServices& operator=(const QtAppServices&) = delete;

    // The window the boxes belong to (kept above it, modal for the whole
    // application); none by default.
    void setBoxParent(QWidget* parent) { boxParent_ = parent; }
    // Each diagnostic is appended to this causes file too (none by default:
    // standard error only).
    void setCausesFile(const QString& path, const QString& runId) { causes_.setPath(path, runId); }

    void ShowError(const QString& text) override;
    void ShowInformation(const QString& text) override;
    bool AskYesNo(const QString& text) override;

    void ProcessMessages() override;
    void SetCursor(platform::TCursor cursor) override;
    // "tellavo: " and the text on one line of standard error, and the line
    // with its time in the causes file when one is set.
    void WriteDiagnostic(const QString& text) override;

    [[noreturn]] void Terminate() override;

    // The report of unhandled failures: error icon, OK, captioned with the
    // application's title, the failure's text by UnhandledFailureText.
    void ShowUnhandledFailure(const QString& text);

    // Runs one window event handler. ProgramTerminated escaping it calls
    // onTerminated (which ends the program); any std::exception is written as
    // a diagnostic (UnhandledFailureCause) and reported by
    // ShowUnhandledFailure, and the program goes on serving its window. Returns
    // false when the handler did not run to its end.
    bool RunEventHandler(const std::function<void()>& handler,
                         const std::function<void()>& onTerminated);

  private:
    QMessageBox::StandardButton showBox(QMessageBox::Icon icon, const QString& caption,
                                        const QString& text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton,
                                        QMessageBox::StandardButton escapeButton);

    QPointer<QWidget> boxParent_;
    CausesFile causes_;
    bool waitCursor_ = false;
};

}  // namespace tellavo::ui
