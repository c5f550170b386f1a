#pragma once
// The login panel of the start-up window: password login or SMS-code login, chosen by two
// tabs. It checks what was typed, requests the SMS code itself (with a 60-second countdown
// on the code button) and hands the values that passed to its owner through closures; it
// never logs in by itself and never stores a password.
#include <QString>
#include <QTimer>
#include <memory>

#include "ui/startup/account/AccountPanelFrame.h"

class StartUpLoginBaseView : public AccountCodePanelFrame {
    Q_OBJECT
public:
    // (phone as typed, password or SMS code)
    using CredentialsBlock = std::function<void(const QString& phone, const QString& secret)>;

    explicit StartUpLoginBaseView(QWidget* parent = nullptr);
    ~StartUpLoginBaseView() override;
    // The factory the owner uses; the owner then sets the closures and the frame.
    static StartUpLoginBaseView* init(QWidget* parent = nullptr) { return new StartUpLoginBaseView(parent); }

    // --- results for the owner (each called on the main thread, only when set) ----------
    Block BackButtonClick;
    Block RegistButtonClick;
    Block ForgotButtonClick;
    CredentialsBlock LoginButtonClick;         // (phone, password) in password mode
    CredentialsBlock QuicklyLoginButtonClick;  // (phone, code) in code mode
    void setBackButtonClick(Block b) { BackButtonClick = std::move(b); }
    void setRegistButtonClick(Block b) { RegistButtonClick = std::move(b); }
    void setForgotButtonClick(Block b) { ForgotButtonClick = std::move(b); }
    void setLoginButtonClick(CredentialsBlock b) { LoginButtonClick = std::move(b); }
    void setQuicklyLoginButtonClick(CredentialsBlock b) { QuicklyLoginButtonClick = std::move(b); }

    // --- actions of the controls ------------------------------------------------------------
    void didClickBackButtonButton();
    void didClickPasswordLoginButton();
    void didClickRegistLoginButton();
    void didClickRegistButton();
    void didClickLoginButton();  // also Return
    void didClickForgotButton();
    void didClickAutoLoginButton();
    void didClickPhoneNumberHeaderButton();
    void didClickRegistNumButtonButton();
    // Every edit of the phone, code and password fields.
    void controlTextDidChange();
    // The number a login is now expected with (one whose password was just changed): in the
    // phone field, with the password and code fields emptied.
    void offerPhone(const QString& phone);

    // --- own styling ------------------------------------------------------------------------
    void changeHeaderLoginButtonType(bool passwordMode);
    void setPasswordLoginButtonMouseOn(bool hovered);
    void setRegistLoginButtonMouseOn(bool hovered);
    void setAutoLoginMouse(bool hovered);

    // --- state ------------------------------------------------------------------------------
    bool isShowPasswordView() const { return isShowPasswordView_; }

    // --- controls -----------------------------------------------------------------------
    LoginRoomIdMenu* phoneHeaderMenu() const { return phoneHeaderMenu_; }
    MouseOnView* phoneNumberView() const { return phone_.view; }
    CustomTextField* phoneNumberHeader() const { return phone_.header; }
    ColorImageButton* closeButton() const { return closeButton_; }
    AccountTitleButton* passwordLoginButton() const { return passwordLoginButton_; }
    AccountTitleButton* registLoginButton() const { return registLoginButton_; }
    QLabel* lineView() const { return lineView_; }
    CustomTextField* phoneNumberFeild() const { return phone_.field; }
    PasswordShowButton* phoneNumberHeaderButton() const { return phone_.arrow; }
    QWidget* passwordView() const { return passwordView_; }
    QWidget* registNumView() const { return registNumView_; }
    CustomTextField* registNumFeild() const { return code_.field; }
    PasswordShowButton* registNumButton() const { return code_.button; }
    PassWordTextField* passwordField() const { return passwordField_; }
    PasswordShowButton* loginButton() const { return loginButton_; }
    AccountCheckButton* autoLoginButton() const { return autoLoginButton_; }
    ColorLineButton* forgotPasswordButton() const { return forgotPasswordButton_; }
    ColorLineButton* registButton() const { return registButton_; }

protected:

private:
    void buildViews();
    void setTextFeild();
    void setTextFeildCell();
    void setButton();
    void focusPhoneRow();
    void focusCodeField();
    void focusPasswordField();
    void restCodeField();
    // Ends editing, returns the code and password fields to rest and checks the number.
    bool settleFieldsAndCheckPhone();

    LoginRoomIdMenu* phoneHeaderMenu_ = nullptr;
    account::PhoneRow phone_;
    ColorImageButton* closeButton_ = nullptr;
    AccountTitleButton* passwordLoginButton_ = nullptr;
    AccountTitleButton* registLoginButton_ = nullptr;
    QLabel* lineView_ = nullptr;
    QWidget* passwordView_ = nullptr;
    QWidget* registNumView_ = nullptr;
    PassWordTextField* passwordField_ = nullptr;
    PasswordShowButton* loginButton_ = nullptr;
    AccountCheckButton* autoLoginButton_ = nullptr;
    ColorLineButton* forgotPasswordButton_ = nullptr;
    ColorLineButton* registButton_ = nullptr;
    bool isShowPasswordView_ = true;
};
