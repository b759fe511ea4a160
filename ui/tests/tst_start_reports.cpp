// What the program says on standard error, beside its boxes: each line as it
// is written there (one line, "tellavo: " first), the warning about an
// installation file that every user may read, once at start, and the
// installation's short date form put in force at start.
#include "platform/text_forms.h"
#include "testing/box_answerer.h"
#include "ui/tfrm_tellavo.h"

#include <QApplication>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

#include <clocale>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef _WIN32
#include <windows.h>
#endif

using tellavo::transfer::TransferContext;
using tellavo::ui::QtAppServices;
using tellavo::ui::TFRMTellavo;
using tellavo::ui::testing::Answer;
using tellavo::ui::testing::BoxAnswerer;

namespace {

// A line end on standard error: Windows' run time writes it as CR LF.
#ifdef _WIN32
const QString kEnd = QStringLiteral("\r\n");
#else
const QString kEnd = QStringLiteral("\n");
#endif

// Standard error goes to a file while this lives.
class CapturedStderr {
  public:
    CapturedStderr() {
        file_ = dir_.filePath(QStringLiteral("stderr.txt"));
        const int fd = ::open(QFile::encodeName(file_).constData(), O_WRONLY | O_CREAT, 0600);
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~CapturedStderr() { restore(); }
    // What was written, and standard error back where it was.
    QString text() {
        restore();
        QFile f(file_);
        f.open(QIODevice::ReadOnly);
        return QString::fromLocal8Bit(f.readAll());
    }

  private:
    void restore() {
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            saved_ = -1;
        }
    }
    QTemporaryDir dir_;
    QString file_;
    int saved_ = -1;
};

// An installation whose data source no odbc.ini defines, with the given
// permissions and extra lines.
QString WriteInstallation(const QTemporaryDir& dir, mode_t mode, const QByteArray& extra = {}) {
    QFile reg(dir.filePath(QStringLiteral("velmora.reg")));
    reg.open(QIODevice::WriteOnly);
    reg.write("Windows Registry Editor Version 5.00\r\n\r\n");
    reg.close();
    const QString path = dir.filePath(QStringLiteral("tellavo.conf"));
    QFile conf(path);
    conf.open(QIODevice::WriteOnly);
    conf.write(
        "[sis]\nStudentConnectionString=Provider=MSDASQL.1;Password=wxyz;"
        "Persist Security Info=True;User ID=schadm;Data Source=NoSuchTellavoSis\n"
        "[registry]\nFile=velmora.reg\n" +
        extra);
    conf.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
    return path;
}

// Starts the program's window on the installation, accepts the notice and
// runs a Connect action that does nothing; returns what standard error got.
QString StartOn(const QString& installation) {
    CapturedStderr captured;
    {
        QtAppServices services;
        BoxAnswerer answerer;
        answerer.plan(Answer::Press(Qt::Key_Return));
        QPointer<TFRMTellavo> window = new TFRMTellavo(services);
        services.setBoxParent(window);
        window->setInstallationFile(installation);
        int runs = 0;
        window->setConnectAction([&runs](TransferContext&) { ++runs; });
        window->show();
        window->activateWindow();
        if (!QTest::qWaitFor([&] { return runs > 0 && !window->Running(); }, 5000)) {
            qWarning("the Connect action did not run");
        }
        delete window.data();
    }
    return captured.text();
}

// The lines the program wrote (other parts of the process may write there too).
QStringList OurLines(const QString& text) {
    QStringList lines;
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1String("tellavo: "))) {
            lines << line;
        }
    }
    return lines;
}

}  // namespace

class StartReportsTest : public QObject {
    Q_OBJECT
  private slots:
    void cleanup() { tellavo::platform::setShortDatePicture(QString()); }

    void LineBreaksBecomeBlanksOnOneLine() {
        QCOMPARE(tellavo::ui::DiagnosticLine(QStringLiteral("a\nb\r\nc\u2028d")),
                 QStringLiteral("tellavo: a b  c d\n"));
        QCOMPARE(tellavo::ui::DiagnosticLine(QString()), QStringLiteral("tellavo: \n"));
    }

    void DiagnosticGoesToStandardError() {
        CapturedStderr captured;
        QtAppServices services;
        services.WriteDiagnostic(QStringLiteral("student S001 was not transferred: disk\nfull"));
        services.WriteDiagnostic(QStringLiteral("Zo\u00EB"));
        // In the system's own character set (the ANSI code page on Windows).
        QCOMPARE(captured.text(),
                 QStringLiteral("tellavo: student S001 was not transferred: disk full") + kEnd +
                     QStringLiteral("tellavo: Zo\u00EB") + kEnd);
    }

    void InstallationEveryUserMayReadIsReportedOnceWithTheFix() {
#ifdef _WIN32
        QSKIP(
            "mode bits: on Windows the file's access list decides, tested with real access "
            "lists by settings' InstallationWindows.ReadableByOthersFollowsTheAccessList");
#endif
        QTemporaryDir dir;
        const QString file = WriteInstallation(dir, 0644);
        const QString text = StartOn(file);
        const QStringList lines = OurLines(text);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.front().startsWith(QStringLiteral("tellavo: the installation file ") + file +
                                          QStringLiteral(" may be read by every user")),
                 qPrintable(text));
        QVERIFY(lines.front().contains(QStringLiteral("chmod 640 ") + file));
        QVERIFY(!text.contains(QStringLiteral("wxyz")));
    }

    void InstallationOnlyItsGroupMayReadIsNotReported() {
#ifdef _WIN32
        QSKIP(
            "mode bits: on Windows the file's access list decides, tested with real access "
            "lists by settings' InstallationWindows.ReadableByOthersFollowsTheAccessList");
#endif
        QTemporaryDir dir;
        QCOMPARE(OurLines(StartOn(WriteInstallation(dir, 0640))), QStringList());
    }

    void ShortDateOfTheInstallationIsInForceOnceStarted() {
        QTemporaryDir dir;
        std::setlocale(LC_TIME, "C");
        StartOn(WriteInstallation(dir, 0640, "[forms]\nShortDate=d/MM/yyyy\n"));
        QCOMPARE(tellavo::platform::textForm(QDateTime(QDate(2012, 3, 1), QTime(0, 0)),
                                             tellavo::platform::FieldKind::DateTime),
                 QStringLiteral("1/03/2012"));
        // Without one, the system's: LC_TIME's form, or on Windows the user's
        // short date as Windows itself writes it.
        StartOn(WriteInstallation(dir, 0640));
#ifdef _WIN32
        SYSTEMTIME day{};
        day.wYear = 2012;
        day.wMonth = 3;
        day.wDay = 1;
        wchar_t text[80] = {};
        const int n = ::GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &day, nullptr,
                                        text, 80, nullptr);
        QVERIFY(n > 1);
        const QString systems = QString::fromWCharArray(text, n - 1);
#else
        const QString systems = QStringLiteral("03/01/2012");
#endif
        QCOMPARE(tellavo::platform::textForm(QDateTime(QDate(2012, 3, 1), QTime(0, 0)),
                                             tellavo::platform::FieldKind::DateTime),
                 systems);
    }
};

QTEST_MAIN(StartReportsTest)
#include "tst_start_reports.moc"
