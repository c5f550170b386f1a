#pragma once
// Password recovery, step 2: the new password twice. "完成" stores the accepted password in
// `password` and calls ForgotSuccessClick; the owner then sends number, password and code.
#include <QString>

#include "ui/startup/account/AccountPanelFrame.h"

class ForgotPasswordSecondView : public AccountPanelFrame {
    Q_OBJECT
public:
    explicit ForgotPasswordSecondView(QWidget* parent = nullptr);
    ~ForgotPasswordSecondView() override;
    static ForgotPasswordSecondView* init(QWidget* parent = nullptr) { return new ForgotPasswordSecondView(parent); }

    // --- results for the owner (main thread, only when set) ------------------------------
    Block ForgotSuccessClick;  // `password` is set first
    Block BackButtonClick;
    void setForgotSuccessClick(Block b) { ForgotSuccessClick = std::move(b); }
    void setBackButtonClick(Block b) { BackButtonClick = std::move(b); }

    // Number and code from step 1, set by the owner.
    QString phoneNum() const { return phoneNum_; }
    void setPhoneNum(const QString& s) { phoneNum_ = s; }
    QString code() const { return code_; }
    void setCode(const QString& s) { code_ = s; }
    // The accepted new password, set just before ForgotSuccessClick.
    QString password() const { return password_; }

    // --- operations for the owner -----------------------------------------------------------
    // Empties the four inner fields and the three strings; "完成" back to pale blue.
    void clearView();
    // Both password fields back to their resting border.
    void closeRoomIdMenu();

    // --- actions ----------------------------------------------------------------------------
    void didClickSuccessButtonButton();  // "完成", also Return
    void didClickBackButtonButton();
    void controlTextDidChange();

    // --- state and controls -------------------------------------------------------------
    QWidget* passwordFirstView() const { return passwords_.firstView; }
    PassWordTextField* passwordFirstField() const { return passwords_.first; }
    QWidget* passwordSecondView() const { return passwords_.secondView; }
    PassWordTextField* passwordSecondField() const { return passwords_.second; }
    PasswordShowButton* successButton() const { return successButton_; }
    ColorImageButton* backButton() const { return backButton_; }

protected:

private:
    void buildViews();

    QString phoneNum_, code_, password_;
    account::NewPasswordRows passwords_;
    PasswordShowButton* successButton_ = nullptr;
    ColorImageButton* backButton_ = nullptr;
};
