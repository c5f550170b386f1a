/*
 * Shows a level as a row of segments that are recoloured, not redrawn by the meter itself. The
 * background colour and the view's height have to be set before setProgressBgCount, which builds
 * the segments from them, and that call has to precede setthumbCount, which limits its value to
 * the count. Segments are found among the child widgets by tag.
 */
#include "ui/settings/HomeProgressView.h"
#include "ui/toolkit/Toolkit.h"

#include <QPainter>

void HomeProgressSegment::setColor(const QColor& c) {
    // setthumbCount visits every segment for each new value; this lets only those that change
    // repaint.
    if (c == color_) return;
    color_ = c;
    update();
}

void HomeProgressSegment::paintEvent(QPaintEvent*) {
    QPainter p(this);
    toolkit::fillRoundedRect(p, QRectF(rect()), 3, color_);
}

HomeProgressView::HomeProgressView(QWidget* parent) : QWidget(parent) {}

void HomeProgressView::setProgressBgCount(int n) {
    bgCount_ = n;
    if (n < 1) return;
    qDeleteAll(segments());
    for (int i = 0; i < n; ++i) {
        auto* s = new HomeProgressSegment(this);
        // Each segment is 7 wide with a gap of 10, so segment 2 starts at x 37.
        s->setGeometry(3 + 17 * i, 0, 7, height());
        s->setColor(bgColor_);
        s->setTag(kFirstTag + i);
        s->show();
    }
    thumbCount_ = 0;
}

void HomeProgressView::setthumbCount(int t) {
    t = qMin(t, bgCount_);
    thumbCount_ = t;
    for (int i = 0; i < bgCount_; ++i) {
        // Of 10 segments, t = 5 lights indexes 0 to 3, and t = 12 is first cut to 10 and lights
        // nine. Zero or a negative t lights none.
        if (HomeProgressSegment* s = segmentWithTag(kFirstTag + i)) s->setColor(i < t - 1 ? thumbColor_ : bgColor_);
    }
}

QList<HomeProgressSegment*> HomeProgressView::segments() const {
    return findChildren<HomeProgressSegment*>(QString(), Qt::FindDirectChildrenOnly);
}

HomeProgressSegment* HomeProgressView::segmentWithTag(int tag) const {
    for (HomeProgressSegment* s : segments())
        if (s->tag() == tag) return s;
    return nullptr;
}

int HomeProgressView::litSegments() const {
    int n = 0;
    for (HomeProgressSegment* s : segments())
        if (s->color() == thumbColor_ && thumbColor_ != bgColor_) ++n;
    return n;
}
