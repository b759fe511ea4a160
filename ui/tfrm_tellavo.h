// The main window TFRMTellavo: the Connect button, the status panel with its
// four status lines, two counters and progress bar, the data components of the
// transfer and the settings fields. It implements the status panel the
// transfer reports on, and runs the one transfer of a program run from its
// first activation.
//
// Thread: the program's one thread. The AppServices given to the constructor
// must outlive the window.
#pragma once

#include "platform/dataset.h"
#include "settings/installation.h"
#include "settings/registry.h"
#include "settings/velmora_settings.h"
#include "transfer/status_panel.h"
#include "transfer/transfer.h"
#include "ui/qt_app_services.h"

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

namespace tellavo::ui {

class PaintThrottle;

// The start-up notice, as shown.
extern const QString kStartupNotice;

// What a run takes from the installation file besides the connection string
// and the registry file: the warning about a file every user may read, the
// statement of [sis] Statement (said on the diagnostic output when set), the
// short date form.
void ApplyInstallation(const settings::Installation& installation, platform::AppServices& services);

class TFRMTellavo : public QWidget, public transfer::StatusPanel {
    Q_OBJECT
  public:
    // The Connect action the window runs; by default transfer::Button1Click.
    using ConnectAction = std::function<void(transfer::TransferContext&)>;

    explicit TFRMTellavo(QtAppServices& services, QWidget* parent = nullptr);
    ~TFRMTellavo() override;

    // Controls, under their component names (also their object names).
    QPushButton* Button1 = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label6 = nullptr;
    QLabel* Label9 = nullptr;
    QLabel* Label10 = nullptr;
    QLabel* Label11 = nullptr;
    QLabel* Label14 = nullptr;
    QLabel* Label12 = nullptr;
    QLabel* Label15 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;

    // Data components, owned by the window and freed with it.
    std::unique_ptr<platform::TADOConnection> ADOConnection1;  // student database
    std::unique_ptr<platform::TADOQuery> ADOQuery1;            // student dataset
    std::unique_ptr<platform::TADOConnection> ADOConnection2;  // card database
    std::unique_ptr<platform::TADOQuery> ADOQuery2;            // card-record dataset
    std::unique_ptr<platform::TADOQuery> ADOQuery3;            // card-update command

    // The settings fields (datalocation, barcodeheader, ..., queueit, barcodenumber).
    settings::VelmoraSettings fields;
    // Made from the installation's registry file once the notice is accepted.
    std::unique_ptr<settings::Registry> registry;

    // The window's handlers; the work is done by transfer/ and settings/.
    void FormActivate(QObject* Sender);
    void Button1Click(QObject* Sender);
    void UpdateVelmora();
    void getregkeys();
    void checkqueued();

    // What the transfer is handed: the components, fields, panel and services.
    transfer::TransferContext Context();

    // StatusPanel
    void ShowPanel() override;
    void PutInProgress(transfer::StatusLine line) override;
    void MarkDone(transfer::StatusLine line, const QString& suffix) override;
    void ShowWaiting(transfer::StatusLine line, const QString& text) override;
    void ShowCounter(transfer::Counter counter, qint32 value) override;
    void AdvanceProgress(qint32 step) override;

    QLabel* StatusLabel(transfer::StatusLine line) const;

    // For tests and tools: replace the Connect action.
    void setConnectAction(ConnectAction action) { connectAction_ = std::move(action); }
    // The installation file read once the notice is accepted; by default
    // settings::installationFilePath() (TELLAVO_CONF, else /etc/tellavo/tellavo.conf).
    void setInstallationFile(const QString& file) { installationFile_ = file; }

    bool Running() const { return running_; }
    bool Activated() const { return activated_; }

  signals:
    // The program has been told to end: the components are already freed, the
    // window hides and frees itself; whoever runs the application's loop
    // leaves it (program entry exits with status 0).
    void programEnded();

  protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void runHandler(const std::function<void()>& handler);
    void endProgram();

    QtAppServices& services_;
    // The counters change once per student: they are painted at most 30
    // times a second (their texts are set at once). The bar moves at most
    // 100 times a pass and is painted as it moves.
    PaintThrottle* paints_ = nullptr;
    ConnectAction connectAction_;
    QString installationFile_;
    QString studentQuery_;                      // [sis] Statement; empty: the fixed student query
    std::map<QLabel*, QString> beforeWaiting_;  // what a waiting status line showed
    bool centred_ = false;
    bool noticeAccepted_ = false;
    bool connectStarted_ = false;
    bool activated_ = false;
    bool running_ = false;
    bool ended_ = false;
};

}  // namespace tellavo::ui
