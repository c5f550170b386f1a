// The chat view against the local service: a line sent through the IM client comes back
// through the local echo as an own row, reaches the room's history unchanged, and a new
// chat view starts with it.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDateTime>
#include <QJsonArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <thread>

#include "SideTestUtil.h"
#include "foundation/Dispatch.h"
#include "foundation/ServiceSettings.h"
#include "foundation/UserDefaults.h"
#include "services/HVRoomManager.h"
#include "services/HalvoManager.h"
#include "services/LiveIMManager.h"
#include "support/LocalService.h"
#include "support/TestSupport.h"
#include "ui/room/HalvoLiveAlertMessageWindow.h"
#include "ui/room/HalvoLiveMessageLeftCell.h"
#include "ui/room/HalvoLiveMessageRightCell.h"
#include "ui/room/HalvoLiveRightMessagesView.h"
#include "ui/room/RoomChatMessage.h"

namespace {

// Turns a callback call into a plain value: start gets a callback that stores its argument here,
// and the event loop is kept running until it has been called. The callback writes to this frame's
// locals by reference, so it has to come before the wait ends. On timeout the test is marked as
// failed and the value-initialised result is returned (false, 0 or an empty array), which also
// trips an ASSERT around the call.
template <typename T>
T waitFor(std::function<void(std::function<void(T)>)> start) {
    std::atomic<bool> done{false};
    T result{};
    start([&](T v) {
        // The value is stored before the flag, since the waiting side reads result as soon as it
        // sees done; the atomic flag also makes that order hold when the callback runs on another
        // thread.
        result = v;
        done = true;
    });
    // An EXPECT, because gtest's ASSERT macros return without a value and do not compile in a
    // function that returns T.
    EXPECT_TRUE(hvtest::waitUntil([&] { return done.load(); }, 10000));
    return result;
}

// Leaves the group; a guest is logged out too. Waits for that, so the next test logs in anew.
void leave(LiveIMManager& im) {
    im.levelRoom();
    EXPECT_TRUE(hvtest::waitUntil([&] { return im.sdk().getLoginStatus() == TIM_STATUS_LOGOUT; }, 10000));
}

// Follows one line through its whole life: typed and sent from the chat window, shown as a row
// being sent, turned into an ordinary row, then read back from the history by a second view.
TEST(ChatService, ALineGoesOutEscapedComesBackAsAnOwnRowAndIntoTheHistory) {
    sidetest::ensureService();
    LiveIMManager& im = LiveIMManager::sharedManager();
    ASSERT_TRUE(waitFor<bool>([&](auto done) { im.loginWithCallback(done); }));
    ASSERT_EQ(waitFor<int>([&](auto done) { im.enterRoomWithRoomId("100001", done); }), 1);

    UserDefaults& d = UserDefaults::standard();
    // The view reads these keys when it is made, so they are written before the window; changing
    // them later would not reach this view. Anchor true with admin false is what gives the line
    // the role "anchor" further down.
    d.setInteger(RoomHandOffKeys::roomId, 100001);
    d.setString(RoomHandOffKeys::userId, "self-7");
    d.setBool(RoomHandOffKeys::isAnchor, true);
    d.setBool(RoomHandOffKeys::isAdmin, false);
    HalvoManager::sharedManager().setRoomNickName(QStringLiteral("主持\"人\""));

    HalvoLiveAlertMessageWindow window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("聊天")) << "what the taskbar shows of a frameless window";
    HalvoLiveRightMessagesView* chat = window.messagesView();
    EXPECT_EQ(chat->nickName(), QStringLiteral("主持\"人\""));
    hvtest::spin(100);
    // The room may already hold rows, so the checks below count from this number instead of from
    // zero.
    const qsizetype before = chat->msgDataArray().size();

    // A quote, a backslash and a newline each need escaping inside the JSON line. Escaping them
    // twice, or not at all, would change the text or break the line, and the content comparisons
    // below would fail.
    const QString text = QStringLiteral("引号\" 反斜杠\\ 换行\n完");
    chat->sendMessageText()->setText(text);
    QTest::keyClick(chat->sendMessageText(), Qt::Key_Return);
    EXPECT_TRUE(chat->sendMessageText()->text().isEmpty());
    // Shown at once, marked as being sent; once sent, an ordinary own row (its echo adds none).
    ASSERT_EQ(chat->msgDataArray().size(), before + 1);
    EXPECT_TRUE(RoomChatMessage::isSending(std::get<QJsonObject>(chat->msgDataArray().last())));
    // The last row is looked up anew on each poll, because a reference kept from before could go
    // stale when the list changes.
    ASSERT_TRUE(hvtest::waitUntil(
        [&] { return !RoomChatMessage::isSending(std::get<QJsonObject>(chat->msgDataArray().last())); }, 10000));
    // Leaves time for an echo wrongly added as a second row to show up before the rows are counted
    // again.
    hvtest::spin(50);
    ASSERT_EQ(chat->msgDataArray().size(), before + 1);
    const auto& echoed = std::get<QJsonObject>(chat->msgDataArray().last());
    EXPECT_FALSE(RoomChatMessage::isNotSent(echoed));
    EXPECT_GT(echoed.value("time").toDouble(), 0) << "the IM service's time";
    EXPECT_EQ(echoed.value("content").toString(), text);
    EXPECT_EQ(echoed.value("nickName").toString(), QStringLiteral("主持\"人\""));
    EXPECT_EQ(echoed.value("role").toString(), QStringLiteral("anchor"));
    EXPECT_EQ(echoed.value("userId").toString(), QStringLiteral("self-7"));
    EXPECT_EQ(echoed.value("avatar").toString(), QString());
    // The table reloads through the event loop, so the view of the last row is asked for only
    // after it has run.
    hvtest::spin(50);
    EXPECT_TRUE(dynamic_cast<HalvoLiveMessageRightCell*>(chat->msgTableView()->viewAtRow(int(chat->numberOfRows()) - 1)));
    window.show();
    sidetest::shot(&window, QStringLiteral("chat-window"));

    // A chat view made now starts with the history: a time line, then the line.
    HalvoLiveRightMessagesView later;
    // Two rows are the least a stored line gives: its time line and itself. Waiting for the rows
    // covers the time until the history request is answered.
    ASSERT_TRUE(hvtest::waitUntil([&] { return later.msgDataArray().size() >= 2; }, 10000));
    const auto& rows = later.msgDataArray();
    EXPECT_TRUE(std::holds_alternative<LiveMessageTime>(rows.first()));
    EXPECT_TRUE(std::get<LiveMessageTime>(rows.first()).time.startsWith(QStringLiteral("今天 ")));
    const auto& stored = std::get<QJsonObject>(rows.last());
    EXPECT_EQ(stored.value("content").toString(), text);
    EXPECT_EQ(stored.value("nickName").toString(), QStringLiteral("主持\"人\""));
    EXPECT_FALSE(later.isLoading());

    // Both views leave the IM client's listeners before the group is left and the guest logged
    // out.
    chat->closeRoom();
    later.closeRoom();
    leave(im);
}

}  // namespace

namespace {

// Three lines are handed to the view before page 0 is applied, and one of them is also in that
// page. The expected four rows are a time line, the stored line once, the new line and the notice;
// keeping the echo as well would give five.
TEST(ChatService, LinesArrivingBeforeTheFirstHistoryPageAreKeptOnceAfterIt) {
    sidetest::ensureService();
    LiveIMManager& im = LiveIMManager::sharedManager();
    ASSERT_TRUE(waitFor<bool>([&](auto done) { im.loginWithCallback(done); }));
    ASSERT_EQ(waitFor<int>([&](auto done) { im.enterRoomWithRoomId("100003", done); }), 1);
    UserDefaults& d = UserDefaults::standard();
    d.setInteger(RoomHandOffKeys::roomId, 100003);
    d.setString(RoomHandOffKeys::userId, "self-8");
    // One line already in the room's history.
    const QString stored = RoomChatMessage::chatLine("", "丙", "早到的", "assistant", "self-8");
    ASSERT_TRUE(waitFor<bool>([&](auto done) { im.sendMessage(stored, done); }));
    // A finished send does not show that the history has the line yet, so page 0 is polled until
    // it does. Otherwise the view's own page could come back without it and there would be nothing
    // to merge.
    ASSERT_TRUE(hvtest::waitUntil(
        [&] {
            const QJsonArray page = waitFor<QJsonArray>([&](auto done) {
                // The success flag and the message are dropped: an answer that is not an array
                // becomes an empty one, so a failed request just leads to another poll.
                HVRoomManager::sharedManager().getHistoryMessageWithRoomIdPageCallBack(
                    100003, 0, [done](bool, const QJsonValue& v, const QString&) { done(v.toArray()); });
            });
            for (const QJsonValue& e : page)
                if (e.toObject().value("content").toString() == QStringLiteral("早到的")) return true;
            return false;
        },
        10000));

    // A new chat view asks for page 0; before it answers the own echo of that line and a new
    // line of another participant arrive.
    HalvoLiveRightMessagesView chat;
    chat.addMessage(stored);
    chat.addMessage(RoomChatMessage::chatLine("", "丁", "抢先的", "assistant", "u9"));
    chat.addMessage(R"({"type":"2","nickName":"丁","role":"assistant"})");
    // Guards the setup: had the page been applied already, the lines above would not have come
    // early and the test would prove nothing.
    ASSERT_EQ(chat.historyAnswerCount(), 0);
    ASSERT_TRUE(hvtest::waitUntil([&] { return chat.historyAnswerCount() == 1; }, 10000));
    hvtest::spin(50);
    QStringList rows;
    // A row is either a chat dictionary, listed by its content, or a LiveMessageTime, which
    // carries the text of time lines and of join notices alike.
    for (const auto& r : chat.msgDataArray()) {
        if (const auto* m = std::get_if<QJsonObject>(&r))
            rows << m->value("content").toString();
        else
            rows << std::get<LiveMessageTime>(r).time;
    }
    ASSERT_EQ(rows.size(), 4) << rows.join("|").toStdString();
    EXPECT_TRUE(rows[0].startsWith(QStringLiteral("今天 ")));
    // The first row holds a clock time that differs from run to run, so it is checked by its
    // prefix and left out here.
    EXPECT_EQ(rows.mid(1), (QStringList{QStringLiteral("早到的"), QStringLiteral("抢先的"),
                                        QStringLiteral("欢迎 丁【参会】 加入房间")}));
    chat.closeRoom();
    leave(im);
}

}  // namespace

namespace {

// "好的" is already in the history when a second "好的" is said while the first page is on its
// way (here, answered late): both stay, as two lines.
TEST(ChatService, ALineSaidAgainWhileTheFirstPageIsOnItsWayIsKept) {
    sidetest::ensureService();
    LiveIMManager& im = LiveIMManager::sharedManager();
    ASSERT_TRUE(waitFor<bool>([&](auto done) { im.loginWithCallback(done); }));
    ASSERT_EQ(waitFor<int>([&](auto done) { im.enterRoomWithRoomId("100004", done); }), 1);
    UserDefaults& d = UserDefaults::standard();
    d.setInteger(RoomHandOffKeys::roomId, 100004);
    d.setString(RoomHandOffKeys::userId, "self-9");
    d.setBool(RoomHandOffKeys::isAnchor, false);
    d.setBool(RoomHandOffKeys::isAdmin, false);
    const QString line = RoomChatMessage::chatLine("", "己", "好的", "assistant", "self-9");
    ASSERT_TRUE(waitFor<bool>([&](auto done) { im.sendMessage(line, done); }));
    // Time of the stored line in milliseconds, 0 until it is found. The wait after the poll
    // compares whole seconds: for 5900 ms the second is 5, so it ends once the clock reaches 6000
    // ms.
    qint64 firstMs = 0;
    ASSERT_TRUE(hvtest::waitUntil(
        [&] {
            const QJsonArray page = waitFor<QJsonArray>([&](auto done) {
                HVRoomManager::sharedManager().getHistoryMessageWithRoomIdPageCallBack(
                    100004, 0, [done](bool, const QJsonValue& v, const QString&) { done(v.toArray()); });
            });
            for (const QJsonValue& e : page)
                if (e.toObject().value("content").toString() == QStringLiteral("好的"))
                    firstMs = qint64(e.toObject().value("time").toDouble());
            return firstMs > 0;
        },
        10000));
    // The second one is said in a later second than the first.
    ASSERT_TRUE(hvtest::waitUntil([&] { return QDateTime::currentMSecsSinceEpoch() / 1000 > firstMs / 1000; }, 10000));

    // Set before the view is made, because the view asks for page 0 by itself. Two seconds leave
    // room to type and send the second line while that answer is held back.
    sidetest::gService->adminPost("fault", {{"path", "anchor/getChatMessage"}, {"kind", "delay"}, {"seconds", 2}});
    HalvoLiveRightMessagesView chat;
    // Same name as in the stored line, so the two lines agree in name and text, and merging on
    // those alone would wrongly leave one.
    chat.setNickName(QStringLiteral("己"));
    chat.sendMessageText()->setText(QStringLiteral("好的"));
    QTest::keyClick(chat.sendMessageText(), Qt::Key_Return);
    ASSERT_TRUE(hvtest::waitUntil([&] { return chat.historyAnswerCount() == 1; }, 10000));
    hvtest::spin(50);
    int lines = 0;
    for (const auto& r : chat.msgDataArray())
        if (const auto* m = std::get_if<QJsonObject>(&r); m && m->value("content").toString() == QStringLiteral("好的")) {
            ++lines;
            EXPECT_FALSE(RoomChatMessage::isNotSent(*m));
        }
    // One line comes from the page and one from the input field. A count of 1 would mean the new
    // line was taken for the old one, 3 that its echo was added as well.
    EXPECT_EQ(lines, 2);
    chat.closeRoom();
    leave(im);
}

// A line longer than the typed limit is cut in its row; arriving before the first history
// page it is still recognised in the page, and kept once.
TEST(ChatService, ALongLineBeforeTheFirstPageIsKeptOnceCut) {
    sidetest::ensureService();
    LiveIMManager& im = LiveIMManager::sharedManager();
    ASSERT_TRUE(waitFor<bool>([&](auto done) { im.loginWithCallback(done); }));
    ASSERT_EQ(waitFor<int>([&](auto done) { im.enterRoomWithRoomId("100005", done); }), 1);
    UserDefaults::standard().setInteger(RoomHandOffKeys::roomId, 100005);
    // Three times the limit of 100 characters. The view's row holds the cut text while the line
    // that was sent holds all 300, so comparing the two without cutting would miss the match.
    const QString longText(300, QChar(u'长'));
    const QString stored = RoomChatMessage::chatLine("", "戊", longText, "assistant", "u5");
    ASSERT_TRUE(waitFor<bool>([&](auto done) { im.sendMessage(stored, done); }));
    HalvoLiveRightMessagesView chat;
    chat.addMessage(stored);
    ASSERT_TRUE(hvtest::waitUntil([&] { return chat.historyAnswerCount() == 1; }, 10000));
    hvtest::spin(50);
    int lines = 0;
    for (const auto& r : chat.msgDataArray())
        if (const auto* m = std::get_if<QJsonObject>(&r)) {
            ++lines;
            // The expected text is made with the same cut the view uses: the first 100 characters
            // and the mark. Time lines are not dictionaries and are skipped by the loop.
            EXPECT_EQ(m->value("content").toString(), RoomChatMessage::cut(longText, RoomChatMessage::kContentLimit));
        }
    EXPECT_EQ(lines, 1);
    chat.closeRoom();
    leave(im);
}

// Hands the IM layer three messages of which one may pass: a text of the entered group, a text of
// another group and a picture in the entered group.
TEST(ChatService, OnlyTextMessagesOfTheRoomsGroupReachTheChat) {
    sidetest::ensureService();
    LiveIMManager& im = LiveIMManager::sharedManager();
    ASSERT_TRUE(waitFor<bool>([&](auto done) { im.loginWithCallback(done); }));
    ASSERT_EQ(waitFor<int>([&](auto done) { im.enterRoomWithRoomId("100002", done); }), 1);
    UserDefaults::standard().setInteger(RoomHandOffKeys::roomId, 100002);
    HalvoLiveRightMessagesView chat;
    // The first page is waited for so that it cannot be applied between the delivery and the count
    // below. This room has no chat, so the view starts with no rows.
    ASSERT_TRUE(hvtest::waitUntil([&] { return chat.historyAnswerCount() == 1; }, 10000));

    auto groupText = [](const QString& group, const QString& text) {
        auto msg = std::make_shared<TIMMessage>(TIM_GROUP, group);
        auto elem = std::make_shared<TIMTextElem>();
        elem->setText(text);
        msg->addElem(elem);
        return msg;
    };
    // Sent to the right group, so its element type is the one thing that can keep it out.
    auto picture = std::make_shared<TIMMessage>(TIM_GROUP, QStringLiteral("100002"));
    picture->addElem(std::make_shared<TIMImageElem>());
    // Delivered on another thread, as the IM layer does.
    std::thread([&] {
        im.onNewMessage({groupText("100002", RoomChatMessage::chatLine("", "甲", "本房间", "assistant", "u3")),
                         groupText("555555", RoomChatMessage::chatLine("", "乙", "别的房间", "assistant", "u4")),
                         picture});
    }).join();
    ASSERT_TRUE(hvtest::waitUntil([&] { return chat.msgDataArray().size() == 1; }, 10000));
    // The accepted line has arrived by now; this gives the other two time to appear if they were
    // let through.
    hvtest::spin(50);
    ASSERT_EQ(chat.msgDataArray().size(), 1);
    EXPECT_EQ(std::get<QJsonObject>(chat.msgDataArray().first()).value("content").toString(), QStringLiteral("本房间"));
    chat.closeRoom();
    leave(im);
}

}  // namespace

namespace {

// Uses the cells alone, without a chat view. The first half shows that a service avatar does load
// in both kinds of cell, so the empty pictures in the second half are not just a loader that never
// works.
TEST(ChatService, AvatarsLoadFromTheServiceButNotFromOtherSchemes) {
    sidetest::ensureService();
    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(sidetest::gService->port());
    const QJsonObject fromService{{"type", "1"}, {"avatar", base + "avatar/10001.png"}, {"nickName", "甲"},
                                  {"content", "x"}, {"role", "anchor"}, {"userId", "u"}};
    HalvoLiveMessageLeftCell left;
    left.resize(340, 60);
    left.setCellWidth(340);
    left.setMessage(fromService);
    HalvoLiveMessageRightCell right;
    right.resize(340, 60);
    right.setCellWidth(340);
    right.setMessage(fromService);
    auto shown = [](QLabel* l) { return !l->pixmap().isNull(); };
    ASSERT_TRUE(hvtest::waitUntil([&] { return shown(left.imageView()) && shown(right.imageView()); }, 10000));
    EXPECT_TRUE(left.nameBgBiew()->isHidden());
    EXPECT_FALSE(left.imageView()->isHidden());
    EXPECT_EQ(left.imageView()->pixmap().size(), QSize(36, 36));

    // A local file or another scheme from a peer is never opened; nor is a stale answer
    // shown over the address bound since.
    QTemporaryDir dir;
    // A real, readable PNG: if the cell did open the file address, a picture would appear and the
    // check would fail.
    const QString file = dir.filePath("a.png");
    QImage(8, 8, QImage::Format_RGB32).save(file);
    for (const QString& address : {QUrl::fromLocalFile(file).toString(), QStringLiteral("ftp://127.0.0.1/a.png")}) {
        QJsonObject other = fromService;
        other["avatar"] = base + "avatar/10002.png";  // not cached yet: its answer comes late
        // Both binds happen without the event loop running in between, so the answer to the first
        // address can only arrive once the second one is bound.
        left.setMessage(other);
        QJsonObject m = fromService;
        m["avatar"] = address;
        left.setMessage(m);
        // Nothing signals that a picture was refused, so the check waits a fixed time in which a
        // late answer could still come in.
        hvtest::spin(300);
        EXPECT_FALSE(shown(left.imageView())) << address.toStdString();
    }
}

}  // namespace

namespace {

// A picture server on 127.0.0.1 that counts the connections it gets.
class PictureServer {
public:
    // Encodes one small picture in memory and serves it for whatever path is asked. Port 0 lets
    // the system choose a free port, which url() reads back.
    PictureServer() {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        QBuffer buf(&png_);
        buf.open(QIODevice::WriteOnly);
        image.save(&buf, "PNG");
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            // One newConnection signal can stand for several waiting connections, so they are
            // taken until none is left.
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                // Counted on accept, before any request is read, so even a connection that asks
                // for nothing is noticed.
                ++connections;
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    // The empty line ends the head of the request. Earlier pieces are read and
                    // dropped, since the answer does not depend on them.
                    if (!s->readAll().contains("\r\n\r\n")) return;
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: " +
                             QByteArray::number(png_.size()) + "\r\n\r\n" + png_);
                    // Closes once the written bytes are out, so the picture is sent in full.
                    s->disconnectFromHost();
                });
                // Accepted sockets belong to the server and would otherwise stay until it is
                // destroyed.
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString url(const char* host, const char* path) const {
        return QStringLiteral("http://%1:%2/%3").arg(QLatin1String(host)).arg(server_.serverPort()).arg(QLatin1String(path));
    }
    int connections = 0;

private:
    QTcpServer server_;
    QByteArray png_;
};

// A chat line names any address as its sender's avatar: only the service's own hosts (or the
// configured picture hosts) are ever asked for it.
TEST(ChatService, AvatarsComeOnlyFromTheServicesHosts) {
    sidetest::ensureService();
    const ServiceSettings saved = ServiceSettings::current();
    // The settings are shared by the whole process. The destructor puts the saved ones back on
    // whichever path the test ends, so a changed host list does not leak into later tests.
    struct Restore {
        ServiceSettings s;
        ~Restore() { ServiceSettings::setForTesting(s); }
    } restore{saved};
    PictureServer pictures;
    auto bind = [](HalvoLiveMessageLeftCell& cell, const QString& address) {
        cell.setMessage({{"type", "1"}, {"avatar", address}, {"nickName", "甲"}, {"content", "x"}, {"role", "anchor"},
                         {"userId", "u"}});
    };
    auto shown = [](HalvoLiveMessageLeftCell& c) { return !c.imageView()->pixmap().isNull(); };
    // The query makes this address differ from the plain avatar/10002.png bound in the test above,
    // so a picture kept under that address does not stand in for a new request.
    const QString serviceAvatar =
        QStringLiteral("http://127.0.0.1:%1/avatar/10002.png?fresh=1").arg(sidetest::gService->port());
    struct Case {
        const char* what;
        QStringList avatarHosts;
        QString address;
        bool fetched;
        bool reachesPictureServer;
    };
    const Case cases[] = {
        // The service's addresses name 127.0.0.1: the same host on another port is one of them.
        {"service host, default list", {}, pictures.url("127.0.0.1", "a.png"), true, true},
        {"another host (localhost), default list", {}, pictures.url("localhost", "b.png"), false, false},
        {"configured list that names the host", {"localhost", "127.0.0.1"}, pictures.url("127.0.0.1", "c.png"), true, true},
        {"configured list replaces the service's hosts", {"pictures.example.com"}, serviceAvatar, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from the saved settings each time, so no case inherits the list of the one
        // before.
        ServiceSettings s = saved;
        s.avatarHosts = c.avatarHosts;
        ServiceSettings::setForTesting(s);
        const int before = pictures.connections;
        // A new cell per case holds no picture from the previous one.
        HalvoLiveMessageLeftCell cell;
        cell.resize(340, 60);
        cell.setCellWidth(340);
        bind(cell, c.address);
        if (c.fetched) {
            EXPECT_TRUE(hvtest::waitUntil([&] { return shown(cell); }, 10000));
        } else {
            hvtest::spin(400);
            EXPECT_FALSE(shown(cell));
        }
        // The counter only grows, so a rise since before means this case connected. For the
        // localhost case this shows that no connection was made at all, which an empty picture
        // alone would not prove.
        EXPECT_EQ(pictures.connections > before, c.reachesPictureServer);
    }
}

}  // namespace
