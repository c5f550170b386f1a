/*
 * Writes received media to disk and keeps a message's place in its conversation. Downloads run as
 * a task on the core when there is one, and otherwise directly in the caller's thread. The
 * describe functions build log text from ids and element kinds, leaving contents out.
 */
#include "platform/imsdk/TIMMessage.h"

#include "platform/imsdk/ImCore.h"
#include "platform/imsdk/TIMManager.h"

#include <QSaveFile>
#include <QStringList>

namespace {

void writePayload(const QByteArray& bytes, const QString& path, const TIMSucc& succ, const TIMFail& fail) {
    if (bytes.isEmpty()) {
        if (fail) fail(TIMErr::kFileIO, QStringLiteral("no data"));
        return;
    }
    // A payload of exactly kTIMMaxMediaBytes is still accepted.
    if (bytes.size() > kTIMMaxMediaBytes) {
        if (fail) fail(TIMErr::kFileTooLarge, QStringLiteral("file too large"));
        return;
    }
    // QSaveFile writes to a temporary file and replaces the target at commit(), so a failed or
    // short write leaves an existing file untouched.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        if (fail) fail(TIMErr::kFileIO, QStringLiteral("file cannot be written"));
        return;
    }
    if (succ) succ();
}

// Needs a non-null element, which addElem() ensures by refusing null.
QString elemKind(const TIMElemPtr& e) {
    switch (e->type()) {
    case TIMElemType::Text: return QStringLiteral("text");
    case TIMElemType::Custom: return QStringLiteral("custom");
    case TIMElemType::Image: return QStringLiteral("image");
    case TIMElemType::File: return QStringLiteral("file");
    case TIMElemType::Sound: return QStringLiteral("sound");
    case TIMElemType::ProfileSystem: return QStringLiteral("profileSystem");
    case TIMElemType::SNSSystem: return QStringLiteral("snsSystem");
    default: return QStringLiteral("unknown");
    }
}

}  // namespace

void TIMMediaSource::download(const QString& path, TIMSucc succ, TIMFail fail) const {
    if (auto core = core_.lock()) {
        // The task gets its own copy, as the element may be destroyed first; QByteArray shares the
        // data, so this is cheap.
        QByteArray bytes = payload_;
        core->post([bytes, path, succ = std::move(succ), fail = std::move(fail)] { writePayload(bytes, path, succ, fail); });
        return;
    }
    writePayload(payload_, path, succ, fail);
}

TIMMessage::TIMMessage(TIMConversationType convType, const QString& receiver, std::weak_ptr<ImCore> core)
    : convType_(convType), receiver_(receiver), hasConversation_(true), core_(std::move(core)) {}

TIMConversationPtr TIMMessage::getConversation() const {
    // Only a default-constructed message that was not delivered lacks a conversation.
    if (!hasConversation_) return nullptr;
    return std::make_shared<TIMConversation>(convType_, receiver_, core_);
}

void TIMMessage::setDelivered(TIMConversationType convType, const QString& receiver, const QString& sender,
                              const QString& msgId, qint64 time, bool isSelf, std::weak_ptr<ImCore> core) {
    convType_ = convType;
    receiver_ = receiver;
    sender_ = sender;
    msgId_ = msgId;
    time_ = time;
    isSelf_ = isSelf;
    hasConversation_ = true;
    core_ = std::move(core);
}

QString TIMMessage::describe() const {
    QStringList kinds;
    for (const auto& e : elems_) kinds << elemKind(e);
    return QStringLiteral("{msg %1 from %2 in %3:%4 [%5]}")
        .arg(msgId_, sender_)
        .arg(int(convType_))
        .arg(receiver_, kinds.join(QLatin1Char(',')));
}

QString describeMessages(const std::vector<TIMMessagePtr>& msgs) {
    QStringList parts;
    // Null entries are skipped, and an empty list gives "()".
    for (const auto& m : msgs)
        if (m) parts << m->describe();
    return QStringLiteral("(%1)").arg(parts.join(QStringLiteral(", ")));
}
