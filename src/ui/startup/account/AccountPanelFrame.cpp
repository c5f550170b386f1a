/*
 * Builds the widgets that the account panels share and keeps the little state that goes with them.
 * The free functions create and wire a row under a given parent and hand back raw pointers, which
 * Qt's parent-child tree owns; user input comes back through Block callbacks. AccountPanelFrame
 * adds the white frame, the main button and the flag for complete input, and AccountCodePanelFrame
 * adds a code row whose countdown it owns and forwards to. A panel has to call addMainButton
 * before showComplete(true), and addCodeRow before the forwarding methods, because they use the
 * pointers set there.
 */
#include "ui/startup/account/AccountPanelFrame.h"

#include <QLabel>

#include "foundation/ImageCatalogue.h"
#include "services/HalvoManager.h"
#include "ui/startup/account/AccountSupport.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/HoverViews.h"
#include "ui/toolkit/Keyboard.h"
#include "ui/toolkit/Toolkit.h"

namespace account {

// With Qt's own frame gone, the outline comes from setLayerBorder: on the field itself in the code
// row, on the surrounding row for the phone number.
void plainField(QLineEdit* field, const QString& placeholder) {
    field->setFrame(false);
    QPalette pal = field->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, toolkit::rgb(51, 51, 51));
    field->setPalette(pal);
    field->setPlaceholderText(placeholder);
}

QLabel* addLabel(QWidget* parent, const QRect& frame, const QFont& font, const QString& text, const QColor& color) {
    auto* label = new QLabel(parent);
    label->setGeometry(frame);
    // QLabel's default, AutoText, would render a text such as "<b>x</b>" as markup; PlainText
    // shows it literally.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setText(text);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

namespace {

// Rows and fields alike report the pointer and carry a focus flag.
template <class Control>
void followHoverOf(Control* c) {
    // The flag is read when the pointer leaves, not when the handlers are set, so a control that
    // gained focus while hovered keeps its blue border.
    c->setMouseEntered([c] { setLayerBorder(c, accentBlue()); });
    c->setMouseExited([c] {
        if (!c->isSelect()) setLayerBorder(c, restingGrey());
    });
}

template <class Control>
void showFocusOf(Control* c, bool focused) {
    // Clearing the focus paints grey even with the pointer still inside; blue then returns at the
    // next entry.
    setLayerBorder(c, focused ? accentBlue() : restingGrey());
    c->setIsSelect(focused);
}

}  // namespace

void followHover(MouseOnView* row) { followHoverOf(row); }
void followHover(CustomTextField* field) { followHoverOf(field); }
void showFocus(MouseOnView* row, bool focused) { showFocusOf(row, focused); }
void showFocus(CustomTextField* field, bool focused) { showFocusOf(field, focused); }

void onEditingStarts(CustomTextField* field, QObject* context, Block started) {
    // The handler can fire many times, so started is kept in the closure and a copy is queued for
    // each firing.
    field->cell()->setTextFieldCellClick([context, started = std::move(started)] {
        toolkit::queueOnMain(context, started);
    });
}

bool checkMobile(QWidget* panel, const QString& phone) {
    if (phone.isEmpty()) {
        HalvoManager::alertMessageInWindow(QStringLiteral("请输入手机号码"), panel);
        return false;
    }
    if (!HalvoManager::valiMobile(phone)) {
        HalvoManager::alertMessageInWindow(QStringLiteral("手机号码格式错误"), panel);
        return false;
    }
    return true;
}

bool checkNewPassword(QWidget* panel, const QString& first, const QString& second) {
    // The first matching case wins, so one alert at most appears: two empty entries ask for the
    // new password, "abc123" with an empty second asks for the repetition, and "abc123" with
    // "abc124" reports the mismatch.
    const QString refusal = first.isEmpty()    ? QStringLiteral("请输入6~15位新密码")
                            : second.isEmpty() ? QStringLiteral("请再次输入密码")
                            : first != second  ? QStringLiteral("两次输入的密码不一致")
                                               : QString();
    if (refusal.isEmpty()) return true;
    HalvoManager::alertMessageInWindow(refusal, panel);
    return false;
}

// The row is placed in panel coordinates: 32 from the left and 311 wide, which leaves 32 on the
// right of a 375 panel. The children are placed inside the row, the number field ending at 70 +
// 237 = 307, short of the right border.
PhoneRow addPhoneRow(QWidget* panel, int y, Block focused, Block arrowClicked, Block edited) {
    PhoneRow row;
    row.view = new MouseOnView(panel);
    row.view->setGeometry(32, y, 311, 42);
    row.header = new CustomTextField(row.view);
    row.header->setGeometry(2, 0, 50, 42);
    plainField(row.header, QString());
    row.header->setText(QStringLiteral("+86"));
    row.header->setFocusPolicy(Qt::ClickFocus);
    // Created after the area code, the arrow lies above it where the two overlap, from x = 50 to
    // 52.
    row.arrow = new PasswordShowButton(row.view);
    row.arrow->setGeometry(50, 13, 16, 16);
    row.arrow->setIconSize(QSize(16, 16));
    row.field = new CustomTextField(row.view);
    row.field->setGeometry(70, 0, 237, 42);
    plainField(row.field, QStringLiteral("请输入手机号码"));

    setLayerBorder(row.view, restingGrey());
    followHover(row.view);
    setNumberFormatter(row.field);
    resetAreaCodeArrow(row.arrow);
    // setText does not emit textEdited, so a prefilled number never reaches edited; the panel has
    // to read the field itself to learn of it.
    prefillPhoneField(row.field);
    // The number field gets a copy of focused and the area code the moved original, so these two
    // lines cannot simply be swapped.
    onEditingStarts(row.field, panel, focused);
    onEditingStarts(row.header, panel, std::move(focused));
    QObject::connect(row.arrow, &QPushButton::clicked, panel, std::move(arrowClicked));
    QObject::connect(row.field, &QLineEdit::textEdited, panel, std::move(edited));
    return row;
}

// The width is read from container once, so container needs its final geometry before this call;
// addNewPasswordRows sets it first for that reason.
PassWordTextField* addPasswordBox(QWidget* container, const QString& placeholder, QObject* context, Block edited) {
    PassWordTextField* box = PassWordTextField::init(container);
    box->setGeometry(0, 0, container->width(), 42);
    // The box holds two line edits, showTextField and hideTextField. Both get the placeholder and
    // the connection, so it makes no difference which of them the user types in.
    QLineEdit* const fields[] = {box->showTextField(), box->hideTextField()};
    for (QLineEdit* f : fields) {
        f->setPlaceholderText(placeholder);
        QObject::connect(f, &QLineEdit::textEdited, context, edited);
    }
    return box;
}

NewPasswordRows addNewPasswordRows(QWidget* panel, const QRect& firstFrame, const QRect& secondFrame, Block edited) {
    NewPasswordRows rows;
    rows.firstView = new QWidget(panel);
    rows.firstView->setGeometry(firstFrame);
    rows.secondView = new QWidget(panel);
    rows.secondView->setGeometry(secondFrame);
    rows.first = addPasswordBox(rows.firstView, QStringLiteral("请输入6~15位新密码"), panel, edited);
    rows.second = addPasswordBox(rows.secondView, QStringLiteral("请再次输入密码"), panel, std::move(edited));
    return rows;
}

// The pieces are laid edge to edge: with origin x = 40 and linkWidth = 90, the policy link starts
// at 40, the joining word at 130 and the terms link at 146, ending at 236.
ConsentLinks addConsentLinks(QWidget* parent, QPoint origin, int linkWidth, const QColor& andColor) {
    ConsentLinks links;
    links.policy = new ColorLineButton(parent);
    links.policy->setGeometry(origin.x(), origin.y(), linkWidth, 20);
    links.andText = addLabel(parent, QRect(origin.x() + linkWidth, origin.y(), 16, 20), toolkit::systemFont(13),
                             QStringLiteral("和"), andColor);
    links.terms = new ColorLineButton(parent);
    links.terms->setGeometry(origin.x() + linkWidth + 16, origin.y(), linkWidth, 20);
    return links;
}

void styleConsentLinks(ColorLineButton* policy, ColorLineButton* terms) {
    // Titles and links are paired by index, so both arrays must keep the same order.
    const QString titles[] = {QStringLiteral("《隐私政策》"), QStringLiteral("《服务条款》")};
    ColorLineButton* links[] = {policy, terms};
    for (int i = 0; i < 2; ++i) {
        ColorLineButton* link = links[i];
        link->setHidden(false);
        link->setIsHandCursor(true);
        link->setIsSingleLine(true);
        link->setButtonTitle(titles[i]);
        link->setButtonTitleColor(accentBlue());
        link->setTitleY(0);
        link->setTextAlignment(2);
        link->setFont(toolkit::systemFont(13));
        // Comes last, once the title, colour, alignment and font are all set.
        link->reloadButton();
    }
}

}  // namespace account

using namespace account;

AccountPanelFrame::AccountPanelFrame(QWidget* parent) : QWidget(parent) {
    resize(kPanelWidth, kPanelHeight);
    setWhiteBackground(this);
}

ColorImageButton* AccountPanelFrame::addBackButton(Block clicked) {
    auto* button = new ColorImageButton(this);
    button->setGeometry(331, 16, 28, 28);
    const QIcon close = images::iconNamed(QStringLiteral("StartUpJoinRoomCloseIcon"));
    button->setButtonImage(close);
    button->setButtonMouseOnImage(close);
    button->setButtonMouseDownImage(close);
    button->setIcon(close);
    connect(button, &QPushButton::clicked, this, std::move(clicked));
    // Ties Escape to this same button, so the panel needs no separate closing path for the key.
    toolkit::keyboard::setEscapeButton(this, button);
    return button;
}

QLabel* AccountPanelFrame::addTitle(const QRect& frame, const QString& text) {
    return addLabel(this, frame, toolkit::systemFont(24, true), text, toolkit::rgb(51, 51, 51));
}

// Keeps a single main button: mainButton_ and idleColor_ describe the latest one added, and
// showComplete works on that one.
PasswordShowButton* AccountPanelFrame::addMainButton(const QRect& frame, const QString& title,
                                                     const QColor& idleColor, Block action) {
    mainButton_ = new PasswordShowButton(this);
    mainButton_->setGeometry(frame);
    mainButton_->setFont(toolkit::systemFont(16));
    styleMainButton(mainButton_, title, idleColor);
    idleColor_ = idleColor;
    // The click connection takes a copy of action, and the next line moves the original into the
    // Return handler; reversed, the click would be left with an emptied function.
    connect(mainButton_, &QPushButton::clicked, this, action);
    setReturnAction(this, std::move(action));
    return mainButton_;
}

// Switches the colour and the canLogin_ flag, and leaves the widget's enabled state and the
// connected action as they are. Incomplete input repaints only after a complete state, so repeated
// false calls do nothing, even before a main button exists.
void AccountPanelFrame::showComplete(bool complete) {
    if (complete) {
        canLogin_ = true;
        mainButton_->setLayerBackgroundColor(accentBlue());
    } else if (canLogin_) {
        canLogin_ = false;
        mainButton_->setLayerBackgroundColor(idleColor_);
    }
}

// ---------------------------------------------------------------- the SMS-code row

void AccountCodePanelFrame::addCodeRow(QWidget* parent, QPoint origin, Block focused, Block edited, Block requested) {
    // The field's 199, a gap of 8 and the button's 104 add up to 311, the width of the phone row.
    code_.field = new CustomTextField(parent);
    code_.field->setGeometry(origin.x(), origin.y(), 199, 42);
    plainField(code_.field, QStringLiteral("请输入验证码"));
    code_.button = new PasswordShowButton(parent);
    code_.button->setGeometry(origin.x() + 207, origin.y(), 104, 42);
    code_.button->setFont(toolkit::systemFont(14));

    setLayerBorder(code_.field, restingGrey());
    followHover(code_.field);
    onEditingStarts(code_.field, this, std::move(focused));
    connect(code_.field, &QLineEdit::textEdited, this, std::move(edited));
    connect(code_.button, &QPushButton::clicked, this, std::move(requested));
    // Made last because its constructor styles the button at once and installs its hover handlers,
    // so code_.button must already exist.
    code_.countdown = std::make_unique<SmsCodeCountdown>(this, code_.button);
}

// Also puts the standard title back, so during a countdown it replaces the remaining seconds until
// the next tick writes them again.
void AccountCodePanelFrame::msSetRegistNumButton(bool highlighted) { styleCodeButton(code_.button, highlighted); }
// Runs the same step as the timer's timeout, so calling it by hand takes one second off the count.
void AccountCodePanelFrame::reSetLiveTime() { code_.countdown->tick(); }
qint64 AccountCodePanelFrame::registTime() const { return code_.countdown->seconds(); }
QTimer* AccountCodePanelFrame::liveTime() const { return code_.countdown->timer(); }
void AccountCodePanelFrame::setCountdownInterval(int ms) { code_.countdown->setInterval(ms); }
