#pragma once
// The names under the buttons of the room's two button bars (the bar under the video and the
// share toolbar): plain labels over the buttons' pictures that turn blue while the pointer is
// over their button.
#include <QColor>
#include <QLabel>
#include <QString>
#include <initializer_list>

class ColorImageButton;
class QObject;
class QWidget;

namespace roombar {

// A name at rest, and while the pointer is over its button.
extern const QColor kLabelColor;
extern const QColor kLabelHoverColor;

// A label that lies over its button's picture: clicks go to the button below.
QLabel* makeLabel(QWidget* parent, const QString& text, int points, Qt::Alignment align, const QColor& colour);

// The labels take the hover colour while the pointer is over the button and the rest colour
// when it leaves; the changes are queued on context (the bar that holds them).
void lightLabelsOnHover(QObject* context, ColorImageButton* button, std::initializer_list<QLabel*> labels);

}  // namespace roombar
