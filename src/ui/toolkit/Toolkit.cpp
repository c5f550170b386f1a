/*
 * Supplies the toolkit's font, painting, palette, text and queued-call helpers, and keeps two
 * process-wide actions, one for the privacy policy and one for the user contract. The actions live
 * in function-local statics behind one mutex. A show function copies its action under the lock and
 * runs the copy after unlocking, so an action may itself install a handler without deadlocking.
 * Showing a page before its action is installed does nothing.
 */
#include "ui/toolkit/Toolkit.h"

#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QWidget>

#include <QMetaObject>
#include <QMutex>
#include <QPointer>
#include <QTextBoundaryFinder>

namespace toolkit {

QFont systemFont(qreal points, bool bold) {
    QFont f(QString::fromLatin1(kUIFontFamily));
    // Rounds and clamps because Qt rejects pixel sizes below 1: 12.6 gives 13, and 0.3 rounds to 0
    // and becomes 1.
    f.setPixelSize(qMax(1, qRound(points)));
    f.setBold(bold);
    return f;
}

QString firstGrapheme(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    // Empty text has no next boundary, so end is -1 and the result is empty; an "e" followed by a
    // combining accent gives end 2 and keeps both units.
    return end <= 0 ? QString() : text.left(end);
}

void queueOnMain(QObject* context, std::function<void()> fn) {
    if (!context || !fn) return;
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

void fillRoundedRect(QPainter& p, const QRectF& r, qreal radius, const QColor& c) {
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, c);
}

void setTextColor(QWidget* w, const QColor& c) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, c);
    w->setPalette(pal);
}

namespace {
QMutex& handlerMutex() {
    static QMutex m;
    return m;
}
Block& privacyHandler() {
    static Block b;
    return b;
}
Block& contractHandler() {
    static Block b;
    return b;
}
}  // namespace

void setShowPrivacyPolicyHandler(Block handler) {
    QMutexLocker lock(&handlerMutex());
    privacyHandler() = std::move(handler);
}

void showPrivacyPolicy() {
    Block b;
    {
        QMutexLocker lock(&handlerMutex());
        b = privacyHandler();
    }
    call(b);
}

void setShowUserContractHandler(Block handler) {
    QMutexLocker lock(&handlerMutex());
    contractHandler() = std::move(handler);
}

void showUserContract() {
    Block b;
    {
        QMutexLocker lock(&handlerMutex());
        b = contractHandler();
    }
    call(b);
}

}  // namespace toolkit
