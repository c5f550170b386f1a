/*
 * Drives the sign-up form through its fields, buttons and consent dialog, and checks what it
 * displays and what it hands to its owner. The form reports through three callbacks, which the
 * fixture turns into records of registrations, presses of back and switches of the dimmer. Enough
 * typed text enables the next button. Pressing it with the privacy box unticked opens the dialog,
 * while with the box ticked the phone pattern and the equality of the two passwords decide between
 * an alert and a registration.
 */
#include <QTest>
#include <gtest/gtest.h>

#include "AccountTestSupport.h"
#include "ui/startup/account/AccountSupport.h"
#include "ui/startup/account/LoginRegistFirstView.h"
#include "ui/startup/account/RegistPrivacyPolicytWindow.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/HoverViews.h"
#include "ui/toolkit/Toolkit.h"

using namespace accounttest;
using namespace account;

namespace {

// One call of the registration callback. The members stand in the callback's order (phone,
// password, nick), so {p, pw, n} fills them directly; all three are strings, so a changed order
// would still compile and mix them up. EXPECT_EQ needs the equality operator.
struct Registration {
    QString phone, password, nick;
    bool operator==(const Registration& o) const {
        return phone == o.phone && password == o.password && nick == o.nick;
    }
};

class RegistPanelTest : public PanelTest {
protected:
    // Builds a form whose callbacks capture this fixture, so they must not fire after it is gone.
    // The loops below hold each form in a unique_ptr, which destroys it before the next is made,
    // while all forms write to the same records.
    LoginRegistFirstView* make() {
        auto* v = LoginRegistFirstView::init(host_.get());
        v->setGeometry(0, 0, 375, 600);
        v->setRegistButtonClick([this](const QString& p, const QString& pw, const QString& n) {
            registrations.append({p, pw, n});
        });
        v->setBackButtonClick([this] { ++backs; });
        v->setBgButtonIsShow([this](bool shown) { dimmer.append(shown); });
        return v;
    }
    // Enters the passwords through each box's hideTextField. The arguments run phone, nick, first,
    // second, whereas Registration puts the password before the nick.
    static void fill(LoginRegistFirstView* v, const QString& phone, const QString& nick, const QString& first,
                     const QString& second) {
        type(v->phoneNumberFeild(), phone);
        type(v->nickNameField(), nick);
        type(v->passwordFirstField()->hideTextField(), first);
        type(v->passwordSecondField()->hideTextField(), second);
    }
    QList<Registration> registrations;
    int backs = 0;
    // Each switch of the dimmer in order, so {true, false} shows that it came on once and went off
    // once.
    QList<bool> dimmer;
};

TEST_F(RegistPanelTest, StartsWithPaleNextButtonAndStyledFields) {
    LoginRegistFirstView* v = make();
    show();
    EXPECT_EQ(v->nextButton()->text(), QStringLiteral("下一步"));
    EXPECT_EQ(v->nextButton()->layerLook().backgroundColor, paleBlue());
    EXPECT_EQ(titleColor(v->nextButton()), QColor(Qt::white));
    EXPECT_FALSE(v->canLogin());
    EXPECT_EQ(layerBorderColor(v->phoneNumberView()), restingGrey());
    EXPECT_EQ(layerBorderColor(v->nickNameField()), restingGrey());
    EXPECT_EQ(v->passwordFirstField()->geometry(), QRect(0, 0, 311, 42));
    EXPECT_EQ(v->passwordFirstField()->hideTextField()->placeholderText(), QStringLiteral("请输入6~15位新密码"));
    // The eye button changes which of the two inner fields is in view, so both must carry the same
    // hint.
    EXPECT_EQ(v->passwordFirstField()->showTextField()->placeholderText(), QStringLiteral("请输入6~15位新密码"));
    EXPECT_EQ(v->lineButton()->buttonTitle(), QStringLiteral("《隐私政策》"));
    EXPECT_EQ(v->ffButton()->buttonTitle(), QStringLiteral("《服务条款》"));
    EXPECT_EQ(v->lineButton()->buttonTitleColor(), accentBlue());
    EXPECT_TRUE(v->lineButton()->isSingleLine());
    EXPECT_EQ(v->lineButton()->textAlignment(), 2);
    EXPECT_FALSE(v->privacyPolicyButton()->isChecked());
    // The dialog is made on first need, so callers must expect a null pointer before that.
    EXPECT_EQ(v->privacyPolicyAlertWindow(), nullptr);
    shot(host_.get(), QStringLiteral("regist-empty"));
}

// The button looks at how much was typed, not at whether it is right. Ten digits instead of
// eleven, an empty nickname or five characters in either password turn it off. Unequal passwords
// do not, because that is found out only on the click.
TEST_F(RegistPanelTest, NextIsEnabledByLengthsOnly) {
    struct Case {
        const char* name;
        const char *phone, *nick, *first, *second;
        bool enabled;
    };
    const Case cases[] = {
        {"complete", "13800000009", "n", "abcdef", "abcdef", true},
        {"different passwords still enable", "13800000009", "n", "abcdef", "abcdeg", true},
        {"10 digits", "1380000000", "n", "abcdef", "abcdef", false},
        {"no nickname", "13800000009", "", "abcdef", "abcdef", false},
        {"short first", "13800000009", "n", "abcde", "abcdef", false},
        {"short second", "13800000009", "n", "abcdef", "abcde", false},
        {"no upper length", "13800000009", "n", "abcdefghijklmnop", "abcdefghijklmnop", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<LoginRegistFirstView> v(make());
        fill(v.get(), QString::fromLatin1(c.phone), QString::fromLatin1(c.nick), QString::fromLatin1(c.first),
             QString::fromLatin1(c.second));
        EXPECT_EQ(v->canLogin(), c.enabled);
        EXPECT_EQ(v->nextButton()->layerLook().backgroundColor, c.enabled ? accentBlue() : paleBlue());
    }
}

// Follows the whole consent path: the first press only opens the dialog, agreeing only ticks the
// box, and another press with the box ticked registers.
TEST_F(RegistPanelTest, TheConsentDialogTicksTheBoxAndASecondClickRegisters) {
    LoginRegistFirstView* v = make();
    show();
    fill(v, QStringLiteral("13800000009"), QStringLiteral("新用户"), QStringLiteral("abcdef"), QStringLiteral("abcdef"));
    ASSERT_TRUE(v->canLogin());
    QTest::mouseClick(v->nextButton(), Qt::LeftButton);
    RegistPrivacyPolicytWindow* dialog = v->privacyPolicyAlertWindow();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->isWindow());
    EXPECT_EQ(dialog->size(), QSize(RegistPrivacyPolicytWindow::kWidth, RegistPrivacyPolicytWindow::kHeight));
    // Centred over the form's window.
    const QRect g = host_->frameGeometry();
    // The division is done on integers and drops a half: for a frame 375 wide at x 100, the
    // dialog's x is 100 + 187 - 191 = 96.
    EXPECT_EQ(dialog->pos(), QPoint(g.x() + g.width() / 2 - 191, g.y() + g.height() / 2 - 72));
    EXPECT_TRUE(registrations.isEmpty());
    EXPECT_EQ(dimmer, QList<bool>{true});
    EXPECT_EQ(dialog->sendButton()->buttonTitle(), QStringLiteral("同意"));
    EXPECT_EQ(dialog->sendButton()->buttonBackGroundColor2(), accentBlue());
    EXPECT_EQ(dialog->sendButton()->buttonMouseOnBackGroundColor(), toolkit::rgb(51, 149, 255));
    EXPECT_EQ(dialog->sendButton()->titleY(), 5);
    EXPECT_EQ(dialog->closeButton()->buttonTitle(), QStringLiteral("取消"));
    EXPECT_EQ(dialog->closeButton()->buttonTitleColor(), textGrey());
    EXPECT_EQ(dialog->closeButton()->buttonMouseOnBackGroundColor(), toolkit::rgb(246, 246, 246));
    EXPECT_EQ(dialog->closeButton()->layerLook().borderColor, toolkit::rgb(57, 57, 79, 0.1));
    shot(dialog, QStringLiteral("regist-consent-dialog"));

    // Agreeing ticks the box in the form, hides the dialog and takes the dimmer away. The dialog
    // is hidden, not destroyed, so it can still be asked for its visibility below.
    QTest::mouseClick(dialog->sendButton(), Qt::LeftButton);
    EXPECT_TRUE(v->privacyPolicyButton()->isChecked());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dimmer, (QList<bool>{true, false}));
    EXPECT_TRUE(registrations.isEmpty());  // the user presses "下一步" again

    // Calls the click handler directly; with the box ticked it passes the fields on instead of
    // opening the dialog.
    v->didClickLoginButtonButton();
    ASSERT_EQ(registrations.size(), 1);
    EXPECT_EQ(registrations[0], (Registration{QStringLiteral("13800000009"), QStringLiteral("abcdef"),
                                              QStringLiteral("新用户")}));
    // The dialog is made once and reused.
    v->showPrivacyPolicyAlert();
    EXPECT_EQ(v->privacyPolicyAlertWindow(), dialog);
    EXPECT_TRUE(alerts().isEmpty());
}

// Cancelling differs from agreeing in the box alone: dialog and dimmer go away just the same, so
// the next press has to ask again.
TEST_F(RegistPanelTest, CancelLeavesTheBoxUnticked) {
    LoginRegistFirstView* v = make();
    show();
    fill(v, QStringLiteral("13800000009"), QStringLiteral("n"), QStringLiteral("abcdef"), QStringLiteral("abcdef"));
    v->didClickLoginButtonButton();
    ASSERT_NE(v->privacyPolicyAlertWindow(), nullptr);
    QTest::mouseClick(v->privacyPolicyAlertWindow()->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(v->privacyPolicyButton()->isChecked());
    EXPECT_FALSE(v->privacyPolicyAlertWindow()->isVisible());
    EXPECT_EQ(dimmer, (QList<bool>{true, false}));
    v->didClickLoginButtonButton();  // still unticked: the dialog again
    EXPECT_TRUE(v->privacyPolicyAlertWindow()->isVisible());
    EXPECT_TRUE(registrations.isEmpty());
}

// These checks are made on the click. The first number has eleven digits and so satisfies the
// button's length check, yet fails the mobile pattern; the second row has sufficient lengths but
// unequal passwords.
TEST_F(RegistPanelTest, RefusedInputIsReportedAndNothingIsCleared) {
    struct Case {
        const char* name;
        const char *phone, *nick, *first, *second;
        const char* alert;  // nullptr: registered
    };
    const Case cases[] = {
        {"off the mobile pattern", "12345678901", "n", "abcdef", "abcdef", "手机号码格式错误"},
        {"passwords differ", "13800000009", "n", "abcdef", "abcdeg", "两次输入的密码不一致"},
        {"16 characters", "13800000009", "n", "abcdefghijklmnop", "abcdefghijklmnop", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both records belong to the fixture and outlive one row's form, so they are emptied
        // first; otherwise an earlier row's entry would distort the checks of this one.
        alerts_.messages.clear();
        registrations.clear();
        std::unique_ptr<LoginRegistFirstView> v(make());
        // Ticked in advance so that the click reaches the input checks and not the consent dialog.
        v->privacyPolicyButton()->setChecked(true);
        fill(v.get(), QString::fromLatin1(c.phone), QString::fromLatin1(c.nick), QString::fromLatin1(c.first),
             QString::fromLatin1(c.second));
        v->didClickLoginButtonButton();
        if (c.alert) {
            EXPECT_EQ(lastAlert(1), QString::fromUtf8(c.alert));
            EXPECT_TRUE(registrations.isEmpty());
            EXPECT_EQ(v->passwordSecondField()->text(), QString::fromLatin1(c.second));
        } else {
            ASSERT_EQ(registrations.size(), 1);
            EXPECT_EQ(registrations[0].password, QString::fromLatin1(c.second));
            EXPECT_TRUE(alerts().isEmpty());
        }
    }
    // The password handed on is the second field's, whichever inner field it shows.
    registrations.clear();
    std::unique_ptr<LoginRegistFirstView> v(make());
    v->privacyPolicyButton()->setChecked(true);
    fill(v.get(), QStringLiteral("13800000009"), QStringLiteral("n"), QStringLiteral("secret1"), QStringLiteral("secret1"));
    v->passwordSecondField()->didClickButton();  // the eye: the plain field shows the same text
    v->didClickLoginButtonButton();
    ASSERT_EQ(registrations.size(), 1);
    EXPECT_EQ(registrations[0].password, QStringLiteral("secret1"));
}

// Leaving the form wipes both passwords and keeps the rest. One box is switched to its plain field
// first, so the check covers a box in either state.
TEST_F(RegistPanelTest, BackEmptiesThePasswordsButKeepsPhoneAndNickname) {
    LoginRegistFirstView* v = make();
    show();
    fill(v, QStringLiteral("13800000009"), QStringLiteral("昵称"), QStringLiteral("abcdef"), QStringLiteral("abcdef"));
    v->passwordFirstField()->didClickButton();  // one box shows its plain field
    QTest::mouseClick(v->backButton(), Qt::LeftButton);
    EXPECT_EQ(backs, 1);
    for (PassWordTextField* p : {v->passwordFirstField(), v->passwordSecondField()}) {
        EXPECT_TRUE(p->showTextField()->text().isEmpty());
        EXPECT_TRUE(p->hideTextField()->text().isEmpty());
    }
    EXPECT_EQ(v->phoneNumberFeild()->text(), QStringLiteral("13800000009"));
    EXPECT_EQ(v->nickNameField()->text(), QStringLiteral("昵称"));
    // closeRoomIdMenu's resting borders follow on the main queue.
    ASSERT_TRUE(hvtest::waitUntil([&] {
        return v->passwordFirstField()->borderColor() == PassWordTextField::restBorderColor(false);
    }, 10000));
    EXPECT_EQ(layerBorderColor(v->phoneNumberView()), restingGrey());
}

TEST_F(RegistPanelTest, FocusMovesTheBlueBorder) {
    LoginRegistFirstView* v = make();
    show();
    v->nickNameField()->setFocus();
    // Focus changes can arrive through the event loop, so the test waits for isSelect() before it
    // reads a border.
    ASSERT_TRUE(hvtest::waitUntil([&] { return v->nickNameField()->isSelect(); }, 10000));
    EXPECT_EQ(layerBorderColor(v->nickNameField()), accentBlue());
    EXPECT_EQ(layerBorderColor(v->phoneNumberView()), restingGrey());

    v->passwordSecondField()->hideTextField()->setFocus();
    ASSERT_TRUE(hvtest::waitUntil([&] { return !v->nickNameField()->isSelect(); }, 10000));
    EXPECT_EQ(layerBorderColor(v->nickNameField()), restingGrey());
    EXPECT_EQ(v->passwordSecondField()->borderColor(), PassWordTextField::focusBorderColor(false));
    EXPECT_EQ(v->passwordFirstField()->borderColor(), PassWordTextField::restBorderColor(false));

    // The focus goes to the inner text field, but the border and isSelect() belong to
    // phoneNumberView.
    v->phoneNumberFeild()->setFocus();
    ASSERT_TRUE(hvtest::waitUntil([&] { return v->phoneNumberView()->isSelect(); }, 10000));
    EXPECT_EQ(layerBorderColor(v->phoneNumberView()), accentBlue());
    EXPECT_EQ(v->passwordSecondField()->borderColor(), PassWordTextField::restBorderColor(false));
    EXPECT_FALSE(v->passwordSecondField()->isSelectTextField());
}

// Form and dialog each have both links, and all four end in the same two toolkit handlers, so one
// click on each gives 2 and 2.
TEST_F(RegistPanelTest, TheLinksOpenTheirPages) {
    int privacy = 0, contract = 0;
    toolkit::setShowPrivacyPolicyHandler([&] { ++privacy; });
    toolkit::setShowUserContractHandler([&] { ++contract; });
    LoginRegistFirstView* v = make();
    QTest::mouseClick(v->lineButton(), Qt::LeftButton);
    QTest::mouseClick(v->ffButton(), Qt::LeftButton);
    v->showPrivacyPolicyAlert();
    QTest::mouseClick(v->privacyPolicyAlertWindow()->lineButton(), Qt::LeftButton);
    QTest::mouseClick(v->privacyPolicyAlertWindow()->ffButton(), Qt::LeftButton);
    EXPECT_EQ(privacy, 2);
    EXPECT_EQ(contract, 2);
    // The handlers are global and refer to the two local counters, so they must be removed before
    // the function returns. The counts above use EXPECT, so a mismatch still gets this far.
    toolkit::setShowPrivacyPolicyHandler(nullptr);
    toolkit::setShowUserContractHandler(nullptr);
}

}  // namespace
