/*
 * Checks the login panel on its own: its two modes, password and SMS code, the rules that enable
 * the login button, the checks made on the click, and the looks that follow hover and focus. Each
 * test builds a panel through the fixture, acts on it by typing, clicking or calling its handlers,
 * and then reads the panel, the recorded closure calls and the alerts. Two levels of checking run
 * through the tests: edits decide by length whether the button is enabled, and the click then
 * looks at the content. The phone history and the auto-login choice live in the user defaults, so
 * those tests build several panels in turn to see what is carried over.
 */
#include <QTest>
#include <optional>
#include <gtest/gtest.h>

#include "AccountTestSupport.h"
#include "foundation/UserDefaults.h"
#include "ui/startup/StartUpHistory.h"
#include "ui/startup/account/AccountSupport.h"
#include "ui/startup/account/StartUpLoginBaseView.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/HoverViews.h"
#include "ui/toolkit/Toolkit.h"

using namespace accounttest;
using namespace account;

namespace {

// Password and code logins go to separate lists, so a test can tell that the right closure ran and
// that the other did not.
struct LoginCalls {
    int back = 0, regist = 0, forgot = 0;
    QList<QPair<QString, QString>> login, quick;
};

// Alerts and calls add up over a whole test. Loops that expect lastAlert(1) must therefore clear
// the messages at the start of each round.
class LoginPanelTest : public PanelTest {
protected:
    // The panel reads the phone history and the auto-login choice while it is being made, so
    // defaults that a test wants to be seen must be stored before this call.
    StartUpLoginBaseView* make() {
        auto* v = StartUpLoginBaseView::init(host_.get());
        v->setGeometry(0, 0, 375, 600);
        v->setBackButtonClick([this] { ++calls.back; });
        v->setRegistButtonClick([this] { ++calls.regist; });
        v->setForgotButtonClick([this] { ++calls.forgot; });
        v->setLoginButtonClick([this](const QString& p, const QString& s) { calls.login.append({p, s}); });
        v->setQuicklyLoginButtonClick([this](const QString& p, const QString& s) { calls.quick.append({p, s}); });
        return v;
    }
    // The password field is a compound widget; the keys have to go to the line edit inside it.
    static void typePassword(StartUpLoginBaseView* v, const QString& text) {
        type(v->passwordField()->hideTextField(), text);
    }
    LoginCalls calls;
};

TEST_F(LoginPanelTest, OpensInPasswordModeWithTheLoginButtonWaiting) {
    StartUpLoginBaseView* v = make();
    show();
    EXPECT_EQ(v->size(), QSize(375, 600));
    EXPECT_TRUE(v->isShowPasswordView());
    EXPECT_TRUE(v->registNumView()->isHidden());
    EXPECT_FALSE(v->passwordView()->isHidden());
    EXPECT_FALSE(v->canLogin());
    EXPECT_EQ(v->loginButton()->text(), QStringLiteral("登录"));
    // The waiting look goes with canLogin() being false. The button still carries its normal title
    // and white text.
    EXPECT_EQ(v->loginButton()->layerLook().backgroundColor, waitingBlue());
    EXPECT_EQ(v->loginButton()->layerLook().cornerRadius, 4);
    EXPECT_EQ(titleColor(v->loginButton()), QColor(Qt::white));
    EXPECT_EQ(layerBorderColor(v->phoneNumberView()), restingGrey());
    EXPECT_EQ(layerBorderColor(v->registNumFeild()), restingGrey());
    // Relative to the password row, hence the zero origin; 311 is the 375 wide panel less 32 on
    // either side.
    EXPECT_EQ(v->passwordField()->geometry(), QRect(0, 0, 311, 42));
    EXPECT_EQ(v->passwordField()->borderColor(), PassWordTextField::restBorderColor(false));
    // The code button at rest.
    EXPECT_EQ(v->registNumButton()->text(), QStringLiteral("获取验证码"));
    EXPECT_EQ(v->registNumButton()->layerLook().backgroundColor, QColor(Qt::white));
    EXPECT_EQ(v->registNumButton()->layerLook().borderColor, accentBlue());
    EXPECT_EQ(titleColor(v->registNumButton()), accentBlue());
    // Tabs: the active one bold 24 in blue, the other 16 in grey; frames from the bottom left.
    EXPECT_EQ(v->passwordLoginButton()->geometry(), QRect(32, 109, 150, 28));
    // The line stands 10 after the first tab, 32 + 150 + 10 = 192, and the second tab 10 after the
    // line, 192 + 1 + 10 = 203. The tabs share a bottom edge: 109 + 28 and 117 + 20 are both 137.
    EXPECT_EQ(v->lineView()->geometry(), QRect(192, 110, 1, 24));
    EXPECT_EQ(v->registLoginButton()->geometry(), QRect(203, 117, 140, 20));
    EXPECT_EQ(v->passwordLoginButton()->titleColour(), accentBlue());
    EXPECT_EQ(v->passwordLoginButton()->titleFont().pixelSize(), 24);
    EXPECT_TRUE(v->passwordLoginButton()->titleFont().bold());
    EXPECT_EQ(v->registLoginButton()->titleColour(), tabGrey());
    EXPECT_EQ(v->registLoginButton()->titleFont().pixelSize(), 16);
    EXPECT_EQ(v->forgotPasswordButton()->buttonTitleColor(), textGrey());
    EXPECT_EQ(v->forgotPasswordButton()->textAlignment(), 1);
    EXPECT_EQ(v->registButton()->textAlignment(), 0);
    EXPECT_EQ(v->autoLoginButton()->titleColour(), textGrey());
    shot(host_.get(), QStringLiteral("login-password-mode"));
}

// The phone must have exactly 11 characters, so 10 and 12 both fail, and the password or code at
// least 6. The number's pattern plays no part yet: 12345678901 enables the button and is refused
// only on the click.
TEST_F(LoginPanelTest, TheLoginButtonFollowsEveryEdit) {
    struct Case {
        const char* name;
        bool codeMode;
        const char* phone;
        const char* secret;
        bool enabled;
    };
    const Case cases[] = {
        {"10 digits", false, "1380000000", "secret1", false},
        {"12 digits", false, "138000000011", "secret1", false},
        {"5-character password", false, "13800000001", "abcde", false},
        {"6-character password", false, "13800000001", "abcdef", true},
        {"11 digits off the pattern", false, "12345678901", "abcdef", true},
        {"5-character code", true, "13800000001", "12345", false},
        {"6-character code", true, "13800000001", "123456", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<StartUpLoginBaseView> v(make());
        // Switched before typing, because the edits are judged by the mode that is active when
        // they happen.
        if (c.codeMode) v->didClickRegistLoginButton();
        type(v->phoneNumberFeild(), QString::fromLatin1(c.phone));
        if (c.codeMode)
            type(v->registNumFeild(), QString::fromLatin1(c.secret));
        else
            typePassword(v.get(), QString::fromLatin1(c.secret));
        EXPECT_EQ(v->canLogin(), c.enabled);
        EXPECT_EQ(v->loginButton()->layerLook().backgroundColor, c.enabled ? accentBlue() : waitingBlue());
    }
    // Losing a character returns it to waiting blue.
    std::unique_ptr<StartUpLoginBaseView> v(make());
    type(v->phoneNumberFeild(), QStringLiteral("13800000001"));
    typePassword(v.get(), QStringLiteral("abcdef"));
    ASSERT_TRUE(v->canLogin());
    // Takes "abcdef" to "abcde", one below the minimum, so the state has to be worked out again on
    // deletion as well.
    QTest::keyClick(v->passwordField()->hideTextField(), Qt::Key_Backspace);
    EXPECT_FALSE(v->canLogin());
    EXPECT_EQ(v->loginButton()->layerLook().backgroundColor, waitingBlue());
}

TEST_F(LoginPanelTest, TheClickChecksWhatWasTypedAndHandsItOn) {
    StartUpLoginBaseView* v = make();
    show();
    // Not enabled: nothing at all.
    v->didClickLoginButton();
    EXPECT_TRUE(alerts().isEmpty());

    // Eleven digits enable the button, but the number does not fit the pattern, so the click is
    // where it fails.
    type(v->phoneNumberFeild(), QStringLiteral("12345678901"));
    typePassword(v, QStringLiteral("abcdef"));
    v->didClickLoginButton();
    EXPECT_EQ(lastAlert(1), QStringLiteral("手机号码格式错误"));
    EXPECT_TRUE(calls.login.isEmpty());
    EXPECT_EQ(v->phoneNumberFeild()->text(), QStringLiteral("12345678901"));  // typed values stay

    type(v->phoneNumberFeild(), QStringLiteral("13800000001"));
    v->phoneNumberHeader()->setText(QStringLiteral("+852"));
    // Now the number is valid and the password still stands from the refused attempt; the same
    // click path reaches the closure.
    QTest::mouseClick(v->loginButton(), Qt::LeftButton);
    ASSERT_EQ(calls.login.size(), 1);
    // The area code is shown only; the phone goes as typed.
    EXPECT_EQ(calls.login[0].first, QStringLiteral("13800000001"));
    EXPECT_EQ(calls.login[0].second, QStringLiteral("abcdef"));
    EXPECT_TRUE(calls.quick.isEmpty());
    // Still the one alert from the refused number: a login that is handed on shows none.
    EXPECT_EQ(alerts().size(), 1);

    // Code mode hands phone and code to the other closure.
    v->didClickRegistLoginButton();
    // Only the code is typed here, since the phone number survives the switch of mode.
    type(v->registNumFeild(), QStringLiteral("654321"));
    v->didClickLoginButton();
    ASSERT_EQ(calls.quick.size(), 1);
    EXPECT_EQ(calls.quick[0], qMakePair(QStringLiteral("13800000001"), QStringLiteral("654321")));
    EXPECT_EQ(calls.login.size(), 1);
}

// The enabled state can be carried into a mode whose own field is not filled in. The click
// therefore has to check the current mode's field again and must not rely on the button.
TEST_F(LoginPanelTest, ASwitchKeepsTheButtonStateButTheClickRunsTheNewModesChecks) {
    struct Case {
        const char* name;
        const char* hiddenPassword;  // put into the password box without an edit
        const char* alert;
    };
    const Case cases[] = {
        {"empty password", "", "请输入密码"},
        {"short password", "abc", "账号密码不能小于6位"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts_.messages.clear();
        std::unique_ptr<StartUpLoginBaseView> v(make());
        // setText() does not emit textEdited, so the panel gets the value without a user's edit.
        // Typing a short password in password mode would disable the button and the alert could
        // not be reached.
        v->passwordField()->hideTextField()->setText(QString::fromLatin1(c.hiddenPassword));
        v->didClickRegistLoginButton();
        type(v->phoneNumberFeild(), QStringLiteral("13800000001"));
        type(v->registNumFeild(), QStringLiteral("123456"));
        // Eleven digits and a six-character code enable the button in code mode; this is the state
        // that the switch below carries over.
        ASSERT_TRUE(v->canLogin());
        v->didClickPasswordLoginButton();
        EXPECT_TRUE(v->canLogin());  // not re-evaluated by the switch
        v->didClickLoginButton();
        // An empty password and one of three characters get different messages, so emptiness is
        // checked before length.
        EXPECT_EQ(lastAlert(1), QString::fromUtf8(c.alert));
        EXPECT_TRUE(calls.login.isEmpty());
    }
    // Code mode with an empty code but an enabled button (carried over from password mode).
    alerts_.messages.clear();
    // The same the other way round: a complete password enables the button, then the switch brings
    // up an empty code field.
    std::unique_ptr<StartUpLoginBaseView> v(make());
    type(v->phoneNumberFeild(), QStringLiteral("13800000001"));
    typePassword(v.get(), QStringLiteral("abcdef"));
    v->didClickRegistLoginButton();
    v->didClickLoginButton();
    EXPECT_EQ(lastAlert(1), QStringLiteral("请输入验证码"));
    EXPECT_TRUE(calls.quick.isEmpty());
}

// Return must obey the same rule as the button: nothing at five characters, a login at six.
TEST_F(LoginPanelTest, ReturnLogsInOnlyWhenTheButtonIsEnabled) {
    StartUpLoginBaseView* v = make();
    show();
    type(v->phoneNumberFeild(), QStringLiteral("13800000001"));
    typePassword(v, QStringLiteral("abcde"));
    v->passwordField()->hideTextField()->setFocus();
    QTest::keyClick(v->passwordField()->hideTextField(), Qt::Key_Return);
    EXPECT_TRUE(calls.login.isEmpty());
    // Sent as plain keys because type() would clear the field first; this adds the sixth character
    // to "abcde".
    QTest::keyClicks(v->passwordField()->hideTextField(), QStringLiteral("f"));
    QTest::keyClick(v->passwordField()->hideTextField(), Qt::Key_Return);
    ASSERT_EQ(calls.login.size(), 1);
    EXPECT_EQ(calls.login[0].second, QStringLiteral("abcdef"));
    // The login ends editing.
    EXPECT_FALSE(v->passwordField()->hideTextField()->hasFocus());
}

TEST_F(LoginPanelTest, TabsSwitchTheRowsAndReactToThePointerOnlyWhenInactive) {
    StartUpLoginBaseView* v = make();
    // Hovering the active tab changes nothing; the inactive one turns blue at 16 points.
    toolkit::call(v->passwordLoginButton()->mouseEntered);
    EXPECT_EQ(v->passwordLoginButton()->titleFont().pixelSize(), 24);
    // Hover is simulated by running the button's own handler, so the result does not depend on
    // where the real pointer is.
    toolkit::call(v->registLoginButton()->mouseEntered);
    EXPECT_EQ(v->registLoginButton()->titleColour(), accentBlue());
    // Hover changes the colour alone. The larger bold font is kept for the active tab.
    EXPECT_EQ(v->registLoginButton()->titleFont().pixelSize(), 16);
    // Leaving must bring back grey, or the inactive tab would go on looking like the active one.
    toolkit::call(v->registLoginButton()->mouseExited);
    EXPECT_EQ(v->registLoginButton()->titleColour(), tabGrey());

    QTest::mouseClick(v->registLoginButton(), Qt::LeftButton);
    EXPECT_FALSE(v->isShowPasswordView());
    EXPECT_FALSE(v->registNumView()->isHidden());
    EXPECT_TRUE(v->passwordView()->isHidden());
    // The mirror of the opening layout: the inactive tab shrinks to 100 x 20, the line moves to 32
    // + 100 + 10 = 142 and the active tab starts at 142 + 1 + 10 = 153. Both bottoms stay at 137.
    EXPECT_EQ(v->passwordLoginButton()->geometry(), QRect(32, 117, 100, 20));
    EXPECT_EQ(v->lineView()->geometry(), QRect(142, 110, 1, 24));
    EXPECT_EQ(v->registLoginButton()->geometry(), QRect(153, 109, 140, 28));
    EXPECT_EQ(v->registLoginButton()->titleColour(), accentBlue());
    EXPECT_TRUE(v->registLoginButton()->titleFont().bold());
    EXPECT_EQ(v->passwordLoginButton()->titleColour(), tabGrey());
    shot(v, QStringLiteral("login-code-mode"));

    // Clicking the active tab does nothing; typed values stay across switches.
    type(v->registNumFeild(), QStringLiteral("1234"));
    // A second call for the mode already shown must not toggle back to the password row.
    v->didClickRegistLoginButton();
    EXPECT_FALSE(v->isShowPasswordView());
    v->didClickPasswordLoginButton();
    EXPECT_TRUE(v->isShowPasswordView());
    EXPECT_TRUE(v->registNumView()->isHidden());
    // Switching only hides the row, so the half-typed code is still there when the user returns.
    EXPECT_EQ(v->registNumFeild()->text(), QStringLiteral("1234"));
}

TEST_F(LoginPanelTest, LinksAndTheBackButtonReachTheirClosures) {
    StartUpLoginBaseView* v = make();
    QTest::mouseClick(v->closeButton(), Qt::LeftButton);
    QTest::mouseClick(v->registButton(), Qt::LeftButton);
    QTest::mouseClick(v->forgotPasswordButton(), Qt::LeftButton);
    // Clicked twice to show that a link fires again each time and is not used up by the first
    // click.
    QTest::mouseClick(v->forgotPasswordButton(), Qt::LeftButton);
    EXPECT_EQ(calls.back, 1);
    EXPECT_EQ(calls.regist, 1);
    EXPECT_EQ(calls.forgot, 2);
    // Hover colours of a link.
    toolkit::call(v->forgotPasswordButton()->mouseEntered);
    EXPECT_EQ(v->forgotPasswordButton()->buttonTitleColor(), accentBlue());
    toolkit::call(v->forgotPasswordButton()->mouseExited);
    EXPECT_EQ(v->forgotPasswordButton()->buttonTitleColor(), textGrey());
    // A panel without closures ignores the clicks.
    std::unique_ptr<StartUpLoginBaseView> bare(StartUpLoginBaseView::init());
    // The handlers must test for a closure before calling it, since calling an empty std::function
    // throws.
    bare->didClickBackButtonButton();
    bare->didClickRegistButton();
    bare->didClickForgotButton();
}

// Making a panel both reads the list and repairs it: a missing or empty list gains the clear row.
// The first number is offered when the clear row follows it, while a list of a single entry leaves
// the field empty whatever that entry is.
TEST_F(LoginPanelTest, ThePhoneHistoryPrefillsTheNumber) {
    const QString clear = QString::fromUtf8(history::HistoryClearRow);
    struct Case {
        const char* name;
        // nullopt means that the key is not there at all, which is a different start from a stored
        // empty list.
        std::optional<QStringList> stored;
        QString field;
        QStringList after;
    };
    const Case cases[] = {
        {"absent", std::nullopt, QString(), {clear}},
        {"empty", QStringList{}, QString(), {clear}},
        {"clear row only", QStringList{clear}, QString(), {clear}},
        {"number and clear row", QStringList{QStringLiteral("13800000002"), clear}, QStringLiteral("13800000002"),
         {QStringLiteral("13800000002"), clear}},
        {"one number fed before any reader", QStringList{QStringLiteral("13800000003")}, QString(),
         {QStringLiteral("13800000003")}},
    };
    UserDefaults& d = UserDefaults::standard();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The defaults last for the whole test, so the list left by the round before has to go, or
        // the absent case would not be absent.
        d.removeObjectForKey(QStringLiteral("user.phones"));
        if (c.stored) d.setStringArray(QStringLiteral("user.phones"), *c.stored);
        // Made after the list is stored, because the field is filled during creation and not when
        // the panel is shown.
        std::unique_ptr<StartUpLoginBaseView> v(make());
        EXPECT_EQ(v->phoneNumberFeild()->text(), c.field);
        // Read back from the defaults to see what creation wrote. The single number stays as it
        // was, with no clear row added.
        EXPECT_EQ(d.stringArrayForKey(QStringLiteral("user.phones")), c.after);
    }
}

TEST_F(LoginPanelTest, TheAutoLoginBoxIsRemembered) {
    UserDefaults& d = UserDefaults::standard();
    {
        // Each block destroys its panel at the end, so the next one can learn the state only from
        // the defaults.
        std::unique_ptr<StartUpLoginBaseView> v(make());
        EXPECT_FALSE(v->autoLoginButton()->isChecked());
        QTest::mouseClick(v->autoLoginButton(), Qt::LeftButton);
        // Written at the click itself, not at login or when the panel goes away.
        EXPECT_EQ(d.integerForKey(QStringLiteral("is.auto.login")), 1);
        toolkit::call(v->autoLoginButton()->mouseEntered);
        // The hover colours work the same with the box ticked.
        EXPECT_EQ(v->autoLoginButton()->titleColour(), accentBlue());
        toolkit::call(v->autoLoginButton()->mouseExited);
        EXPECT_EQ(v->autoLoginButton()->titleColour(), textGrey());
    }
    {
        std::unique_ptr<StartUpLoginBaseView> v(make());
        EXPECT_TRUE(v->autoLoginButton()->isChecked());
        QTest::mouseClick(v->autoLoginButton(), Qt::LeftButton);
        // Unticking stores 0 in place of the earlier 1.
        EXPECT_EQ(d.integerForKey(QStringLiteral("is.auto.login")), 0);
    }
    std::unique_ptr<StartUpLoginBaseView> v(make());
    // A stored 0 and a key that was never written both open unticked.
    EXPECT_FALSE(v->autoLoginButton()->isChecked());
}

TEST_F(LoginPanelTest, FocusAndHoverPaintTheRowBorders) {
    StartUpLoginBaseView* v = make();
    show();
    // Hover: blue while inside, grey when leaving an unfocused row.
    toolkit::call(v->phoneNumberView()->mouseEntered);
    EXPECT_EQ(layerBorderColor(v->phoneNumberView()), accentBlue());
    toolkit::call(v->phoneNumberView()->mouseExited);
    EXPECT_EQ(layerBorderColor(v->phoneNumberView()), restingGrey());

    v->phoneNumberFeild()->setFocus();
    // Waits for isSelect() because the focus change is delivered through the event loop; reading
    // the border at once could still give grey.
    ASSERT_TRUE(hvtest::waitUntil([&] { return v->phoneNumberView()->isSelect(); }, 10000));
    EXPECT_EQ(layerBorderColor(v->phoneNumberView()), accentBlue());
    toolkit::call(v->phoneNumberView()->mouseExited);  // the focused row keeps its blue border
    EXPECT_EQ(layerBorderColor(v->phoneNumberView()), accentBlue());

    v->passwordField()->hideTextField()->setFocus();
    // Moving the focus must release the old row as well as mark the new one, so that only one row
    // looks active.
    ASSERT_TRUE(hvtest::waitUntil([&] { return !v->phoneNumberView()->isSelect(); }, 10000));
    EXPECT_EQ(layerBorderColor(v->phoneNumberView()), restingGrey());
    EXPECT_EQ(v->passwordField()->borderColor(), PassWordTextField::focusBorderColor(false));

    // The code field is hidden in password mode and a hidden widget cannot take the focus, so the
    // mode is switched first.
    v->didClickRegistLoginButton();
    v->registNumFeild()->setFocus();
    ASSERT_TRUE(hvtest::waitUntil([&] { return v->registNumFeild()->isSelect(); }, 10000));
    EXPECT_EQ(layerBorderColor(v->registNumFeild()), accentBlue());
    EXPECT_EQ(layerBorderColor(v->phoneNumberView()), restingGrey());

    // The area-code field focuses the phone row and rests the others.
    v->phoneNumberHeader()->setFocus();
    ASSERT_TRUE(hvtest::waitUntil([&] { return v->phoneNumberView()->isSelect(); }, 10000));
    EXPECT_EQ(layerBorderColor(v->registNumFeild()), restingGrey());
    EXPECT_FALSE(v->registNumFeild()->isSelect());
    // The password row is hidden by now but must be at rest too, or it would come back with a
    // focus border after the next switch.
    EXPECT_EQ(v->passwordField()->borderColor(), PassWordTextField::restBorderColor(false));
}

// Both refusals happen before anything is started: no time left, no timer, and the button keeps
// its label and stays enabled, so the user can correct the number and press again.
TEST_F(LoginPanelTest, TheCodeButtonRefusesAMissingOrMalformedNumber) {
    struct Case {
        const char* phone;
        const char* alert;
    };
    // The empty number has a message of its own, so it must be caught before the format check,
    // which it would also fail.
    const Case cases[] = {{"", "请输入手机号码"}, {"1234567", "手机号码格式错误"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alert);
        alerts_.messages.clear();
        std::unique_ptr<StartUpLoginBaseView> v(make());
        v->didClickRegistLoginButton();
        type(v->phoneNumberFeild(), QString::fromLatin1(c.phone));
        v->didClickRegistNumButtonButton();
        EXPECT_EQ(lastAlert(1), QString::fromUtf8(c.alert));
        EXPECT_EQ(v->registTime(), 0);
        EXPECT_EQ(v->liveTime(), nullptr);
        EXPECT_TRUE(v->registNumButton()->isEnabled());
        EXPECT_EQ(v->registNumButton()->text(), QStringLiteral("获取验证码"));
    }
}

// Entering swaps the two colours, white on blue instead of blue on white, and leaving swaps them
// back. No request is made, so the countdown that would block the hover is not running.
TEST_F(LoginPanelTest, TheCodeButtonHoversOnlyWhileNoCountdownRuns) {
    std::unique_ptr<StartUpLoginBaseView> v(make());
    toolkit::call(v->registNumButton()->mouseEntered);
    EXPECT_EQ(v->registNumButton()->layerLook().backgroundColor, accentBlue());
    EXPECT_EQ(titleColor(v->registNumButton()), QColor(Qt::white));
    toolkit::call(v->registNumButton()->mouseExited);
    EXPECT_EQ(v->registNumButton()->layerLook().backgroundColor, QColor(Qt::white));
    EXPECT_EQ(titleColor(v->registNumButton()), accentBlue());
}

}  // namespace
