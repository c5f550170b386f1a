// The panels' own requests against the local service: SMS codes with their countdown and
// the recovery code check.
#include <QDir>
#include <QJsonArray>
#include <QTest>
#include <gtest/gtest.h>

#include "AccountTestSupport.h"
#include "support/LocalService.h"
#include "ui/startup/account/AccountSupport.h"
#include "ui/startup/account/ForgotPasswordFirstView.h"
#include "ui/startup/account/StartUpLoginBaseView.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/HoverViews.h"
#include "ui/toolkit/Toolkit.h"

using namespace accounttest;
using namespace account;

namespace {

const QString kRegistered = QStringLiteral("13800000001");
const QString kRegistered2 = QStringLiteral("13800000002");
// Well formed, so it passes the panels' own format check and the refusal has to come from the
// service.
const QString kUnregistered = QStringLiteral("13912345678");
// Far longer than the 10000 limit of the waits, so the timer cannot fire in mid-test and the
// countdown moves only when a test calls reSetLiveTime().
constexpr int kNoTick = 3600 * 1000;  // the test ticks by hand

// One service process of setup serves the whole suite, while the home, the presenter and the host
// window are made anew for each test by the base class. Whatever one test leaves on the service is
// therefore seen by the next unless SetUp() clears it.
class AccountServiceTest : public PanelTest {
protected:
    // Runs once, before a fixture object exists, which is why both pointers are static. A service
    // that did not start is not reported here; SetUp() asserts ok() and so fails each test with
    // the error text.
    static void SetUpTestSuite() {
        settingsHome_ = new QTemporaryDir;
        service_ = new hvtest::LocalService;
        if (service_->ok()) service_->applyToSettings(QDir(settingsHome_->path()).filePath(QStringLiteral("service.ini")));
    }
    static void TearDownTestSuite() {
        // The service goes before the directory that holds its settings file.
        delete service_;
        service_ = nullptr;
        delete settingsHome_;
        settingsHome_ = nullptr;
    }
    void SetUp() override {
        // The base goes first: TearDown() runs even when the assertion below fails, and it expects
        // the presenter and the host to have been set up.
        PanelTest::SetUp();
        ASSERT_TRUE(service_->ok()) << service_->error().toStdString();
        // The tests compare absolute request counts, so requests logged by an earlier test must be
        // gone before the body starts.
        service_->adminPost(QStringLiteral("clear"));
    }
    // Gives an empty string when the answer has no code, so a missing message shows up as a wrong
    // size and not as a crash.
    static QString smsFor(const QString& mobile) {
        return service_->adminGet(QStringLiteral("sms?mobile=") + mobile).value(QStringLiteral("code")).toString();
    }
    // Counts the requests logged since the clear in SetUp(). Matching by ending lets a caller
    // leave out whatever stands before user/... in the logged path.
    static int requestCount(const QString& path) {
        int n = 0;
        const QJsonArray all = service_->adminGet(QStringLiteral("requests")).value(QStringLiteral("requests")).toArray();
        for (const QJsonValue& r : all)
            if (r.toObject().value(QStringLiteral("path")).toString().endsWith(path)) ++n;
        return n;
    }

    static hvtest::LocalService* service_;
    static QTemporaryDir* settingsHome_;
};
hvtest::LocalService* AccountServiceTest::service_ = nullptr;
QTemporaryDir* AccountServiceTest::settingsHome_ = nullptr;

TEST_F(AccountServiceTest, TheLoginCodeCountdownShowsSixtyDownToOneAndFreesTheButton) {
    auto* v = StartUpLoginBaseView::init(host_.get());
    v->setCountdownInterval(kNoTick);
    show();
    // The panel opens in password mode with the code row hidden, so the mode is switched before
    // the code button gets a real click.
    v->didClickRegistLoginButton();
    type(v->phoneNumberFeild(), kRegistered);
    QTest::mouseClick(v->registNumButton(), Qt::LeftButton);
    // The countdown starts before the request is answered.
    EXPECT_EQ(v->registTime(), 60);
    EXPECT_EQ(v->registNumButton()->text(), QStringLiteral("60秒后重试"));
    EXPECT_FALSE(v->registNumButton()->isEnabled());
    EXPECT_EQ(v->registNumButton()->layerLook().borderColor, restingGrey());
    ASSERT_NE(v->liveTime(), nullptr);
    EXPECT_TRUE(v->liveTime()->isActive());
    // Waiting for the alert also means that the request has been answered, so the code can be read
    // from the service on the next line.
    EXPECT_EQ(lastAlert(1), QStringLiteral("验证码发送成功，请注意查收"));
    EXPECT_EQ(smsFor(kRegistered).size(), 6);
    shot(host_.get(), QStringLiteral("login-countdown"));

    // Hover and clicks change nothing while it runs.
    toolkit::call(v->registNumButton()->mouseEntered);
    EXPECT_EQ(v->registNumButton()->layerLook().backgroundColor, QColor(Qt::white));
    // Called directly because a disabled button swallows mouse clicks. The method itself must
    // refuse, or the time would start over and a second request would go out.
    v->didClickRegistNumButtonButton();
    EXPECT_EQ(v->registTime(), 60);
    EXPECT_EQ(alerts().size(), 1);

    // Starts at 60, so the first tick must show 59 and the 59th must show 1. The assertions stop
    // at the first wrong step instead of reporting each one after it.
    for (int left = 59; left >= 1; --left) {
        v->reSetLiveTime();
        ASSERT_EQ(v->registNumButton()->text(), QStringLiteral("%1秒后重试").arg(left));
        ASSERT_FALSE(v->registNumButton()->isEnabled());
    }
    // The 60th tick takes 1 to 0, which restores the label and the border and drops the timer.
    v->reSetLiveTime();
    EXPECT_EQ(v->registTime(), 0);
    EXPECT_EQ(v->registNumButton()->text(), QStringLiteral("获取验证码"));
    EXPECT_TRUE(v->registNumButton()->isEnabled());
    EXPECT_EQ(v->registNumButton()->layerLook().borderColor, accentBlue());
    EXPECT_EQ(v->liveTime(), nullptr);
    // Hover works again.
    toolkit::call(v->registNumButton()->mouseEntered);
    EXPECT_EQ(v->registNumButton()->layerLook().backgroundColor, accentBlue());
    // Read at the end so that a request sent by the click during the countdown would be counted
    // too.
    EXPECT_EQ(requestCount(QStringLiteral("user/sendVerificationCode")), 1);
}

// Covers the real timer, which the hand-ticked tests leave out: 60 ticks of 5 ms take about 300
// ms, well inside the limit of the wait.
TEST_F(AccountServiceTest, TheTimerRunsTheCountdownToItsEnd) {
    auto* v = StartUpLoginBaseView::init(host_.get());
    v->setCountdownInterval(5);
    type(v->phoneNumberFeild(), kRegistered);
    v->didClickRegistNumButtonButton();
    ASSERT_FALSE(v->registNumButton()->isEnabled());
    ASSERT_TRUE(hvtest::waitUntil([&] { return v->registNumButton()->isEnabled(); }, 10000));
    EXPECT_EQ(v->registNumButton()->text(), QStringLiteral("获取验证码"));
    EXPECT_EQ(v->registTime(), 0);
    EXPECT_EQ(v->liveTime(), nullptr);
}

// The two panels are separate classes, so each round wraps its panel in the same three closures
// and the checks below are written once.
TEST_F(AccountServiceTest, AFailedCodeRequestShowsTheServiceMessageAndEndsAtTheNextTick) {
    struct Case {
        const char* name;
        bool recovery;
    };
    for (const Case& c : {Case{"login panel", false}, Case{"recovery step 1", true}}) {
        SCOPED_TRACE(c.name);
        // The presenter lives as long as the test. Without the clear, the first round's alert
        // would satisfy lastAlert(1) at once in the second round.
        alerts_.messages.clear();
        // Declared ahead of the closures so that it is destroyed after them; they hold a bare
        // pointer to the panel.
        std::unique_ptr<QWidget> panel;
        std::function<bool()> enabled;
        std::function<qint64()> left;
        std::function<void()> tick;
        if (c.recovery) {
            auto* v = ForgotPasswordFirstView::init(host_.get());
            v->setCountdownInterval(kNoTick);
            type(v->phoneNumberFeild(), kUnregistered);
            v->didClickRegistNumButtonButton();
            enabled = [v] { return v->registNumButton()->isEnabled(); };
            left = [v] { return v->registTime(); };
            tick = [v] { v->reSetLiveTime(); };
            panel.reset(v);
        } else {
            auto* v = StartUpLoginBaseView::init(host_.get());
            v->setCountdownInterval(kNoTick);
            type(v->phoneNumberFeild(), kUnregistered);
            v->didClickRegistNumButtonButton();
            enabled = [v] { return v->registNumButton()->isEnabled(); };
            left = [v] { return v->registTime(); };
            tick = [v] { v->reSetLiveTime(); };
            panel.reset(v);
        }
        const QString message = lastAlert(1);
        EXPECT_FALSE(message.isEmpty());
        // The service's wording is left open; it just must not be the success text.
        EXPECT_NE(message, QStringLiteral("验证码发送成功，请注意查收"));
        // The refusal sets the time to 0 but leaves the button disabled. Freeing it is left to the
        // tick.
        EXPECT_EQ(left(), 0);
        EXPECT_FALSE(enabled());
        // A tick that finds the time at 0 frees the button and leaves the time at 0 instead of
        // going on to -1.
        tick();
        EXPECT_TRUE(enabled());
        EXPECT_EQ(left(), 0);
    }
}

TEST_F(AccountServiceTest, RecoveryHandsPhoneAndCodeOnOnlyAfterTheServiceAcceptedThem) {
    QList<QPair<QString, QString>> handedOn;
    auto* v = ForgotPasswordFirstView::init(host_.get());
    v->setCountdownInterval(kNoTick);
    v->setForgotButtonClick([&](const QString& p, const QString& c) { handedOn.append({p, c}); });
    show();
    type(v->phoneNumberFeild(), kRegistered2);
    QTest::mouseClick(v->registNumButton(), Qt::LeftButton);
    EXPECT_EQ(v->registNumButton()->text(), QStringLiteral("60秒后重试"));
    EXPECT_EQ(lastAlert(1), QStringLiteral("验证码发送成功，请注意查收"));
    const QString code = smsFor(kRegistered2);
    ASSERT_EQ(code.size(), 6);

    // A wrong code: the service's message, nothing for the owner.
    const QString wrong = code == QStringLiteral("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
    type(v->passwordField(), wrong);
    QTest::mouseClick(v->nextButton(), Qt::LeftButton);
    // Alert counts add up over the test: the first was for the code that was sent, the second is
    // the refusal.
    const QString refusal = lastAlert(2);
    EXPECT_FALSE(refusal.isEmpty());
    EXPECT_TRUE(handedOn.isEmpty());

    // The right one; what the fields hold when the answer arrives is handed on.
    type(v->passwordField(), code);
    // The edits below run before control returns to the event loop, so they are in place when the
    // answer is handled. The check itself succeeds although the field then holds seven characters.
    v->didClickLoginButtonButton();
    v->phoneNumberHeader()->setText(QStringLiteral("+852"));
    v->passwordField()->setText(code + QStringLiteral("9"));
    ASSERT_TRUE(hvtest::waitUntil([&] { return !handedOn.isEmpty(); }, 10000));
    EXPECT_EQ(handedOn[0], qMakePair(kRegistered2, code + QStringLiteral("9")));
    // One check for the wrong code and one for the right one. The accepted check adds no alert, so
    // the count stays at two.
    EXPECT_EQ(requestCount(QStringLiteral("user/checkVerificationCode")), 2);
    EXPECT_EQ(alerts().size(), 2);
}

TEST_F(AccountServiceTest, AMalformedNumberSendsNoCheck) {
    bool handed = false;
    auto* v = ForgotPasswordFirstView::init(host_.get());
    v->setForgotButtonClick([&](const QString&, const QString&) { handed = true; });
    // Ten digits are enough to enable the button, so it is the check at the click that refuses.
    type(v->phoneNumberFeild(), QStringLiteral("2380000000"));
    type(v->passwordField(), QStringLiteral("123456"));
    v->didClickLoginButtonButton();
    EXPECT_EQ(lastAlert(1), QStringLiteral("手机号码格式错误"));
    // Gives a request sent by mistake time to reach the service before the count is read.
    hvtest::spin(50);
    EXPECT_EQ(requestCount(QStringLiteral("user/checkVerificationCode")), 0);
    EXPECT_FALSE(handed);
}

}  // namespace
