// The IM client's friendships: the friend list, requests and answers, profiles, and the
// file that keeps the answered requests.
#include "services/LiveIMManager.h"

#include "foundation/Json.h"
#include "foundation/Paths.h"
#include "foundation/SysLog.h"
#include "services/LiveIMManagerInternal.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <algorithm>

using im_detail::mkpath;

// --- friends --------------------------------------------------------------------------------

bool LiveIMManager::isFirstOpen() const {
    // Locked because getFriendList clears the flag from a completion on the IM layer's thread.
    QMutexLocker lock(&mutex_);
    return isFirstOpen_;
}

void LiveIMManager::getFriendList(std::function<void(const std::vector<TIMFriend>*)> block) {
    // The identity has to be read on the main thread, so the request is only sent from inside this
    // block. It is captured by value as own, because the reply arrives later on another thread.
    withUser([this, block](const User& u) {
        const QString own = identityOf(u);
        sdk_.friendshipManager().getFriendList([this, own, block](std::vector<TIMFriend> friends) {
            bool first = false;
            {
                // Reading and clearing under one lock lets only one of two replies arriving
                // together see first as true. A failed request never gets here, so the flag stays
                // set for the next successful one.
                QMutexLocker lock(&mutex_);
                first = isFirstOpen_;
                isFirstOpen_ = false;
            }
            const bool hasSelf = std::any_of(friends.begin(), friends.end(),
                                             [&](const TIMFriend& f) { return f.identifier == own; });
            // On the first list after initIM, the user's own identity is added as a friend if it
            // is absent. Nobody waits for the outcome, and the list handed to block below is the
            // one fetched before, still without that entry.
            if (first && !hasSelf) {
                TIMFriendRequest req;
                req.setIdentifier(own);
                req.setAddType(1);
                sdk_.friendshipManager().addFriend(req, [](TIMFriendResult) {},
                                                   [](int code, const QString& desc) { writeErrorLine(code, desc); });
            }
            // The pointer refers to this completion's own vector and is valid only during the
            // call; a block that keeps the friends must copy them. Null stands for failure, while
            // an empty vector is a real answer.
            if (block) block(&friends);
        }, [block](int code, const QString& desc) {
            writeErrorLine(code, desc);
            if (block) block(nullptr);
        });
    });
}

void LiveIMManager::addFriendAddWord(const QString& userId, const QString& word, std::function<void(bool)> callback) {
    TIMFriendRequest req;
    req.setIdentifier(userId);
    req.setAddType(2);
    req.setAddWording(word);
    // True means the request went through, not that a friendship exists: the result object is not
    // examined.
    sdk_.friendshipManager().addFriend(req, [callback](TIMFriendResult) { if (callback) callback(true); },
                                       [callback](int code, const QString& desc) {
                                           writeErrorLine(code, desc);
                                           if (callback) callback(false);
                                       });
}

void LiveIMManager::deleteFriend(const QString& userId, std::function<void(bool)> callback) {
    // Done before the request is sent, so the conversation leaves the local list without waiting
    // for a reply.
    removeCachedConversation(userId);
    sdk_.friendshipManager().deleteFriends({userId}, 2, [callback](std::vector<TIMFriendResult>) {
        if (callback) callback(true);
    }, [callback](int code, const QString& desc) {
        // The cached conversation is already gone; the refusal is only logged.
        writeErrorLine(code, desc);
        if (callback) callback(true);
    });
}

void LiveIMManager::getFriendInfo(const QString& userId, std::function<void(const TIMUserProfile*)> callback) {
    sdk_.friendshipManager().getUsersProfile({userId}, true, [callback](std::vector<TIMUserProfile> profiles) {
        // Null covers both a failed request and a reply with no profile. Otherwise the pointer
        // reaches into the reply's vector and must not be kept after the callback returns.
        if (callback) callback(profiles.empty() ? nullptr : &profiles.front());
    }, [callback](int code, const QString& desc) {
        writeErrorLine(code, desc);
        if (callback) callback(nullptr);
        sysLog(QStringLiteral("getUsersProfile %1   %2").arg(code).arg(desc));
    });
}

// Unlike getFriendInfo, the callback receives its own vector and may keep it. A failure arrives as
// an empty vector, the same as a reply without profiles.
void LiveIMManager::getFriendInfos(const QStringList& userIds, std::function<void(std::vector<TIMUserProfile>)> callback) {
    sdk_.friendshipManager().getUsersProfile(userIds, true, [callback](std::vector<TIMUserProfile> profiles) {
        if (callback) callback(std::move(profiles));
    }, [callback](int code, const QString& desc) {
        writeErrorLine(code, desc);
        if (callback) callback({});
        sysLog(QStringLiteral("getUsersProfile %1   %2").arg(code).arg(desc));
    });
}

void LiveIMManager::checkIsFriend(const QString& userId, std::function<void(bool)> callback) {
    TIMFriendCheckInfo info;
    info.setCheckType(2);
    info.setUsers({userId});
    sdk_.friendshipManager().checkFriends(info, [callback](std::vector<TIMCheckFriendResult> results) {
        // Only one user is asked about, so the first result is the answer; no result counts as not
        // a friend. Since a failed request also reports false, false can mean that the state is
        // unknown.
        if (callback) callback(!results.empty() && results.front().resultType == 3);
    }, [callback](int code, const QString& desc) {
        writeErrorLine(code, desc);
        if (callback) callback(false);
    });
}

void LiveIMManager::getFriendPendencyList(std::function<void(const std::vector<TIMFriendPendencyItem>*, quint64)> block) {
    TIMFriendPendencyRequest req;
    req.setType(1);
    sdk_.friendshipManager().getPendencyList(req, [block](TIMFriendPendencyResponse r) {
        // Counts only: request texts may carry contact details.
        sysLog(QStringLiteral("getFriendPendencyList=%1 code=(%2 entries)").arg(r.unreadCnt).arg(r.pendencies.size()));
        // The unread count comes from the service and is not the length of the list: 20 entries
        // may come with 3 unread. The list pointer is valid only during the call; failure gives
        // null and 0.
        if (block) block(&r.pendencies, r.unreadCnt);
    }, [block](int code, const QString& desc) {
        writeErrorLine(code, desc);
        sysLog(QStringLiteral("getFriendPendencyList=%1 code=%2").arg(desc).arg(code));
        if (block) block(nullptr, 0);
    });
}

// Reports the current time in milliseconds since the epoch. The caller gets no result, and a
// failure shows up only in the error log.
void LiveIMManager::readPendencyList() {
    const quint64 now = quint64(QDateTime::currentMSecsSinceEpoch());
    sdk_.friendshipManager().pendencyReport(now, [] {}, [](int code, const QString& desc) { writeErrorLine(code, desc); });
}

// Answers the request at the service only. The pending-request file is not touched, so the caller
// records the answer with saveFriendPendencyIsAgree.
void LiveIMManager::agreeFriend(const QString& userId, std::function<void(bool)> callback) {
    TIMFriendResponse r;
    r.setResponseType(1);
    r.setIdentifier(userId);
    sdk_.friendshipManager().doResponse(r, [callback](TIMFriendResult res) {
        if (callback) callback(true);
        sysLog(QStringLiteral("agreeFriend=%1 code=%2").arg(res.result_info).arg(res.result_code));
    }, [callback](int code, const QString& desc) {
        writeErrorLine(code, desc);
        sysLog(QStringLiteral("getAddFriendMsgList=%1 code=%2").arg(desc).arg(code));
        if (callback) callback(false);
    });
}

void LiveIMManager::refuseFriend(const QString& userId, std::function<void(bool)> callback) {
    TIMFriendResponse r;
    // The response type is what sets this apart from agreeFriend, which sends 1. Here too, true
    // means that the answer was delivered, and the local file is left as it was.
    r.setResponseType(2);
    r.setIdentifier(userId);
    sdk_.friendshipManager().doResponse(r, [callback](TIMFriendResult res) {
        if (callback) callback(true);
        sysLog(QStringLiteral("refuseFriend=%1 code=%2").arg(res.result_info).arg(res.result_code));
    }, [callback](int code, const QString& desc) {
        writeErrorLine(code, desc);
        sysLog(QStringLiteral("getAddFriendMsgList=%1 code=%2").arg(desc).arg(code));
        if (callback) callback(false);
    });
}

// --- pending-request file ---------------------------------------------------------------------

QString LiveIMManager::documentsPath(const QString& relative) const { return paths::documents() + relative; }

// Asking for the path also creates the file when it is missing. It takes no lock, so
// getSaveFriendPendency and writePendencies can call it while fileMutex_ is held. Despite the
// extension, the content is JSON.
QString LiveIMManager::getSavePath() const {
    const QString path = documentsPath(QStringLiteral("/FriendPendency.plist"));
    if (!QFileInfo::exists(path)) {
        mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.close();
    }
    return path;
}

QJsonArray LiveIMManager::getSaveFriendPendency() const {
    QMutexLocker lock(&fileMutex_);
    QFile f(getSavePath());
    if (!f.open(QIODevice::ReadOnly)) return {};
    // Reads at most 4 MiB (4,194,304 bytes). The zero-byte file that getSavePath creates is not
    // valid JSON, so it fails the array test below and counts as an empty list.
    const QJsonDocument doc = QJsonDocument::fromJson(f.read(4 * 1024 * 1024));
    if (!doc.isArray()) return {};
    return doc.array();
}

// Takes no lock itself: both callers already hold fileMutex_, and locking it again would deadlock.
void LiveIMManager::writePendencies(const QJsonArray& list) const {
    // QSaveFile writes to a temporary file and replaces the real one only on commit, so an
    // interrupted write leaves the previous list intact.
    QSaveFile f(getSavePath());
    if (f.open(QIODevice::WriteOnly)) {
        f.write(QJsonDocument(list).toJson(QJsonDocument::Compact));
        f.commit();
    }
}

void LiveIMManager::saveFriendPendencyIsAgree(const QJsonObject& item, bool isAgree) {
    // Only these four fields are stored, whatever else item carries. The answer is kept as a
    // number, 1 for agreed and 3 for refused, so code reading the file must compare numbers, not
    // booleans.
    const QJsonObject entry{{QStringLiteral("identifier"), json::str(item, QStringLiteral("identifier"))},
                            {QStringLiteral("addWording"), json::str(item, QStringLiteral("addWording"))},
                            {QStringLiteral("nickname"), json::str(item, QStringLiteral("nickname"))},
                            {QStringLiteral("isAgree"), isAgree ? 1 : 3}};
    // Read before the lock is taken, because getSaveFriendPendency locks the same non-recursive
    // mutex.
    const QJsonArray stored = getSaveFriendPendency();
    QMutexLocker lock(&fileMutex_);
    // The new entry goes first and replaces any older one with the same identifier: with [A, B]
    // stored, saving B gives [B, A].
    QJsonArray out{entry};
    for (const QJsonValue& v : stored)
        if (json::str(json::toObject(v), QStringLiteral("identifier")) != json::str(entry, QStringLiteral("identifier")))
            out.append(v);
    writePendencies(out);
}

// The deletion at the service runs on its own, and a failure there is only logged. The return
// value speaks for the local file alone: true when at least one entry was removed from it.
bool LiveIMManager::deleteFriendPendency(const QString& userId) {
    sdk_.friendshipManager().deletePendency(1, {userId}, [] {}, [](int code, const QString& desc) { writeErrorLine(code, desc); });
    // As in saveFriendPendencyIsAgree, this has to come before the lock.
    const QJsonArray stored = getSaveFriendPendency();
    QMutexLocker lock(&fileMutex_);
    QJsonArray out;
    for (const QJsonValue& v : stored)
        if (json::str(json::toObject(v), QStringLiteral("identifier")) != userId) out.append(v);
    // Equal sizes mean that no entry matched, so the file is not rewritten.
    if (out.size() == stored.size()) return false;
    writePendencies(out);
    return true;
}
