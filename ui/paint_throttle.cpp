#include "ui/paint_throttle.h"

#include <algorithm>
#include <utility>

namespace tellavo::ui {

PaintThrottle::PaintThrottle(int framesPerSecond, QObject* parent)
    : QObject(parent), frameMs_(std::max(1, 1000 / std::max(1, framesPerSecond))) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &PaintThrottle::flush);
}

void PaintThrottle::aboutToChange(QWidget* widget) {
    if (!sinceFrame_.isValid() || sinceFrame_.elapsed() >= frameMs_) {
        // A new frame: what was held is painted with this change.
        flush();
        return;
    }
    if (held_.contains(widget)) {
        return;
    }
    // Updates off: the change schedules no paint. Turning them on again at
    // the end of the frame schedules one, with whatever the widget shows then.
    widget->setUpdatesEnabled(false);
    held_.append(widget);
    if (!timer_.isActive()) {
        timer_.start(
            std::max<qint64>(1, frameMs_ - sinceFrame_.elapsed()));  // the rest of this frame
    }
}

void PaintThrottle::flush() {
    timer_.stop();
    sinceFrame_.start();
    const QList<QPointer<QWidget>> held = std::exchange(held_, {});
    for (const QPointer<QWidget>& widget : held) {
        if (widget) {
            widget->setUpdatesEnabled(true);
        }
    }
}

void PaintThrottle::paintNow() {
    const QList<QPointer<QWidget>> held = held_;
    flush();
    for (const QPointer<QWidget>& widget : held) {
        if (widget && widget->isVisible()) {
            widget->repaint();
        }
    }
}

}  // namespace tellavo::ui
