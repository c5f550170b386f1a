/*
 * Runs ChooseRecorderView on made-up sources and a made-up permission answer, so no real screen or
 * window is needed. PickerFixture passes both in as closures over its members, which lets a test
 * change the sources and call reSetView to have them read again. Layout and the answer to a click
 * come later, so the tests settle the collection view before touching cells and wait for the
 * selection or a message afterwards. Confirming hands the current entry to DidSelectButton, where
 * it is compared. Warnings end up in FakePresenter, which records their text.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QTest>

#include "services/HalvoManager.h"
#include "support/TestSupport.h"
#include "ui/room/ChooseRecorderView.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/QXCollectionViewLayout.h"

namespace {

// Displays carry window number 0 and have neither a window name nor a process id. The image width
// is what tells two of them apart.
ShareSourceEntry display(int width) {
    QImage img(width, width * 9 / 16, QImage::Format_RGB32);
    img.fill(Qt::darkBlue);
    return {{HVShareSources::kImage, img}, {HVShareSources::kOwnerName, "Desktop"}, {HVShareSources::kWindowNumber, 0}};
}

// The name is a QVariant so that a test can pass an invalid one for a window without a title; its
// caption is then the owner alone.
ShareSourceEntry window(qint64 id, const QString& owner, const QVariant& name) {
    QImage img(200, 120, QImage::Format_RGB32);
    img.fill(Qt::gray);
    return {{HVShareSources::kImage, img},       {HVShareSources::kOwnerName, owner},
            {HVShareSources::kWindowName, name}, {HVShareSources::kWindowNumber, id},
            {HVShareSources::kOwnerPID, 4242}};
}

// Records each message and returns a bare widget as the alert. The two closures are ignored, so no
// alert is ever answered, and dismiss deletes nothing: the widgets live until the destructor frees
// them.
struct FakePresenter : AlertPresenter {
    QStringList messages;
    std::vector<QWidget*> made;
    QWidget* present(Style, const QString& m, const QString&, QWidget*, const QPoint&, std::function<void()>,
                     std::function<void()>) override {
        messages << m;
        made.push_back(new QWidget);
        return made.back();
    }
    void dismiss(QWidget*) override {}
    QString detailText(QWidget*) const override { return messages.value(0); }
    ~FakePresenter() override { qDeleteAll(made); }
};

class PickerFixture : public ::testing::Test {
protected:
    void SetUp() override { HalvoManager::sharedManager().setAlertPresenter(&presenter); }
    void TearDown() override {
        // The alert is closed while the presenter is still set. Then the pointer is cleared,
        // because the presenter is a member of the fixture and dies with it while the singleton
        // lives on.
        HalvoManager::sharedManager().closeAlertWindow();
        HalvoManager::sharedManager().setAlertPresenter(nullptr);
    }
    std::unique_ptr<ChooseRecorderView> make() {
        ChooseRecorderView::Sources s;
        // Both closures capture the fixture, so the view must be gone before it; the tests hold it
        // in a local unique_ptr.
        s.list = [this] { return sources; };
        s.canRecord = [this] { return canRecord; };
        auto v = std::make_unique<ChooseRecorderView>(nullptr, s);
        v->show();
        return v;
    }
    // Alternates between waiting for layout passes and running the event loop, so that results
    // posted by one pass are delivered and a pass they start is waited for in the next round.
    static void settle(ChooseRecorderView& v) {
        for (int i = 0; i < 6; ++i) {
            v.collectionView()->layoutManager()->waitForPasses();
            hvtest::spin(5);
        }
    }
    // Gives null when the item has no controller or one of another class, hence the ASSERT before
    // the cells are first used.
    static ChooseRecordViewCell* cellFor(ChooseRecorderView& v, qint64 index) {
        return qobject_cast<ChooseRecordViewCell*>(v.collectionView()->viewControllerForItemAtIndex(index));
    }
    hvtest::TempAppHome home;
    FakePresenter presenter;
    QList<ShareSourceEntry> sources;
    bool canRecord = true;
};

TEST_F(PickerFixture, GroupsCaptionsAndTheDefaultTarget) {
    sources = {display(1920), display(1280), window(11, "Editor", "notes.txt"), window(12, "Terminal", QVariant())};
    auto v = make();
    v->reSetView();
    settle(*v);
    const auto& groups = v->collectionView()->groups();
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0]->title(), QStringLiteral("电脑屏幕"));
    // Ranges are start and length: the four entries split into item 0 and items 1 to 3.
    EXPECT_EQ(groups[0]->itemRange(), (QXRange{0, 1}));
    EXPECT_EQ(groups[1]->title(), QStringLiteral("应用程序"));
    EXPECT_EQ(groups[1]->itemRange(), (QXRange{1, 3}));  // the second display opens the applications
    EXPECT_EQ(v->screenWidth(), 1280);                    // the last display's
    // Number and owner are equal for both displays, so the image width shows that the default
    // target is the second.
    EXPECT_EQ(v->shareScreenObj().value(HVShareSources::kImage).value<QImage>().width(), 1280);

    ASSERT_TRUE(cellFor(*v, 0) && cellFor(*v, 1) && cellFor(*v, 2) && cellFor(*v, 3));
    EXPECT_EQ(cellFor(*v, 0)->content()->text(), QStringLiteral("Desktop"));
    EXPECT_EQ(cellFor(*v, 2)->content()->text(), QStringLiteral("Editor notes.txt"));
    EXPECT_EQ(cellFor(*v, 3)->content()->text(), QStringLiteral("Terminal"));
    // Both displays share number 0, so both show selected at first.
    EXPECT_TRUE(cellFor(*v, 0)->isSelect());
    EXPECT_TRUE(cellFor(*v, 1)->isSelect());
    EXPECT_FALSE(cellFor(*v, 2)->isSelect());
    EXPECT_EQ(v->refuseButton()->buttonTitle(), QStringLiteral("确认共享"));

    // One display and nothing else: one group.
    sources = {display(1920)};
    v->reSetView();
    settle(*v);
    ASSERT_EQ(v->collectionView()->groups().size(), 1);
    EXPECT_EQ(v->dataArray().size(), 1);
}

TEST_F(PickerFixture, ChoosingAWindowMovesTheHighlightAndConfirmHandsItOver) {
    sources = {display(1920), window(11, "Editor", "a"), window(12, "Viewer", "b")};
    auto v = make();
    v->reSetView();
    settle(*v);
    cellFor(*v, 2)->clickButton()->click();
    // The choice is not in force when click() returns. Item 2 is the window with number 12.
    ASSERT_TRUE(hvtest::waitUntil([&] { return v->selectNum() == 12; }, 10000));
    settle(*v);
    EXPECT_FALSE(cellFor(*v, 0)->isSelect());
    EXPECT_TRUE(cellFor(*v, 2)->isSelect());
    std::vector<ShareSourceEntry> handed;
    v->DidSelectButton = [&](const ShareSourceEntry& s) { handed.push_back(s); };
    v->refuseButton()->click();
    // A count of one shows that a single click confirms exactly once.
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].value(HVShareSources::kWindowNumber).toLongLong(), 12);
    EXPECT_EQ(handed[0].value(HVShareSources::kOwnerPID).toLongLong(), 4242);

    // A new showing starts on the displays again.
    v->reSetView();
    // Checked without settling: reSetView puts the number back from 12 to 0 before it returns.
    EXPECT_EQ(v->selectNum(), 0);
    EXPECT_EQ(v->shareScreenObj().value(HVShareSources::kWindowNumber).toLongLong(), 0);
}

TEST_F(PickerFixture, WithoutPermissionItWarnsAndKeepsTheDefault) {
    // Set before the view is made, since the first warning comes with no click at all.
    canRecord = false;
    sources = {display(1920), window(11, "Editor", "a")};
    auto v = make();
    ASSERT_TRUE(hvtest::waitUntil([&] { return presenter.messages.size() == 1; }, 10000));
    EXPECT_EQ(presenter.messages[0], QString::fromUtf8(ChooseRecorderView::kPermissionMessage));
    HalvoManager::sharedManager().closeAlertWindow();
    v->reSetView();
    settle(*v);
    cellFor(*v, 1)->clickButton()->click();
    ASSERT_TRUE(hvtest::waitUntil([&] { return presenter.messages.size() == 2; }, 10000));
    // The refused click on window 11 leaves the number at 0, so confirming still hands over the
    // display.
    EXPECT_EQ(v->selectNum(), 0);
    std::vector<ShareSourceEntry> handed;
    v->DidSelectButton = [&](const ShareSourceEntry& s) { handed.push_back(s); };
    v->refuseButton()->click();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].value(HVShareSources::kOwnerName).toString(), QStringLiteral("Desktop"));
}

// The source list stays empty here. Confirming calls DidSelectButton all the same, so a receiver
// must cope with an entry that has no keys.
TEST_F(PickerFixture, NoDisplayGivesAnEmptySource) {
    auto v = make();
    v->reSetView();
    settle(*v);
    EXPECT_TRUE(v->collectionView()->groups().isEmpty());
    std::vector<ShareSourceEntry> handed;
    v->DidSelectButton = [&](const ShareSourceEntry& s) { handed.push_back(s); };
    v->refuseButton()->click();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_TRUE(handed[0].isEmpty());
}

}  // namespace
