// The Connect action: connect to the student database, run the student query,
// then hand over to the synchronisation pass.
#include "transfer/transfer.h"

namespace tellavo::transfer {

using platform::TCursor;

const QString kStudentConnectionFailedText =
    QStringLiteral("There has Been an Error Connecting to Your Student Database");
const QString kStudentQueryFailedText =
    QStringLiteral("There has Been an error opening the Query ");
const QString kCardDatabaseFailedText = QStringLiteral(
    "Error Connecting to Velmora Database, Please ensure Velmora had been installed Correctly ");

const QString kStudentQuery = QStringLiteral(
    "SELECT stu.stulegalsurname, stu.stufirstname, stu.stusecondname, "
    "stu.stuthirdname,stu.studob,stu.stuaddrecid, stu.stureference, stu.stuexamcandno, "
    "udi.smartriderphoto,udi.stuusturecid, udi.smartriderpermission, addr.addline1, addr.addline2, "
    " addr.addline3,  addr.addline4, addr.addtown, addr.addpostcode,yr.yrgdesc from fStudent stu, "
    "faddress addr, fstudentudi udi, fyeargroup yr where fstudent.sturollstatus in ('C','E','A') "
    "and addr.addrecid = stu.stuaddrecid and udi.smartriderpermission = -1 and udi.stuusturecid = "
    "stu.sturecid and yr.yrgrecid = stu.stuncyeargrouprecid");

void Button1Click(TransferContext& ctx) {
    StatusPanel& panel = *ctx.panel;
    platform::AppServices& services = *ctx.services;

    panel.ShowPanel();
    panel.PutInProgress(StatusLine::Line1);
    services.SetCursor(TCursor::crSQLWait);
    services.ProcessMessages();

    bool connected = true;
    try {
        if (!ctx.ADOConnection1->Connected()) {
            ctx.ADOConnection1->setConnected(true);
            ctx.ADOQuery1->Close();
        }
    } catch (const std::exception& failure) {
        connected = false;
        // The driver's own words; failures of the dataset layer never hold the password.
        services.WriteDiagnostic(QStringLiteral("the student database could not be reached: ") +
                                 QString::fromStdString(failure.what()));
    }
    if (!connected) {
        services.ShowError(kStudentConnectionFailedText);
        services.Terminate();
    }

    bool opened = true;
    try {
        panel.MarkDone(StatusLine::Line1, QStringLiteral(" - Connected"));
        panel.PutInProgress(StatusLine::Line2);
        services.ProcessMessages();
        ctx.ADOQuery1->setSQL(ctx.studentQuery.isEmpty() ? kStudentQuery : ctx.studentQuery);
        ctx.ADOQuery1->Open();
        panel.MarkDone(StatusLine::Line2, QStringLiteral(" - Data Collected, ") +
                                              QString::number(ctx.ADOQuery1->RecordCount()) +
                                              QStringLiteral(" Records gathered"));
        panel.PutInProgress(StatusLine::Line3);
    } catch (const std::exception& failure) {
        opened = false;
        services.WriteDiagnostic(QStringLiteral("the student query failed: ") +
                                 QString::fromStdString(failure.what()));
    }
    if (!opened) {
        services.ShowError(kStudentQueryFailedText);
        services.Terminate();
    }

    UpdateVelmora(ctx);
    services.SetCursor(TCursor::crDefault);
}

}  // namespace tellavo::transfer
