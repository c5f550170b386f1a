#pragma once
// The registration form: mobile number (with an area code from a drop-down), nickname and
// the new password twice, and the agreement box. With the box unticked "下一步" opens the
// consent dialog, whose "同意" ticks the box. The form checks the input and hands phone,
// password and nickname to its owner; it sends no request itself.
#include <QString>

#include "ui/startup/account/AccountPanelFrame.h"

class RegistPrivacyPolicytWindow;

class LoginRegistFirstView : public AccountPanelFrame {
    Q_OBJECT
public:
    // (phone as typed, the second password field's text, nickname)
    using RegistBlock = std::function<void(const QString& phone, const QString& password, const QString& nickName)>;
    using FlagBlock = std::function<void(bool show)>;

    explicit LoginRegistFirstView(QWidget* parent = nullptr);
    ~LoginRegistFirstView() override;
    static LoginRegistFirstView* init(QWidget* parent = nullptr) { return new LoginRegistFirstView(parent); }

    // --- results for the owner (main thread, only when set) ------------------------------
    RegistBlock RegistButtonClick;
    Block BackButtonClick;   // after the form ran clearView
    FlagBlock BgButtonIsShow;  // YES when the consent dialog is shown, NO when it is closed
    void setRegistButtonClick(RegistBlock b) { RegistButtonClick = std::move(b); }
    void setBackButtonClick(Block b) { BackButtonClick = std::move(b); }
    void setBgButtonIsShow(FlagBlock b) { BgButtonIsShow = std::move(b); }

    // --- operations for the owner -----------------------------------------------------------
    // Hides the area-code drop-down and returns the rows and fields to their resting borders.
    void closeRoomIdMenu();
    // Empties both password fields, then closeRoomIdMenu.
    void clearView();

    // --- actions of the controls ------------------------------------------------------------
    void didClickLoginButtonButton();  // "下一步", also Return
    void didClickBackButtonButton();
    void phoneNumberHeaderButton();  // the area-code arrow
    void didClickPrivacyPolicyBtn();   // link "《隐私政策》"
    void didClickPrivacyUserButton();  // link "《服务条款》"
    void controlAction();              // hides the drop-down
    void didClickPrivacyPolicyButton() {}  // the agreement box's own action does nothing
    void controlTextDidChange();
    void showPrivacyPolicyAlert();

    // --- state and controls -------------------------------------------------------------
    LoginRoomIdMenu* phoneHeaderMenu() const { return phoneHeaderMenu_; }
    MouseOnView* phoneNumberView() const { return phone_.view; }
    CustomTextField* phoneNumberHeader() const { return phone_.header; }
    CustomTextField* phoneNumberFeild() const { return phone_.field; }
    PasswordShowButton* phoneNumberHeaderArrow() const { return phone_.arrow; }
    CustomTextField* nickNameField() const { return nickNameField_; }
    QWidget* passwordFirstView() const { return passwords_.firstView; }
    PassWordTextField* passwordFirstField() const { return passwords_.first; }
    QWidget* passwordSecondView() const { return passwords_.secondView; }
    PassWordTextField* passwordSecondField() const { return passwords_.second; }
    PasswordShowButton* nextButton() const { return nextButton_; }
    ColorImageButton* backButton() const { return backButton_; }
    AccountCheckButton* privacyPolicyButton() const { return privacyPolicyButton_; }
    RegistPrivacyPolicytWindow* privacyPolicyAlertWindow() const { return privacyPolicyAlertWindow_; }
    ColorLineButton* lineButton() const { return lineButton_; }
    ColorLineButton* ffButton() const { return ffButton_; }

protected:

private:
    void buildViews();
    void focusRow(int which);

    LoginRoomIdMenu* phoneHeaderMenu_ = nullptr;
    account::PhoneRow phone_;
    CustomTextField* nickNameField_ = nullptr;
    account::NewPasswordRows passwords_;
    PasswordShowButton* nextButton_ = nullptr;
    ColorImageButton* backButton_ = nullptr;
    AccountCheckButton* privacyPolicyButton_ = nullptr;
    RegistPrivacyPolicytWindow* privacyPolicyAlertWindow_ = nullptr;
    ColorLineButton* lineButton_ = nullptr;
    ColorLineButton* ffButton_ = nullptr;
};
