// The unattended run: one transfer with no start-up notice, no window and no
// message boxes, for a timer or a scheduled task (tellavo --unattended, or
// [run] Unattended=1 in tellavo.conf). It needs no display. What a box would
// say goes to standard error instead, each line with the time and the run's
// id; the causes go there as well and to the causes file; query.log is
// written as in the interactive run. The exit status tells a scheduler what
// became of the run.
//
// Thread: the thread of the QCoreApplication, which must exist.
#pragma once

#include "platform/app_services.h"
#include "ui/qt_app_services.h"

#include <QDateTime>
#include <QString>

namespace tellavo::app {

// Exit statuses of an unattended run.
constexpr int kEveryStudentTransferred = 0;  // the pass completed, no student failed
constexpr int kSomeStudentsFailed = 1;       // the pass completed, some students failed
constexpr int kRunNotCompleted = 2;  // could not start, connect or finish (the causes say why)

// "2026-12-21T08:50:01+01:00 tellavo run 1a2b3c4d: " and the text on one line.
QString UnattendedLine(const QDateTime& time, const QString& runId, const QString& text);

// The dialog services of a run nobody watches: every box's text on standard
// error ("Error: ...", "Information: ..."), no question ever asked (AskYesNo
// answers Yes and says so), the causes on standard error and in the causes
// file.
class UnattendedServices : public platform::AppServices {
  public:
    UnattendedServices(QString runId, QString causesFile);

    void ShowError(const QString& text) override;
    void ShowInformation(const QString& text) override;
    bool AskYesNo(const QString& text) override;
    void ProcessMessages() override;
    void SetCursor(platform::TCursor cursor) override;
    void WriteDiagnostic(const QString& text) override;
    [[noreturn]] void Terminate() override;

    const QString& runId() const { return runId_; }
    // One line of the run on standard error (not in the causes file).
    void Say(const QString& text);

  private:
    QString runId_;
    ui::CausesFile causes_;
};

// Runs the transfer on the installation file and returns its exit status.
// runId names the run's lines; causesFile is where the causes are appended
// (beside query.log: the current folder's tellavo-causes.log).
int RunUnattended(const QString& installationFile, const QString& runId, const QString& causesFile);

}  // namespace tellavo::app
