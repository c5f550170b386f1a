#pragma once
// A room of the local service joined as the join flows do, with the room window over the
// shared engine.
#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <memory>

#include "engine/HalvoRTCEngineKit.h"
#include "engine_media/EngineFixture.h"
#include "foundation/NotificationCenter.h"
#include "foundation/ServiceSettings.h"
#include "foundation/UserDefaults.h"
#include "platform/imsdk/ImCore.h"
#include "platform/imsdk/TIMManager.h"
#include "services/ErrorLogManager.h"
#include "services/LiveIMManager.h"
#include "support/LocalService.h"
#include "support/TestSupport.h"
#include "ui/room/HalvoLivingWindowController.h"

namespace roomtest {

using enginetest::OtherParticipant;


class RoomWindowService : public ::testing::Test {
protected:
    void SetUp() override {
        ErrorLogManager::sharedManager();
        ASSERT_TRUE(service_.ok()) << service_.error().toStdString();
        service_.applyToSettings(home_.path() + "/service.ini");
        ASSERT_TRUE(ServiceSettings::current().testDevices);
        for (const char* n : {"myself.close.room", "not.login.kick.user", "not.login.on.logout"}) {
            const QString name = QString::fromLatin1(n);
            NotificationCenter::defaultCenter().addObserver(&observer_, name,
                                                            [this, name](const QVariantMap& p) {
                                                                notices_ << name;
                                                                lastMessage_ = p.value("message").toString();
                                                            });
        }
    }
    void TearDown() override {
        LiveIMManager::sharedManager().sdk().core()->setTimings(ImCore::Timings{});
        if (c_ && c_->isOpen()) c_->closeRoom();
        hvtest::spin(50);
        c_.reset();
        HalvoRTCEngineKit::releaseRoom();
        NotificationCenter::defaultCenter().removeObserver(&observer_);
        // Nothing of this test's IM session reaches the next one.
        hvtest::waitUntil([] { return LiveIMManager::sharedManager().sdk().getLoginStatus() == TIM_STATUS_LOGOUT; },
                          10000);
    }

    // The join flow: REST join, hand-off keys (video, audio: the join form's switches), the
    // engine's signalling, then the window.
    HalvoLivingWindowController& joinAndOpen(qint64 room, const QString& pwd, const QString& nick, bool video = true,
                                             bool audio = true, int liveCountdownMs = 100) {
        room_ = room;
        joined_ = enginetest::restJoin(service_, room, pwd, nick, video, audio);
        HalvoRTCEngineKit::sharedManager()->connectSocketWithServerUrl(joined_.mediaUrl);
        HalvoLivingWindowController::Hooks h;
        h.detachFromApplication = [this] { ++detached_; };
        h.reopenFirstWindow = [this] { ++reopened_; };
        h.liveCountdownMs = liveCountdownMs;
        h.logoutNoticeMs = 50;
        c_ = std::make_shared<HalvoLivingWindowController>(h);
        c_->showWindow();
        return *c_;
    }

    // The IM client's timings for this test (the defaults again after it).
    static void useImTimings(const ImCore::Timings& t) { LiveIMManager::sharedManager().sdk().core()->setTimings(t); }
    // This client is logged in to IM and a member of the room's group.
    bool inImGroup(const QString& room) const {
        const QString me = LiveIMManager::sharedManager().sdk().getLoginUser();
        const QJsonArray members = service_.adminGet("im/state").value("groups").toObject().value(room).toArray();
        return !me.isEmpty() && members.contains(me);
    }

    // The service's next answer to a request of that type in that room: one of the modes of
    // its answer control (a refusal, a delay of the acknowledgement or of the handling).
    void answerNext(qint64 room, const char* type, const QJsonObject& answer) {
        enginetest::answerNext(service_, room, type, answer);
    }
    // The service's delayed requests: {waiting, done: [{type, room, hold, seconds}]}.
    QJsonObject answerDelays() const { return service_.adminGet("sio/delays").value("data").toObject(); }

    void push(const QString& event, const QJsonValue& data) {
        const QJsonObject r = service_.adminPost(
            "sio/push", {{"room", QString::number(room_)}, {"user", joined_.userId}, {"event", event}, {"data", data}});
        EXPECT_EQ(r.value("data").toObject().value("sent").toInt(), 1) << event.toStdString();
    }

    // The room group's history holds a join notice of this user with that role.
    static bool historyHasJoinNotice(const QString& userId, const QString& role) {
        auto found = std::make_shared<std::atomic<int>>(-1);
        LiveIMManager::sharedManager().getHistory([found, userId, role](const std::vector<TIMMessagePtr>* msgs) {
            int hit = 0;
            if (msgs) {
                for (const TIMMessagePtr& m : *msgs) {
                    auto t = m ? std::dynamic_pointer_cast<TIMTextElem>(m->getElem(0)) : nullptr;
                    if (!t) continue;
                    const QJsonObject o = QJsonDocument::fromJson(t->text().toUtf8()).object();
                    if (o.value("content").toString() == QStringLiteral("光临直播间") &&
                        o.value("userId").toString() == userId && o.value("role").toString() == role)
                        hit = 1;
                }
            }
            found->store(hit);
        });
        hvtest::waitUntil([&] { return found->load() >= 0; }, 10000);
        return found->load() == 1;
    }

    hvtest::TempAppHome home_;
    hvtest::LocalService service_;
    QObject observer_;
    QStringList notices_;
    QString lastMessage_;
    qint64 room_ = 0;
    enginetest::Joined joined_;
    std::shared_ptr<HalvoLivingWindowController> c_;
    int detached_ = 0, reopened_ = 0;
};

}  // namespace roomtest
