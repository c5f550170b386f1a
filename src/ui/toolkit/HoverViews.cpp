/*
 * Implements views and labels that react to the pointer, line edits that can draw their own
 * insertion point, a password box built from two such fields, and a label that paints from a
 * cached picture. A field's cell supplies its text inset, caret colour and the block run when
 * focus arrives; the password box hooks that block on both of its fields to recolour its border.
 * Its showPlain_ flag decides which field is read, written and visible, while selectField_ keeps
 * the focus border after the pointer leaves. Caret and label both redraw through ordinary paint
 * events, driven by a timer and by staleness checks.
 */
#include "ui/toolkit/HoverViews.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleHints>

#include "foundation/ImageCatalogue.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/Keyboard.h"

// ---------------------------------------------------------------- MouseOnView, MouseOnLabel

MouseOnView::MouseOnView(QWidget* parent) : PointerReporting(parent) {}

MouseOnLabel::MouseOnLabel(QWidget* parent) : PointerReporting(parent) {
    setTextFormat(Qt::PlainText);
    setFont(toolkit::systemFont(13));
}

void MouseOnLabel::enterEvent(QEnterEvent* e) {
    PointerReporting::enterEvent(e);
    // Runs after the owner's mouseEntered block, so a cursor set in that block is replaced.
    setCursor(Qt::PointingHandCursor);
}

void MouseOnLabel::leaveEvent(QEvent* e) {
    PointerReporting::leaveEvent(e);
    setCursor(Qt::ArrowCursor);
}

// ---------------------------------------------------------------- cells and fields

void TextFieldCellBase::applyTo(QLineEdit* field) const {
    // QLineEdit keeps 2 points left and right and 1 point above and below its text rectangle.
    field->setFrame(false);
    // The field's own spacing is subtracted so the text lands exactly at the cell's inset: for dx
    // 8 and dy 12 the margins are 6 and 11, and 6 + 2 = 8, 11 + 1 = 12.
    field->setTextMargins(dx_ - 2, dy_ - 1, dx_ - 2, dy_ - 1);
}

namespace {
// Qt draws the insertion point in the text colour; with a zero-width caret the field
// draws its own in the cell's colour.
class NoCaretStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric m, const QStyleOption* opt, const QWidget* w) const override {
        if (m == PM_TextCursorWidth) return 0;
        return QProxyStyle::pixelMetric(m, opt, w);
    }
};
}  // namespace

// The cell must not be null, since it is used here and on each focus and paint. The two
// connections do nothing until the first focus with a valid insertion colour has set up the own
// caret.
HVTextFieldBase::HVTextFieldBase(std::unique_ptr<TextFieldClickCell> cell, QWidget* parent)
    : QLineEdit(parent), cell_(std::move(cell)) {
    toolkit::keyboard::install();
    setFont(toolkit::systemFont(14));
    cell_->applyTo(this);
    connect(this, &QLineEdit::cursorPositionChanged, this, [this] { restartCaret(); });
    connect(this, &QLineEdit::textChanged, this, [this] { restartCaret(); });
}

// Shows the caret solid after a move or an edit, then lets it blink. The timer toggles at half the
// flash time, so a 1000 ms cycle gives 500 ms on and 500 ms off; with a flash time of 0 it is not
// started here.
void HVTextFieldBase::restartCaret() {
    if (!ownCaret_) return;
    caretOn_ = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (flash > 0 && hasFocus()) caretBlink_->start(flash / 2);
    update();
}

void HVTextFieldBase::focusInEvent(QFocusEvent* e) {
    toolkit::call(cell_->TextFieldCellClick);
    // The own caret is set up once, at the first focus that finds a valid colour, so a colour set
    // before then is early enough.
    if (!ownCaret_ && cell_->insertionColor().isValid()) {
        auto* style = new NoCaretStyle;
        // setStyle does not take ownership, so the field is made the style's parent and deletes
        // it.
        style->setParent(this);
        setStyle(style);
        caretBlink_ = new QTimer(this);
        connect(caretBlink_, &QTimer::timeout, this, [this] {
            caretOn_ = !caretOn_;
            update();
        });
        // Set only once the timer exists, because restartCaret uses caretBlink_ without a null
        // check when this flag is true.
        ownCaret_ = true;
    }
    QLineEdit::focusInEvent(e);
    restartCaret();
}

void HVTextFieldBase::focusOutEvent(QFocusEvent* e) {
    // The timer is null until the own caret has been set up. The phase in caretOn_ need not be
    // reset, as isCaretShown also asks for focus.
    if (caretBlink_) caretBlink_->stop();
    QLineEdit::focusOutEvent(e);
}

void HVTextFieldBase::paintEvent(QPaintEvent* e) {
    QLineEdit::paintEvent(e);
    if (!isCaretShown() || isReadOnly() || !cell_->insertionColor().isValid()) return;
    // The cursor rectangle reaches 5 points left of the insertion point.
    const QRect r = cursorRect();
    QPainter p(this);
    p.fillRect(QRect(r.x() + 5, r.y(), 1, qMax(1, r.height() - 1)), cell_->insertionColor());
}

CustomTextField::CustomTextField(QWidget* parent)
    : PointerReporting(std::make_unique<CustomTextFieldCell>(), parent) {
    setFixedHeight(kHeight);
}

JoinInteractionTextField::JoinInteractionTextField(QWidget* parent)
    : PointerReporting(std::make_unique<JoinInteractionTextFieldCell>(), parent) {}

CustomPasswordTextField::CustomPasswordTextField(QWidget* parent)
    : HVTextFieldBase(std::make_unique<CustomPasswordTextFieldCell>(), parent) {
    setEchoMode(QLineEdit::Password);
    setFixedHeight(kHeight);
}

// ---------------------------------------------------------------- PassWordTextField

QColor PassWordTextField::textColor(bool dark) { return dark ? QColor(Qt::white) : toolkit::rgb(51, 51, 51); }
QColor PassWordTextField::focusBorderColor(bool dark) { return dark ? QColor(Qt::white) : toolkit::rgb(0, 122, 255); }
QColor PassWordTextField::restBorderColor(bool dark) {
    return dark ? toolkit::rgb(240, 240, 240) : toolkit::rgb(228, 229, 231);
}

PassWordTextField::PassWordTextField(QWidget* parent) : QWidget(parent) {
    plain_ = new CustomTextField(this);
    secure_ = new CustomPasswordTextField(this);
    eye_ = new PasswordShowButton(this);
    eye_->setFocusPolicy(Qt::NoFocus);  // the click must not end editing in the field
    for (QLineEdit* f : {static_cast<QLineEdit*>(plain_), static_cast<QLineEdit*>(secure_)}) {
        QPalette pal = f->palette();
        // The fields lie over the left part of the box, where an opaque base would cover the
        // border painted by the parent.
        pal.setColor(QPalette::Base, Qt::transparent);
        f->setPalette(pal);
    }
    plain_->hide();
    connect(eye_, &QPushButton::clicked, this, [this] { didClickButton(); });
    resize(kWidth, kHeight);
    layoutChildren();
    setTextFeildCell();
}

void PassWordTextField::layoutChildren() {
    const int eyeSize = 25;
    // At the default width of 311 the fields are 311 - 25 - 14 = 272 wide and the eye starts at
    // 277, which leaves 5 points between them and 9 at the right edge.
    const int fieldW = qMax(0, width() - eyeSize - 14);
    plain_->setGeometry(0, 0, fieldW, CustomTextField::kHeight);
    secure_->setGeometry(0, 0, fieldW, CustomPasswordTextField::kHeight);
    eye_->setGeometry(width() - eyeSize - 9, (height() - eyeSize) / 2, eyeSize, eyeSize);
    eye_->setIconSize(QSize(20, 20));
}

void PassWordTextField::resizeEvent(QResizeEvent*) { layoutChildren(); }

// Only the shown field is current; the hidden one may hold older text until didClickButton copies
// over it.
QString PassWordTextField::text() const { return showPlain_ ? plain_->text() : secure_->text(); }

void PassWordTextField::setText(const QString& t) { (showPlain_ ? static_cast<QLineEdit*>(plain_) : secure_)->setText(t); }

void PassWordTextField::setBorder(const QColor& c) {
    border_ = c;
    update();
}

void PassWordTextField::paintEvent(QPaintEvent*) {
    if (!border_.isValid()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(border_, 1));
    p.setBrush(Qt::NoBrush);
    // The half-point inset centres the 1-point pen inside the edge, so no part of the line is
    // clipped.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
}

// Replaces the click block of both cells, so either field selects the box when it gains focus. The
// border and the owner's TextFieldSelected block follow in a queued call, not inside the focus
// event. Losing focus does not clear selectField_; hideTextBorderRound, an eye click or the setter
// does.
void PassWordTextField::setTextFeildCell() {
    for (TextFieldClickCell* cell : {static_cast<TextFieldClickCell*>(plain_->cell()),
                                     static_cast<TextFieldClickCell*>(secure_->cell())}) {
        cell->setInsertionColor(toolkit::rgb(51, 51, 51));
        cell->TextFieldCellClick = [this] {
            toolkit::queueOnMain(this, [this] {
                selectField_ = true;
                setBorder(focusBorderColor(dark_));
                toolkit::call(TextFieldSelected);
            });
        };
    }
}

void PassWordTextField::setBorderRoundColor(bool dark) {
    dark_ = dark;
    const QColor text = textColor(dark);
    // Both fields are coloured, the hidden one too, so a later swap needs no recolouring.
    for (HVTextFieldBase* f : {static_cast<HVTextFieldBase*>(plain_), static_cast<HVTextFieldBase*>(secure_)}) {
        QPalette pal = f->palette();
        pal.setColor(QPalette::Text, text);
        f->setPalette(pal);
        f->clickCell()->setInsertionColor(text);
    }
    setBorder(selectField_ ? focusBorderColor(dark) : restBorderColor(dark));
    setHidePasswordButton(showPlain_ ? 2 : 1);
}

// Kind 1 goes with the secure field being shown, and any other value selects the closed picture.
// The name depends on dark_, so this must run again after the theme changes, as
// setBorderRoundColor does.
void PassWordTextField::setHidePasswordButton(qint64 kind) {
    if (kind == 1)
        eyeImage_ = dark_ ? QStringLiteral("StartUpWhiteOpenPassword") : QStringLiteral("StartUpBlackOpenPassword");
    else
        eyeImage_ = dark_ ? QStringLiteral("StartUpWhiteClosePassword") : QStringLiteral("StartUpBlackClosePassword");
    eye_->setIcon(images::iconNamed(eyeImage_));
    // Half of the 25-point eye size, which makes the layer a circle.
    eye_->setLayerCornerRadius(12.5);
}

void PassWordTextField::didClickButton() {
    QLineEdit* from = showPlain_ ? static_cast<QLineEdit*>(plain_) : secure_;
    showPlain_ = !showPlain_;
    QLineEdit* to = showPlain_ ? static_cast<QLineEdit*>(plain_) : secure_;
    const int cursor = from->cursorPosition();
    // Ending the edit before hiding keeps the focus from jumping into the other field.
    if (from->hasFocus()) from->clearFocus();
    to->setText(from->text());
    // setText moves the cursor to the end, so the old position is restored after it.
    to->setCursorPosition(cursor);
    to->show();
    from->hide();
    setHidePasswordButton(showPlain_ ? 2 : 1);
    setBorder(focusBorderColor(dark_));
    // With the flag cleared, the focus border set above lasts until the pointer leaves the box,
    // when leaveEvent finds selectField_ false and restores the rest colour.
    if (selectField_) {
        to->clearFocus();
        selectField_ = false;
    }
}

void PassWordTextField::hideTextBorderRound() {
    selectField_ = false;
    setBorder(restBorderColor(dark_));
}

// Clears both fields, since the hidden one can still hold a copy from an earlier swap.
void PassWordTextField::clearTextFeild() {
    plain_->setText(QString());
    secure_->setText(QString());
}

void PassWordTextField::enterEvent(QEnterEvent* e) {
    QWidget::enterEvent(e);
    toolkit::queueOnMain(this, [this] { setBorder(focusBorderColor(dark_)); });
}

void PassWordTextField::leaveEvent(QEvent* e) {
    QWidget::leaveEvent(e);
    toolkit::queueOnMain(this, [this] {
        // The flag is read when the queued call runs, so a selection made in the meantime keeps
        // the focus border.
        if (!selectField_) setBorder(restBorderColor(dark_));
    });
}

PictureLabel::PictureLabel(QWidget* parent) : QLabel(parent) {}

void PictureLabel::setBackground(const QColor& color, qreal radius) {
    background_ = color;
    radius_ = radius;
    stale_ = true;
    update();
}

// Marks the picture stale for changes that the comparisons in paintEvent cannot detect, such as a
// new font or palette.
void PictureLabel::changeEvent(QEvent* e) {
    QLabel::changeEvent(e);
    switch (e->type()) {
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::EnabledChange:
    case QEvent::LayoutDirectionChange:
        stale_ = true;
        break;
    default:
        break;
    }
}

void PictureLabel::paintEvent(QPaintEvent*) {
    const qreal dpr = devicePixelRatioF();
    // The picture is sized in device pixels: a 100 by 20 label at ratio 1.5 gets 150 by 30.
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    const QPixmap shown = pixmap();
    if (stale_ || text() != pictureText_ || shown.cacheKey() != pictureKey_ || picture_.size() != pixels ||
        picture_.devicePixelRatio() != dpr) {
        picture_ = QPixmap(pixels);
        // Set before painting, so the drawing below can use the label's logical coordinates.
        picture_.setDevicePixelRatio(dpr);
        picture_.fill(Qt::transparent);
        QPainter p(&picture_);
        // A painter on a pixmap does not start with the label's font.
        p.setFont(font());
        if (background_.alpha() > 0) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(background_);
            p.drawRoundedRect(QRectF(rect()), radius_, radius_);
        }
        // What QLabel draws of a plain text or a picture (no frame, no indent).
        const QRect area = contentsRect();
        // Resolves the alignment for the layout direction, so left becomes right in a
        // right-to-left layout unless it is absolute.
        const int align = QStyle::visualAlignment(layoutDirection(), alignment());
        if (!shown.isNull()) {
            if (hasScaledContents()) {
                p.setRenderHint(QPainter::SmoothPixmapTransform);
                p.drawPixmap(area, shown);
            } else {
                style()->drawItemPixmap(&p, area, align, shown);
            }
        } else if (!text().isEmpty()) {
            style()->drawItemText(&p, area, align | (wordWrap() ? Qt::TextWordWrap : 0), palette(), isEnabled(), text(),
                                  foregroundRole());
        }
        pictureText_ = text();
        pictureKey_ = shown.cacheKey();
        stale_ = false;
        ++picturesMade_;
    }
    QPainter(this).drawPixmap(0, 0, picture_);
}
