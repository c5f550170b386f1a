#pragma once
// What the start-up tests share: an alert presenter that records what it is asked to show,
// switchable device checks and a stand-in room window that counts its openings.
#include <QCoreApplication>
#include <QDir>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

#include "foundation/ServiceSettings.h"
#include "services/HalvoManager.h"
#include "support/TestSupport.h"

namespace startup_test {

class RecordingAlerts : public AlertPresenter {
public:
    struct Shown {
        QString message, button;
        QWidget* parent = nullptr;
        std::function<void()> confirm;
    };
    // Only the confirm callback is kept; the other one is dropped. The widget returned has no
    // parent, so it lives until dismiss() deletes it.
    QWidget* present(Style, const QString& message, const QString& buttonTitle, QWidget* parent, const QPoint&,
                     std::function<void()>, std::function<void()> onConfirm) override {
        shown.push_back({message, buttonTitle, parent, std::move(onConfirm)});
        auto* w = new QWidget;
        w->setProperty("message", message);
        return w;
    }
    // Deletes at once instead of later, so a QPointer to the alert is null straight after. The
    // entry in shown stays.
    void dismiss(QWidget* alert) override { delete alert; }
    QString detailText(QWidget* alert) const override { return alert ? alert->property("message").toString() : QString(); }

    QStringList messages() const {
        QStringList out;
        for (const Shown& s : shown) out << s.message;
        return out;
    }
    QString last() const { return shown.empty() ? QString() : shown.back().message; }
    // Waits for the next alert after `count` alerts.
    bool waitForMore(size_t count, int ms = 5000) const {
        // With a count of 2 this returns on the third entry, at once if it is already there, so
        // take the count before the action.
        return hvtest::waitUntil([&] { return shown.size() > count; }, ms);
    }
    void pressConfirm() {
        if (!shown.empty() && shown.back().confirm) shown.back().confirm();
    }
    std::vector<Shown> shown;
};

struct Devices {
    bool video = true, audio = true, camera = true, microphone = true;
    void install() {
        HalvoManager::DeviceChecks c;
        // The lambdas read the fields when a check runs, so flipping a field after install() takes
        // effect. They hold this object's address, so it must stay where it is.
        c.hasVideoDevice = [this] { return video; };
        c.hasAudioDevice = [this] { return audio; };
        c.authorCamera = [this] { return camera; };
        c.authorMicphone = [this] { return microphone; };
        HalvoManager::setDeviceChecks(std::move(c));
    }
};

class FakeRoomWindow : public LivingWindowController {
public:
    QWidget* window() override {
        if (!w_) w_ = std::make_unique<QWidget>();
        return w_.get();
    }
    void showWindow() override { window()->show(); }
    void closeRoom() override {
        if (w_) w_->hide();
    }
    bool isOpen() const override { return w_ && w_->isVisible(); }

private:
    std::unique_ptr<QWidget> w_;
};

// The fixture's common part: a temporary home, test devices, no store check, recorded alerts.
class Environment {
public:
    Environment() {
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3"));
        ServiceSettings s = ServiceSettings::current();
        s.testDevices = true;
        s.storeLookupUrl.clear();
        ServiceSettings::setForTesting(s);
        devices.install();
        HalvoManager::sharedManager().setAlertPresenter(&alerts);
        HalvoManager::sharedManager().setLivingWindowFactory([this] {
            // Counts the factory's calls; tests read this as the number of rooms opened.
            ++roomWindows;
            return std::make_shared<FakeRoomWindow>();
        });
        HalvoManager::sharedManager().setPreferencesHandler([this](int tab) { preferenceTabs << tab; });
    }
    ~Environment() {
        // The alert is closed while its presenter is still installed; the hooks then go before the
        // members they point to are destroyed.
        HalvoManager::sharedManager().closeAlertWindow();
        HalvoManager::sharedManager().setAlertPresenter(nullptr);
        HalvoManager::sharedManager().setLivingWindowFactory({});
        HalvoManager::sharedManager().setPreferencesHandler({});
        HalvoManager::setDeviceChecks({});
    }
    hvtest::TempAppHome home;
    RecordingAlerts alerts;
    Devices devices;
    int roomWindows = 0;
    QList<int> preferenceTabs;
};

}  // namespace startup_test
