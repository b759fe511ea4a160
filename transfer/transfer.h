// The transfer: the Connect action (student extraction) and the
// synchronisation pass, with card numbers and the print-queue rule. The main
// window owns everything a run uses and hands it here as a TransferContext;
// its published methods (Button1Click, UpdateVelmora, checkqueued, ...) call
// the functions below.
//
// Thread: the program's one thread. Pointers in the context must outlive the call.
#pragma once

#include "platform/app_services.h"
#include "platform/dataset.h"
#include "settings/registry.h"
#include "settings/velmora_settings.h"
#include "transfer/status_panel.h"

#include <QString>

namespace tellavo::transfer {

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
};

// The student query, sent exactly as written.
extern const QString kStudentQuery;

void Button1Click(TransferContext& ctx);   // student extraction, then UpdateVelmora
void UpdateVelmora(TransferContext& ctx);  // the synchronisation pass
void checkqueued(TransferContext& ctx);    // sets ctx.fields->queueit from the current ADOQuery2 row
QString IssueCardNumber(TransferContext& ctx);

}  // namespace tellavo::transfer
