#pragma once
// Toasts and loading indicators shown over a view, each on a covering view that keeps
// clicks away from the controls below. One toast at a time, and it stays until hide();
// loading indicators stack until one hide() removes them all. Main thread only.
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

class QRTHUD : public QWidget {
    Q_OBJECT
public:
    static void showTest(const QString& message, QWidget* view);
    static void showLoading(const QString& message, QWidget* view);
    static void hide();

    // The box for a message in a parent of the given size (bottom-left origin).
    static QRectF calcRectWithMessage(const QString& message, const QSizeF& parentSize);
    // The message measured in the 15-point bold UI font, inside 320 x 240.
    static QSizeF measureMessage(const QString& message);
    // Views shown and not yet hidden (covers, or boxes shown without a cover).
    static QList<QPointer<QWidget>> shownViews();

    explicit QRTHUD(const QRectF& frame, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    static void createUI(const QString& message, QWidget* view, bool withMask, bool loading);
};

class QRTHUD2 : public QWidget {
    Q_OBJECT
public:
    static void showLoadingInView(QWidget* view);
    static void hide();
    // The loading indicators shown stay, but the controls below them take clicks again.
    static void passClicks();
    static QList<QPointer<QWidget>> shownViews();

    explicit QRTHUD2(QWidget* parent = nullptr);
    // The dark box drawn behind the spinner and its label.
    QRect boxRect() const;

protected:
    void paintEvent(QPaintEvent* e) override;
};

// A spinning picture ("loading_O"), the animated image of the loading indicators.
class HVSpinnerView : public QWidget {
    Q_OBJECT
public:
    explicit HVSpinnerView(QWidget* parent = nullptr);
    bool isAnimating() const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    class QVariantAnimation* animation_;
    class QSvgRenderer* renderer_;
    qreal angle_ = 0;
};
