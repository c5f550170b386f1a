/*
 * Turns the public IM calls into work for one ImCore, which each TIMManager creates along with the
 * queue it uses. Group and friendship calls share one path: lock the weak core pointer, build a
 * JSON object whose op names the operation, and pass it to request() with a handler from reply(),
 * which picks succ or fail and lets the answer be converted into result structs. Conversations are
 * light handles made of a type and a receiver. They and the two sub-managers hold the core weakly,
 * so a call made after it is gone returns at once and runs neither callback.
 */
#include "platform/imsdk/TIMManager.h"

#include "foundation/Dispatch.h"
#include "foundation/Json.h"
#include "platform/imsdk/ImCore.h"

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>

namespace {

// Runs a reply on the layer's thread: a refusal goes to fail, a success to ok(reply).
ImCore::Reply reply(std::function<void(const QJsonObject&)> ok, TIMFail fail) {
    // Both handlers are moved into the returned closure, so they live as long as the pending
    // request keeps it. One reply runs at most one of them, and an empty handler is skipped.
    return [ok = std::move(ok), fail = std::move(fail)](int code, const QString& desc, const QJsonObject& r) {
        // Zero is the only success code; on a refusal the reply object itself is not passed on,
        // just the code and its text.
        if (code != 0) {
            if (fail) fail(code, desc);
            return;
        }
        if (ok) ok(r);
    };
}

// A request on a manager that is gone: nothing can answer it.
template <typename Core>
bool alive(const Core& c) {
    return c != nullptr;
}

QJsonArray toArray(const QStringList& l) { return QJsonArray::fromStringList(l); }

// The fields are filled by position, so this order must match TIMFriendResult. The resultCode
// belongs to one user and is separate from the code that reply() tests: succ can receive entries
// whose own code is not 0.
TIMFriendResult friendResult(const QJsonObject& o) {
    return {json::str(o, QStringLiteral("identifier")), int(json::integer(o, QStringLiteral("resultCode"))),
            json::str(o, QStringLiteral("resultInfo"))};
}

}  // namespace

// --- TIMConversation ----------------------------------------------------------------------

TIMConversation::TIMConversation(TIMConversationType type, const QString& receiver, std::weak_ptr<ImCore> core)
    : type_(type), receiver_(receiver), core_(std::move(core)) {}

void TIMConversation::sendMessage(const TIMMessagePtr& msg, TIMSucc succ, TIMFail fail) {
    if (auto c = core_.lock()) c->sendMessage(type_, receiver_, msg, std::move(succ), std::move(fail));
}

// Pages backwards through the stored messages. With m1 to m5 stored, last = m4 and count = 2, the
// reversed list is m5, m4, m3, m2, m1: m5 is passed over, m4 is matched and left out, and m3 and
// m2 are returned.
void TIMConversation::getMessage(int count, const TIMMessagePtr& last,
                                 std::function<void(std::vector<TIMMessagePtr>)> succ, TIMFail fail) {
    auto c = core_.lock();
    if (!c) return;
    const int type = type_;
    const QString receiver = receiver_;
    // The task holds the core strongly and has its own copies of type and receiver, because this
    // conversation object may be destroyed before the task runs.
    c->post([c, type, receiver, count, last, succ = std::move(succ)] {
        std::vector<TIMMessagePtr> all = c->messages(type, receiver);
        // The store's order ends with the newest message, as getLastMsg also relies on, so
        // reversing puts the newest first.
        std::reverse(all.begin(), all.end());
        std::vector<TIMMessagePtr> out;
        // A null last means the first page, which begins with the newest message.
        bool started = !last;
        for (const auto& m : all) {
            if (!started) {
                // The same message may be held as another object, so equal ids count as a match
                // too. Empty ids are excluded, or two messages without an id would be taken for
                // the same one. If last is not found at all, the result is an empty list.
                started = m == last || (!last->msgId().isEmpty() && m->msgId() == last->msgId());
                continue;
            }
            // Tested before adding, so a count of zero or less gives an empty list.
            if (int(out.size()) >= count) break;
            out.push_back(m);
        }
        if (succ) succ(out);
    });
}

// Asks the core directly on the caller's thread instead of posting, since the number is the return
// value. A core that is gone counts as no unread messages.
int TIMConversation::getUnReadMessageNum() const {
    auto c = core_.lock();
    return c ? c->unread(type_, receiver_) : 0;
}

// Null means either that the conversation has no stored messages or that the core is gone.
TIMMessagePtr TIMConversation::getLastMsg() const {
    auto c = core_.lock();
    if (!c) return nullptr;
    auto msgs = c->messages(type_, receiver_);
    return msgs.empty() ? nullptr : msgs.back();
}

// The message argument does not limit what is marked: markRead gets just the type and receiver.
// succ runs in the same task, after the marking.
void TIMConversation::setReadMessage(const TIMMessagePtr&, TIMSucc succ, TIMFail) {
    auto c = core_.lock();
    if (!c) return;
    const int type = type_;
    const QString receiver = receiver_;
    c->post([c, type, receiver, succ = std::move(succ)] {
        c->markRead(type, receiver);
        if (succ) succ();
    });
}

// --- TIMManager ---------------------------------------------------------------------------

TIMManager& TIMManager::sharedInstance() {
    // The first caller creates the instance, and C++ guarantees that this happens once even with
    // concurrent callers. It is not deleted, so its destructor does not run at exit.
    static TIMManager* instance = new TIMManager;  // lives to the end of the process
    return *instance;
}

// The queue must exist first because the core receives a raw pointer to it. The sub-managers come
// last, as they take weak references to the finished core.
TIMManager::TIMManager() : queue_(std::make_unique<DispatchQueue>(QStringLiteral("im.sdk"))) {
    core_ = std::make_shared<ImCore>(queue_.get());
    group_ = std::make_unique<TIMGroupManager>(core_);
    friendship_ = std::make_unique<TIMFriendshipManager>(core_);
}

TIMManager::~TIMManager() {
    // The core stops using the queue before the queue goes: tasks left over run, then the
    // thread is joined.
    core_->shutdown();
    // Drops this manager's reference only; a posted task or a caller of core() may hold another.
    // Weak holders find the core gone once the last strong reference is released.
    core_.reset();
    queue_.reset();
}

// Takes just connListener from the config and returns 0 in every case. User settings go through
// setUserConfig instead.
int TIMManager::initSdk(const TIMSdkConfig& config) {
    core_->setConnListener(config.connListener);
    return 0;
}

void TIMManager::addMessageListener(TIMMessageListener* listener) { core_->addMessageListener(listener); }

void TIMManager::reconnectNow() { core_->reconnectNow(); }
int TIMManager::spreadDelayMs(int delayMs) { return ImCore::spreadDelayMs(delayMs); }
void TIMManager::removeMessageListener(TIMMessageListener* listener) { core_->removeMessageListener(listener); }
void TIMManager::setUserConfig(const TIMUserConfig& config) { core_->setUserConfig(config); }
int TIMManager::getLoginStatus() const { return core_->loginStatus(); }
QString TIMManager::getLoginUser() const { return core_->loginUser(); }

// Passes no signature, unlike login(); the core has to supply the credentials for this identifier
// itself.
void TIMManager::autoLogin(const QString& identifier, TIMSucc succ, TIMFail fail) {
    core_->autoLogin(identifier, std::move(succ), std::move(fail));
}

void TIMManager::login(const TIMLoginParam& param, TIMSucc succ, TIMFail fail) {
    core_->login(param.identifier, param.userSig, std::move(succ), std::move(fail));
}

void TIMManager::logout(TIMSucc succ, TIMFail fail) { core_->logout(std::move(succ), std::move(fail)); }

// Builds a new handle on each call without checking that the conversation exists. Two calls with
// the same arguments give different pointers, so compare type and receiver rather than pointers.
TIMConversationPtr TIMManager::getConversation(TIMConversationType type, const QString& receiver) {
    return std::make_shared<TIMConversation>(type, receiver, core_);
}

std::vector<TIMConversationPtr> TIMManager::getConversationList() const {
    std::vector<TIMConversationPtr> out;
    // The core's keys carry the type in a form that needs a cast back to the enum; each key
    // becomes a fresh handle, as in getConversation().
    for (const auto& [type, receiver] : core_->conversationKeys())
        out.push_back(std::make_shared<TIMConversation>(TIMConversationType(type), receiver, core_));
    return out;
}

bool TIMManager::deleteConversation(TIMConversationType type, const QString& receiver) {
    return core_->removeConversation(type, receiver);
}

// The reference points into this manager and must not be used after the manager is destroyed.
TIMGroupManager& TIMManager::groupManager() { return *group_; }
TIMFriendshipManager& TIMManager::friendshipManager() { return *friendship_; }
void TIMManager::runOnCallbackThread(std::function<void()> fn) { core_->post(std::move(fn)); }
bool TIMManager::isCallbackThread() const { return core_->isCurrent(); }

// The task owns copies of the message pointers and a strong reference to the core, so the caller's
// vector may go away before delivery.
void TIMManager::deliverForTesting(const std::vector<TIMMessagePtr>& msgs) {
    std::shared_ptr<ImCore> core = core_;
    core_->post([core, msgs] { core->deliver(msgs); });
}

// --- TIMGroupManager ----------------------------------------------------------------------

TIMGroupManager& TIMGroupManager::sharedInstance() { return TIMManager::sharedInstance().groupManager(); }

void TIMGroupManager::joinGroup(const QString& group, const QString& msg, TIMSucc succ, TIMFail fail) {
    // The local strong reference keeps the core alive until this call returns, even if the manager
    // is destroyed on another thread meanwhile.
    auto c = core_.lock();
    if (!alive(c)) return;
    // succ takes no data, so a small lambda drops the reply object to fit the handler type that
    // reply() expects.
    c->request({{QStringLiteral("op"), QStringLiteral("joinGroup")}, {QStringLiteral("groupId"), group},
                {QStringLiteral("msg"), msg}},
               reply([succ](const QJsonObject&) { if (succ) succ(); }, std::move(fail)));
}

void TIMGroupManager::createGroup(const TIMCreateGroupInfo& info, std::function<void(const QString&)> succ,
                                  TIMFail fail) {
    auto c = core_.lock();
    if (!alive(c)) return;
    QJsonObject req{{QStringLiteral("op"), QStringLiteral("createGroup")}, {QStringLiteral("type"), info.groupType}};
    // An empty id or name is left out of the request altogether rather than sent as an empty
    // string.
    if (!info.group.isEmpty()) req.insert(QStringLiteral("groupId"), info.group);
    if (!info.groupName.isEmpty()) req.insert(QStringLiteral("name"), info.groupName);
    // The id is read from the reply, not from info, so the caller also learns it when it did not
    // choose one.
    c->request(req, reply([succ](const QJsonObject& r) { if (succ) succ(json::str(r, QStringLiteral("groupId"))); },
                          std::move(fail)));
}

void TIMGroupManager::quitGroup(const QString& group, TIMSucc succ, TIMFail fail) {
    auto c = core_.lock();
    if (!alive(c)) return;
    c->request({{QStringLiteral("op"), QStringLiteral("quitGroup")}, {QStringLiteral("groupId"), group}},
               reply([succ](const QJsonObject&) { if (succ) succ(); }, std::move(fail)));
}

void TIMGroupManager::deleteGroup(const QString& group, TIMSucc succ, TIMFail fail) {
    auto c = core_.lock();
    if (!alive(c)) return;
    c->request({{QStringLiteral("op"), QStringLiteral("deleteGroup")}, {QStringLiteral("groupId"), group}},
               reply([succ](const QJsonObject&) { if (succ) succ(); }, std::move(fail)));
}

// An empty group array still leads to succ, with an empty list.
void TIMGroupManager::getGroupList(std::function<void(std::vector<TIMGroupInfo>)> succ, TIMFail fail) {
    auto c = core_.lock();
    if (!alive(c)) return;
    c->request({{QStringLiteral("op"), QStringLiteral("getGroupList")}}, reply([succ](const QJsonObject& r) {
                   std::vector<TIMGroupInfo> out;
                   for (const QJsonValue& v : json::array(r, QStringLiteral("groups"))) {
                       const QJsonObject g = json::toObject(v);
                       // Filled by position: id, name, type, in the order of TIMGroupInfo's
                       // fields.
                       out.push_back({json::str(g, QStringLiteral("groupId")), json::str(g, QStringLiteral("name")),
                                      json::str(g, QStringLiteral("type"))});
                   }
                   if (succ) succ(out);
               }, std::move(fail)));
}

// --- TIMFriendshipManager -----------------------------------------------------------------

TIMFriendshipManager& TIMFriendshipManager::sharedInstance() { return TIMManager::sharedInstance().friendshipManager(); }

// Translates the key names into the service's JSON fields. A nickname "A" plus
// Tag_Profile_Custom_x = 3 becomes {nick: "A", custom: {Tag_Profile_Custom_x: 3}}. A key that
// matches no branch is dropped without an error.
void TIMFriendshipManager::modifySelfProfile(const std::map<QString, QVariant>& values, TIMSucc succ, TIMFail fail) {
    auto c = core_.lock();
    if (!alive(c)) return;
    QJsonObject profile, custom;
    for (const auto& [key, v] : values) {
        if (key == QLatin1String(TIMProfileTypeKey_Nick)) {
            profile.insert(QStringLiteral("nick"), v.toString());
        } else if (key == QLatin1String(TIMProfileTypeKey_FaceUrl)) {
            profile.insert(QStringLiteral("faceUrl"), v.toString());
        } else if (key == QLatin1String(TIMProfileTypeKey_Gender)) {
            // QVariant::toInt gives 0 for a value it cannot convert, so such a value is sent as 0.
            profile.insert(QStringLiteral("gender"), v.toInt());
        } else if (key == QLatin1String(TIMProfileTypeKey_AllowType)) {
            profile.insert(QStringLiteral("allowType"), v.toInt());
        } else if (key.startsWith(QLatin1String("Tag_Profile_Custom_"))) {
            // The value's stored type decides its JSON form: bytes are read as UTF-8 text, int and
            // 64-bit signed values stay numbers, and the rest become text. So int 7 is sent as 7,
            // but bool true as "true".
            if (v.typeId() == QMetaType::QByteArray)
                custom.insert(key, QString::fromUtf8(v.toByteArray()));
            else if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong)
                custom.insert(key, v.toLongLong());
            else
                custom.insert(key, v.toString());
        }
    }
    // Custom fields keep their full key and sit in a nested object, which is added only when there
    // is at least one. The request goes out even if the profile stays empty.
    if (!custom.isEmpty()) profile.insert(QStringLiteral("custom"), custom);
    c->request({{QStringLiteral("op"), QStringLiteral("modifySelfProfile")}, {QStringLiteral("profile"), profile}},
               reply([succ](const QJsonObject&) { if (succ) succ(); }, std::move(fail)));
}

// Profiles are read through ImCore::parseProfile here, in getUsersProfile() and in
// getFriendList(), so a change to their layout belongs there.
void TIMFriendshipManager::getSelfProfile(std::function<void(TIMUserProfile)> succ, TIMFail fail) {
    auto c = core_.lock();
    if (!alive(c)) return;
    c->request({{QStringLiteral("op"), QStringLiteral("getSelfProfile")}}, reply([succ](const QJsonObject& r) {
                   if (succ) succ(ImCore::parseProfile(json::object(r, QStringLiteral("profile"))));
               }, std::move(fail)));
}

// The unnamed flag has no influence: a request is made whatever its value.
void TIMFriendshipManager::getUsersProfile(const QStringList& identifiers, bool,
                                           std::function<void(std::vector<TIMUserProfile>)> succ, TIMFail fail) {
    auto c = core_.lock();
    if (!alive(c)) return;
    c->request({{QStringLiteral("op"), QStringLiteral("getUsersProfile")},
                {QStringLiteral("identifiers"), toArray(identifiers)}},
               reply([succ](const QJsonObject& r) {
                   // Entries keep the order of the reply and are not matched against the requested
                   // identifiers.
                   std::vector<TIMUserProfile> out;
                   for (const QJsonValue& v : json::array(r, QStringLiteral("profiles")))
                       out.push_back(ImCore::parseProfile(json::toObject(v)));
                   if (succ) succ(out);
               }, std::move(fail)));
}

void TIMFriendshipManager::getFriendList(std::function<void(std::vector<TIMFriend>)> succ, TIMFail fail) {
    auto c = core_.lock();
    if (!alive(c)) return;
    c->request({{QStringLiteral("op"), QStringLiteral("getFriendList")}}, reply([succ](const QJsonObject& r) {
                   std::vector<TIMFriend> out;
                   for (const QJsonValue& v : json::array(r, QStringLiteral("friends"))) {
                       const QJsonObject f = json::toObject(v);
                       // Filled by position, with the nested profile object parsed last.
                       out.push_back({json::str(f, QStringLiteral("identifier")), json::str(f, QStringLiteral("remark")),
                                      json::str(f, QStringLiteral("addWording")),
                                      ImCore::parseProfile(json::object(f, QStringLiteral("profile")))});
                   }
                   if (succ) succ(out);
               }, std::move(fail)));
}

void TIMFriendshipManager::addFriend(const TIMFriendRequest& request, std::function<void(TIMFriendResult)> succ,
                                     TIMFail fail) {
    auto c = core_.lock();
    if (!alive(c)) return;
    // The answer is a single object under "result", whereas deleteFriends() reads an array under
    // "results".
    c->request({{QStringLiteral("op"), QStringLiteral("addFriend")},
                {QStringLiteral("identifier"), request.identifier},
                {QStringLiteral("addType"), request.addType},
                {QStringLiteral("addWording"), request.addWording},
                {QStringLiteral("addSource"), request.addSource},
                {QStringLiteral("remark"), request.remark}},
               reply([succ](const QJsonObject& r) { if (succ) succ(friendResult(json::object(r, QStringLiteral("result")))); },
                     std::move(fail)));
}

// succ reports that the request as a whole was accepted; the outcome for each user is in its own
// entry.
void TIMFriendshipManager::deleteFriends(const QStringList& users, int delType,
                                         std::function<void(std::vector<TIMFriendResult>)> succ, TIMFail fail) {
    auto c = core_.lock();
    if (!alive(c)) return;
    c->request({{QStringLiteral("op"), QStringLiteral("deleteFriends")},
                {QStringLiteral("identifiers"), toArray(users)},
                {QStringLiteral("delType"), delType}},
               reply([succ](const QJsonObject& r) {
                   std::vector<TIMFriendResult> out;
                   for (const QJsonValue& v : json::array(r, QStringLiteral("results")))
                       out.push_back(friendResult(json::toObject(v)));
                   if (succ) succ(out);
               }, std::move(fail)));
}

void TIMFriendshipManager::checkFriends(const TIMFriendCheckInfo& info,
                                        std::function<void(std::vector<TIMCheckFriendResult>)> succ, TIMFail fail) {
    auto c = core_.lock();
    if (!alive(c)) return;
    c->request({{QStringLiteral("op"), QStringLiteral("checkFriends")},
                {QStringLiteral("identifiers"), toArray(info.users)},
                {QStringLiteral("checkType"), info.checkType}},
               reply([succ](const QJsonObject& r) {
                   std::vector<TIMCheckFriendResult> out;
                   for (const QJsonValue& v : json::array(r, QStringLiteral("results"))) {
                       const QJsonObject o = json::toObject(v);
                       // Built by hand rather than with friendResult() because this struct has a
                       // fourth field, resultType.
                       out.push_back({json::str(o, QStringLiteral("identifier")),
                                      int(json::integer(o, QStringLiteral("resultCode"))),
                                      json::str(o, QStringLiteral("resultInfo")),
                                      int(json::integer(o, QStringLiteral("resultType")))});
                   }
                   if (succ) succ(out);
               }, std::move(fail)));
}

void TIMFriendshipManager::getPendencyList(const TIMFriendPendencyRequest& request,
                                           std::function<void(TIMFriendPendencyResponse)> succ, TIMFail fail) {
    auto c = core_.lock();
    if (!alive(c)) return;
    // QJsonValue takes signed 64-bit integers but has no quint64 constructor, hence the casts.
    // Values up to 2^63 - 1 are unchanged.
    c->request({{QStringLiteral("op"), QStringLiteral("getPendencyList")},
                {QStringLiteral("type"), request.type},
                {QStringLiteral("seq"), qint64(request.seq)},
                {QStringLiteral("timestamp"), qint64(request.timestamp)},
                {QStringLiteral("numPerPage"), qint64(request.numPerPage)}},
               reply([succ](const QJsonObject& r) {
                   TIMFriendPendencyResponse out;
                   // Negative numbers are raised to 0 before the cast to unsigned; otherwise -1
                   // would turn into 18446744073709551615. The other counters and times below
                   // follow the same rule.
                   out.seq = quint64(std::max<qint64>(0, json::integer(r, QStringLiteral("seq"))));
                   out.timestamp = quint64(std::max<qint64>(0, json::integer(r, QStringLiteral("timestamp"))));
                   out.unreadCnt = quint64(std::max<qint64>(0, json::integer(r, QStringLiteral("unreadCnt"))));
                   for (const QJsonValue& v : json::array(r, QStringLiteral("pendencies"))) {
                       const QJsonObject o = json::toObject(v);
                       TIMFriendPendencyItem item;
                       item.identifier = json::str(o, QStringLiteral("identifier"));
                       item.addTime = quint64(std::max<qint64>(0, json::integer(o, QStringLiteral("addTime"))));
                       item.addSource = json::str(o, QStringLiteral("addSource"));
                       item.addWording = json::str(o, QStringLiteral("addWording"));
                       item.nickname = json::str(o, QStringLiteral("nickname"));
                       item.type = int(json::integer(o, QStringLiteral("type")));
                       out.pendencies.push_back(item);
                   }
                   if (succ) succ(out);
               }, std::move(fail)));
}

void TIMFriendshipManager::pendencyReport(quint64 timestamp, TIMSucc succ, TIMFail fail) {
    auto c = core_.lock();
    if (!alive(c)) return;
    // The timestamp is cast to signed for JSON, as in getPendencyList().
    c->request({{QStringLiteral("op"), QStringLiteral("pendencyReport")},
                {QStringLiteral("timestamp"), qint64(timestamp)}},
               reply([succ](const QJsonObject&) { if (succ) succ(); }, std::move(fail)));
}

void TIMFriendshipManager::doResponse(const TIMFriendResponse& response, std::function<void(TIMFriendResult)> succ,
                                      TIMFail fail) {
    auto c = core_.lock();
    if (!alive(c)) return;
    // Answers like addFriend(), with one result object that carries its own code.
    c->request({{QStringLiteral("op"), QStringLiteral("doResponse")},
                {QStringLiteral("identifier"), response.identifier},
                {QStringLiteral("responseType"), response.responseType},
                {QStringLiteral("remark"), response.remark}},
               reply([succ](const QJsonObject& r) { if (succ) succ(friendResult(json::object(r, QStringLiteral("result")))); },
                     std::move(fail)));
}

// The type applies to the whole list of users, and succ carries no per-user outcome.
void TIMFriendshipManager::deletePendency(int type, const QStringList& users, TIMSucc succ, TIMFail fail) {
    auto c = core_.lock();
    if (!alive(c)) return;
    c->request({{QStringLiteral("op"), QStringLiteral("deletePendency")},
                {QStringLiteral("type"), type},
                {QStringLiteral("identifiers"), toArray(users)}},
               reply([succ](const QJsonObject&) { if (succ) succ(); }, std::move(fail)));
}
