// LiveIMManager on a layer that is not connected: safe cache names, the profile entries,
// the listener list and the dispatch of incoming messages, the media cache, the pending-
// request file and the conversation list.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <atomic>
#include <memory>

#include "ImTestListener.h"
#include "foundation/UserDefaults.h"
#include "services/ErrorLogManager.h"
#include "services/LiveIMManager.h"
#include "support/TestSupport.h"

namespace {

// The receiver is a peer id for TIM_C2C and a group id for TIM_GROUP; the system messages in these
// tests pass an empty string, because their sender is named inside the element.
TIMMessagePtr message(TIMConversationType type, const QString& receiver, const TIMElemPtr& elem) {
    auto m = std::make_shared<TIMMessage>(type, receiver);
    m->addElem(elem);
    return m;
}

// The type number decides which friend event the manager reports: the dispatch table below expects
// 1 to give "add", 2 "delete" and 3 "pendency", while 5 gives no event of its own.
std::shared_ptr<TIMSNSSystemElem> sns(int type, const QString& user) {
    auto e = std::make_shared<TIMSNSSystemElem>();
    e->type_ = type;
    e->users.push_back({user, QString(), QString()});
    return e;
}

// The bytes are attached to the image itself, so the tests supply the picture content directly.
// The type and both sizes matter, since the manager uses them to decide whether the picture is
// saved at all.
TIMImagePtr image(const QString& uuid, int type, int w, int h, const QByteArray& bytes = "PNG") {
    auto i = std::make_shared<TIMImage>();
    i->uuid = uuid;
    i->type = type;
    i->width = w;
    i->height = h;
    i->setPayload(bytes);
    return i;
}

// Members are built in the order they are declared and destroyed in reverse, so the temporary home
// exists before the manager and outlives it. Since im is built from sdk, sdk has to stay above it.
class LiveIMUnit : public ::testing::Test {
protected:
    // The application log is made on the main thread first, as the program does at launch.
    LiveIMUnit() { ErrorLogManager::sharedManager(); }
    hvtest::TempAppHome home;
    TIMManager sdk;
    LiveIMManager im{sdk};
    QString docs() const { return home.documents(); }
};

// Separators, spaces and control characters turn into underscores and leading dots are dropped, so
// "../../x" becomes ".._.._x" and then "_.._x". A name with nothing left, such as "..", becomes
// "unnamed". Inner dots and non-Latin letters stay.
TEST(LiveIMNames, PeerNamesBecomeOnePathComponent) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"abc123", "abc123"},
        {"../../x", "_.._x"},
        {"..", "unnamed"},
        {"", "unnamed"},
        {"/etc/passwd", "_etc_passwd"},
        {"a\\b", "a_b"},
        {".hidden", "hidden"},
        {"报告 v2.pdf", "报告_v2.pdf"},
        {"nul\x01", "nul_"},
    };
    for (const Case& c : cases) {
        const QString got = LiveIMManager::safeFileName(QString::fromUtf8(c.in));
        EXPECT_EQ(got, QString::fromUtf8(c.out)) << c.in;
        EXPECT_FALSE(got.contains(QLatin1Char('/')));
    }
    // Long names are cut to 120 characters, here from 300.
    EXPECT_EQ(LiveIMManager::safeFileName(QString(300, QLatin1Char('a'))).size(), 120);
    // A relative path keeps its separators, but "." and ".." parts are dropped rather than
    // resolved: "../a/./b/.." gives "a/b", where resolving the last ".." would have given "a". A
    // path made of nothing else falls back to "unnamed".
    EXPECT_EQ(LiveIMManager::safeRelativePath(QStringLiteral("../a/./b/..")), QStringLiteral("a/b"));
    EXPECT_EQ(LiveIMManager::safeRelativePath(QStringLiteral("../..")), QStringLiteral("unnamed"));
}

// The gender entry does not use the record's own numbers: sex 1, as a number or as text, becomes
// 2, and the other values tried here, including null, a missing key and unreadable text, become 1.
TEST(LiveIMProfile, EntriesFromTheUserRecord) {
    const QString gender = QLatin1String(TIMProfileTypeKey_Gender);
    struct Case {
        QJsonValue sex;
        int gender;
    } cases[] = {{QStringLiteral("1"), 2}, {1, 2}, {QStringLiteral("2"), 1}, {0, 1}, {QJsonValue::Null, 1},
                 {QJsonValue::Undefined, 1}, {QStringLiteral("x"), 1}};
    for (const Case& c : cases) {
        QJsonObject info{{QStringLiteral("userId"), 7}};
        // The Undefined row stands for a record without the key, so the key is left out here
        // instead of being stored with some value.
        if (!c.sex.isUndefined()) info.insert(QStringLiteral("sex"), c.sex);
        auto e = LiveIMManager::profileEntries(info);
        EXPECT_EQ(e.at(gender).toInt(), c.gender) << QJsonDocument(info).toJson().constData();
    }
    auto e = LiveIMManager::profileEntries({{QStringLiteral("avatar"), QJsonValue::Null},
                                            {QStringLiteral("nickName"), QStringLiteral("小明")}});
    // The set of entries does not depend on what the record holds: two keys, one of them null,
    // still give nine entries, with the absent ones filled by defaults.
    EXPECT_EQ(e.size(), 9u);
    // The user id is carried as bytes. A missing one becomes "0", and a textual one such as "u9"
    // below passes through unchanged.
    EXPECT_EQ(e.at(QStringLiteral("Tag_Profile_Custom_UserId")).toByteArray(), QByteArray("0"));
    EXPECT_EQ(e.at(QLatin1String(TIMProfileTypeKey_FaceUrl)).toString(), QString());
    EXPECT_EQ(e.at(QStringLiteral("Tag_Profile_Custom_Area")).toString(), QString());
    EXPECT_EQ(e.at(QLatin1String(TIMProfileTypeKey_Nick)).toString(), QStringLiteral("小明"));
    EXPECT_EQ(e.at(QLatin1String(TIMProfileTypeKey_AllowType)).toInt(), 1);
    e = LiveIMManager::profileEntries({{QStringLiteral("userId"), QStringLiteral("u9")}});
    EXPECT_EQ(e.at(QStringLiteral("Tag_Profile_Custom_UserId")).toByteArray(), QByteArray("u9"));
}

// The first call makes the identifier and stores it in the user defaults; the second has to return
// the same one. QUuid::fromString gives a null UUID for malformed text, so the first check also
// proves the format.
TEST_F(LiveIMUnit, GuestIdentityIsRandomPerInstallationAndKept) {
    const QString id = im.GetHardwareSerialNumber();
    EXPECT_EQ(QUuid::fromString(id).isNull(), false) << id.toStdString();
    EXPECT_EQ(im.GetHardwareSerialNumber(), id);
    EXPECT_EQ(UserDefaults::standard().stringForKey(QLatin1String(LiveIMManager::kGuestIdentifierKey)), id);
}

TEST_F(LiveIMUnit, ListenersAreHeldOnceAndACallMayChangeTheList) {
    auto a = std::make_shared<RecordingListener>();
    auto b = std::make_shared<RecordingListener>();
    im.addIMListener(a);
    im.addIMListener(a);
    // Null is ignored by both add and remove, and adding a twice keeps one entry, so the count
    // stays at 1.
    im.addIMListener(nullptr);
    im.removeIMListener(nullptr);
    EXPECT_EQ(im.listenerCount(), 1);

    // A listener that removes itself and adds b while it is being called.
    struct SelfRemoving : LiveIMListener {
        LiveIMManager* im = nullptr;
        // Setting self to the object's own shared pointer makes a reference cycle, which keeps the
        // listener alive after it has been removed from the manager. The test has to break the
        // cycle itself at the end.
        std::shared_ptr<LiveIMListener> self, other;
        std::atomic<int> calls{0};
        void onReceiveNetworkConnect() override {
            ++calls;
            // The list is changed from inside the manager's own dispatch. That works because the
            // dispatch walks a copy, so neither the removal nor the addition disturbs the round in
            // progress.
            im->removeIMListener(self);
            im->addIMListener(other);
        }
    };
    auto r = std::make_shared<SelfRemoving>();
    r->im = &im;
    r->self = r;
    r->other = b;
    im.addIMListener(r);
    im.onConnSucc();
    EXPECT_EQ(r->calls.load(), 1);
    EXPECT_EQ(a->take(), QStringList{QStringLiteral("up")});
    EXPECT_TRUE(b->take().isEmpty());  // added during the dispatch: not in its copy
    // The second event shows that the changes did reach the real list: b now hears it, and the
    // removed listener stays at one call.
    im.onDisconnect(9508, QString());
    EXPECT_EQ(a->take(), QStringList{QStringLiteral("down")});
    EXPECT_EQ(b->take(), QStringList{QStringLiteral("down")});
    EXPECT_EQ(r->calls.load(), 1);
    // Dropping the self reference ends the cycle; without this the listener would never be freed.
    r->self.reset();
}

// A system message is reported twice when its element has an operation of its own, the specific
// event first and then "system". A group message carries its receiver in the event, even for a
// room that was never entered here.
TEST_F(LiveIMUnit, IncomingMessagesGoToTheirOperations) {
    auto l = std::make_shared<RecordingListener>();
    im.addIMListener(l);
    auto text = std::make_shared<TIMTextElem>();
    text->setText(QStringLiteral("hi"));
    auto profile = std::make_shared<TIMProfileSystemElem>();
    profile->fromUser = QStringLiteral("p1");
    struct Case {
        TIMMessagePtr msg;
        QStringList events;
    } cases[] = {
        {message(TIM_GROUP, QStringLiteral("otherRoom"), text), {QStringLiteral("room:otherRoom")}},
        {message(TIM_SYSTEM, QString(), sns(1, QStringLiteral("u"))), {QStringLiteral("add"), QStringLiteral("system")}},
        {message(TIM_SYSTEM, QString(), sns(2, QStringLiteral("u"))), {QStringLiteral("delete"), QStringLiteral("system")}},
        {message(TIM_SYSTEM, QString(), sns(3, QStringLiteral("u"))), {QStringLiteral("pendency"), QStringLiteral("system")}},
        {message(TIM_SYSTEM, QString(), sns(5, QStringLiteral("u"))), {QStringLiteral("system")}},
        {message(TIM_SYSTEM, QString(), profile), {QStringLiteral("profile"), QStringLiteral("system")}},
        {message(TIM_C2C, QStringLiteral("peer"), text), {QStringLiteral("p2p")}},
    };
    for (const Case& c : cases) {
        // Rows are delivered one at a time, and take() empties the recorder, so events from one
        // row cannot be counted in the next.
        im.onNewMessage({c.msg});
        EXPECT_EQ(l->take(), c.events) << c.events.join(QLatin1Char(',')).toStdString();
    }
    // An empty batch is accepted and reports nothing.
    im.onNewMessage({});
    EXPECT_TRUE(l->take().isEmpty());
    // A one-to-one text saves nothing.
    EXPECT_FALSE(QFileInfo::exists(docs() + QStringLiteral("/ZOKImage")));
    EXPECT_FALSE(QFileInfo::exists(docs() + QStringLiteral("/ZOKFile")));
}

TEST_F(LiveIMUnit, FriendRequestDropsTheCachedConversation) {
    // Entering a chat with a peer who has sent nothing puts a conversation in the untalked list. A
    // friend request (type 3) from the same user must then remove it, before onNewMessage returns.
    im.enterPerson(QStringLiteral("asker"), [](bool) {});
    ASSERT_EQ(im.noTalkConversationArray().size(), 1u);
    im.onNewMessage({message(TIM_SYSTEM, QString(), sns(3, QStringLiteral("asker")))});
    EXPECT_TRUE(im.noTalkConversationArray().empty());
}

TEST_F(LiveIMUnit, ReceivedMediaAreSavedUnderSafeNamesInsideTheCache) {
    auto l = std::make_shared<RecordingListener>();
    im.addIMListener(l);
    // A picture whose uuid tries to leave the cache folder.
    auto ie = std::make_shared<TIMImageElem>();
    ie->imageList.push_back(image(QStringLiteral("../../x"), 1, 2, 2, "picture"));
    im.onNewMessage({message(TIM_C2C, QStringLiteral("peer"), ie)});
    const QString imageDir = docs() + QStringLiteral("/ZOKImage");
    // The event is delivered without waiting for the picture to be written, so the file has to be
    // polled for. The uuid goes through the same naming rule as above: "../../x" becomes "_.._x",
    // plus the extension.
    ASSERT_TRUE(hvtest::waitUntil([&] { return QFileInfo::exists(imageDir + QStringLiteral("/_.._x.png")); }, 10000));
    // This is where the raw uuid would have led: two levels up from ZOKImage is the parent of the
    // documents folder.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(docs()).absolutePath() + QStringLiteral("/x.png")));
    // The lookup takes the raw uuid, so it has to apply the same renaming as the save or it would
    // miss the file.
    EXPECT_TRUE(im.imageMsgIsSave(QStringLiteral("../../x")));
    EXPECT_EQ(l->take(), QStringList{QStringLiteral("p2p")});

    // A file whose name tries the same; the uuid up to its first '.' names the folder.
    auto fe = std::make_shared<TIMFileElem>();
    fe->setUuid(QStringLiteral("f00d.tail"));
    fe->setFilename(QStringLiteral("../../evil.sh"));
    fe->setPayload("echo");
    // -1 means the callback has not run yet; afterwards the value is 0 or 1. The callback writes
    // to this local by reference, so the test has to wait for it before going on.
    std::atomic<int> ok{-1};
    im.saveFileMsg(fe, [&](bool r) { ok = r; });
    ASSERT_TRUE(hvtest::waitUntil([&] { return ok.load() >= 0; }, 10000));
    EXPECT_EQ(ok.load(), 1);
    EXPECT_TRUE(QFileInfo::exists(docs() + QStringLiteral("/ZOKFile/f00d/_.._evil.sh")));
    // The lookup is given the folder name, "f00d", and not the full uuid "f00d.tail".
    EXPECT_TRUE(im.fileMsgIsSave(QStringLiteral("f00d")));
    EXPECT_FALSE(QFileInfo::exists(docs() + QStringLiteral("/evil.sh")));

    auto noDot = std::make_shared<TIMFileElem>();
    // With no dot in the uuid, the whole of it names the folder.
    noDot->setUuid(QStringLiteral("wholeuuid"));
    noDot->setFilename(QStringLiteral("a.txt"));
    noDot->setPayload("a");
    // Without this reset the wait would end at once on the result of the previous save.
    ok = -1;
    im.saveFileMsg(noDot, [&](bool r) { ok = r; });
    ASSERT_TRUE(hvtest::waitUntil([&] { return ok.load() >= 0; }, 10000));
    EXPECT_TRUE(QFileInfo::exists(docs() + QStringLiteral("/ZOKFile/wholeuuid/a.txt")));

    auto sound = std::make_shared<TIMSoundElem>();
    sound->setUuid(QStringLiteral("s/1"));
    sound->setPayload("mp3");
    ok = -1;
    im.saveAudioSound(sound, [&](bool r) { ok = r; });
    ASSERT_TRUE(hvtest::waitUntil([&] { return ok.load() >= 0; }, 10000));
    EXPECT_TRUE(im.AudioSoundIsSave(QStringLiteral("s/1")));
    EXPECT_TRUE(QFileInfo::exists(docs() + QStringLiteral("/ZOKSound/s_1.mp3")));

    // Over the cap: refused, nothing written.
    auto big = std::make_shared<TIMSoundElem>();
    big->setUuid(QStringLiteral("big"));
    // One byte more than the limit is the smallest payload that must be refused. The refusal still
    // reaches the callback, as false, so a caller waiting for an answer is not left hanging.
    big->setPayload(QByteArray(int(LiveIMManager::kMaxCachedMediaBytes) + 1, 'x'));
    ok = -1;
    im.saveAudioSound(big, [&](bool r) { ok = r; });
    ASSERT_TRUE(hvtest::waitUntil([&] { return ok.load() >= 0; }, 10000));
    EXPECT_EQ(ok.load(), 0);
    EXPECT_FALSE(im.AudioSoundIsSave(QStringLiteral("big")));
    EXPECT_FALSE(im.jumpToFile(QStringLiteral("missing")));
}

// Of the five pictures only a and e qualify: b has no width, c has no height and d is of type 2
// instead of 1.
TEST_F(LiveIMUnit, OnlyOriginalPicturesWithASizeAreDownloaded) {
    auto ie = std::make_shared<TIMImageElem>();
    ie->imageList = {image(QStringLiteral("a"), 1, 10, 10), image(QStringLiteral("b"), 1, 0, 10),
                     image(QStringLiteral("c"), 1, 10, 0), image(QStringLiteral("d"), 2, 10, 10),
                     image(QStringLiteral("e"), 1, 5, 5)};
    std::atomic<int> calls{0};
    // A success adds 1 and a failure 100, so a total of exactly 2 means two successes and no
    // failure. It also shows that the skipped pictures make no call at all.
    im.saveImageMsg(ie, [&](bool ok) { calls += ok ? 1 : 100; });
    ASSERT_TRUE(hvtest::waitUntil([&] { return calls.load() >= 2; }, 10000));
    // The wait ends as soon as two calls have arrived; this extra time lets a late third one show
    // up before the count is checked.
    hvtest::spin(50);
    EXPECT_EQ(calls.load(), 2);
    // Sorting by name makes the comparison independent of which save finished first.
    const QStringList files = QDir(im.getBaseImagePath()).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files, (QStringList{QStringLiteral("a.png"), QStringLiteral("e.png")}));
}

TEST_F(LiveIMUnit, PendingRequestFileKeepsTheNewestFirst) {
    // Asking for the path also creates the file, empty, and an empty file reads as an empty list.
    const QString path = im.getSavePath();
    EXPECT_EQ(path, docs() + QStringLiteral("/FriendPendency.plist"));
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_TRUE(im.getSaveFriendPendency().isEmpty());
    // Deleting from an empty store answers NO and writes nothing.
    EXPECT_FALSE(im.deleteFriendPendency(QStringLiteral("a")));
    EXPECT_EQ(QFileInfo(path).size(), 0);

    im.saveFriendPendencyIsAgree({{QStringLiteral("identifier"), QStringLiteral("a")},
                                  {QStringLiteral("addWording"), QStringLiteral("hi")}},
                                 true);
    im.saveFriendPendencyIsAgree({{QStringLiteral("identifier"), QStringLiteral("b")},
                                  {QStringLiteral("nickname"), QJsonValue::Null}},
                                 false);
    // Saving an identifier that is already stored replaces its record and moves it to the front.
    // The old record is not merged: the wording "hi" is gone, and isAgree reads 3 for the new
    // answer of false.
    im.saveFriendPendencyIsAgree({{QStringLiteral("identifier"), QStringLiteral("a")}}, false);
    QJsonArray list = im.getSaveFriendPendency();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].toObject().value(QStringLiteral("identifier")).toString(), QStringLiteral("a"));
    EXPECT_EQ(list[0].toObject().value(QStringLiteral("isAgree")).toInt(), 3);
    EXPECT_EQ(list[0].toObject().value(QStringLiteral("addWording")).toString(), QString());
    EXPECT_EQ(list[1].toObject().value(QStringLiteral("identifier")).toString(), QStringLiteral("b"));
    EXPECT_EQ(list[1].toObject().value(QStringLiteral("nickname")).toString(), QString());

    EXPECT_TRUE(im.deleteFriendPendency(QStringLiteral("a")));
    // The result tells whether something was removed, so an unknown identifier gives false and
    // leaves b in place.
    EXPECT_FALSE(im.deleteFriendPendency(QStringLiteral("zzz")));
    list = im.getSaveFriendPendency();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].toObject().value(QStringLiteral("identifier")).toString(), QStringLiteral("b"));

    // A file that is not an array counts as empty.
    QFile f(path);
    // Opening for writing truncates the file, so the stored list is fully replaced by this valid
    // JSON object.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{\"identifier\":\"x\"}");
    f.close();
    EXPECT_TRUE(im.getSaveFriendPendency().isEmpty());
}

TEST_F(LiveIMUnit, ConversationListPutsOwnAndUntalkedConversationsFirst) {
    const QString own = im.GetHardwareSerialNumber();
    auto text = std::make_shared<TIMTextElem>();
    text->setText(QStringLiteral("x"));
    // These messages go in through the SDK layer and not through onNewMessage, so the test has to
    // wait for them to reach the manager. The group message then counts neither as a conversation
    // nor as unread.
    sdk.deliverForTesting({message(TIM_C2C, QStringLiteral("talked"), text), message(TIM_GROUP, QStringLiteral("g"), text)});
    ASSERT_TRUE(hvtest::waitUntil([&] { return im.hasConversation(QStringLiteral("talked")); }, 10000));
    EXPECT_FALSE(im.hasConversation(QStringLiteral("g")));
    EXPECT_EQ(im.getTotleUnReadMsgCount(), 1);

    im.enterPerson(QStringLiteral("new"), [](bool) {});
    // Entering the same peer a second time must not add a second conversation.
    im.enterPerson(QStringLiteral("new"), [](bool) {});
    ASSERT_EQ(im.noTalkConversationArray().size(), 1u);
    std::vector<TIMConversationPtr> got;
    // The callback runs before the call returns, which is why got can be read on the next lines.
    im.getConversationListCallBack([&](std::vector<TIMConversationPtr> l) { got = std::move(l); });
    QStringList receivers;
    for (const auto& c : got) receivers << c->getReceiver();
    EXPECT_EQ(receivers, (QStringList{own, QStringLiteral("new"), QStringLiteral("talked")}));
    // Fetching the list also empties the untalked conversations, so "new" is handed out once.
    EXPECT_TRUE(im.noTalkConversationArray().empty());

    // With a conversation with oneself already listed, it is not added again.
    sdk.deliverForTesting({message(TIM_C2C, own, text)});
    ASSERT_TRUE(hvtest::waitUntil([&] { return im.hasConversation(own); }, 10000));
    im.getConversationListCallBack([&](std::vector<TIMConversationPtr> l) { got = std::move(l); });
    receivers.clear();
    for (const auto& c : got) receivers << c->getReceiver();
    EXPECT_EQ(receivers.count(own), 1);
    // The two left are the own conversation and "talked"; "new" was cleared by the first fetch and
    // never exchanged a message.
    EXPECT_EQ(receivers.size(), 2);

    im.removeCachedConversation(QStringLiteral("talked"));
    EXPECT_FALSE(im.hasConversation(QStringLiteral("talked")));
}

TEST_F(LiveIMUnit, InvitationCarriesTheSevenValues) {
    // Each argument is a different letter, so a swapped pair would show: the first is the title,
    // the fourth the password and the seventh the type. Unparsable output would give an empty
    // object and fail the size check.
    const QJsonObject o = QJsonDocument::fromJson(LiveIMManager::roomShareInvite(
        QStringLiteral("t"), QStringLiteral("d"), QStringLiteral("r"), QStringLiteral("p"), QStringLiteral("s"),
        QStringLiteral("l"), QStringLiteral("y"))).object();
    EXPECT_EQ(o.size(), 7);
    EXPECT_EQ(o.value(QStringLiteral("_hTitle")).toString(), QStringLiteral("t"));
    EXPECT_EQ(o.value(QStringLiteral("_hPassword")).toString(), QStringLiteral("p"));
    EXPECT_EQ(o.value(QStringLiteral("_hType")).toString(), QStringLiteral("y"));
}

}  // namespace
