/*
 * Drives the toast, the loading indicator, the frameless window and the popover, and checks the
 * geometry, text and child widgets they produce. The toast and indicator tests share a 400 by 300
 * view: a show call puts a cover over it, and the tests find the box, label and spinner by
 * searching the view's children. The covers are also held in lists that belong to the classes, not
 * to a test, so the fixture hides both kinds when a test ends. Expected toast sizes are computed
 * from the measured text and so follow the font of the machine.
 */
#include <QGraphicsEffect>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "ToolkitTestUtil.h"
#include "foundation/Geometry.h"
#include "support/TestSupport.h"
#include "ui/toolkit/HalvoBaseWindow.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/Popover.h"
#include "ui/toolkit/QRTHUD.h"

using namespace tk;

namespace {
// A QPointer turns null when its widget is destroyed, so the list may be longer than the number of
// widgets still alive; only the live ones count here.
int liveCount(const QList<QPointer<QWidget>>& list) {
    int n = 0;
    for (const auto& p : list) n += p ? 1 : 0;
    return n;
}

class HudFixture : public ::testing::Test {
protected:
    void SetUp() override {
        view.resize(400, 300);
        below = new QPushButton(&view);
        below->setGeometry(180, 140, 40, 20);
    }
    void TearDown() override {
        // Teardown runs while the view still exists, so the covers go before their parent and the
        // next test starts with empty lists.
        QRTHUD::hide();
        QRTHUD2::hide();
    }
    QWidget view;
    QPushButton* below = nullptr;
};
}  // namespace

TEST_F(HudFixture, ToastBoxIsSizedFromTheMessageAndSitsLow) {
    const QString msg = QStringLiteral("不能发送空白消息");
    QRTHUD::showTest(msg, &view);
    ASSERT_EQ(QRTHUD::shownViews().size(), 1);
    QWidget* cover = QRTHUD::shownViews().first();
    EXPECT_EQ(cover->parentWidget(), &view);
    EXPECT_EQ(cover->geometry(), QRect(0, 0, 400, 300));
    QRTHUD* box = cover->findChild<QRTHUD*>();
    ASSERT_TRUE(box);
    const QSizeF t = QRTHUD::measureMessage(msg);
    // The size is cut to whole pixels after the padding is added: a text of 130.4 by 17 gives a
    // box of 170 by 37, and a text of 12 by 17 is raised to 60 first and gives 100 by 37.
    const int w = int(qMax<qreal>(60, t.width()) + 40), h = int(t.height() + 20);
    EXPECT_EQ(box->width(), w);
    EXPECT_EQ(box->height(), h);
    // Bottom-left origin of the full-height box kept: the centre lies 10 below the middle.
    const QRectF bl = rectToBottomLeft(QRectF(box->geometry()), 300);
    EXPECT_NEAR(bl.y(), (300 - (t.height() + 40)) / 2, 1.0);
    // With a text 20 high the box is 40 high and starts 120 above the bottom, so its centre is 160
    // from the top. QRect::center counts inclusive pixels and falls half a pixel or a whole one
    // short, which the added half and the tolerance absorb.
    EXPECT_NEAR(box->geometry().center().y() + 0.5, 150 + 10, 1.0);
    EXPECT_NEAR(box->geometry().center().x() + 0.5, 200, 1.0);
    QLabel* label = box->findChild<QLabel*>();
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), msg);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // The label is 10 wider than its text but never wider than 320, so a text 400 wide still gets
    // 320.
    EXPECT_NEAR(label->width(), qMin<qreal>(320, t.width() + 10), 1.0);
    EXPECT_NEAR(rectToBottomLeft(QRectF(label->geometry()), box->height()).y(), 10, 1.0);
    // The cover takes the hits meant for the button below.
    EXPECT_NE(view.childAt(below->geometry().center()), below);
}

TEST_F(HudFixture, WorkedExampleOfTheBoxRectangle) {
    // A short text gets the 60-point minimum: a box 100 wide, 40 higher than the text,
    // centred in the view.
    const QRectF computed = QRTHUD::calcRectWithMessage(QStringLiteral("好"), QSizeF(400, 300));
    const QSizeF t = QRTHUD::measureMessage(QStringLiteral("好"));
    // The expected width of 100 holds only while the minimum applies, so a font with a very wide
    // glyph must stop the test here.
    ASSERT_LT(t.width(), 60);
    // The left edge is (400 - 100) / 2 = 150. This rectangle is 40 higher than the text, while the
    // box on screen is only 20 higher.
    EXPECT_EQ(computed, QRectF(150, (300 - (t.height() + 40)) / 2, 100, t.height() + 40));
    // A longer one is its own width plus 40, still centred.
    const QString longer(12, QChar(0x597D));
    const QSizeF lt = QRTHUD::measureMessage(longer);
    ASSERT_GT(lt.width(), 60);
    const QRectF wide = QRTHUD::calcRectWithMessage(longer, QSizeF(400, 300));
    EXPECT_EQ(wide.size(), QSizeF(lt.width() + 40, lt.height() + 40));
    EXPECT_EQ(wide.center(), QPointF(200, 150));
}

TEST_F(HudFixture, SecondToastReplacesTheFirstAndEmptyInputsShowNothing) {
    QRTHUD::showTest(QStringLiteral("一"), &view);
    QRTHUD::showTest(QStringLiteral("二"), &view);
    EXPECT_EQ(liveCount(QRTHUD::shownViews()), 1);
    // No event loop runs between the two calls, so the first toast must have left the view before
    // the second showTest returns.
    EXPECT_EQ(view.findChildren<QRTHUD*>().size(), 1);
    EXPECT_EQ(view.findChild<QRTHUD*>()->findChild<QLabel*>()->text(), QStringLiteral("二"));
    // A null text and a null parent are both turned away before the current toast is touched.
    QRTHUD::showTest(QString(), &view);
    QRTHUD::showTest(QStringLiteral("三"), nullptr);
    EXPECT_EQ(view.findChildren<QRTHUD*>().size(), 1);  // the earlier toast stays
    QRTHUD::hide();
    EXPECT_EQ(view.findChildren<QRTHUD*>().size(), 0);  // removed at once
    EXPECT_TRUE(QRTHUD::shownViews().isEmpty());
    QRTHUD::hide();  // nothing shown: nothing happens
}

TEST_F(HudFixture, LoadingToastHasASpinnerAboveTheText) {
    QRTHUD::showLoading(QStringLiteral("加载中"), &view);
    QRTHUD* box = view.findChild<QRTHUD*>();
    ASSERT_TRUE(box);
    const QSizeF t = QRTHUD::measureMessage(QStringLiteral("加载中"));
    // That is 20 more than a plain toast of the same text, as much as the spinner is high.
    EXPECT_EQ(box->height(), int(t.height() + 40));
    HVSpinnerView* spinner = box->findChild<HVSpinnerView*>();
    ASSERT_TRUE(spinner);
    EXPECT_EQ(spinner->size(), QSize(20, 20));
    EXPECT_LT(spinner->geometry().bottom(), box->findChild<QLabel*>()->geometry().top());
}

TEST_F(HudFixture, LoadingIndicatorsStackAndOneHideClearsThem) {
    QRTHUD2::showLoadingInView(&view);
    QRTHUD2::showLoadingInView(&view);
    QRTHUD2::showLoadingInView(nullptr);
    // Each call with a view adds a cover of its own, unlike toasts, and the null view adds none,
    // so three calls leave two.
    EXPECT_EQ(liveCount(QRTHUD2::shownViews()), 2);
    const QList<QRTHUD2*> inners = view.findChildren<QRTHUD2*>();
    ASSERT_EQ(inners.size(), 2);
    QRTHUD2* inner = inners.first();
    EXPECT_EQ(inner->geometry(), QRect(0, 0, 400, 300));
    HVSpinnerView* spinner = inner->findChild<HVSpinnerView*>();
    ASSERT_TRUE(spinner);
    // Centred in the view: (400 - 40) / 2 = 180 and (300 - 40) / 2 = 130. The spinner ends at 170
    // and the label below starts 10 further down.
    EXPECT_EQ(spinner->geometry(), QRect(180, 130, 40, 40));
    EXPECT_TRUE(spinner->isAnimating());
    QLabel* label = inner->findChild<QLabel*>();
    EXPECT_EQ(label->text(), QStringLiteral("正在加载"));
    EXPECT_EQ(label->geometry(), QRect(160, 180, 80, 20));
    EXPECT_EQ(label->font().pixelSize(), 14);
    QRTHUD2::hide();
    EXPECT_EQ(view.findChildren<QRTHUD2*>().size(), 0);
    EXPECT_TRUE(QRTHUD2::shownViews().isEmpty());
    QRTHUD2::hide();
}

// The indicator is white: over a white form it must bring its own dark box, or the user
// sees nothing happen while the request runs.
TEST_F(HudFixture, LoadingIndicatorShowsOverAWhiteView) {
    view.setAutoFillBackground(true);
    QPalette pal = view.palette();
    pal.setColor(QPalette::Window, Qt::white);
    view.setPalette(pal);
    view.show();
    QRTHUD2::showLoadingInView(&view);
    QWidget* cover = QRTHUD2::shownViews().first();
    // An effect still set on the cover would change the grabbed pixels, so the picture is taken
    // only once it is gone.
    ASSERT_TRUE(hvtest::waitUntil([&] { return cover->graphicsEffect() == nullptr; }));
    const QImage shot = view.grab().toImage();
    QRTHUD2* inner = cover->findChild<QRTHUD2*>();
    // The rectangle is in the indicator's coordinates; it can index the picture because cover and
    // indicator both start at the view's origin.
    const QRect box = inner->boxRect();
    EXPECT_TRUE(box.contains(inner->findChild<HVSpinnerView*>()->geometry()));
    const QRect label = inner->findChild<QLabel*>()->geometry();
    EXPECT_TRUE(box.contains(label));
    // A corner of the box, clear of the spinner and the text, is dark; the text is light on it.
    EXPECT_LT(qGray(shot.pixel(box.left() + 10, box.top() + 10)), 128);
    int light = 0;
    for (int y = label.top(); y <= label.bottom(); ++y)
        for (int x = label.left(); x <= label.right(); ++x) light += qGray(shot.pixel(x, y)) > 200;
    EXPECT_GT(light, 10);
}

TEST_F(HudFixture, ToastsAndLoadingListsAreIndependent) {
    QRTHUD2::showLoadingInView(&view);
    QRTHUD::showTest(QStringLiteral("提示"), &view);
    QRTHUD::hide();
    EXPECT_EQ(liveCount(QRTHUD2::shownViews()), 1);
    // A view removed by its parent on its own is harmless at the next hide.
    delete QRTHUD2::shownViews().first().data();
    // The list entry is a null QPointer by now; hide has to pass over it and still empty the list.
    QRTHUD2::hide();
    EXPECT_TRUE(QRTHUD2::shownViews().isEmpty());
}

TEST(HalvoBaseWindow, CloseButtonCallsItsBlockOnly) {
    std::unique_ptr<HalvoBaseWindow> w(HalvoBaseWindow::init());
    w->setTitle(QStringLiteral("新的共享"));
    EXPECT_EQ(w->titleLabel()->text(), QStringLiteral("新的共享"));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("新的共享")) << "what the taskbar shows of a frameless window";
    EXPECT_EQ(w->titleLabel()->textFormat(), Qt::PlainText);
    w->setContentSize(QSize(600, 400));
    // The content size leaves out the title bar, so the window is higher than asked by exactly
    // that bar, and the content view starts below it.
    EXPECT_EQ(w->size(), QSize(600, 400 + HalvoBaseWindow::kTitleBarHeight));
    auto* content = new QWidget;
    w->setContentView(content);
    EXPECT_EQ(content->geometry(), QRect(0, HalvoBaseWindow::kTitleBarHeight, 600, 400));
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    QTest::mouseClick(w->closeButton(), Qt::LeftButton);  // no block: nothing
    EXPECT_TRUE(w->isVisible());
    int closes = 0;
    w->setCloseButtonClick([&] { ++closes; });
    QTest::mouseClick(w->closeButton(), Qt::LeftButton);
    EXPECT_EQ(closes, 1);
    // The click only runs the block; hiding or closing the window is left to whoever set it.
    EXPECT_TRUE(w->isVisible());
}

TEST(Popover, BackgroundViewIsColouredAtOnceAndInsertedOnShow) {
    QWidget anchor;
    anchor.resize(50, 20);
    Popover pop;
    auto* content = new QWidget;
    content->resize(200, 100);
    pop.setContentView(content);
    EXPECT_FALSE(pop.backgroundColor().isValid());
    pop.setBackgroundColor(QColor(30, 32, 36));
    QWidget* bg = pop.backgroundView();
    EXPECT_EQ(bg, pop.backgroundView());  // one per popover
    EXPECT_EQ(pop.backgroundColor(), QColor(30, 32, 36));
    EXPECT_EQ(bg->palette().color(QPalette::Window), QColor(30, 32, 36));
    // Setting the colour creates the view without a parent; showing the popover is what adopts it.
    EXPECT_FALSE(bg->parentWidget());  // never shown: never inserted
    pop.showRelativeToWidget(&anchor);
    EXPECT_EQ(bg->parentWidget(), &pop);
    // One pixel is left free on each side of the 200 by 100 content: 200 - 2 = 198 and 100 - 2 =
    // 98.
    EXPECT_EQ(bg->geometry(), QRect(1, 1, 198, 98));
    // Beneath the content.
    EXPECT_LT(pop.children().indexOf(bg), pop.children().indexOf(content));
    pop.hide();
}
