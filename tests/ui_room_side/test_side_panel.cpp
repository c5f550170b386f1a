// The side panel and its header: the five view types, the tab layouts, and how the header's
// clicks move the panel and reach the owner.
#include <gtest/gtest.h>

#include <QTest>

#include "SideTestUtil.h"
#include "services/HalvoManager.h"
#include "support/TestSupport.h"
#include "ui/room/HalvoLiveRightHeaderView.h"
#include "ui/room/HalvoLiveRightMessagesView.h"
#include "ui/room/HalvoLiveRightUserListView.h"
#include "ui/room/HalvoLiveRightView.h"

namespace {

// The id doubles as the nickname, and a share of 1 marks a shared screen, which the header's count
// and the list leave out.
HVRTCUserHub person(const QString& id, int share = 0) {
    HVRTCUserHub u;
    u.sessionId = id;
    u.nickName = id;
    u.isScreenShare = share;
    return u;
}

// The owner's callbacks append to one string list, so a test checks which requests came and also
// their order, as in {"close", "users"}.
class SidePanel : public ::testing::Test {
protected:
    // The room nickname is set before the panel exists, because the chat view is made later and is
    // expected to carry it. The role is also given while there are no children yet, and must reach
    // both of them once they are made. The 340 x 600 size is the base for the rectangles the tests
    // compare.
    void SetUp() override {
        sidetest::ensureService();
        HalvoManager::sharedManager().setRoomNickName(QStringLiteral("小明"));
        panel = std::make_unique<HalvoLiveRightView>();
        panel->resize(340, 600);
        panel->setIsAnchor(1);
        panel->DidCloseView = [this] { events << "close"; };
        panel->ShowUsersView = [this] { events << "users"; };
        panel->ShowMessageView = [this] { events << "chat"; };
        panel->ShowChangeNickNameView = [this](const HVRTCUserHub& u) { events << "rename:" + u.sessionId; };
    }
    // Runs a header click and the panel's hop to the main queue.
    void click(void (HalvoLiveRightHeaderView::*action)()) {
        (panel->headerView()->*action)();
        // The header's handlers only queue their work, so without this spin the caller would still
        // read the old type and an empty event list.
        hvtest::spin(20);
    }
    // isHidden reads the child's own flag. isVisible would be false for as long as the panel
    // itself is not shown. The child must exist, so a test first calls setLiveUsers or
    // reSetViewWithType.
    bool listShown() const { return !panel->userListView()->isHidden(); }
    bool chatShown() const { return !panel->messagesView()->isHidden(); }

    std::unique_ptr<HalvoLiveRightView> panel;
    QStringList events;
};

TEST_F(SidePanel, MakesItsPartsOnFirstNeedAndForwardsParticipants) {
    EXPECT_EQ(panel->viewType(), 0);
    EXPECT_EQ(panel->headerView(), nullptr);
    panel->changeMySelfName(QStringLiteral("无人"));  // no chat view yet: nothing happens
    EXPECT_EQ(panel->messagesView(), nullptr);

    // Handing over participants is enough to make all three parts, while the type stays 0; that is
    // why both children end up hidden below.
    panel->setLiveUsers({person("a"), person("b"), person("c", 1)});
    ASSERT_TRUE(panel->headerView());
    ASSERT_TRUE(panel->userListView());
    ASSERT_TRUE(panel->messagesView());
    EXPECT_EQ(panel->headerView()->usersName()->text(), QStringLiteral("参会者(2)")) << "a shared screen is no person";
    EXPECT_EQ(panel->userListView()->numberOfRows(), 2);
    EXPECT_EQ(panel->userListView()->isAnchor(), 1);
    EXPECT_EQ(panel->messagesView()->isAnchor(), 1);
    EXPECT_EQ(panel->messagesView()->nickName(), QStringLiteral("小明"));
    EXPECT_EQ(panel->headerView()->geometry(), QRect(0, 0, 340, 35));
    // The header takes 35 of the 600 points and leaves 565. List and chat get the same rectangle,
    // so showing one has to go with hiding the other.
    EXPECT_EQ(panel->userListView()->geometry(), QRect(0, 35, 340, 565));
    EXPECT_EQ(panel->messagesView()->geometry(), QRect(0, 35, 340, 565));
    EXPECT_FALSE(listShown());
    EXPECT_FALSE(chatShown());

    panel->changeMySelfName(QStringLiteral("大明"));
    EXPECT_EQ(panel->messagesView()->nickName(), QStringLiteral("大明"));

    // The rename asked from a row reaches the owner's block.
    panel->reSetViewWithType(1);
    // Row 1 is "b", the second person. The panel's role of 1 lets the user rename somebody else,
    // and the hover must come first because it brings up the button to click.
    HalvoLiveUserListCell* row = panel->userListView()->cellAtRow(1);
    row->mouseEntered();
    QTest::mouseClick(row->changeNameBtn(), Qt::LeftButton);
    EXPECT_EQ(events, QStringList{"rename:b"});
}

TEST_F(SidePanel, ViewTypesChooseTheChildAndTheTabs) {
    // One row holds a type and what must show for it. The frame and colour of a tab that is not
    // shown are never compared, so their values there do not matter.
    struct Case {
        int type;
        bool list, chat;
        bool usersTab, chatTab;
        QRect usersFrame, chatFrame;
        QColor usersColor, chatColor;
        bool usersButtons, chatButtons;
    };
    const QColor white(Qt::white), grey(240, 240, 240);
    // Types 1 and 2 give a single tab the full 340 points. Types 3 and 4 split it into two halves
    // of 170, where the white tab is the selected one and the grey one has no buttons.
    const Case cases[] = {
        {1, true, false, true, false, QRect(0, 0, 340, 35), QRect(), white, white, true, false},
        {2, false, true, false, true, QRect(), QRect(0, 0, 340, 35), white, white, false, true},
        {3, true, false, true, true, QRect(0, 0, 170, 35), QRect(170, 0, 170, 35), white, grey, true, false},
        {4, false, true, true, true, QRect(0, 0, 170, 35), QRect(170, 0, 170, 35), grey, white, false, true},
    };
    // The same panel runs through all rows, so each row also tests the change from the type before
    // it. The last row leaves type 4 in place, which the checks after the loop rely on.
    for (const Case& c : cases) {
        panel->reSetViewWithType(c.type);
        HalvoLiveRightHeaderView* h = panel->headerView();
        EXPECT_EQ(panel->viewType(), c.type);
        EXPECT_EQ(h->viewType(), c.type);
        EXPECT_EQ(listShown(), c.list) << c.type;
        EXPECT_EQ(chatShown(), c.chat) << c.type;
        EXPECT_EQ(!h->usersView()->isHidden(), c.usersTab) << c.type;
        EXPECT_EQ(!h->messageView()->isHidden(), c.chatTab) << c.type;
        if (c.usersTab) {
            EXPECT_EQ(h->usersView()->geometry(), c.usersFrame) << c.type;
            EXPECT_EQ(h->usersView()->color(), c.usersColor) << c.type;
            EXPECT_EQ(!h->closeUsersView()->isHidden(), c.usersButtons) << c.type;
            EXPECT_EQ(!h->changeUsersToBig()->isHidden(), c.usersButtons) << c.type;
            // Alone, the 100-point label is centred, (340 - 100) / 2 = 120; with type 3 or 4 it
            // sits 10 points from the left. Its top is 35 - 9 - 17 = 9.
            const QRect label = c.type == 1 ? QRect(120, 35 - 9 - 17, 100, 17) : QRect(10, 35 - 9 - 17, 100, 17);
            EXPECT_EQ(h->usersName()->geometry(), label) << c.type;
        }
        if (c.chatTab) {
            EXPECT_EQ(h->messageView()->geometry(), c.chatFrame) << c.type;
            EXPECT_EQ(h->messageView()->color(), c.chatColor) << c.type;
            EXPECT_EQ(!h->closeMessageView()->isHidden(), c.chatButtons) << c.type;
        }
        panel->show();
        sidetest::shot(panel.get(), QStringLiteral("side-panel-type%1").arg(c.type));
    }
    // The type already shown changes nothing, also when a child was hidden meanwhile.
    panel->messagesView()->hide();
    panel->reSetViewWithType(4);
    EXPECT_FALSE(chatShown());
    // Any other type is only recorded.
    panel->reSetViewWithType(7);
    EXPECT_EQ(panel->viewType(), 7);
    EXPECT_EQ(panel->headerView()->viewType(), 7);
    // The list is still hidden from type 4. An unknown type neither shows nor hides it.
    EXPECT_FALSE(listShown());
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(SidePanel, TabClicksSwitchOnlyToTheGreyTab) {
    // Type 3 starts with the users tab selected and the chat tab grey. The clicks below are real
    // mouse events on the tabs, so they also cover the way from the widget to its handler.
    panel->reSetViewWithType(3);
    // The selected tab does nothing; the grey one selects itself.
    QTest::mouseClick(panel->headerView()->usersView(), Qt::LeftButton);
    // The wait matters even though nothing should change: a wrong switch would arrive only in a
    // later turn, and checking at once would miss it.
    hvtest::spin(20);
    EXPECT_EQ(panel->viewType(), 3);
    QTest::mouseClick(panel->headerView()->messageView(), Qt::LeftButton);
    hvtest::spin(20);
    EXPECT_EQ(panel->viewType(), 4);
    EXPECT_TRUE(chatShown());
    QTest::mouseClick(panel->headerView()->messageView(), Qt::LeftButton);
    hvtest::spin(20);
    EXPECT_EQ(panel->viewType(), 4);
    QTest::mouseClick(panel->headerView()->usersView(), Qt::LeftButton);
    hvtest::spin(20);
    EXPECT_EQ(panel->viewType(), 3);
    // A single tab never switches.
    panel->reSetViewWithType(1);
    // Type 1 hides the chat tab, so the handlers are called directly to show that they themselves
    // refuse to switch.
    click(&HalvoLiveRightHeaderView::didClickMessageButton);
    click(&HalvoLiveRightHeaderView::didClickUserButton);
    EXPECT_EQ(panel->viewType(), 1);
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(SidePanel, CloseAndDetachButtonsMoveThePanelAndAskTheOwner) {
    using H = HalvoLiveRightHeaderView;
    struct Case {
        int from;
        void (H::*action)();
        int to;
        QStringList owner;
    };
    // Closing the selected one of two tabs leaves the other alone: 3 goes to 2, 4 goes to 1. The
    // other closes end at 0 and tell the owner "close". Detaching does the same and then asks for
    // the window, so from type 1 the owner gets "close" and then "users".
    const Case cases[] = {
        {3, &H::didClickCloseUsersButton, 2, {}},
        {1, &H::didClickCloseUsersButton, 0, {"close"}},
        {4, &H::didClickCloseUsersButton, 0, {"close"}},
        {3, &H::didClickChangeUsersBigButton, 2, {"users"}},
        {1, &H::didClickChangeUsersBigButton, 0, {"close", "users"}},
        {4, &H::didClickCloseMessageButton, 1, {}},
        {2, &H::didClickCloseMessageButton, 0, {"close"}},
        {3, &H::didClickCloseMessageButton, 0, {"close"}},
        {4, &H::didClickChangeMessageBigButton, 1, {"chat"}},
        {2, &H::didClickChangeMessageBigButton, 0, {"close", "chat"}},
    };
    for (const Case& c : cases) {
        // Choosing the type already shown changes nothing, so the type is first put back to 0.
        // This way a row takes effect whatever type the row before it ended with.
        panel->setViewType(0);
        panel->reSetViewWithType(c.from);
        events.clear();
        click(c.action);
        EXPECT_EQ(panel->viewType(), c.to) << c.from;
        EXPECT_EQ(events, c.owner) << c.from;
    }
    // Closing writes the type only: the header keeps its tabs until the next type.
    panel->setViewType(0);
    panel->reSetViewWithType(1);
    click(&H::didClickCloseUsersButton);
    EXPECT_EQ(panel->headerView()->viewType(), 1);
    EXPECT_TRUE(listShown());
    // The list was left showing after the close; picking type 2 is what finally hides it.
    panel->reSetViewWithType(2);
    EXPECT_TRUE(chatShown());
    EXPECT_FALSE(listShown());
}

TEST_F(SidePanel, TheHeaderClickWaitsForTheMainQueueAndDiesWithThePanel) {
    panel->reSetViewWithType(3);
    // The handler is called without click(), whose spin would hide the delay this test is about.
    panel->headerView()->didClickCloseUsersButton();
    EXPECT_EQ(panel->viewType(), 3);  // not yet: one later turn of the main queue
    hvtest::spin(20);
    EXPECT_EQ(panel->viewType(), 2);
    // A click whose turn comes after the panel is gone does nothing.
    panel->headerView()->didClickCloseMessageButton();
    // The panel is at type 2 here, where closing the chat would report "close" to the owner. An
    // empty event list therefore proves that the queued turn was dropped, and the spin gives that
    // turn its chance to run.
    panel.reset();
    hvtest::spin(20);
    EXPECT_TRUE(events.isEmpty());
}

}  // namespace
