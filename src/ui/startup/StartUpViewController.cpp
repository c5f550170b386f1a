/*
 * Runs the start view from construction to the hand-off into a room. The constructor builds the
 * buttons, writes default settings and subscribes to notifications, and each show by the program
 * starts a version check. The form slides in through togglePanel and leaves room, password and
 * nick name in members; an opened URL fills the same members. Both routes meet in
 * didSendToNextView, which checks the devices before sendJoin and joinAnswer take over.
 * joinRunning_ keeps a second join out from the microphone check until the answer, so those
 * members stay unchanged while the request runs. Widgets are touched on the main thread only, and
 * work that arrives later goes through a QPointer or is bound to this object.
 */
#include "ui/startup/StartUpViewController.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QToolButton>
#include <QUrlQuery>
#include <QWindow>

#include "capture/Devices.h"
#include "capture/HVCameraDevices.h"
#include "foundation/Dispatch.h"
#include "foundation/Json.h"
#include "foundation/NotificationCenter.h"
#include "foundation/ServiceSettings.h"
#include "foundation/UserDefaults.h"
#include "services/HVRoomApi.h"
#include "services/HVRoomManager.h"
#include "services/HalvoManager.h"
#include "ui/startup/GetNewVersionWindow.h"
#include "ui/startup/StartUpJoinInteractionView.h"
#include "ui/startup/StartUpTexts.h"
#include "ui/startup/account/StartUpLoginBaseView.h"
#include "ui/toolkit/Placement.h"
#include "ui/toolkit/QRTHUD.h"
#include "ui/toolkit/Toolkit.h"

namespace {
QString tr8(const char* s) { return QString::fromUtf8(s); }

// The two steps of the update button, held as replaceable functions. The default member
// initialisers are the real behaviour, so a fresh StoreActions() yields the defaults again.
struct StoreActions {
    std::function<void(const QUrl&)> openPage = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    std::function<void()> terminate = [] { QCoreApplication::quit(); };
};
// One instance for the whole process, made on first use, so a replacement set through
// setStoreActions applies to every controller.
StoreActions& storeActions() {
    static StoreActions a;
    return a;
}

// Sets the text colour both in the palette and in the style sheet, and gives the colours, corner
// and border before reloadButton is called.
void styleStartButton(HalvoMouseOnButton* b, const QString& title, const QColor& normal, const QColor& hover,
                      const QColor& border, const QColor& titleColor) {
    b->setText(title);
    b->setFont(toolkit::systemFont(16));
    QPalette pal = b->palette();
    pal.setColor(QPalette::ButtonText, titleColor);
    b->setPalette(pal);
    b->setStyleSheet(QStringLiteral("color: %1;").arg(titleColor.name()));
    b->setLayerCornerRadius(4);
    b->setLayerBorder(border, 1);
    b->setButtonBackGroundColor(normal);
    b->setButtonMouseOnBackGroundColor(hover);
    b->reloadButton();
}
}  // namespace

void StartUpViewController::setStoreActions(std::function<void(const QUrl&)> openPage, std::function<void()> terminate) {
    // An empty function restores the default instead of being stored, since calling an empty
    // std::function later would throw.
    storeActions().openPage = openPage ? std::move(openPage) : StoreActions().openPage;
    storeActions().terminate = terminate ? std::move(terminate) : StoreActions().terminate;
}

StartUpViewController::StartUpViewController(QWidget* parent) : QWidget(parent) {
    resize(kWidth, kHeight);
    // Has to exist before the first show, because showEvent leads to checkAppStoreVersion, which
    // sends its request through it.
    network_ = new QNetworkAccessManager(this);
    viewDidLoad();
}

StartUpViewController::~StartUpViewController() {
    // The observers registered in initNotificationCenter capture this, so they have to go before
    // the object does.
    NotificationCenter::defaultCenter().removeObserver(this);
    // The update window is a child window of the start-up window, not of this view.
    delete getNewVersionWindow_.data();
}

StartUpJoinInteractionView* StartUpViewController::joinInteractionView() const {
    return static_cast<StartUpJoinInteractionView*>(joinInteractionView_.data());
}

GetNewVersionWindow* StartUpViewController::getNewVersionWindow() const { return getNewVersionWindow_.data(); }

// ---------------------------------------------------------------- life cycle

void StartUpViewController::viewDidLoad() {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    auto* title = new QLabel(QStringLiteral("Halvo"), this);
    title->setAlignment(Qt::AlignCenter);
    title->setFont(toolkit::systemFont(34, true));
    title->setGeometry(0, 180, kWidth, 50);
    QPalette tp = title->palette();
    tp.setColor(QPalette::WindowText, toolkit::rgb(0, 122, 255));
    title->setPalette(tp);

    joinInteractionBtn_ = new HalvoMouseOnButton(this);
    joinInteractionBtn_->setGeometry(48, 400, 279, 44);
    loginOrRegistBtn_ = new HalvoMouseOnButton(this);
    loginOrRegistBtn_->setGeometry(48, 460, 279, 44);
    connect(joinInteractionBtn_, &QPushButton::clicked, this, &StartUpViewController::didClickJoinInteractionButton);
    connect(loginOrRegistBtn_, &QPushButton::clicked, this, &StartUpViewController::didClickLoginOrRegistButton);

    // The two buttons must exist by now: initMouseOnButton styles them, and initLoginLinkAndMenu
    // installs an event filter on one and puts both in the tab order.
    initAppSetting();
    initCaptureDevices();
    initNotificationCenter();
    initMouseOnButton();
    initLoginLinkAndMenu();
}

void StartUpViewController::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. Only a show made by the program counts as appearing, so restoring the window
    // starts no new version check.
    if (!e->spontaneous()) viewDidAppear();
}

void StartUpViewController::viewDidAppear() {
    // Takes away the focus Qt may have given a widget on showing, so the view starts with none
    // marked; focusWidget() is null when nothing had it.
    if (QWidget* focused = window()->focusWidget()) focused->clearFocus();
    checkAppStoreVersion();
}

void StartUpViewController::mousePressEvent(QMouseEvent* e) {
    // The window moves when dragged by its background.
    if (e->button() == Qt::LeftButton && window()->windowHandle()) window()->windowHandle()->startSystemMove();
    QWidget::mousePressEvent(e);
}

void StartUpViewController::initAppSetting() {
    UserDefaults& d = UserDefaults::standard();
    // Written only while the key is missing, so a value the user has changed survives the next
    // start.
    if (!d.hasKey(QStringLiteral("is.show.user.name"))) d.setInteger(QStringLiteral("is.show.user.name"), 1);
    // The beauty key stands for both settings here: the mirror default of 1 is written only
    // together with it, so an existing beauty key leaves the mirror setting untouched.
    if (!d.hasKey(QStringLiteral("is.open.beauty.face"))) {
        d.setInteger(QStringLiteral("is.open.beauty.face"), 0);
        d.setInteger(QStringLiteral("is.open.video.mirror"), 1);
    }
    // From here on the values are overwritten at each start, whatever an earlier run stored: the
    // audio devices follow the current ones, and the three begin switches go back to 0.
    d.setInteger(QStringLiteral("default.audio.input.device"), qint64(Devices::getCurrentDeviceInID()));
    d.setInteger(QStringLiteral("default.audio.output.device"), qint64(Devices::getCurrentDeviceID()));
    d.setInteger(QStringLiteral("is.open.audio.begin"), 0);
    d.setInteger(QStringLiteral("is.open.video.begin"), 0);
    d.setInteger(QStringLiteral("is.open.matting.begin"), 0);
    d.synchronize();
}

void StartUpViewController::initCaptureDevices() {
    const QList<HVCameraDevice> cameras = HVCameraDevices::devices();
    if (!cameras.isEmpty()) {
        // The first camera in the list becomes the default at each start. With no camera the
        // stored key keeps its old value.
        UserDefaults::standard().setString(QStringLiteral("default.video.input.device"), cameras.first().uniqueId);
        UserDefaults::standard().synchronize();
        return;
    }
    // This runs inside the constructor, before the view can be on screen, so the alert waits a
    // second. Passing this as context ties the delayed call to the controller.
    runOnMainAfter(1000, this, [this] { alert(tr8(startup_text::kNoCameraLaunch)); });
}

void StartUpViewController::initNotificationCenter() {
    NotificationCenter& nc = NotificationCenter::defaultCenter();
    // Every handler does its view work on the main queue: the IM client posts from its thread.
    nc.addObserver(this, QStringLiteral("URLOPEN"), [this](const QVariantMap& p) { urlopen(p); },
                   NotificationCenter::Delivery::OwnerThread);
    // Both names share one handler, and neither takes the home view away; only
    // "myself.logout.define" below does that as well.
    for (const char* name : {"not.login.kick.user", "not.login.on.logout"})
        nc.addObserver(this, QString::fromUtf8(name), [this](const QVariantMap& p) { onLogOut(p); },
                       NotificationCenter::Delivery::OwnerThread);
    // The account was signed out elsewhere: its home view goes as well.
    nc.addObserver(this, QStringLiteral("myself.logout.define"),
                   [this](const QVariantMap& p) {
                       // Shows the notice's message and brings back the join button first, then
                       // removes the home view.
                       onLogOut(p);
                       leaveHomeView();
                   },
                   NotificationCenter::Delivery::OwnerThread);
}

void StartUpViewController::initMouseOnButton() {
    styleStartButton(joinInteractionBtn_, QStringLiteral("加入互动"), toolkit::rgb(0, 122, 255, 0.9),
                     toolkit::rgb(0, 122, 255), toolkit::rgb(0, 122, 255), Qt::white);
    // Normal and hover background are the same colour here, so the border is what marks the hover:
    // it turns blue on entry and grey again on exit through the closures below.
    styleStartButton(loginOrRegistBtn_, QStringLiteral("注册/登录"), toolkit::rgb(247, 251, 255),
                     toolkit::rgb(247, 251, 255), toolkit::rgb(207, 212, 221), toolkit::rgb(0, 122, 255));
    // A local copy lets the closures capture the button itself rather than the controller, and the
    // queued call is bound to the button whose border it changes.
    HalvoMouseOnButton* b = loginOrRegistBtn_;
    b->setMouseEntered([b] { toolkit::queueOnMain(b, [b] { b->setLayerBorder(toolkit::rgb(0, 122, 255), 1); }); });
    b->setMouseExited([b] { toolkit::queueOnMain(b, [b] { b->setLayerBorder(toolkit::rgb(207, 212, 221), 1); }); });
}

void StartUpViewController::initLoginLinkAndMenu() {
    // "注册/登录" answers "敬请期待"; the login panel is reached through this link.
    loginLinkButton_ = new QPushButton(QStringLiteral("已有账号？登录"), this);
    loginLinkButton_->setObjectName(QStringLiteral("loginLinkButton"));
    loginLinkButton_->setGeometry(48, 516, 279, 28);
    loginLinkButton_->setFlat(true);
    loginLinkButton_->setCursor(Qt::PointingHandCursor);
    loginLinkButton_->setFont(toolkit::systemFont(14));
    loginLinkButton_->setStyleSheet(QStringLiteral(
        "QPushButton { border: none; color: rgb(0,122,255); background: transparent; }"
        "QPushButton:hover { text-decoration: underline; }"
        "QPushButton:focus { border: 1px solid rgb(0,122,255); border-radius: 4px; }"));
    connect(loginLinkButton_, &QPushButton::clicked, this, &StartUpViewController::showLoginPanel);
    // The link comes and goes with the start buttons (hidden under the home view).
    loginOrRegistBtn_->installEventFilter(this);

    // Settings and quit, where no tray holds the application menu.
    menuButton_ = new QToolButton(this);
    menuButton_->setObjectName(QStringLiteral("startUpMenuButton"));
    // The view is 375 wide, so the button starts at x = 335 and ends at 367, leaving 8 pixels to
    // the right edge, the same as above it.
    menuButton_->setGeometry(kWidth - 40, 8, 32, 28);
    menuButton_->setToolTip(QStringLiteral("菜单"));
    menuButton_->setAccessibleName(QStringLiteral("菜单"));
    menuButton_->setAutoRaise(true);
    menuButton_->setFocusPolicy(Qt::StrongFocus);
    menuButton_->setPopupMode(QToolButton::InstantPopup);
    menuButton_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    QPixmap lines(20, 20);
    lines.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished with the pixmap before the
        // icon is made from it.
        QPainter p(&lines);
        p.setPen(QPen(toolkit::rgb(104, 110, 118), 2));
        for (int y : {5, 10, 15}) p.drawLine(3, y, 17, y);
    }
    menuButton_->setIcon(QIcon(lines));
    menuButton_->setIconSize(QSize(20, 20));
    // Stays hidden until setApplicationMenu gives it a menu, as a press would otherwise open
    // nothing.
    menuButton_->hide();

    // Sets the keyboard order to the order on screen, from the join button down to the link, with
    // the menu button last although it sits at the top.
    setTabOrder(joinInteractionBtn_, loginOrRegistBtn_);
    setTabOrder(loginOrRegistBtn_, loginLinkButton_);
    setTabOrder(loginLinkButton_, menuButton_);
}

bool StartUpViewController::eventFilter(QObject* watched, QEvent* event) {
    // isVisibleTo(this) asks whether the button would show if this view did. Hiding the whole
    // window also sends the button a hide event, but then the answer is still true, so the link is
    // not hidden explicitly and comes back with the window. The event itself is passed on, not
    // consumed.
    if (watched == loginOrRegistBtn_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide) &&
        loginLinkButton_)
        loginLinkButton_->setVisible(loginOrRegistBtn_->isVisibleTo(this));
    return QWidget::eventFilter(watched, event);
}

void StartUpViewController::setApplicationMenu(QMenu* menu) {
    menuButton_->setMenu(menu);
    // A null menu takes the button away again.
    menuButton_->setVisible(menu != nullptr);
    menuButton_->raise();
}

void StartUpViewController::showLoginPanel() {
    if (halvoHomeView_ && halvoHomeView_->isVisible()) return;  // logged in
    // The panel is made only when there is none; one that already exists is left where it is and
    // just gets the keyboard focus in its number field.
    if (!loginBaseView_) LoginBaseViewShow();
    if (auto* panel = qobject_cast<StartUpLoginBaseView*>(loginBaseView_.data())) {
        panel->phoneNumberFeild()->setFocus(Qt::OtherFocusReason);
    }
}

void StartUpViewController::alert(const QString& text) { HalvoManager::alertMessageInWindow(text, window()); }

void StartUpViewController::onMain(const QPointer<StartUpViewController>& self,
                                   std::function<void(StartUpViewController*)> fn) {
    // The pointer is tested inside the queued call, not before posting, because the controller can
    // be destroyed between the two.
    runOnMain([self, fn = std::move(fn)] {
        if (self) fn(self.data());
    });
}

void StartUpViewController::onMainAfter(int ms, const QPointer<StartUpViewController>& self,
                                        std::function<void(StartUpViewController*)> fn) {
    // Goes to the main thread first and starts the delay there, since the timer is bound to the
    // controller. The pointer is tested twice, as the controller may go before the timer starts or
    // while it runs.
    runOnMain([self, ms, fn = std::move(fn)] {
        if (self) runOnMainAfter(ms, self.data(), [self, fn] {
            if (self) fn(self.data());
        });
    });
}

// ---------------------------------------------------------------- start buttons and dimmer

void StartUpViewController::didClickJoinInteractionButton() { JoinInteractionViewShow(); }

void StartUpViewController::didClickLoginOrRegistButton() { alert(tr8(startup_text::kComingSoon)); }

QWidget* StartUpViewController::dimmer() const {
    // Looks through direct children only. A widget without the tag property reads as 0, so it
    // never matches kDimmerTag.
    for (QObject* o : children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w && w->property("tag").toInt() == kDimmerTag) return w;
    }
    return nullptr;
}

void StartUpViewController::showHideBgButton(bool show) {
    QWidget* existing = dimmer();
    // Safe to call repeatedly in either direction: deleting null does nothing, and an existing
    // dimmer is kept instead of a second one being laid on top, which would darken the view twice.
    if (!show) {
        delete existing;
        return;
    }
    if (existing) return;
    auto* b = new QPushButton(this);
    b->setProperty("tag", kDimmerTag);
    b->setFlat(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setStyleSheet(QStringLiteral("QPushButton { border: none; background-color: rgba(89, 94, 102, 112); }"));
    b->setGeometry(rect());
    b->show();
    // Covers the start buttons so that they take no clicks. A panel toggled afterwards raises
    // itself above the dimmer, which is why the dimmer is shown before the panel slides in.
    b->raise();
}

// ---------------------------------------------------------------- sliding panels

bool StartUpViewController::isSliding() const {
    for (const Slide& s : slides_)
        if (s.group && s.group->state() == QAbstractAnimation::Running) return true;
    return false;
}

void StartUpViewController::stopSlide(QWidget* panel) {
    // Walks backwards because entries are removed on the way. Entries whose panel or animation has
    // already been deleted are cleared out in the same pass.
    for (qsizetype i = slides_.size() - 1; i >= 0; --i) {
        Slide& s = slides_[i];
        if (s.group && s.panel == panel) {
            // Stopping part-way does not emit finished, so the slide's completion step is dropped
            // and the panel stays where it is. finishSlidesMoving does the opposite and lets that
            // step run.
            s.group->stop();
            s.group->deleteLater();
        }
        if (!s.group || !s.panel || s.panel == panel) slides_.removeAt(i);
    }
}

void StartUpViewController::finishSlidesMoving(QWidget* panel, QWidget* covered) {
    // Two animations of one widget's position would stop each other half-way.
    const QList<Slide> running = slides_;
    for (const Slide& s : running) {
        if (!s.group || s.panel == panel) continue;
        const bool touches = s.panel == panel || s.covered == panel || (covered && (s.panel == covered || s.covered == covered));
        // Jumping to the total time puts both widgets at their end positions and runs the
        // completion step before this call returns. For example, if A is sliding over B and B is
        // now toggled, A's slide covers B, so it is ended first. That step may drop a panel, so
        // callers must check their pointers again.
        if (touches && s.group->state() == QAbstractAnimation::Running) s.group->setCurrentTime(s.group->totalDuration());
    }
}

void StartUpViewController::runSlide(QWidget* panel, int panelTo, QWidget* covered, int coveredTo,
                                     std::function<void()> done) {
    auto* group = new QParallelAnimationGroup(this);
    auto* a = new QPropertyAnimation(panel, "pos", group);
    a->setDuration(kSlideMs);
    // Starts from where the panel is now, so a caller wanting a fixed starting point has to move
    // the panel beforehand.
    a->setStartValue(panel->pos());
    a->setEndValue(QPoint(panelTo, 0));
    group->addAnimation(a);
    if (covered) {
        auto* c = new QPropertyAnimation(covered, "pos", group);
        c->setDuration(kSlideMs);
        c->setStartValue(covered->pos());
        c->setEndValue(QPoint(coveredTo, 0));
        group->addAnimation(c);
    }
    connect(group, &QAbstractAnimation::finished, this, [this, group, done = std::move(done)] {
        // The entry is taken out before done runs, so a completion step that drops the panel or
        // starts another slide finds a list without this one.
        for (qsizetype i = 0; i < slides_.size(); ++i)
            if (slides_[i].group == group) {
                slides_.removeAt(i);
                break;
            }
        group->deleteLater();
        if (done) done();
    });
    // Recorded before the start so that stopSlide, finishSlidesMoving and isSliding can find it.
    // The list holds guarded pointers and owns nothing; the group belongs to the controller and
    // deletes itself when finished.
    slides_.append({QPointer<QWidget>(panel), QPointer<QWidget>(covered), QPointer<QAbstractAnimation>(group)});
    group->start();
}

void StartUpViewController::dropPanel(QPointer<QWidget>& field) {
    QWidget* panel = field.data();
    // The field is cleared first, so from here on the panel counts as gone and the next toggle
    // builds a new one.
    field.clear();
    if (!panel) return;
    // Needed before the panel is deleted: the completion step of a slide-in holds a plain pointer
    // to it and must not run any more.
    stopSlide(panel);
    panel->hide();
    panel->setParent(nullptr);
    // Deletion is put off to the event loop, because the call may come from a handler of the panel
    // itself or of one of its buttons.
    panel->deleteLater();
}

void StartUpViewController::togglePanel(QPointer<QWidget>& field, QWidget* covered, const PanelFactory& make,
                                        std::function<void()> afterSlideOut) {
    // Makes the panel on first use and parks it hidden at x = 375, just outside the right edge.
    // The factory may return null, in which case nothing happens. From here the controller is its
    // parent.
    if (!field) {
        QWidget* p = make();
        if (!p) return;
        p->setParent(this);
        p->setGeometry(kWidth, 0, kWidth, kHeight);
        p->raise();
        p->hide();
        field = p;
    }
    QWidget* panel = field.data();
    // The panel's own slide is cut short, while other slides that move either widget are run to
    // their end, so no two animations work on the same position.
    stopSlide(panel);
    finishSlidesMoving(panel, covered);
    if (!field) return;  // a finished slide dropped it
    if (covered && covered->parentWidget() != this) covered = nullptr;  // dropped as well
    QPointer<QWidget> coveredRef(covered);
    // The hidden state picks the direction: a hidden panel slides in, a shown one slides out. In:
    // the panel goes from 375 to 0 and the covered one to -375, where it is hidden. Out: the
    // covered one is shown and returns to 0 while the panel goes to 375. A panel still on its way
    // in counts as shown, so a second toggle sends it out.
    if (panel->isHidden()) {
        panel->show();
        panel->raise();
        panel->move(kWidth, 0);
        runSlide(panel, 0, covered, -kWidth, [panel, coveredRef] {
            if (coveredRef) {
                coveredRef->hide();
                coveredRef->move(-kWidth, 0);
            }
            panel->move(0, 0);
        });
        return;
    }
    if (covered) covered->show();
    panel->move(0, 0);
    QPointer<QWidget> panelRef(panel);
    // The closure keeps a reference to field, so togglePanel must be given a member of the
    // controller and not a local pointer.
    runSlide(panel, kWidth, covered, 0,
             [this, &field, panelRef, coveredRef, afterSlideOut = std::move(afterSlideOut)] {
                 if (coveredRef) coveredRef->move(0, 0);
                 if (panelRef) {
                     panelRef->hide();
                     panelRef->move(kWidth, 0);
                 }
                 if (afterSlideOut) {
                     afterSlideOut();
                 } else if (field == panelRef) {
                     dropPanel(field);
                 }
             });
}

void StartUpViewController::JoinInteractionViewShow() {
    // The same call opens and closes the form, so the dimmer is laid down in both cases.
    showHideBgButton(true);
    togglePanel(
        joinInteractionView_, nullptr,
        [this]() -> QWidget* {
            auto* form = StartUpJoinInteractionView::init();
            form->setBackButtonClick([this] {
                toolkit::queueOnMain(this, [this] {
                    // The order matters: the toggle puts the dimmer up again, so it can only be
                    // removed after it. The other way round it would stay until the slide has
                    // ended.
                    JoinInteractionViewShow();
                    showHideBgButton(false);
                });
            });
            QPointer<StartUpViewController> self(this);
            // Goes through a guarded pointer, so the form gets false rather than reading a
            // destroyed controller.
            form->JoinRunning = [self] { return self && self->joinRunning_; };
            form->setSendButtonClick([this](const QString& room, const QString& pwd, const QString& nick) {
                toolkit::queueOnMain(this, [this, room, pwd, nick] {
                    // Return still reaches the field under the loading mask.
                    if (joinRunning_) return;
                    roomId_ = room;
                    password_ = pwd;
                    nickName_ = nick;
                    QRTHUD2::showLoadingInView(this);
                    didSendToNextView();
                });
            });
            return form;
        },
        [this] { JoinInteractionViewHide(); });
}

void StartUpViewController::JoinInteractionViewHide() {
    // Also the completion step of the slide-out. After a successful join it is called directly,
    // without a slide; both parts do nothing when there is no dimmer or form.
    showHideBgButton(false);
    dropPanel(joinInteractionView_);
}

void StartUpViewController::LoginBaseViewHide() { dropPanel(loginBaseView_); }

// ---------------------------------------------------------------- notifications

void StartUpViewController::urlopen(const QVariantMap& parameters) {
    // A link needs at least two parameters, and one that arrives during a join is ignored so that
    // it cannot replace the room number the join still needs.
    if (parameters.size() < 2 || joinRunning_) return;
    roomId_ = parameters.value(QStringLiteral("roomId")).toString();
    password_ = parameters.value(QStringLiteral("password")).toString();
    nickName_ = defaultNickName();
    if (roomId_.isEmpty() || password_.isEmpty()) {
        // A link with only one of the two values starts nothing and leaves no password behind.
        password_.clear();
        return;
    }
    QRTHUD2::showLoadingInView(this);
    runOnMainAfter(1000, this, [this] { didSendToNextView(); });
}

void StartUpViewController::onLogOut(const QVariantMap& notice) {
    // An empty notice brings the button back without an alert.
    if (!notice.isEmpty()) alert(notice.value(QStringLiteral("message")).toString());
    joinInteractionBtn_->show();
}

// ---------------------------------------------------------------- join

qint64 StartUpViewController::integerValue(const QString& text) {
    // For example, " -12ab" gives -12, "+7" gives 7 and "abc" gives 0. Version parts are read with
    // it as well, so "3-beta" counts as 3.
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace()) ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    qint64 value = 0;
    for (; i < text.size() && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'); ++i) {
        const int digit = text.at(i).unicode() - '0';
        // Tests before multiplying, as signed overflow is undefined. The maximum is
        // 9223372036854775807: after 922337203685477580 a 7 still fits, since (max - 7) / 10 is
        // that very number, while for an 8 the limit is one lower and the value saturates.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10) {
            value = std::numeric_limits<qint64>::max();  // saturates, as the platform's reader does
            break;
        }
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

void StartUpViewController::didSendToNextView() {
    // The common way out of a refused join: takes the loading mask away, shows the text and
    // forgets the password. With queued set, the alert goes through the main queue instead of
    // being shown within this call.
    auto stop = [this](const char* text, bool queued) {
        QRTHUD2::hide();
        if (queued) {
            const QString t = tr8(text);
            toolkit::queueOnMain(this, [this, t] { alert(t); });
        } else {
            alert(tr8(text));
        }
        password_.clear();
    };
    if (roomId_.isEmpty() || password_.isEmpty() || nickName_.isEmpty()) return stop(startup_text::kIncomplete, false);
    if (joinRunning_) return;
    // The join is under way from here: the microphone's checks wait for the sound server off
    // this thread, and a press or an opened link meanwhile does nothing.
    joinRunning_ = true;
    HalvoManager::checkMicrophone(this, [this, stop](HalvoManager::MicrophoneAnswers a) {
        using Answer = HalvoManager::Answer;
        // Once joinRunning_ is set, each refusal has to go through here. Calling stop alone would
        // leave the flag up and block all later joins.
        auto refuse = [this, stop](const char* text, bool queued) {
            joinRunning_ = false;
            stop(text, queued);
        };
        // Only a definite No ends the join; any other microphone answer lets it go on. Presence is
        // tested before permission, so a missing device is reported as missing and not as refused.
        if (a.present == Answer::No) return refuse(startup_text::kNoMicrophone, true);
        if (!HalvoManager::hasVideoDevice()) return refuse(startup_text::kNoCameraJoin, true);
        if (!HalvoManager::authorCamera()) return refuse(startup_text::kCameraRefused, false);
        if (a.access == Answer::No) return refuse(startup_text::kMicrophoneRefused, false);
        sendJoin();
    });
}

void StartUpViewController::sendJoin() {
    const QString pwd = password_;
    // The password lives only as long as the request needs it.
    password_.clear();
    QPointer<StartUpViewController> self(this);
    // The callback carries its own copy of the password, because joinAnswer passes it to the
    // signalling after the member has been cleared. onMain brings the answer to the main thread
    // and drops it if the controller has gone.
    HVRoomManager::sharedManager().joinRoomWithRoomIdPwdStrNickNameCallBack(
        integerValue(roomId_), pwd, nickName_, [self, pwd](bool ok, const QJsonValue& data, const QString& message) {
            const QJsonObject reply = json::toObject(data);
            onMain(self, [ok, reply, message, pwd](StartUpViewController* c) { c->joinAnswer(ok, reply, message, pwd); });
        });
}

void StartUpViewController::joinAnswer(bool ok, const QJsonObject& data, const QString& message, const QString& pwd) {
    // Cleared on success and failure alike, before anything else, so that another join can follow.
    joinRunning_ = false;
    QRTHUD2::hide();
    if (!ok) {
        // After a failure the form stays open with its dimmer, ready for another try, but
        // password_ is already empty and has to be sent again.
        alert(message);
        return;
    }
    JoinInteractionViewHide();
    showHideBgButton(false);

    // A room still open leaves first: its close removes the hand-off keys and releases the
    // engine that the new room's signalling would otherwise start on.
    HalvoManager::sharedManager().closeLivingRoom();
    const QString role = json::str(data, QStringLiteral("role"));
    UserDefaults& d = UserDefaults::standard();
    // roomId_ and nickName_ are still those of the request, since joinRunning_ kept the form and
    // links from changing them.
    d.setInteger(QString::fromUtf8(RoomHandOffKeys::roomId), integerValue(roomId_));
    d.setString(QString::fromUtf8(RoomHandOffKeys::name), nickName_);
    d.setString(QString::fromUtf8(RoomHandOffKeys::userId), json::str(data, QStringLiteral("userId")));
    // Any role other than "anchor" or "admin" leaves both flags false.
    d.setBool(QString::fromUtf8(RoomHandOffKeys::isAnchor), role == QStringLiteral("anchor"));
    d.setBool(QString::fromUtf8(RoomHandOffKeys::isAdmin), role == QStringLiteral("admin"));
    d.setString(QStringLiteral("user.nick.name"), nickName_);
    startRoomSignaling(json::str(data, QStringLiteral("mediaUrl")), integerValue(roomId_), pwd, nickName_);
    d.synchronize();

    window()->hide();
    // The room information has to be in place before the manager is told to enter the room.
    HalvoManager::sharedManager().setRoomInfo(data);
    HalvoManager::sharedManager().JoinLivingRoom();
}

// ---------------------------------------------------------------- store version check

bool StartUpViewController::checkUpdataAppStoreVersion(const QString& local, const QString& store) {
    // An unknown version on either side never counts as an update.
    if (local.isEmpty() || store.isEmpty()) return false;
    const QStringList a = local.split(QLatin1Char('.'));
    const QStringList b = store.split(QLatin1Char('.'));
    const qsizetype n = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        // Parts are compared as numbers from the left, and a missing part counts as 0. So "2.9"
        // against "2.10" is an update, because 9 < 10, while "1.2" against "1.2.0" is not.
        const qint64 x = i < a.size() ? integerValue(a[i]) : 0;
        const qint64 y = i < b.size() ? integerValue(b[i]) : 0;
        if (y < x) return false;
        if (x < y) return true;
    }
    return false;
}

void StartUpViewController::checkAppStoreVersion() {
    // The view can be shown again while a request is out or the update window is open; neither
    // case starts another check.
    if (storeCheckRunning_) return;
    if (getNewVersionWindow_ && getNewVersionWindow_->isVisible()) return;
    const QUrl url(ServiceSettings::current().storeLookupUrl);
    if (url.isEmpty() || !hvapi::isAllowedUrl(url)) return;
    QNetworkRequest request(url);
    // Gives up after ten seconds without progress. A timeout also ends in finished, so
    // storeCheckRunning_ is cleared in that case too.
    request.setTransferTimeout(10000);
    QNetworkReply* reply = network_->get(request);
    storeCheckRunning_ = true;
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        storeCheckRunning_ = false;
        const bool ok = reply->error() == QNetworkReply::NoError;
        storeAnswer(ok ? reply->readAll() : QByteArray(), ok);
    });
}

void StartUpViewController::storeAnswer(const QByteArray& body, bool ok) {
    // A failed check stays silent; the next show tries again.
    if (!ok) return;
    const QJsonArray results = json::array(json::parseObject(body), QStringLiteral("results"));
    QString version;
    QJsonValue notes;
    for (const QJsonValue& v : results) {
        const QJsonObject o = json::toObject(v);
        // Each entry overwrites the one before, so the last result decides both version and notes.
        version = json::str(o, QStringLiteral("version"));
        notes = o.value(QStringLiteral("releaseNotes"));
    }
    if (version.isEmpty() || !checkUpdataAppStoreVersion(QCoreApplication::applicationVersion(), version)) return;
    QJsonObject record{{QStringLiteral("version"), version}};
    // The key is left out altogether when the store sent no notes, rather than inserted with an
    // undefined value.
    if (!notes.isUndefined()) record.insert(QStringLiteral("updateLog"), notes);
    showVersionWindow(record);
    showHideBgButton(true);
}

void StartUpViewController::showVersionWindow(const QJsonObject& record) {
    QRTHUD2::hide();
    QRTHUD2::showLoadingInView(this);
    // Made once and reused while it exists. Its parent is the top-level window, not this view, so
    // the destructor has to delete it itself.
    if (!getNewVersionWindow_) getNewVersionWindow_ = GetNewVersionWindow::init(window());
    GetNewVersionWindow* w = getNewVersionWindow_.data();
    w->setVersion(record);
    const QRect start = window()->geometry();
    // Centres the window over the start-up window by adding half the difference of the sizes to
    // its corner; a window 100 narrower starts 50 to the right. The height is read after
    // setVersion has filled in the record.
    toolkit::placeWithinAvailableArea(
        w, QPoint(start.x() + (start.width() - GetNewVersionWindow::kWidth) / 2, start.y() + (start.height() - w->height()) / 2));
    w->setButtonBack([this] {
        toolkit::queueOnMain(this, [] {
            // The page is opened before the program ends, and its address is read at the press,
            // not when the window was made.
            storeActions().openPage(QUrl(ServiceSettings::current().storePage));
            storeActions().terminate();
        });
    });
    w->show();
    w->raise();
}
