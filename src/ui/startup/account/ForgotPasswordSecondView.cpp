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

ForgotPasswordSecondView::ForgotPasswordSecondView(QWidget* parent) : QWidget(parent) {
    resize(kPanelWidth, kPanelHeight);
    setWhiteBackground(this);
    buildViews();
}

ForgotPasswordSecondView::~ForgotPasswordSecondView() = default;

void ForgotPasswordSecondView::buildViews() {
    backButton_ = new ColorImageButton(this);
    backButton_->setGeometry(331, 16, 28, 28);
    const QIcon close = images::iconNamed(QStringLiteral("StartUpJoinRoomCloseIcon"));
    backButton_->setButtonImage(close);
    backButton_->setButtonMouseOnImage(close);
    backButton_->setButtonMouseDownImage(close);
    backButton_->setIcon(close);

    auto* title = new QLabel(this);
    title->setGeometry(16, 100, 344, 34);
    title->setTextFormat(Qt::PlainText);
    title->setFont(toolkit::systemFont(24, true));
    title->setText(QStringLiteral("设置新密码"));
    QPalette titlePal = title->palette();
    titlePal.setColor(QPalette::WindowText, toolkit::rgb(51, 51, 51));
    title->setPalette(titlePal);

    passwordFirstView_ = new QWidget(this);
    passwordFirstView_->setGeometry(16, 170, 344, 42);
    passwordSecondView_ = new QWidget(this);
    passwordSecondView_->setGeometry(16, 228, 344, 42);
    // Left as made: no border until first hovered or focused.
    passwordFirstField_ = PassWordTextField::init(passwordFirstView_);
    passwordFirstField_->setGeometry(0, 0, 344, 42);
    passwordSecondField_ = PassWordTextField::init(passwordSecondView_);
    passwordSecondField_->setGeometry(0, 0, 344, 42);
    for (PassWordTextField* p : {passwordFirstField_, passwordSecondField_}) {
        const QString placeholder =
            p == passwordFirstField_ ? QStringLiteral("请输入6~15位新密码") : QStringLiteral("请再次输入密码");
        for (QLineEdit* f : {static_cast<QLineEdit*>(p->showTextField()), static_cast<QLineEdit*>(p->hideTextField())}) {
            f->setPlaceholderText(placeholder);
            connect(f, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });
        }
    }
    passwordFirstField_->setTextFieldSelected([this] { passwordSecondField_->hideTextBorderRound(); });
    passwordSecondField_->setTextFieldSelected([this] { passwordFirstField_->hideTextBorderRound(); });

    successButton_ = new PasswordShowButton(this);
    successButton_->setGeometry(16, 300, 344, 44);
    successButton_->setFont(toolkit::systemFont(16));
    styleMainButton(successButton_, QStringLiteral("完成"), paleBlue());

    for (QPushButton* b : {static_cast<QPushButton*>(backButton_), static_cast<QPushButton*>(successButton_)})
        b->setFocusPolicy(Qt::NoFocus);
    connect(successButton_, &QPushButton::clicked, this, [this] { didClickSuccessButtonButton(); });
    connect(backButton_, &QPushButton::clicked, this, [this] { didClickBackButtonButton(); });

    // Return is the key equivalent of "完成".
    setReturnAction(this, [this] { didClickSuccessButtonButton(); });
}

void ForgotPasswordSecondView::controlTextDidChange() {
    if (passwordFirstField_->text().size() >= 6 && passwordSecondField_->text().size() >= 6) {
        canLogin_ = true;
        successButton_->setLayerBackgroundColor(accentBlue());
    } else if (canLogin_) {
        canLogin_ = false;
        successButton_->setLayerBackgroundColor(paleBlue());
    }
}

void ForgotPasswordSecondView::clearView() {
    for (PassWordTextField* p : {passwordFirstField_, passwordSecondField_}) p->clearTextFeild();
    phoneNum_.clear();
    code_.clear();
    password_.clear();
    if (canLogin_) {
        canLogin_ = false;
        successButton_->setLayerBackgroundColor(paleBlue());
    }
}

void ForgotPasswordSecondView::closeRoomIdMenu() {
    passwordFirstField_->hideTextBorderRound();
    passwordSecondField_->hideTextBorderRound();
}

void ForgotPasswordSecondView::didClickBackButtonButton() { toolkit::call(BackButtonClick); }

void ForgotPasswordSecondView::didClickSuccessButtonButton() {
    if (!canLogin_) return;
    endEditing(this);
    const QString first = passwordFirstField_->text();
    const QString second = passwordSecondField_->text();
    if (first.isEmpty()) {
        HalvoManager::alertMessageInWindow(QStringLiteral("请输入6~15位新密码"), this);
        return;
    }
    if (second.isEmpty()) {
        HalvoManager::alertMessageInWindow(QStringLiteral("请再次输入密码"), this);
        return;
    }
    if (first != second) {
        HalvoManager::alertMessageInWindow(QStringLiteral("两次输入的密码不一致"), this);
        return;
    }
    password_ = second;
    toolkit::call(ForgotSuccessClick);
}
