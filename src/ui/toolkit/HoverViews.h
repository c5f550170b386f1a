#pragma once
// Views, labels and text fields that report the pointer, and the composite password box.
// Text fields are plain-text line edits; the "cell" of a field holds its text inset,
// its insertion-point colour and the block called whenever editing begins in it.
#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "ui/toolkit/HoverState.h"
#include "ui/toolkit/Toolkit.h"

class PasswordShowButton;

class MouseOnView : public toolkit::PointerReporting<QWidget> {
    Q_OBJECT
public:
    explicit MouseOnView(QWidget* parent = nullptr);
};

// Shows the pointing hand while the pointer is over it.
class MouseOnLabel : public toolkit::PointerReporting<QLabel> {
    Q_OBJECT
public:
    explicit MouseOnLabel(QWidget* parent = nullptr);

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
};

// A label laid over video, where the view under it repaints with each frame and so the label
// too: it paints its plain text or picture once into a picture of itself, and from then on only
// that, until what it shows changes (text, picture, size, font, palette, pixel ratio). Its
// optional background, a rounded rectangle, takes the place of a style sheet, which would be
// drawn again each time. Rich text, frames and indents are not drawn.
class PictureLabel : public QLabel {
    Q_OBJECT
public:
    explicit PictureLabel(QWidget* parent = nullptr);
    void setBackground(const QColor& color, qreal radius);
    int picturesMade() const { return picturesMade_; }  // tests

protected:
    void paintEvent(QPaintEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    QColor background_ = Qt::transparent;
    qreal radius_ = 0;
    QPixmap picture_;
    QString pictureText_;
    qint64 pictureKey_ = 0;
    bool stale_ = true;
    int picturesMade_ = 0;
};

// The text inset and editing hooks of a field.
class TextFieldCellBase {
public:
    TextFieldCellBase(int dx, int dy) : dx_(dx), dy_(dy) {}
    virtual ~TextFieldCellBase() = default;
    int dx() const { return dx_; }
    int dy() const { return dy_; }
    // The bounds inset by dx, dy on each side: where the text is drawn and edited.
    QRect titleRectForBounds(const QRect& bounds) const { return bounds.adjusted(dx_, dy_, -dx_, -dy_); }
    // Installs the inset on a field.
    void applyTo(QLineEdit* field) const;

private:
    int dx_, dy_;
};

class TextFieldClickCell : public TextFieldCellBase {
public:
    TextFieldClickCell() : TextFieldCellBase(8, 12) {}
    toolkit::Block TextFieldCellClick;
    void setTextFieldCellClick(toolkit::Block b) { TextFieldCellClick = std::move(b); }
    QColor insertionColor() const { return insertionColor_; }
    void setInsertionColor(const QColor& c) { insertionColor_ = c; }

private:
    QColor insertionColor_;
};

class CustomTextFieldCell : public TextFieldClickCell {};
class JoinInteractionTextFieldCell : public TextFieldClickCell {};
class CustomPasswordTextFieldCell : public TextFieldClickCell {};
// A uniform 5-point inset.
class VerticallyCenteredTextFieldCell : public TextFieldCellBase {
public:
    VerticallyCenteredTextFieldCell() : TextFieldCellBase(5, 5) {}
};

// A line edit whose cell is told when editing begins and whose insertion point takes the
// cell's colour (when set) instead of the text colour.
class HVTextFieldBase : public QLineEdit {
    Q_OBJECT
public:
    HVTextFieldBase(std::unique_ptr<TextFieldClickCell> cell, QWidget* parent);
    TextFieldClickCell* clickCell() const { return cell_.get(); }
    // The insertion point drawn now (focused, in the on phase of its blink).
    bool isCaretShown() const { return ownCaret_ && caretOn_ && hasFocus(); }

protected:
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void restartCaret();
    std::unique_ptr<TextFieldClickCell> cell_;
    bool ownCaret_ = false;
    bool caretOn_ = true;
    QTimer* caretBlink_ = nullptr;
};

class CustomTextField : public toolkit::PointerReporting<HVTextFieldBase> {
    Q_OBJECT
public:
    static constexpr int kHeight = 42;
    explicit CustomTextField(QWidget* parent = nullptr);
    CustomTextFieldCell* cell() const { return static_cast<CustomTextFieldCell*>(clickCell()); }
};

class JoinInteractionTextField : public toolkit::PointerReporting<HVTextFieldBase> {
    Q_OBJECT
public:
    explicit JoinInteractionTextField(QWidget* parent = nullptr);
    JoinInteractionTextFieldCell* cell() const { return static_cast<JoinInteractionTextFieldCell*>(clickCell()); }
};

class CustomPasswordTextField : public HVTextFieldBase {
    Q_OBJECT
public:
    static constexpr int kHeight = 42;
    explicit CustomPasswordTextField(QWidget* parent = nullptr);
    CustomPasswordTextFieldCell* cell() const { return static_cast<CustomPasswordTextFieldCell*>(clickCell()); }
};

// A password box: a plain and a secure field stacked, one shown at a time, an eye button
// that swaps them, and a 1-point rounded border that follows hover and focus.
class PassWordTextField : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 311;
    static constexpr int kHeight = 42;
    explicit PassWordTextField(QWidget* parent = nullptr);
    // The factory the owners use.
    static PassWordTextField* init(QWidget* parent = nullptr) { return new PassWordTextField(parent); }

    static QColor textColor(bool dark);
    static QColor focusBorderColor(bool dark);
    static QColor restBorderColor(bool dark);

    // The string of the field shown.
    QString text() const;
    void setText(const QString& t);
    bool isShowTextField() const { return showPlain_; }
    bool isSelectTextField() const { return selectField_; }
    void setIsSelectTextField(bool v) { selectField_ = v; }
    toolkit::Block TextFieldSelected;
    void setTextFieldSelected(toolkit::Block b) { TextFieldSelected = std::move(b); }
    bool isOpenCamera() const { return dark_; }
    CustomTextField* showTextField() const { return plain_; }
    CustomPasswordTextField* hideTextField() const { return secure_; }
    PasswordShowButton* hideButton() const { return eye_; }
    QColor borderColor() const { return border_; }
    // The picture the eye shows now.
    QString eyeImageName() const { return eyeImage_; }

    void setBorderRoundColor(bool dark);
    void hideTextBorderRound();
    void clearTextFeild();
    void setTextFeildCell();
    void setHidePasswordButton(qint64 kind);
    void didClickButton();

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void setBorder(const QColor& c);
    void layoutChildren();

    CustomTextField* plain_;
    CustomPasswordTextField* secure_;
    PasswordShowButton* eye_;
    bool showPlain_ = false, selectField_ = false, dark_ = false;
    QColor border_;
    QString eyeImage_;
};
