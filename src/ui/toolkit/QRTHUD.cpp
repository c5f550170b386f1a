/*
 * Puts two kinds of message over a view: QRTHUD, a box with text and, when loading, a spinner, and
 * QRTHUD2, a spinner with a fixed label in a painted box. showTest(), showLoading() and
 * showLoadingInView() lay them on a CoverView that fills the view, follows its size and takes its
 * clicks. Each class notes what it shows in a list of its own, and its hide() takes down the whole
 * list, whichever view the entries lie on. A new QRTHUD first removes the one before it, while
 * QRTHUD2 covers add up.
 */
#include "ui/toolkit/QRTHUD.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QSvgRenderer>
#include <QVariantAnimation>
#include <cmath>

#include "foundation/Geometry.h"
#include "foundation/ImageCatalogue.h"
#include "ui/toolkit/HoverViews.h"
#include "ui/toolkit/Toolkit.h"

namespace {
constexpr int kFadeMs = 250;

// The pointers are weak: a cover belongs to the view it lies on and goes with it, leaving a null
// entry here.
QList<QPointer<QWidget>>& toastList() {
    static QList<QPointer<QWidget>> list;
    return list;
}
QList<QPointer<QWidget>>& loadingList() {
    static QList<QPointer<QWidget>> list;
    return list;
}

// Places a child by a bottom-left frame in its parent.
void placeBL(QWidget* child, const QRectF& frame, qreal parentHeight) {
    child->setGeometry(rectFromBottomLeft(frame, parentHeight).toRect());
}

void fadeIn(QWidget* w) {
    auto* effect = new QGraphicsOpacityEffect(w);
    effect->setOpacity(0);
    w->setGraphicsEffect(effect);
    auto* anim = new QPropertyAnimation(effect, "opacity", w);
    anim->setDuration(kFadeMs);
    anim->setStartValue(0.0);
    anim->setEndValue(1.0);
    // The effect is needed only for the fade; clearing it deletes it and lets the widget paint
    // directly again.
    QObject::connect(anim, &QPropertyAnimation::finished, w, [w] { w->setGraphicsEffect(nullptr); });
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

// A covering view over the whole parent that follows its size.
class CoverView : public MouseOnView {
public:
    explicit CoverView(QWidget* parent) : MouseOnView(parent) {
        setGeometry(0, 0, parent->width(), parent->height());
        parent->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        // Once hideAll() has detached the cover, parentWidget() is null and this no longer
        // matches, though the filter stays installed until the deletion.
        if (o == parentWidget() && e->type() == QEvent::Resize) {
            const QSize old = size();
            setGeometry(0, 0, parentWidget()->width(), parentWidget()->height());
            if (onResize) onResize(old);
        }
        return false;
    }
    // Lying on top, the cover takes the clicks meant for the controls below.
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* e) override { e->accept(); }
    void wheelEvent(QWheelEvent* e) override { e->accept(); }

public:
    std::function<void(const QSize&)> onResize;
};

void hideAll(QList<QPointer<QWidget>>& list) {
    // The loop runs over a copy because the list shrinks inside it. deleteLater() lets a call made
    // from within one of these widgets return first.
    const QList<QPointer<QWidget>> snapshot = list;
    for (const QPointer<QWidget>& v : snapshot) {
        if (v) {
            v->setParent(nullptr);  // at once, so the fade-out is never seen
            v->deleteLater();
        }
        list.removeAll(v);
    }
    list.clear();
}

QLabel* makeLabel(QWidget* parent, const QString& text, const QFont& font, Qt::Alignment align) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(font);
    l->setWordWrap(true);
    l->setAlignment(align);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    l->setPalette(pal);
    l->setAttribute(Qt::WA_TranslucentBackground);
    return l;
}
}  // namespace

// ---------------------------------------------------------------- QRTHUD

QRTHUD::QRTHUD(const QRectF& frame, QWidget* parent) : QWidget(parent) {
    if (parent) placeBL(this, frame, parent->height());
    else setGeometry(frame.toRect());
}

void QRTHUD::paintEvent(QPaintEvent*) {
    QPainter p(this);
    toolkit::fillRoundedRect(p, QRectF(rect()), 4, toolkit::rgb(85, 87, 91));
}

QSizeF QRTHUD::measureMessage(const QString& message) {
    if (message.isEmpty()) return {0, 0};
    const QFontMetricsF fm(toolkit::systemFont(15, true));
    const QSizeF s = fm.boundingRect(QRectF(0, 0, 320, 240), Qt::TextWordWrap, message).size();
    return QSizeF(std::ceil(s.width()), std::ceil(s.height()));  // whole points: boxes land on pixels
}

QRectF QRTHUD::calcRectWithMessage(const QString& message, const QSizeF& parent) {
    const QSizeF t = measureMessage(message);
    // Text of 100 by 20 in an 800 by 600 view gives a box of 140 by 60 at (330, 270). Text
    // narrower than 60 still gets a box 100 wide.
    const qreal w = qMax<qreal>(60, t.width()) + 40;
    const qreal h = t.height() + 40;
    return QRectF((parent.width() - w) / 2, (parent.height() - h) / 2, w, h);
}

QList<QPointer<QWidget>> QRTHUD::shownViews() { return toastList(); }

void QRTHUD::showTest(const QString& message, QWidget* view) { createUI(message, view, true, false); }

void QRTHUD::showLoading(const QString& message, QWidget* view) { createUI(message, view, true, true); }

void QRTHUD::createUI(const QString& message, QWidget* view, bool withMask, bool loading) {
    if (message.isEmpty() || !view) return;
    // Comes after the check, so a call without text or view leaves the shown toast alone.
    hide();
    QRectF box = calcRectWithMessage(message, QSizeF(view->size()));
    // Without the spinner its 20 points go: a box of 60 becomes 40, with the 20-high text 10 from
    // either edge.
    if (!loading) box.setHeight(box.height() - 20);  // origin (bottom-left) unchanged

    QWidget* host = view;
    CoverView* cover = nullptr;
    if (withMask) {
        cover = new CoverView(view);
        host = cover;
    }
    auto* hud = new QRTHUD(box, host);
    const QSizeF t = measureMessage(message);
    const qreal labelW = qMin<qreal>(320, t.width() + 10);
    QLabel* label = makeLabel(hud, message, toolkit::systemFont(15), Qt::AlignHCenter | Qt::AlignTop);
    placeBL(label, QRectF((box.width() - labelW) / 2, 10, labelW, t.height()), box.height());
    if (loading) {
        auto* spinner = new HVSpinnerView(hud);
        // Measured from the bottom, this is above the text: in a box 60 high the text runs from 10
        // to 30 and the spinner from 30 to 50.
        placeBL(spinner, QRectF((box.width() - 20) / 2, 10 + t.height(), 20, 20), box.height());
    }
    if (cover) {
        // Flexible margins: the box stays centred when the view is resized.
        cover->onResize = [hud, cover](const QSize& old) {
            // Half the growth on each axis: from 800 by 600 to 1000 by 700 the box moves by (100,
            // 50).
            const QPoint d((cover->width() - old.width()) / 2, (cover->height() - old.height()) / 2);
            hud->move(hud->pos() + d);
        };
    }
    // The outermost widget is the one shown, faded and listed, so removing it takes the box along.
    QWidget* shown = cover ? static_cast<QWidget*>(cover) : hud;
    shown->show();
    shown->raise();
    fadeIn(shown);
    toastList().append(shown);
}

void QRTHUD::hide() { hideAll(toastList()); }

// ---------------------------------------------------------------- QRTHUD2

QRTHUD2::QRTHUD2(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

QRect QRTHUD2::boxRect() const {
    // Around the spinner and the label below it, so that the white pair shows on any view.
    const auto* spinner = findChild<HVSpinnerView*>();
    if (!spinner) return {};
    const QRect s = spinner->geometry();
    // center() of an even width falls just short of the middle: a spinner at 380, 40 wide, gives
    // 399, so 1 is added and the box runs from 344 to 456. The height adds up from 14 above the
    // spinner, its 40, a gap of 10, the label's 20 and 14 below.
    return QRect(s.center().x() + 1 - 56, s.top() - 14, 112, 98);
}

void QRTHUD2::paintEvent(QPaintEvent*) {
    const QRect box = boxRect();
    if (box.isEmpty()) return;
    QColor fill = toolkit::rgb(85, 87, 91);
    fill.setAlpha(230);
    QPainter p(this);
    toolkit::fillRoundedRect(p, QRectF(box), 8, fill);
}

QList<QPointer<QWidget>> QRTHUD2::shownViews() { return loadingList(); }

void QRTHUD2::showLoadingInView(QWidget* view) {
    if (!view) return;
    const qreal w = view->width(), h = view->height();
    auto* cover = new CoverView(view);
    // The inner view fills the cover; placing it at the view's own origin would push the
    // spinner off centre whenever the view is not at its parent's corner.
    auto* inner = new QRTHUD2(cover);
    inner->setGeometry(0, 0, int(w), int(h));
    auto* spinner = new HVSpinnerView(inner);
    placeBL(spinner, QRectF(w / 2 - 20, h / 2 - 20, 40, 40), h);
    QLabel* label = makeLabel(inner, QStringLiteral("正在加载"), toolkit::systemFont(14), Qt::AlignCenter);
    placeBL(label, QRectF(w / 2 - 40, h / 2 - 50, 80, 20), h);
    // The captured widgets are descendants of the cover that holds this handler, so they exist
    // while it can run. The painted box needs no move, since boxRect() follows the spinner.
    cover->onResize = [inner, cover, spinner, label](const QSize& old) {
        const QPoint d((cover->width() - old.width()) / 2, (cover->height() - old.height()) / 2);
        inner->resize(cover->size());
        spinner->move(spinner->pos() + d);
        label->move(label->pos() + d);
    };
    cover->show();
    cover->raise();
    fadeIn(cover);
    loadingList().append(cover);
}

void QRTHUD2::hide() { hideAll(loadingList()); }

// Affects the covers shown at this moment; one added later takes clicks again.
void QRTHUD2::passClicks() {
    for (const QPointer<QWidget>& v : loadingList())
        if (v) v->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// ---------------------------------------------------------------- HVSpinnerView

HVSpinnerView::HVSpinnerView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    renderer_ = new QSvgRenderer(images::pathNamed(QStringLiteral("loading_O")), this);
    animation_ = new QVariantAnimation(this);
    animation_->setStartValue(0.0);
    animation_->setEndValue(360.0);
    animation_->setDuration(900);
    // Turns without end, 900 ms each; 360 and 0 degrees draw the same picture, so the restart does
    // not show.
    animation_->setLoopCount(-1);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        angle_ = v.toReal();
        update();
    });
    animation_->start();
}

bool HVSpinnerView::isAnimating() const { return animation_->state() == QAbstractAnimation::Running; }

void HVSpinnerView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The painter rotates about its origin, which is put at the centre for the turn and then moved
    // back.
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(angle_);
    p.translate(-width() / 2.0, -height() / 2.0);
    if (renderer_->isValid()) renderer_->render(&p, QRectF(rect()));
}
