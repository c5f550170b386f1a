/*
 * Puts captions over picture buttons and recolours them as the pointer comes and goes. The hover
 * handlers keep plain pointers to the labels, so the labels must exist for as long as the button
 * can report the pointer or a queued change can run.
 */
#include "ui/room/RoomBarButtons.h"

#include <QList>
#include <QPalette>

#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/Toolkit.h"

namespace roombar {

using toolkit::setTextColor;

const QColor kLabelColor = toolkit::rgb(51, 51, 51);
const QColor kLabelHoverColor = toolkit::rgb(0, 122, 255);

QLabel* makeLabel(QWidget* parent, const QString& text, int points, Qt::Alignment align, const QColor& colour) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(align);
    l->setFont(toolkit::systemFont(points));
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    setTextColor(l, colour);
    return l;
}

void lightLabelsOnHover(QObject* context, ColorImageButton* button, std::initializer_list<QLabel*> labels) {
    // The array behind an initializer_list ends with the call, so the handlers capture this copy.
    const QList<QLabel*> ls(labels);
    button->setMouseEntered([context, ls] {
        toolkit::queueOnMain(context, [ls] {
            for (QLabel* l : ls) setTextColor(l, kLabelHoverColor);
        });
    });
    button->setMouseExited([context, ls] {
        toolkit::queueOnMain(context, [ls] {
            for (QLabel* l : ls) setTextColor(l, kLabelColor);
        });
    });
}

}  // namespace roombar
