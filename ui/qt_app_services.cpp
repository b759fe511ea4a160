/*
 * Gives the program its message boxes, wait cursor, event pumping and diagnostic output, and the
 * outermost catch around an event handler. The boxes go through showBox, which differs between
 * callers only in icon, caption, text and buttons. A diagnostic is folded to one line for standard
 * error and then offered to the causes file. Terminate and RunEventHandler are a pair: the first
 * throws, and the second turns that exception into a callback and any other into a diagnostic
 * followed by a box.
 */
#include "ui/qt_app_services.h"

#include "log/causes_log.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDateTime>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>

#include <cerrno>

#include <unistd.h>

namespace tellavo::ui {

namespace {

// An arrow pushed over whatever cursor is in force (the database-wait cursor
// among them) while a box is shown, and the previous cursor back afterwards.
class ArrowWhileShown {
  public:
    // Qt keeps override cursors on a stack, so this push must be matched by exactly one restore; a
    // copy of the object would pop a cursor it never pushed.
    ArrowWhileShown() { QApplication::setOverrideCursor(QCursor(Qt::ArrowCursor)); }
    ~ArrowWhileShown() { QApplication::restoreOverrideCursor(); }
    ArrowWhileShown(const ArrowWhileShown&) = delete;
    ArrowWhileShown& operator=(const ArrowWhileShown&) = delete;
};

// Rounds of event processing in ProcessMessages: enough to drain what piles up
// between two steps of a transfer, bounded so that a source that never runs
// dry (a zero timer) cannot hold the caller.
constexpr int kMaxProcessRounds = 64;

}  // namespace

// Each line-break character becomes one space, so a cause stays on one line of output: "a\r\nb"
// comes out as "tellavo: a  b", with two spaces, and a single newline ends it.
QString DiagnosticLine(const QString& text) {
    QString line = QStringLiteral("tellavo: ");
    for (const QChar c : text) {
        const bool lineBreak = c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' ||
                               c == QChar(0x85) || c == QChar::LineSeparator ||
                               c == QChar::ParagraphSeparator;
        line += lineBreak ? QChar(u' ') : c;
    }
    return line + u'\n';
}

// The name is cut at its first dot, not its last, and only the letters after the first are
// lowered: "/opt/ABC.x.bin" gives "Abc". A file name that begins with a dot gives an empty title.
QString ApplicationTitle(const QString& programFilePath) {
    const QString name = QFileInfo(programFilePath).fileName();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    const QString title = dot < 0 ? name : name.left(dot);
    if (title.isEmpty()) {
        return title;
    }
    return title.left(1) + title.mid(1).toLower();
}

QString ApplicationTitle() {
    return ApplicationTitle(QCoreApplication::applicationFilePath());
}

QString UnhandledFailureCause(const QString& text) {
    return QStringLiteral("the run stopped on a failure it does not handle: ") + text;
}

// Compares the last character's code with that of the full stop (0x2E). Letters and digits lie
// above it, so "disk full" becomes "disk full."; a text ending in ".", "!" or ")" lies at or below
// it and stays as it is, as does an empty one.
QString UnhandledFailureText(const QString& text) {
    if (!text.isEmpty() && text.back().unicode() > u'.') {
        return text + QLatin1Char('.');
    }
    return text;
}

void TMessageBox::showEvent(QShowEvent* event) {
    QMessageBox::showEvent(event);  // lays the box out at its final size
    // A spontaneous show comes from the window system, as when a minimised window is restored; the
    // box then keeps the place the user gave it.
    if (event->spontaneous()) {
        return;
    }
    QScreen* screen =
        parentWidget() != nullptr ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    // frameGeometry includes the title bar and borders, and move() places the frame's corner, so
    // the whole window is centred and not just its contents.
    QRect frame = frameGeometry();
    frame.moveCenter(screen->geometry().center());
    move(frame.topLeft());
}

QtAppServices::~QtAppServices() {
    if (waitCursor_) {
        QApplication::restoreOverrideCursor();
    }
}

QMessageBox::StandardButton QtAppServices::showBox(QMessageBox::Icon icon, const QString& caption,
                                                   const QString& text,
                                                   QMessageBox::StandardButtons buttons,
                                                   QMessageBox::StandardButton defaultButton,
                                                   QMessageBox::StandardButton escapeButton) {
    TMessageBox box(icon, caption, text, buttons, boxParent_.data());
    // Failure texts come from databases and files: never read them as markup.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(defaultButton);
    box.setEscapeButton(escapeButton);
    // button() returns null for a button the box was not given, so one routine serves both the OK
    // and the Yes/No boxes. Setting the captions here keeps them independent of Qt's translations.
    if (QAbstractButton* yes = box.button(QMessageBox::Yes)) {
        yes->setText(QStringLiteral("&Yes"));
    }
    if (QAbstractButton* no = box.button(QMessageBox::No)) {
        no->setText(QStringLiteral("&No"));
    }
    if (QAbstractButton* ok = box.button(QMessageBox::Ok)) {
        ok->setText(QStringLiteral("OK"));
    }
    // Declared after the box and held across exec(), so the previous cursor returns when the box
    // is answered, or if an exception leaves here.
    ArrowWhileShown arrow;
    // exec() makes the box modal for the whole application.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void QtAppServices::ShowError(const QString& text) {
    showBox(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok, QMessageBox::Ok,
            QMessageBox::Ok);
}

void QtAppServices::ShowInformation(const QString& text) {
    showBox(QMessageBox::Information, QStringLiteral("Information"), text, QMessageBox::Ok,
            QMessageBox::Ok, QMessageBox::Ok);
}

bool QtAppServices::AskYesNo(const QString& text) {
    // Closing the box through its title bar chooses the escape button, No;
    // anything but Yes is not Yes.
    return showBox(QMessageBox::Information, QStringLiteral("Information"), text,
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes,
                   QMessageBox::No) == QMessageBox::Yes;
}

void QtAppServices::ShowUnhandledFailure(const QString& text) {
    showBox(QMessageBox::Critical, ApplicationTitle(), UnhandledFailureText(text), QMessageBox::Ok,
            QMessageBox::Ok, QMessageBox::Ok);
}

// Handlers run inside this call, so the caller's own state can change before it returns. After the
// first call, the dispatcher is asked again until it reports that it processed nothing, or the
// rounds run out.
void QtAppServices::ProcessMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (dispatcher == nullptr) {
        return;
    }
    for (int round = 0; round < kMaxProcessRounds; ++round) {
        if (!dispatcher->processEvents(QEventLoop::AllEvents)) {
            break;
        }
    }
}

void QtAppServices::SetCursor(platform::TCursor cursor) {
    const bool wait = cursor == platform::TCursor::crSQLWait;
    // Repeated requests for the same state stop here: two waits in a row push one cursor, so a
    // single later change is enough to remove it. Any cursor other than crSQLWait counts as the
    // end of waiting.
    if (wait == waitCursor_) {
        return;
    }
    if (wait) {
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    } else {
        QApplication::restoreOverrideCursor();
    }
    waitCursor_ = wait;
}

// write() may take only part of the data: if 60 of 100 bytes go out, the next call sends the 40
// from offset 60. An interrupted call is repeated; any other failure drops the rest silently, as
// there is nowhere left to report it.
void WriteStandardError(const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDERR_FILENO, bytes.constData() + done,
                                  static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        done += n;
    }
}

void CausesFile::setPath(const QString& path, const QString& runId) {
    path_ = path;
    runId_ = runId;
    // A newly set path gets a fresh attempt, even if writing to the previous one had failed.
    failed_ = false;
}

// An empty result means either written or skipped (no path, or an earlier failure). The
// explanation is returned only by the call that fails, so the caller reports it once per setPath.
QString CausesFile::append(const QString& text) {
    if (path_.isEmpty() || failed_) {
        return QString();
    }
    try {
        errorlog::AppendCauseLine(path_, QDateTime::currentDateTime(), runId_, text);
        return QString();
    } catch (const std::exception& failure) {
        failed_ = true;
        return QStringLiteral(
                   "the causes file %1 could not be written (%2); the causes of this "
                   "run are on standard error only")
            .arg(path_, QString::fromStdString(failure.what()));
    }
}

void QtAppServices::WriteDiagnostic(const QString& text) {
    // Standard error comes first, so the cause is out before the file is tried. The notice of a
    // failed file goes to standard error alone and is not appended again.
    WriteStandardError(DiagnosticLine(text).toLocal8Bit());
    const QString notWritten = causes_.append(text);
    if (!notWritten.isEmpty()) {
        WriteStandardError(DiagnosticLine(notWritten).toLocal8Bit());
    }
}

void QtAppServices::Terminate() {
    throw platform::ProgramTerminated{};
}

// Returns true only when the handler ran to its end. ProgramTerminated has its own clause ahead of
// the general ones, so a requested end shows no failure box. An exception thrown by onTerminated
// is not caught by the clauses below it and reaches the caller.
bool QtAppServices::RunEventHandler(const std::function<void()>& handler,
                                    const std::function<void()>& onTerminated) {
    try {
        handler();
        return true;
    } catch (const platform::ProgramTerminated&) {
        if (onTerminated) {
            onTerminated();
        }
    } catch (const std::exception& failure) {
        const QString text = QString::fromStdString(failure.what());
        // The report's text is the cause itself; the causes file keeps it.
        WriteDiagnostic(UnhandledFailureCause(text));
        ShowUnhandledFailure(text);
    } catch (...) {
        const QString text = QStringLiteral("A failure of an unknown kind stopped the run");
        WriteDiagnostic(UnhandledFailureCause(text));
        ShowUnhandledFailure(text);
    }
    return false;
}

}  // namespace tellavo::ui
