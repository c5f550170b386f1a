/*
 * Drives the alert window through its factory init(), its mode setters and its three buttons, and
 * reads back sizes, texts, colours and frames. A mode setter both sizes the window and fills its
 * labels and buttons, so one table can hold a row per mode. The detail-height test recomputes the
 * expected layout from the window's own static measuring helper instead of fixed numbers. The
 * click test shows the window and checks that buttons do no more than run the callbacks assigned
 * to them. The link button differs: it reports through a handler set by a free function, which the
 * test must clear again.
 */
#include <QTest>
#include <gtest/gtest.h>

#include "ToolkitTestUtil.h"
#include "support/TestSupport.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/PrivacyPolicyAlertWindow.h"

using namespace tk;

namespace {
// One row of the mode table: apply puts a fresh window into a mode, and the other fields are what
// the window must report afterwards.
struct ModeCase {
    const char* name;
    std::function<void(PrivacyPolicyAlertWindow*)> apply;
    QSize size;
    // Checked twice, against the heading label and against the window title.
    const char* heading;
    // Compared with the font's pixelSize(), so it is in pixels despite the suffix.
    int headingPt;
    qreal headingY;
    const char* detail;  // nullptr: unchanged
    const char* confirm;
    bool linkShown;
    bool cancelShown;
    bool dark;
};
}  // namespace

// Reads the window straight after init(), before a mode setter has run.
TEST(PrivacyPolicyAlertWindow, StartsWithTheDefaultButtons) {
    std::unique_ptr<PrivacyPolicyAlertWindow> w(PrivacyPolicyAlertWindow::init());
    EXPECT_EQ(w->sendButton()->buttonTitle(), QStringLiteral("同意"));
    // The getter ending in 2 gives the fill in effect, not one that has merely been set, so blue
    // must already be applied here.
    EXPECT_EQ(w->sendButton()->buttonBackGroundColor2(), PrivacyPolicyAlertWindow::blue());
    EXPECT_EQ(w->sendButton()->buttonMouseOnBackGroundColor(), PrivacyPolicyAlertWindow::blueHover());
    EXPECT_EQ(w->sendButton()->titleY(), 5);
    EXPECT_EQ(w->closeButton()->buttonTitle(), QStringLiteral("取消"));
    EXPECT_EQ(w->closeButton()->buttonTitleColor(), PrivacyPolicyAlertWindow::cancelText());
    EXPECT_EQ(w->closeButton()->layerLook().borderColor, PrivacyPolicyAlertWindow::cancelBorder());
    EXPECT_EQ(w->closeButton()->layerLook().borderWidth, 1);
    EXPECT_EQ(w->contentBackgroundColor(), QColor(Qt::white));
    // isHidden() reads the widget's own flag. The window is not shown in this test, so isVisible()
    // would be false for its children whatever the mode had chosen.
    EXPECT_TRUE(w->lineButton()->isHidden());
}

TEST(PrivacyPolicyAlertWindow, EveryModeHasItsSizeTextsAndButtons) {
    using W = PrivacyPolicyAlertWindow;
    // The noClose row passes an empty detail and so pins the base of the height rule tested below:
    // a measured height of 0 gives 0 + 135 = 135 for the window and 0 + 80 = 80 for the heading.
    const ModeCase cases[] = {
        {"noClose", [](W* w) { w->noCloseAlertTitleSendName(QString(), QStringLiteral("知道了")); }, QSize(380, 135),
         "提示", 16, 80, "", "知道了", false, false, false},
        {"AlertTitleContent",
         [](W* w) { w->AlertTitleContentSendName(QStringLiteral("标题"), QStringLiteral("内容"), QStringLiteral("好")); },
         QSize(380, 145), "标题", 16, 90, "内容", "好", false, true, false},
        {"black", [](W* w) { w->blackAlertTitleSendName(QStringLiteral("网络断开"), QStringLiteral("重试")); },
         QSize(540, 180), "提示", 16, 130, "网络断开", "重试", false, true, true},
        {"recordClose", [](W* w) { w->setRecordCloseAlert(); }, QSize(540, 180), "结束直播", 16, 130,
         "确定结束直播后，实时在线观看直播页面将结束直播状态。", "结束直播", false, true, true},
        {"liveClose", [](W* w) { w->setLiveCloseAlert(); }, QSize(540, 180), "退出互动", 16, 130, "确定退出此次互动？",
         "退出互动", false, true, true},
        {"clear", [](W* w) { w->setClearWindow(); }, QSize(430, 180), "清理缓存文件", 18, 130,
         "本地缓存图片文件、视频表情等将被删除", "清理", false, true, false},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window per row keeps one mode's colours and hidden flags from leaking into the
        // next.
        std::unique_ptr<W> w(W::init());
        c.apply(w.get());
        EXPECT_EQ(w->contentSize(), c.size);
        EXPECT_EQ(w->content()->text(), QString::fromUtf8(c.heading));
        EXPECT_EQ(w->windowTitle(), QString::fromUtf8(c.heading)) << "what the taskbar shows of a frameless window";
        EXPECT_EQ(w->content()->font().pixelSize(), c.headingPt);
        EXPECT_EQ(w->content()->font().family(), QStringLiteral("Noto Sans CJK SC"));
        // Across the modes the heading keeps x 78 and size 320 by 25; y alone varies.
        EXPECT_EQ(w->frameInContent(w->content()), QRectF(78, c.headingY, 320, 25));
        EXPECT_EQ(w->detail()->text(), QString::fromUtf8(c.detail));
        // Holds for noClose as well, where the detail is an empty string: the label stays shown
        // with no text.
        EXPECT_FALSE(w->detail()->isHidden());
        EXPECT_FALSE(w->imageView()->isHidden());
        EXPECT_FALSE(w->imageView()->pixmap().isNull());
        EXPECT_EQ(w->sendButton()->buttonTitle(), QString::fromUtf8(c.confirm));
        EXPECT_EQ(!w->lineButton()->isHidden(), c.linkShown);
        EXPECT_EQ(!w->closeButton()->isHidden(), c.cancelShown);
        // Callers pass these texts in, so plain format keeps markup in them from being
        // interpreted.
        EXPECT_EQ(w->content()->textFormat(), Qt::PlainText);
        EXPECT_EQ(w->detail()->textFormat(), Qt::PlainText);
        if (c.dark) {
            EXPECT_EQ(w->contentBackgroundColor(), W::darkBackground());
            EXPECT_EQ(w->content()->palette().color(QPalette::WindowText), QColor(Qt::white));
            EXPECT_EQ(w->sendButton()->buttonBackGroundColor2(), W::red());
            EXPECT_EQ(w->sendButton()->buttonMouseOnBackGroundColor(), W::redHover());
            // The cancel button keeps its title, drawn white on a clear fill with a grey border.
            EXPECT_EQ(w->closeButton()->buttonTitle(), QStringLiteral("取消"));
            EXPECT_EQ(w->closeButton()->buttonTitleColor(), QColor(Qt::white));
            EXPECT_EQ(w->closeButton()->buttonBackGroundColor2().alpha(), 0);
            // The layer lies under the fill, so both must have zero alpha for the dark panel to
            // show through the button.
            EXPECT_EQ(w->closeButton()->layerLook().backgroundColor.alpha(), 0);
            EXPECT_EQ(w->closeButton()->layerLook().borderColor, QColor(104, 110, 118));
            EXPECT_EQ(w->closeButton()->layerLook().borderWidth, 1);
            EXPECT_EQ(w->closeButton()->buttonMouseOnBackGroundColor(), W::darkCancelHover());
        } else {
            EXPECT_EQ(w->contentBackgroundColor(), QColor(Qt::white));
            // The light look of the cancel button is untouched.
            EXPECT_EQ(w->closeButton()->buttonBackGroundColor(), QColor(Qt::white));
            EXPECT_EQ(w->closeButton()->buttonTitleColor(), W::cancelText());
        }
        // Skips the row with no detail text, and leaves the detail colour of the clear mode
        // unpinned.
        if (QString::fromUtf8(c.detail).size() && std::string(c.name) != "clear") {
            EXPECT_EQ(w->detail()->palette().color(QPalette::WindowText), W::detailGrey());
        }
    }
}

TEST(PrivacyPolicyAlertWindow, NoCloseHeightGrowsWithTheMeasuredDetail) {
    std::unique_ptr<PrivacyPolicyAlertWindow> w(PrivacyPolicyAlertWindow::init());
    const QString text = QStringLiteral("当前网络不可用，请检查网络设置后重新加入会议房间，或者稍后再试一次。");
    // Measured with the same helper and width the test expects the window to use, so the numbers
    // hold whatever the installed font's metrics are.
    const qreal h = PrivacyPolicyAlertWindow::measuredDetailHeight(text, PrivacyPolicyAlertWindow::kDetailWidth);
    const qreal oneLine =
        PrivacyPolicyAlertWindow::measuredDetailHeight(QStringLiteral("一"), PrivacyPolicyAlertWindow::kDetailWidth);
    ASSERT_GT(h, oneLine);  // wraps onto more lines
    w->noCloseAlertTitleSendName(text, QStringLiteral("确定"));
    // int() drops the fraction of the window height while the heading keeps it: h = 40.5 would
    // give a height of 175 and a heading y of 120.5.
    EXPECT_EQ(w->contentSize(), QSize(380, int(h + 135)));
    EXPECT_EQ(w->frameInContent(w->content()), QRectF(78, h + 80, 320, 25));
    // The detail keeps its text whole below the heading.
    const QRectF d = w->frameInContent(w->detail());
    EXPECT_LE(d.top(), h + 80);
    // The 1e6 height leaves width as the sole limit on wrapping; the 1 taken off allows for
    // rounding to whole pixels.
    EXPECT_GE(d.height(), QFontMetricsF(w->detail()->font())
                              .boundingRect(QRectF(0, 0, d.width(), 1e6), Qt::TextWordWrap, text)
                              .height() - 1);
}

TEST(PrivacyPolicyAlertWindow, ButtonsOnlyCallTheirBlocks) {
    std::unique_ptr<PrivacyPolicyAlertWindow> w(PrivacyPolicyAlertWindow::init());
    // The markup in the title is there for the last check of this test.
    w->setAlertTitleSendName(QStringLiteral("<b>标题</b>"), QStringLiteral("好"));
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    // Without blocks: nothing happens and the window stays.
    QTest::mouseClick(w->sendButton(), Qt::LeftButton);
    QTest::mouseClick(w->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(w->isVisible());
    QStringList calls;
    w->SendSuccessClick = [&] { calls << "send"; };
    w->BackButtonClick = [&] { calls << "back"; };
    int privacy = 0;
    // The handler is set through a free function, not on the window, and captures a local by
    // reference. It has to be reset before the test returns, or a later call would write to a
    // variable that no longer exists.
    toolkit::setShowPrivacyPolicyHandler([&] { ++privacy; });
    w->setPrivacyPolicyAlert();
    EXPECT_FALSE(w->lineButton()->isHidden());
    EXPECT_EQ(w->lineButton()->buttonTitle(), QStringLiteral("隐私政策"));
    EXPECT_TRUE(w->lineButton()->isSingleLine());
    EXPECT_TRUE(w->lineButton()->isHandCursor());
    QTest::mouseClick(w->sendButton(), Qt::LeftButton);
    QTest::mouseClick(w->closeButton(), Qt::LeftButton);
    QTest::mouseClick(w->lineButton(), Qt::LeftButton);
    toolkit::setShowPrivacyPolicyHandler(nullptr);
    // The link click adds nothing here; it counts in privacy alone.
    EXPECT_EQ(calls, QStringList({"send", "back"}));
    EXPECT_EQ(privacy, 1);
    EXPECT_TRUE(w->isVisible());
    // Also shows that setPrivacyPolicyAlert() left the earlier heading in place.
    EXPECT_EQ(w->content()->text(), QStringLiteral("<b>标题</b>"));  // shown as typed
}
