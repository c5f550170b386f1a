// The participant list, its rows, the floating participants window and the rename dialog.
// The list's requests go to a scripted Socket.IO peer on 127.0.0.1, which records them.
#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <atomic>

#include "SideTestUtil.h"
#include "engine/HVSocketIOManager.h"
#include "engine_signaling/SignalTestSupport.h"
#include "support/TestSupport.h"
#include "ui/room/HalvoLiveRightUserListView.h"
#include "ui/room/HalvoLiveUserListCell.h"
#include "ui/room/HalvoLivrAlertUsersWindow.h"
#include "ui/room/LiveChangeMySelfNameView.h"

namespace {

// By default this is somebody else, not a host, with microphone and camera on; a test names only
// what differs.
HVRTCUserHub person(const QString& id, const QString& name, int anchor = 0, int self = 0, int audio = 1, int video = 1,
                    int share = 0) {
    HVRTCUserHub u;
    u.sessionId = id;
    u.nickName = name;
    u.isAnchor = anchor;
    u.isSelf = self;
    u.audioEnable = audio;
    u.videoEnable = video;
    u.isScreenShare = share;
    return u;
}

// All tests of the suite share one peer and one connection. The peer's record grows from test to
// test, so seen_ marks where the current test's part begins.
class UserList : public ::testing::Test {
protected:
    // The order matters: the peer must be listening before the socket connects, and the delegate
    // must be in place before that too, or the connect event could be missed. Waiting for the
    // event means the lists find a working connection when they send.
    static void SetUpTestSuite() {
        peer_ = new sigtest::SioPeer;
        ASSERT_TRUE(peer_->ok());
        socket_ = std::make_shared<HVSocketIOManager>();
        socket_->setDelegate(&delegate_);
        socket_->connectSocketWithServerUrlRoomIdUserId(peer_->url(), "100001", "u1");
        ASSERT_TRUE(delegate_.waitFor("SocketIOdidConnect"));
        // The list asks this function for its socket, so lists made inside the tests need no
        // further wiring.
        HalvoLiveRightUserListView::setSocketSource([] { return socket_; });
    }
    // Taken down in reverse: first the lists lose their source, then the socket lets go of its
    // delegate and is released, and the peer it talks to goes last.
    static void TearDownTestSuite() {
        HalvoLiveRightUserListView::setSocketSource({});
        socket_->setDelegate(nullptr);
        socket_.reset();
        delete peer_;
    }
    void SetUp() override { seen_ = int(peer_->requests().size()); }

    // The requests sent since the test began, after a round trip that proves all arrived.
    QJsonArray sent() {
        std::atomic<bool> done{false};
        // The barrier travels over the same connection after the list's own requests. Once it is
        // answered, those requests are in the peer's record, so an empty result really means that
        // nothing was sent.
        socket_->sendMessageCallback({QJsonObject{{"type", "barrier"}}}, [&](const QJsonArray&) { done = true; });
        EXPECT_TRUE(hvtest::waitUntil([&] { return done.load(); }, 10000));
        const QJsonArray all = peer_->requests();
        QJsonArray out;
        for (qsizetype i = seen_; i < all.size(); ++i) {
            const QJsonObject data = all.at(i).toObject().value("data").toObject();
            if (data.value("type") != QLatin1String("barrier")) out.append(data);
        }
        // Moving the mark past the barrier makes a second call return only what was sent after the
        // first.
        seen_ = int(all.size());
        return out;
    }

    static sigtest::SioPeer* peer_;
    static sigtest::RecordingDelegate delegate_;
    static std::shared_ptr<HVSocketIOManager> socket_;
    int seen_ = 0;
};
sigtest::SioPeer* UserList::peer_ = nullptr;
sigtest::RecordingDelegate UserList::delegate_;
std::shared_ptr<HVSocketIOManager> UserList::socket_;

// The order of keys does not matter, since QJsonObject compares by key and value.
QJsonObject req(const char* type, QJsonObject keys) {
    keys.insert("type", QString::fromLatin1(type));
    return keys;
}

TEST_F(UserList, RowsShowPeopleWithTheirSuffixesLettersIconsAndColours) {
    HalvoLiveRightUserListView list;
    list.resize(340, 565);
    // Thirteen entries in all: four people, one shared screen and eight guests from the loop.
    // Without the share that leaves 4 + 8 = 12 rows.
    QList<HVRTCUserHub> users{person("s1", "主持人", 1, 1), person("s2", "王五", 1), person("s3", "我自己", 0, 1, 0, 0),
                              person("s4", ""), person("s5", "屏幕", 0, 1, 1, 1, 1)};
    for (int i = 0; i < 8; ++i) users.append(person(QStringLiteral("p%1").arg(i), QStringLiteral("客%1").arg(i)));
    list.setLiveUsers(users);
    ASSERT_EQ(list.numberOfRows(), 12);  // the screen share is no person
    struct Expect {
        const char* text;
        const char* suffix;
        const char* letter;
        const char* audio;
        const char* video;
    };
    // The rows cover host and self together, host only and self only. The fourth has no name, and
    // both its label and its letter become a single space.
    const Expect rows[] = {
        {"主持人(主播,我)", "(主播,我)", "主", "LiveRightUserAudioOn", "LiveRightUserVideoOn"},
        {"王五(主播)", "(主播)", "王", "LiveRightUserAudioOn", "LiveRightUserVideoOn"},
        {"我自己(我)", "(我)", "我", "LiveRightUserAudioOff", "LiveRightUserVideoOff"},
        {" ", "", " ", "LiveRightUserAudioOn", "LiveRightUserVideoOn"},
    };
    for (int i = 0; i < 4; ++i) {
        HalvoLiveUserListCell* cell = list.cellAtRow(i);
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->userNameLabel()->text(), QString::fromUtf8(rows[i].text)) << i;
        EXPECT_EQ(cell->userNameLabel()->suffix(), QString::fromUtf8(rows[i].suffix)) << i;
        EXPECT_EQ(cell->userImageLabel()->text(), QString::fromUtf8(rows[i].letter)) << i;
        EXPECT_EQ(cell->audioImageName(), QString::fromUtf8(rows[i].audio)) << i;
        EXPECT_EQ(cell->videoImageName(), QString::fromUtf8(rows[i].video)) << i;
        EXPECT_EQ(cell->height(), 52);
        EXPECT_TRUE(cell->userHeaderImage()->isHidden());
        // The letter is centred on the avatar's 40 points.
        EXPECT_EQ(cell->userImageLabel()->x(), (40 - cell->userImageLabel()->width()) / 2);
    }
    // The close flags are the inverse of the enable values: s3 came with audio and video 0, so
    // both read 1.
    EXPECT_EQ(list.cellAtRow(2)->isCloseAudio(), 1);
    EXPECT_EQ(list.cellAtRow(2)->isCloseVideo(), 1);
    EXPECT_EQ(list.cellAtRow(0)->isCloseAudio(), 0);
    // A name that starts with an emoji shows the whole emoji, not half of it.
    list.setLiveUsers({person("s6", "😀笑笑")});
    // The emoji takes two UTF-16 units in a QString, so cutting the name after one unit would
    // leave a broken character.
    EXPECT_EQ(list.cellAtRow(0)->userImageLabel()->text(), QStringLiteral("😀"));
    // The empty name of the local host: a space and the host-and-me suffix.
    list.setLiveUsers({person("s1", "", 1, 1)});
    EXPECT_EQ(list.cellAtRow(0)->userNameLabel()->text(), QStringLiteral(" (主播,我)"));

    // Twelve rows take the gradients 0-9 and then 0 and 1; the colour follows the row.
    list.setLiveUsers(users);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(list.cellAtRow(i)->imagebgView()->gradient().colors,
                  HalvoManager::getColorLayerWithIndex(i % 10).colors) << i;
    // setLiveUsers has run four times by now; a single layer shows that filling rows again does
    // not stack gradients.
    EXPECT_EQ(list.cellAtRow(0)->imagebgView()->gradientLayerCount(), 1);
    list.show();
    sidetest::shot(&list, QStringLiteral("user-list-attendee"));

    // Only the share left: no row.
    list.setLiveUsers({person("s5", "屏幕", 0, 1, 1, 1, 1)});
    EXPECT_EQ(list.numberOfRows(), 0);
    EXPECT_EQ(list.shownCells(), 0);
    // Filling and showing the list must not send anything by itself.
    EXPECT_TRUE(sent().isEmpty());
}

TEST_F(UserList, HostFormHasTheTogglesAndControlsEveryRow) {
    HalvoLiveRightUserListView list;
    list.resize(340, 565);
    list.setIsAnchor(1);
    list.setLiveUsers({person("s1", "主持人", 1, 1), person("s2", "客人", 0, 0, 1, 0)});
    // The frame is 10 points wider than the list on both sides, 340 + 20 = 360. The toggles take
    // the top 60 points, which leaves 565 - 60 = 505.
    EXPECT_EQ(list.scrollFrame(), QRect(-10, 60, 360, 505));
    EXPECT_FALSE(list.toolsOffAudioBtn()->isHidden());
    EXPECT_EQ(list.toolsOffAudioBtn()->buttonTitle(), QStringLiteral("全体静音"));
    EXPECT_EQ(list.toolsOffVideoBtn()->buttonTitle(), QStringLiteral("全体关闭视频"));
    EXPECT_EQ(list.toolsOffAudioBtn()->buttonBackGroundColor(), QColor(0, 122, 255));
    EXPECT_EQ(list.toolsOffAudioBtn()->buttonTitleColor(), QColor(Qt::white));

    // Another participant's icons send requests for the opposite state; the icons stay.
    HalvoLiveUserListCell* guest = list.cellAtRow(1);
    // The guest has audio 1 and video 0, so the two clicks ask for enable false and enable true.
    QTest::mouseClick(guest->audioBtn(), Qt::LeftButton);
    QTest::mouseClick(guest->videoBtn(), Qt::LeftButton);
    EXPECT_EQ(guest->audioImageName(), QStringLiteral("LiveRightUserAudioOn"));

    // Mute everyone twice, cameras off once. A toggle takes its next press once the service
    // has answered; a double click is one press.
    auto answered = [](ColorButtonText* b) { return hvtest::waitUntil([b] { return b->isEnabled(); }, 10000); };
    // After the first press and release come the double-click event, which stands for the second
    // press, and its release.
    auto doubleClick = [](QWidget* w) {  // as the window system delivers it
        QTest::mouseClick(w, Qt::LeftButton);
        QTest::mouseDClick(w, Qt::LeftButton);
        QTest::mouseRelease(w, Qt::LeftButton);
    };
    doubleClick(list.toolsOffAudioBtn());
    EXPECT_FALSE(list.toolsOffAudioBtn()->isEnabled()) << "waits for the answer";
    // The title names what the next press will do, and it changes before the answer comes. Had
    // both halves of the double click counted, it would be back at the first title.
    EXPECT_EQ(list.toolsOffAudioBtn()->buttonTitle(), QStringLiteral("解除全体静音"));
    EXPECT_EQ(list.toolsOffAudioBtn()->buttonBackGroundColor(), QColor(Qt::white));
    EXPECT_EQ(list.toolsOffAudioBtn()->buttonTitleColor(), QColor(0, 122, 255));
    ASSERT_TRUE(answered(list.toolsOffAudioBtn()));
    list.show();
    sidetest::shot(&list, QStringLiteral("user-list-host"));
    QTest::mouseClick(list.toolsOffAudioBtn(), Qt::LeftButton);
    EXPECT_EQ(list.toolsOffAudioBtn()->buttonTitle(), QStringLiteral("全体静音"));
    doubleClick(list.toolsOffVideoBtn());
    EXPECT_EQ(list.toolsOffVideoBtn()->buttonTitle(), QStringLiteral("全体打开视频"));
    // The second audio press was not waited for above, so both toggles are waited for here.
    ASSERT_TRUE(answered(list.toolsOffAudioBtn()));
    ASSERT_TRUE(answered(list.toolsOffVideoBtn()));

    // The requests must match in order as well as content. The two double clicks add one entry
    // each, and the audio toggle's second press turns everybody's sound back on.
    const QJsonArray expected{
        req("changeAudioEnable", {{"enable", false}, {"sessionId", "s2"}}),
        req("changeVideoEnable", {{"enable", true}, {"sessionId", "s2"}}),
        req("changeAllAudioEnable", {{"enable", false}}),
        req("changeAllAudioEnable", {{"enable", true}}),
        req("changeAllVideoEnable", {{"enable", false}}),
    };
    EXPECT_EQ(sent(), expected);

    // Hover on any row shows the rename button, which hands that row's participant over.
    std::vector<QString> asked;
    list.ShowChangeNickNameView = [&](const HVRTCUserHub& u) { asked.push_back(u.sessionId); };
    list.reloadData();
    // The row is looked up again because reloadData may give it another cell, so the older pointer
    // must not be used any more.
    guest = list.cellAtRow(1);
    guest->mouseEntered();
    ASSERT_TRUE(guest->changeNameBtn());
    EXPECT_FALSE(guest->changeNameBtn()->isHidden());
    // The top is 52 - 10 - 30 = 12 in a row 52 points high.
    EXPECT_EQ(guest->changeNameBtn()->geometry(), QRect(guest->width() - 110, 52 - 10 - 30, 40, 30));
    EXPECT_EQ(guest->changeNameBtn()->buttonTitle(), QStringLiteral("改名"));
    // On hover the name gives up 50 points, going from width - 120 to width - 170, to make room
    // for the 40-point button.
    EXPECT_EQ(guest->userNameLabel()->width(), guest->width() - 170);
    EXPECT_EQ(guest->backgroundColor(), QColor(240, 240, 240));
    QTest::mouseClick(guest->changeNameBtn(), Qt::LeftButton);
    EXPECT_EQ(asked, std::vector<QString>{"s2"});
    guest->mouseExited();
    EXPECT_TRUE(guest->changeNameBtn()->isHidden());
    EXPECT_EQ(guest->userNameLabel()->width(), guest->width() - 120);
    EXPECT_EQ(guest->backgroundColor(), QColor(Qt::white));

    // Back to the attendee form: the frame takes the whole list and the toggles go.
    list.setIsAnchor(0);
    list.setLiveUsers({person("s1", "主持人", 1, 1)});
    EXPECT_EQ(list.scrollFrame(), QRect(-10, 0, 360, 565));
    EXPECT_TRUE(list.toolsOffAudioBtn()->isHidden());
    EXPECT_TRUE(list.toolsOffVideoBtn()->isHidden());
}

TEST_F(UserList, AnAttendeeControlsOnlyTheOwnRow) {
    HalvoLiveRightUserListView list;
    list.resize(340, 565);
    // No role is set, so this is also the test of the default. The own row s9 has its audio off
    // and its video on.
    list.setLiveUsers({person("s1", "主持人", 1), person("s9", "我", 0, 1, 0, 1)});
    EXPECT_EQ(list.scrollFrame(), QRect(-10, 0, 360, 565));
    EXPECT_TRUE(list.toolsOffAudioBtn()->isHidden());
    HalvoLiveUserListCell* host = list.cellAtRow(0);
    HalvoLiveUserListCell* own = list.cellAtRow(1);
    // These clicks on the host's row must stay without effect. That is proved only at the end,
    // where the request for s9 is the only one recorded.
    QTest::mouseClick(host->audioBtn(), Qt::LeftButton);
    QTest::mouseClick(host->videoBtn(), Qt::LeftButton);
    host->mouseEntered();
    // Both outcomes are accepted: the button was never made for this row, or it exists and is
    // hidden.
    EXPECT_TRUE(!host->changeNameBtn() || host->changeNameBtn()->isHidden());
    EXPECT_EQ(host->userNameLabel()->width(), host->width() - 120);
    QTest::mouseClick(own->audioBtn(), Qt::LeftButton);
    own->mouseEntered();
    ASSERT_TRUE(own->changeNameBtn());
    EXPECT_FALSE(own->changeNameBtn()->isHidden());
    // The own row carries its real session id.
    EXPECT_EQ(sent(), (QJsonArray{req("changeAudioEnable", {{"enable", true}, {"sessionId", "s9"}})}));
}

TEST_F(UserList, TheFloatingWindowCountsPeopleAndOffersTheAttendeeFormUntilGivenARole) {
    HalvoLivrAlertUsersWindow window;
    std::vector<QString> asked;
    int dock = 0, close = 0;
    window.ShowChangeNickNameView = [&](const HVRTCUserHub& u) { asked.push_back(u.sessionId); };
    window.ChangeUsersButtonClick = [&] { ++dock; };
    window.CloseUsersButtonClick = [&] { ++close; };
    // The first entry is both host and self, yet the list below keeps the attendee form: the role
    // is not taken from the participants' data.
    window.setLiveUsers({person("s1", "主持人", 1, 1), person("s2", "客"), person("s3", "共享", 1, 1, 1, 1, 1)});
    EXPECT_EQ(window.usersName()->text(), QStringLiteral("参会者(2)")) << "a shared screen is no person";
    EXPECT_EQ(window.windowTitle(), QStringLiteral("参会者(2)")) << "what the taskbar shows of a frameless window";
    HalvoLiveRightUserListView* list = window.userListView();
    EXPECT_EQ(list->numberOfRows(), 2);
    EXPECT_TRUE(list->toolsOffAudioBtn()->isHidden());
    // The header takes 35 points, and the list gets the other 465 of the window's 500.
    EXPECT_EQ(list->geometry(), QRect(0, 35, 450, 465));
    // Without a role handed over the list has the attendee form: no control of others.
    QTest::mouseClick(list->cellAtRow(1)->audioBtn(), Qt::LeftButton);
    list->cellAtRow(0)->mouseEntered();
    // Renaming oneself works without a role, as row 0 is the user's own.
    QTest::mouseClick(list->cellAtRow(0)->changeNameBtn(), Qt::LeftButton);
    EXPECT_EQ(asked, std::vector<QString>{"s1"});
    QTest::mouseClick(window.changeUsersToBig(), Qt::LeftButton);
    QTest::mouseClick(window.closeUsersView(), Qt::LeftButton);
    EXPECT_EQ(dock, 1);
    EXPECT_EQ(close, 1);
    window.hideChangebutton();
    EXPECT_TRUE(window.changeUsersToBig()->isHidden());
    // The click on the other person's microphone above sent nothing.
    EXPECT_TRUE(sent().isEmpty());
    window.show();
    sidetest::shot(&window, QStringLiteral("users-window"));
}

TEST(LiveChangeMySelfNameView, HandsTheTypedTextToTheOwnerUnchecked) {
    LiveChangeMySelfNameView dialog;
    std::vector<QString> confirmed;
    int cancelled = 0;
    dialog.SendSuccessClick = [&](const QString& t) { confirmed.push_back(t); };
    dialog.BackButtonClick = [&] { ++cancelled; };
    // The old name goes into the stored nickname and also into the edit field, ready to be
    // changed.
    dialog.changeNickName(QStringLiteral("旧名"));
    EXPECT_EQ(dialog.nickName(), QStringLiteral("旧名"));
    EXPECT_EQ(dialog.content()->text(), QStringLiteral("旧名"));
    EXPECT_EQ(dialog.size(), QSize(330, 250));
    EXPECT_EQ(dialog.joinBtn()->buttonTitle(), QStringLiteral("确定"));
    EXPECT_EQ(dialog.joinBtn()->buttonMouseOnBackGroundColor(), QColor(0, 122, 255));
    EXPECT_EQ(dialog.closeBtn()->buttonTitle(), QStringLiteral("取消"));
    EXPECT_EQ(dialog.closeBtn()->buttonTitleColor(), QColor(51, 51, 51));
    dialog.show();
    sidetest::shot(&dialog, QStringLiteral("rename-dialog"));

    // Spaces at both ends, one in the middle and a quote: the owner must get them exactly as
    // typed, so any trimming or checking is left to the owner.
    dialog.content()->setText(QStringLiteral("  新 名\"字 "));
    QTest::mouseClick(dialog.joinBtn(), Qt::LeftButton);
    dialog.content()->clear();
    // An empty field is confirmed as well. It compares equal to QString(), since Qt treats null
    // and empty strings as equal.
    QTest::mouseClick(dialog.joinBtn(), Qt::LeftButton);
    // A click on the background counts as neither confirm nor cancel; the one cancel counted below
    // comes from the close button.
    QTest::mouseClick(dialog.bgButton(), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseClick(dialog.closeBtn(), Qt::LeftButton);
    EXPECT_EQ(confirmed, (std::vector<QString>{QStringLiteral("  新 名\"字 "), QString()}));
    EXPECT_EQ(cancelled, 1);
    EXPECT_TRUE(dialog.isVisible());  // it never removes itself
}

}  // namespace

// A long list makes cells for the rows in view only and reuses them as it scrolls.
TEST_F(UserList, ALongListMakesCellsOnlyForTheRowsInView) {
    HalvoLiveRightUserListView list;
    list.resize(340, 400);
    QList<HVRTCUserHub> people;
    for (int i = 0; i < 1000; ++i) people << person(QString::number(i), QStringLiteral("人%1").arg(i));
    list.setLiveUsers(people);
    list.show();
    EXPECT_EQ(list.numberOfRows(), 1000);
    // With rows of 52 points this is 400 / 52 + 2 = 7 + 2 = 9. The extra two allow for rows cut
    // off at the top and at the bottom.
    const int inView = 400 / HalvoLiveRightUserListView::heightOfRow() + 2;
    EXPECT_LE(list.shownCells(), inView);
    ASSERT_TRUE(list.cellAtRow(0));
    // A row out of view has no cell, so callers of cellAtRow must expect null even for a valid row
    // number.
    EXPECT_EQ(list.cellAtRow(999), nullptr);
    QScrollBar* bar = list.userTableScrollView()->verticalScrollBar();
    // The scroll bar's change must fill the new rows at once, because the checks follow without a
    // turn of the event loop.
    bar->setValue(bar->maximum());
    ASSERT_TRUE(list.cellAtRow(999));
    // A cell that served a row at the top must now carry the last person's data, not what it
    // showed before.
    EXPECT_TRUE(list.cellAtRow(999)->userNameLabel()->text().startsWith(QStringLiteral("人999")))
        << list.cellAtRow(999)->userNameLabel()->text().toStdString();
    EXPECT_EQ(list.cellAtRow(0), nullptr);
    EXPECT_LE(list.shownCells(), inView);
    // shownCells could miss cells that were hidden and kept. Counting the child objects proves
    // that scrolling reuses cells and does not pile them up.
    EXPECT_LE(list.findChildren<HalvoLiveUserListCell*>().size(), inView);
}
