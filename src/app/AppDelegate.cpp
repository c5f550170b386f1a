#include "app/AppDelegate.h"

#include <QMenu>

#include "app/UrlParameters.h"
#include "foundation/NotificationCenter.h"
#include "foundation/ServiceSettings.h"
#include "foundation/SysLog.h"
#include "services/ErrorLogManager.h"
#include "services/HVRoomManager.h"
#include "services/SystemSleepMonitor.h"
#include "ui/toolkit/Placement.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QPalette>
#include <QScreen>
#include <QWidget>

#include <rtc_base/ssl_adapter.h>

#include "webrtc-additions/SslLayer.h"

namespace {
AppDelegate* g_shared = nullptr;
}

AppDelegate::AppDelegate(QObject* parent) : QObject(parent) {
    g_shared = this;
    // The tray picture follows the palette; the menu's keys work in every window.
    if (qApp) qApp->installEventFilter(this);
    urlOpener_ = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    terminator_ = [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); };
    // The settings window belongs to the room it was used in: its camera preview and device
    // tests would go on (on a released camera) over the first window.
    NotificationCenter::defaultCenter().addObserver(
        this, QStringLiteral("myself.close.room"),
        [this](const QVariantMap&) {
            if (QWidget* w = settingWindow_ ? settingWindow_->window() : nullptr; w && w->isVisible()) w->close();
        },
        NotificationCenter::Delivery::OwnerThread);
    connect(&HalvoManager::sharedManager(), &HalvoManager::livingWindowOpened, this,
            [this](std::shared_ptr<LivingWindowController> c) {
                setIsShowLivingView(true);
                setLiveWindowController(std::move(c));
            });
    connect(&HalvoManager::sharedManager(), &HalvoManager::badgeChanged, this, [this](const QString& text) {
        if (statusItem_) statusItem_->setToolTip(text.isEmpty() ? QStringLiteral("hv-client") : text);
    });
}

AppDelegate::~AppDelegate() {
    if (g_shared == this) g_shared = nullptr;
    NotificationCenter::defaultCenter().removeObserver(this);
    delete applicationMenu_.data();
}

AppDelegate* AppDelegate::shared() { return g_shared; }

void AppDelegate::applicationDidFinishLaunching() {
    hv::initializeSslLayer();
    ErrorLogManager& log = ErrorLogManager::sharedManager();
    HVRoomManager::sharedManager();  // carries the log to the log server
    log.sendLog();
    log.writeBaseInfo(QStringLiteral("APP启动"), 0);
    addStatusItem();
    // An open room is left when the machine goes to sleep.
    if (!sleepMonitor_) sleepMonitor_ = new SystemSleepMonitor(QDBusConnection::systemBus(), this);
}

QMenu* AppDelegate::applicationMenu() {
    if (applicationMenu_) return applicationMenu_;
    auto* menu = new QMenu;  // a widget: it cannot be a child of the delegate
    applicationMenu_ = menu;
    QAction* login = menu->addAction(QStringLiteral("登录…"));
    connect(login, &QAction::triggered, this, [this] {
        if (showLoginHandler_) showLoginHandler_();
    });
    QAction* preferences = menu->addAction(QStringLiteral("设置…"));
    // Shown in the menu; the key itself is caught for every window (eventFilter).
    preferences->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    preferences->setShortcutContext(Qt::WidgetShortcut);
    connect(preferences, &QAction::triggered, this, [this] { showPreferences(); });
    menu->addSeparator();
    QAction* quit = menu->addAction(QStringLiteral("退出 Halvo"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::WidgetShortcut);
    connect(quit, &QAction::triggered, this, [this] { quitApplication(); }, Qt::QueuedConnection);
    // Logging in is for the start-up window: not while a room is open or a user is logged in.
    connect(menu, &QMenu::aboutToShow, this, [this, login] {
        login->setEnabled(showLoginHandler_ && !isShowLivingView_ && !HalvoManager::sharedManager().isLogin());
    });
    return menu;
}

bool AppDelegate::isPreferencesShortcut(const QKeyEvent& e) {
    return e.key() == Qt::Key_Comma && (e.modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
}

bool AppDelegate::isQuitShortcut(const QKeyEvent& e) {
    return e.key() == Qt::Key_Q && (e.modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
}

void AppDelegate::quitApplication() {
    QPointer<AppDelegate> self(this);
    auto quit = [self] {
        if (self && self->terminator_) self->terminator_();
    };
    if (isShowLivingView_ && liveWindowController_ && liveWindowController_->isOpen()) {
        liveWindowController_->leaveAndQuit(quit);
        return;
    }
    quit();
}

void AppDelegate::applicationWillTerminate() { rtc::CleanupSSL(); }

void AppDelegate::applicationOpenURLs(const QList<QUrl>& urls) {
    for (const QUrl& url : urls) {
        // Only the program's own links join: a web address that happens to carry a room
        // number and a password is not an invitation. (The URL itself holds a password.)
        if (url.scheme().compare(QLatin1String(kUrlScheme), Qt::CaseInsensitive) != 0) {
            sysLog(QStringLiteral("opened URL ignored: scheme \"%1\" is not %2:").arg(url.scheme(), QLatin1String(kUrlScheme)));
            continue;
        }
        NotificationCenter::defaultCenter().post(QStringLiteral("URLOPEN"), parameterWithURL(url));
    }
}

void AppDelegate::bringFirstWindowForward() {
    // Always the start-up window (which holds the home view once logged in): the list of
    // top-level widgets has no order, and a closing room window or the settings window
    // must never come back in its place.
    QWidget* w = firstWindow_.data();
    if (!w) return;
    w->show();
    w->raise();
    w->activateWindow();
}

bool AppDelegate::applicationShouldHandleReopenHasVisibleWindows(bool) {
    if (isShowLivingView_ && liveWindowController_)
        liveWindowController_->showWindow();
    else
        bringFirstWindowForward();
    return true;
}

void AppDelegate::showPreferencesWithLiving(int tab) {
    if (!settingWindow_) {
        if (!settingWindowFactory_) return;
        settingWindow_ = settingWindowFactory_();
        if (!settingWindow_) return;
        if (QWidget* w = settingWindow_->window()) {
            // Its designed size, as far as the screen has room (the window's body scrolls).
            w->resize(toolkit::sizeWithinAvailableArea(w, QSize(820, 600)));
            toolkit::keepWithinAvailableArea(w);
        }
    }
    settingWindow_->reSetView(tab);
    QWidget* w = settingWindow_->window();
    if (!w) return;
    toolkit::centreWithinAvailableArea(w);
    // Every opening is the user's (a menu, a key, a button): the keys go to the window.
    w->show();
    w->raise();
    w->activateWindow();
}

QUrl AppDelegate::consolePage(const QString& page) const {
    QString base = ServiceSettings::current().consoleSite;
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    return QUrl(base + page);
}

void AppDelegate::showPrivacyPolicy() {
    const QUrl url = consolePage(QStringLiteral("/privacy.html"));
    if (url.isValid() && urlOpener_) urlOpener_(url);
}

void AppDelegate::showUserContract() {
    const QUrl url = consolePage(QStringLiteral("/contract.html"));
    if (url.isValid() && urlOpener_) urlOpener_(url);
}

QString AppDelegate::statusPictureName() const {
    const QColor window = QApplication::palette().color(QPalette::Window);
    return window.lightness() < 128 ? QStringLiteral("headerBar2") : QStringLiteral("headerBar");
}

void AppDelegate::updateStatusPicture() {
    if (!statusItem_) return;
    statusItem_->setIcon(QIcon(QStringLiteral(":/images/%1.svg").arg(statusPictureName())));
}

void AppDelegate::addStatusItem() {
    if (statusItem_) return;
    statusItem_ = new QSystemTrayIcon(this);
    updateStatusPicture();
    statusItem_->setToolTip(QStringLiteral("hv-client"));
    connect(statusItem_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) statusButtonOnClick();
    });
    // The item's menu stands in for the application menu of desktops that have one.
    statusItem_->setContextMenu(applicationMenu());
    if (QSystemTrayIcon::isSystemTrayAvailable()) statusItem_->show();
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) updateStatusPicture();
    // Before any widget sees it, so that it works in every window, hidden start-up window or
    // not, and whatever has the focus.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        const auto& key = *static_cast<QKeyEvent*>(event);
        if (isPreferencesShortcut(key)) {
            showPreferences();
            return true;
        }
        if (isQuitShortcut(key)) {
            // After this key's event: the room's dialog opens outside the filter.
            QMetaObject::invokeMethod(this, &AppDelegate::quitApplication, Qt::QueuedConnection);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void AppDelegate::statusButtonOnClick() {
    sysLog(QStringLiteral("statusButtonOnClick ----- "));
    if (liveWindowController_) {
        liveWindowController_->showWindow();
        return;
    }
    bringFirstWindowForward();
}
