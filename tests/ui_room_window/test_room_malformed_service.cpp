// What a malformed event leaves of the room: nothing. The local service pushes each event of
// the tables below to the real room window over the real engine, then a probe that changes
// nothing compared here; once the probe has been shown, what the room shows must be what it
// showed before. Chat lines of other clients are read the same way, and what they show is
// bounded.
#include "RoomChatPeer.h"
#include "RoomServiceFixture.h"

#include <QElapsedTimer>
#include <QLabel>
#include <cstdio>
#include <ostream>

#include "ui/room/HalvoLiveMessageLeftCell.h"
#include "ui/room/HalvoLiveRightMessagesView.h"
#include "ui/room/HalvoLiveRightView.h"
#include "ui/room/RoomChatMessage.h"
#include "ui/toolkit/QRTHUD.h"

using roomtest::RoomWindowService;

namespace {

// What the room shows, as far as events can change it.
struct Shown {
    qint64 level = 0;
    QString network;  // the header's quality text
    bool banner = false;
    bool live = false;
    bool countdown = false;  // the live start's countdown
    QString layout;  // the layout button's title
    int layouts = 0;
    QString count;  // the participants badge
    bool camera = false, microphone = false;
    QStringList tiles;  // name and place of each tile
    QString name;       // the user's own room name
    bool closed = false, reconnect = false, toast = false;
    QStringList notices;
    bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& s, std::ostream* os) {
    *os << "level " << s.level << " " << s.network.toStdString() << (s.banner ? " banner" : "")
        << (s.live ? " live" : "") << (s.countdown ? " countdown" : "") << " layout " << s.layout.toStdString() << "/" << s.layouts << " count "
        << s.count.toStdString() << " camera " << s.camera << " mic " << s.microphone << " tiles ["
        << s.tiles.join("; ").toStdString() << "] name " << s.name.toStdString() << (s.closed ? " closed" : "")
        << (s.reconnect ? " reconnect" : "") << (s.toast ? " toast" : "") << " notices "
        << s.notices.join(",").toStdString();
}

QJsonObject ok(const QJsonValue& data) { return {{"code", 200}, {"message", "success"}, {"data", data}}; }

class MalformedEvents : public RoomWindowService {
protected:
    // The host in a room of the local service, with the picture, the tiles and good scores.
    HalvoLivingWindowController& joinRoom() {
        auto& c = joinAndOpen(900003, QStringLiteral("777777"), QStringLiteral("主持人"));
        EXPECT_TRUE(hvtest::waitUntil([&] { return !c.layoutList().isEmpty(); }, 20000));
        EXPECT_TRUE(hvtest::waitUntil([&] { return c.isCanDrawLocation() && !c.usersArray().isEmpty(); }, 30000));
        if (!c.usersArray().isEmpty() && !c.usersArray().first().videoEnable) c.livingFootView()->didClickVideoButton();
        EXPECT_TRUE(hvtest::waitUntil([&] { return !c.tiles().isEmpty(); }, 20000));
        EXPECT_TRUE(hvtest::waitUntil([&] { return c.headerView()->shownNetworkLevel() == 0 && !c.networkBadView(); },
                                      20000));
        return c;
    }

    Shown shown() const {
        Shown s;
        HalvoLivingHeadeView* h = c_->headerView();
        s.level = h->shownNetworkLevel();
        s.network = h->roomWiFiLabel()->text();
        s.banner = c_->networkBadView() != nullptr;
        s.live = !h->roomLivingLabel()->isHidden();
        s.countdown = c_->startAnimationWindow() != nullptr;
        s.layout = c_->defaultLayout() >= 0 ? HalvoLivingHeadeView::layoutTitle(c_->defaultLayout()) : QString();
        s.layouts = int(c_->layoutList().size());
        s.count = c_->livingFootView()->userCountLabel()->text();
        s.camera = c_->livingFootView()->isSelectVideo();
        s.microphone = c_->livingFootView()->isSelectAudio();
        for (const UserLocationView* t : c_->tiles())
            s.tiles << QStringLiteral("%1%2 %3,%4 %5x%6")
                           .arg(t->nickName()->text(), t->footView()->isHidden() ? QStringLiteral(" (hidden)") : QString())
                           .arg(t->x())
                           .arg(t->y())
                           .arg(t->width())
                           .arg(t->height());
        s.name = c_->name();
        s.closed = c_->isClosed();
        s.reconnect = c_->reconnectView() != nullptr;
        s.toast = !QRTHUD::shownViews().isEmpty();
        s.notices = notices_;
        return s;
    }

    // The room as it is, then the event, then a probe behind it; the room as it is then.
    // The probe is a name change (the own name is left out of the comparison) or, for the
    // name changes themselves, a good score on the consumer side.
    void expectUnchanged(const char* event, const QJsonValue& data, const std::string& what) {
        SCOPED_TRACE(std::string(event) + " " + what);
        // A toast of an earlier case goes first: it would go in the middle of this one.
        ASSERT_TRUE(hvtest::waitUntil([] { return QRTHUD::shownViews().isEmpty(); }, 10000));
        const bool nameCase = QLatin1String(event) == QLatin1String("onChangeName");
        Shown before = shown();
        push(QString::fromLatin1(event), data);
        ++probes_;
        if (nameCase) {
            const qint64 score = c_->headerView()->consumerScore() == 9 ? 8 : 9;
            push("onConsumerScoreChange", ok(QJsonObject{{"score", score}}));
            ASSERT_TRUE(hvtest::waitUntil([&] { return c_->headerView()->consumerScore() == score; }, 10000));
        } else {
            const QString probe = QStringLiteral("探针%1").arg(probes_);
            push("onChangeName", ok(QJsonObject{{"newName", probe}}));
            ASSERT_TRUE(hvtest::waitUntil([&] { return c_->name() == probe; }, 10000));
            before.name = probe;
        }
        Shown after = shown();
        after.toast = after.toast && !before.toast;
        before.toast = false;
        ASSERT_EQ(before, after);
    }

    // The entry the service lists for this user now, to break one key of at a time.
    QJsonObject ownEntry() const {
        const HVRTCUserHub& u = c_->usersArray().first();
        return QJsonObject{{"sessionId", u.sessionId},
                           {"nickName", u.nickName},
                           {"device", ""},
                           {"isAnchor", u.isAnchor},
                           {"videoEnable", u.videoEnable},
                           {"audioEnable", u.audioEnable},
                           {"isScreenShare", 0},
                           {"enableDrag", u.dragEnable},
                           {"isSelf", u.isSelf},
                           {"location", QJsonObject{{"x", u.location.x}, {"y", u.location.y}, {"w", u.location.w},
                                                    {"h", u.location.h}, {"radius", 0}}},
                           {"width", 0},
                           {"height", 0}};
    }

    int probes_ = 0;
};

}  // namespace

TEST_F(MalformedEvents, ScoresListsLiveStateAndJoinAnswersOfOtherKindsChangeNothing) {
    auto& c = joinRoom();
    ASSERT_FALSE(HasFailure());
    const QJsonObject me = ownEntry();
    auto withKey = [&](const char* key, const QJsonValue& v) {
        QJsonObject e = me;
        e.insert(QLatin1String(key), v);
        return ok(QJsonArray{e});
    };
    auto withLocation = [&](const QJsonValue& v) {
        QJsonObject e = me;
        e.insert("location", v);
        return ok(QJsonArray{e});
    };
    QJsonArray many;
    for (int i = 0; i < 5000; ++i)
        many.append(QJsonObject{{"sessionId", QStringLiteral("p%1").arg(i)}, {"nickName", "n"}, {"videoEnable", 1}});
    many.append(QJsonObject{{"sessionId", "bad"}, {"isSelf", "1"}});

    struct Case {
        const char* event;
        QJsonValue data;
        const char* what;
    };
    const Case cases[] = {
        // A score of another kind, out of its range, or none at all.
        {"onProducerScoreChange", ok(QJsonObject{{"score", "x"}}), "text"},
        {"onConsumerScoreChange", ok(QJsonObject{{"score", "x"}}), "text"},
        {"onProducerScoreChange", ok(QJsonObject{{"score", QJsonValue::Null}}), "null"},
        {"onConsumerScoreChange", ok(QJsonObject{}), "missing"},
        {"onConsumerScoreChange", ok(QJsonObject{{"score", -1}}), "negative"},
        {"onProducerScoreChange", ok(QJsonObject{{"score", 11}}), "above 10"},
        {"onProducerScoreChange", ok(QJsonObject{{"score", 3.5}}), "fraction"},
        {"onConsumerScoreChange", ok(QJsonObject{{"score", QJsonArray{}}}), "array"},
        {"onProducerScoreChange", ok("3"), "data as text"},
        {"onProducerScoreChange", QJsonObject{{"code", "x"}, {"data", QJsonObject{{"score", 1}}}}, "code as text"},
        // Participant lists that are none, or whose entries are not participants.
        {"onLocations", ok("text"), "data text"},
        {"onLocations", ok(5), "data number"},
        {"onLocations", ok(QJsonValue::Null), "data null"},
        {"onLocations", QJsonObject{{"code", 200}}, "data missing"},
        {"onLocations", ok(QJsonArray{1, "x", QJsonValue::Null, true, QJsonArray{}, QJsonObject{}, 1.5e308}),
         "entries of every kind"},
        {"onLocations", ok(QJsonArray{QJsonObject{{"sessionId", 5}, {"nickName", QJsonObject{}}, {"videoEnable", "1"}}}),
         "one entry of wrong kinds"},
        {"onLocations", withKey("videoEnable", "1"), "own camera flag as text"},
        {"onLocations", withKey("nickName", 7), "own name as a number"},
        {"onLocations", withKey("isSelf", QJsonArray{}), "own flag as an array"},
        {"onLocations", withLocation("0,0,1,1"), "location as text"},
        {"onLocations", withLocation(QJsonObject{{"x", "a"}, {"y", 0}, {"w", 1}, {"h", 1}}), "location x as text"},
        {"onLocations", ok(many), "5000 entries and a bad one"},
        // The user is always in the room: a list without the own entry is none.
        {"onLocations", ok(QJsonArray{}), "empty"},
        {"onLocations", ok(QJsonArray{QJsonObject{{"sessionId", "p1"}, {"nickName", "甲"}, {"videoEnable", 1}}}),
         "without the own entry"},
        // Live state: nothing is read but the code, and data, when there, is an object.
        {"onStartLive", QJsonObject{{"code", 200}, {"data", QJsonArray{QJsonArray{}}}}, "data [[]]"},
        {"onStartLive", ok("x"), "data text"},
        {"onStartLive", QJsonObject{{"code", "x"}}, "code text"},
        {"onStartLive", QJsonObject{{"code", 200.5}}, "code fraction"},
        {"onStartLive", QJsonObject{{"message", "m"}}, "no code"},
        // Join answers: a malformed one is no answer (not a failed join, not a new room).
        {"onJoinRoom", QJsonObject{{"code", "x"}, {"message", "m"}}, "code text"},
        {"onJoinRoom", QJsonObject{{"message", "m"}}, "no code"},
        {"onJoinRoom", QJsonObject{{"code", 401}, {"message", 5}}, "refusal with a number as message"},
        {"onJoinRoom", ok("x"), "data text"},
        {"onJoinRoom", QJsonObject{{"code", 200}}, "no data"},
        {"onJoinRoom", ok(QJsonObject{{"layouts", "x"}}), "layouts text"},
        {"onJoinRoom", ok(QJsonObject{{"layouts", QJsonArray{1}}}), "layouts of numbers"},
        {"onJoinRoom", ok(QJsonObject{{"state", "1"}, {"layouts", QJsonArray{QJsonObject{{"name", "a"}, {"type", 1}}}}}),
         "state text"},
        {"onJoinRoom", ok(QJsonObject{{"isLayoutLock", "yes"}}), "lock text"},
        {"onJoinRoom", ok(QJsonObject{{"sendTransportInfo", "x"}}), "transport text"},
        // Room events of their neighbours.
        {"onKick", QJsonObject{{"code", 200}, {"message", 5}}, "message number"},
        {"onLogout", QJsonObject{{"message", QJsonObject{}}}, "message object"},
        {"onRoomShutdown", QJsonObject{{"code", 200}, {"message", QJsonArray{}}}, "message array"},
        {"onChangeAudioEnable", ok(QJsonObject{{"enable", "x"}}), "enable text"},
        {"onChangeAudioEnable", ok("x"), "data text"},
        {"onChangeVideoEnable", ok(QJsonObject{{"self", false}}), "enable missing"},
        {"onChangeVideoEnable", ok(QJsonObject{{"enable", true}, {"self", true}, {"message", 5}}), "message number"},
        {"onLockLayout", ok(QJsonObject{{"isLock", "x"}}), "lock text"},
        {"onLockLayout", ok(QJsonObject{}), "lock missing"},
        {"onChangeName", ok(QJsonObject{{"newName", 5}}), "name number"},
        {"onChangeName", ok(QJsonObject{}), "name missing"},
        {"onChangeName", ok("x"), "data text"},
    };
    for (const Case& k : cases) {
        expectUnchanged(k.event, k.data, k.what);
        if (HasFatalFailure()) return;
    }

    // Once live, malformed stops leave it live.
    push("onStartLive", QJsonObject{{"code", 200}});
    ASSERT_TRUE(hvtest::waitUntil([&] { return !c.headerView()->roomLivingLabel()->isHidden(); }, 10000));
    expectUnchanged("onStopLive", QJsonObject{{"code", 200}, {"data", QJsonArray{QJsonArray{}}}}, "data [[]]");
    expectUnchanged("onStopLive", QJsonObject{{"code", "200x"}}, "code text");
    expectUnchanged("onStopLive", QJsonObject{}, "no code");
    EXPECT_FALSE(c.isClosed());
}

// A list longer than a room shows is cut, not emptied: the user stays in it.
TEST_F(MalformedEvents, ALongListIsCutToTheRoomsBoundWithTheUserInIt) {
    auto& c = joinRoom();
    ASSERT_FALSE(HasFailure());
    QJsonArray many;
    for (int i = 0; i < 5000; ++i)
        many.append(QJsonObject{{"sessionId", QStringLiteral("p%1").arg(i)}, {"nickName", "n"}, {"videoEnable", 1},
                                {"location", QJsonObject{{"x", 0}, {"y", 0}, {"w", 0.1}, {"h", 0.1}}}});
    many.append(ownEntry());
    push("onLocations", ok(many));
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.usersArray().size() > 1; }, 15000));
    EXPECT_EQ(c.usersArray().size(), HVRTCUserHub::kMaxUsers + 1);
    EXPECT_TRUE(c.usersArray().last().isSelf);
    EXPECT_EQ(c.livingFootView()->userCountLabel()->text(), QString::number(HVRTCUserHub::kMaxUsers + 1));
    EXPECT_LE(c.tiles().size(), HalvoLivingWindowController::kMaxTiles);
    EXPECT_TRUE(c.livingFootView()->isSelectVideo());
}

// Room messages of other clients: those whose keys are not texts are not shown; the others
// are shown within bounds, with the role the service's list gives their sender.
TEST_F(MalformedEvents, ChatLinesOfOtherKindsAreLeftOutAndTheRestAreBounded) {
    auto& c = joinRoom();
    ASSERT_FALSE(HasFailure());
    const QString room = QStringLiteral("900003");
    c.addHalvoLiveRightView(2);
    ASSERT_TRUE(c.liveRightView() && c.liveRightView()->messagesView());
    HalvoLiveRightMessagesView* chat = c.liveRightView()->messagesView();
    roomtest::RoomChatPeer peer(QStringLiteral("peer-m"));
    ASSERT_TRUE(peer.enter(room));
    // The first history page replaces the rows: it must not land in the middle of a case.
    ASSERT_TRUE(hvtest::waitUntil([&] { return chat->historyAnswerCount() > 0 && !chat->isLoading(); }, 10000));
    auto rowOf = [&](const QString& content) {
        const auto& rows = chat->msgDataArray();
        for (qsizetype i = rows.size() - 1; i >= 0; --i)
            if (const auto* o = std::get_if<QJsonObject>(&rows[i]); o && o->value("content").toString() == content)
                return int(i);
        return -1;
    };
    // Each case's text goes between two probes: what it added is what the chat shows between
    // them, wherever other rows stand. The probes are this run's own: the room's history may
    // hold the lines of earlier runs.
    const QString run = QString::number(QDateTime::currentMSecsSinceEpoch());
    int probes = 0;
    auto probeText = [&](int n) { return QStringLiteral("探针%1-%2").arg(run).arg(n); };
    // A line the peer's IM client could not send would leave nothing to wait for.
    auto refusedSends = std::make_shared<std::atomic<int>>(0);
    auto counted = [refusedSends](bool sent) {
        if (!sent) ++*refusedSends;
    };
    // The probe comes after the line before it, which on a busy machine may take long to be
    // handed on when it is megabytes long: the limit is for a line that never comes.
    auto sayProbe = [&] {
        const QString probe = probeText(++probes);
        peer.say(room, probe, counted);
        int at = -1;
        EXPECT_TRUE(hvtest::waitUntil([&] { return (at = rowOf(probe)) >= 0; }, 60000))
            << probe.toStdString() << ", sends the peer's IM client refused: " << refusedSends->load();
        return at;
    };
    sayProbe();
    struct Added {
        QList<HalvoLiveRightMessagesView::Row> rows;
        int first = -1;  // the index of the first
    };
    auto say = [&](const QString& text) {
        peer.sayText(room, text, counted);
        const int before = rowOf(probeText(probes));
        const int probe = sayProbe();
        Added added;
        EXPECT_TRUE(before >= 0 && probe > before) << text.left(80).toStdString();
        if (before < 0 || probe <= before) return added;
        added.first = before + 1;
        added.rows = chat->msgDataArray().mid(before + 1, probe - before - 1);
        return added;
    };
    auto line = [](const QJsonObject& o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); };

    const QString refused[] = {
        QStringLiteral("not json"),
        QStringLiteral("[1,2]"),
        line({{"type", "1"}}),
        line({{"type", "1"}, {"nickName", "甲"}, {"content", 5}}),
        line({{"type", "1"}, {"nickName", QJsonObject{}}, {"content", "x"}}),
        line({{"type", "1"}, {"userId", QJsonArray{}}, {"content", "x"}}),
        line({{"type", "1"}, {"role", true}, {"content", "x"}}),
        line({{"type", QJsonArray{}}, {"content", "x"}}),
        line({{"type", "2"}, {"nickName", 5}, {"role", "anchor"}}),
    };
    for (const QString& text : refused) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_TRUE(say(text).rows.isEmpty());
    }

    // Shown, bounded: line breaks collapsed, control characters dropped, the name cut, and
    // no host badge for a sender the list does not name as the host.
    const QString breaks(10000, QLatin1Char('\n'));
    const QString hugeName(1024 * 1024, QChar(u'名'));
    struct Bounded {
        const char* what;
        QJsonObject message;
        QString content, name;
    };
    // Control characters, NUL among them, in a name and a text.
    const QString bell = QStringLiteral("乙") + QChar(0x07) + QChar(0x1b) + QStringLiteral("[31m");
    const QString controls = QStringLiteral("x") + QChar(0) + QStringLiteral("y") + QChar(0x08) + QChar(u'\t') +
                             QStringLiteral("z") + QChar(0x7f);
    const Bounded boundedCases[] = {
        {"only line feeds", {{"type", "1"}, {"nickName", "甲"}, {"content", breaks}, {"role", "assistant"}, {"userId", "u1"}},
         QString(), QStringLiteral("甲")},
        {"line feeds between words",
         {{"type", "1"}, {"nickName", "甲"}, {"content", "a" + breaks + "b\n\n\nc\nd\ne\nf"}, {"userId", "u1"}},
         QStringLiteral("a\nb\nc\nd\ne f"), QStringLiteral("甲")},
        {"a name of 1 MB claiming the host",
         {{"type", "1"}, {"nickName", hugeName}, {"content", "hi"}, {"role", "anchor"}, {"userId", "u2"}},
         QStringLiteral("hi"), QString(RoomChatMessage::kNameLimit, QChar(u'名')) + QChar(RoomChatMessage::kCutMark)},
        {"control characters", {{"type", "1"}, {"nickName", bell}, {"content", controls}, {"userId", "u3"}},
         QStringLiteral("xy z"), QStringLiteral("乙[31m")},
        {"format characters",
         {{"type", "1"}, {"nickName", "\u202e丁\u202c"}, {"content", "\u2067看\u200b这里\u2069"}, {"userId", "u4"}},
         QStringLiteral("看这里"), QStringLiteral("丁")},
    };
    for (const Bounded& k : boundedCases) {
        SCOPED_TRACE(k.what);
        QElapsedTimer took;
        took.start();
        const Added added = say(line(k.message));
        std::printf("[ figures  ] %s: shown with the probe after it in %lld ms\n", k.what,
                    static_cast<long long>(took.elapsed()));
        ASSERT_EQ(added.rows.size(), 1);
        const QJsonObject row = std::get<QJsonObject>(added.rows.first());
        EXPECT_EQ(row.value("content").toString(), k.content);
        EXPECT_EQ(row.value("nickName").toString(), k.name);
        const int index = added.first;
        // At most five lines of the 14-point text, well inside the panel.
        EXPECT_LE(chat->heightOfRow(index), 42 + RoomChatMessage::kContentLines * 24);
        EXPECT_LT(chat->heightOfRow(index), chat->height() / 2);
        chat->msgTableView()->reloadData();
        chat->msgTableView()->scrollRowToVisible(index);
        auto* cell = dynamic_cast<HalvoLiveMessageLeftCell*>(chat->msgTableView()->viewAtRow(index));
        ASSERT_TRUE(cell);
        EXPECT_TRUE(cell->roleImage()->isHidden()) << cell->roleImageName().toStdString();
        EXPECT_LE(cell->nickName()->fontMetrics().horizontalAdvance(cell->nickName()->text()), cell->nickName()->width());
        EXPECT_LE(cell->nickName()->geometry().right(), chat->width());
    }
    c.livingWindow()->grab().save(QStringLiteral("/tmp/shots/RC/room-chat-bounded.png"));

    // The service lists a host: that sender's lines get the host's badge, whatever they claim.
    QJsonArray listed = QJsonArray{ownEntry()};
    listed.append(QJsonObject{{"sessionId", "host-2"}, {"nickName", "丙"}, {"isAnchor", 1}});
    push("onLocations", ok(listed));
    ASSERT_TRUE(hvtest::waitUntil([&] { return c.usersArray().size() == 2; }, 10000));
    const Added added = say(line({{"type", "1"}, {"nickName", "丙"}, {"content", "我是主持人"}, {"role", "assistant"},
                                  {"userId", "host-2"}}));
    ASSERT_EQ(added.rows.size(), 1);
    const int index = added.first;
    chat->msgTableView()->reloadData();
    chat->msgTableView()->scrollRowToVisible(index);
    auto* cell = dynamic_cast<HalvoLiveMessageLeftCell*>(chat->msgTableView()->viewAtRow(index));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->roleImageName(), QStringLiteral("LiveMessageAnchor"));
}
