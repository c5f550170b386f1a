/*
 * Gives a test a room window controller whose outside effects land in members the test can read.
 * The test writes room and role into the user defaults with handOff, then open builds the
 * controller from hooks and shows it. Hook lambdas then record requests and bump counters, while
 * observed notifications collect in notices_. The lambdas hold a bare pointer to the fixture, so
 * TearDown releases the controller first.
 */
#pragma once
// A room window over an engine of its own that never connects, with the IM room and the
// signalling requests recorded instead of sent, offscreen.
#include <gtest/gtest.h>

#include <QDir>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <memory>

#include "engine/HalvoRTCEngineKit.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UserDefaults.h"
#include "support/TestSupport.h"
#include "ui/room/HalvoLivingWindowController.h"
#include "ui/toolkit/QRTHUD.h"

namespace roomtest {

struct Notice {
    QString name;
    QVariantMap payload;
};

class RoomWindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* n : {"myself.join.room", "myself.close.room", "login.kick.user", "not.login.kick.user",
                              "login.on.logout", "not.login.on.logout"}) {
            // Captured by value below, since the callback outlives this loop.
            const QString name = QString::fromLatin1(n);
            NotificationCenter::defaultCenter().addObserver(&observer_, name, [this, name](const QVariantMap& p) {
                notices_.push_back({name, p});
            });
        }
        // The manager is shared by the whole process, so room info left by an earlier test is
        // cleared.
        HalvoManager::sharedManager().setRoomInfo({});
    }
    void TearDown() override {
        if (c_ && c_->isOpen()) c_->didClose();
        hvtest::spin(20);
        // Released here and not left to the destructor: requests_ is declared after c_ and would
        // be destroyed before it, while the hooks still write to it. The spins on both sides let
        // pending events run while the observer and lists exist.
        c_.reset();
        hvtest::spin(20);
        NotificationCenter::defaultCenter().removeObserver(&observer_);
    }

    static void handOff(qint64 room, const QString& name, const QString& userId, bool anchor, bool admin,
                        bool withRoles = true) {
        UserDefaults& d = UserDefaults::standard();
        d.setInteger(RoomHandOffKeys::roomId, room);
        d.setString(RoomHandOffKeys::name, name);
        d.setString(RoomHandOffKeys::userId, userId);
        if (withRoles) {
            d.setBool(RoomHandOffKeys::isAnchor, anchor);
            d.setBool(RoomHandOffKeys::isAdmin, admin);
        } else {
            // Leaves the role keys absent, which is not the same as stored as false.
            d.removeObjectForKey(RoomHandOffKeys::isAnchor);
            d.removeObjectForKey(RoomHandOffKeys::isAdmin);
        }
        d.setInteger(QStringLiteral("is.show.user.name"), 1);
        d.synchronize();
    }

    HalvoLivingWindowController::Hooks hooks() {
        HalvoLivingWindowController::Hooks h;
        h.engine = HalvoRTCEngineKit::create();
        h.detachFromApplication = [this] { ++detached_; };
        h.reopenFirstWindow = [this] { ++reopened_; };
        h.enterIMRoom = [this](const QString& room, std::function<void(int)> result) {
            imEntries_ << room;
            // Answers before returning: with imFailures_ at 2, the first two entries give 6014 and
            // the third gives 1, and imEntries_ records all three.
            result(imFailures_ > 0 ? (--imFailures_, 6014) : 1);
        };
        h.sendIMJoinNotice = [this](const QString& notice) { joinNotices_ << notice; };
        h.leaveIMRoom = [this] { ++imLeft_; };
        h.startLive = [this] { requests_ << "startLive"; };
        h.stopLive = [this] { requests_ << "stopLive"; };
        h.roomShutdown = [this] { requests_ << "roomShutdown"; };
        h.checkStartScreenShare = [this] { requests_ << "checkStartScreenShare"; };
        h.changeUserName = [this](const QString& n, const QString& sid) {
            requests_ << QStringLiteral("changeUserName(%1,%2)").arg(n, sid);
        };
        h.changeLocation = [this](const QString& sid, float x, float y, float w, float hh) {
            requests_ << QStringLiteral("changeLocation(%1,%2,%3,%4,%5)")
                             .arg(sid)
                             .arg(double(x), 0, 'f', 3)
                             .arg(double(y), 0, 'f', 3)
                             .arg(double(w), 0, 'f', 3)
                             .arg(double(hh), 0, 'f', 3);
        };
        h.shareSources = [] {
            ChooseRecorderView::Sources s;
            s.list = [] { return QList<ShareSourceEntry>{}; };
            s.canRecord = [] { return true; };
            return s;
        };
        h.imRetryMs = 20;
        h.loadingDelayMs = 50;
        h.liveCountdownMs = 60;
        h.liveStopMs = 40;
        h.logoutNoticeMs = 30;
        return h;
    }

    // Takes the hooks by value, so a test can alter what hooks() returns before passing it. The
    // returned reference lasts until c_ is reset or open is called again.
    HalvoLivingWindowController& open(HalvoLivingWindowController::Hooks h) {
        c_ = std::make_shared<HalvoLivingWindowController>(std::move(h));
        c_->window();
        c_->showWindow();
        return *c_;
    }
    HalvoLivingWindowController& open() { return open(hooks()); }

    // The video area at an exact size: the window is sized so that the area between the bars
    // is w x h.
    void sizeVideoArea(int w, int h) {
        // With the side panel showing, 640 x 360 asks for a window of 980 x 484: 340 more for the
        // panel, 124 for the bars.
        c_->livingWindow()->setSizeQuietly(QSize(w + (c_->liveRightView() && !c_->liveRightView()->isHidden() ? 340 : 0),
                                                 h + HalvoLivingWindowController::kBarsHeight));
        c_->windowResized();
    }

    // Knows only the names registered in SetUp; any other gives 0 even when posted.
    int noticeCount(const QString& name) const {
        int n = 0;
        for (const Notice& x : notices_)
            if (x.name == name) ++n;
        return n;
    }

    static void shot(QWidget* w, const QString& name) {
        if (!w) return;
        // Saving a pixmap creates no directories. The save result is not checked, so an unwritable
        // picture fails no test.
        QDir().mkpath(QStringLiteral("/tmp/shots/RC"));
        w->grab().save(QStringLiteral("/tmp/shots/RC/%1.png").arg(name));
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    hvtest::TempAppHome home_;
    QObject observer_;
    std::vector<Notice> notices_;
    std::shared_ptr<HalvoLivingWindowController> c_;
    QStringList imEntries_, joinNotices_, requests_;
    int imFailures_ = 0;
    int imLeft_ = 0;
    int detached_ = 0;
    int reopened_ = 0;
};

}  // namespace roomtest
