#pragma once
// A second IM client in a room's group, for the room window's chat against the local
// service: logs in, enters the group, says chat lines as another participant does and keeps
// what it hears. Completions run on the IM layer's thread.
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>

#include <atomic>
#include <climits>
#include <functional>
#include <memory>

#include "platform/imsdk/TIMManager.h"
#include "platform/imsdk/TIMMessage.h"
#include "services/GenerateTestUserSig.h"
#include "support/TestSupport.h"
#include "ui/room/RoomChatMessage.h"

namespace roomtest {

class RoomChatPeer : public TIMMessageListener {
public:
    static constexpr int kAlreadyMember = 10013;

    explicit RoomChatPeer(QString id) : id_(std::move(id)) { sdk_.addMessageListener(this); }
    ~RoomChatPeer() override { sdk_.removeMessageListener(this); }

    // Logs in and enters the group; done(0) once in it, done(code) when a step failed.
    void enterAsync(const QString& room, std::function<void(int)> done) {
        TIMLoginParam p;
        p.setIdentifier(id_);
        p.setUserSig(GenerateTestUserSig::genTestUserSig(id_));
        TIMManager* sdk = &sdk_;
        sdk_.login(
            p,
            [sdk, room, done] {
                sdk->groupManager().joinGroup(
                    room, QString(), [done] { done(0); },
                    [done](int c, const QString&) { done(c == kAlreadyMember ? 0 : c); });
            },
            [done](int c, const QString&) { done(c == 0 ? -1 : c); });
    }
    bool enter(const QString& room, int timeoutMs = 10000) {
        auto code = std::make_shared<std::atomic<int>>(INT_MIN);
        enterAsync(room, [code](int c) { code->store(c); });
        return hvtest::waitUntil([&] { return code->load() != INT_MIN; }, timeoutMs) && code->load() == 0;
    }

    // A chat line of a participant named "对方"; sent(false) when the IM client refused it.
    void say(const QString& room, const QString& content, std::function<void(bool)> sent = {}) {
        sayText(room,
                RoomChatMessage::chatLine(QString(), QStringLiteral("对方"), content, QStringLiteral("assistant"),
                                          QStringLiteral("peer-user")),
                std::move(sent));
    }
    // Any text as the room message, as another client may write it.
    void sayText(const QString& room, const QString& text, std::function<void(bool)> sent = {}) {
        auto msg = std::make_shared<TIMMessage>();
        auto t = std::make_shared<TIMTextElem>();
        t->setText(text);
        msg->addElem(t);
        sdk_.getConversation(TIM_GROUP, room)
            ->sendMessage(
                msg, [sent] { if (sent) sent(true); }, [sent](int, const QString&) { if (sent) sent(false); });
    }

    bool heard(const QString& content) const {
        QMutexLocker l(&m_);
        for (const QString& t : texts_)
            if (t.contains(content)) return true;
        return false;
    }
    QStringList texts() const {
        QMutexLocker l(&m_);
        return texts_;
    }
    void onNewMessage(const std::vector<TIMMessagePtr>& msgs) override {
        QMutexLocker l(&m_);
        for (const auto& m : msgs)
            if (auto t = std::dynamic_pointer_cast<TIMTextElem>(m->getElem(0))) texts_ << t->text();
    }

    TIMManager& sdk() { return sdk_; }

private:
    QString id_;
    TIMManager sdk_;
    mutable QMutex m_;
    QStringList texts_;
};

}  // namespace roomtest
