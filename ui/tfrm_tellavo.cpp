#include "ui/tfrm_tellavo.h"

#include "platform/text_forms.h"
#include "settings/installation.h"
#include "settings/platform_registry.h"
#include "ui/paint_throttle.h"

#include <QCloseEvent>
#include <QColor>
#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPalette>
#include <QScreen>
#include <QShowEvent>

#include <algorithm>

namespace tellavo::ui {

const QString kStartupNotice = QStringLiteral(
    "This Utility is Provided Free By Halvorix to Assist with the Transfer of Data From SIS to "
    "Velmora, People WHo Use This Program Should be Aware There are no Garentees With the use of "
    "This Product , Continue?");

void ApplyInstallation(const settings::Installation& installation,
                       platform::AppServices& services) {
    if (installation.readableByOthers) {
        // Said once, and never with the file's content.
        services.WriteDiagnostic(
            QStringLiteral("the installation file %1 may be read by every user, and it holds the "
                           "student database password; let only the users of Tellavo read it: "
                           "%2")
                .arg(installation.file, settings::readableByOthersAdvice(installation.file)));
    }
    if (!installation.studentStatement.isEmpty()) {
        // The administrator's own statement, not the connection string: it
        // holds no password.
        services.WriteDiagnostic(
            QStringLiteral("the student database is sent the statement of [sis] Statement in %1 "
                           "in place of the fixed student query: %2")
                .arg(installation.file, installation.studentStatement));
    }
    // The school's short date form, where the installation names one, in
    // place of LC_TIME's.
    platform::setShortDatePicture(installation.shortDate);
}

namespace {

const QString kFormFamily = QStringLiteral("MS Sans Serif");
constexpr int kPanelFramesPerSecond = 30;
const QColor kInProgressColour(0, 128, 0);  // clGreen

// "MS Sans Serif" is not on Linux: Liberation Sans stands in for it (sizes and
// styles are kept by the fonts that ask for it).
void InstallFontSubstitutes() {
    if (!QFont::substitutes(kFormFamily).contains(QStringLiteral("Liberation Sans"))) {
        QFont::insertSubstitution(kFormFamily, QStringLiteral("Liberation Sans"));
    }
}

QFont FormFont() {
    QFont font(kFormFamily);
    font.setPixelSize(11);
    return font;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int left, int top,
                  const QFont& font, bool shown) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(font);
    label->move(left, top);
    label->adjustSize();  // labels size themselves to their text
    label->setVisible(shown);
    return label;
}

void SetTextColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// Runs a scope and resets a flag when it is left, whatever leaves it.
class FlagScope {
  public:
    explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

  private:
    bool& flag_;
};

}  // namespace

TFRMTellavo::TFRMTellavo(QtAppServices& services, QWidget* parent)
    : QWidget(parent), services_(services), connectAction_(&transfer::Button1Click) {
    InstallFontSubstitutes();
    paints_ = new PaintThrottle(kPanelFramesPerSecond, this);
    setObjectName(QStringLiteral("FRMTellavo"));
    setWindowTitle(QStringLiteral("Tellavo 4.1"));
    resize(421, 236);  // client area

    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));  // clBtnFace
    setPalette(palette);
    setAutoFillBackground(true);
    const QFont form = FormFont();
    setFont(form);

    Button1 = new QPushButton(QStringLiteral("Connect"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(136, 120, 75, 25);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(0, 0, 425, 233);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);
    Panel1->setAutoFillBackground(true);
    Panel1->setFocusPolicy(Qt::NoFocus);
    Panel1->hide();

    QFont heading = form;
    heading.setPixelSize(19);
    heading.setBold(true);
    QFont italic = form;
    italic.setItalic(true);

    Label3 = MakeLabel(Panel1, "Label3", QStringLiteral("Status"), 48, 40, heading, true);
    Label5 = MakeLabel(Panel1, "Label5", QStringLiteral("Connecting to SiS"), 120, 48, form, true);
    Label6 = MakeLabel(Panel1, "Label6", QStringLiteral("Collecting Data From SIS"), 120, 64, form,
                       false);
    Label9 = MakeLabel(Panel1, "Label9", QStringLiteral("Connecting to Velmora Database"), 120, 80,
                       form, false);
    Label10 = MakeLabel(Panel1, "Label10", QStringLiteral("Transferring Data To Velmora"), 120, 96,
                        form, false);
    Label11 =
        MakeLabel(Panel1, "Label11", QStringLiteral("New Records Added"), 128, 112, italic, true);
    Label14 = MakeLabel(Panel1, "Label14", QStringLiteral("0"), 256, 112, form, true);
    Label12 = MakeLabel(Panel1, "Label12", QStringLiteral("Existing Records Changed"), 102, 128,
                        italic, true);
    Label15 = MakeLabel(Panel1, "Label15", QStringLiteral("0"), 256, 128, form, true);

    ProgressBar1 = new QProgressBar(Panel1);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(128, 152, 150, 17);
    ProgressBar1->setOrientation(Qt::Horizontal);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    // The only control that takes the focus: first in the tab order, it holds
    // the focus whenever the window is active, covered by the panel or not.
    Button1->setFocus(Qt::OtherFocusReason);
    connect(Button1, &QPushButton::clicked, this,
            [this] { runHandler([this] { Button1Click(Button1); }); });

    ADOConnection1 = std::make_unique<platform::TADOConnection>(QStringLiteral("ADOConnection1"));
    ADOQuery1 =
        std::make_unique<platform::TADOQuery>(QStringLiteral("ADOQuery1"), ADOConnection1.get());
    ADOConnection2 = std::make_unique<platform::TADOConnection>(QStringLiteral("ADOConnection2"));
    ADOQuery2 =
        std::make_unique<platform::TADOQuery>(QStringLiteral("ADOQuery2"), ADOConnection2.get());
    ADOQuery3 =
        std::make_unique<platform::TADOQuery>(QStringLiteral("ADOQuery3"), ADOConnection2.get());
}

TFRMTellavo::~TFRMTellavo() {
    // Queries before the connections they point at; freeing a connection closes it.
    ADOQuery3.reset();
    ADOQuery2.reset();
    ADOConnection2.reset();
    ADOQuery1.reset();
    ADOConnection1.reset();
}

transfer::TransferContext TFRMTellavo::Context() {
    transfer::TransferContext ctx;
    ctx.ADOConnection1 = ADOConnection1.get();
    ctx.ADOQuery1 = ADOQuery1.get();
    ctx.ADOConnection2 = ADOConnection2.get();
    ctx.ADOQuery2 = ADOQuery2.get();
    ctx.ADOQuery3 = ADOQuery3.get();
    ctx.fields = &fields;
    ctx.registry = registry.get();
    ctx.panel = this;
    ctx.services = &services_;
    ctx.studentQuery = studentQuery_;
    return ctx;
}

bool TFRMTellavo::event(QEvent* event) {
    if (event->type() == QEvent::WindowBlocked) {
        // A box comes over the window: what the panel holds is painted now,
        // so that the box never stands over a counter short of its count.
        paints_->paintNow();
    }
    if (event->type() == QEvent::WindowActivate && !activated_) {
        activated_ = true;
        // Run outside Qt's own activation code, from the loop, once per run.
        QMetaObject::invokeMethod(
            this, [this] { runHandler([this] { FormActivate(this); }); }, Qt::QueuedConnection);
    }
    return QWidget::event(event);
}

void TFRMTellavo::showEvent(QShowEvent* event) {
    if (!centred_ && !event->spontaneous()) {
        centred_ = true;
        if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->geometry().center());
            move(frame.topLeft());
        }
    }
    QWidget::showEvent(event);
}

void TFRMTellavo::closeEvent(QCloseEvent* event) {
    if (running_) {
        // Closing the window never interrupts a transfer.
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TFRMTellavo::runHandler(const std::function<void()>& handler) {
    if (ended_) {
        return;
    }
    services_.RunEventHandler(handler, [this] { endProgram(); });
}

void TFRMTellavo::endProgram() {
    if (ended_) {
        return;
    }
    ended_ = true;
    hide();
    // The components go first: this closes any connection still open.
    ADOQuery3.reset();
    ADOQuery2.reset();
    ADOConnection2.reset();
    ADOQuery1.reset();
    ADOConnection1.reset();
    // Program entry answers this by leaving the application's loop (status 0).
    emit programEnded();
    deleteLater();
}

void TFRMTellavo::FormActivate(QObject* /*Sender*/) {
    if (!services_.AskYesNo(kStartupNotice)) {
        services_.Terminate();
    }
    settings::Installation installation;
    try {
        installation = settings::loadInstallation(
            installationFile_.isEmpty() ? settings::installationFilePath() : installationFile_);
    } catch (const settings::InstallationError& failure) {
        // The text names the file and never carries the password.
        const QString cause = QString::fromStdString(failure.what());
        services_.WriteDiagnostic(cause);
        services_.ShowError(cause);
        services_.Terminate();
    }
    ApplyInstallation(installation, services_);
    studentQuery_ = installation.studentStatement;
    ADOConnection1->setConnectionString(installation.studentConnectionString);
    registry = std::make_unique<settings::Registry>(settings::platformRegistry(installation));
    noticeAccepted_ = true;
    Button1Click(Button1);  // as a click on Button1 would
}

void TFRMTellavo::Button1Click(QObject* /*Sender*/) {
    // The Connect action runs once per program run, and only after the notice
    // has been accepted: input reaching the covered button starts nothing.
    if (!noticeAccepted_ || connectStarted_ || running_) {
        return;
    }
    connectStarted_ = true;
    FlagScope running(running_);
    transfer::TransferContext ctx = Context();
    connectAction_(ctx);
}

void TFRMTellavo::UpdateVelmora() {
    transfer::TransferContext ctx = Context();
    transfer::UpdateVelmora(ctx);
}

void TFRMTellavo::getregkeys() {
    if (!registry) {
        throw settings::RegistryError(QStringLiteral("No registry file has been read"));
    }
    settings::getregkeys(*registry, fields);
}

void TFRMTellavo::checkqueued() {
    transfer::TransferContext ctx = Context();
    transfer::checkqueued(ctx);
}

QLabel* TFRMTellavo::StatusLabel(transfer::StatusLine line) const {
    switch (line) {
        case transfer::StatusLine::Line1:
            return Label5;
        case transfer::StatusLine::Line2:
            return Label6;
        case transfer::StatusLine::Line3:
            return Label9;
        case transfer::StatusLine::Line4:
            return Label10;
    }
    return Label5;
}

void TFRMTellavo::ShowPanel() {
    Panel1->raise();
    Panel1->show();
}

void TFRMTellavo::PutInProgress(transfer::StatusLine line) {
    QLabel* label = StatusLabel(line);
    label->show();
    SetTextColour(label, kInProgressColour);
}

void TFRMTellavo::MarkDone(transfer::StatusLine line, const QString& suffix) {
    QLabel* label = StatusLabel(line);
    label->setText(label->text() + suffix);
    label->adjustSize();
    SetTextColour(label, palette().color(QPalette::WindowText));  // clWindowText
}

void TFRMTellavo::ShowWaiting(transfer::StatusLine line, const QString& text) {
    QLabel* label = StatusLabel(line);
    auto shown = beforeWaiting_.find(label);
    if (text.isEmpty()) {
        if (shown == beforeWaiting_.end()) {
            return;
        }
        label->setText(shown->second);
        beforeWaiting_.erase(shown);
    } else {
        if (shown == beforeWaiting_.end()) {
            beforeWaiting_.emplace(label, label->text());
        }
        label->setText(text);
    }
    label->adjustSize();
}

void TFRMTellavo::ShowCounter(transfer::Counter counter, qint32 value) {
    QLabel* label = counter == transfer::Counter::NewRecords ? Label14 : Label15;
    const QString text = QString::number(value);  // plain digits, no grouping
    if (text == label->text()) {
        return;
    }
    paints_->aboutToChange(label);
    label->setText(text);
    label->adjustSize();
}

void TFRMTellavo::AdvanceProgress(qint32 step) {
    // QProgressBar::setValue ignores a value outside its range: clamp here.
    const qint64 position = static_cast<qint64>(ProgressBar1->value()) + step;
    ProgressBar1->setValue(static_cast<int>(std::clamp<qint64>(position, 0, 100)));
}

}  // namespace tellavo::ui
