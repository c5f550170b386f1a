#pragma once
// The application delegate: launch steps, the tray item, opened URLs, reopening, the
// settings window and the console pages.
#include <QIcon>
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
    // The tray picture for the current palette: "headerBar2" on dark, "headerBar" otherwise.
    QString statusPictureName() const;

    bool isShowLivingView() const { return isShowLivingView_; }
    void setIsShowLivingView(bool v) { isShowLivingView_ = v; }
    std::shared_ptr<LivingWindowController> liveWindowController() const { return liveWindowController_; }
    void setLiveWindowController(std::shared_ptr<LivingWindowController> c) { liveWindowController_ = std::move(c); }
    QSystemTrayIcon* statusItem() const { return statusItem_; }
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
};
