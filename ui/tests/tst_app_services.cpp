// The Qt application and dialog services on the offscreen platform: real
// message boxes answered by key presses, the cursor around them, processing
// pending messages, ending the program and the report of unhandled failures.
#include "testing/box_answerer.h"
#include "ui/qt_app_services.h"

#include <QApplication>
#include <QCursor>
#include <QTimer>
#include <QtTest>

#include <stdexcept>

using tellavo::platform::ProgramTerminated;
using tellavo::platform::TCursor;
using tellavo::ui::QtAppServices;
using tellavo::ui::testing::Answer;
using tellavo::ui::testing::BoxAnswerer;

// Opens real message boxes through QtAppServices and checks what they looked like and what they
// answered. The box calls return after the box is closed, so a BoxAnswerer has to exist first,
// with an answer planned where a row needs a certain key; afterwards its seen() list holds a
// record of each box. The failure tests throw inside RunEventHandler or call Terminate and follow
// which handler gets to see it. The override cursor belongs to the whole process, so it is the
// state these tests share. Functions ending in _data supply the rows for the test of the same
// name.
class AppServicesTest : public QObject {
    Q_OBJECT
  private slots:
    // Qt Test calls this after every test function and data row, also after a failed one. Override
    // cursors form a stack, hence the loop: a layer left behind by one case would break the null
    // checks of the next.
    void cleanup() {
        while (QApplication::overrideCursor() != nullptr) {
            QApplication::restoreOverrideCursor();
        }
    }

    void BoxesShowTheirKindAndAnswerKeys_data();
    void BoxesShowTheirKindAndAnswerKeys();
    void BoxShowsArrowThenGivesBackTheCursorInForce_data();
    void BoxShowsArrowThenGivesBackTheCursorInForce();
    void BoxTextIsNeverReadAsMarkup();
    void BoxIsCentredOnTheScreenOverItsParent();
    void WaitCursorIsSetOnceAndRestoredByDefault();
    void ProcessMessagesDeliversPendingWorkAndReturnsDespiteAnEndlessTimer();
    void TerminateLeavesTheCallerAtOnce();
    void EventHandlerBoundaryEndsTheProgramOnTerminate();
    void EventHandlerBoundaryReportsAFailureAndGoesOn();
    void ApplicationTitleFollowsTheProgramFileName_data();
    void ApplicationTitleFollowsTheProgramFileName();
    void ReportAddsAFullStopAfterCharactersAboveIt_data();
    void ReportAddsAFullStopAfterCharactersAboveIt();
};

enum class Kind { Error, Information, YesNo };
// A test data column stores its values by meta type, so the enum must be made known, at global
// scope, before addColumn<Kind> uses it.
Q_DECLARE_METATYPE(Kind)

void AppServicesTest::BoxesShowTheirKindAndAnswerKeys_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("answer");  // 0 key, 1 close through the title bar
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<bool>("alt");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("defaultButton");
    QTest::addColumn<QString>("escapeButton");
    QTest::addColumn<bool>("yes");

    const QStringList ok{QStringLiteral("OK")};
    // The lists are compared in order, so No has to come before Yes. The ampersands mark the
    // shortcut letter and are part of the compared text.
    const QStringList yesNo{QStringLiteral("&No"), QStringLiteral("&Yes")};
    // Held as int because the icon column is declared int; a value of another type streamed into a
    // column stops the test run.
    const int critical = QMessageBox::Critical;
    const int information = QMessageBox::Information;
    QTest::newRow("error, Enter") << Kind::Error << 0 << Qt::Key_Return << false << "Error"
                                  << critical << ok << "OK"
                                  << "OK" << false;
    QTest::newRow("error, Esc") << Kind::Error << 0 << Qt::Key_Escape << false << "Error"
                                << critical << ok << "OK"
                                << "OK" << false;
    // Answer 1 closes the box without a key, so the key and alt columns of such a row are not
    // used.
    QTest::newRow("error, closed")
        << Kind::Error << 1 << Qt::Key_unknown << false << "Error" << critical << ok << "OK"
        << "OK" << false;
    QTest::newRow("information, Enter") << Kind::Information << 0 << Qt::Key_Enter << false
                                        << "Information" << information << ok << "OK"
                                        << "OK" << false;
    QTest::newRow("information, Esc") << Kind::Information << 0 << Qt::Key_Escape << false
                                      << "Information" << information << ok << "OK"
                                      << "OK" << false;
    // The default and the escape button differ for a question: Enter gives Yes, while Esc gives
    // No.
    QTest::newRow("yes/no, Enter is Yes") << Kind::YesNo << 0 << Qt::Key_Return << false
                                          << "Information" << information << yesNo << "&Yes"
                                          << "&No" << true;
    // The bare letter has to work as well as the Alt shortcut, which has rows of its own below.
    QTest::newRow("yes/no, Y is Yes")
        << Kind::YesNo << 0 << Qt::Key_Y << false << "Information" << information << yesNo << "&Yes"
        << "&No" << true;
    QTest::newRow("yes/no, N is No")
        << Kind::YesNo << 0 << Qt::Key_N << false << "Information" << information << yesNo << "&Yes"
        << "&No" << false;
    QTest::newRow("yes/no, Alt+Y is Yes")
        << Kind::YesNo << 0 << Qt::Key_Y << true << "Information" << information << yesNo << "&Yes"
        << "&No" << true;
    QTest::newRow("yes/no, Alt+N is No")
        << Kind::YesNo << 0 << Qt::Key_N << true << "Information" << information << yesNo << "&Yes"
        << "&No" << false;
    QTest::newRow("yes/no, Esc is No") << Kind::YesNo << 0 << Qt::Key_Escape << false
                                       << "Information" << information << yesNo << "&Yes"
                                       << "&No" << false;
    // Closing the question counts as its escape button, so an unanswered question must come back
    // as false.
    QTest::newRow("yes/no, closed is not Yes") << Kind::YesNo << 1 << Qt::Key_unknown << false
                                               << "Information" << information << yesNo << "&Yes"
                                               << "&No" << false;
}

void AppServicesTest::BoxesShowTheirKindAndAnswerKeys() {
    QFETCH(Kind, kind);
    QFETCH(int, answer);
    QFETCH(Qt::Key, key);
    QFETCH(bool, alt);
    QFETCH(QString, caption);
    QFETCH(int, icon);
    QFETCH(QStringList, buttons);
    QFETCH(QString, defaultButton);
    QFETCH(QString, escapeButton);
    QFETCH(bool, yes);

    QtAppServices services;
    BoxAnswerer answerer;
    // The answer is planned before the box opens, because the call that opens it does not come
    // back until the box has been answered.
    answerer.plan(answer == 1 ? Answer::CloseBox()
                              : Answer::Press(key, alt ? Qt::AltModifier : Qt::NoModifier));
    const QString text = QStringLiteral("Something to say");
    // The two kinds with a single button return nothing, so this value stays false and their rows
    // expect false.
    bool result = false;
    switch (kind) {
        case Kind::Error:
            services.ShowError(text);
            break;
        case Kind::Information:
            services.ShowInformation(text);
            break;
        case Kind::YesNo:
            result = services.AskYesNo(text);
            break;
    }
    // A failed QCOMPARE leaves the function, so front() below is not reached with an empty list.
    QCOMPARE(answerer.seen().size(), size_t{1});
    const auto& box = answerer.seen().front();
    QCOMPARE(box.caption, caption);
    QCOMPARE(box.text, text);
    QCOMPARE(int(box.icon), icon);
    QCOMPARE(box.buttons, buttons);
    QCOMPARE(box.defaultButton, defaultButton);
    QCOMPARE(box.escapeButton, escapeButton);
    QVERIFY(box.applicationModal);
    QCOMPARE(result, yes);
}

void AppServicesTest::BoxShowsArrowThenGivesBackTheCursorInForce_data() {
    QTest::addColumn<bool>("waitBefore");
    QTest::newRow("database-wait cursor in force") << true;
    QTest::newRow("default cursor") << false;
}

// With the wait cursor in force, both boxes must show the arrow and the wait cursor must be back
// after the second. Using two boxes in a row also shows that the first one left the cursor state
// fit for the next.
void AppServicesTest::BoxShowsArrowThenGivesBackTheCursorInForce() {
    QFETCH(bool, waitBefore);
    QtAppServices services;
    if (waitBefore) {
        services.SetCursor(TCursor::crSQLWait);
    }
    // No answer is planned: the test counts on the answerer to close both boxes by itself, and the
    // result of the question is not looked at.
    BoxAnswerer answerer;
    services.ShowInformation(QStringLiteral("look at the pointer"));
    services.AskYesNo(QStringLiteral("and again"));
    QCOMPARE(answerer.seen().size(), size_t{2});
    for (const auto& box : answerer.seen()) {
        // The recorded cursor is optional, so its presence is checked before it is read.
        QVERIFY(box.cursor.has_value());
        QCOMPARE(*box.cursor, Qt::ArrowCursor);
    }
    if (waitBefore) {
        QVERIFY(QApplication::overrideCursor() != nullptr);
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    } else {
        QVERIFY(QApplication::overrideCursor() == nullptr);
    }
}

// Left to itself, a QMessageBox guesses the format and would take these tags for rich text.
// Comparing the text is not enough, since text() gives back the source string in either format;
// the check of the format decides.
void AppServicesTest::BoxTextIsNeverReadAsMarkup() {
    QtAppServices services;
    BoxAnswerer answerer;
    const QString text = QStringLiteral("<b>Smith</b> & <i>Jones</i>");
    services.ShowError(text);
    QCOMPARE(answerer.seen().size(), size_t{1});
    QCOMPARE(answerer.seen().front().text, text);
    QCOMPARE(answerer.seen().front().textFormat, Qt::PlainText);
}

// A dialog with a parent is normally placed over that parent, here around the point (109, 59). The
// parent is declared before the services, so it outlives their use of it.
void AppServicesTest::BoxIsCentredOnTheScreenOverItsParent() {
    QWidget parent;
    parent.setGeometry(10, 10, 200, 100);  // far from the centre
    parent.show();
    QtAppServices services;
    services.setBoxParent(&parent);
    BoxAnswerer answerer;
    services.ShowInformation(QStringLiteral("centred"));
    QCOMPARE(answerer.seen().size(), size_t{1});
    const QPoint offset = answerer.seen().front().centreOffset;
    // The tolerance allows for rounding with odd sizes: an offset of (1, 1) has length 2 and
    // passes, (2, 1) has length 3 and fails.
    QVERIFY2(offset.manhattanLength() <= 2,
             qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
}

void AppServicesTest::WaitCursorIsSetOnceAndRestoredByDefault() {
    {
        QtAppServices services;
        services.SetCursor(TCursor::crSQLWait);
        services.SetCursor(TCursor::crSQLWait);  // no second layer
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        // One reset has to be enough after two requests. Had the second request pushed another
        // layer, this call would remove one and the null check below would fail.
        services.SetCursor(TCursor::crDefault);
        QVERIFY(QApplication::overrideCursor() == nullptr);
        services.SetCursor(TCursor::crDefault);  // nothing to restore, nothing popped
        QVERIFY(QApplication::overrideCursor() == nullptr);
        // Set once more so that the destructor, run at the closing brace, has a cursor to take
        // away.
        services.SetCursor(TCursor::crSQLWait);
    }
    // Freed with the wait cursor in force: it goes with the services.
    QVERIFY(QApplication::overrideCursor() == nullptr);
}

void AppServicesTest::ProcessMessagesDeliversPendingWorkAndReturnsDespiteAnEndlessTimer() {
    QtAppServices services;
    QObject receiver;
    int queued = 0;
    int ticks = 0;
    // The queued connection turns the call into a posted event even within one thread, so the
    // counter stays 0 until ProcessMessages runs.
    QMetaObject::invokeMethod(
        &receiver, [&] { ++queued; }, Qt::QueuedConnection);
    QWidget widget;
    widget.show();
    widget.update();
    QTimer endless;
    // A timer with interval 0 is due again in each pass of the event loop, so processing until
    // nothing is pending would not end. The test passes by getting beyond the ProcessMessages call
    // at all.
    endless.setInterval(0);
    QObject::connect(&endless, &QTimer::timeout, [&] { ++ticks; });
    endless.start();
    services.ProcessMessages();
    QCOMPARE(queued, 1);
    QVERIFY(ticks > 0);
}

// Terminate leaves by throwing ProgramTerminated. The std::exception handler stands first on
// purpose: were that type derived from std::exception, this handler would catch it and fail the
// test.
void AppServicesTest::TerminateLeavesTheCallerAtOnce() {
    QtAppServices services;
    bool after = false;
    bool caught = false;
    try {
        services.Terminate();
        after = true;
    } catch (const std::exception&) {
        QFAIL("an ordinary failure handler must not see the end of the program");
    } catch (const ProgramTerminated&) {
        caught = true;
    }
    QVERIFY(caught);
    QVERIFY(!after);
}

void AppServicesTest::EventHandlerBoundaryEndsTheProgramOnTerminate() {
    QtAppServices services;
    BoxAnswerer answerer;
    int ended = 0;
    bool after = false;
    const bool finished = services.RunEventHandler(
        [&] {
            // Plays a handler that swallows ordinary failures. ProgramTerminated has to pass
            // through it; otherwise the line after it would set the flag and RunEventHandler would
            // see a normal finish.
            try {
                services.Terminate();
            } catch (const std::exception&) {
            }
            after = true;
        },
        [&] { ++ended; });
    QVERIFY(!finished);
    QCOMPARE(ended, 1);
    QVERIFY(!after);
    // Ending the program is not a failure, so no report box may appear.
    QVERIFY(answerer.seen().empty());
}

// A std::exception takes the other way through RunEventHandler: one report box, a false result and
// no call of the ending callback.
void AppServicesTest::EventHandlerBoundaryReportsAFailureAndGoesOn() {
    QtAppServices services;
    services.SetCursor(TCursor::crSQLWait);
    BoxAnswerer answerer;
    int ended = 0;
    const bool finished = services.RunEventHandler(
        [] { throw std::runtime_error("ADOQuery1: Field 'fstudent.stureference' not found"); },
        [&] { ++ended; });
    QVERIFY(!finished);
    QCOMPARE(ended, 0);
    QCOMPARE(answerer.seen().size(), size_t{1});
    const auto& box = answerer.seen().front();
    QCOMPARE(box.caption, tellavo::ui::ApplicationTitle());
    // The thrown text ends in "d", whose code is above that of the full stop, so the report adds
    // one.
    QCOMPARE(box.text, QStringLiteral("ADOQuery1: Field 'fstudent.stureference' not found."));
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.buttons, QStringList{QStringLiteral("OK")});
    QCOMPARE(*box.cursor, Qt::ArrowCursor);
    // The run stopped where it failed: the database-wait cursor stays in force.
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
}

void AppServicesTest::ApplicationTitleFollowsTheProgramFileName_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::newRow("our executable") << "/usr/bin/tellavo"
                                    << "tellavo";
    QTest::newRow("upper case with extension") << "C:/Program/TELLAVO.EXE"
                                               << "Tellavo";
    // The cut is at the first full stop and not at the last: "Tel.lavo.bin" gives "Tel", not
    // "Tel.lavo".
    QTest::newRow("first full stop ends it") << "/opt/Tel.lavo.bin"
                                             << "Tel";
    QTest::newRow("mixed case") << "/x/TeLLaVo"
                                << "Tellavo";
    QTest::newRow("first character kept") << "/x/tELLAVO.exe"
                                          << "tellavo";
    // The first letter keeps its case outside ASCII too, and the letters after it are lowered.
    QTest::newRow("non-ASCII lowered") << "/x/ÄÖÜ.exe"
                                       << "Äöü";
    // With the full stop in first place nothing stands before it, so the title is empty.
    QTest::newRow("starts with a full stop") << "/x/.hidden"
                                             << "";
}

void AppServicesTest::ApplicationTitleFollowsTheProgramFileName() {
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(tellavo::ui::ApplicationTitle(path), title);
}

// The full stop has code 46 and the comparison is strict. The slash (47), digits, letters and é
// lie above it and get a full stop; the hyphen (45), closing bracket (41), quote (39), exclamation
// mark (33) and blank (32) lie below and do not.
void AppServicesTest::ReportAddsAFullStopAfterCharactersAboveIt_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "Field not found"
                            << "Field not found.";
    QTest::newRow("digit") << "Error 42"
                           << "Error 42.";
    QTest::newRow("slash is above") << "path /tmp/"
                                    << "path /tmp/.";
    QTest::newRow("quote is below") << "Field 'x'"
                                    << "Field 'x'";
    QTest::newRow("full stop itself") << "Done."
                                      << "Done.";
    QTest::newRow("exclamation is below") << "Stop!"
                                          << "Stop!";
    QTest::newRow("closing bracket is below") << "(x)"
                                              << "(x)";
    QTest::newRow("blank is below") << "ends with blank "
                                    << "ends with blank ";
    QTest::newRow("hyphen is below") << "a -"
                                     << "a -";
    QTest::newRow("non-ASCII is above") << "Müller é"
                                        << "Müller é.";
    // There is no last character to compare, and nothing may be added.
    QTest::newRow("empty stays empty") << ""
                                       << "";
}

void AppServicesTest::ReportAddsAFullStopAfterCharactersAboveIt() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(tellavo::ui::UnhandledFailureText(text), shown);
}

// Supplies main() with the QApplication that widgets need, then runs the private slots in their
// order. The include after it brings in the meta-object code, because the Q_OBJECT class stands in
// a source file.
QTEST_MAIN(AppServicesTest)
#include "tst_app_services.moc"
