/*
 * Keeps the application-wide state in one object built on first use: login, open room window,
 * network status, badge, statistics observer and current alert. Login changes, statistics samples
 * and simple message alerts may start on another thread and are handed to the main thread through
 * runOnMain before they touch windows or observers. Alerts meet in showAlert, which keeps one at a
 * time and ties it to the widget that raised it. The room factory, alert presenter and device
 * checks are installed from outside, and each use tests for their absence. Device checks may
 * block, so the microphone ones have their own queue and a time limit.
 */
#include "services/HalvoManager.h"
#include "services/HVRoomManager.h"
#include "services/LiveIMManager.h"

#include "foundation/Dispatch.h"
#include "foundation/Json.h"
#include "foundation/NotificationCenter.h"
#include "foundation/ServiceSettings.h"
#include "foundation/SysLog.h"
#include "foundation/UserDefaults.h"
#include "services/Reachability.h"
#include "services/WebRTCStats.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>

namespace {
// Callers must hold g_deviceMutex for as long as they use the returned reference, as
// setDeviceChecks and ask do.
HalvoManager::DeviceChecks& deviceChecks() {
    static HalvoManager::DeviceChecks checks;
    return checks;
}
QMutex g_deviceMutex;
}  // namespace

HalvoManager& HalvoManager::sharedManager() {
    // The static initialiser runs once even when several threads make the first call together; the
    // others wait for it.
    static HalvoManager* instance = [] {
        auto* m = new HalvoManager;  // lives to the end of the process
        // The first call may come from a worker thread. Without the move, queued calls to the
        // manager would wait on that thread's event loop instead of the application's.
        if (QCoreApplication* app = QCoreApplication::instance()) m->moveToThread(app->thread());
        m->ReachabilityChanged();
        return m;
    }();
    return *instance;
}

HalvoManager::HalvoManager() = default;

void HalvoManager::ReachabilityChanged() {
    reachability_ = new Reachability(this);
    // Both signals take the same route; the last argument only selects the log text.
    connect(reachability_, &Reachability::initialized, this,
            [this](bool r, quint32 f) { reachabilityReport(r, f, true); });
    connect(reachability_, &Reachability::changed, this, [this](bool r, quint32 f) { reachabilityReport(r, f, false); });
    Reachability* reach = reachability_;
    // Queued so that start() runs from the event loop, not inside sharedManager()'s static
    // initialiser. A report sent from there could reach an observer that calls sharedManager()
    // again while the instance is still being built.
    QMetaObject::invokeMethod(reach, [reach] { reach->start(); }, Qt::QueuedConnection);
}

void HalvoManager::reachabilityReport(bool reachable, quint32 flags, bool initial) {
    sysLog(initial ? QStringLiteral("Initialization complete. Reachability = %1. Flags = %2")
                         .arg(reachable ? 1 : 0)
                         .arg(flags, 0, 16)
                   : QStringLiteral("Reachability changed to %1. Flags = %2 ").arg(reachable ? 1 : 0).arg(flags, 0, 16));
    // Stored before the notification is posted, so an observer that reads networkIsConnect() gets
    // the value it is being told about. The log prints the flags in hexadecimal: 18 appears as 12.
    networkIsConnect_ = reachable;
    NotificationCenter::defaultCenter().post(QStringLiteral("halvo.network.is.change"),
                                             {{QStringLiteral("reachable"), reachable},
                                              {QStringLiteral("flags"), static_cast<uint>(flags)}});
}

// A login reads the nickname from mySelfInfo_, so setMySelfInfo has to come before setLogin(true).
// The stored nickname also replaces the current room nickname.
void HalvoManager::setLogin(bool login) {
    runOnMain([this, login] {
        isLogined_ = login;
        UserDefaults& d = UserDefaults::standard();
        if (login) {
            const QString nick = json::str(mySelfInfo_, QStringLiteral("nickName"));
            d.setString(QStringLiteral("user.nick.name"), nick);
            roomNickName_ = nick;
            d.synchronize();
        } else {
            // Whatever ended the login, nothing of the account reaches the next request: a
            // guest's join would otherwise still be made in its name.
            mySelfInfo_ = QJsonObject();
            HVRoomManager::sharedManager().clearLoginToken();
            // An installed log-out replaces the LiveIMManager call; the two never both run.
            if (imLogout_)
                imLogout_();
            else
                LiveIMManager::sharedManager().logout();
            setAppBadgeNumber(QString());
        }
    });
}

void HalvoManager::closeLivingRoom() {
    // The member is emptied before the close starts, so a nested call finds no room to close a
    // second time. The local pointer keeps the controller alive until closeRoom returns.
    std::shared_ptr<LivingWindowController> open = std::move(windowController_);
    if (open && open->isOpen()) open->closeRoom();
}

void HalvoManager::JoinLivingRoom() {
    // One room at a time: an open room leaves through its own close path first.
    closeLivingRoom();
    // By now the old room is closed, so a missing factory, or one that returns null, leaves no
    // room open.
    if (!livingWindowFactory_) return;
    std::shared_ptr<LivingWindowController> controller = livingWindowFactory_();
    if (!controller) return;
    // Stored before window() is called, because that call loads the window and starts the room:
    // code running from there can already find the controller through windowController().
    windowController_ = controller;
    if (QWidget* w = controller->window()) {
        w->show();
        w->raise();
        w->activateWindow();
    }
    Q_EMIT livingWindowOpened(controller);
}

// An empty text clears the badge, as a logout does. The text is stored before the signal, so
// receivers can also read it back.
void HalvoManager::setAppBadgeNumber(const QString& text) {
    badge_ = text;
    Q_EMIT badgeChanged(text);
}

// --- statistics -----------------------------------------------------------------------------

void HalvoManager::setLiveStatisticsDelegate(LiveStatisticsDelegate* delegate, QObject* lifetime) {
    // Both fields change under one lock, so a reader cannot pair a new delegate with the previous
    // lifetime object.
    QMutexLocker lock(&statsMutex_);
    statsDelegate_ = delegate;
    statsLifetime_ = lifetime;
}

LiveStatisticsDelegate* HalvoManager::liveStatisticsDelegate() const {
    QMutexLocker lock(&statsMutex_);
    // The delegate is a plain pointer and cannot tell when its target dies; the tracked lifetime
    // object answers for it. Registering with a null lifetime therefore yields no observer at all.
    return statsLifetime_ ? statsDelegate_ : nullptr;
}

namespace {
// Samples go to the observer on the main thread, where a page that is going away has either
// been destroyed already (its lifetime pointer is then null) or is still whole.
template <class Record>
void forward(HalvoManager* m, const Record& record, void (LiveStatisticsDelegate::*op)(const Record&)) {
    // The record is copied into the task because the caller's reference may be gone when it runs.
    // The observer is looked up at that moment too, so a sample queued before the observer changed
    // goes to the new one, or nowhere if there is none.
    runOnMain([m, record, op] {
        if (LiveStatisticsDelegate* d = m->liveStatisticsDelegate()) (d->*op)(record);
    });
}
}  // namespace

void HalvoManager::audioStatisticsSend(const WebRTCAudioSendStats& s) { forward(this, s, &LiveStatisticsDelegate::onAudioSend); }
void HalvoManager::audioStatisticsRecv(const WebRTCAudioRecvStats& s) { forward(this, s, &LiveStatisticsDelegate::onAudioRecv); }
void HalvoManager::videoStatisticsSend(const WebRTCVideoSendStats& s) { forward(this, s, &LiveStatisticsDelegate::onVideoSend); }
void HalvoManager::videoStatisticsRecv(const WebRTCVideoRecvStats& s) { forward(this, s, &LiveStatisticsDelegate::onVideoRecv); }
// Sharing uses the same record type as camera video, so only the callback tells the observer which
// stream a sample belongs to.
void HalvoManager::shareStatisticsSend(const WebRTCVideoSendStats& s) { forward(this, s, &LiveStatisticsDelegate::onShareSend); }

// --- alerts ---------------------------------------------------------------------------------

namespace {
// The widget that raised an alert still stands where the user sees it: a window, or a part
// of one that is not hidden (a panel that slid away, or the view holding it, is).
bool ownerShown(const QWidget* owner) {
    // isVisibleTo asks whether the panel would be seen if its window were shown, so a panel in a
    // minimised window still counts. An owner that is itself a window passes without a visibility
    // test.
    return owner && (owner->isWindow() || owner->isVisibleTo(owner->window()));
}

// Closes an alert when the widget that raised it is hidden (a minimised window is not) or
// destroyed: an alert belongs to its window and goes with it.
class AlertOwnerWatch : public QObject {
public:
    // The watch is a child of the alert, so it is deleted with it, and the event filter and the
    // connection go at the same time.
    AlertOwnerWatch(QWidget* owner, QObject* alert, std::function<void()> close)
        : QObject(alert), close_(std::move(close)) {
        owner->installEventFilter(this);
        connect(owner, &QObject::destroyed, this, [this] { close_(); });
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Hide && !e->spontaneous()) close_();
        // The event is only observed; returning false lets the owner handle it as usual.
        return false;
    }

private:
    std::function<void()> close_;
};
}  // namespace

void HalvoManager::alertMessageInWindow(const QString& message, QWidget* window) {
    HalvoManager& m = sharedManager();
    // Set on the calling thread, before the main-thread task runs, so alertIsShow() is already
    // true when this call returns from a worker thread.
    m.alertIsShow_ = true;
    QPointer<QWidget> parent(window);
    // A null QPointer in the task could mean that no window was given or that it has since died.
    // This flag separates them: the first falls back to the active window, the second drops the
    // alert.
    const bool hadParent = window != nullptr;
    runOnMain([&m, message, parent, hadParent] {
        // Raised by a window that has gone meanwhile: the alert goes with it.
        if (hadParent && !parent) {
            m.alertIsShow_ = false;
            return;
        }
        QWidget* p = hadParent ? parent.data() : QApplication::activeWindow();
        m.showAlertNormalSendTitleForWindowCanclebackReturnback(
            message, QStringLiteral("好的"), p, [&m] { m.alertIsShow_ = false; }, [&m] { m.alertIsShow_ = false; });
    });
}

void HalvoManager::closeAlertWindow() {
    if (!alertWindow_) return;
    QWidget* w = alertWindow_.data();
    // Cleared before dismiss, so code that runs during the dismissal sees no current alert and
    // cannot dismiss it again.
    alertWindow_.clear();
    if (alertPresenter_) alertPresenter_->dismiss(w);
}

void HalvoManager::showAlert(AlertPresenter::Style style, const QString& message, const QString& title,
                             QWidget* window, std::function<void()> cancel, std::function<void()> confirm) {
    // Without a presenter the message survives only in the log, and neither closure is called.
    if (!alertPresenter_) {
        sysLog(QStringLiteral("alert without a presenter: ") + message);
        return;
    }
    // Tested before the current alert is closed, so a dropped alert does not take down the one on
    // screen. The flag is reset because alertMessageInWindow has already raised it.
    if (window && !ownerShown(window)) {
        alertIsShow_ = false;
        sysLog(QStringLiteral("alert of a hidden view dropped: ") + message);
        return;
    }
    closeAlertWindow();
    // Half the alert's width and height, to step back from the centre to its top-left corner. A
    // light alert over a 1000 by 600 window at (100, 100) gets origin (100 + 500 - 190, 100 + 300
    // - 70) = (410, 330).
    const QSize half = style == AlertPresenter::Style::Light ? QSize(190, 70) : QSize(270, 90);
    // Centred over the window of the widget that raised it; without one, on the primary
    // screen (screen coordinates start at its top left, so a fixed origin would put half the
    // alert off screen).
    QRect over;
    if (window)
        over = window->window()->frameGeometry();
    else if (QScreen* screen = QGuiApplication::primaryScreen())
        over = screen->availableGeometry();
    const QPoint origin(over.x() + over.width() / 2 - half.width(), over.y() + over.height() / 2 - half.height());
    // Each button closes its own alert (not one that replaced it) and then runs its closure.
    auto alertRef = std::make_shared<QPointer<QWidget>>();
    // The closures must exist before present can create the alert, so they share a slot that is
    // filled in afterwards. A repeated call, or one from an alert since replaced, fails the
    // comparison and closes nothing.
    auto closeOwn = [this, alertRef] {
        if (alertWindow_ && alertWindow_.data() == alertRef->data()) closeAlertWindow();
    };
    // The alert closes before the closure runs; in the other order, an alert raised by the closure
    // would already be the current one when this one came to close.
    auto finish = [closeOwn](const std::function<void()>& fn) {
        closeOwn();
        if (fn) fn();
    };
    QWidget* alert = alertPresenter_->present(
        style, message, title, window, origin, [finish, cancel = std::move(cancel)] { finish(cancel); },
        [finish, confirm = std::move(confirm)] { finish(confirm); });
    *alertRef = alert;
    alertWindow_ = alert;
    // An alert without an owner gets no watch and stays until a button, a replacement or
    // closeAlertWindow ends it.
    if (alert && window) new AlertOwnerWatch(window, alert, closeOwn);
}

void HalvoManager::showAlertNormalSendTitleForWindowCanclebackReturnback(const QString& message, const QString& title,
                                                                         QWidget* window, std::function<void()> cancel,
                                                                         std::function<void()> confirm) {
    // The update notice is never covered by another light alert.
    if (alertWindow_ && alertPresenter_ &&
        alertPresenter_->detailText(alertWindow_.data()) == QString::fromUtf8(kUpdateNotice))
        return;
    showAlert(AlertPresenter::Style::Light, message, title, window, std::move(cancel), std::move(confirm));
}

void HalvoManager::showAlertWindowSendTitleForWindowCanclebackReturnback(const QString& message, const QString& title,
                                                                         QWidget* window, std::function<void()> cancel,
                                                                         std::function<void()> confirm) {
    // There is no test for the update notice here, so a dark alert replaces even that one.
    showAlert(AlertPresenter::Style::Dark, message, title, window, std::move(cancel), std::move(confirm));
}

// --- devices and permissions ------------------------------------------------------------------

void HalvoManager::setDeviceChecks(DeviceChecks checks) {
    QMutexLocker lock(&g_deviceMutex);
    deviceChecks() = std::move(checks);
}

namespace {
// Copies the chosen check under the lock and calls it after release, so a check that hangs blocks
// neither setDeviceChecks nor the other checks. The fallback counts only when no check is
// installed.
bool ask(std::function<bool()> HalvoManager::DeviceChecks::*which, bool fallback) {
    std::function<bool()> fn;
    {
        QMutexLocker lock(&g_deviceMutex);
        fn = deviceChecks().*which;
    }
    return fn ? fn() : fallback;
}
}  // namespace

// With no checks installed, the devices count as absent but access counts as granted, so a missing
// permission check is not reported as a refusal.
bool HalvoManager::hasVideoDevice() { return ask(&DeviceChecks::hasVideoDevice, false); }
bool HalvoManager::hasAudioDevice() { return ask(&DeviceChecks::hasAudioDevice, false); }
bool HalvoManager::authorCamera() { return ask(&DeviceChecks::authorCamera, true); }
bool HalvoManager::authorMicphone() { return ask(&DeviceChecks::authorMicphone, true); }

void HalvoManager::checkMicrophone(QObject* context, std::function<void(MicrophoneAnswers)> done) {
    // Whichever comes first, the answers or the time-out, is the one.
    struct Pending {
        std::atomic<bool> answered{false};
        QPointer<QObject> context;
        std::function<void(MicrophoneAnswers)> done;
        void finish(MicrophoneAnswers a) {
            // exchange returns the previous value, so the first caller continues and a later one
            // stops here. If the context is gone, the answer is used up without calling done.
            if (answered.exchange(true) || !context) return;
            done(a);
        }
    };
    auto pending = std::make_shared<Pending>();
    pending->context = context;
    pending->done = std::move(done);
    // Started before the checks are queued, so time spent waiting behind an earlier check counts
    // towards the limit too.
    runOnMainAfter(kMicrophoneCheckMs, context, [pending] {
        if (!pending->answered) sysLog(QStringLiteral("microphone check: no answer in time, counted as unknown"));
        pending->finish({});
    });
    // One thread for these checks, never ended: a sound server that hangs holds only it.
    static DispatchQueue* const queue = new DispatchQueue(QStringLiteral("HalvoManager.microphone"));
    queue->async([pending] {
        // Skips a request that timed out while queued. If one check holds the thread for 6 s and
        // another is requested at 1 s, the second times out at 5 s and is not run when its turn
        // comes at 6 s.
        if (pending->answered) return;
        auto answer = [](bool yes) {
            if (yes) return Answer::Yes;
            // The hung question refers to the server's last request, so it must follow each
            // refusal directly, before the next check is made. A refusal with a hung server gives
            // Unknown, otherwise No.
            return ask(&DeviceChecks::soundServerHung, false) ? Answer::Unknown : Answer::No;
        };
        MicrophoneAnswers a;
        a.present = answer(hasAudioDevice());
        a.access = answer(authorMicphone());
        if (a.present == Answer::Unknown || a.access == Answer::Unknown)
            sysLog(QStringLiteral("microphone check: the sound server did not answer, counted as unknown"));
        runOnMain([pending, a] { pending->finish(a); });
    });
}

bool HalvoManager::canRecord() {
    // Tested before DISPLAY because a Wayland session usually sets that as well, for XWayland:
    // with both variables set the answer must still be false.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return false;
    if (qgetenv("XDG_SESSION_TYPE").toLower() == "wayland") return false;
    const QString platform = QGuiApplication::platformName();
    // An empty platform name does not decide the matter; the DISPLAY test below does.
    if (!platform.isEmpty() && platform != QLatin1String("xcb") && platform != QLatin1String("offscreen")) return false;
    return !qEnvironmentVariableIsEmpty("DISPLAY");
}

// Gives the first screen's size in Qt's device-independent pixels, which on a scaled display is
// smaller than the physical pixel count, or 0 by 0 without a screen.
QSize HalvoManager::screenResolution() {
    const auto screens = QGuiApplication::screens();
    if (screens.isEmpty()) return QSize(0, 0);
    return screens.first()->geometry().size();
}

// Enabling and disabling build the same path, for example ~/.config/autostart/hv-client.desktop.
// The entry is found again only while loginHelperId and XDG_CONFIG_HOME stay the same.
bool HalvoManager::setStartAtLogin(bool enabled) {
    QString id = ServiceSettings::current().loginHelperId;
    if (id.isEmpty()) id = QStringLiteral("hv-client");
    id.replace(QLatin1Char('/'), QLatin1Char('_'));  // a file name, never a path
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (configHome.isEmpty()) configHome = QDir::homePath() + QStringLiteral("/.config");
    const QString dir = configHome + QStringLiteral("/autostart");
    const QString path = dir + QLatin1Char('/') + id + QStringLiteral(".desktop");
    bool ok;
    if (enabled) {
        // mkpath also succeeds when the folder already exists.
        ok = QDir().mkpath(dir);
        if (ok) {
            QFile f(path);
            const QString exe = QCoreApplication::applicationFilePath();
            const QByteArray entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=hv-client\nExec=\"%1\"\n"
                                                    "X-GNOME-Autostart-enabled=true\nNoDisplay=true\n")
                                         .arg(exe)
                                         .toUtf8();
            // The byte count is compared because a short write would leave a truncated entry. The
            // quotes around the Exec path keep a path with spaces as one argument.
            ok = f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(entry) == entry.size();
        }
    } else {
        // An entry that is already absent counts as removed, so disabling twice succeeds both
        // times.
        ok = !QFile::exists(path) || QFile::remove(path);
    }
    if (ok) {
        UserDefaults::standard().setBool(QStringLiteral("start.auto.login"), enabled);
        UserDefaults::standard().synchronize();
    }
    return ok;
}
