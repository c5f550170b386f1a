// The chat view: history rows with time lines, received lines and notices, row views and
// heights, the input line, paging and leaving the IM client's listeners.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include "SideTestUtil.h"
#include "foundation/UserDefaults.h"
#include "platform/imsdk/TIMMessage.h"
#include "services/LiveIMManager.h"
#include "support/TestSupport.h"
#include "ui/room/HalvoLiveMessageLeftCell.h"
#include "ui/room/HalvoLiveMessageRightCell.h"
#include "ui/room/HalvoLiveRightMessagesView.h"
#include "ui/room/RoomChatMessage.h"
#include "ui/toolkit/QRTHUD.h"

namespace {

using Row = HalvoLiveRightMessagesView::Row;

const QDateTime kNow(QDate(2026, 3, 10), QTime(12, 0));

qint64 at(int daysBack, int h, int m, int s) {
    return QDateTime(kNow.date().addDays(-daysBack), QTime(h, m, s)).toMSecsSinceEpoch();
}

QJsonObject entry(const QString& userId, const QString& content, qint64 time, const QString& type = "1") {
    return {{"type", type}, {"avatar", ""}, {"nickName", "n"}, {"content", content}, {"role", "assistant"},
            {"userId", userId}, {"time", time}};
}

// "T:<text>" for a plain line, "C:<content>" for a chat dictionary.
QStringList describe(const QList<Row>& rows) {
    QStringList out;
    for (const Row& r : rows) {
        if (const auto* t = std::get_if<LiveMessageTime>(&r))
            out << QStringLiteral("T:") + t->time;
        else
            out << QStringLiteral("C:") + std::get<QJsonObject>(r).value("content").toString();
    }
    return out;
}

class ChatView : public ::testing::Test {
protected:
    void SetUp() override {
        sidetest::ensureService();
        UserDefaults& d = UserDefaults::standard();
        d.setInteger(RoomHandOffKeys::roomId, 100002);  // a room without chat
        d.setString(RoomHandOffKeys::userId, "me");
        d.setBool(RoomHandOffKeys::isAnchor, false);
        d.setBool(RoomHandOffKeys::isAdmin, true);
        view = std::make_unique<HalvoLiveRightMessagesView>();
        view->setClockForTesting([] { return kNow; });
        view->resize(340, 400);
        // Page 0 of the empty room has been applied.
        ASSERT_TRUE(hvtest::waitUntil([&] { return view->historyAnswerCount() == 1; }, 10000));
        settle();
    }
    void TearDown() override {
        view.reset();
        QRTHUD::hide();
    }
    // Lets the queued reloads of the view run.
    void settle() { hvtest::spin(50); }

    std::unique_ptr<HalvoLiveRightMessagesView> view;
};

TEST_F(ChatView, ReadsTheRoomHandOffKeysWhenMade) {
    EXPECT_EQ(view->roomId(), 100002);
    EXPECT_EQ(view->userId(), QStringLiteral("me"));
    EXPECT_EQ(view->isAnchor(), 0);
    EXPECT_EQ(view->isAdmin(), 1);
    EXPECT_EQ(view->pageCount(), 0);
    EXPECT_TRUE(view->msgDataArray().isEmpty());
    EXPECT_EQ(view->sendMessageText()->placeholderText(), QStringLiteral("说点什么吧"));
}

TEST_F(ChatView, HistoryGetsATimeLineForEachMinuteRun) {
    const QJsonArray entries{entry("a", "1", at(0, 9, 0, 10)), entry("b", "2", at(0, 9, 0, 50)),
                             entry("a", "3", at(0, 9, 1, 5)), entry("a", "4", at(1, 23, 59, 0)),
                             entry("a", "5", at(2, 8, 30, 0), "2")};
    EXPECT_EQ(describe(view->reSetRoomArray(entries)),
              (QStringList{"T:今天 09:00", "C:1", "C:2", "T:今天 09:01", "C:3", "T:昨天 23:59", "C:4",
                           "T:2026年03月08日 08:30", "C:5"}));
    // The time may come as numeric text; a missing one is 1970.
    QJsonObject text = entry("a", "6", 0);
    text["time"] = QString::number(at(0, 9, 1, 30));
    QJsonObject none = entry("a", "7", 0);
    none.remove("time");
    const QStringList rows = describe(view->reSetRoomArray(QJsonArray{text, none}));
    EXPECT_EQ(rows.value(0), QStringLiteral("T:今天 09:01"));
    EXPECT_EQ(rows.value(1), QStringLiteral("C:6"));
    EXPECT_TRUE(rows.value(2).startsWith(QStringLiteral("T:1970年01月01日")));
}

TEST_F(ChatView, ReceivedLinesAndNoticesAreAppendedAndShownAtTheEnd) {
    view->addMessage(RoomChatMessage::chatLine("", "甲", "你好", "anchor", "u2"));
    view->addMessage(R"({"type":2,"nickName":"乙","role":"assistant"})");
    view->addMessage(R"({"type":"2","nickName":null,"role":"boss"})");
    // Ignored: not JSON, a single key, no type, an unknown type.
    view->addMessage("hello");
    view->addMessage(R"({"type":"1"})");
    view->addMessage(R"({"nickName":"x","content":"y"})");
    view->addMessage(R"({"type":"3","content":"y"})");
    EXPECT_EQ(describe(view->msgDataArray()),
              (QStringList{"C:你好", "T:欢迎 乙【参会】 加入房间", "T:欢迎 【观众】 加入房间"}));
    const int before = view->msgTableView()->reloadCount();
    settle();
    EXPECT_GT(view->msgTableView()->reloadCount(), before);
    EXPECT_NE(view->msgTableView()->viewAtRow(2), nullptr);

    // Enough lines to scroll: the table follows the newest one.
    for (int i = 0; i < 20; ++i) view->addMessage(RoomChatMessage::chatLine("", "甲", QString::number(i), "anchor", "u2"));
    settle();
    QScrollBar* bar = view->msgTableView()->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_NE(view->msgTableView()->viewAtRow(view->numberOfRows() - 1), nullptr);
    // The bar takes no room, yet the wheel scrolls.
    EXPECT_FALSE(bar->isVisible());
    const QPointF at(100, 100);
    QWheelEvent wheel(at, view->msgTableView()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->msgTableView()->viewport(), &wheel);
    EXPECT_LT(bar->value(), bar->maximum());
    bar->setValue(bar->maximum());
    view->show();
    sidetest::shot(view.get(), QStringLiteral("chat-view-live"));
}

TEST_F(ChatView, RowViewsAndHeightsFollowTheLine) {
    const QString longText(200, QChar(0x6587));
    view->didReceiveMessage(entry("me", "mine", 0));
    view->didReceiveMessage(entry("other", longText, 0));
    view->didReceiveMessage(entry("", "", 0));
    view->didReceiveMessage(QJsonObject{{"type", "2"}, {"nickName", "丙"}, {"role", "admin"}});
    view->didReceiveMessage(QJsonObject{{"type", 1}, {"userId", QJsonValue::Null}, {"content", QJsonValue::Null}});
    EXPECT_TRUE(dynamic_cast<HalvoLiveMessageRightCell*>(view->viewForRow(0)));
    EXPECT_TRUE(dynamic_cast<HalvoLiveMessageLeftCell*>(view->viewForRow(1)));
    EXPECT_TRUE(dynamic_cast<HalvoLiveMessageLeftCell*>(view->viewForRow(2)));
    auto* notice = dynamic_cast<QLabel*>(view->viewForRow(3));
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text(), QStringLiteral("欢迎 丙【管理】 加入房间"));
    EXPECT_EQ(view->viewForRow(5), nullptr);
    EXPECT_EQ(view->viewForRow(-1), nullptr);

    EXPECT_EQ(view->heightOfRow(0), std::max(60.0, HalvoLiveMessageLeftCell::textHeight("mine", 190) + 42));
    // The row measures what it shows: the line cut to the input line's limit.
    const QString shown = RoomChatMessage::cut(longText, RoomChatMessage::kContentLimit);
    EXPECT_EQ(view->heightOfRow(1), HalvoLiveMessageLeftCell::textHeight(shown, 190) + 42);
    EXPECT_GT(view->heightOfRow(1), 60);
    EXPECT_EQ(view->heightOfRow(2), 60);  // empty content
    EXPECT_EQ(view->heightOfRow(3), 20);
    EXPECT_EQ(view->heightOfRow(4), 60);  // null content
    EXPECT_EQ(view->heightOfRow(9), 20);

    // A local user id that is empty never matches an empty sender.
    view->setUserId(QString());
    EXPECT_TRUE(dynamic_cast<HalvoLiveMessageLeftCell*>(view->viewForRow(2)));
    view->setUserId("me");

    // In the table, each row view gets the chat view's width and its row's height.
    settle();
    view->msgTableView()->reloadData();
    QWidget* wrapped = view->msgTableView()->viewAtRow(1);
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->height(), int(view->heightOfRow(1)));
    EXPECT_EQ(static_cast<HalvoLiveMessageLeftCell*>(wrapped)->cellWidth(), 340);
    EXPECT_EQ(static_cast<HalvoLiveMessageLeftCell*>(wrapped)->msgTestView()->width(), 210);
    view->show();
    sidetest::shot(view.get(), QStringLiteral("chat-view-rows"));
}

// A peer decides the size of its line (3 MB froze the window for seconds): every row is cut
// to what the input line lets one type, with a mark, before anything measures it.
TEST_F(ChatView, APeersLineOfAnySizeIsCutToTheTypedLimitWithAMark) {
    const QString mark(QChar(RoomChatMessage::kCutMark));
    const QString huge(3 * 1024 * 1024, QChar(u'长'));
    const QString thumbs = QString::fromUtf8("👍🏽");  // one composed character of four units
    QString manyThumbs;
    for (int i = 0; i < 150; ++i) manyThumbs += thumbs;
    QString hundredThumbs;
    for (int i = 0; i < 100; ++i) hundredThumbs += thumbs;
    struct Case {
        const char* what;
        QString content;
        QString shown;
    };
    const Case cases[] = {
        {"3 MB", huge, QString(100, QChar(u'长')) + mark},
        {"exactly the limit", QString(100, QLatin1Char('a')), QString(100, QLatin1Char('a'))},
        {"one over", QString(101, QLatin1Char('a')), QString(100, QLatin1Char('a')) + mark},
        {"composed characters count as one", manyThumbs, hundredThumbs + mark},
        {"short", QStringLiteral("好"), QStringLiteral("好")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view->addMessage(RoomChatMessage::chatLine("", "甲", c.content, "assistant", "peer"));
        const auto& row = std::get<QJsonObject>(view->msgDataArray().last());
        EXPECT_EQ(row.value("content").toString(), c.shown);
        auto* cell = dynamic_cast<HalvoLiveMessageLeftCell*>(view->viewForRow(view->numberOfRows() - 1));
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->msgTest()->text(), c.shown);
    }
    // History entries and names too; a join notice's name is cut the same way.
    const auto rows = view->reSetRoomArray(QJsonArray{entry("peer", huge, at(0, 9, 0, 0))});
    EXPECT_EQ(std::get<QJsonObject>(rows.last()).value("content").toString(), QString(100, QChar(u'长')) + mark);
    view->addMessage(RoomChatMessage::joinNotice("", huge, "assistant", "peer"));
    EXPECT_EQ(std::get<LiveMessageTime>(view->msgDataArray().last()).time,
              QStringLiteral("欢迎 %1【参会】 加入房间").arg(QString(100, QChar(u'长')) + mark));
    // On screen the notice keeps to the panel, ending in a mark.
    auto* notice = dynamic_cast<QLabel*>(view->viewForRow(view->numberOfRows() - 1));
    ASSERT_TRUE(notice);
    EXPECT_LE(notice->fontMetrics().horizontalAdvance(notice->text()), view->width());
    EXPECT_TRUE(notice->text().endsWith(QChar(0x2026)));
    settle();
    EXPECT_FALSE(view->msgTableView()->shownRows().isEmpty());
}

// The role beside a peer's line is the one the service's participant list gives its sender:
// a line cannot make its sender the host, and the rows follow the list when it changes.
TEST_F(ChatView, TheRoleBesideAPeersLineComesFromTheParticipantList) {
    struct Restore {
        ~Restore() { RoomChatRoster::shared().setParticipants({}); }
    } restore;
    RoomChatRoster::shared().setParticipants({{"host", true}, {"guest", false}});
    struct Case {
        const char* userId;
        const char* claimed;
        const char* badge;  // "" no badge
    };
    const Case cases[] = {
        {"host", "assistant", "LiveMessageAnchor"},
        {"guest", "anchor", "LiveMessageAssistant"},
        {"stranger", "anchor", ""},
        {"stranger", "admin", ""},
        {"", "anchor", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.userId) + "/" + c.claimed);
        view->didReceiveMessage({{"type", "1"}, {"nickName", "甲"}, {"content", "话"}, {"role", c.claimed},
                                 {"userId", c.userId}});
        auto* cell = dynamic_cast<HalvoLiveMessageLeftCell*>(view->viewForRow(view->numberOfRows() - 1));
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->roleImageName(), QString::fromLatin1(c.badge));
        EXPECT_EQ(cell->roleImage()->isHidden(), *c.badge == 0);
    }
    // The host leaves the list: the table is drawn again, without the badge.
    settle();
    const int reloads = view->msgTableView()->reloadCount();
    RoomChatRoster::shared().setParticipants({{"guest", false}});
    EXPECT_GT(view->msgTableView()->reloadCount(), reloads);
    auto* cell = dynamic_cast<HalvoLiveMessageLeftCell*>(view->viewForRow(0));
    ASSERT_TRUE(cell);
    EXPECT_TRUE(cell->roleImage()->isHidden());
}

// An own line the IM client could not send stays in the chat, marked, with a way to send it
// again; a peer cannot make its line look like one.
TEST_F(ChatView, ALineThatCouldNotBeSentStaysMarkedAndCanBeSentAgain) {
    const QString line = RoomChatMessage::chatLine("", "我", "没发出去", "admin", "me");
    view->didFailToSend(line);
    ASSERT_EQ(view->numberOfRows(), 1);
    const auto& row = std::get<QJsonObject>(view->msgDataArray().last());
    EXPECT_TRUE(RoomChatMessage::isNotSent(row));
    EXPECT_EQ(row.value("content").toString(), QStringLiteral("没发出去"));
    settle();
    view->msgTableView()->reloadData();
    auto* cell = dynamic_cast<HalvoLiveMessageRightCell*>(view->msgTableView()->viewAtRow(0));
    ASSERT_TRUE(cell);
    EXPECT_FALSE(cell->resendButton()->isHidden());
    EXPECT_EQ(cell->resendButton()->toolTip(), QString::fromUtf8(HalvoLiveMessageRightCell::kNotSentToolTip));
    // Left of the bubble, level with it.
    EXPECT_LT(cell->resendButton()->geometry().right(), cell->msgTestView()->geometry().left());

    // Sending it again puts it at the end, marked as being sent, until it is echoed or fails
    // once more (no IM login here: it fails at once, marked as not sent again).
    view->addMessage(RoomChatMessage::chatLine("", "甲", "之后", "assistant", "peer"));
    cell->resendButton()->click();
    ASSERT_TRUE(hvtest::waitUntil([&] {
        return view->numberOfRows() == 2 && RoomChatMessage::isNotSent(std::get<QJsonObject>(view->msgDataArray().last()));
    }, 10000));
    EXPECT_EQ(std::get<QJsonObject>(view->msgDataArray().first()).value("content").toString(), QStringLiteral("之后"));

    // A sent own line, and a peer's line that carries the local mark, show no mark.
    QJsonObject forged = *RoomChatMessage::read(RoomChatMessage::chatLine("", "甲", "假的", "assistant", "me"));
    forged.insert(QLatin1String(RoomChatMessage::kNotSentKey), line);
    view->didReceiveMessage(forged);
    EXPECT_FALSE(RoomChatMessage::isNotSent(std::get<QJsonObject>(view->msgDataArray().last())));
    settle();
    view->msgTableView()->reloadData();
    auto* own = dynamic_cast<HalvoLiveMessageRightCell*>(view->msgTableView()->viewAtRow(view->numberOfRows() - 1));
    ASSERT_TRUE(own);
    EXPECT_TRUE(own->resendButton()->isHidden());
    view->show();
    sidetest::shot(view.get(), QStringLiteral("chat-view-not-sent"));
}

// The IM service took an own line after this client had given up on it, and relays it to this
// client's new connection: the line marked as not sent is that line, shown once, unmarked.
// Only the own line of exactly that text is.
TEST_F(ChatView, AnOwnLineRelayedAfterItWasMarkedNotSentIsShownOnceAsSent) {
    const QString line = RoomChatMessage::chatLine("", "我", "暂停时说的", "admin", "me");
    view->didFailToSend(line);
    const QString room = LiveIMManager::sharedManager().roomId();
    auto relay = [&](const QString& text, bool self, qint64 seconds) {
        auto msg = std::make_shared<TIMMessage>(TIM_GROUP, room);
        auto elem = std::make_shared<TIMTextElem>();
        elem->setText(text);
        msg->addElem(elem);
        msg->setDelivered(TIM_GROUP, room, self ? "me-im" : "peer-im", QString::number(seconds), seconds, self, {});
        const int before = view->msgTableView()->reloadCount();
        LiveIMManager::sharedManager().onNewMessage({msg});
        EXPECT_TRUE(hvtest::waitUntil([&] { return view->msgTableView()->reloadCount() > before; }, 5000));
    };
    auto notSent = [&] {
        int n = 0;
        for (const Row& r : view->msgDataArray())
            if (const auto* o = std::get_if<QJsonObject>(&r); o && RoomChatMessage::isNotSent(*o)) ++n;
        return n;
    };
    struct Case {
        const char* what;
        QString text;
        bool self;
        int rows, notSent;  // after it
    };
    const Case cases[] = {
        {"a peer's line of the same text", line, false, 2, 1},
        {"an own line of another text", RoomChatMessage::chatLine("", "我", "另一句", "admin", "me"), true, 3, 1},
        {"the own line relayed", line, true, 3, 0},
        {"the own line relayed once more", line, true, 4, 0},  // said twice, shown twice
    };
    qint64 seconds = 1773100000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        relay(c.text, c.self, ++seconds);
        EXPECT_EQ(view->numberOfRows(), c.rows) << describe(view->msgDataArray()).join(",").toStdString();
        EXPECT_EQ(notSent(), c.notSent);
    }
    const auto& first = std::get<QJsonObject>(view->msgDataArray().first());
    EXPECT_EQ(first.value("content").toString(), QStringLiteral("暂停时说的"));
    EXPECT_EQ(first.value("time").toInteger(), (seconds - 1) * 1000) << "the service's time";
}

TEST_F(ChatView, TheInputLineKeepsAHundredCharactersAndRefusesBlankLines) {
    QLineEdit* field = view->sendMessageText();
    QTest::keyClicks(field, QString(150, QLatin1Char('a')));
    EXPECT_EQ(field->text().size(), 100);
    // With an emoji among them the limit counts composed characters.
    field->clear();
    field->setText(QString(60, QLatin1Char('b')) + QString::fromUtf8("😀") + QString(89, QLatin1Char('c')));
    EXPECT_EQ(field->text(), QString(60, QLatin1Char('b')) + QString::fromUtf8("😀") + QString(39, QLatin1Char('c')));

    // Return on blank spaces: the toast, nothing added, the field emptied.
    field->setText("   ");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(field->text(), QString());
    ASSERT_FALSE(QRTHUD::shownViews().isEmpty());
    QRTHUD::hide();
    // Return on an empty field: nothing at all.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(QRTHUD::shownViews().isEmpty());
    settle();
    EXPECT_TRUE(view->msgDataArray().isEmpty());
}

TEST_F(ChatView, ScrollingToTheTopAsksForTheNextPageOnceAtATime) {
    for (int i = 0; i < 30; ++i) view->didReceiveMessage(entry("u", QString::number(i), 0));
    settle();
    const QStringList before = describe(view->msgDataArray());
    QScrollBar* bar = view->msgTableView()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 100);
    bar->setValue(0);
    EXPECT_TRUE(view->isLoading());
    bar->setValue(10);
    bar->setValue(0);  // still loading: no second request
    EXPECT_EQ(view->pageCount(), 0);
    ASSERT_TRUE(hvtest::waitUntil([&] { return view->pageCount() == 1 && !view->isLoading(); }, 10000));
    // Page 1 of a room without chat is empty: the rows stay.
    EXPECT_EQ(describe(view->msgDataArray()), before);
    hvtest::spin(1300);
    EXPECT_EQ(view->pageCount(), 1);
}

TEST_F(ChatView, LeavesTheListenersWhenClosedOrDestroyed) {
    LiveIMManager& im = LiveIMManager::sharedManager();
    const int base = im.listenerCount();
    auto other = std::make_unique<HalvoLiveRightMessagesView>();
    EXPECT_EQ(im.listenerCount(), base + 1);
    other->closeRoom();
    EXPECT_EQ(im.listenerCount(), base);
    other->closeRoom();
    other.reset();
    EXPECT_EQ(im.listenerCount(), base);
    view.reset();
    EXPECT_EQ(im.listenerCount(), base - 1);
}

}  // namespace
