// The Connect action: connect to the student database, run the student query,
// then hand over to the synchronisation pass; and the reading of one student
// from the query's result.
#include "transfer/transfer.h"

#include <algorithm>
#include <vector>

namespace tellavo::transfer {

using platform::TCursor;

namespace {

// The result column read for `qualified` (table.column): that name where the
// result holds it; else the bare column name where the result holds that, as
// drivers that name their result columns by the column alone give it; else
// the qualified name, whose lookup then fails naming it.
QString StudentColumn(const platform::TADOQuery& students, const QString& qualified) {
    const std::vector<platform::ColumnMeta>& columns = students.Columns();
    const auto holds = [&columns](const QString& name) {
        return std::any_of(columns.begin(), columns.end(), [&name](const platform::ColumnMeta& c) {
            return c.name.compare(name, Qt::CaseInsensitive) == 0;
        });
    };
    if (holds(qualified)) {
        return qualified;
    }
    const QString bare = qualified.mid(qualified.indexOf(u'.') + 1);
    return holds(bare) ? bare : qualified;
}

// The photo permission: a boolean (or bit) column as it is, an integer
// column holding 0 or 1 (or the SIS's own -1 for yes) as that flag, a text
// column by the dataset layer's text rule; anything else fails as the
// dataset layer's boolean form does.
bool PhotoConsentOf(platform::TField field) {
    if (field.Kind() == platform::FieldKind::Integer) {
        const QString number = field.AsString();
        if (number.isEmpty() || number == u"0") {
            return false;  // a missing boolean is false
        }
        if (number == u"1" || number == u"-1") {
            return true;
        }
    }
    return field.AsBoolean();
}

}  // namespace

void ReadStudentRecord(platform::TADOQuery& students, StudentRecord& record) {
    const auto field = [&students](const char* column) {
        return students.FieldByName(StudentColumn(students, QString::fromLatin1(column)));
    };
    for (const StudentField& f : kStudentFields) {
        switch (f.form) {
            case Form::Text:
                record.*f.text = field(f.sis[0]).AsString();
                break;
            case Form::Names: {
                // One after the other: a failure names the first column missing.
                const QString first = field(f.sis[0]).AsString();
                const QString second = field(f.sis[1]).AsString();
                const QString third = field(f.sis[2]).AsString();
                record.*f.text = GivenNames(first, second, third);
                break;
            }
            case Form::Flag:
                record.*f.flag = PhotoConsentOf(field(f.sis[0]));
                break;
        }
    }
}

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
