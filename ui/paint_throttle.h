// Paints widgets that change faster than anyone can read (the status panel's
// counters and bar, once per student) at most a given number of times a
// second. A widget's text or value is always set at once; only its painting
// waits, for at most one frame: a change made in the frame after the last
// paint holds the widget's painting back until that frame ends, and a timer
// paints it then, so the last change is always painted. Paint events the
// window system asks for (a window uncovered) are served at once as ever.
//
// Thread: the thread of the widgets.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace tellavo::ui {

class PaintThrottle : public QObject {
  public:
    explicit PaintThrottle(int framesPerSecond, QObject* parent = nullptr);

    // To be called just before the widget's look is changed.
    void aboutToChange(QWidget* widget);
    // Every widget held back is painted at the next processing of events.
    void flush();
    // Every widget held back is painted now (a box is about to cover the
    // window: Windows would paint it only once the box's own loop is idle).
    void paintNow();

    int frameMilliseconds() const { return frameMs_; }

  private:
    int frameMs_;
    QElapsedTimer sinceFrame_;  // since the last frame began (widgets let paint)
    QTimer timer_;              // ends the current frame when widgets are held
    QList<QPointer<QWidget>> held_;
};

}  // namespace tellavo::ui
