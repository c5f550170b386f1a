#pragma once
// Small helpers shared by the toolkit's controls: the UI font, colours, queued calls bound
// to a widget, and the application's privacy-policy action.
#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>
#include <functional>

class QPainter;
class QRectF;
class QWidget;

namespace toolkit {

using Block = std::function<void()>;

// The UI font family: the CJK face installed with the program's fonts.
inline constexpr const char* kUIFontFamily = "Noto Sans CJK SC";

// The platform font of the given size in points (one point is one pixel at scale 1).
QFont systemFont(qreal points, bool bold = false);

inline QColor rgb(int r, int g, int b, qreal alpha = 1.0) {
    QColor c(r, g, b);
    c.setAlphaF(float(alpha));
    return c;
}

// Fills a rectangle with rounded corners, the painter antialiased from then on.
void fillRoundedRect(QPainter& p, const QRectF& r, qreal radius, const QColor& c);

// The colour of a label's (or any widget's) text, through its palette.
void setTextColor(QWidget* w, const QColor& c);

// The first user-perceived character of text (an emoji with its modifiers, a letter with its
// accents, a character outside the basic plane): what a letter avatar shows.
QString firstGrapheme(const QString& text);

// Queues fn on the main thread; it is dropped when context is destroyed before it runs.
void queueOnMain(QObject* context, std::function<void()> fn);

// Calls b when it is set.
inline void call(const Block& b) {
    if (b) b();
}

// The application delegate installs the action that opens the privacy-policy page;
// controls that show a privacy link call showPrivacyPolicy().
void setShowPrivacyPolicyHandler(Block handler);
void showPrivacyPolicy();
// The same for the terms-of-service page.
void setShowUserContractHandler(Block handler);
void showUserContract();

}  // namespace toolkit
