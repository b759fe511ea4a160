// The main window on the offscreen platform: its size, frame, fonts and
// controls, the five status-panel operations, and the one run of a program
// start (the notice answered by key presses, the Connect action, the ways it
// ends).
#include "testing/box_answerer.h"
#include "ui/tfrm_tellavo.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLocale>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>
#include <memory>
#include <stdexcept>

using tellavo::transfer::Counter;
using tellavo::transfer::StatusLine;
using tellavo::transfer::TransferContext;
using tellavo::ui::kStartupNotice;
using tellavo::ui::QtAppServices;
using tellavo::ui::TFRMTellavo;
using tellavo::ui::testing::Answer;
using tellavo::ui::testing::BoxAnswerer;

// Checks the main window in two ways: as an object on the stack whose panel operations are called
// directly, and as a whole program start driven by the Start fixture. In a start, showing and
// activating the window leads to the notice, the answerer accepts or refuses it, and acceptance
// runs the connect action with a TransferContext through which the test drives panel and services.
// Start notes the window's state when programEnded arrives, because the window is freed
// afterwards. Tests wait for the end or for an idle window before they check. Current directory,
// locale, environment and override cursor belong to the whole process and are put back.
Q_DECLARE_METATYPE(StatusLine)

namespace {

// The colour of a status line in progress; a line that is waiting or done is compared with the
// application's window-text colour or with this one.
const QColor kGreen(0, 128, 0);

// Reads the colour from the widget's resolved palette, so a colour inherited from the parent or
// the application counts as well.
QColor TextColour(const QWidget* w) {
    return w->palette().color(QPalette::WindowText);
}

// A harmless installation: a student connection string naming a data source
// that no odbc.ini of this test defines, and a registry file of its own.
class Installation {
  public:
    // The registry file is written first because its path goes into the configuration, and it is
    // closed so that its bytes are on disk. The configuration file is closed by its destructor at
    // the end of the constructor.
    Installation() {
        QFile reg(dir_.filePath(QStringLiteral("velmora.reg")));
        reg.open(QIODevice::WriteOnly);
        // The heading of a registry export and an empty line, with no key after it.
        reg.write("Windows Registry Editor Version 5.00\r\n\r\n");
        reg.close();
        QFile conf(file());
        conf.open(QIODevice::WriteOnly);
        // The adjoining literals join into one text, so the whole connection string, semicolons
        // included, stands on a single line of the [sis] section.
        conf.write(
            "[sis]\nStudentConnectionString=Provider=MSDASQL.1;Password=wxyz;"
            "Persist Security Info=True;User ID=schadm;Data Source=NoSuchTellavoSis\n"
            "[registry]\nFile=");
        // The path is written in the encoding the system uses for file names, not as a fixed
        // character set.
        conf.write(QFile::encodeName(reg.fileName()));
        conf.write("\n");
    }
    QString file() const { return dir_.filePath(QStringLiteral("tellavo.conf")); }
    QString dir() const { return dir_.path(); }

  private:
    // Removes the directory with everything in it when destroyed, so the paths handed out are good
    // for the lifetime of this object.
    QTemporaryDir dir_;
};

// The process's current directory for one test, put back afterwards.
class CurrentDir {
  public:
    // The old directory is read in the initialiser list, before the body changes it. Declare the
    // object after the owner of the directory: it is then destroyed first, and the process has
    // left the directory before that is removed.
    explicit CurrentDir(const QString& dir) : previous_(QDir::currentPath()) {
        QDir::setCurrent(dir);
    }
    ~CurrentDir() { QDir::setCurrent(previous_); }

  private:
    QString previous_;
};

// One program start: the window shown and activated as program entry does,
// a Connect action of the test's own, and a record of how the run ended.
struct Start {
    // The window is made with new because it frees itself once the program has ended; the QPointer
    // then turns null by itself. The notice cannot come yet, as the window is not shown here.
    explicit Start(TFRMTellavo::ConnectAction action = {}) {
        window = new TFRMTellavo(services);
        services.setBoxParent(window);
        window->setInstallationFile(installation.file());
        QObject::connect(window.data(), &TFRMTellavo::programEnded, [this] {
            ++ended;
            // The window frees itself soon after: note how it stood.
            panelShownAtEnd = window->Panel1->isVisibleTo(window);
            // The registry object exists once the installation has been read, so a null pointer at
            // this moment means the run ended before that.
            registryReadAtEnd = window->registry != nullptr;
            // The window must have released its data components before it sends the signal, not
            // only later in its destructor.
            componentsFreedAtEnd = window->ADOConnection1 == nullptr &&
                                   window->ADOConnection2 == nullptr &&
                                   window->ADOQuery1 == nullptr && window->ADOQuery2 == nullptr &&
                                   window->ADOQuery3 == nullptr;
            hiddenAtEnd = !window->isVisible();
        });
        // The wrapper counts a run before it calls the test's action, so the count holds even when
        // the action throws or ends the program. An empty action is skipped, since calling an
        // empty function object would itself throw.
        window->setConnectAction([this, action](TransferContext& ctx) {
            ++connectRuns;
            if (action) {
                action(ctx);
            }
        });
    }
    // The window goes first, while the services and the installation it was given still exist;
    // members are destroyed after this body. When the window has already freed itself the pointer
    // is null and the delete does nothing. The loop then clears wait cursors that a failed run
    // leaves in force.
    ~Start() {
        delete window.data();
        while (QApplication::overrideCursor() != nullptr) {
            QApplication::restoreOverrideCursor();
        }
    }
    // Only sets the start going. The caller follows with settled() or its own wait, which keep the
    // event loop turning until the run is over.
    void run() {
        window->show();
        window->activateWindow();
    }
    // Waits until the run has ended or the window has gone idle again.
    bool settled() {
        // The end is asked about first, so a window that is already gone does not matter. False
        // means that neither state came within 5 seconds.
        return QTest::qWaitFor([this] { return ended > 0 || idle(); }, 5000);
    }
    // Before the run the window is not running either; the activation flag and the run count tell
    // that state from a finished run. A refused notice leaves the count at 0, so such a start is
    // settled by its end alone.
    bool idle() const {
        return window && window->Activated() && !window->Running() && connectRuns > 0;
    }
    // An object given to deleteLater waits for a deferred-delete event, which an ordinary wait may
    // not deliver. This sends those events at once, for all receivers.
    void freeDeferred() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Members are built in this order, so the files, the services and the answerer exist before
    // the constructor body makes the window.
    Installation installation;
    QtAppServices services;
    BoxAnswerer answerer;
    QPointer<TFRMTellavo> window;
    int ended = 0;
    int connectRuns = 0;
    bool panelShownAtEnd = false;
    bool registryReadAtEnd = false;
    bool componentsFreedAtEnd = false;
    bool hiddenAtEnd = false;
};

}  // namespace

// The slots before the blank line look mostly at a window that is built but not started; those
// after it go through a whole start, from the notice to the end or to an idle window.
class MainWindowTest : public QObject {
    Q_OBJECT
  private slots:
    void WindowHasItsTitleSizeFrameAndComponents();
    void ControlsHaveTheirPlacesFontsAndTexts_data();
    void ControlsHaveTheirPlacesFontsAndTexts();
    void ButtonIsTheOnlyFocusStopAndHoldsTheFocus();
    void WindowIsCentredAndKeepsControlsWhenResized();
    void PanelCoversTheButtonOnceShown();
    void StatusLineMovesFromHiddenToGreenToDone_data();
    void StatusLineMovesFromHiddenToGreenToDone();
    void AWaitingLineShowsItsTextAndGivesBackWhatItShowed();
    void CountersPrintPlainDigits_data();
    void CountersPrintPlainDigits();
    void ProgressBarStaysWithinItsRange_data();
    void ProgressBarStaysWithinItsRange();

    void RefusingTheNoticeEndsWithNothingShown_data();
    void RefusingTheNoticeEndsWithNothingShown();
    void AcceptingTheNoticeStartsTheActionOnce_data();
    void AcceptingTheNoticeStartsTheActionOnce();
    void ReactivationNeverBringsTheNoticeBack();
    void InputAndCloseDuringTheRunStartNothingAndStopNothing();
    void EndingTheProgramFreesTheWindowAndSkipsTheRest();
    void UnhandledFailureIsReportedAndTheWindowStaysOpen();
    void UnreadableInstallationIsReportedAndEndsTheProgram();
    void UnreachableStudentDatabaseEndsWithLineOneGreen();
};

void MainWindowTest::WindowHasItsTitleSizeFrameAndComponents() {
    QtAppServices services;
    TFRMTellavo window(services);
    QCOMPARE(window.windowTitle(), QStringLiteral("Tellavo 4.1"));
    QCOMPARE(window.size(), QSize(421, 236));
    QCOMPARE(window.objectName(), QStringLiteral("FRMTellavo"));
    // The background is the palette's button colour, not the usual window colour, and the fill
    // must be switched on for it to be painted.
    QCOMPARE(window.palette().color(QPalette::Window),
             QApplication::palette().color(QPalette::Button));
    QVERIFY(window.autoFillBackground());
    QCOMPARE(TextColour(&window), QApplication::palette().color(QPalette::WindowText));
    QCOMPARE(window.font().family(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(window.font().pixelSize(), 11);
    // The font asked for and the font found differ: font() still names the requested family, while
    // QFontInfo tells which one is really drawn with.
    QCOMPARE(QFontInfo(window.font()).family(), QStringLiteral("Liberation Sans"));
    const Qt::WindowFlags flags = window.windowFlags();
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowMaximizeButtonHint);
    // These are Qt's own defaults, so the check means that nobody has fixed or limited the
    // window's size.
    QVERIFY(window.minimumSize() == QSize(0, 0) &&
            window.maximumSize() == QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    QCOMPARE(window.Panel1->frameShape(), QFrame::Panel);
    QCOMPARE(window.Panel1->frameShadow(), QFrame::Raised);
    QCOMPARE(window.Panel1->palette().color(QPalette::Window),
             QApplication::palette().color(QPalette::Button));
    QCOMPARE(window.ProgressBar1->minimum(), 0);
    QCOMPARE(window.ProgressBar1->maximum(), 100);
    QCOMPARE(window.ProgressBar1->value(), 0);
    QCOMPARE(window.ProgressBar1->orientation(), Qt::Horizontal);
    QVERIFY(!window.ProgressBar1->isTextVisible());
    // The data components, under their component names.
    QCOMPARE(window.ADOConnection1->Name(), QStringLiteral("ADOConnection1"));
    QCOMPARE(window.ADOConnection2->Name(), QStringLiteral("ADOConnection2"));
    // The first query works on the first connection, the second and third share the second one.
    // The window owns the connections; the queries only point to them.
    QCOMPARE(window.ADOQuery1->Connection(), window.ADOConnection1.get());
    QCOMPARE(window.ADOQuery2->Connection(), window.ADOConnection2.get());
    QCOMPARE(window.ADOQuery3->Connection(), window.ADOConnection2.get());
    QCOMPARE(window.ADOQuery3->Name(), QStringLiteral("ADOQuery3"));
}

// The positions are relative to the parent named in the second column. The last column is the
// control's own shown flag: Label5 has it set although the panel around it is still hidden.
void MainWindowTest::ControlsHaveTheirPlacesFontsAndTexts_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");  // width -1: sized to its text
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("italic");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("shown");

    const QString form = QStringLiteral("FRMTellavo");
    const QString panel = QStringLiteral("Panel1");
    // clang-format off
    QTest::newRow("Button1") << "Button1" << form << QRect(136, 120, 75, 25) << 11 << false << false << "Connect" << true;
    // The panel is 4 pixels wider and 3 lower than the window's 421 by 236, and the area of
    // Button1 lies wholly inside it.
    QTest::newRow("Panel1") << "Panel1" << form << QRect(0, 0, 425, 233) << 11 << false << false << "" << false;
    QTest::newRow("Label3") << "Label3" << panel << QRect(48, 40, -1, -1) << 19 << true << false << "Status" << true;
    QTest::newRow("Label5") << "Label5" << panel << QRect(120, 48, -1, -1) << 11 << false << false << "Connecting to SiS" << true;
    QTest::newRow("Label6") << "Label6" << panel << QRect(120, 64, -1, -1) << 11 << false << false << "Collecting Data From SIS" << false;
    QTest::newRow("Label9") << "Label9" << panel << QRect(120, 80, -1, -1) << 11 << false << false << "Connecting to Velmora Database" << false;
    QTest::newRow("Label10") << "Label10" << panel << QRect(120, 96, -1, -1) << 11 << false << false << "Transferring Data To Velmora" << false;
    QTest::newRow("Label11") << "Label11" << panel << QRect(128, 112, -1, -1) << 11 << false << true << "New Records Added" << true;
    QTest::newRow("Label14") << "Label14" << panel << QRect(256, 112, -1, -1) << 11 << false << false << "0" << true;
    QTest::newRow("Label12") << "Label12" << panel << QRect(102, 128, -1, -1) << 11 << false << true << "Existing Records Changed" << true;
    QTest::newRow("Label15") << "Label15" << panel << QRect(256, 128, -1, -1) << 11 << false << false << "0" << true;
    QTest::newRow("ProgressBar1") << "ProgressBar1" << panel << QRect(128, 152, 150, 17) << 11 << false << false << "" << true;
    // clang-format on
}

void MainWindowTest::ControlsHaveTheirPlacesFontsAndTexts() {
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(int, pixelSize);
    QFETCH(bool, bold);
    QFETCH(bool, italic);
    QFETCH(QString, text);
    QFETCH(bool, shown);

    QtAppServices services;
    TFRMTellavo window(services);
    // The search goes by object name through all levels, so it finds the labels inside the panel
    // too.
    auto* control = window.findChild<QWidget*>(name);
    QVERIFY2(control != nullptr, qPrintable(name));
    QCOMPARE(control->parentWidget()->objectName(), parent);
    QCOMPARE(control->pos(), geometry.topLeft());
    if (geometry.width() >= 0) {
        QCOMPARE(control->size(), geometry.size());
    } else {
        // A label without a fixed size must have been fitted to its text, which is what its size
        // hint gives.
        QCOMPARE(control->size(), control->sizeHint());
    }
    QCOMPARE(control->font().pixelSize(), pixelSize);
    QCOMPARE(control->font().bold(), bold);
    QCOMPARE(control->font().italic(), italic);
    QCOMPARE(QFontInfo(control->font()).family(), QStringLiteral("Liberation Sans"));
    // The font request alone would pass even without such a face installed; QFontInfo shows that
    // bold and italic are really available.
    QCOMPARE(QFontInfo(control->font()).bold(), bold);
    QCOMPARE(QFontInfo(control->font()).italic(), italic);
    if (auto* label = qobject_cast<QLabel*>(control)) {
        QCOMPARE(label->text(), text);
        QCOMPARE(TextColour(label), QApplication::palette().color(QPalette::WindowText));
    } else if (auto* button = qobject_cast<QPushButton*>(control)) {
        QCOMPARE(button->text(), text);
    }
    // isHidden() looks at the control's own flag. The window is not shown in this test, so
    // isVisible() would be false for every control.
    QCOMPARE(!control->isHidden(), shown);
}

void MainWindowTest::ButtonIsTheOnlyFocusStopAndHoldsTheFocus() {
    Start start;
    // This replaces the counting wrapper of Start, so the run count stays 0 and the wait below
    // ends through programEnded.
    start.window->setConnectAction({});  // never reached: the notice is refused
    // The check runs while the notice is open, then Esc refuses it. focusWidget() names the
    // window's own focus child, which stays the button although the box is the active window. A
    // failed comparison leaves just this lambda, but still fails the test.
    start.answerer.plan(Answer::Then(
        [&](QMessageBox*) { QCOMPARE(start.window->focusWidget(), start.window->Button1); },
        Qt::Key_Escape));
    QWidget* w = start.window;
    for (QWidget* child : w->findChildren<QWidget*>()) {
        if (child != start.window->Button1) {
            // The Tab bit is tested by itself, so a control may still accept focus in another way,
            // such as by a mouse click.
            QVERIFY2(!(child->focusPolicy() & Qt::TabFocus), qPrintable(child->objectName()));
        }
    }
    QVERIFY(start.window->Button1->focusPolicy() & Qt::TabFocus);
    start.run();
    QVERIFY(start.settled());
    QCOMPARE(start.answerer.seen().size(), size_t{1});
}

void MainWindowTest::WindowIsCentredAndKeepsControlsWhenResized() {
    QtAppServices services;
    TFRMTellavo window(services);
    window.setConnectAction({});
    window.show();
    // The frame is included, so it is the window as seen on the screen, title bar and all, that
    // has to be centred. One pixel of rounding on each axis is allowed.
    const QPoint offset = window.frameGeometry().center() - window.screen()->geometry().center();
    QVERIFY2(offset.manhattanLength() <= 2,
             qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
    // No layout may move or stretch the controls: after the window grows, button and panel must
    // keep their first geometry.
    window.resize(700, 500);
    QCOMPARE(window.Button1->geometry(), QRect(136, 120, 75, 25));
    QCOMPARE(window.Panel1->geometry(), QRect(0, 0, 425, 233));
    window.hide();
}

void MainWindowTest::PanelCoversTheButtonOnceShown() {
    QtAppServices services;
    TFRMTellavo window(services);
    window.ShowPanel();
    QVERIFY(window.Panel1->isVisibleTo(&window));
    // The centre of the button is (173, 132). Label12 starts at (102, 128), so the topmost widget
    // there can be a label of the panel instead of the panel itself; both show that the button is
    // covered.
    QWidget* top = window.childAt(window.Button1->geometry().center());
    QVERIFY(top == window.Panel1 || window.Panel1->isAncestorOf(top));
    // Line 1 is shown in the window-text colour until it is put in progress.
    QVERIFY(window.Label5->isVisibleTo(&window));
    QCOMPARE(TextColour(window.Label5), QApplication::palette().color(QPalette::WindowText));
}

void MainWindowTest::StatusLineMovesFromHiddenToGreenToDone_data() {
    QTest::addColumn<StatusLine>("line");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("shownBefore");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("done");
    QTest::newRow("line 1") << StatusLine::Line1 << "Label5" << true << " - Connected"
                            << "Connecting to SiS - Connected";
    // The suffix is put behind the caption as it stands, with its own leading blank and dash;
    // nothing is inserted between the two.
    QTest::newRow("line 2") << StatusLine::Line2 << "Label6" << false
                            << " - Data Collected, 1234 Records gathered"
                            << "Collecting Data From SIS - Data Collected, 1234 Records gathered";
    QTest::newRow("line 3 keeps the trailing blank")
        << StatusLine::Line3 << "Label9" << false << " - Connected "
        << "Connecting to Velmora Database - Connected ";
    // An empty suffix is allowed: the line changes its colour back and keeps its text.
    QTest::newRow("line 4") << StatusLine::Line4 << "Label10" << false << ""
                            << "Transferring Data To Velmora";
}

// Follows one line through its states: PutInProgress shows it in green with its text unchanged,
// MarkDone appends the suffix and returns to the normal colour.
void MainWindowTest::StatusLineMovesFromHiddenToGreenToDone() {
    QFETCH(StatusLine, line);
    QFETCH(QString, label);
    QFETCH(bool, shownBefore);
    QFETCH(QString, suffix);
    QFETCH(QString, done);

    QtAppServices services;
    TFRMTellavo window(services);
    auto* l = window.findChild<QLabel*>(label);
    // The window's own mapping from status line to label must agree with the label found by name.
    QCOMPARE(window.StatusLabel(line), l);
    window.ShowPanel();
    QCOMPARE(l->isVisibleTo(&window), shownBefore);
    const QString before = l->text();
    window.PutInProgress(line);
    QVERIFY(l->isVisibleTo(&window));
    QCOMPARE(TextColour(l), kGreen);
    QCOMPARE(l->text(), before);
    window.MarkDone(line, suffix);
    QCOMPARE(l->text(), done);
    QVERIFY(l->isVisibleTo(&window));
    QCOMPARE(TextColour(l), QApplication::palette().color(QPalette::WindowText));
    // The text has grown, so the label must have been fitted again or its end would be cut off.
    QCOMPARE(l->size(), l->sizeHint());
    // The others are untouched.
    for (StatusLine other :
         {StatusLine::Line1, StatusLine::Line2, StatusLine::Line3, StatusLine::Line4}) {
        if (other != line) {
            QCOMPARE(window.StatusLabel(other)->isVisibleTo(&window), other == StatusLine::Line1);
        }
    }
}

void MainWindowTest::AWaitingLineShowsItsTextAndGivesBackWhatItShowed() {
    QtAppServices services;
    TFRMTellavo window(services);
    window.ShowPanel();
    QLabel* line3 = window.StatusLabel(StatusLine::Line3);
    window.PutInProgress(StatusLine::Line3);
    const QString caption = line3->text();
    const QString waiting = QStringLiteral("Waiting for the card database /srv/Patron.mdb");
    window.ShowWaiting(StatusLine::Line3, waiting);
    QCOMPARE(line3->text(), waiting);
    QCOMPARE(TextColour(line3), kGreen);
    QCOMPARE(line3->size(), line3->sizeHint());
    // A second waiting text replaces the first but must not be taken for the caption: the empty
    // text that follows has to bring back the original, not the first waiting text.
    window.ShowWaiting(StatusLine::Line3, waiting + QStringLiteral(" (1 of 30 s)"));
    window.ShowWaiting(StatusLine::Line3, QString());
    QCOMPARE(line3->text(), caption);
    window.ShowWaiting(StatusLine::Line3, QString());  // nothing to give back
    QCOMPARE(line3->text(), caption);
    // The suffix must go behind the caption and not behind a waiting text, so waiting may leave no
    // trace in the finished line.
    window.MarkDone(StatusLine::Line3, QStringLiteral(" - Connected "));
    QCOMPARE(line3->text(), caption + QStringLiteral(" - Connected "));
}

void MainWindowTest::CountersPrintPlainDigits_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0 << "0";
    QTest::newRow("small") << 7 << "7";
    QTest::newRow("thousand, no separator") << 1000 << "1000";
    QTest::newRow("millions") << 1234567 << "1234567";
    // The top of the int range, ten digits, to show that the value is printed without being cut or
    // wrapped.
    QTest::newRow("largest") << INT_MAX << "2147483647";
}

void MainWindowTest::CountersPrintPlainDigits() {
    QFETCH(int, value);
    QFETCH(QString, text);
    // A default-constructed QLocale is a copy of the current default, so it must be taken before
    // the default is changed.
    const QLocale previous;
    // With this locale in force, printing 1234567 by locale rules would give "1.234.567" and fail
    // the row.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));  // groups with "."
    QtAppServices services;
    TFRMTellavo window(services);
    window.ShowCounter(Counter::NewRecords, value);
    QCOMPARE(window.Label14->text(), text);
    // The first counter must not touch the label of the second, which still shows its starting 0.
    QCOMPARE(window.Label15->text(), QStringLiteral("0"));
    window.ShowCounter(Counter::ChangedRecords, value);
    QCOMPARE(window.Label15->text(), text);
    QCOMPARE(window.Label15->size(), window.Label15->sizeHint());
    QLocale::setDefault(previous);
}

void MainWindowTest::ProgressBarStaysWithinItsRange_data() {
    QTest::addColumn<QList<int>>("steps");
    QTest::addColumn<int>("position");
    QTest::newRow("no step") << QList<int>{} << 0;
    QTest::newRow("zero steps") << QList<int>{0, 0, 0} << 0;
    QTest::newRow("exactly full") << QList<int>{25, 25, 25, 25} << 100;
    // The sum runs 34, 68, 102: the third step is held at 100 and the steps after it change
    // nothing.
    QTest::newRow("past full stays full") << QList<int>{34, 34, 34, 34, 34} << 100;
    QTest::newRow("one huge step") << QList<int>{INT_MAX} << 100;
    // Adding INT_MAX twice does not fit into an int, so the limit has to be applied without first
    // forming a sum that overflows.
    QTest::newRow("huge steps do not wrap") << QList<int>{INT_MAX, INT_MAX, 1} << 100;
    QTest::newRow("negative stays empty") << QList<int>{-5} << 0;
    QTest::newRow("partial") << QList<int>{3, 3, 3} << 9;
}

void MainWindowTest::ProgressBarStaysWithinItsRange() {
    QFETCH(QList<int>, steps);
    QFETCH(int, position);
    QtAppServices services;
    TFRMTellavo window(services);
    for (int step : steps) {
        window.AdvanceProgress(step);
        // Checked after every step, because a bar that left its range for a moment could still end
        // at the right value.
        QVERIFY(window.ProgressBar1->value() >= 0 && window.ProgressBar1->value() <= 100);
    }
    QCOMPARE(window.ProgressBar1->value(), position);
}

void MainWindowTest::RefusingTheNoticeEndsWithNothingShown_data() {
    QTest::addColumn<int>("answer");  // 0 key, 1 closed through the title bar
    QTest::addColumn<Qt::Key>("key");
    QTest::newRow("No") << 0 << Qt::Key_N;
    QTest::newRow("Esc") << 0 << Qt::Key_Escape;
    QTest::newRow("closed") << 1 << Qt::Key_unknown;
}

void MainWindowTest::RefusingTheNoticeEndsWithNothingShown() {
    QFETCH(int, answer);
    QFETCH(Qt::Key, key);
    Start start;
    // The check for query.log below uses a relative name, so it looks into this temporary
    // directory, where no earlier log can lie.
    CurrentDir cwd(start.installation.dir());
    start.answerer.plan(answer == 1 ? Answer::CloseBox() : Answer::Press(key));
    start.run();
    // Waits for the end itself: settled() would also accept an idle window, which is not what a
    // refusal may lead to.
    QVERIFY(QTest::qWaitFor([&] { return start.ended > 0; }, 5000));
    QCOMPARE(start.answerer.seen().size(), size_t{1});
    const auto& notice = start.answerer.seen().front();
    QCOMPARE(notice.text, kStartupNotice);
    QCOMPARE(notice.caption, QStringLiteral("Information"));
    QCOMPARE(notice.icon, QMessageBox::Information);
    QCOMPARE(start.connectRuns, 0);
    QVERIFY(!start.panelShownAtEnd);
    QVERIFY(!start.registryReadAtEnd);  // the installation was never read
    QVERIFY(start.componentsFreedAtEnd);
    QVERIFY(!QFile::exists(QStringLiteral("query.log")));
    // The window has only asked to be deleted by the time the signal arrives; delivering that
    // request must really free it.
    start.freeDeferred();
    QVERIFY(start.window.isNull());
}

void MainWindowTest::AcceptingTheNoticeStartsTheActionOnce_data() {
    QTest::addColumn<Qt::Key>("key");
    QTest::newRow("Enter") << Qt::Key_Return;
    QTest::newRow("keypad Enter") << Qt::Key_Enter;
    QTest::newRow("Y") << Qt::Key_Y;
}

void MainWindowTest::AcceptingTheNoticeStartsTheActionOnce() {
    QFETCH(Qt::Key, key);
    QString connectionString;
    QString registryFile;
    // The lambda refers to start inside its own initialiser. This is sound because the action is
    // merely stored here and runs after run() is called, when the object is complete.
    Start start([&](TransferContext& ctx) {
        connectionString = ctx.ADOConnection1->ConnectionString();
        registryFile = ctx.registry->file();
        // The cast gives the address of the StatusPanel part of the window, which need not equal
        // the address of the window object, and makes both sides the same type.
        QCOMPARE(ctx.panel, static_cast<tellavo::transfer::StatusPanel*>(start.window.data()));
        QCOMPARE(ctx.ADOQuery2, start.window->ADOQuery2.get());
        QCOMPARE(ctx.fields, &start.window->fields);
    });
    start.answerer.plan(Answer::Press(key));
    start.run();
    QVERIFY(start.settled());
    QCOMPARE(start.connectRuns, 1);
    QCOMPARE(start.ended, 0);
    QCOMPARE(start.answerer.seen().size(), size_t{1});
    // Checking both ends shows that the string came through the configuration file whole and was
    // not cut at one of its semicolons.
    QVERIFY(connectionString.startsWith(QStringLiteral("Provider=MSDASQL.1;")));
    QVERIFY(connectionString.endsWith(QStringLiteral("Data Source=NoSuchTellavoSis")));
    // The installation's registry file, or on Windows the system's registry.
#ifdef _WIN32
    QCOMPARE(registryFile, QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvorix (32-bit view)"));
#else
    QVERIFY(registryFile.endsWith(QStringLiteral("velmora.reg")));
#endif
    // A later click, key or call starts nothing.
    QTest::keyClick(start.window->Button1, Qt::Key_Space);
    start.window->Button1->click();
    // Calls the handler directly, past the button, so the guard against a second run has to sit in
    // the handler and not merely in a disabled or covered button.
    start.window->Button1Click(start.window->Button1);
    QCOMPARE(start.connectRuns, 1);
}

// Counts the activations a window receives.
class ActivationCounter : public QObject {
  public:
    int count = 0;

  protected:
    // Passes the event on to the base class, which returns false, so the window still receives the
    // activation it is counted for.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::WindowActivate) {
            ++count;
        }
        return QObject::eventFilter(watched, event);
    }
};

// The box and a second window take the activation away and give it back, both during the run and
// after it. The counter is declared before the start, so it outlives the window it filters.
void MainWindowTest::ReactivationNeverBringsTheNoticeBack() {
    ActivationCounter activations;
    Start start([&](TransferContext& ctx) {
        ctx.services->ShowInformation(QStringLiteral("first box"));
        QWidget other;
        other.show();
        other.activateWindow();
        // Activation changes arrive as events; the short waits let them be delivered before the
        // next step.
        QTest::qWait(20);
        start.window->activateWindow();
        QTest::qWait(20);
        ctx.services->ShowError(QStringLiteral("second box"));
    });
    // Installed before the run so that the very first activation is counted as well.
    start.window->installEventFilter(&activations);
    start.run();
    QVERIFY(start.settled());
    QWidget another;
    another.show();
    another.activateWindow();
    QTest::qWait(20);
    start.window->activateWindow();
    QTest::qWait(50);
    // The window did become active again, more than once, after boxes and
    // after another window ...
    QVERIFY2(activations.count >= 3, qPrintable(QString::number(activations.count)));
    // ... and the notice came only once.
    QStringList texts;
    for (const auto& box : start.answerer.seen()) {
        texts << box.text;
    }
    // Comparing the whole list proves both that the notice came once and that the boxes came in
    // this order.
    QCOMPARE(texts, (QStringList{kStartupNotice, QStringLiteral("first box"),
                                 QStringLiteral("second box")}));
    QCOMPARE(start.connectRuns, 1);
}

void MainWindowTest::InputAndCloseDuringTheRunStartNothingAndStopNothing() {
    int clicks = 0;
    bool visibleAfterClose = false;
    bool stillFocused = false;
    bool reachedEnd = false;
    Start start([&](TransferContext& ctx) {
        ctx.panel->ShowPanel();
        ctx.panel->PutInProgress(StatusLine::Line1);
        ctx.services->SetCursor(tellavo::platform::TCursor::crSQLWait);
        QPushButton* button = start.window->Button1;
        // A slot of the test's own tells input that was delivered but started nothing from input
        // that never reached the button.
        QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
        // Input for the covered button and a request to close the window,
        // both handled while pending messages are processed.
        QCoreApplication::postEvent(button,
                                    new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, {}, " "));
        // A push button clicks when the space key is released, so press and release are both
        // needed. The event queue takes ownership of the two events made with new.
        QCoreApplication::postEvent(button,
                                    new QKeyEvent(QEvent::KeyRelease, Qt::Key_Space, {}, " "));
        // Queued, so the close request is not carried out here but inside the ProcessMessages call
        // that follows, in the middle of the run.
        QMetaObject::invokeMethod(start.window.data(), &QWidget::close, Qt::QueuedConnection);
        ctx.services->ProcessMessages();
        // A window in the middle of a run must refuse to close; the same request is accepted after
        // the run, as the last checks show.
        visibleAfterClose = start.window->isVisible();
        stillFocused = start.window->focusWidget() == button;
        ctx.panel->MarkDone(StatusLine::Line1, QStringLiteral(" - Connected"));
        reachedEnd = true;
    });
    start.run();
    QVERIFY(start.settled());
    QCOMPARE(clicks, 1);             // the input reached the button ...
    QCOMPARE(start.connectRuns, 1);  // ... and started nothing
    QVERIFY(visibleAfterClose);
    QVERIFY(stillFocused);
    QVERIFY(reachedEnd);
    // Once the run is over a close works.
    QVERIFY(start.window->close());
    QVERIFY(!start.window->isVisible());
}

void MainWindowTest::EndingTheProgramFreesTheWindowAndSkipsTheRest() {
    bool after = false;
    Start start([&](TransferContext& ctx) {
        ctx.panel->ShowPanel();
        ctx.panel->PutInProgress(StatusLine::Line1);
        ctx.services->ShowError(
            QStringLiteral("There has Been an Error Connecting to Your Student Database"));
        ctx.services->Terminate();
        // Terminate leaves the action by an exception, so this line must not be reached.
        after = true;
    });
    start.run();
    QVERIFY(QTest::qWaitFor([&] { return start.ended > 0; }, 5000));
    QCOMPARE(start.ended, 1);
    QVERIFY(!after);
    // The notice and the error box: ending the program adds no report of its own.
    QCOMPARE(start.answerer.seen().size(), size_t{2});
    QVERIFY(start.hiddenAtEnd);
    // Asked relative to the window, so the panel can count as shown although the window itself is
    // already hidden.
    QVERIFY(start.panelShownAtEnd);
    QVERIFY(start.componentsFreedAtEnd);  // which closes any open connection
    start.freeDeferred();
    QVERIFY(start.window.isNull());
}

void MainWindowTest::UnhandledFailureIsReportedAndTheWindowStaysOpen() {
    Start start([&](TransferContext& ctx) {
        ctx.panel->ShowPanel();
        ctx.panel->PutInProgress(StatusLine::Line1);
        ctx.services->SetCursor(tellavo::platform::TCursor::crSQLWait);
        ctx.panel->MarkDone(StatusLine::Line1, QStringLiteral(" - Connected"));
        ctx.panel->PutInProgress(StatusLine::Line2);
        throw std::runtime_error("Invalid data type for 'lastno'");
    });
    start.run();
    QVERIFY(start.settled());
    // The run settled by going idle, not by ending: a reported failure leaves the program alive.
    QCOMPARE(start.ended, 0);
    QCOMPARE(start.answerer.seen().size(), size_t{2});
    const auto& report = start.answerer.seen().back();
    QCOMPARE(report.caption, tellavo::ui::ApplicationTitle());
    // The title comes from the name of the running test program. It is in lower case and holds no
    // full stop, so it appears unchanged.
    QCOMPARE(report.caption, QStringLiteral("tellavo_ui_main_window_test"));
    // The text ends in a quote, whose code 39 is below the full stop's 46, so none is added.
    QCOMPARE(report.text, QStringLiteral("Invalid data type for 'lastno'"));
    QCOMPARE(report.icon, QMessageBox::Critical);
    QCOMPARE(report.buttons, QStringList{QStringLiteral("OK")});
    // The window stays as the failure left it.
    TFRMTellavo* w = start.window;
    QVERIFY(w->isVisible());
    QVERIFY(w->Panel1->isVisible());
    QCOMPARE(w->Label5->text(), QStringLiteral("Connecting to SiS - Connected"));
    QCOMPARE(TextColour(w->Label6), kGreen);
    QVERIFY(!w->Label9->isVisible());
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // Gives a close or delete request that might still be queued the time to take effect before
    // the window is looked at again.
    QTest::qWait(50);
    QVERIFY(w->isVisible());
    // Until the user closes it.
    QVERIFY(w->close());
    QVERIFY(!w->isVisible());
    QCOMPARE(start.connectRuns, 1);
}

void MainWindowTest::UnreadableInstallationIsReportedAndEndsTheProgram() {
    Start start;
    // The directory in this path is not created, so opening the configuration must fail.
    const QString missing = start.installation.dir() + QStringLiteral("/missing/tellavo.conf");
    start.window->setInstallationFile(missing);
    start.run();
    QVERIFY(QTest::qWaitFor([&] { return start.ended > 0; }, 5000));
    // The notice comes first and the error second: the installation is read after the notice has
    // been accepted, and before the connect action, which does not run.
    QCOMPARE(start.answerer.seen().size(), size_t{2});
    const auto& box = start.answerer.seen().back();
    QCOMPARE(box.caption, QStringLiteral("Error"));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QVERIFY2(box.text.contains(missing), qPrintable(box.text));
    QCOMPARE(start.connectRuns, 0);
    QVERIFY(!start.panelShownAtEnd);
}

void MainWindowTest::UnreachableStudentDatabaseEndsWithLineOneGreen() {
    // The real Connect action against a data source that no odbc.ini defines.
    Start start;
    QTemporaryDir odbc;
    // Opening a temporary QFile for writing creates an empty file, and the object closes it at the
    // end of the statement.
    QFile(odbc.filePath(QStringLiteral("odbc.ini"))).open(QIODevice::WriteOnly);
    QFile(odbc.filePath(QStringLiteral("odbcinst.ini"))).open(QIODevice::WriteOnly);
    // unixODBC looks in this directory for its system files and takes the next variable as the
    // user's file, so the data sources of the machine running the test have no influence.
    qputenv("ODBCSYSINI", odbc.path().toLocal8Bit());
    qputenv("ODBCINI", odbc.filePath(QStringLiteral("odbc.ini")).toLocal8Bit());
    CurrentDir cwd(odbc.path());
    // The real action takes the place of the counting wrapper, so the run count stays 0 and the
    // test has to wait for the end of the program.
    start.window->setConnectAction(&tellavo::transfer::Button1Click);
    bool onlyLineOne = false;
    bool green = false;
    QString suffixless;
    start.answerer.plan(Answer::Press(Qt::Key_Return));
    // Answers are used in the order planned: the first accepts the notice, this one meets the
    // error box. The panel is read while that box is open, because the window is gone once the run
    // has ended.
    start.answerer.plan(Answer::Then([&](QMessageBox*) {
        TFRMTellavo* w = start.window.data();
        onlyLineOne = w->Label5->isVisible() && !w->Label6->isVisible() &&
                      !w->Label9->isVisible() && !w->Label10->isVisible();
        green = TextColour(w->Label5) == kGreen;
        suffixless = w->Label5->text();
    }));
    start.run();
    QVERIFY(QTest::qWaitFor([&] { return start.ended > 0; }, 10000));
    QCOMPARE(start.answerer.seen().size(), size_t{2});
    QCOMPARE(start.answerer.seen().back().text,
             QStringLiteral("There has Been an Error Connecting to Your Student Database"));
    QCOMPARE(start.answerer.seen().back().caption, QStringLiteral("Error"));
    QCOMPARE(*start.answerer.seen().back().cursor, Qt::ArrowCursor);
    QVERIFY(onlyLineOne);
    QVERIFY(green);
    // The bare caption shows that the line was put in progress but not marked done before the
    // error came.
    QCOMPARE(suffixless, QStringLiteral("Connecting to SiS"));
    QVERIFY(!QFile::exists(QStringLiteral("query.log")));
    // Removed again so that later ODBC use in this process does not point into the temporary
    // directory, which is deleted with this test.
    qunsetenv("ODBCSYSINI");
    qunsetenv("ODBCINI");
}

// Makes the QApplication and runs the slots one after another in a single process, which is why
// the fixtures have to put shared state back.
QTEST_MAIN(MainWindowTest)
#include "tst_main_window.moc"
