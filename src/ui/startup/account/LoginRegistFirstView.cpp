#include "ui/startup/account/LoginRegistFirstView.h"

#include <QKeyEvent>
#include <QLabel>

#include "foundation/ImageCatalogue.h"
#include "services/HalvoManager.h"
#include "ui/startup/account/AccountSupport.h"
#include "ui/startup/account/RegistPrivacyPolicytWindow.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/HoverViews.h"
#include "ui/toolkit/Toolkit.h"

using namespace account;

namespace {
enum Row { PhoneRow, NickRow, FirstPassword, SecondPassword };

void plainField(QLineEdit* f, const QString& placeholder) {
    f->setFrame(false);
    QPalette pal = f->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, toolkit::rgb(51, 51, 51));
    f->setPalette(pal);
    f->setPlaceholderText(placeholder);
}
}  // namespace

LoginRegistFirstView::LoginRegistFirstView(QWidget* parent) : QWidget(parent) {
    resize(kPanelWidth, kPanelHeight);
    setWhiteBackground(this);
    buildViews();
    setButtonColor();
    setLayerBorder(phoneNumberView_, restingGrey());
    setLayerBorder(nickNameField_, restingGrey());
    initViewBlock();
}

LoginRegistFirstView::~LoginRegistFirstView() = default;

void LoginRegistFirstView::buildViews() {
    backButton_ = new ColorImageButton(this);
    backButton_->setGeometry(331, 16, 28, 28);

    auto* title = new QLabel(this);
    title->setGeometry(32, 100, 311, 34);
    title->setTextFormat(Qt::PlainText);
    title->setFont(toolkit::systemFont(24, true));
    title->setText(QStringLiteral("新用户注册"));
    QPalette titlePal = title->palette();
    titlePal.setColor(QPalette::WindowText, toolkit::rgb(51, 51, 51));
    title->setPalette(titlePal);

    phoneNumberView_ = new MouseOnView(this);
    phoneNumberView_->setGeometry(32, 160, 311, 42);
    phoneNumberHeader_ = new CustomTextField(phoneNumberView_);
    phoneNumberHeader_->setGeometry(2, 0, 50, 42);
    plainField(phoneNumberHeader_, QString());
    phoneNumberHeader_->setText(QStringLiteral("+86"));
    // Reached by a click only, so that the number field is the first one focused.
    phoneNumberHeader_->setFocusPolicy(Qt::ClickFocus);
    phoneNumberHeaderButton_ = new PasswordShowButton(phoneNumberView_);
    phoneNumberHeaderButton_->setGeometry(50, 13, 16, 16);
    phoneNumberHeaderButton_->setIconSize(QSize(16, 16));
    phoneNumberHeaderButton_->setFocusPolicy(Qt::NoFocus);
    phoneNumberFeild_ = new CustomTextField(phoneNumberView_);
    phoneNumberFeild_->setGeometry(70, 0, 237, 42);
    plainField(phoneNumberFeild_, QStringLiteral("请输入手机号码"));

    nickNameField_ = new CustomTextField(this);
    nickNameField_->setGeometry(32, 216, 311, 42);
    plainField(nickNameField_, QStringLiteral("请输入昵称"));

    passwordFirstView_ = new QWidget(this);
    passwordFirstView_->setGeometry(32, 272, 311, 42);
    passwordSecondView_ = new QWidget(this);
    passwordSecondView_->setGeometry(32, 328, 311, 42);

    privacyPolicyButton_ = new AccountCheckButton(this);
    privacyPolicyButton_->setGeometry(32, 386, 112, 20);
    privacyPolicyButton_->setFont(toolkit::systemFont(13));
    privacyPolicyButton_->setTitle(QStringLiteral("我已阅读并同意"), toolkit::systemFont(13), textGrey());
    privacyPolicyButton_->setFocusPolicy(Qt::NoFocus);
    lineButton_ = new ColorLineButton(this);
    lineButton_->setGeometry(144, 386, 80, 20);
    auto* andText = new QLabel(this);
    andText->setGeometry(224, 386, 16, 20);
    andText->setTextFormat(Qt::PlainText);
    andText->setFont(toolkit::systemFont(13));
    andText->setText(QStringLiteral("和"));
    QPalette andPal = andText->palette();
    andPal.setColor(QPalette::WindowText, textGrey());
    andText->setPalette(andPal);
    ffButton_ = new ColorLineButton(this);
    ffButton_->setGeometry(240, 386, 80, 20);

    nextButton_ = new PasswordShowButton(this);
    nextButton_->setGeometry(32, 424, 311, 44);
    nextButton_->setFont(toolkit::systemFont(16));

    for (QPushButton* b : {static_cast<QPushButton*>(backButton_), static_cast<QPushButton*>(lineButton_),
                           static_cast<QPushButton*>(ffButton_), static_cast<QPushButton*>(nextButton_)})
        b->setFocusPolicy(Qt::NoFocus);
    connect(nextButton_, &QPushButton::clicked, this, [this] { didClickLoginButtonButton(); });
    connect(backButton_, &QPushButton::clicked, this, [this] { didClickBackButtonButton(); });
    connect(phoneNumberHeaderButton_, &QPushButton::clicked, this, [this] { phoneNumberHeaderButton(); });
    connect(lineButton_, &QPushButton::clicked, this, [this] { didClickPrivacyPolicyBtn(); });
    connect(ffButton_, &QPushButton::clicked, this, [this] { didClickPrivacyUserButton(); });
    connect(privacyPolicyButton_, &QPushButton::clicked, this, [this] { didClickPrivacyPolicyButton(); });
    for (QLineEdit* f : {static_cast<QLineEdit*>(phoneNumberFeild_), static_cast<QLineEdit*>(nickNameField_)})
        connect(f, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });

    // Return is the key equivalent of "下一步".
    setReturnAction(this, [this] { didClickLoginButtonButton(); });
}

void LoginRegistFirstView::setButtonColor() {
    styleMainButton(nextButton_, QStringLiteral("下一步"), paleBlue());
    prefillPhoneField(phoneNumberFeild_);
    phoneNumberFeild_->cell()->setTextFieldCellClick(
        [this] { toolkit::queueOnMain(this, [this] { focusRow(PhoneRow); }); });
    phoneNumberHeader_->cell()->setTextFieldCellClick(
        [this] { toolkit::queueOnMain(this, [this] { focusRow(PhoneRow); }); });
    nickNameField_->cell()->setTextFieldCellClick(
        [this] { toolkit::queueOnMain(this, [this] { focusRow(NickRow); }); });
}

void LoginRegistFirstView::initViewBlock() {
    setNumberFormatter(phoneNumberFeild_);
    phoneNumberView_->setMouseEntered([this] { setLayerBorder(phoneNumberView_, accentBlue()); });
    phoneNumberView_->setMouseExited([this] {
        if (!phoneNumberView_->isSelect()) setLayerBorder(phoneNumberView_, restingGrey());
    });
    nickNameField_->setMouseEntered([this] { setLayerBorder(nickNameField_, accentBlue()); });
    nickNameField_->setMouseExited([this] {
        if (!nickNameField_->isSelect()) setLayerBorder(nickNameField_, restingGrey());
    });
    addPasswordPlaceholder();
    setPrivacyPolicyAlert();
    const QIcon close = images::iconNamed(QStringLiteral("StartUpJoinRoomCloseIcon"));
    backButton_->setButtonImage(close);
    backButton_->setButtonMouseOnImage(close);
    backButton_->setButtonMouseDownImage(close);
    backButton_->setIcon(close);
    resetAreaCodeArrow(phoneNumberHeaderButton_);
}

void LoginRegistFirstView::addPasswordPlaceholder() {
    passwordFirstField_ = PassWordTextField::init(passwordFirstView_);
    passwordFirstField_->setGeometry(0, 0, 311, 42);
    passwordSecondField_ = PassWordTextField::init(passwordSecondView_);
    passwordSecondField_->setGeometry(0, 0, 311, 42);
    for (PassWordTextField* p : {passwordFirstField_, passwordSecondField_}) {
        p->setBorderRoundColor(false);
        const QString placeholder =
            p == passwordFirstField_ ? QStringLiteral("请输入6~15位新密码") : QStringLiteral("请再次输入密码");
        for (QLineEdit* f : {static_cast<QLineEdit*>(p->showTextField()), static_cast<QLineEdit*>(p->hideTextField())}) {
            f->setPlaceholderText(placeholder);
            connect(f, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });
        }
    }
    passwordFirstField_->setTextFieldSelected([this] { focusRow(FirstPassword); });
    passwordSecondField_->setTextFieldSelected([this] { focusRow(SecondPassword); });
}

void LoginRegistFirstView::setPrivacyPolicyAlert() {
    const QString titles[] = {QStringLiteral("《隐私政策》"), QStringLiteral("《服务条款》")};
    ColorLineButton* links[] = {lineButton_, ffButton_};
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
        link->reloadButton();
    }
}

void LoginRegistFirstView::focusRow(int which) {
    const bool phone = which == PhoneRow, nick = which == NickRow;
    setLayerBorder(phoneNumberView_, phone ? accentBlue() : restingGrey());
    phoneNumberView_->setIsSelect(phone);
    setLayerBorder(nickNameField_, nick ? accentBlue() : restingGrey());
    nickNameField_->setIsSelect(nick);
    // The password box being edited keeps its own focus border.
    if (which != FirstPassword) passwordFirstField_->hideTextBorderRound();
    if (which != SecondPassword) passwordSecondField_->hideTextBorderRound();
}

// ---------------------------------------------------------------- operations

void LoginRegistFirstView::controlAction() { hideAreaCodeMenu(phoneHeaderMenu_, phoneNumberHeaderButton_); }

void LoginRegistFirstView::closeRoomIdMenu() {
    controlAction();
    toolkit::queueOnMain(this, [this] {
        endEditing(this);
        setLayerBorder(phoneNumberView_, restingGrey());
        phoneNumberView_->setIsSelect(false);
        passwordFirstField_->hideTextBorderRound();
        passwordSecondField_->hideTextBorderRound();
    });
}

void LoginRegistFirstView::clearView() {
    for (PassWordTextField* p : {passwordFirstField_, passwordSecondField_}) p->clearTextFeild();
    closeRoomIdMenu();
}

void LoginRegistFirstView::phoneNumberHeaderButton() {
    toggleAreaCodeMenu(this, phoneHeaderMenu_, phoneNumberView_, phoneNumberHeaderButton_, phoneNumberHeader_);
}

void LoginRegistFirstView::didClickPrivacyPolicyBtn() { toolkit::showPrivacyPolicy(); }
void LoginRegistFirstView::didClickPrivacyUserButton() { toolkit::showUserContract(); }

void LoginRegistFirstView::controlTextDidChange() {
    const bool complete = phoneNumberFeild_->text().size() == 11 && passwordFirstField_->text().size() >= 6 &&
                          passwordSecondField_->text().size() >= 6 && !nickNameField_->text().isEmpty();
    if (complete) {
        canLogin_ = true;
        nextButton_->setLayerBackgroundColor(accentBlue());
    } else if (canLogin_) {
        canLogin_ = false;
        nextButton_->setLayerBackgroundColor(paleBlue());
    }
}

void LoginRegistFirstView::didClickLoginButtonButton() {
    if (!canLogin_) return;
    endEditing(this);
    if (!privacyPolicyButton_->isChecked()) {
        showPrivacyPolicyAlert();
        return;
    }
    auto refuse = [this](const char* text) { HalvoManager::alertMessageInWindow(QString::fromUtf8(text), this); };
    const QString phone = phoneNumberFeild_->text();
    const QString nick = nickNameField_->text();
    const QString first = passwordFirstField_->text();
    const QString second = passwordSecondField_->text();
    if (phone.isEmpty()) return refuse("请输入手机号码");
    if (!HalvoManager::valiMobile(phone)) return refuse("手机号码格式错误");
    if (nick.isEmpty()) return refuse("请输入昵称");
    if (first.isEmpty()) return refuse("请输入6~15位新密码");
    if (second.isEmpty()) return refuse("请再次输入密码");
    if (first != second) return refuse("两次输入的密码不一致");
    if (RegistButtonClick) RegistButtonClick(phone, second, nick);
}

void LoginRegistFirstView::didClickBackButtonButton() {
    clearView();
    toolkit::call(BackButtonClick);
}

void LoginRegistFirstView::showPrivacyPolicyAlert() {
    if (!privacyPolicyAlertWindow_) {
        // A window of its own above the form's window; it goes with the form.
        privacyPolicyAlertWindow_ = RegistPrivacyPolicytWindow::init(this);
        privacyPolicyAlertWindow_->setSendSuccessClick([this] {
            privacyPolicyButton_->setChecked(true);
            privacyPolicyAlertWindow_->hide();
            if (BgButtonIsShow) BgButtonIsShow(false);
        });
        privacyPolicyAlertWindow_->setBackButtonClick([this] {
            privacyPolicyAlertWindow_->hide();
            if (BgButtonIsShow) BgButtonIsShow(false);
        });
        privacyPolicyAlertWindow_->setPrivacyPolicyAlert();
    }
    const QRect g = window()->frameGeometry();
    privacyPolicyAlertWindow_->move(g.x() + g.width() / 2 - RegistPrivacyPolicytWindow::kWidth / 2,
                                    g.y() + g.height() / 2 - RegistPrivacyPolicytWindow::kHeight / 2);
    privacyPolicyAlertWindow_->show();
    privacyPolicyAlertWindow_->raise();
    privacyPolicyAlertWindow_->activateWindow();
    if (BgButtonIsShow) BgButtonIsShow(true);
}
