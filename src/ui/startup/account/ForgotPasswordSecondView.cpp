#include "ui/startup/account/ForgotPasswordSecondView.h"

#include <QKeyEvent>
#include <QLabel>

#include "foundation/ImageCatalogue.h"
#include "services/HalvoManager.h"
#include "ui/startup/account/AccountSupport.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/HoverViews.h"
#include "ui/toolkit/Toolkit.h"

using namespace account;

ForgotPasswordSecondView::ForgotPasswordSecondView(QWidget* parent) : AccountPanelFrame(parent) { buildViews(); }

ForgotPasswordSecondView::~ForgotPasswordSecondView() = default;

void ForgotPasswordSecondView::buildViews() {
    backButton_ = addBackButton([this] { didClickBackButtonButton(); });
    backButton_->setFocusPolicy(Qt::NoFocus);
    addTitle(QRect(16, 100, 344, 34), QStringLiteral("设置新密码"));

    // Left as made: no border until first hovered or focused.
    const NewPasswordRows passwords =
        addNewPasswordRows(this, QRect(16, 170, 344, 42), QRect(16, 228, 344, 42), [this] { controlTextDidChange(); });
    passwordFirstView_ = passwords.firstView;
    passwordFirstField_ = passwords.first;
    passwordSecondView_ = passwords.secondView;
    passwordSecondField_ = passwords.second;
    passwordFirstField_->setTextFieldSelected([this] { passwordSecondField_->hideTextBorderRound(); });
    passwordSecondField_->setTextFieldSelected([this] { passwordFirstField_->hideTextBorderRound(); });

    successButton_ = addMainButton(QRect(16, 300, 344, 44), QStringLiteral("完成"), paleBlue(),
                                   [this] { didClickSuccessButtonButton(); });
}

void ForgotPasswordSecondView::controlTextDidChange() {
    showComplete(passwordFirstField_->text().size() >= 6 && passwordSecondField_->text().size() >= 6);
}

void ForgotPasswordSecondView::clearView() {
    for (PassWordTextField* p : {passwordFirstField_, passwordSecondField_}) p->clearTextFeild();
    phoneNum_.clear();
    code_.clear();
    password_.clear();
    showComplete(false);
}

void ForgotPasswordSecondView::closeRoomIdMenu() {
    passwordFirstField_->hideTextBorderRound();
    passwordSecondField_->hideTextBorderRound();
}

void ForgotPasswordSecondView::didClickBackButtonButton() { toolkit::call(BackButtonClick); }

void ForgotPasswordSecondView::didClickSuccessButtonButton() {
    if (!canLogin()) return;
    endEditing(this);
    const QString second = passwordSecondField_->text();
    if (!checkNewPassword(this, passwordFirstField_->text(), second)) return;
    password_ = second;
    toolkit::call(ForgotSuccessClick);
}
