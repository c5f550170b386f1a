/*
 * Collects the new password twice and hands it over through `password_`. Edits only update the
 * main button; its click compares both entries through checkNewPassword, stores the result and
 * then calls the owner. Number and code are merely held here for the owner between the two steps.
 */
#include "ui/startup/account/ForgotPasswordSecondView.h"

#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/HoverViews.h"
#include "ui/toolkit/Toolkit.h"

using namespace account;

ForgotPasswordSecondView::ForgotPasswordSecondView(QWidget* parent) : AccountPanelFrame(parent) { buildViews(); }

ForgotPasswordSecondView::~ForgotPasswordSecondView() = default;

void ForgotPasswordSecondView::buildViews() {
    backButton_ = addBackButton([this] { didClickBackButtonButton(); });
    addTitle(QRect(32, 100, 311, 34), QStringLiteral("设置新密码"));

    // Left as made: no border until first hovered or focused.
    passwords_ =
        addNewPasswordRows(this, QRect(32, 170, 311, 42), QRect(32, 228, 311, 42), [this] { controlTextDidChange(); });
    // Selecting one field resets the border of the other, so the two do not both look focused.
    passwords_.first->setTextFieldSelected([this] { passwords_.second->hideTextBorderRound(); });
    passwords_.second->setTextFieldSelected([this] { passwords_.first->hideTextBorderRound(); });

    successButton_ = addMainButton(QRect(32, 300, 311, 44), QStringLiteral("完成"), paleBlue(),
                                   [this] { didClickSuccessButtonButton(); });
}

void ForgotPasswordSecondView::controlTextDidChange() {
    // Tests lengths only: six characters in both fields complete the form even when they differ,
    // and five in either do not. Differences are left to checkNewPassword on the click.
    showComplete(passwords_.first->text().size() >= 6 && passwords_.second->text().size() >= 6);
}

void ForgotPasswordSecondView::clearView() {
    for (PassWordTextField* p : {passwords_.first, passwords_.second}) p->clearTextFeild();
    // The owner's strings go too, so number and code must be set again after this call.
    phoneNum_.clear();
    code_.clear();
    password_.clear();
    showComplete(false);
}

void ForgotPasswordSecondView::closeRoomIdMenu() {
    passwords_.first->hideTextBorderRound();
    passwords_.second->hideTextBorderRound();
}

void ForgotPasswordSecondView::didClickBackButtonButton() { toolkit::call(BackButtonClick); }

void ForgotPasswordSecondView::didClickSuccessButtonButton() {
    if (!canLogin()) return;
    endEditing(this);
    const QString second = passwords_.second->text();
    if (!checkNewPassword(this, passwords_.first->text(), second)) return;
    // Stored only after the check has passed and before the callback, because the callback has no
    // arguments and the owner reads password().
    password_ = second;
    toolkit::call(ForgotSuccessClick);
}
