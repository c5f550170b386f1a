#pragma once
// The application delegate: launch steps, the tray item, opened URLs, reopening, the
// settings window and the console pages.
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "services/HalvoManager.h"

class AppDelegate : public QObject {
    Q_OBJECT
public:
    // The scheme of the links that join a room ("halvo://join?roomId=...&password=...").
    static constexpr const char* kUrlScheme = "halvo";

    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    // The one delegate of the application (set when it is made).
    static AppDelegate* shared();

    void applicationDidFinishLaunching();
    void applicationWillTerminate();
    void applicationOpenURLs(const QList<QUrl>& urls);
    bool applicationShouldHandleReopenHasVisibleWindows(bool hasVisibleWindows = false);

    void showPreferences() { showPreferencesWithLiving(0); }
    void showPreferencesWithLiving(int tab);
    void showPrivacyPolicy();
    void showUserContract();

    void addStatusItem();
    void statusButtonOnClick();
    // The application menu ("登录…", "设置…", "退出 Halvo"): the status item's menu, and
    // the start-up window's menu button on desktops without a tray. Made on first use.
    QMenu* applicationMenu();
    // What "登录…" does: brings the start-up window forward with the login panel.
    void setShowLoginHandler(std::function<void()> f) { showLoginHandler_ = std::move(f); }
    // The menu's keys, from every window of the program: Ctrl+, opens the settings window,
    // Ctrl+Q quits (the application menu's keys on other desktops).
    // Ctrl+Q and "退出 Halvo": in a room the room asks as its close button does and is left
    // first; cancelling keeps the program running.
    void quitApplication();
    // What quitting finally does: the application's quit (tests replace it).
    void setTerminator(std::function<void()> f) { terminator_ = std::move(f); }
    static bool isPreferencesShortcut(const QKeyEvent& e);
    static bool isQuitShortcut(const QKeyEvent& e);
    // The tray picture for the current palette: "headerBar2" on dark, "headerBar" otherwise.
    QString statusPictureName() const;

    bool isShowLivingView() const { return isShowLivingView_; }
    void setIsShowLivingView(bool v) { isShowLivingView_ = v; }
    std::shared_ptr<LivingWindowController> liveWindowController() const { return liveWindowController_; }
    void setLiveWindowController(std::shared_ptr<LivingWindowController> c) { liveWindowController_ = std::move(c); }
    QSystemTrayIcon* statusItem() const { return statusItem_; }
    // Made by the launch steps: leaves the room when the machine goes to sleep.
    class SystemSleepMonitor* sleepMonitor() const { return sleepMonitor_; }
    SettingWindowController* settingWindow() const { return settingWindow_.get(); }
    // The window a reopen, a tray click or the end of a room brings forward when no room
    // window is open: the start-up window.
    void setFirstWindow(QWidget* w) { firstWindow_ = w; }
    QWidget* firstWindow() const { return firstWindow_.data(); }

    using SettingWindowFactory = std::function<std::unique_ptr<SettingWindowController>()>;
    void setSettingWindowFactory(SettingWindowFactory f) { settingWindowFactory_ = std::move(f); }
    // Opens a web page (the default browser; replaceable for tests).
    void setUrlOpener(std::function<void(const QUrl&)> f) { urlOpener_ = std::move(f); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void bringFirstWindowForward();
    void updateStatusPicture();
    QUrl consolePage(const QString& page) const;

    bool isShowLivingView_ = false;
    std::shared_ptr<LivingWindowController> liveWindowController_;
    QSystemTrayIcon* statusItem_ = nullptr;
    std::unique_ptr<SettingWindowController> settingWindow_;
    SettingWindowFactory settingWindowFactory_;
    QPointer<QWidget> firstWindow_;
    std::function<void(const QUrl&)> urlOpener_;
    std::function<void()> showLoginHandler_;
    std::function<void()> terminator_;
    class SystemSleepMonitor* sleepMonitor_ = nullptr;
    QPointer<QMenu> applicationMenu_;
};
