#include <QApplication>
#include <QUrl>

#include "app/AppDelegate.h"
#include "app/DeviceChecks.h"
#include "app/SingleInstance.h"
#include "app/ToolkitAlertPresenter.h"
#include "foundation/Dispatch.h"
#include "services/SystemSleepMonitor.h"
#include "engine/HVSocketIOManager.h"
#include "engine/HalvoRTCEngineKit.h"
#include "ui/home/HalvoHomeView.h"
#include "ui/room/HalvoLivingWindowController.h"
#include "ui/settings/HalvoSettingWindow.h"
#include "ui/startup/StartUpJoinInteractionView.h"
#include "ui/startup/StartUpViewController.h"
#include "ui/startup/StartUpWindowController.h"
#include "ui/settings/SettingAudioView.h"
#include "ui/toolkit/Toolkit.h"

namespace {
// Opened URLs arrive as arguments (from the desktop entry's scheme handler).
QList<QUrl> urlArguments(const QStringList& args) {
    QList<QUrl> urls;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QUrl u(args[i], QUrl::StrictMode);
        if (u.isValid() && !u.scheme().isEmpty() && u.scheme().size() > 1) urls << u;
    }
    return urls;
}

int run(QApplication& app) {
    const QList<QUrl> urls = urlArguments(app.arguments());
    SingleInstance instance;
    if (instance.forwardToRunning(urls)) return 0;
    instance.listen();

    AppDelegate delegate;
    HalvoManager::setDeviceChecks(captureDeviceChecks());
    ToolkitAlertPresenter alerts;
    HalvoManager::sharedManager().setAlertPresenter(&alerts);
    toolkit::setShowPrivacyPolicyHandler([&delegate] { delegate.showPrivacyPolicy(); });
    HalvoManager::sharedManager().setLivingWindowFactory([&delegate] {
        HalvoLivingWindowController::Hooks hooks;
        hooks.detachFromApplication = [&delegate] {
            delegate.setLiveWindowController(nullptr);
            delegate.setIsShowLivingView(false);
        };
        hooks.reopenFirstWindow = [&delegate] { delegate.applicationShouldHandleReopenHasVisibleWindows(false); };
        return std::make_shared<HalvoLivingWindowController>(std::move(hooks));
    });
    HalvoManager::sharedManager().setPreferencesHandler([&delegate](int tab) { delegate.showPreferencesWithLiving(tab); });
    toolkit::setShowUserContractHandler([&delegate] { delegate.showUserContract(); });
    delegate.setSettingWindowFactory([] { return std::make_unique<HalvoSettingWindow>(); });
    // The audio page lists and switches the devices of the room's engine.
    SettingAudioView::setAudioEngine({[] { return HalvoRTCEngineKit::sharedManager()->getAudioInputDeviceCount(); },
                                      [](int i) { return HalvoRTCEngineKit::sharedManager()->getAudioInputDeviceName(i); },
                                      [](int i) { return HalvoRTCEngineKit::sharedManager()->SwitchAudioDevice(i); },
                                      [] { return HalvoRTCEngineKit::sharedManager()->getAudioOutputDeviceCount(); },
                                      [](int i) { return HalvoRTCEngineKit::sharedManager()->getAudioOutputDeviceName(i); },
                                      [](int i) { return HalvoRTCEngineKit::sharedManager()->SwitchAudioPlayoutDevice(i); },
                                      [](int i) { return HalvoRTCEngineKit::sharedManager()->getAudioInputDeviceId(i); },
                                      [](int i) { return HalvoRTCEngineKit::sharedManager()->getAudioOutputDeviceId(i); }});
    QObject::connect(&instance, &SingleInstance::urlsReceived, &delegate, &AppDelegate::applicationOpenURLs);
    QObject::connect(&instance, &SingleInstance::reopenRequested, &delegate,
                     [&delegate] { delegate.applicationShouldHandleReopenHasVisibleWindows(); });

    delegate.applicationDidFinishLaunching();
    // Going to sleep waits for the room's leave to reach the service.
    if (SystemSleepMonitor* sleep = delegate.sleepMonitor())
        sleep->setReleaseGate([](std::function<void()> release) {
            HVSocketIOManager::whenLeavesDone([release] { runOnMain(release); });
        });
    // The home view, inside the start-up window after a login, opens the same join form.
    HalvoHomeView::setDefaultJoinFormFactory([](QWidget* parent, const HalvoHomeView::JoinFormClosures& c) -> QWidget* {
        auto* form = StartUpJoinInteractionView::init(parent);
        form->BackButtonClick = c.BackButtonClick;
        form->SendButtonClick = c.SendButtonClick;
        form->JoinRunning = c.JoinRunning;
        return form;
    });
    StartUpWindowController* first = StartUpWindowController::makeStartUpWindow();
    delegate.setFirstWindow(first);
    // The application menu also behind the start-up window's menu button: GNOME has no tray.
    first->contentViewController()->setApplicationMenu(delegate.applicationMenu());
    delegate.setShowLoginHandler([first] {
        first->show();
        first->raise();
        first->activateWindow();
        first->contentViewController()->showLoginPanel();
    });
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &app, [&delegate, &app] {
        if (!delegate.isShowLivingView() && !delegate.statusItem()->isVisible()) app.quit();
    });
    first->show();
    if (!urls.isEmpty()) delegate.applicationOpenURLs(urls);
    const int rc = app.exec();
    // A room left just before quitting is still finishing: its leave is telling the service
    // (cut off, the service would keep the seat as for a lost network), and its media is
    // closing on the engine queue (the process's end would pull the TLS layer from under its
    // transports). The TLS clean-up comes after both.
    HVSocketIOManager::waitForLeaves(HVSocketIOManager::kLeaveAckTimeoutMs + 1000);
    HalvoRTCEngineKit::engineQueue().sync([] {});
    delegate.applicationWillTerminate();
    // The delegate and the presenter go with this scope; the manager outlives them.
    HalvoManager::sharedManager().setPreferencesHandler({});
    HalvoManager::sharedManager().setLivingWindowFactory(nullptr);
    HalvoManager::sharedManager().setAlertPresenter(nullptr);
    toolkit::setShowPrivacyPolicyHandler({});
    toolkit::setShowUserContractHandler({});
    return rc;
}
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Halvo"));
    QCoreApplication::setApplicationName(QStringLiteral("hv-client"));
    QCoreApplication::setApplicationVersion(QStringLiteral(HV_VERSION));
    app.setQuitOnLastWindowClosed(false);
    const int rc = run(app);
    // The worker queues stop once the windows and the delegate are gone, before the
    // application object they deliver their events through.
    stopDispatchQueuesForExit();
    return rc;
}
