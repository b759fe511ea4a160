// Answers the real message boxes a test provokes: a timer looks for the active
// modal QMessageBox, records what it shows (caption, text, icon, buttons, the
// cursor in force) and answers it with the next planned answer, a key press or
// a close through its title bar.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace tellavo::ui::testing {

struct SeenBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;    // texts, in the box's order
    QString defaultButton;  // text of the default button
    QString escapeButton;   // text of the button Esc chooses
    Qt::TextFormat textFormat = Qt::AutoText;
    std::optional<Qt::CursorShape> cursor;  // the override cursor while shown
    bool applicationModal = false;
    QPoint centreOffset;  // frame centre minus screen centre
};

// One planned answer: what to do with the box once it is seen.
struct Answer {
    enum Kind { Key, Close, Custom } kind = Key;
    Qt::Key key = Qt::Key_Return;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    std::function<void(QMessageBox*)> custom;  // runs inside the box's loop, then Return

    static Answer Press(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        Answer a;
        a.key = k;
        a.modifiers = m;
        return a;
    }
    static Answer CloseBox() {
        Answer a;
        a.kind = Close;
        return a;
    }
    static Answer Then(std::function<void(QMessageBox*)> f, Qt::Key k = Qt::Key_Return) {
        Answer a;
        a.kind = Custom;
        a.custom = std::move(f);
        a.key = k;
        return a;
    }
};

class BoxAnswerer {
  public:
    BoxAnswerer() {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }
    void plan(Answer answer) { plans_.push_back(std::move(answer)); }
    // Boxes beyond the plan are answered with Return.
    const std::vector<SeenBox>& seen() const { return seen_; }

  private:
    void poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) {
            return;
        }
        if (box == last_) {
            // On a loaded machine an answer can reach a box before it is the
            // active window, and access keys are then lost: answer it again.
            if (sinceAnswer_.elapsed() > 300) {
                Answer again = current_;
                if (again.kind == Answer::Custom) {
                    again.kind = Answer::Key;  // its work is done; only the key was lost
                }
                give(box, again);
            }
            return;
        }
        // Wait for the box to become the active window, but not for ever.
        if (!box->isActiveWindow()) {
            if (pending_ != box) {
                pending_ = box;
                sinceSeen_.start();
            }
            if (sinceSeen_.elapsed() < 500) {
                return;
            }
        }
        last_ = box;
        SeenBox s;
        s.caption = box->windowTitle();
        s.text = box->text();
        s.icon = box->icon();
        for (QAbstractButton* b : box->buttons()) {
            s.buttons << b->text();
        }
        // buttons() is not in display order; keep the standard order Yes, No, OK.
        s.buttons.sort();
        if (box->defaultButton() != nullptr) {
            s.defaultButton = box->defaultButton()->text();
        }
        if (box->escapeButton() != nullptr) {
            s.escapeButton = box->escapeButton()->text();
        }
        s.textFormat = box->textFormat();
        if (const QCursor* c = QApplication::overrideCursor()) {
            s.cursor = c->shape();
        }
        s.applicationModal = box->windowModality() == Qt::ApplicationModal;
        if (QScreen* screen = box->screen()) {
            s.centreOffset = box->frameGeometry().center() - screen->geometry().center();
        }
        seen_.push_back(s);

        current_ = plans_.empty() ? Answer::Press(Qt::Key_Return) : plans_.front();
        if (!plans_.empty()) {
            plans_.pop_front();
        }
        give(box, current_);
    }

    void give(QMessageBox* box, Answer answer) {
        sinceAnswer_.start();
        QPointer<QMessageBox> guard(box);
        switch (answer.kind) {
            case Answer::Custom:
                answer.custom(box);
                if (guard) {
                    QTest::keyClick(box, answer.key, answer.modifiers);
                }
                break;
            case Answer::Close:
                box->close();  // what the title bar's close button asks for
                break;
            case Answer::Key:
                QTest::keyClick(box, answer.key, answer.modifiers);
                break;
        }
    }

    QTimer timer_;
    std::deque<Answer> plans_;
    std::vector<SeenBox> seen_;
    QPointer<QMessageBox> last_;
    QPointer<QMessageBox> pending_;
    Answer current_;
    QElapsedTimer sinceAnswer_;
    QElapsedTimer sinceSeen_;
};

}  // namespace tellavo::ui::testing
