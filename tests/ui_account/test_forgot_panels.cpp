/*
 * Checks both steps of password recovery as far as the panels decide for themselves: step one
 * takes a phone number and a code, step two a new password typed twice. The fixture builds either
 * panel on the host window and gives it closures that write into shared records, so a test types,
 * clicks and then compares the records and the alerts. The records and alerts outlive a panel, so
 * the step-two table empties them before each round. Tests that depend on focus show the host
 * first and then wait, because focus changes arrive through the event loop.
 */
#include <QTest>
#include <gtest/gtest.h>

#include "AccountTestSupport.h"
#include "ui/startup/account/AccountSupport.h"
#include "ui/startup/account/ForgotPasswordFirstView.h"
#include "ui/startup/account/ForgotPasswordSecondView.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/HoverViews.h"
#include "ui/toolkit/Toolkit.h"

using namespace accounttest;
using namespace account;

namespace {

// GoogleTest makes a new fixture for each test, so the records start empty without a reset.
class ForgotPanelTest : public PanelTest {
protected:
    // Hands out a bare pointer: the table tests put it in a unique_ptr to get rid of the panel
    // after each round, the others leave it on the host.
    ForgotPasswordFirstView* makeFirst() {
        auto* v = ForgotPasswordFirstView::init(host_.get());
        v->setGeometry(0, 0, 375, 600);
        v->setForgotButtonClick([this](const QString& p, const QString& c) { handedOn.append({p, c}); });
        v->setBackButtonClick([this] { ++backs; });
        return v;
    }
    ForgotPasswordSecondView* makeSecond() {
        auto* v = ForgotPasswordSecondView::init(host_.get());
        v->setGeometry(0, 0, 375, 600);
        // Reads the password from the panel at the moment of the call, so the record also proves
        // that the panel had stored it by then.
        v->setForgotSuccessClick([this, v] { successes.append(v->password()); });
        v->setBackButtonClick([this] { ++backs; });
        return v;
    }
    QList<QPair<QString, QString>> handedOn;
    QStringList successes;
    int backs = 0;
};

// The button asks for a phone field that is not empty and a code of at least six characters: "1"
// with six passes, seven pass, five do not. The form of the number is looked at only on the click.
TEST_F(ForgotPanelTest, StepOneEnablesNextForAnyNumberWithASixCharacterCode) {
    struct Case {
        const char *phone, *code;
        bool enabled;
    };
    const Case cases[] = {
        {"1", "123456", true}, {"13800000001", "12345", false}, {"", "123456", false}, {"123", "1234567", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.phone) + "/" + c.code);
        std::unique_ptr<ForgotPasswordFirstView> v(makeFirst());
        type(v->phoneNumberFeild(), QString::fromLatin1(c.phone));
        type(v->passwordField(), QString::fromLatin1(c.code));
        EXPECT_EQ(v->canLogin(), c.enabled);
        EXPECT_EQ(v->nextButton()->layerLook().backgroundColor, c.enabled ? accentBlue() : paleBlue());
    }
}

TEST_F(ForgotPanelTest, StepOneRefusesBeforeAnyRequest) {
    ForgotPasswordFirstView* v = makeFirst();
    show();
    EXPECT_EQ(v->nextButton()->text(), QStringLiteral("下一步"));
    EXPECT_EQ(v->nextButton()->layerLook().backgroundColor, paleBlue());
    EXPECT_EQ(layerBorderColor(v->passwordField()), restingGrey());
    shot(host_.get(), QStringLiteral("forgot-step1"));
    // Called directly so that the method's own guard is tested, not just the look of the button.
    // It must return without even an alert.
    v->didClickLoginButtonButton();  // not enabled
    EXPECT_TRUE(alerts().isEmpty());
    // Ten digits and a six-character code enable the button, so the click gets as far as the
    // format check.
    type(v->phoneNumberFeild(), QStringLiteral("1380000000"));
    type(v->passwordField(), QStringLiteral("123456"));
    QTest::mouseClick(v->nextButton(), Qt::LeftButton);
    EXPECT_EQ(lastAlert(1), QStringLiteral("手机号码格式错误"));
    // An empty number gets its own message, ahead of the format check. The alert is the second of
    // this test, as the list is not cleared in between.
    type(v->phoneNumberFeild(), QString());
    v->didClickRegistNumButtonButton();
    EXPECT_EQ(lastAlert(2), QStringLiteral("请输入手机号码"));
    // The refusal comes before the countdown starts, so there is neither time left nor a timer.
    EXPECT_EQ(v->registTime(), 0);
    EXPECT_EQ(v->liveTime(), nullptr);
    EXPECT_TRUE(handedOn.isEmpty());
}

TEST_F(ForgotPanelTest, StepOneClearViewKeepsTheTypedValues) {
    ForgotPasswordFirstView* v = makeFirst();
    show();
    type(v->phoneNumberFeild(), QStringLiteral("13800000001"));
    type(v->passwordField(), QStringLiteral("123456"));
    // Without this starting point the checks after clearView() could pass on a panel that had not
    // been enabled at all.
    ASSERT_TRUE(v->canLogin());
    v->phoneNumberFeild()->setFocus();
    ASSERT_TRUE(hvtest::waitUntil([&] { return v->phoneNumberView()->isSelect(); }, 10000));
    v->clearView();
    // False although both fields still hold valid text: the state is kept from the last edit and
    // reset by clearView(), not worked out from the texts when asked.
    EXPECT_FALSE(v->canLogin());
    EXPECT_EQ(v->nextButton()->layerLook().backgroundColor, paleBlue());
    EXPECT_FALSE(v->phoneNumberView()->isSelect());
    EXPECT_EQ(layerBorderColor(v->phoneNumberView()), restingGrey());
    EXPECT_EQ(v->phoneNumberFeild()->text(), QStringLiteral("13800000001"));
    EXPECT_EQ(v->passwordField()->text(), QStringLiteral("123456"));
    // clearView() also gives up the focus, or the next key would still land in the phone field.
    ASSERT_TRUE(hvtest::waitUntil([&] { return !v->phoneNumberFeild()->hasFocus(); }, 10000));
    QTest::mouseClick(v->backButton(), Qt::LeftButton);
    EXPECT_EQ(backs, 1);
}

TEST_F(ForgotPanelTest, StepOneFocusTable) {
    ForgotPasswordFirstView* v = makeFirst();
    show();
    v->passwordField()->setFocus();
    ASSERT_TRUE(hvtest::waitUntil([&] { return v->passwordField()->isSelect(); }, 10000));
    EXPECT_EQ(layerBorderColor(v->passwordField()), accentBlue());
    // Leaving with the pointer rests the border only on a field without focus; the focused one
    // stays blue.
    toolkit::call(v->passwordField()->mouseExited);
    EXPECT_EQ(layerBorderColor(v->passwordField()), accentBlue());
    // The area-code field is part of the phone row, so focusing it selects the whole row and takes
    // the selection from the code field.
    v->phoneNumberHeader()->setFocus();
    ASSERT_TRUE(hvtest::waitUntil([&] { return v->phoneNumberView()->isSelect(); }, 10000));
    EXPECT_EQ(layerBorderColor(v->phoneNumberView()), accentBlue());
    EXPECT_EQ(layerBorderColor(v->passwordField()), restingGrey());
    EXPECT_FALSE(v->passwordField()->isSelect());
}

// The length is checked while typing, equality only on the click. "abcde" with "abcdef" leaves the
// button disabled; "abcdef" with "abcdeg" enables it and is then refused with an alert; sixteen
// equal characters go through.
TEST_F(ForgotPanelTest, StepTwoChecksBothPasswords) {
    struct Case {
        const char* name;
        const char *first, *second;
        bool enabled;
        const char* alert;  // nullptr: accepted
    };
    const Case cases[] = {
        {"short", "abcde", "abcdef", false, nullptr},
        {"different", "abcdef", "abcdeg", true, "两次输入的密码不一致"},
        {"16 characters", "abcdefghijklmnop", "abcdefghijklmnop", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts_.messages.clear();
        successes.clear();
        std::unique_ptr<ForgotPasswordSecondView> v(makeSecond());
        type(v->passwordFirstField()->hideTextField(), QString::fromLatin1(c.first));
        type(v->passwordSecondField()->hideTextField(), QString::fromLatin1(c.second));
        EXPECT_EQ(v->canLogin(), c.enabled);
        EXPECT_EQ(v->successButton()->layerLook().backgroundColor, c.enabled ? accentBlue() : paleBlue());
        v->didClickSuccessButtonButton();
        // Must be tested before the alert: the short case has nullptr there too and would
        // otherwise be treated as accepted.
        if (!c.enabled) {
            EXPECT_TRUE(successes.isEmpty());
            EXPECT_TRUE(alerts().isEmpty());
        } else if (c.alert) {
            EXPECT_EQ(lastAlert(1), QString::fromUtf8(c.alert));
            EXPECT_TRUE(successes.isEmpty());
            // The password is stored only once the two entries match, so a refused pair leaves
            // nothing behind in the panel.
            EXPECT_TRUE(v->password().isEmpty());
        } else {
            // password is set before the closure runs.
            EXPECT_EQ(successes, QStringList{QString::fromLatin1(c.second)});
        }
    }
}

TEST_F(ForgotPanelTest, StepTwoLooksAndClears) {
    ForgotPasswordSecondView* v = makeSecond();
    show();
    EXPECT_EQ(v->successButton()->text(), QStringLiteral("完成"));
    // The margins of the other account panels: 32 on either side of a 375 wide panel.
    for (PassWordTextField* p : {v->passwordFirstField(), v->passwordSecondField()}) {
        // 375 less 32 on either side leaves 311.
        EXPECT_EQ(p->size(), QSize(311, 42));
        // Mapped to the panel because x() alone is relative to the direct parent, which may be a
        // container inside it.
        EXPECT_EQ(p->mapTo(v, QPoint(0, 0)).x(), 32);
    }
    EXPECT_EQ(v->successButton()->geometry().left(), 32);
    EXPECT_EQ(v->successButton()->width(), 311);
    EXPECT_EQ(v->passwordFirstField()->hideTextField()->placeholderText(), QStringLiteral("请输入6~15位新密码"));
    // Not restyled at creation: no border until hovered or focused.
    EXPECT_FALSE(v->passwordFirstField()->borderColor().isValid());
    v->setPhoneNum(QStringLiteral("13800000001"));
    v->setCode(QStringLiteral("123456"));
    type(v->passwordFirstField()->hideTextField(), QStringLiteral("newpass1"));
    type(v->passwordSecondField()->hideTextField(), QStringLiteral("newpass1"));
    v->passwordSecondField()->hideTextField()->setFocus();
    // Return in the second box takes the same path as a click on the button.
    QTest::keyClick(v->passwordSecondField()->hideTextField(), Qt::Key_Return);
    ASSERT_EQ(successes, QStringList{QStringLiteral("newpass1")});
    shot(host_.get(), QStringLiteral("forgot-step2"));

    // Unlike step one, this clear empties the typed texts as well, together with the phone number,
    // the code and the password kept in the panel.
    v->clearView();
    for (PassWordTextField* p : {v->passwordFirstField(), v->passwordSecondField()}) {
        EXPECT_TRUE(p->showTextField()->text().isEmpty());
        EXPECT_TRUE(p->hideTextField()->text().isEmpty());
    }
    EXPECT_TRUE(v->phoneNum().isEmpty());
    EXPECT_TRUE(v->code().isEmpty());
    EXPECT_TRUE(v->password().isEmpty());
    EXPECT_FALSE(v->canLogin());
    EXPECT_EQ(v->successButton()->layerLook().backgroundColor, paleBlue());

    // Editing in one box rests the other.
    v->passwordFirstField()->hideTextField()->setFocus();
    ASSERT_TRUE(hvtest::waitUntil([&] { return v->passwordFirstField()->isSelectTextField(); }, 10000));
    // Only the box being edited carries the focus colour; the other must have been set to the
    // resting one.
    EXPECT_EQ(v->passwordSecondField()->borderColor(), PassWordTextField::restBorderColor(false));
    // Rests the focused box as well: its border goes back to the resting colour without a move of
    // the focus by the test.
    v->closeRoomIdMenu();
    EXPECT_EQ(v->passwordFirstField()->borderColor(), PassWordTextField::restBorderColor(false));
    QTest::mouseClick(v->backButton(), Qt::LeftButton);
    EXPECT_EQ(backs, 1);
}

}  // namespace
