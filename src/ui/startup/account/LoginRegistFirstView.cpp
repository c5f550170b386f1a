/*
 * Builds the registration form, validates it and passes the values to the owner. Edits decide
 * through controlTextDidChange whether the main button counts as complete. Its click first
 * requires the agreement box, opening the consent dialog if it is unticked, and then checks
 * number, nickname and passwords in that order. Row focus runs through focusRow, so one place sets
 * the borders of all four inputs. The consent dialog is made on first use and reports showing and
 * closing through BgButtonIsShow.
 */
#include "ui/startup/account/LoginRegistFirstView.h"

#include "services/HalvoManager.h"
#include "ui/startup/account/RegistPrivacyPolicytWindow.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/HoverViews.h"
#include "ui/toolkit/Toolkit.h"

using namespace account;

namespace {
// Where editing starts.
enum Focus { FocusPhone, FocusNick, FocusFirstPassword, FocusSecondPassword };
}  // namespace

LoginRegistFirstView::LoginRegistFirstView(QWidget* parent) : AccountPanelFrame(parent) {
    buildViews();
}

LoginRegistFirstView::~LoginRegistFirstView() = default;

void LoginRegistFirstView::buildViews() {
    backButton_ = addBackButton([this] { didClickBackButtonButton(); });
    addTitle(QRect(32, 100, 311, 34), QStringLiteral("新用户注册"));

    phone_ = addPhoneRow(this, 160, [this] { focusRow(FocusPhone); }, [this] { phoneNumberHeaderButton(); },
                         [this] { controlTextDidChange(); });

    nickNameField_ = new CustomTextField(this);
    nickNameField_->setGeometry(32, 216, 311, 42);
    plainField(nickNameField_, QStringLiteral("请输入昵称"));
    setLayerBorder(nickNameField_, restingGrey());
    followHover(nickNameField_);
    // The nickname field reports the start of editing to focusRow, as the phone row and both
    // password fields do, so that the previous input loses its focus border.
    onEditingStarts(nickNameField_, this, [this] { focusRow(FocusNick); });
    connect(nickNameField_, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });

    passwords_ =
        addNewPasswordRows(this, QRect(32, 272, 311, 42), QRect(32, 328, 311, 42), [this] { controlTextDidChange(); });
    for (PassWordTextField* p : {passwords_.first, passwords_.second}) p->setBorderRoundColor(false);
    passwords_.first->setTextFieldSelected([this] { focusRow(FocusFirstPassword); });
    passwords_.second->setTextFieldSelected([this] { focusRow(FocusSecondPassword); });

    privacyPolicyButton_ = new AccountCheckButton(this);
    privacyPolicyButton_->setGeometry(32, 386, 112, 20);
    privacyPolicyButton_->setFont(toolkit::systemFont(13));
    privacyPolicyButton_->setTitle(QStringLiteral("我已阅读并同意"), toolkit::systemFont(13), textGrey());
    connect(privacyPolicyButton_, &QPushButton::clicked, this, [this] { didClickPrivacyPolicyButton(); });
    // The links begin at x 144, exactly where the agreement box ends (32 + 112); a change to the
    // box's width or position has to move them as well.
    const ConsentLinks links = addConsentLinks(this, QPoint(144, 386), 80, textGrey());
    lineButton_ = links.policy;
    ffButton_ = links.terms;
    connect(lineButton_, &QPushButton::clicked, this, [this] { didClickPrivacyPolicyBtn(); });
    connect(ffButton_, &QPushButton::clicked, this, [this] { didClickPrivacyUserButton(); });
    styleConsentLinks(lineButton_, ffButton_);

    nextButton_ = addMainButton(QRect(32, 424, 311, 44), QStringLiteral("下一步"), paleBlue(),
                                [this] { didClickLoginButtonButton(); });
}

// Takes one of the Focus values and treats it as the single focused input. With FocusNick, for
// example, the phone row goes to rest, the nickname gets the focus border and both password
// borders are hidden.
void LoginRegistFirstView::focusRow(int which) {
    const bool phone = which == FocusPhone, nick = which == FocusNick;
    showFocus(phone_.view, phone);
    showFocus(nickNameField_, nick);
    // The password box being edited keeps its own focus border.
    if (which != FocusFirstPassword) passwords_.first->hideTextBorderRound();
    if (which != FocusSecondPassword) passwords_.second->hideTextBorderRound();
}

// ---------------------------------------------------------------- operations

void LoginRegistFirstView::controlAction() { hideAreaCodeMenu(phoneHeaderMenu_, phone_.arrow); }

void LoginRegistFirstView::closeRoomIdMenu() {
    controlAction();
    // Hiding the drop-down happens immediately, but the end of editing and the border resets are
    // queued and run after this method has returned.
    toolkit::queueOnMain(this, [this] {
        endEditing(this);
        showFocus(phone_.view, false);
        passwords_.first->hideTextBorderRound();
        passwords_.second->hideTextBorderRound();
    });
}

void LoginRegistFirstView::clearView() {
    // Only the passwords are emptied; the phone number, the nickname and the agreement tick stay
    // for the next visit.
    for (PassWordTextField* p : {passwords_.first, passwords_.second}) p->clearTextFeild();
    closeRoomIdMenu();
}

void LoginRegistFirstView::phoneNumberHeaderButton() {
    toggleAreaCodeMenu(this, phoneHeaderMenu_, phone_.view, phone_.arrow, phone_.header);
}

void LoginRegistFirstView::didClickPrivacyPolicyBtn() { toolkit::showPrivacyPolicy(); }
void LoginRegistFirstView::didClickPrivacyUserButton() { toolkit::showUserContract(); }

void LoginRegistFirstView::controlTextDidChange() {
    // The number needs exactly 11 characters, and the area code is not counted. So 11 digits, a
    // one-character nickname and two six-character passwords are complete, while 10 digits are
    // not. Differing passwords still pass here and are caught on the click.
    const bool complete = phone_.field->text().size() == 11 && passwords_.first->text().size() >= 6 &&
                          passwords_.second->text().size() >= 6 && !nickNameField_->text().isEmpty();
    showComplete(complete);
}

void LoginRegistFirstView::didClickLoginButtonButton() {
    if (!canLogin()) return;
    endEditing(this);
    // Consent comes before the other checks, so the dialog opens even if the number or the
    // passwords would be refused afterwards.
    if (!privacyPolicyButton_->isChecked()) {
        showPrivacyPolicyAlert();
        return;
    }
    const QString phone = phone_.field->text();
    const QString nick = nickNameField_->text();
    const QString second = passwords_.second->text();
    if (!checkMobile(this, phone)) return;
    if (nick.isEmpty()) {
        HalvoManager::alertMessageInWindow(QStringLiteral("请输入昵称"), this);
        return;
    }
    if (!checkNewPassword(this, passwords_.first->text(), second)) return;
    // The values are the copies read before the checks, so the owner gets exactly the text that
    // was checked.
    if (RegistButtonClick) RegistButtonClick(phone, second, nick);
}

void LoginRegistFirstView::didClickBackButtonButton() {
    // Clearing comes first, so the password fields are already empty when the owner's callback
    // runs.
    clearView();
    toolkit::call(BackButtonClick);
}

void LoginRegistFirstView::showPrivacyPolicyAlert() {
    // The dialog and its two callbacks are set up once and then reused; later calls only place and
    // show it again.
    if (!privacyPolicyAlertWindow_) {
        // A window of its own above the form's window; it goes with the form.
        privacyPolicyAlertWindow_ = RegistPrivacyPolicytWindow::init(this);
        // Agreeing ticks the box and closes the dialog but does not submit the form. The user
        // presses the main button again, and that click runs the remaining checks.
        privacyPolicyAlertWindow_->setSendSuccessClick([this] {
            privacyPolicyButton_->setChecked(true);
            privacyPolicyAlertWindow_->hide();
            if (BgButtonIsShow) BgButtonIsShow(false);
        });
        // Going back closes the dialog and leaves the box unticked, so the next press of the main
        // button opens it again.
        privacyPolicyAlertWindow_->setBackButtonClick([this] {
            privacyPolicyAlertWindow_->hide();
            if (BgButtonIsShow) BgButtonIsShow(false);
        });
        privacyPolicyAlertWindow_->setPrivacyPolicyAlert();
    }
    // The position is worked out on each call, so the dialog follows a window that has been moved.
    // For a frame at x 100 that is 400 wide, the centre is 300, and the dialog's left edge lies
    // half of kWidth to the left of it.
    const QRect g = window()->frameGeometry();
    privacyPolicyAlertWindow_->move(g.x() + g.width() / 2 - RegistPrivacyPolicytWindow::kWidth / 2,
                                    g.y() + g.height() / 2 - RegistPrivacyPolicytWindow::kHeight / 2);
    privacyPolicyAlertWindow_->show();
    privacyPolicyAlertWindow_->raise();
    privacyPolicyAlertWindow_->activateWindow();
    // Both closing callbacks send the matching false, so an owner that changes its background on
    // true can undo it however the user answers.
    if (BgButtonIsShow) BgButtonIsShow(true);
}
