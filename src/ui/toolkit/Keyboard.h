#pragma once
// The keyboard in every window of the program, one handler on the application:
// - Tab and Shift+Tab walk the fields and controls a user can see (shown, enabled, inside the
//   window and not covered by another view) in reading order: top to bottom and left to
//   right, a group of views (a panel, a column, a row) whole before the next. Qt's own chain
//   follows the order in which the widgets were made and visits covered ones;
// - once the keyboard has moved the focus in a window, the control that has it (a button, a
//   check box, a list) is drawn with a ring; text fields show their caret and their own border;
// - Return presses the push button that has the focus, else the main button of the form
//   around the focus; Escape presses the form's cancel or close; a pop-up without either
//   closes on Escape; a held key presses once;
// - a form (a view with a Return or Escape binding) and a window open with the focus in their
//   first empty field (or their one filled field, to edit it).
#include <QList>
#include <functional>
#include <QWidget>

#include "ui/toolkit/Toolkit.h"

class QAbstractButton;

namespace toolkit::keyboard {

// Installs the handler on the application; later calls do nothing. The toolkit's buttons and
// fields call it when they are made.
void install();

// Return and Enter anywhere in form press button (nothing while it is hidden or disabled: its
// own rules decide) or run action.
void setReturnButton(QWidget* form, QAbstractButton* button);
void setReturnAction(QWidget* form, Block action);
// Escape anywhere in form presses button or runs action; with applies, only while it answers
// true (otherwise the key goes on to the form around it).
void setEscapeButton(QWidget* form, QAbstractButton* button);
void setEscapeAction(QWidget* form, Block action, std::function<bool()> applies = {});

// The fields and controls that Tab walks in root's window under root, in their order. With
// onScreen false, those that the form's own state hides are left out but not those clipped or
// covered for the moment (a panel still sliding in).
QList<QWidget*> tabChain(QWidget* root, bool onScreen = true);
// Gives the focus to the first empty editable text field under root, else to the first
// editable one; false when there is none.
bool focusFirstEmptyField(QWidget* root, bool onScreen = false);
// Gives target the focus as the keyboard does (Tab, an arrow key in a list): its window
// then draws the focus ring.
void focusByKeys(QWidget* target, Qt::FocusReason reason = Qt::OtherFocusReason);
// The widget that the focus ring is drawn on now, or null.
QWidget* focusRingTarget();

}  // namespace toolkit::keyboard
