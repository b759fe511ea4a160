// The status panel under a pass of many students, on the offscreen platform:
// a Connect action that reports thousands of students through the panel and
// the real services, pending messages processed after each one, then the
// summary box. Every count reaches its label at once, the counters are
// painted at most 30 times a second, and when the summary box comes up the
// panel behind it shows the last counts and the bar's last position.
#include "testing/box_answerer.h"
#include "ui/tfrm_tellavo.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMap>
#include <QPointer>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

using tellavo::transfer::Counter;
using tellavo::transfer::StatusLine;
using tellavo::transfer::TransferContext;
using tellavo::ui::QtAppServices;
using tellavo::ui::TFRMTellavo;
using tellavo::ui::testing::Answer;
using tellavo::ui::testing::BoxAnswerer;

namespace {

// Counts the paints of the widgets it watches and notes what each showed
// when it was last painted.
class PaintRecorder : public QObject {
  public:
    void watch(QWidget* w) { w->installEventFilter(this); }
    int paints(QObject* w) const { return paints_.value(w); }
    QString lastPainted(QObject* w) const { return lastPainted_.value(w); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints_[watched];
            if (auto* label = qobject_cast<QLabel*>(watched)) {
                lastPainted_[watched] = label->text();
            } else if (auto* bar = qobject_cast<QProgressBar*>(watched)) {
                lastPainted_[watched] = QString::number(bar->value());
            }
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    QMap<QObject*, int> paints_;
    QMap<QObject*, QString> lastPainted_;
};

// An installation file and an empty registry file; the Connect action of the
// test never reaches a database.
class Installation {
  public:
    Installation() {
        const QString reg = dir_.filePath(QStringLiteral("velmora.reg"));
        QFile r(reg);
        r.open(QIODevice::WriteOnly);
        r.write("Windows Registry Editor Version 5.00\r\n\r\n");
        QFile conf(file());
        conf.open(QIODevice::WriteOnly);
        conf.write(
            "[sis]\nStudentConnectionString=Data Source=NoSuchTellavoSis\n[registry]\nFile=" +
            QFile::encodeName(reg) + "\n");
    }
    QString file() const { return dir_.filePath(QStringLiteral("tellavo.conf")); }

  private:
    QTemporaryDir dir_;
};

}  // namespace

class PanelPaintingTest : public QObject {
    Q_OBJECT
  private slots:
    void CountsArriveAtOncePaintsAreBoundedAndTheSummaryCoversTheLastCounts();
};

void PanelPaintingTest::CountsArriveAtOncePaintsAreBoundedAndTheSummaryCoversTheLastCounts() {
    constexpr int kStudents = 3000;
    Installation installation;
    QtAppServices services;
    BoxAnswerer answerer;
    PaintRecorder recorder;
    QPointer<TFRMTellavo> window = new TFRMTellavo(services);
    services.setBoxParent(window);
    window->setInstallationFile(installation.file());
    recorder.watch(window->Label14);
    recorder.watch(window->Label15);
    recorder.watch(window->ProgressBar1);
    QLabel* added = window->Label14;
    QLabel* changed = window->Label15;
    QProgressBar* bar = window->ProgressBar1;
    bool ended = false;
    QObject::connect(window.data(), &TFRMTellavo::programEnded, [&] { ended = true; });

    int textsMissed = 0;
    qint64 passMs = 0;
    int paintsInPass = 0;
    window->setConnectAction([&](TransferContext& ctx) {
        ctx.panel->ShowPanel();
        ctx.panel->PutInProgress(StatusLine::Line4);
        ctx.services->ProcessMessages();
        const int paintsBefore = recorder.paints(added);
        QElapsedTimer pass;
        pass.start();
        for (int i = 1; i <= kStudents; ++i) {
            ctx.panel->ShowCounter(Counter::NewRecords, i);
            ctx.panel->ShowCounter(Counter::ChangedRecords, 2 * i);
            ctx.panel->AdvanceProgress(i % 30 == 0 ? 1 : 0);
            if (added->text() != QString::number(i) || changed->text() != QString::number(2 * i) ||
                bar->value() != i / 30) {
                ++textsMissed;
            }
            ctx.services->ProcessMessages();
            // About as long as a student's step with its card statement.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        passMs = pass.elapsed();
        paintsInPass = recorder.paints(added) - paintsBefore;
        ctx.services->ShowInformation(QStringLiteral("Update complete"));
        ctx.services->Terminate();
    });

    QString addedUnderSummary;
    QString changedUnderSummary;
    QString barUnderSummary;
    answerer.plan(Answer::Press(Qt::Key_Return));  // the start-up notice: Yes
    answerer.plan(Answer::Then([&](QMessageBox*) {
        // Inside the summary box's loop: what the panel behind it was painted with.
        addedUnderSummary = recorder.lastPainted(added);
        changedUnderSummary = recorder.lastPainted(changed);
        barUnderSummary = recorder.lastPainted(bar);
    }));
    window->show();
    window->activateWindow();
    QTRY_VERIFY_WITH_TIMEOUT(ended, 60000);

    QCOMPARE(textsMissed, 0);
    QCOMPARE(addedUnderSummary, QString::number(kStudents));
    QCOMPARE(changedUnderSummary, QString::number(2 * kStudents));
    QCOMPARE(barUnderSummary, QString::number(kStudents / 30));
    // One paint per frame of 1/30 s at most, with one frame begun at each end;
    // a count that gains a digit may repaint the label once more with its
    // parent's new area (3 times here).
    const int frames = static_cast<int>(passMs / 33) + 2;
    QVERIFY2(paintsInPass <= frames + 3,
             qPrintable(QStringLiteral("%1 paints in %2 ms").arg(paintsInPass).arg(passMs)));
    // And the panel keeps moving while the pass runs.
    QVERIFY2(passMs < 200 || paintsInPass >= 2,
             qPrintable(QStringLiteral("%1 paints in %2 ms").arg(paintsInPass).arg(passMs)));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(window.isNull());
}

QTEST_MAIN(PanelPaintingTest)
#include "tst_panel_painting.moc"
