#pragma once
// Password recovery, step 1: the mobile number (with an area code from a drop-down), the SMS
// code requested on "获取验证码" with a 60-second countdown, and "下一步", which has the
// service check number and code and only then hands both to the owner.
#include <QString>
#include <QTimer>
#include <memory>

#include "ui/startup/account/AccountPanelFrame.h"

class ForgotPasswordFirstView : public AccountCodePanelFrame {
    Q_OBJECT
public:
    // (phone, code) as the fields hold them when the service accepted the code
    using PhoneCodeBlock = std::function<void(const QString& phone, const QString& code)>;

    explicit ForgotPasswordFirstView(QWidget* parent = nullptr);
    ~ForgotPasswordFirstView() override;
    static ForgotPasswordFirstView* init(QWidget* parent = nullptr) { return new ForgotPasswordFirstView(parent); }

    // --- results for the owner (main thread, only when set) ------------------------------
    PhoneCodeBlock ForgotButtonClick;
    Block BackButtonClick;
    void setForgotButtonClick(PhoneCodeBlock b) { ForgotButtonClick = std::move(b); }
    void setBackButtonClick(Block b) { BackButtonClick = std::move(b); }

    // --- operations for the owner -----------------------------------------------------------
    // Returns "下一步" to pale blue, the phone row to its resting border, then closeRoomIdMenu;
    // the typed text and a running countdown stay.
    void clearView();
    // Hides the drop-down and returns the phone row and the code field to their resting borders.
    void closeRoomIdMenu();

    // --- actions of the controls ------------------------------------------------------------
    void didClickRegistNumButtonButton();  // "获取验证码"
    void didClickLoginButtonButton();      // "下一步", also Return
    void didClickBackButtonButton();
    void phoneNumberHeaderButton();  // the area-code arrow
    void controlAction();            // hides the drop-down
    void controlTextDidChange();


    // --- state and controls -------------------------------------------------------------
    // The code check of "下一步" is on its way.
    bool isChecking() const { return checking_; }

    LoginRoomIdMenu* phoneHeaderMenu() const { return phoneHeaderMenu_; }
    MouseOnView* phoneNumberView() const { return phone_.view; }
    CustomTextField* phoneNumberHeader() const { return phone_.header; }
    CustomTextField* phoneNumberFeild() const { return phone_.field; }
    CustomTextField* passwordField() const { return code_.field; }  // the SMS code
    PasswordShowButton* phoneNumberHeaderArrow() const { return phone_.arrow; }
    PasswordShowButton* registNumButton() const { return code_.button; }
    PasswordShowButton* nextButton() const { return nextButton_; }
    ColorImageButton* backButton() const { return backButton_; }

protected:

private:
    void buildViews();
    void focusPhoneRow();
    void focusCodeField();

    LoginRoomIdMenu* phoneHeaderMenu_ = nullptr;
    account::PhoneRow phone_;
    PasswordShowButton* nextButton_ = nullptr;
    ColorImageButton* backButton_ = nullptr;
    bool checking_ = false;
};
