#include "ui/toolkit/Keyboard.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QScrollArea>
#include <QSet>
#include <QStyleOptionButton>
#include <QTextEdit>
#include <QToolButton>
#include <algorithm>

namespace toolkit::keyboard {
namespace {

// A window in which the keyboard has moved the focus since the last mouse press in it.
constexpr const char* kKeyboardFocusProperty = "hvKeyboardFocus";
constexpr const char* kFormKeysName = "hvFormKeys";

// What Return and Escape do in one form; a child of the form.
class FormKeys : public QObject {
public:
    explicit FormKeys(QWidget* form) : QObject(form) { setObjectName(QString::fromLatin1(kFormKeysName)); }
    QPointer<QAbstractButton> returnButton, escapeButton;
    Block returnAction, escapeAction;
    std::function<bool()> escapeApplies;

    bool has(bool escape) const {
        if (escape) return (escapeButton || escapeAction) && (!escapeApplies || escapeApplies());
        return returnButton || returnAction;
    }
    void run(bool escape) const {
        QAbstractButton* button = escape ? escapeButton.data() : returnButton.data();
        if (button) {
            if (button->isVisible() && button->isEnabled()) button->click();
            return;
        }
        call(escape ? escapeAction : returnAction);
    }
};

FormKeys* keysOf(const QWidget* w) {
    if (!w) return nullptr;
    for (QObject* o : w->children())
        if (o->objectName() == QLatin1String(kFormKeysName))
            if (auto* k = dynamic_cast<FormKeys*>(o)) return k;
    return nullptr;
}

FormKeys* ensureKeys(QWidget* form) {
    install();
    FormKeys* k = keysOf(form);
    return k ? k : new FormKeys(form);
}

// Windows whose keys Qt's own widgets handle: menus and the lists of drop-down boxes.
bool foreignWindow(const QWidget* window) {
    return qobject_cast<const QMenu*>(window) || window->inherits("QComboBoxPrivateContainer");
}

bool isTextEntry(const QWidget* w) {
    if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
        qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w))
        return true;
    const auto* box = qobject_cast<const QComboBox*>(w);
    return box && box->isEditable();
}

// Multi-line editors that type a tab character.
bool takesTab(const QWidget* w) {
    if (const auto* t = qobject_cast<const QTextEdit*>(w)) return !t->tabChangesFocus() && !t->isReadOnly();
    if (const auto* t = qobject_cast<const QPlainTextEdit*>(w)) return !t->tabChangesFocus() && !t->isReadOnly();
    return false;
}

// A push button that Return presses when it has the focus (check boxes and radio buttons
// leave Return to the form's main button).
bool isPushLike(const QWidget* w) {
    const auto* b = qobject_cast<const QAbstractButton*>(w);
    return b && !qobject_cast<const QCheckBox*>(b) && !qobject_cast<const QRadioButton*>(b);
}

bool transparentUpTo(const QWidget* w, const QWidget* root) {
    for (const QWidget* p = w; p; p = p->parentWidget()) {
        if (const auto* e = qobject_cast<const QGraphicsOpacityEffect*>(p->graphicsEffect()))
            if (e->isEnabled() && e->opacity() <= 0.01) return true;
        if (p == root || p->isWindow()) break;
    }
    return false;
}

// The scroll area whose content holds w.
QScrollArea* scrolledListOf(const QWidget* w) {
    for (QWidget* p = w->parentWidget(); p && !p->isWindow(); p = p->parentWidget())
        if (auto* list = qobject_cast<QScrollArea*>(p); list && list->widget() && list->widget()->isAncestorOf(w))
            return list;
    return nullptr;
}

// Neither clipped away by its parents nor covered by a view above it (a panel, a dimmer, a
// loading mask). Its own children may cover it whole (a list's rows cover the list).
bool shownOnScreen(QWidget* w) {
    QWidget* window = w->window();
    QRect shown(w->mapTo(window, QPoint(0, 0)), w->size());
    for (QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
        shown &= QRect(p->mapTo(window, QPoint(0, 0)), p->size());
    shown &= window->rect();
    if (shown.isEmpty()) return false;
    if (w->testAttribute(Qt::WA_TransparentForMouseEvents)) return true;
    const QWidget* hit = window->childAt(shown.center());
    return hit == w || (hit && w->isAncestorOf(hit));
}

bool tabbable(QWidget* w, QWidget* root, bool onScreen) {
    if (w->isWindow() || w->window() != root->window()) return false;
    if (!(w->focusPolicy() & Qt::TabFocus) || w->focusProxy()) return false;
    if (!w->isEnabled() || !w->isVisibleTo(root) || w->width() <= 0 || w->height() <= 0) return false;
    if (transparentUpTo(w, root)) return false;
    if (!onScreen) return true;
    // Inside a scrolled list a row out of view counts as shown when the list is: the list
    // scrolls to it when it gets the focus.
    if (QScrollArea* list = scrolledListOf(w)) return shownOnScreen(list->viewport());
    return shownOnScreen(w);
}

// Splits rectangles into the groups between which a line fits across (rows, or with columns
// set, columns), in order.
QList<QList<QWidget*>> cut(QList<QWidget*> items, bool columns) {
    constexpr int kSlack = 2;  // borders that touch do not join two rows
    auto start = [columns](const QWidget* w) { return columns ? w->geometry().left() : w->geometry().top(); };
    auto end = [columns](const QWidget* w) {
        return columns ? w->geometry().left() + w->width() : w->geometry().top() + w->height();
    };
    std::stable_sort(items.begin(), items.end(), [&](const QWidget* a, const QWidget* b) { return start(a) < start(b); });
    QList<QList<QWidget*>> groups;
    int reach = 0;
    for (QWidget* w : items) {
        if (groups.isEmpty() || start(w) >= reach - kSlack) {
            groups.append(QList<QWidget*>());
            reach = end(w);
        }
        reach = std::max(reach, end(w));
        groups.last().append(w);
    }
    return groups;
}

// Reading order of sibling views: rows top to bottom, within a row columns left to right,
// each group whole before the next.
QList<QWidget*> readingOrder(const QList<QWidget*>& items, bool columnsFirst = false) {
    if (items.size() < 2) return items;
    for (bool columns : {columnsFirst, !columnsFirst}) {
        const QList<QList<QWidget*>> groups = cut(items, columns);
        if (groups.size() < 2) continue;
        QList<QWidget*> out;
        for (const QList<QWidget*>& g : groups) out += readingOrder(g, !columns);
        return out;
    }
    QList<QWidget*> out = items;  // overlapping views: by their top left corners
    std::stable_sort(out.begin(), out.end(), [](const QWidget* a, const QWidget* b) {
        const QPoint p = a->geometry().topLeft(), q = b->geometry().topLeft();
        return p.y() != q.y() ? p.y() < q.y() : p.x() < q.x();
    });
    return out;
}

void orderUnder(QWidget* parent, const QSet<QWidget*>& stops, const QSet<QWidget*>& branches, QList<QWidget*>& out) {
    QList<QWidget*> kids;
    for (QObject* o : parent->children()) {
        auto* k = qobject_cast<QWidget*>(o);
        if (k && !k->isWindow() && (stops.contains(k) || branches.contains(k))) kids.append(k);
    }
    for (QWidget* k : readingOrder(kids)) {
        if (stops.contains(k)) out.append(k);
        if (branches.contains(k)) orderUnder(k, stops, branches, out);
    }
}

// ---------------------------------------------------------------- focus ring

QColor ringColor() { return rgb(0, 122, 255); }

// Drawn over the control that has the focus: the accent colour and a white line within it,
// so that it shows on blue buttons and on dark bars alike. Inside the edge of a large control
// (one that fills its panel would lose an outer ring to the panel's edge); around a small
// button (a link, a tab title, an icon), whose title or picture an inner ring would cover.
class FocusRing : public QWidget {
public:
    static constexpr int kOutset = 3;
    static constexpr int kSmallHeight = 32;

    explicit FocusRing(QWidget* target)
        : QWidget(outside(target) ? target->parentWidget() : target), target_(target), outside_(outside(target)) {
        setObjectName(QStringLiteral("hvFocusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        target->installEventFilter(this);
        follow();
    }
    QWidget* target() const { return target_; }
    void follow() {
        QWidget* target = target_;
        if (!target) return;
        QRect r = target->rect();
        // A check box's ring goes round its box and title, not the rest of its row.
        if (auto* box = qobject_cast<QAbstractButton*>(target); box && (qobject_cast<QCheckBox*>(box) || qobject_cast<QRadioButton*>(box))) {
            QStyleOptionButton opt;
            opt.initFrom(box);
            opt.text = box->text();
            opt.icon = box->icon();
            opt.iconSize = box->iconSize();
            const auto element = qobject_cast<QCheckBox*>(box) ? QStyle::SE_CheckBoxClickRect : QStyle::SE_RadioButtonClickRect;
            r = box->style()->subElementRect(element, &opt, box).adjusted(-2, -2, 2, 2) & target->rect();
        }
        if (outside_) r = target->geometry().adjusted(-kOutset, -kOutset, kOutset, kOutset);
        setGeometry(r);
        raise();
    }

protected:
    static bool outside(const QWidget* target) {
        return target->parentWidget() && !target->isWindow() && qobject_cast<const QAbstractButton*>(target) &&
               !qobject_cast<const QCheckBox*>(target) && !qobject_cast<const QRadioButton*>(target) &&
               target->height() < kSmallHeight;
    }
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o != target_) return false;
        switch (e->type()) {
        case QEvent::Resize:
        case QEvent::Move:
        case QEvent::ChildAdded:
        case QEvent::ZOrderChange:
            follow();
            break;
        case QEvent::Hide:
            if (outside_) hide();
            break;
        default:
            break;
        }
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect());
        const qreal radius = std::min<qreal>(4, std::min(r.width(), r.height()) / 4);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ringColor(), 2));
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), radius, radius);
        p.setPen(QPen(Qt::white, 1));
        p.drawRoundedRect(r.adjusted(2.5, 2.5, -2.5, -2.5), std::max<qreal>(0, radius - 1.5), std::max<qreal>(0, radius - 1.5));
    }

private:
    QPointer<QWidget> target_;
    bool outside_;
};

// ---------------------------------------------------------------- the handler

class Handler : public QObject {
public:
    explicit Handler(QObject* parent) : QObject(parent) {}

    QWidget* ringTarget() const { return ring_ && ring_->isVisible() ? static_cast<FocusRing*>(ring_.data())->target() : nullptr; }

    void updateRingLater() {
        if (ringQueued_) return;
        ringQueued_ = true;
        QMetaObject::invokeMethod(this, [this] {
            ringQueued_ = false;
            updateRing();
        }, Qt::QueuedConnection);
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (!o->isWidgetType()) return false;
        auto* w = static_cast<QWidget*>(o);
        switch (e->type()) {
        case QEvent::KeyPress:
            return keyPress(w, static_cast<QKeyEvent*>(e));
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            updateRingLater();
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            if (w->window()->property(kKeyboardFocusProperty).toBool()) {
                w->window()->setProperty(kKeyboardFocusProperty, false);
                updateRingLater();
            }
            break;
        case QEvent::Show:
            if (!e->spontaneous()) shown(w);
            break;
        default:
            break;
        }
        return false;
    }

private:
    bool keyPress(QWidget* w, QKeyEvent* e) {
        QWidget* window = w->window();
        if (foreignWindow(window)) return false;
        const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
        QWidget* focus = QApplication::focusWidget();
        // The same press reaches each parent in turn while the widgets below ignore it.
        const bool passedOn = focus && focus != w && w->isAncestorOf(focus);
        const bool tab = (e->key() == Qt::Key_Tab && (mods == Qt::NoModifier || mods == Qt::ShiftModifier)) ||
                         (e->key() == Qt::Key_Backtab && (mods == Qt::NoModifier || mods == Qt::ShiftModifier));
        if (tab) {
            if (passedOn || takesTab(w)) return false;
            moveFocus(window, e->key() == Qt::Key_Tab && mods == Qt::NoModifier);
            return true;
        }
        const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
        const bool escape = e->key() == Qt::Key_Escape;
        if ((!enter && !escape) || mods != Qt::NoModifier) return false;
        if (!passedOn && enter && isPushLike(w)) {
            if (!e->isAutoRepeat()) press(static_cast<QAbstractButton*>(w));
            return true;
        }
        // Forms and windows act on what the widgets below them leave: a text field has its
        // own use of Return first (returnPressed), a list of Escape.
        const FormKeys* keys = keysOf(w);
        if (keys && !keys->has(escape)) keys = nullptr;
        if (!keys && w != window) return false;
        // No focus in the window: the form the user sees.
        if (!keys && (!focus || focus == window || focus->window() != window)) keys = shownForm(window, escape);
        if (!keys) return false;  // a pop-up closes on Escape by itself
        if (!e->isAutoRepeat()) keys->run(escape);
        return true;
    }

    static void press(QAbstractButton* b) {
        if (auto* tool = qobject_cast<QToolButton*>(b); tool && tool->menu()) {
            tool->showMenu();
            return;
        }
        b->click();
    }

    // The deepest form with a binding for the key that is shown and not covered.
    static const FormKeys* shownForm(QWidget* window, bool escape) {
        const FormKeys* best = nullptr;
        int bestDepth = -1;
        for (QObject* o : window->findChildren<QObject*>(QString::fromLatin1(kFormKeysName))) {
            auto* k = dynamic_cast<FormKeys*>(o);
            auto* form = qobject_cast<QWidget*>(o->parent());
            if (!k || !form || !k->has(escape) || !form->isVisible()) continue;
            if (form != window && !shownOnScreen(form)) continue;
            int depth = 0;
            for (QWidget* p = form; p != window; p = p->parentWidget()) ++depth;
            if (depth > bestDepth) {
                best = k;
                bestDepth = depth;
            }
        }
        return best;
    }

    void moveFocus(QWidget* window, bool forward) {
        const QList<QWidget*> chain = tabChain(window, true);
        if (chain.isEmpty()) return;
        QWidget* current = QApplication::focusWidget();
        const qsizetype n = chain.size();
        const qsizetype i = chain.indexOf(current);
        const qsizetype next = i < 0 ? (forward ? 0 : n - 1) : (i + (forward ? 1 : n - 1)) % n;
        window->setProperty(kKeyboardFocusProperty, true);
        QWidget* target = chain.at(next);
        target->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        if (QScrollArea* list = scrolledListOf(target)) list->ensureWidgetVisible(target);
        updateRingLater();
    }

    void shown(QWidget* w) {
        QPointer<QWidget> ref(w);
        if (w->isWindow()) {
            if (w->windowType() == Qt::ToolTip || w->windowType() == Qt::SplashScreen || foreignWindow(w) ||
                w->testAttribute(Qt::WA_ShowWithoutActivating) || (w->windowFlags() & Qt::WindowDoesNotAcceptFocus))
                return;
            QMetaObject::invokeMethod(this, [ref] {
                if (!ref || !ref->isVisible()) return;
                if (QWidget* f = ref->focusWidget(); f && isTextEntry(f) && f->isVisible()) return;
                focusFirstEmptyField(ref, true);
            }, Qt::QueuedConnection);
            return;
        }
        if (!keysOf(w)) return;
        QMetaObject::invokeMethod(this, [ref] {
            if (!ref || !ref->isVisible()) return;
            QWidget* f = ref->window()->focusWidget();
            if (f && isTextEntry(f) && ref->isAncestorOf(f) && f->isVisible()) return;
            focusFirstEmptyField(ref, false);
        }, Qt::QueuedConnection);
    }

    void updateRing() {
        QWidget* target = QApplication::focusWidget();
        // A view that holds the keys for its panel (no control has them) shows no ring.
        const bool wanted = target && !isTextEntry(target) && target->isVisible() && !target->isWindow() &&
                            (target->focusPolicy() & Qt::TabFocus) &&
                            target->window()->property(kKeyboardFocusProperty).toBool();
        if (!wanted) {
            if (ring_) ring_->hide();
            return;
        }
        if (!ring_ || static_cast<FocusRing*>(ring_.data())->target() != target) {
            if (ring_) {
                if (QWidget* old = static_cast<FocusRing*>(ring_.data())->target()) old->removeEventFilter(ring_);
                ring_->hide();
                ring_->deleteLater();
            }
            ring_ = new FocusRing(target);
        }
        static_cast<FocusRing*>(ring_.data())->follow();
        ring_->show();
    }

    QPointer<QWidget> ring_;
    bool ringQueued_ = false;
};

QPointer<Handler>& handler() {
    static QPointer<Handler> h;
    return h;
}

}  // namespace

void install() {
    if (handler() || !qApp) return;
    auto* h = new Handler(qApp);
    handler() = h;
    qApp->installEventFilter(h);
}

void setReturnButton(QWidget* form, QAbstractButton* button) {
    if (form) ensureKeys(form)->returnButton = button;
}

void setReturnAction(QWidget* form, Block action) {
    if (form) ensureKeys(form)->returnAction = std::move(action);
}

void setEscapeButton(QWidget* form, QAbstractButton* button) {
    if (form) ensureKeys(form)->escapeButton = button;
}

void setEscapeAction(QWidget* form, Block action, std::function<bool()> applies) {
    if (!form) return;
    FormKeys* keys = ensureKeys(form);
    keys->escapeAction = std::move(action);
    keys->escapeApplies = std::move(applies);
}

QList<QWidget*> tabChain(QWidget* root, bool onScreen) {
    if (!root) return {};
    QSet<QWidget*> stops, branches;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        // A control inside another window (a child window of this one) is that window's.
        if (!tabbable(w, root, onScreen)) continue;
        stops.insert(w);
        for (QWidget* p = w->parentWidget(); p && p != root; p = p->parentWidget()) branches.insert(p);
    }
    // A scrolled list whose rows take the focus is walked through its rows, not stopped at.
    for (auto it = stops.begin(); it != stops.end();) {
        if (qobject_cast<QAbstractScrollArea*>(*it) && branches.contains(*it))
            it = stops.erase(it);
        else
            ++it;
    }
    QList<QWidget*> out;
    orderUnder(root, stops, branches, out);
    return out;
}

bool focusFirstEmptyField(QWidget* root, bool onScreen) {
    QLineEdit* first = nullptr;
    for (QWidget* w : tabChain(root, onScreen)) {
        auto* field = qobject_cast<QLineEdit*>(w);
        if (!field || field->isReadOnly()) continue;
        if (field->text().isEmpty()) {
            field->setFocus(Qt::OtherFocusReason);
            return true;
        }
        if (!first) first = field;
    }
    if (!first) return false;
    first->setFocus(Qt::OtherFocusReason);
    return true;
}

void focusByKeys(QWidget* target, Qt::FocusReason reason) {
    if (!target) return;
    install();
    target->window()->setProperty(kKeyboardFocusProperty, true);
    target->setFocus(reason);
    if (handler()) handler()->updateRingLater();
}

QWidget* focusRingTarget() { return handler() ? handler()->ringTarget() : nullptr; }

}  // namespace toolkit::keyboard
