/*
 * Runs one transfer from start to exit status without a window. RunUnattended loads the
 * installation, builds the connections, queries and settings, and lends them to Button1Click
 * through a TransferContext. Whatever the transfer wants to show comes back through
 * UnattendedServices and NoPanel as lines on standard error. The transfer ends by calling
 * Terminate, whose exception travels back up to RunUnattended; the status is then worked out from
 * that ending and the PassResult.
 */
#include "app/unattended_run.h"

#include "log/causes_log.h"
#include "platform/dataset.h"
#include "settings/installation.h"
#include "settings/platform_registry.h"
#include "settings/registry.h"
#include "settings/velmora_settings.h"
#include "transfer/status_panel.h"
#include "transfer/transfer.h"
#include "ui/qt_app_services.h"
#include "ui/tfrm_tellavo.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <exception>
#include <memory>

namespace tellavo::app {

namespace {

// Nobody looks at a panel: the boxes' texts and the causes say what happened.
// Only a wait is said, once as it begins (a run that seems to hang says why).
class NoPanel : public transfer::StatusPanel {
  public:
    explicit NoPanel(UnattendedServices& services) : services_(services) {}
    void ShowPanel() override {}
    void PutInProgress(transfer::StatusLine) override {}
    void MarkDone(transfer::StatusLine, const QString&) override {}
    void ShowCounter(transfer::Counter, qint32) override {}
    void AdvanceProgress(qint32) override {}
    void ShowWaiting(transfer::StatusLine, const QString& text) override {
        // Texts that follow during the same wait are dropped; an empty text ends it. The sequence
        // "a", "b", "", "c" says "a" and "c".
        if (!text.isEmpty() && !waiting_) {
            services_.Say(text);
        }
        waiting_ = !text.isEmpty();
    }

  private:
    // Borrowed, so the services must outlive the panel; RunUnattended declares them first.
    UnattendedServices& services_;
    bool waiting_ = false;
};

}  // namespace

QString UnattendedLine(const QDateTime& time, const QString& runId, const QString& text) {
    return time.toString(Qt::ISODate) + QStringLiteral(" tellavo run ") + runId +
           QStringLiteral(": ") + errorlog::OneLine(text) + u'\n';
}

UnattendedServices::UnattendedServices(QString runId, QString causesFile)
    : runId_(std::move(runId)) {
    // Uses runId_, because the parameter was already moved from in the initialiser.
    causes_.setPath(causesFile, runId_);
}

void UnattendedServices::Say(const QString& text) {
    const QDateTime now = QDateTime::currentDateTime();
    // A plain local time is written without its offset in ISO format. Fixing the offset first
    // makes the line end its time with, say, +01:00.
    ui::WriteStandardError(
        UnattendedLine(now.toOffsetFromUtc(now.offsetFromUtc()), runId_, text).toLocal8Bit());
}

void UnattendedServices::ShowError(const QString& text) {
    Say(QStringLiteral("Error: ") + text);
}

void UnattendedServices::ShowInformation(const QString& text) {
    Say(QStringLiteral("Information: ") + text);
}

bool UnattendedServices::AskYesNo(const QString& text) {
    Say(QStringLiteral("Information: ") + text + QStringLiteral(" (answered Yes: unattended)"));
    return true;
}

void UnattendedServices::ProcessMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void UnattendedServices::SetCursor(platform::TCursor) {}

void UnattendedServices::WriteDiagnostic(const QString& text) {
    Say(text);
    // append answers with an empty text when the cause was written. Otherwise the reason goes
    // through Say, since calling WriteDiagnostic again would try the same file once more.
    const QString notWritten = causes_.append(text);
    if (!notWritten.isEmpty()) {
        Say(notWritten);
    }
}

void UnattendedServices::Terminate() {
    // Unwinds out of the middle of the transfer instead of leaving the process, so RunUnattended
    // can still free its components and choose a status.
    throw platform::ProgramTerminated{};
}

int RunUnattended(const QString& installationFile, const QString& runId,
                  const QString& causesFile) {
    // Built before the installation is read, so that a failure to read it can already be reported.
    UnattendedServices services(runId, causesFile);
    settings::Installation installation;
    try {
        installation = settings::loadInstallation(installationFile);
    } catch (const settings::InstallationError& failure) {
        const QString cause = QString::fromStdString(failure.what());
        services.WriteDiagnostic(cause);
        services.ShowError(cause);
        return kRunNotCompleted;
    }
    ui::ApplyInstallation(installation, services);

    // The components the main window would own, freed in the same order.
    auto ADOConnection1 =
        std::make_unique<platform::TADOConnection>(QStringLiteral("ADOConnection1"));
    auto ADOQuery1 =
        std::make_unique<platform::TADOQuery>(QStringLiteral("ADOQuery1"), ADOConnection1.get());
    auto ADOConnection2 =
        std::make_unique<platform::TADOConnection>(QStringLiteral("ADOConnection2"));
    auto ADOQuery2 =
        std::make_unique<platform::TADOQuery>(QStringLiteral("ADOQuery2"), ADOConnection2.get());
    // Shares ADOConnection2 with ADOQuery2, so that connection must outlast both queries.
    auto ADOQuery3 =
        std::make_unique<platform::TADOQuery>(QStringLiteral("ADOQuery3"), ADOConnection2.get());
    settings::VelmoraSettings fields;
    settings::Registry registry = settings::platformRegistry(installation);
    NoPanel panel(services);
    transfer::PassResult result;

    ADOConnection1->setConnectionString(installation.studentConnectionString);
    // The context holds plain pointers to the locals above and owns none of them; they all live
    // until Button1Click is over.
    transfer::TransferContext ctx;
    ctx.ADOConnection1 = ADOConnection1.get();
    ctx.ADOQuery1 = ADOQuery1.get();
    ctx.ADOConnection2 = ADOConnection2.get();
    ctx.ADOQuery2 = ADOQuery2.get();
    ctx.ADOQuery3 = ADOQuery3.get();
    ctx.fields = &fields;
    ctx.registry = &registry;
    ctx.panel = &panel;
    ctx.services = &services;
    ctx.studentQuery = installation.studentStatement;
    ctx.result = &result;

    // Becomes true only through the exception from Terminate. A transfer that simply returns, or
    // fails in another way, leaves it false.
    bool ended = false;
    try {
        transfer::Button1Click(ctx);
    } catch (const platform::ProgramTerminated&) {
        ended = true;
    } catch (const std::exception& failure) {
        // The interactive run shows this in its report of unhandled failures
        // and keeps its window open; here the run ends.
        const QString text = QString::fromStdString(failure.what());
        services.WriteDiagnostic(ui::UnhandledFailureCause(text));
        services.ShowError(ui::UnhandledFailureText(text));
    }
    // Each query is freed before the connection it points to, after a failure as well as after a
    // normal end.
    ADOQuery3.reset();
    ADOQuery2.reset();
    ADOConnection2.reset();
    ADOQuery1.reset();
    ADOConnection1.reset();
    // Both conditions are needed, because the transfer can also be terminated before the pass is
    // complete.
    if (!ended || !result.completed) {
        return kRunNotCompleted;
    }
    // A completed pass with three failed students gives status 1; with none it gives 0.
    return result.failedStudents == 0 ? kEveryStudentTransferred : kSomeStudentsFailed;
}

}  // namespace tellavo::app
