/*
 * Builds the room window on first request, fills it from the values the join left in the user
 * defaults, and starts the engine link, the chat room entry and the room clock. The window itself
 * decides nothing: it passes close requests, full-screen changes and finished resizes to its
 * controller, which answers with layouts. Views exist before the engine gets its delegate, so a
 * report finds something to update. The picture size arriving from the video view places the tile
 * layer, and the participant tiles are then rebuilt from the stored list in shares of that layer's
 * size.
 */
#include "ui/room/HalvoLivingWindowController.h"

#include <QCloseEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>
#include <QWindowStateChangeEvent>

#include <utility>

#include "capture/HVBeautifyDataCapture.h"
#include "capture/HVCameraDevices.h"
#include "engine/HalvoRTCEngineKit.h"
#include "foundation/Dispatch.h"
#include "foundation/Geometry.h"
#include "foundation/Json.h"
#include "foundation/NotificationCenter.h"
#include "foundation/SysLog.h"
#include "foundation/UserDefaults.h"
#include "services/ErrorLogManager.h"
#include "services/LiveIMManager.h"
#include "services/SystemSleepMonitor.h"
#include "ui/room/HalvoLivingFootView.h"
#include "ui/room/HalvoLivingHeadeView.h"
#include "ui/room/HalvoLivingWindowControllerInternal.h"
#include "ui/room/HalvoSmallPanelTool.h"
#include "ui/room/RoomChatMessage.h"
#include "ui/room/UserLocationView.h"
#include "ui/room/WindowManagerState.h"
#include "ui/toolkit/Keyboard.h"
#include "ui/toolkit/QRTHUD.h"
#include "ui/toolkit/Toolkit.h"
#include "webrtc-additions/view/VideoView.h"

using room_detail::appLog;

namespace {
// Lays the bars and the video area out whenever the base view changes size; outside full
// screen the video area and the tile layer fill the room between the bars.
class BaseLayout : public QObject {
public:
    using QObject::QObject;
    // Runs before the watched view handles its own resize event; while it is empty a resize passes
    // without a layout.
    std::function<void()> onResize;

protected:
    // The base class returns false here, so the filter merely watches: the view and its other
    // filters still get the event.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Resize && onResize) onResize();
        return QObject::eventFilter(o, e);
    }
};
}  // namespace

// --- the window ------------------------------------------------------------------------------

HalvoLivingWindow::HalvoLivingWindow(HalvoLivingWindowController* owner) : QWidget(nullptr), owner_(owner) {
    setObjectName(QStringLiteral("HalvoLivingWindowController"));
    setWindowTitle(QStringLiteral("Halvo"));
    // Starting a running timer begins its wait again, so a drag with steps at 0, 100 and 200 ms
    // gives one windowDidEndLiveResize, at about 450 ms.
    resizeSettle_.setSingleShot(true);
    resizeSettle_.setInterval(kResizeSettleMs);
    connect(&resizeSettle_, &QTimer::timeout, this, [this] {
        if (owner_) owner_->windowDidEndLiveResize();
    });
    normalSettle_.setSingleShot(true);
    normalSettle_.setInterval(kResizeSettleMs);
    connect(&normalSettle_, &QTimer::timeout, this, [this] {
        // The state is asked again when the wait is over, since the window may have been hidden,
        // maximised or made full screen after the timer was started.
        if (!isVisible() || (windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized))) return;
        // A window that covers the whole screen without the full-screen flag is a step on the way
        // into or out of full screen; remembering it would make full screen the size to return to.
        if (const QScreen* s = screen(); s && geometry() == s->geometry()) return;
        // Uses pendingSize() because a size the controller has just asked for may not have
        // arrived; size() would still give the old one.
        lastNormal_ = QRect(geometry().topLeft(), pendingSize());
    });
}

// Remembers the size so that resizeEvent can tell the controller's own resize from the user's, and
// pendingSize() can report it before it has arrived.
void HalvoLivingWindow::setSizeQuietly(const QSize& size) {
    // Asking for the size the window already has brings no resize event. A remembered size would
    // then stay behind and make a later user resize to the same size pass as a quiet one.
    if (size == this->size()) {
        quietSize_.reset();
        return;
    }
    quietSize_ = size;
    resize(size);
}

// Refuses the close and lets the controller ask the user. The close goes through once allowClose()
// was called, or when the controller is gone and nobody is left to ask.
void HalvoLivingWindow::closeEvent(QCloseEvent* e) {
    if (closeAllowed_ || !owner_) {
        e->accept();
        return;
    }
    e->ignore();
    owner_->windowShouldClose();
}

void HalvoLivingWindow::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() != QEvent::WindowStateChange || !owner_) return;
    const auto* ev = static_cast<QWindowStateChangeEvent*>(e);
    const bool was = ev->oldState() & Qt::WindowFullScreen;
    const bool now = windowState() & Qt::WindowFullScreen;
    // A maximise (the title bar's button) is an ordinary size: the resize that comes with it
    // lays the room out. Only full screen has layouts of its own.
    // The window manager may pass through states on its way (full screen, back, full screen
    // again): each layout waits for the geometry and applies only if the state still holds.
    // A full-screen layout with the window no longer full screen is left as well.
    QPointer<HalvoLivingWindow> self(this);
    // A wait begun by the moves and resizes leading up to this state is dropped, so their geometry
    // is not kept as the normal one.
    if (windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized)) normalSettle_.stop();
    if (!was && now) {
        // willFull runs at once, while the layout in willEnterFull is queued behind the events
        // already on their way.
        owner_->willFull();
        runOnMainAfter(0, this, [self] {
            if (self && self->owner_ && (self->windowState() & Qt::WindowFullScreen)) self->owner_->willEnterFull(self);
        });
    } else if (!now && (was || owner_->isFullScreen())) {
        // The controller's own flag is asked as well as the old state: going from full screen to
        // maximised and then to normal, the second change no longer has full screen as its old
        // state.
        runOnMainAfter(0, this, [self] {
            if (self && self->owner_ && !(self->windowState() & Qt::WindowFullScreen)) self->owner_->willExitFull(self);
        });
    }
}

void HalvoLivingWindow::noteNormalGeometry() {
    if (!isVisible() || (windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized))) return;
    // The window manager moves and sizes the window for full screen or a maximise before it
    // sets the state, in steps: only a geometry that held for a while counts.
    normalSettle_.start();
}

void HalvoLivingWindow::moveEvent(QMoveEvent* e) {
    // Moves count as well as resizes, because the remembered normal geometry holds the place and
    // not just the size.
    QWidget::moveEvent(e);
    noteNormalGeometry();
}

void HalvoLivingWindow::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    noteNormalGeometry();
    // The size must match exactly: if the window manager grants another size than the one asked
    // for, the resize counts as the user's and is fitted after the wait.
    const bool quiet = quietSize_ && e->size() == *quietSize_;
    // Cleared before the controller is told, so a quiet size set from within windowResized() is
    // not wiped here.
    if (quiet) quietSize_.reset();
    if (owner_) owner_->windowResized();
    // Full screen has its own layout and a quiet size was chosen by the controller, so neither
    // starts the wait that ends in windowDidEndLiveResize.
    if (!quiet && !(windowState() & Qt::WindowFullScreen)) resizeSettle_.start();
}

// --- creation ------------------------------------------------------------------------------

HalvoLivingWindowController::HalvoLivingWindowController() : HalvoLivingWindowController(Hooks{}) {}

// Keeps the engine from the hooks, which may be empty; the shared one is then taken in window(),
// so creating a controller does not touch it.
HalvoLivingWindowController::HalvoLivingWindowController(Hooks hooks) : hooks_(std::move(hooks)) {
    engine_ = hooks_.engine;
    // The available geometry leaves out the areas that panels and docks reserve, unlike the full
    // resolution below. Without a screen the size is 0 x 0.
    visibleScreen_ = [] {
        QScreen* s = QGuiApplication::primaryScreen();
        return s ? s->availableGeometry().size() : QSize(0, 0);
    };
    screenResolution_ = [] { return HalvoManager::screenResolution(); };
}

// Undoes the links that outlive the object: the engine's delegate, the notification observers and
// the windows. The delegate is cleared only if initRTCManager set it, so a controller that was
// never opened does not cut off another one.
HalvoLivingWindowController::~HalvoLivingWindowController() {
    // The engine must not report into a controller that is gone.
    if (delegateSet_ && engine_) engine_->setDelegate(static_cast<HalvoRTCEngineKitDelegate*>(nullptr));
    NotificationCenter::defaultCenter().removeObserver(this);
    // The floating share panels have no parent window to take them along.
    delete toolPanelWindow_.data();
    delete videoPanelWindow_.data();
    if (window_) {
        // The window's closeEvent refuses a close until this is set.
        window_->allowClose();
        delete window_.data();
    }
}

// Empty until window() has run, unless the hooks brought an engine. The set-up steps use it
// unchecked and so must run after that.
std::shared_ptr<HalvoRTCEngineKit> HalvoLivingWindowController::engine() const { return engine_; }

// Creates the room on the first call and returns the same window afterwards. Once the room is
// closed nothing is built again, so a controller serves one room and the result can be null.
QWidget* HalvoLivingWindowController::window() {
    if (!loaded_ && !closed_) {
        // Set before the building starts, so a call to window() from within the set-up returns the
        // window made so far and does not begin a second one.
        loaded_ = true;
        if (!engine_) engine_ = HalvoRTCEngineKit::sharedManager();
        buildWindow();
        windowDidLoad();
    }
    return window_;
}

void HalvoLivingWindowController::showWindow() {
    // Also serves a room that is already open: raising and activating bring the existing window to
    // the front.
    if (QWidget* w = window()) {
        w->show();
        w->raise();
        w->activateWindow();
    }
}

void HalvoLivingWindowController::closeRoom() {
    // Does nothing before the window was built or after the room was closed, so callers need not
    // ask isOpen() first.
    if (loaded_ && !closed_) didClose();
}

bool HalvoLivingWindowController::isOpen() const { return loaded_ && !closed_; }

QWidget* HalvoLivingWindowController::contentView() const { return window_; }

// Creates the views without sizes; these come from layoutBars when the base view is resized. The
// video area, the tile layer and the two bars are siblings, so their stacking depends on the order
// of the raise calls.
void HalvoLivingWindowController::buildWindow() {
    window_ = new HalvoLivingWindow(this);
    baseView_ = new QWidget(window_);
    baseView_->setObjectName(QStringLiteral("baseView"));
    centerView_ = new QWidget(baseView_);
    centerView_->setObjectName(QStringLiteral("centerView"));
    userLocationView_ = new QWidget(baseView_);
    userLocationView_->setObjectName(QStringLiteral("userLocationView"));
    userLocationView_->setAttribute(Qt::WA_TranslucentBackground);
    auto* headerStrip = new QWidget(baseView_);
    // windowDidLoad finds the strip again by this name to colour it, so the two must stay the
    // same.
    headerStrip->setObjectName(QStringLiteral("headerStrip"));
    headerView_ = new HalvoLivingHeadeView(headerStrip);
    footContainer_ = new QWidget(baseView_);
    footContainer_->setObjectName(QStringLiteral("footView"));
    livingFootView_ = new HalvoLivingFootView(footContainer_);

    auto* layout = new BaseLayout(baseView_);
    layout->onResize = [this] { layoutBars(); };
    baseView_->installEventFilter(layout);
    // From bottom to top this gives video, tiles, header, foot. The bars come last so that a tile
    // reaching the edge of the layer cannot cover their buttons.
    userLocationView_->raise();
    headerStrip->raise();
    footContainer_->raise();
    // Escape closes the drop-down, picker or dialog that is up, as a click beside it does;
    // with none up it leaves full screen.
    toolkit::keyboard::setEscapeAction(
        window_,
        [this] {
            if (clickCatcher())
                clickGesture();
            else
                leaveFullScreen();
        },
        [this] { return clickCatcher() != nullptr || (window_ && (window_->windowState() & Qt::WindowFullScreen)); });
}

// Splits the base view's height among header, video and foot. With 1000 x 700 the header takes y 0
// to 64, the foot starts at 640, and the video gets the 576 between them.
void HalvoLivingWindowController::layoutBars() {
    if (!baseView_) return;
    const int bw = baseView_->width(), bh = baseView_->height();
    if (QWidget* strip = headerView_ ? headerView_->parentWidget() : nullptr) strip->setGeometry(0, 0, bw, kHeaderHeight);
    if (headerView_) headerView_->setGeometry(0, 0, bw, kHeaderHeight);
    const int footH = kBarsHeight - kHeaderHeight;
    if (footContainer_) footContainer_->setGeometry(0, bh - footH, bw, footH);
    if (livingFootView_) livingFootView_->placeInContainer();
    // The rectangle counts from the bottom edge: it starts 60 above it, over the foot. In full
    // screen the video area is left as it is, since there it does not lie between the bars.
    if (!isFullScreen_) layoutVideoArea(QRectF(0, kVideoOriginY, bw, qMax(0, bh - kBarsHeight)));
}

// Converts a frame measured from the container's bottom edge to Qt's top-left coordinates: in a
// container 700 high, y 60 with height 576 puts the top at 64. Fractions are rounded to whole
// pixels.
void HalvoLivingWindowController::placeBottomLeft(QWidget* w, const QRectF& frame, QWidget* container) {
    if (!w || !container) return;
    w->setGeometry(rectFromBottomLeft(frame, container->height()).toRect());
}

// The centre view goes first, because the video view inside it copies its new size. The video view
// is missing during the first layouts, as initRTCManager creates it later.
void HalvoLivingWindowController::layoutVideoArea(const QRectF& frame) {
    if (!baseView_) return;
    placeBottomLeft(centerView_, frame, baseView_);
    placeTileLayer();
    if (videoView_ && centerView_) videoView_->setGeometry(0, 0, centerView_->width(), centerView_->height());
}

// --- set-up --------------------------------------------------------------------------------

void HalvoLivingWindowController::windowDidLoad() {
    QWidget* w = window_;
    // Closing the room must not end the program as its last window; the first window may be hidden
    // meanwhile.
    w->setAttribute(Qt::WA_QuitOnClose, false);
    roomwindow::followWindowManagerState(w);
    // Initial size from the main screen: 70 % of its width at the 16:9 video shape.
    const QSize screen = screenResolutionSize();
    const double ws = screen.width();
    // A screen 1920 wide gives 1344 x 880: 756 for the picture and 124 for the bars.
    QSizeF size(0.7 * ws, 0.7 * ws * 9 / 16 + kBarsHeight);
    w->setMinimumSize(kMinWidth, kMinHeight);
    // Small screens fall below the minimum: 800 wide gives 560 x 439, raised to 640 x 484. A
    // screen width of zero ends at the minimum too.
    size = size.expandedTo(QSizeF(kMinWidth, kMinHeight));
    setContentSize(size);
    centerWindow();
    screenResize(size);

    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, Qt::white);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
    QWidget* strip = baseView_->findChild<QWidget*>(QStringLiteral("headerStrip"));
    for (QWidget* v : {strip, static_cast<QWidget*>(headerView_.data())}) {
        if (!v) continue;
        QPalette sp = v->palette();
        sp.setColor(QPalette::Window, toolkit::rgb(240, 240, 240));
        v->setPalette(sp);
        // Only the strip is filled automatically; the header view carries the same colour in its
        // palette but leaves the filling to the strip behind it.
        v->setAutoFillBackground(v == strip);
    }
    for (QWidget* v : {centerView_.data(), footContainer_.data()}) {
        QPalette vp = v->palette();
        vp.setColor(QPalette::Window, Qt::white);
        v->setPalette(vp);
        v->setAutoFillBackground(true);
    }

    // Reads the roles and connects the bars, so it comes before the bars are reset to their
    // starting look.
    HalvoViewDidLoad();
    headerView_->reSetView();
    livingFootView_->reSetView();
}

void HalvoLivingWindowController::HalvoViewDidLoad() {
    // The join hands the room over through the user defaults, so these keys must be written before
    // the window is first asked for. The roles read here later decide about the join notice and
    // the tile controls.
    UserDefaults& d = UserDefaults::standard();
    roomId_ = d.integerForKey(RoomHandOffKeys::roomId);
    name_ = d.stringForKey(RoomHandOffKeys::name);
    userId_ = d.stringForKey(RoomHandOffKeys::userId);
    isAnchor_ = d.boolForKey(RoomHandOffKeys::isAnchor);
    isAdmin_ = d.boolForKey(RoomHandOffKeys::isAdmin);

    ErrorLogManager::sharedManager().writeBaseInfo(name_, roomId_);
    HalvoManager::sharedManager().setRoomNickName(name_);

    // A value other than 1 counts as off, for the camera and for the microphone.
    const bool video = d.integerForKey(QStringLiteral("is.open.video.begin")) == 1;
    const bool audio = d.integerForKey(QStringLiteral("is.open.audio.begin")) == 1;
    sysLog(QStringLiteral("isOpenAudioOnBegin-%1-%2").arg(audio ? 1 : 0).arg(video ? 1 : 0));
    engine()->setVideoAudio(video, audio);
    // Until the service's first list the bar shows the join's own switches, and the user
    // among the participants (the service lists no administrator).
    livingFootView_->setJoinSwitches(audio, video);
    livingFootView_->setRoomUserCount(peopleCount());
    QPointer<HalvoLivingWindowController> self(this);
    // The header keeps this function, so it holds a guarded pointer; with the controller gone the
    // network counts as reachable.
    headerView_->setNetworkIsConnectSource([self] { return !self || self->networkCountsReachable(); });

    // Counts tenths of a second, one per clock tick. Starting at 1 puts the first time text at the
    // tick that finds 10.
    nowliveTime_ = 1;
    isCanDrawLocation_ = false;
    noVideoDevice_ = false;
    isSmallScreen_ = false;

    // The order matters: initRTCManager makes this object the engine's delegate, and from then on
    // reports can arrive that need the views and observers made before it.
    addViewMethod();
    addNotification();
    initRTCManager();
    enterLiveIMRoom();

    QRTHUD2::showLoadingInView(window_);
    runOnMainAfter(hooks_.loadingDelayMs, this, [this] { delayMethod(); });
}

void HalvoLivingWindowController::addNotification() {
    NotificationCenter& nc = NotificationCenter::defaultCenter();
    // Notifications can be posted from other threads, while these handlers change widgets; this
    // delivery runs them on the controller's own thread.
    const auto main = NotificationCenter::Delivery::OwnerThread;
    nc.addObserver(this, QStringLiteral("show.user.name.notification"), [this](const QVariantMap&) { isShowName(); }, main);
    nc.addObserver(this, QStringLiteral("show.video.mirror.notification"), [this](const QVariantMap&) { isShowMirror(); },
                   main);
    nc.addObserver(this, QStringLiteral("show.beauty.face.notification"), [this](const QVariantMap&) { isShowBeauty(); },
                   main);
    nc.addObserver(this, QStringLiteral("myself.logout.define"), [this](const QVariantMap&) { didClose(); }, main);
    nc.addObserver(this, QStringLiteral("halvo.network.is.change"),
                   [this](const QVariantMap& info) { networkChanged(info); }, main);
    // The machine is going to sleep (logind, through the application's sleep monitor).
    nc.addObserver(this, QString::fromLatin1(SystemSleepMonitor::kNotification),
                   [this](const QVariantMap&) {
                       if (!closed_) screensDidSleep();
                   },
                   main);
    // Posted after the observers are in place, so an answer to it by one of the notifications
    // above is not missed.
    nc.post(QStringLiteral("myself.join.room"));
}

// Makes this object the engine's delegate, creates the video view and hands its sink to the
// engine, then starts the clock, whose ticks ask the engine for audio levels.
void HalvoLivingWindowController::initRTCManager() {
    engine()->setDelegate(static_cast<HalvoRTCEngineKitDelegate*>(this));
    delegateSet_ = true;
    appLog(QStringLiteral("加载视图容器"));
    videoView_ = new VideoView(centerView_);
    videoView_->setObjectName(QStringLiteral("videoView"));
    // The bars may have been laid out before this view existed, so it takes the centre view's
    // present size here; layoutVideoArea keeps it in step afterwards.
    videoView_->setGeometry(0, 0, centerView_->width(), centerView_->height());
    videoView_->prepareOpenGL();
    videoView_->show();
    // Connected before the engine gets the sink, so the size of the first picture is not missed:
    // that signal ends the loading indicator.
    connect(videoView_, &VideoView::videoSizeChanged, this, &HalvoLivingWindowController::videoViewDidChangeVideoSize);
    engine()->setRemotevideoView(videoView_->videoSink());
    startTimer();
}

void HalvoLivingWindowController::videoViewDidChangeVideoSize(const QSize& size) {
    runOnMainAfter(0, this, [this, size] {
        if (closed_) return;
        // Tells delayMethod that a picture has arrived, so that it hides the indicator and does
        // not merely let clicks through.
        isCanDrawLocation_ = true;
        compositeSize_ = size;
        // The layer must have its new size before the tiles are drawn, since they are placed in
        // shares of its width and height.
        placeTileLayer();
        drawWindowsWithWindowArray(usersArray_);
        QRTHUD2::hide();
    });
}

// --- IM room --------------------------------------------------------------------------------

void HalvoLivingWindowController::enterLiveIMRoom() {
    // The retry timer comes back here, so this check also ends the retries once the room is
    // closed.
    if (closed_) return;
    const QString room = QString::number(roomId_);
    QPointer<HalvoLivingWindowController> self(this);
    // The answer may come on another thread and after the controller is gone; the pointer is
    // therefore checked on the main thread, right before use.
    auto result = [self](int code) {
        runOnMain([self, code] {
            if (!self || self->closed_) return;
            // Only 1 counts as entered. Other codes lead to another try after imRetryMs, 3000 by
            // default, without a limit on the number of tries.
            if (code == 1) {
                self->sendUserInMessage();
                return;
            }
            // One timer serves all retries: two failures close together restart the same wait and
            // do not cause two entries.
            if (!self->imRetry_) {
                self->imRetry_ = new QTimer(self);
                self->imRetry_->setSingleShot(true);
                connect(self->imRetry_, &QTimer::timeout, self, [s = self.data()] { s->enterLiveIMRoom(); });
            }
            self->imRetry_->start(self->hooks_.imRetryMs);
        });
    };
    if (hooks_.enterIMRoom)
        hooks_.enterIMRoom(room, result);
    else
        LiveIMManager::sharedManager().enterRoomWithRoomId(room, result);
}

void HalvoLivingWindowController::sendUserInMessage() {
    // An administrator who is not the host takes part silently.
    if (isAdmin_ && !isAnchor_) return;
    QString avatar = json::str(HalvoManager::sharedManager().mySelfInfo(), "avatar");
    const QString notice = RoomChatMessage::joinNotice(avatar, name_, RoomChatMessage::joinRole(isAnchor_), userId_);
    // Whether the notice went out is not looked at, so a lost one is not sent again; the room
    // entry itself stays valid.
    if (hooks_.sendIMJoinNotice)
        hooks_.sendIMJoinNotice(notice);
    else
        LiveIMManager::sharedManager().sendUserInMessage(notice, [](bool) {});
}

// --- settings ---------------------------------------------------------------------------------

void HalvoLivingWindowController::isShowName() {
    // Name strips are shown or hidden while tiles are built, so the new setting takes effect by
    // rebuilding them from the stored list.
    isShowliveName_ = UserDefaults::standard().integerForKey(QStringLiteral("is.show.user.name")) != 0;
    drawWindowsWithWindowArray(usersArray_);
}

void HalvoLivingWindowController::isShowMirror() {
    // The notification carries no value: the setting is read here, so whoever posts it must store
    // the setting first. isShowBeauty works the same way.
    HVBeautifyDataCapture::sharedManager()->setMirrorOpen(
        UserDefaults::standard().integerForKey(QStringLiteral("is.open.video.mirror")) != 0);
}

void HalvoLivingWindowController::isShowBeauty() {
    HVBeautifyDataCapture::sharedManager()->setFilterOpen(
        UserDefaults::standard().integerForKey(QStringLiteral("is.open.beauty.face")) != 0);
}

// --- room clock -----------------------------------------------------------------------------

void HalvoLivingWindowController::startTimer() {
    // A second call must not add a second clock, which would make the room time run twice as fast.
    if (liveTime_) return;
    liveTime_ = new QTimer(this);
    liveTime_->setTimerType(Qt::PreciseTimer);
    liveTime_->setInterval(100);
    connect(liveTime_, &QTimer::timeout, this, &HalvoLivingWindowController::reSetLiveTime);
    liveTime_->start();

    UserDefaults& d = UserDefaults::standard();
    // Read once here so that the first tiles follow the stored setting; isShowName updates it
    // after that.
    isShowliveName_ = d.integerForKey(QStringLiteral("is.show.user.name")) != 0;
    QStringList rooms = d.stringArrayForKey(QStringLiteral("user.rooms"));
    const QString room = QString::number(roomId_);
    // Removing before inserting moves a known room to the front without listing it twice: entering
    // 5 with 7, 5, 9 stored gives 5, 7, 9.
    rooms.removeOne(room);
    rooms.insert(0, room);
    d.setStringArray(QStringLiteral("user.rooms"), rooms);
    d.synchronize();
}

void HalvoLivingWindowController::reSetLiveTime() {
    const qint64 n = nowliveTime_;
    // Every tenth tick is a full second: the time text and the camera search run then, while the
    // audio level is asked for on each tick.
    if (n % 10 == 0) {
        // Worked in tenths: 36610 gives 1 hour, 61 - 60 = 1 minute and 3661 - 3660 = 1 second, so
        // 01:01:01.
        const QString text = QString::asprintf("%02lld:%02lld:%02lld", n / 36000, n / 600 - 60 * (n / 36000),
                                               n / 10 - 60 * (n / 600));
        runOnMainAfter(0, this, [this, text] {
            if (headerView_) headerView_->setLiveTime(text);
            if (isSmallScreen_ && toolPanelWindow_) toolbarSetNowLiveTime(text);
        });
        if (noVideoDevice_) checkVideoDevice();
    }
    if (auto e = engine()) e->getAudioLevel();
    nowliveTime_ = n + 1;
}

void HalvoLivingWindowController::checkVideoDevice() {
    const QList<HVCameraDevice> cameras = HVCameraDevices::devices();
    // The flag stays set while no camera is found, so the clock looks again a second later. The
    // first camera found ends the search and becomes the stored default.
    if (cameras.isEmpty()) return;
    noVideoDevice_ = false;
    HVBeautifyDataCapture::changeVideoWithCamera(cameras.first());
    UserDefaults::standard().setString(QStringLiteral("default.video.input.device"), cameras.first().uniqueId);
    UserDefaults::standard().synchronize();
}

void HalvoLivingWindowController::delayMethod() {
    // A join still under way keeps its indicator until the first picture; the bars below it
    // take clicks from now on.
    if (isCanDrawLocation_)
        QRTHUD2::hide();
    else
        QRTHUD2::passClicks();
    runOnMainAfter(0, this, [this] {
        // Checked again because this step is queued and the room may have been closed in between.
        if (closed_ || !window_) return;
        if (json::boolean(HalvoManager::sharedManager().roomInfo(), "isTest")) {
            QRTHUD::showTest(QStringLiteral("当前房间为测试房间，部分功能暂不支持"), window_);
            runOnMainAfter(5000, this, [] { QRTHUD::hide(); });
        }
    });
}

// --- tiles ---------------------------------------------------------------------------------

QList<UserLocationView*> HalvoLivingWindowController::tiles() const {
    QList<UserLocationView*> out;
    if (!userLocationView_) return out;
    // Takes the direct children of the layer that are tiles. The result is a separate list, so a
    // caller may detach tiles while going through it.
    for (QObject* o : userLocationView_->children())
        if (auto* t = qobject_cast<UserLocationView*>(o)) out << t;
    return out;
}

// Rebuilds all tiles from the given list, with no reuse of old ones. Runs when the picture size or
// the name setting changes; an empty list just clears the layer.
void HalvoLivingWindowController::drawWindowsWithWindowArray(const QList<HVRTCUserHub>& users) {
    if (!userLocationView_) return;
    for (UserLocationView* t : tiles()) {
        t->hide();
        // Detached at once so that tiles() no longer counts it, but deleted later, because the
        // redraw may have been started from one of the tile's own events.
        t->setParent(nullptr);
        t->deleteLater();
    }
    const double W = userLocationView_->width();
    const double H = userLocationView_->height();
    // Kept for the end of a drag, which must divide by the size these tiles were drawn for.
    drawnW_ = W;
    drawnH_ = H;
    // A tile lies on the composite picture: entries outside it, or more than the picture
    // can show, make none.
    constexpr double kSlack = 0.01;
    auto fits = [](const HVRTCLocation& l) {
        // The slack lets rounded shares pass: x 0.67 with width 0.335 ends at 1.005 and fits,
        // while an end at 1.02 does not. Zero or negative sizes fail.
        return l.w > 0 && l.h > 0 && l.x >= -kSlack && l.y >= -kSlack && double(l.x) + l.w <= 1 + kSlack &&
               double(l.y) + l.h <= 1 + kSlack;
    };
    int made = 0, skipped = 0;
    for (const HVRTCUserHub& u : users) {
        const HVRTCLocation& l = u.location;
        // Done before the fit check, so the engine learns the size of the user's own picture even
        // when its tile is left out. The text holds shares, such as 0.500000x0.500000, not pixels.
        if (u.isSelf && !u.isScreenShare) {
            if (auto e = engine()) e->reSetSendResolution(QString::asprintf("%fx%f", double(l.w), double(l.h)));
        }
        // With the camera off the picture shows an empty rectangle: its tile carries the name
        // only, without controls or dragging.
        const bool controls = (isAnchor_ || isAdmin_) && u.videoEnable;
        if (!fits(l) || made >= kMaxTiles) {
            ++skipped;
            continue;
        }
        ++made;
        auto* tile = new UserLocationView(userLocationView_);
        // Locations count from the top and the frame from the bottom. With H 720, y 0.25 and h 0.5
        // the frame starts 180 above the bottom and is 360 high, so its top is at 180 again.
        const QRectF frame(double(l.x) * W, H - (double(l.y) + double(l.h)) * H, double(l.w) * W, double(l.h) * H);
        placeBottomLeft(tile, frame, userLocationView_);
        if (controls) {
            tile->setDragEnable(u.dragEnable != 0);
        } else {
            tile->hideButton();
            tile->setDragEnable(false);
        }
        // Roles are passed on only together with the controls, so with the camera off even the
        // host's tiles act like those of a plain participant.
        tile->setIsAnchor(isAnchor_ && controls);
        tile->setIsAdmin(isAdmin_ && controls);
        tile->setUser(u);
        tile->setAudioEnable();
        const QString sid = u.sessionId;
        const float uw = l.w, uh = l.h;
        // The block is stored in the tile itself; a guarded pointer keeps it from relying on a
        // tile that is already gone.
        QPointer<UserLocationView> tp(tile);
        tile->setEndDragBlock([this, sid, uw, uh, tp](double x, double yTop) {
            // Without a drawn size there is nothing to divide by, so no request is sent.
            if (drawnW_ <= 0 || drawnH_ <= 0) return;
            // The tile reports its top-left origin; the rule works from the bottom edge.
            const double tileH = tp ? tp->height() : 0;
            const double y = drawnH_ - yTop - tileH;
            // A share of the drawn width: a drop at 320 on a layer 1280 wide sends 0.25. The
            // tile's width and height go back unchanged.
            const float fx = float(x / drawnW_);
            const float fy = float(1.0 - y / drawnH_ - 0.2);
            if (hooks_.changeLocation)
                hooks_.changeLocation(sid, fx, fy, uw, uh);
            else if (auto e = engine())
                if (auto sm = e->socketManager()) sm->changeLocationWithSessionIdOriginXOriginYOriginWOriginH(sid, fx, fy, uw, uh);
        });
        if (tile->footView()) tile->footView()->setVisible(isShowliveName_);
        tile->show();
        // Later entries come to lie over earlier ones where locations overlap.
        tile->raise();
    }
    if (skipped > 0) sysLog(QStringLiteral("tiles: %1 made, %2 left out").arg(made).arg(skipped));
}
