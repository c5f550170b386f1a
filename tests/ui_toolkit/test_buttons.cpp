/*
 * Tests the toolkit's hover buttons, the picture catalogue they draw from, their tooltips and the
 * keyboard focus ring. Pointer events are simulated with the enter and leave helpers and QTest
 * clicks, then judged by getters, rendered pixels and the order in which callbacks log themselves.
 * A fill colour passes through two stages: a setter stores it, and reloadButton() makes it the
 * current one that painting uses. Tooltips appear on a later turn of the event loop and go away on
 * a timer, so their tests share a fixture with a shown window and wait on conditions. The focus
 * ring needs real window activation and is skipped where there is none.
 */
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include "ToolkitTestUtil.h"
#include "foundation/ImageCatalogue.h"
#include "support/TestSupport.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/Keyboard.h"

using namespace tk;

namespace {
// Each has one channel at 200 and the others at 10, so a pixel check cannot mistake one for
// another, nor for pure black or white.
const QColor kRed(200, 10, 10);
const QColor kGreen(10, 200, 10);
const QColor kBlue(10, 10, 200);

// Every call builds its own pixmap, so two icons have different cacheKey() values, while copies of
// one icon share a key. The image button test relies on this to tell which icon is showing.
QIcon solidIcon(const QColor& c) {
    QPixmap p(8, 8);
    p.fill(c);
    return QIcon(p);
}
}  // namespace

TEST(ImageCatalogue, EveryPictureTheToolkitNamesExists) {
    for (const char* name : {"settingcopy", "homesettingwarning", "StartUpBlackOpenPassword",
                             "StartUpBlackClosePassword", "StartUpWhiteOpenPassword", "StartUpWhiteClosePassword",
                             "loading_O", "HalvoBaseWindowClose", "HalvoBaseWindowCloseHover"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(images::exists(QString::fromLatin1(name)));
        const QPixmap p = images::pixmapNamed(QString::fromLatin1(name), QSize(24, 24));
        EXPECT_FALSE(p.isNull());
        EXPECT_FALSE(images::iconNamed(QString::fromLatin1(name)).isNull());
    }
    EXPECT_FALSE(images::exists(QStringLiteral("no-such-picture")));
    // The picture itself exists, as the loop above shows, but a name carrying path parts must not
    // reach it.
    EXPECT_TRUE(images::pixmapNamed(QStringLiteral("../images/settingcopy")).isNull());
}

TEST(ColorButton, SettersAloneRedrawNothingUntilReload) {
    QWidget host;
    host.resize(200, 100);
    // Owned by host through the parent link, so it is not deleted here.
    auto* b = new ColorButton(&host);
    b->setGeometry(10, 10, 100, 40);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    // Lets the paints caused by showing the window finish before counting starts; otherwise they
    // would be counted against the setters.
    drain();
    PaintCounter paints(b);
    b->setButtonBackGroundColor(kRed);
    b->setButtonTitle(QStringLiteral("确定"));
    drain();
    EXPECT_EQ(paints.count, 0);
    EXPECT_FALSE(b->buttonBackGroundColor2().isValid());  // nothing current before reload

    b->reloadButton();
    EXPECT_EQ(paints.count, 0);  // the redraw is queued, not immediate
    EXPECT_EQ(b->buttonBackGroundColor2(), kRed);
    EXPECT_TRUE(hvtest::waitUntil([&] { return paints.count > 0; }, 10000));
    // Close to the corner, clear of the centred title, so the pixel is pure fill.
    EXPECT_EQ(pixel(b, {3, 3}), kRed);
}

TEST(ColorButton, HoverSwapsFillAndCursor) {
    // The button is not shown in this test; the helpers deliver the hover events and the pixels
    // are read from it directly.
    ColorButton b;
    b.resize(100, 40);
    b.setButtonBackGroundColor(kRed);
    b.setButtonMouseOnBackGroundColor(kGreen);
    b.reloadButton();
    enter(&b);
    EXPECT_EQ(b.buttonBackGroundColor2(), kGreen);
    EXPECT_EQ(b.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(pixel(&b, {3, 3}), kGreen);
    leave(&b);
    EXPECT_EQ(b.buttonBackGroundColor2(), kRed);
    EXPECT_EQ(b.cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(pixel(&b, {3, 3}), kRed);

    // An empty normal fill keeps whatever is current.
    b.setButtonBackGroundColor(QColor());
    b.reloadButton();
    EXPECT_EQ(b.buttonBackGroundColor2(), kRed);
    // Without a hover fill, entering keeps the current fill but still shows the hand.
    b.setButtonMouseOnBackGroundColor(QColor());
    enter(&b);
    EXPECT_EQ(b.buttonBackGroundColor2(), kRed);
    EXPECT_EQ(b.cursor().shape(), Qt::PointingHandCursor);
}

TEST(ColorButton, TitleRectFollowsImageSettings) {
    struct Case {
        bool image;
        int imageLeft;
        // With titleY 5 on a 120 by 40 button, the rectangle is moved down but keeps the full
        // height of 40, so it runs 5 past the bottom edge. Without an image it starts at 0 with
        // the full width. With imageLeft 1 it starts at 15 and loses 15, giving 105. With an image
        // and imageLeft 0 it starts at -3 and loses 5, giving 115.
        QRect expected;
    } cases[] = {
        {false, 0, QRect(0, 5, 120, 40)},
        {true, 1, QRect(15, 5, 105, 40)},
        {true, 0, QRect(-3, 5, 115, 40)},
    };
    for (const Case& c : cases) {
        ColorButton b;
        b.resize(120, 40);
        b.setTitleY(5);
        if (c.image) b.setButtonImage(images::pixmapNamed(QStringLiteral("settingcopy"), QSize(16, 16)));
        b.setImageLeft(c.imageLeft);
        // Read without reloadButton(), so the rectangle has to follow the settings directly.
        EXPECT_EQ(b.titleRect(), c.expected);
    }
}

TEST(ColorButton, ClearFillShowsTheLayerBelowAndImageWithoutTitle) {
    ColorButton b;
    b.resize(60, 30);
    b.setLayerBackgroundColor(kBlue);
    // A transparent colour is still a valid one, unlike QColor(), so reloadButton() takes it as
    // the new fill instead of keeping the old.
    b.setButtonBackGroundColor(Qt::transparent);
    QPixmap img(10, 10);
    img.fill(kGreen);
    b.setButtonImage(img);
    b.setImageFrame(QRect(40, 5, 10, 10));
    b.reloadButton();
    // Outside the image frame, which covers x 40 to 49 and y 5 to 14; the next point lies inside
    // it.
    EXPECT_EQ(pixel(&b, {5, 20}), kBlue);
    EXPECT_EQ(pixel(&b, {45, 10}), kGreen);
}

TEST(ColorButton, TitleIsDrawnOnlyWhenSet) {
    // Counts the pixels that differ from c, which on a plain fill means the pixels something else
    // was drawn on.
    auto countNot = [](const QImage& img, const QColor& c) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) n += img.pixelColor(x, y) != c ? 1 : 0;
        return n;
    };
    QWidget host;
    auto* b = new ColorButton(&host);
    b->resize(100, 32);
    b->setButtonBackGroundColor(kRed);
    b->reloadButton();
    // The baseline: without a title nothing but the fill is drawn, so what is counted later is
    // title ink.
    EXPECT_EQ(countNot(render(b), kRed), 0);
    b->setButtonTitle(QStringLiteral("确定"));
    b->setTitleY(5);
    // No reloadButton() comes before this, so the title and its offset must be picked up by
    // painting itself, unlike the fill.
    const QImage withTitle = render(b);
    EXPECT_GT(countNot(withTitle, kRed), 20);
    // Black by default, centred: the ink lies in the middle third.
    int darkLeft = 0, darkMiddle = 0;
    // The fill's red channel is 200, so a value under 60 is black ink and not fill. Everything
    // from x 33 on counts as darkMiddle, the right third included; it is the zero for the left
    // third that catches a left-aligned title.
    for (int y = 0; y < withTitle.height(); ++y)
        for (int x = 0; x < withTitle.width(); ++x)
            if (withTitle.pixelColor(x, y).red() < 60) (x < 33 ? darkLeft : darkMiddle) += 1;
    EXPECT_EQ(darkLeft, 0);
    EXPECT_GT(darkMiddle, 0);
}

// Differs from ColorButton when hover colours are unset: ColorButton keeps its current fill, while
// this one drops fill and title colour to invalid and paints its defaults.
TEST(ColorButtonText, EmptyHoverValuesDrawGreyFillAndBlackTitle) {
    QWidget host;
    auto& b = *new ColorButtonText(&host);
    b.resize(80, 30);
    const QColor grey = ColorButtonText::defaultFill();
    // The tolerance covers storage in 8 bits: steps are about 0.0039 apart, so rounding 0.7 can
    // shift it by up to about 0.002.
    EXPECT_NEAR(grey.redF(), 0.667, 0.003);
    EXPECT_NEAR(grey.alphaF(), 0.7, 0.003);
    b.setButtonBackGroundColor(kRed);
    b.setButtonTitleColor(kBlue);
    b.reloadButton();
    EXPECT_EQ(b.buttonBackGroundColor2(), kRed);
    EXPECT_EQ(b.buttonTitleColor2(), kBlue);
    enter(&b);
    EXPECT_FALSE(b.buttonBackGroundColor2().isValid());
    EXPECT_FALSE(b.buttonTitleColor2().isValid());
    EXPECT_EQ(b.cursor().shape(), Qt::PointingHandCursor);
    // The rendered pixel keeps its alpha, so the translucent grey can be checked without a
    // background mixed in.
    const QColor hovered = pixel(&b, {2, 2});
    EXPECT_NEAR(hovered.red(), grey.red(), 2);
    EXPECT_NEAR(hovered.alpha(), grey.alpha(), 2);
    leave(&b);
    EXPECT_EQ(b.buttonBackGroundColor2(), kRed);
    EXPECT_EQ(b.buttonTitleColor2(), kBlue);
    EXPECT_EQ(b.cursor().shape(), Qt::ArrowCursor);
}

TEST(ColorLineButton, UnderlineAndCursorFollowFlags) {
    ColorLineButton b;
    b.resize(80, 20);
    b.setButtonTitle(QStringLiteral("隐私政策"));
    QStringList calls;
    // Logs the underline state at the moment the block runs, which also pins the order of the two.
    b.mouseEntered = [&] { calls << QStringLiteral("in:%1").arg(b.isShowSingleLine()); };
    b.mouseExited = [&] { calls << QStringLiteral("out:%1").arg(b.isShowSingleLine()); };

    enter(&b);  // neither flag: only the block
    leave(&b);
    EXPECT_EQ(b.cursor().shape(), Qt::ArrowCursor);
    b.setIsHandCursor(true);
    // This flag permits the underline; isShowSingleLine() tells whether it is drawn now, which
    // needs the pointer inside as well.
    b.setIsSingleLine(true);
    enter(&b);
    EXPECT_TRUE(b.isShowSingleLine());
    EXPECT_EQ(b.cursor().shape(), Qt::PointingHandCursor);
    leave(&b);
    EXPECT_FALSE(b.isShowSingleLine());
    // in:1 means the underline is on before the entered block runs, and the last out:0 that it is
    // off before the exited block runs.
    EXPECT_EQ(calls, QStringList({"in:0", "out:0", "in:1", "out:0"}));
}

TEST(ColorImageButton, HoverPressAndSelectImages) {
    ColorImageButton b;
    b.resize(30, 30);
    const QIcon normal = solidIcon(kRed), hover = solidIcon(kGreen), down = solidIcon(kBlue);
    b.setButtonImage(normal);
    b.setButtonMouseOnImage(hover);
    b.setButtonMouseDownImage(down);
    b.setIcon(normal);
    QStringList calls;
    b.mouseEntered = [&] { calls << "in"; };
    b.mouseExited = [&] { calls << "out"; };
    // Logs 1 if the pressed image is already in place, so down:1 pins the order: image first, then
    // block. HalvoMouseOnButton runs its block before changing the colour.
    b.mouseDown = [&] { calls << QStringLiteral("down:%1").arg(b.icon().cacheKey() == down.cacheKey()); };
    int clicks = 0;
    // The ordinary clicked signal must still arrive beside the mouseDown block.
    QObject::connect(&b, &QPushButton::clicked, [&] { ++clicks; });

    enter(&b);
    EXPECT_EQ(b.icon().cacheKey(), hover.cacheKey());
    EXPECT_EQ(b.cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(15, 15));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(b.icon().cacheKey(), down.cacheKey());  // kept while the pointer stays inside
    leave(&b);
    EXPECT_EQ(b.icon().cacheKey(), normal.cacheKey());
    EXPECT_EQ(b.cursor().shape(), Qt::ArrowCursor);

    // Selection affects the image alone: the exited block still runs, as the last entry of calls
    // shows.
    b.setIsSelect(true);
    enter(&b);
    leave(&b);
    EXPECT_EQ(b.icon().cacheKey(), hover.cacheKey());  // selected: the exit keeps the image
    EXPECT_EQ(calls, QStringList({"in", "down:1", "out", "in", "out"}));
}

TEST(HalvoMouseOnButton, LayerColourPerState) {
    HalvoMouseOnButton b;
    b.resize(60, 30);
    b.setButtonBackGroundColor(kRed);
    b.setButtonMouseOnBackGroundColor(kGreen);
    b.setButtonMouseDownBackGroundColor(kBlue);
    // As with ColorButton, setters store and reloadButton() applies, but here the colour lands in
    // the layer.
    EXPECT_FALSE(b.layerLook().backgroundColor.isValid());
    b.reloadButton();  // at once, nothing queued
    EXPECT_EQ(b.layerLook().backgroundColor, kRed);
    QStringList calls;
    b.mouseDown = [&] { calls << QStringLiteral("down:%1").arg(b.layerLook().backgroundColor.name()); };
    enter(&b);
    EXPECT_EQ(b.layerLook().backgroundColor, kGreen);
    EXPECT_EQ(b.cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(5, 5));
    // Read after press and release, so releasing does not bring the hover colour back; leaving
    // restores the normal one.
    EXPECT_EQ(b.layerLook().backgroundColor, kBlue);
    EXPECT_EQ(pixel(&b, {3, 3}), kBlue);
    leave(&b);
    EXPECT_EQ(b.layerLook().backgroundColor, kRed);
    EXPECT_EQ(calls, QStringList({QStringLiteral("down:") + kGreen.name()}));  // block before the colour
}

TEST(PasswordShowButton, CursorAndBlocksOnly) {
    PasswordShowButton b;
    int in = 0, out = 0;
    b.mouseEntered = [&] { ++in; };
    b.mouseExited = [&] { ++out; };
    enter(&b);
    EXPECT_EQ(b.cursor().shape(), Qt::PointingHandCursor);
    leave(&b);
    EXPECT_EQ(b.cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(in, 1);
    EXPECT_EQ(out, 1);
}

TEST(ImageAndDescribeButton, TooltipTextByTagAndSelection) {
    struct Case {
        // Some tags share their texts: 4 with 11, 5 with 12, and 6 with 22. Where both strings of
        // a row match, the selection makes no difference.
        int tag;
        const char* selected;
        const char* unselected;
    } cases[] = {
        {1, "查看网络质量", "查看网络质量"}, {2, "会议房间信息", "会议房间信息"}, {3, "退出全屏", "全屏"},
        {4, "禁音", "解除禁音"},             {11, "禁音", "解除禁音"},         {5, "关闭视频", "开启视频"},
        {12, "关闭视频", "开启视频"},        {6, "移除该名成员", "移除该名成员"}, {22, "移除该名成员", "移除该名成员"},
        {21, "设置为主画面", "设置为主画面"}, {30, "放大屏幕", "缩小屏幕"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(ImageAndDescribeButton::describeTextForTag(c.tag, true), QString::fromUtf8(c.selected));
        EXPECT_EQ(ImageAndDescribeButton::describeTextForTag(c.tag, false), QString::fromUtf8(c.unselected));
    }
    // A tag outside the table gives a null string, which leaves the tooltip label's existing text
    // alone, as a later test shows.
    EXPECT_TRUE(ImageAndDescribeButton::describeTextForTag(7, true).isNull());
}

// Gives each tooltip test a shown window with one button in it. The window owns the button, so the
// raw pointer is not deleted here.
class TooltipFixture : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(300, 200);
        window.move(100, 100);
        button = new ImageAndDescribeButton(&window);
        button->setGeometry(50, 40, 30, 30);
        // Tag 4 has a different text for each selection state, so a test can see that the
        // selection was used.
        button->setTag(4);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // textfiled() is null while there is no tooltip, so it has to be tested before the visibility.
    bool tooltipShown() const { return button->textfiled() && button->textfiled()->isVisible(); }
    QWidget window;
    ImageAndDescribeButton* button = nullptr;
};

TEST_F(TooltipFixture, ShowsTextUnderTheButtonAndHidesOnExit) {
    button->setIsSelect(true);
    enter(button);
    EXPECT_TRUE(button->isShowText());
    EXPECT_FALSE(button->textfiled());  // shown on a later turn
    ASSERT_TRUE(hvtest::waitUntil([&] { return tooltipShown(); }, 10000));
    ImageAndDescBtnLabelWindow* tip = button->textfiled();
    EXPECT_EQ(tip->contentText()->text(), QStringLiteral("禁音"));
    EXPECT_EQ(tip->contentText()->textFormat(), Qt::PlainText);
    // The tooltip takes its width from the label, plus 21 for the margins together.
    EXPECT_EQ(tip->width(), tip->contentText()->width() + 21);
    const QPoint g = button->mapToGlobal(QPoint(0, 0));
    // Centred under the button; its bottom lies the button's height plus 40 below the button.
    EXPECT_NEAR(tip->x() + tip->width() / 2.0, g.x() + 15, 1.0);
    EXPECT_EQ(tip->y() + tip->height(), g.y() + 30 + 30 + 40);
    leave(button);
    // Hiding is waited for rather than checked at once, because it need not happen within the
    // leave event.
    EXPECT_TRUE(hvtest::waitUntil([&] { return !button->textfiled(); }, 10000));
    EXPECT_FALSE(button->isShowText());
}

// The show is already queued when the pointer leaves, so by the time it runs it must notice that
// and create nothing.
TEST_F(TooltipFixture, LeavingBeforeTheQueuedShowShowsNothing) {
    enter(button);
    leave(button);
    drain();
    EXPECT_FALSE(button->textfiled());
    EXPECT_FALSE(button->isShowText());
}

TEST_F(TooltipFixture, UnknownTagKeepsLabelTextAndTagZeroShowsNone) {
    button->setTag(7);
    enter(button);
    ASSERT_TRUE(hvtest::waitUntil([&] { return tooltipShown(); }, 10000));
    button->textfiled()->contentText()->setText(QStringLiteral("自定义"));
    // Runs the text update again on a tooltip that already exists; with no text for tag 7, the
    // custom string has to survive.
    button->showText();
    EXPECT_EQ(button->textfiled()->contentText()->text(), QStringLiteral("自定义"));
    button->hideDescribeText();
    // Checked without draining, so this call removes the tooltip at once.
    EXPECT_FALSE(button->textfiled());

    button->setTag(0);
    enter(button);
    EXPECT_TRUE(button->isShowText());  // still toggled
    drain();
    EXPECT_FALSE(button->textfiled());
}

TEST_F(TooltipFixture, AnEarlierHideDelayDoesNotCloseALaterTooltip) {
    button->setDescribeHideDelay(400);
    enter(button);
    ASSERT_TRUE(hvtest::waitUntil([&] { return tooltipShown(); }, 10000));
    // Uses up part of the first delay, leaving about 250 ms on its timer. If that timer closed the
    // second tooltip, the second would last about 250 ms, well under the 380 checked below.
    hvtest::spin(150);
    leave(button);
    drain();
    // A new tooltip inside the first one's delay stays for its own 400 ms (the clock starts
    // before it is shown, so a slow machine only makes the stay longer).
    QElapsedTimer second;
    second.start();
    enter(button);
    ASSERT_TRUE(hvtest::waitUntil([&] { return tooltipShown(); }, 10000));
    // There is no leave() before this wait, so the tooltip has to go by its own timer.
    ASSERT_TRUE(hvtest::waitUntil([&] { return !button->textfiled(); }, 10000));
    EXPECT_GE(second.elapsed(), 400 * 95 / 100);  // Qt's coarse timers may fire 5 % early
    EXPECT_FALSE(button->isShowText());
}

TEST_F(TooltipFixture, DestroyingTheButtonClosesItsTooltip) {
    enter(button);
    ASSERT_TRUE(hvtest::waitUntil([&] { return tooltipShown(); }, 10000));
    // A QPointer turns null when its object is destroyed. No events are processed after the
    // delete, so the tooltip must go together with the button, not through a deferred deletion.
    QPointer<ImageAndDescBtnLabelWindow> tip = button->textfiled();
    delete button;
    // Keeps the fixture from holding a dangling pointer. The window drops a deleted child by
    // itself, so nothing is deleted twice.
    button = nullptr;
    EXPECT_TRUE(tip.isNull());
}

// The ring the keyboard draws round the control with the focus covers nothing of a small
// button's title (a link, a tab), and stays inside a large button that may fill its panel.
TEST(FocusRing, GoesRoundASmallButtonAndInsideALargeOne) {
    QWidget window;
    window.resize(420, 200);
    auto* link = new ColorLineButton(&window);
    link->setGeometry(40, 40, 80, 22);
    link->setButtonTitle(QStringLiteral("设置"));
    link->setTextAlignment(1);
    link->setButtonTitleColor(QColor(0, 122, 255));
    link->reloadButton();
    auto* wide = new ColorButton(&window);
    wide->setGeometry(40, 100, 311, 44);
    wide->setButtonTitle(QStringLiteral("完成"));
    wide->reloadButton();
    window.show();
    window.activateWindow();
    // Whether a window can become active depends on the platform the tests run on, so a missing
    // focus skips the test instead of failing it.
    if (!QTest::qWaitForWindowActive(&window)) GTEST_SKIP() << "no keyboard focus here";
    hvtest::spin(20);
    // Taken before the focus arrives. grab() draws a widget with its children, so a ring placed
    // inside the link would show up as a difference.
    const QImage untouched = link->grab().toImage();

    toolkit::keyboard::focusByKeys(link, Qt::TabFocusReason);
    ASSERT_TRUE(hvtest::waitUntil([&] { return toolkit::keyboard::focusRingTarget() == link; }, 5000));
    auto* ring = window.findChild<QWidget*>(QStringLiteral("hvFocusRing"));
    ASSERT_NE(ring, nullptr);
    // The ring must reach at least 2 beyond the link on each side: (40, 40, 80, 22) grows to (38,
    // 38, 84, 26).
    EXPECT_TRUE(ring->geometry().contains(link->geometry().adjusted(-2, -2, 2, 2))) << "the ring is not round the link";
    EXPECT_EQ(link->grab().toImage(), untouched) << "the ring covers the link's title";

    toolkit::keyboard::focusByKeys(wide, Qt::TabFocusReason);
    ASSERT_TRUE(hvtest::waitUntil([&] { return toolkit::keyboard::focusRingTarget() == wide; }, 5000));
    // More than one ring widget may exist under the window, one of them hidden, so the visible one
    // is picked.
    QWidget* inner = nullptr;
    for (auto* r : window.findChildren<QWidget*>(QStringLiteral("hvFocusRing")))
        if (r->isVisible()) inner = r;
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->parentWidget(), wide);
    // A child's geometry is in its parent's coordinates, so filling the button means (0, 0, 311,
    // 44), not the button's place in the window.
    EXPECT_EQ(inner->geometry(), wide->rect());
}
