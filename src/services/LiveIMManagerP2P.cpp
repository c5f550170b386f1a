// The IM client's one-to-one messages: the open conversation, sending texts, pictures,
// files and room invitations, the conversation list, and the cache of the sounds, files
// and pictures received in them.
#include "services/LiveIMManager.h"

#include "foundation/SysLog.h"
#include "services/LiveIMManagerInternal.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>

using im_detail::mkpath;
using im_detail::sig;

// --- one-to-one -----------------------------------------------------------------------------

void LiveIMManager::enterPerson(const QString& userId, std::function<void(bool)> callback) {
    // The conversation is switched only once withUser hands over the user, so p2pcovn_ may still
    // be the old one when enterPerson returns. Calls that need the new peer, such as sendP2P or
    // getP2pHistory, belong in the callback or after it.
    withUser([this, userId, callback](const User& u) {
        const QString own = identityOf(u);
        TIMConversationPtr old = p2pcovn();
        if (old && old->getReceiver() == own) {
            if (TIMMessagePtr last = old->getLastMsg()) old->setReadMessage(last, [this] { reSetBadge(); }, {});
        }
        TIMConversationPtr conv = sdk_.getConversation(TIM_C2C, userId);
        // A conversation the SDK doesn't list yet has to be remembered here, or
        // getConversationListCallBack could not show it. This is looked up before the lock is
        // taken, so the walk through the SDK's list doesn't hold up other users of mutex_.
        const bool listed = hasConversation(userId);
        {
            QMutexLocker lock(&mutex_);
            p2pcovn_ = conv;
            if (!listed) {
                // Dropping an earlier entry for the same receiver before the push keeps one entry
                // per peer. It also moves a peer entered again to the back, which the conversation
                // list turns into the front: entering a, b, a leaves [b, a], shown as a, b.
                noTalkConversationArray_.erase(
                    std::remove_if(noTalkConversationArray_.begin(), noTalkConversationArray_.end(),
                                   [&](const TIMConversationPtr& c) { return c->getReceiver() == conv->getReceiver(); }),
                    noTalkConversationArray_.end());
                noTalkConversationArray_.push_back(conv);
            }
        }
        // Runs after the lock's scope has closed, so the callback can use p2pcovn() and the send
        // methods, which take mutex_ themselves.
        if (callback) callback(true);
    });
}

// Acts only while userId is the open conversation; for another peer the call does nothing. The
// badge is recounted in the success handler, after the SDK has reported the messages as read.
void LiveIMManager::setReadMessage(const QString& userId) {
    TIMConversationPtr conv = p2pcovn();
    if (!conv || conv->getReceiver() != userId) return;
    conv->setReadMessage(conv->getLastMsg(), [this] { reSetBadge(); }, {});
}

// Hands out a copy of the shared pointer, so the caller keeps a valid conversation even if
// enterPerson replaces p2pcovn_ meanwhile. The other methods here take such a copy once and work
// on it.
TIMConversationPtr LiveIMManager::p2pcovn() const {
    QMutexLocker lock(&mutex_);
    return p2pcovn_;
}

std::vector<TIMConversationPtr> LiveIMManager::noTalkConversationArray() const {
    QMutexLocker lock(&mutex_);
    return noTalkConversationArray_;
}

// Asks the open conversation for up to 100 messages. Null means the request failed, while an empty
// vector is a successful answer without messages. Without an open conversation block is not called
// at all.
void LiveIMManager::getP2pHistory(std::function<void(const std::vector<TIMMessagePtr>*)> block) {
    TIMConversationPtr conv = p2pcovn();
    if (!conv) return;
    conv->getMessage(100, nullptr, [block](std::vector<TIMMessagePtr> msgs) {
        // The pointer refers to this handler's own parameter, so block must copy what it wants to
        // keep beyond the call.
        if (block) block(&msgs);
    }, [block](int, const QString&) {
        if (block) block(nullptr);
    });
}

// Common end of the text, picture and file methods: wraps one element in a message and sends it to
// the conversation open at this moment. A later enterPerson doesn't redirect it. The callback
// reports success only; a failed send is logged, and with no open conversation nothing is sent or
// reported.
void LiveIMManager::sendP2P(const TIMElemPtr& elem, std::function<void(TIMMessagePtr)> callback) {
    TIMConversationPtr conv = p2pcovn();
    if (!conv) return;
    auto msg = std::make_shared<TIMMessage>();
    msg->addElem(elem);
    // Capturing msg keeps the message alive until the send ends and gives the callback the very
    // object that was sent.
    conv->sendMessage(msg, [msg, callback] { if (callback) callback(msg); }, [](int code, const QString& desc) {
        sysLog(QStringLiteral("333  %1").arg(sig(code, desc)));
        writeErrorLine(code, desc);
    });
}

void LiveIMManager::sendP2PTextMsg(const QString& text, std::function<void(TIMMessagePtr)> callback) {
    auto e = std::make_shared<TIMTextElem>();
    e->setText(text);
    sendP2P(e, std::move(callback));
}

void LiveIMManager::sendP2PPictureMsg(const QString& path, std::function<void(TIMMessagePtr)> callback) {
    auto e = std::make_shared<TIMImageElem>();
    e->setPath(path);
    sendP2P(e, std::move(callback));
}

void LiveIMManager::sendP2PFileMsg(const QString& path, const QString& name, qint32 size,
                                   std::function<void(TIMMessagePtr)> callback) {
    auto e = std::make_shared<TIMFileElem>();
    e->setPath(path);
    e->setFilename(name);
    e->setFileSize(size);
    sendP2P(e, std::move(callback));
}

// Builds the payload of an invitation as UTF-8 JSON. The key names are the format the receiving
// side has to read, so renaming one changes the message format. QJsonObject orders its keys
// itself; the order written here has no effect on the output.
QByteArray LiveIMManager::roomShareInvite(const QString& title, const QString& description, const QString& roomId,
                                          const QString& password, const QString& startTime, const QString& link,
                                          const QString& type) {
    const QJsonObject o{{QStringLiteral("_hLink"), link},           {QStringLiteral("_hPassword"), password},
                        {QStringLiteral("_hRoomId"), roomId},       {QStringLiteral("_hTitle"), title},
                        {QStringLiteral("_hDescription"), description}, {QStringLiteral("_hStartTime"), startTime},
                        {QStringLiteral("_hType"), type}};
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

// Addresses receiveId directly and leaves p2pcovn_ alone, so an invitation can go to someone other
// than the open peer. Unlike sendP2P it reports failure to the callback too.
void LiveIMManager::sendShareTitleDescriptionRoomIdPasswordStartTimeLinkReceiveIdType(
    const QString& title, const QString& description, const QString& roomId, const QString& password,
    const QString& startTime, const QString& link, const QString& receiveId, const QString& type,
    std::function<void(bool)> callback) {
    auto e = std::make_shared<TIMCustomElem>();
    e->setData(roomShareInvite(title, description, roomId, password, startTime, link, type));
    auto msg = std::make_shared<TIMMessage>();
    msg->addElem(e);
    sdk_.getConversation(TIM_C2C, receiveId)->sendMessage(msg, [callback] { if (callback) callback(true); },
                                                          [callback](int code, const QString& desc) {
                                                              sysLog(QStringLiteral("333  %1").arg(sig(code, desc)));
                                                              writeErrorLine(code, desc);
                                                              if (callback) callback(false);
                                                          });
}

// Merges three sources into one list: the SDK's one-to-one conversations, those only opened
// through enterPerson, and the user's own. Groups are left out. With [x] from the SDK, [a, b]
// remembered and the own conversation in neither, the result is [own, b, a, x].
void LiveIMManager::getConversationListCallBack(std::function<void(std::vector<TIMConversationPtr>)> block) {
    withUser([this, block](const User& u) {
        const QString own = identityOf(u);
        const std::vector<TIMConversationPtr> all = sdk_.getConversationList();
        std::vector<TIMConversationPtr> noTalk;
        {
            QMutexLocker lock(&mutex_);
            // Takes the remembered conversations out under the lock and works on the local copy.
            // They are therefore offered once: the next call shows such a peer only if the SDK
            // lists it by then or enterPerson has stored it again.
            noTalk = std::move(noTalkConversationArray_);
            // A moved-from vector has no guaranteed content; clear makes it definitely empty.
            noTalkConversationArray_.clear();
        }
        QStringList listed;
        for (const auto& c : all) listed << QString::number(c->getType()) + QLatin1Char(':') + c->getReceiver();
        sysLog(QStringLiteral("TIMManager = (%1)").arg(listed.join(QStringLiteral(", "))));
        sysLog(QStringLiteral("noTalkConversationArray = (%1 entries)").arg(noTalk.size()));
        std::vector<TIMConversationPtr> result;
        bool ownPresent = false;
        for (const auto& c : all) {
            if (c->getType() != TIM_C2C) continue;
            result.push_back(c);
            if (c->getReceiver() == own) ownPresent = true;
        }
        for (const auto& c : noTalk) {
            // A peer may have gained a real conversation since it was remembered. It is then
            // already in result from the first loop, and adding it would show it twice.
            if (hasConversation(c->getReceiver())) continue;
            // Inserting at the front reverses the stored order, so the peer entered last comes
            // first.
            result.insert(result.begin(), c);
            if (c->getReceiver() == own) ownPresent = true;
        }
        // The own conversation is put first only if neither loop met it; one that is already there
        // keeps its place.
        if (!ownPresent) result.insert(result.begin(), sdk_.getConversation(TIM_C2C, own));
        if (block) block(result);
    });
}

bool LiveIMManager::hasConversation(const QString& userId) const {
    for (const auto& c : sdk_.getConversationList())
        if (c->getType() == TIM_C2C && c->getReceiver() == userId) return true;
    return false;
}

// Both places have to be cleared. If only the SDK's conversation went, a remembered entry for the
// same user would be put back by the next getConversationListCallBack.
void LiveIMManager::removeCachedConversation(const QString& userId) {
    sdk_.deleteConversation(TIM_C2C, userId);
    QMutexLocker lock(&mutex_);
    noTalkConversationArray_.erase(std::remove_if(noTalkConversationArray_.begin(), noTalkConversationArray_.end(),
                                                  [&](const TIMConversationPtr& c) { return c->getReceiver() == userId; }),
                                   noTalkConversationArray_.end());
}

// Counts one-to-one conversations only, so unread room and group messages don't add to the sum.
qint32 LiveIMManager::getTotleUnReadMsgCount() const {
    qint32 sum = 0;
    for (const auto& c : sdk_.getConversationList())
        if (c->getType() == TIM_C2C) sum += c->getUnReadMessageNum();
    return sum;
}

// --- media cache ------------------------------------------------------------------------------

QString LiveIMManager::safeFileName(const QString& name) {
    // Turns a received name into a single path component. Letters and digits of any script stay,
    // as do '-', '_' and '.'; a separator becomes '_'. For example "../a b.txt" first becomes
    // ".._a_b.txt" and then, without its leading dots, "_a_b.txt". Applying it to its own result
    // changes nothing, so saving and looking up agree.
    QString out;
    out.reserve(name.size());
    for (QChar c : name) {
        if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.'))
            out += c;
        else
            out += QLatin1Char('_');
    }
    while (out.startsWith(QLatin1Char('.'))) out.remove(0, 1);
    // Cuts at the end, so a longer name can lose its own extension. The sound and picture methods
    // append theirs afterwards and keep it.
    if (out.size() > 120) out.truncate(120);
    // Reached by an empty name or one made of dots only, such as "..". Without a substitute the
    // path would end at the folder.
    if (out.isEmpty()) out = QStringLiteral("unnamed");
    return out;
}

// Splits at both kinds of slash and cleans each part, keeping the folder levels that safeFileName
// alone would flatten. Empty, "." and ".." parts are dropped, so the result stays relative and
// never climbs: "../ab/my doc.pdf" gives "ab/my_doc.pdf".
QString LiveIMManager::safeRelativePath(const QString& path) {
    QStringList parts;
    for (const QString& p : path.split(QRegularExpression(QStringLiteral("[/\\\\]")), Qt::SkipEmptyParts)) {
        if (p == QLatin1String(".") || p == QLatin1String("..")) continue;
        parts << safeFileName(p);
    }
    return parts.isEmpty() ? QStringLiteral("unnamed") : parts.join(QLatin1Char('/'));
}

// The target path must be built exactly as in AudioSoundIsSave, or a stored sound would not be
// found again. A null element returns without calling the callback.
void LiveIMManager::saveAudioSound(const std::shared_ptr<TIMSoundElem>& elem, std::function<void(bool)> callback) {
    if (!elem) return;
    const QString folder = documentsPath(QStringLiteral("/ZOKSound"));
    mkpath(folder);
    const QString path = folder + QLatin1Char('/') + safeFileName(elem->uuid()) + QStringLiteral(".mp3");
    sysLog(QStringLiteral("saveAudioSound %1").arg(path));
    // Checked before the download is requested, so an oversized sound costs no transfer. A size
    // equal to the limit still passes.
    if (elem->payloadSize() > kMaxCachedMediaBytes) {
        if (callback) callback(false);
        sysLog(QStringLiteral("saveAudioSound %1 %2").arg(TIMErr::kFileTooLarge).arg(QStringLiteral("file too large")));
        return;
    }
    elem->getSound(path, [callback] {
        sysLog(QStringLiteral("saveAudioSoundSuccess"));
        if (callback) callback(true);
    }, [callback](int code, const QString& desc) {
        if (callback) callback(false);
        sysLog(QStringLiteral("saveAudioSound %1 %2").arg(code).arg(desc));
    });
}

void LiveIMManager::saveFileMsg(const std::shared_ptr<TIMFileElem>& elem, std::function<void(bool)> callback) {
    if (!elem) return;
    const QString uuid = elem->uuid();
    // The folder is named after the uuid up to its first dot, which keeps equal file names from
    // different messages apart. With uuid "ab12.x" and file "my doc.pdf" the path ends in
    // "ab12/my_doc.pdf"; fileMsgIsSave and jumpToFile expect that relative form.
    const int dot = uuid.indexOf(QLatin1Char('.'));
    const QString name = safeFileName(dot < 0 ? uuid : uuid.left(dot));
    const QString folder = documentsPath(QStringLiteral("/ZOKFile/") + name);
    mkpath(folder);
    const QString path = folder + QLatin1Char('/') + safeFileName(elem->filename());
    sysLog(QStringLiteral("saveFileMsg %1").arg(path));
    if (elem->payloadSize() > kMaxCachedMediaBytes) {
        if (callback) callback(false);
        sysLog(QStringLiteral("saveFileMsg %1 %2").arg(TIMErr::kFileTooLarge).arg(QStringLiteral("file too large")));
        return;
    }
    elem->getFile(path, [callback] {
        sysLog(QStringLiteral("saveFileMsgSuccess"));
        if (callback) callback(true);
    }, [callback](int code, const QString& desc) {
        if (callback) callback(false);
        sysLog(QStringLiteral("saveFileMsg %1 %2").arg(code).arg(desc));
    });
}

// The callback runs once for each image that passes the filter below, so it may run several times,
// or not at all when none passes.
void LiveIMManager::saveImageMsg(const std::shared_ptr<TIMImageElem>& elem, std::function<void(bool)> callback) {
    if (!elem) return;
    const QString base = getBaseImagePath();
    for (const TIMImagePtr& img : elem->imageList) {
        if (!img || img->width <= 0 || img->height <= 0 || img->type != 1) continue;
        if (img->payloadSize() > kMaxCachedMediaBytes) {
            if (callback) callback(false);
            // One oversized image is reported as failed, and the rest of the list is still
            // handled.
            continue;
        }
        img->getImage(base + QLatin1Char('/') + safeFileName(img->uuid) + QStringLiteral(".png"),
                      [callback] { if (callback) callback(true); },
                      [callback](int, const QString&) { if (callback) callback(false); });
    }
}

QString LiveIMManager::getBaseImagePath() const {
    const QString folder = documentsPath(QStringLiteral("/ZOKImage"));
    mkpath(folder);
    return folder;
}

bool LiveIMManager::AudioSoundIsSave(const QString& uuid) const {
    return QFileInfo::exists(documentsPath(QStringLiteral("/ZOKSound/") + safeFileName(uuid) + QStringLiteral(".mp3")));
}

bool LiveIMManager::imageMsgIsSave(const QString& uuid) const {
    return QFileInfo::exists(documentsPath(QStringLiteral("/ZOKImage/") + safeFileName(uuid) + QStringLiteral(".png")));
}

// Takes a relative path of folder and file name, not a bare uuid as the sound and picture checks
// do.
bool LiveIMManager::fileMsgIsSave(const QString& name) const {
    return QFileInfo::exists(documentsPath(QStringLiteral("/ZOKFile/") + safeRelativePath(name)));
}

namespace {
// True means the path exists and opening was requested; whether a file manager really opened isn't
// part of the result.
bool reveal(const QString& path) {
    if (!QFileInfo::exists(path)) return false;
    // The file manager opens the folder holding the file.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
    return true;
}
}  // namespace

bool LiveIMManager::jumpToFile(const QString& name) const {
    return reveal(documentsPath(QStringLiteral("/ZOKFile/") + safeRelativePath(name)));
}

// Appends no extension, unlike imageMsgIsSave, so name must already end in ".png" to match a
// picture stored by saveImageMsg.
bool LiveIMManager::jumpToImage(const QString& name) const {
    return reveal(documentsPath(QStringLiteral("/ZOKImage/") + safeRelativePath(name)));
}
