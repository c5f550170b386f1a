/*
 * Runs the home screen: the account header, three action buttons, today's rooms, and the forms
 * that slide in over them. The constructor builds the widgets, registers the observers, then fills
 * the header and asks for the rooms. Service answers hop to the main thread and test a QPointer
 * before touching the view. Forms open and close through togglePanel, which keeps each in its own
 * slot. The join form, the test room and the room rows all end in
 * didSendToNextViewPasswordNickName; it checks the devices, and sendJoin then stores the hand-off
 * values and starts the room, with joinRunning_ holding off a second join.
 */
#include "ui/home/HalvoHomeView.h"

#include <QClipboard>
#include <QDate>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSysInfo>

#include "engine/HalvoRTCEngineKit.h"
#include "foundation/Dispatch.h"
#include "foundation/ImageCatalogue.h"
#include "foundation/Json.h"
#include "foundation/NotificationCenter.h"
#include "foundation/SysLog.h"
#include "foundation/UserDefaults.h"
#include "services/HVRoomManager.h"
#include "services/HalvoManager.h"
#include "ui/home/HalvoCreatRoomView.h"
#include "ui/home/HalvoHistoryRoomListView.h"
#include "ui/home/HalvoHomeRoomsCell.h"
#include "ui/home/HomeNoticeViews.h"
#include "ui/toolkit/HoverViews.h"
#include "ui/toolkit/QRTHUD.h"
#include "ui/toolkit/Toolkit.h"

namespace {
using toolkit::setTextColor;

const QColor kText = toolkit::rgb(51, 51, 51);
const QColor kBlue = toolkit::rgb(0, 122, 255);
constexpr int kTitleRowHeight = 40;
// The same height the room row gives itself in its constructor, on which its button and label
// positions are based.
constexpr int kRoomRowHeight = 72;
constexpr int kNameMaxWidth = 180;

// Held in a function so that it exists from the first use, whichever comes first, setter or join.
// While it is empty, sendJoin connects through the engine.
HalvoHomeView::SignalingStarter& signalingStarter() {
    static HalvoHomeView::SignalingStarter starter;
    return starter;
}

// The pictures of the three action buttons: a blue rounded square with a white sign.
QIcon actionIcon(int kind) {
    const int s = 56;
    QPixmap pm(s * 2, s * 2);
    // The pixmap is 112 pixels square with a ratio of 2, so the drawing below works in 56-point
    // coordinates and stays sharp on dense screens.
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(0, 0, s, s), 14, 14);
    p.fillPath(box, kind == 2 ? toolkit::rgb(255, 159, 10) : kBlue);
    p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    if (kind == 0) {  // join: an arrow into a door
        p.drawRoundedRect(QRectF(24, 16, 16, 24), 2, 2);
        p.drawLine(QPointF(12, 28), QPointF(30, 28));
        p.drawPolyline(QPolygonF{QPointF(25, 23), QPointF(30, 28), QPointF(25, 33)});
    } else if (kind == 1) {  // create: a plus
        p.drawLine(QPointF(28, 16), QPointF(28, 40));
        p.drawLine(QPointF(16, 28), QPointF(40, 28));
    } else {  // test room: a play sign in a screen
        p.drawRoundedRect(QRectF(14, 16, 28, 20), 3, 3);
        p.drawLine(QPointF(22, 41), QPointF(34, 41));
        p.setBrush(Qt::white);
        p.setPen(Qt::NoPen);
        p.drawPolygon(QPolygonF{QPointF(25, 21), QPointF(33, 26), QPointF(25, 31)});
    }
    return QIcon(pm);
}

}  // namespace

void HalvoHomeView::setSignalingStarter(SignalingStarter starter) { signalingStarter() = std::move(starter); }

namespace {
// The join form used by views that have no factory of their own. It may stay empty;
// JoinInteractionViewShow checks for that before it opens anything.
HalvoHomeView::JoinFormFactory& defaultJoinFormFactory() {
    static HalvoHomeView::JoinFormFactory factory;
    return factory;
}
}  // namespace

void HalvoHomeView::setDefaultJoinFormFactory(JoinFormFactory factory) { defaultJoinFormFactory() = std::move(factory); }

// Makes the view fill a new parent as soon as it is moved into one. A parent that has no size yet
// is passed over, as its empty rectangle would shrink the view to nothing.
bool HalvoHomeView::event(QEvent* e) {
    const bool handled = QWidget::event(e);
    if (e->type() == QEvent::ParentChange && parentWidget() && !parentWidget()->size().isEmpty())
        setGeometry(parentWidget()->rect());
    return handled;
}

HalvoHomeView::HalvoHomeView(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    // Sizing comes before the children exist. The view is not shown yet, so its resize event,
    // which would lay those children out, is still held back.
    if (parent && !parent->size().isEmpty())
        setGeometry(parent->rect());
    else
        resize(kPanelWidth, kPanelHeight);
    // The order matters: initbutton works on the widgets that buildViews creates, and it ends by
    // asking the service for the rooms.
    buildViews();
    addNotification();
    initbutton();
}

// The observers capture a plain this, so they must be gone before the view is.
HalvoHomeView::~HalvoHomeView() { NotificationCenter::defaultCenter().removeObserver(this); }

// The slot holds a plain QWidget so that togglePanel can treat every panel alike; the cast gives
// the type back, and null while no list is open.
HalvoHistoryRoomListView* HalvoHomeView::historyRoomListView() const {
    return qobject_cast<HalvoHistoryRoomListView*>(historyRoomListView_.data());
}
HomeNetworkErrorView* HalvoHomeView::msgNetworkErrorView() const { return msgNetworkErrorView_.data(); }
CreatRoomSuccessView* HalvoHomeView::roomCreatSuccess() const { return roomCreatSuccess_.data(); }
QPushButton* HalvoHomeView::userHeaderImage() const { return userHeaderImage_; }

// The dimmer has no member of its own; it is found by its tag among the direct children. Null
// means that none is showing.
QWidget* HalvoHomeView::dimmer() const {
    for (HVButtonBase* b : findChildren<HVButtonBase*>(QString(), Qt::FindDirectChildrenOnly))
        if (b->tag() == kDimmerTag) return b;
    return nullptr;
}

// Null for the title row as well, since the cast fails for any view that is not a room row.
HalvoHomeRoomsCell* HalvoHomeView::roomCellAtRow(int row) const {
    return qobject_cast<HalvoHomeRoomsCell*>(homeTableView_->viewAtRow(row));
}

// The home view's alerts go with it when it is taken away (a log-out).
QWidget* HalvoHomeView::alertOwner() const { return const_cast<HalvoHomeView*>(this); }

// --- building -----------------------------------------------------------------------------------

void HalvoHomeView::buildViews() {
    auto* avatar = new HVImageButtonBase(this);
    userHeaderImage_ = avatar;
    avatar->setGeometry(24, 24, 44, 44);
    userNameLabel_ = new QLabel(this);
    userNameLabel_->setTextFormat(Qt::PlainText);
    userNameLabel_->setFont(toolkit::systemFont(16, true));
    setTextColor(userNameLabel_, kText);
    userNameLabel_->move(80, 36);
    userInfoButton_ = new ColorImageButton(this);
    // Just the y of 38 lasts: setUserName moves the button behind the name and keeps its y.
    userInfoButton_->move(0, 38);
    messageButton_ = new ColorImageButton(this);
    settingButton_ = new ColorImageButton(this);

    joinRoomButton_ = new PasswordShowButton(this);
    creatRoomButton_ = new PasswordShowButton(this);
    testRoomButton_ = new PasswordShowButton(this);
    joinRoomLabel_ = new MouseOnLabel(this);
    creatRoomLabel_ = new MouseOnLabel(this);
    testRoomLabel_ = new MouseOnLabel(this);
    // The order decides the pictures: kind counts 0, 1, 2 along this list, and actionIcon draws
    // join, create and test room for those numbers.
    const QList<std::tuple<PasswordShowButton*, MouseOnLabel*, QString>> actions{
        {joinRoomButton_, joinRoomLabel_, QStringLiteral("加入会议")},
        {creatRoomButton_, creatRoomLabel_, QStringLiteral("预约会议")},
        {testRoomButton_, testRoomLabel_, QStringLiteral("测试房间")}};
    int kind = 0;
    for (const auto& [button, label, caption] : actions) {
        button->setIcon(actionIcon(kind++));
        button->setIconSize(QSize(56, 56));
        label->setText(caption);
        label->setAlignment(Qt::AlignCenter);
    }

    historyRoomsButton_ = new HomeTitled<ColorImageButton>(this);
    homeScrollView_ = new QScrollArea(this);
    homeScrollView_->setFrameShape(QFrame::NoFrame);
    homeScrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area leaves the table's size alone, so layoutViews and reloadTodayRoom have to
    // set its width.
    homeScrollView_->setWidgetResizable(false);
    homeTableView_ = new HomeTableView;
    homeScrollView_->setWidget(homeTableView_);
    // The closures use a plain this. The table belongs to the scroll area, which is a child of
    // this view, so it does not outlive the view's child widgets.
    homeTableView_->setDataSource({[this] { return numberOfRows(); }, [this](int r) { return heightOfRow(r); },
                                   [this](int r, HomeTableView* t) { return viewForRow(r, t); }});

    connect(joinRoomButton_, &QPushButton::clicked, this, [this] { didClickJoinRoomButton(); });
    connect(creatRoomButton_, &QPushButton::clicked, this, [this] { didClickCreatRoomButton(); });
    connect(testRoomButton_, &QPushButton::clicked, this, [this] { didClickTestRoomButton(); });
    connect(historyRoomsButton_, &QPushButton::clicked, this, [this] { didClickHistoryRoomButton(); });
    connect(userHeaderImage_, &QPushButton::clicked, this, [this] { didClickUserHeaderButton(); });
    connect(userInfoButton_, &QPushButton::clicked, this, [this] { didClickUserMoreButton(); });
    connect(messageButton_, &QPushButton::clicked, this, [this] { didClickMessageButton(); });
    connect(settingButton_, &QPushButton::clicked, this, [this] { didClickSettingButton(); });
    layoutViews();
}

// Places everything from the current width, and can run at any time after buildViews has made the
// widgets. The panels are left out; togglePanel gives them a fixed size.
void HalvoHomeView::layoutViews() {
    const int w = width();
    messageButton_->setGeometry(w - 24 - 24 - 16 - 24, 34, 24, 24);
    settingButton_->setGeometry(w - 24 - 24, 34, 24, 24);
    // Three action buttons spread over the width, their captions under them.
    const int slot = (w - 40) / 3;
    const QList<std::pair<PasswordShowButton*, MouseOnLabel*>> actions{
        {joinRoomButton_, joinRoomLabel_}, {creatRoomButton_, creatRoomLabel_}, {testRoomButton_, testRoomLabel_}};
    for (int i = 0; i < actions.size(); ++i) {
        // For a width of 375 a slot is 111 wide and the centres are 75, 186 and 297; each button
        // reaches 28 points to either side of its centre.
        const int cx = 20 + slot * i + slot / 2;
        actions[i].first->setGeometry(cx - 28, 96, 56, 56);
        actions[i].second->setGeometry(cx - slot / 2, 158, slot, 20);
    }
    historyRoomsButton_->setGeometry(24, 198, w - 48, 30);
    // A view less than 244 high gives the list a height of 0 instead of a negative one.
    homeScrollView_->setGeometry(0, 244, w, qMax(0, height() - 244));
    // Just the width follows the view; the table keeps the height it has.
    homeTableView_->resize(homeScrollView_->viewport()->width(), homeTableView_->height());
}

void HalvoHomeView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    layoutViews();
    // The dimmer exists only while the join form is in use, so it is looked up here and not in
    // layoutViews.
    if (QWidget* d = dimmer()) d->setGeometry(rect());
}

// --- observers ----------------------------------------------------------------------------------

void HalvoHomeView::addNotification() {
    NotificationCenter& nc = NotificationCenter::defaultCenter();
    const auto main = NotificationCenter::Delivery::OwnerThread;  // posters may be on other threads
    nc.addObserver(this, QStringLiteral("halvo.network.is.change"), [this](const QVariantMap& p) { networkChanged(p); },
                   main);
    nc.addObserver(this, QStringLiteral("UserChangeHeaderImage"), [this](const QVariantMap&) { userChangeHeader(); },
                   main);
    nc.addObserver(this, QStringLiteral("myself.join.room"), [this](const QVariantMap&) { userJoinRoom(); }, main);
    nc.addObserver(this, QStringLiteral("myself.close.room"), [this](const QVariantMap&) { userCloseRoom(); }, main);
    nc.addObserver(this, QStringLiteral("myself.logout.define"), [this](const QVariantMap&) { changeUserLogout(); },
                   main);
    // All three end in the same handler, which shows the message that came with the notice.
    for (const char* name : {"login.kick.user", "login.on.logout", "LoginConnectError"})
        nc.addObserver(this, QString::fromUtf8(name), [this](const QVariantMap& p) { onLogOut(p); }, main);
    observing_ = true;
}

// Stops listening altogether, so a kick or connection notice that arrives after the log-out no
// longer raises an alert here.
void HalvoHomeView::changeUserLogout() {
    HalvoManager::sharedManager().setLogin(false);
    NotificationCenter::defaultCenter().removeObserver(this);
    observing_ = false;
}

// A notice without a payload has no message to show and is dropped.
void HalvoHomeView::onLogOut(const QVariantMap& payload) {
    if (payload.isEmpty()) return;
    HalvoManager::alertMessageInWindow(payload.value(QStringLiteral("message")).toString(), alertOwner());
}

// Fetches the account record again and shows its picture. A failed request changes nothing, so the
// old record and picture stay.
void HalvoHomeView::userChangeHeader() {
    QPointer<HalvoHomeView> self(this);
    HVRoomManager::sharedManager().getMySelfInfoCallBack([self](bool ok, const QJsonValue& data, const QString&) {
        if (!ok) return;
        const QJsonObject info = json::toObject(data);
        runOnMain([self, info] {
            // Tested after the hop to the main thread, because the view can go while the request
            // or the hop is pending.
            if (!self) return;
            self->userInfo_ = info;
            // Both copies have to change together: joins take the nick name from userInfo_, while
            // the invitation text takes it from the manager.
            HalvoManager::sharedManager().setMySelfInfo(info);
            HalvoManager::sharedManager().setRoomNickName(json::str(info, QStringLiteral("nickName")));
            self->loadAvatar();
        });
    });
}

// --- header -------------------------------------------------------------------------------------

void HalvoHomeView::initbutton() {
    // -1 stands for no row having opened its more menu.
    isRoomMoreRow_ = -1;
    // Read before loadAvatar, which takes the picture's address from it.
    userInfo_ = HalvoManager::sharedManager().mySelfInfo();

    // The member is declared as a QPushButton; buildViews always puts an HVImageButtonBase into
    // it, which this cast depends on.
    auto* avatar = static_cast<HVImageButtonBase*>(userHeaderImage_);
    avatar->setLayerBorder(Qt::white, 1);
    // Half the width of 44 is 22, which turns the square into a circle.
    avatar->setLayerCornerRadius(avatar->width() / 2.0);
    loadAvatar();

    setUserName(getNickName());

    // The user button's picture: the menu under the name.
    userInfoButton_->setButtonImage(images::iconNamed(QStringLiteral("HomeUserMore")));
    userInfoButton_->setIcon(userInfoButton_->buttonImage());
    userInfoButton_->setIconSize(QSize(10, 16));
    userInfoButton_->setCursor(Qt::PointingHandCursor);
    userHeaderImage_->setCursor(Qt::PointingHandCursor);

    messageButton_->setButtonImage(images::iconNamed(QStringLiteral("HomeUserMessage")));
    messageButton_->setButtonMouseOnImage(images::iconNamed(QStringLiteral("HomeUserMessageOn")));
    messageButton_->setIcon(messageButton_->buttonImage());
    settingButton_->setButtonImage(images::iconNamed(QStringLiteral("HomeUserSetting")));
    settingButton_->setButtonMouseOnImage(images::iconNamed(QStringLiteral("HomeUserSettingOn")));
    settingButton_->setIcon(settingButton_->buttonImage());

    for (MouseOnLabel* label : {joinRoomLabel_, creatRoomLabel_, testRoomLabel_}) {
        setTextColor(label, kText);
        QPointer<MouseOnLabel> l(label);
        label->setMouseEntered([l] {
            if (l) setTextColor(l, kBlue);
        });
        label->setMouseExited([l] {
            if (l) setTextColor(l, kText);
        });
    }

    historyRoomsButton_->setLayerBackgroundColor(toolkit::rgb(71, 157, 247, 0.28));
    historyRoomsButton_->setLayerBorder(toolkit::rgb(158, 202, 250), 1);
    historyRoomsButton_->setLayerCornerRadius(15);
    // Sets the resting title; the hover handlers below call the same method with true and false.
    msSetRoomsHistoryButton(false);
    QPointer<HalvoHomeView> self(this);
    historyRoomsButton_->setMouseEntered([self] {
        if (self) self->msSetRoomsHistoryButton(true);
    });
    historyRoomsButton_->setMouseExited([self] {
        if (self) self->msSetRoomsHistoryButton(false);
    });

    reloadTodayRoom();
}

void HalvoHomeView::msSetRoomsHistoryButton(bool hovered) {
    // The leading spaces keep the left-aligned title clear of the button's rounded end.
    historyRoomsButton_->setAttributedTitle(QStringLiteral("   历史会议"),
                                            hovered ? kBlue : toolkit::rgb(50, 148, 255), Qt::AlignLeft);
}

// The logo goes in first, so it remains when the account has no picture address or when the load
// yields a null picture. The button is held weakly, as the picture can arrive late.
void HalvoHomeView::loadAvatar() {
    const QIcon placeholder = images::iconNamed(QStringLiteral("HomeLogo"));
    userHeaderImage_->setIcon(placeholder);
    const QString address = json::str(userInfo_, QStringLiteral("avatar"));
    if (address.isEmpty()) return;
    QPointer<QPushButton> button(userHeaderImage_);
    home::ImageLoader::shared().load(QUrl(address), this, [button](const QPixmap& picture) {
        if (button && !picture.isNull()) button->setIcon(QIcon(picture));
    });
}

// The name under this key is the one sendJoin stores after a successful join. Until there is one,
// the computer's host name is shown.
QString HalvoHomeView::getNickName() const {
    const QString saved = UserDefaults::standard().stringForKey(QStringLiteral("user.nick.name"));
    return saved.isEmpty() ? QSysInfo::machineHostName() : saved;
}

// Fits the label to the text but caps it at 180 points, then puts the menu button 5 points after
// it. With the label at x 80, a name 100 wide puts the button at 185, and a name at the cap puts
// it at 265.
void HalvoHomeView::setUserName(const QString& name) {
    userNameLabel_->setText(name);
    userNameLabel_->adjustSize();
    if (userNameLabel_->width() > kNameMaxWidth)
        userNameLabel_->setGeometry(userNameLabel_->x(), userNameLabel_->y(), kNameMaxWidth, 20);
    const QRect l = userNameLabel_->geometry();
    userInfoButton_->setGeometry(l.x() + l.width() + 5, userInfoButton_->y(), 10, 16);
}

// --- action buttons -----------------------------------------------------------------------------

void HalvoHomeView::showUserMenuUnder(QWidget* anchor) {
    // Built on first use and kept for later ones, so the log-out action is connected a single
    // time.
    if (!userMenu_) {
        userMenu_ = new QMenu(this);
        QPointer<HalvoHomeView> self(this);
        connect(userMenu_->addAction(QStringLiteral("退出登录")), &QAction::triggered, this, [self] {
            // Queued, because the log-out handler may take this view away, and the menu, its
            // child, would still be running the action.
            toolkit::queueOnMain(self, [self] { self->logOut(); });
        });
    }
    userMenu_->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

// The room is closed first, while the account is still logged in. The owner is told last, since it
// may remove this view in answer; nothing here touches the view after that.
void HalvoHomeView::logOut() {
    sysLog(QStringLiteral("home: log out"));
    HalvoManager& m = HalvoManager::sharedManager();
    m.closeLivingRoom();
    m.setLogin(false);  // also forgets the account's token
    toolkit::call(LogoutButtonClick);
}

void HalvoHomeView::didClickJoinRoomButton() { JoinInteractionViewShow(); }
void HalvoHomeView::didClickCreatRoomButton() { CreatRoomViewShow(); }
void HalvoHomeView::didClickHistoryRoomButton() { setHistoryRoomListViewShow(); }

// --- panels -------------------------------------------------------------------------------------

void HalvoHomeView::togglePanel(QPointer<QWidget>& holder, const std::function<QWidget*()>& make,
                                void (HalvoHomeView::*hide)()) {
    // One call opens, the next one closes. An empty slot is filled with a new hidden panel parked
    // one panel width to the right, which then slides in. A panel already showing slides out, and
    // hide then empties the slot. The slot has to be a member of this view, as its address is kept
    // until the slide ends.
    if (!holder) {
        QWidget* panel = make();
        // A factory may return null; the slot then stays empty and the next call tries again.
        if (!panel) return;
        panel->setGeometry(kPanelWidth, 0, kPanelWidth, kPanelHeight);
        panel->raise();
        panel->hide();
        holder = panel;
    }
    QWidget* panel = holder.data();
    QPointer<QWidget> p(panel);
    // isHidden looks at the panel's own state. isVisible would also be false while the home view
    // itself is not on screen.
    if (panel->isHidden()) {
        panel->show();
        panel->raise();
        home::slidePanel(panel, true, [p] {
            if (p) p->setGeometry(0, 0, kPanelWidth, kPanelHeight);
        });
        return;
    }
    QPointer<HalvoHomeView> self(this);
    // The address points into this view, so the callback tests self before it reads the slot.
    QPointer<QWidget>* slot = &holder;
    home::slidePanel(panel, false, [self, p, slot, hide] {
        if (!p) return;
        p->hide();
        p->setGeometry(kPanelWidth, 0, kPanelWidth, kPanelHeight);
        // A later opening may have put a new panel in the slot: drop only this one.
        if (self && *slot == p) (self.data()->*hide)();
    });
}

namespace {
// Empties the slot at once, so the next opening builds a new panel while the old one waits for its
// deletion. An empty slot is accepted, which lets sendJoin call this for joins that did not come
// from the form.
void dropPanel(QPointer<QWidget>& holder) {
    if (!holder) return;
    QWidget* p = holder.data();
    holder.clear();
    p->hide();
    // Its own slide or button may be what led here.
    p->deleteLater();
}
}  // namespace

void HalvoHomeView::CreatRoomViewShow() {
    togglePanel(
        creatRoomView_,
        [this]() -> QWidget* {
            auto* form = HalvoCreatRoomView::init(this);
            form->reSetView();
            QPointer<HalvoHomeView> self(this);
            // Back calls the opening method a second time, which closes the form, because
            // togglePanel finds it showing. The call is queued, as the form is still handling its
            // click.
            form->BackButtonClick = [self] { toolkit::queueOnMain(self, [self] { self->CreatRoomViewShow(); }); };
            form->SuccessButtonClick = [self] {
                // The form starts to slide out first, then the list is read again so that the new
                // room appears, and the notice is put up last.
                toolkit::queueOnMain(self, [self] {
                    self->CreatRoomViewShow();
                    self->reloadTodayRoom();
                    self->CreatRoomSuccess(true);
                });
            };
            return form;
        },
        &HalvoHomeView::CreatRoomViewHide);
}

void HalvoHomeView::CreatRoomViewHide() { dropPanel(creatRoomView_); }

void HalvoHomeView::EditRoomInfoViewShow(const QJsonObject& room) {
    // An open form keeps its record: a second call only slides it out.
    togglePanel(
        editRoomView_,
        [this, room]() -> QWidget* {
            // Unlike the create form, this one is filled from a room and not reset. The closures
            // hold their own copy of that room, since the row it came from can be rebuilt while
            // the form is open.
            auto* form = HalvoCreatRoomView::init(this);
            form->setRoomInfo(room);
            QPointer<HalvoHomeView> self(this);
            form->BackButtonClick = [self, room] {
                toolkit::queueOnMain(self, [self, room] { self->EditRoomInfoViewShow(room); });
            };
            form->SuccessButtonClick = [self, room] {
                toolkit::queueOnMain(self, [self, room] {
                    self->EditRoomInfoViewShow(room);
                    self->reloadTodayRoom();
                    self->CreatRoomSuccess(false);
                });
            };
            return form;
        },
        &HalvoHomeView::EditRoomViewHide);
}

void HalvoHomeView::EditRoomViewHide() { dropPanel(editRoomView_); }

void HalvoHomeView::setHistoryRoomListViewShow() {
    togglePanel(
        historyRoomListView_,
        [this]() -> QWidget* {
            auto* list = HalvoHistoryRoomListView::init(this);
            list->reSetView();
            QPointer<HalvoHomeView> self(this);
            // Going back also reads today's rooms again, because rooms can be edited from within
            // the history list.
            list->BackButtonClick = [self] {
                toolkit::queueOnMain(self, [self] {
                    self->setHistoryRoomListViewShow();
                    self->reloadTodayRoom();
                });
            };
            return list;
        },
        &HalvoHomeView::setHistoryRoomListViewHide);
}

void HalvoHomeView::setHistoryRoomListViewHide() { dropPanel(historyRoomListView_); }

// Opens the join form over a dimmer, or closes it when it is open. On closing, the first line
// finds the dimmer already there and adds none; the Back closure takes it away afterwards.
void HalvoHomeView::JoinInteractionViewShow() {
    // Put up before the panel, so that the panel's raise() places it above the dimmer.
    showHideBgButton(true);
    const JoinFormFactory& factory = joinFormFactory_ ? joinFormFactory_ : defaultJoinFormFactory();
    // A factory is needed just to build a form; one that is already open can be closed without it.
    if (!joinInteractionView_ && !factory) {
        sysLog(QStringLiteral("home: no join form was installed"));
        showHideBgButton(false);
        return;
    }
    togglePanel(
        joinInteractionView_,
        [this, &factory]() -> QWidget* {
            QPointer<HalvoHomeView> self(this);
            JoinFormClosures closures;
            closures.BackButtonClick = [self] {
                toolkit::queueOnMain(self, [self] {
                    self->JoinInteractionViewShow();
                    self->showHideBgButton(false);
                });
            };
            // Lets the form ask whether a join is under way. Once the view is gone the answer is
            // false.
            closures.JoinRunning = [self] { return self && self->joinRunning_; };
            // The account's nick name joins, whatever the form's field holds.
            closures.SendButtonClick = [self](const QString& roomId, const QString& password, const QString&) {
                toolkit::queueOnMain(self, [self, roomId, password] {
                    self->didSendToNextViewPasswordNickName(roomId, password,
                                                            json::str(self->userInfo_, QStringLiteral("nickName")));
                });
            };
            // The factory is captured by reference, which holds because togglePanel calls this
            // closure before it returns.
            return factory(this, closures);
        },
        &HalvoHomeView::JoinInteractionViewHide);
}

void HalvoHomeView::JoinInteractionViewHide() { dropPanel(joinInteractionView_); }

// Adds or removes the half-transparent layer behind the join form. Both directions can be
// repeated: a second show keeps the existing layer, and a hide without one does nothing.
void HalvoHomeView::showHideBgButton(bool show) {
    QWidget* existing = dimmer();
    if (!show) {
        if (existing) {
            existing->hide();
            existing->deleteLater();
            // Gone for every later look-up, even before the deferred delete.
            static_cast<HVButtonBase*>(existing)->setTag(0);
        }
        return;
    }
    if (existing) return;
    auto* dim = new HVButtonBase(this);
    dim->setTag(kDimmerTag);
    dim->setFocusPolicy(Qt::NoFocus);  // a click catcher, not a control
    dim->setText(QString());
    dim->setLayerBackgroundColor(toolkit::rgb(89, 94, 102, 0.44));
    dim->setGeometry(rect());
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    dim->show();
    dim->raise();
}

// Shows the notice for a created or a changed room. The notice is built once, then hidden and
// reused, with its text set anew each time.
void HalvoHomeView::CreatRoomSuccess(bool created) {
    QPointer<HalvoHomeView> self(this);
    toolkit::queueOnMain(this, [self, created] {
        if (!self->roomCreatSuccess_) self->roomCreatSuccess_ = CreatRoomSuccessView::init(self);
        CreatRoomSuccessView* notice = self->roomCreatSuccess_.data();
        notice->content()->setText(created ? QStringLiteral("预约会议成功") : QStringLiteral("修改会议成功"));
        // Centres a box of 160 by 50: in a view of 400 by 600 it starts at 120, 275.
        notice->setGeometry(QRectF(self->width() / 2.0 - 80, self->height() / 2.0 - 25, 160, 50).toRect());
        notice->show();
        notice->raise();
        QPointer<CreatRoomSuccessView> n(notice);
        runOnMainAfter(kSuccessNoticeMs, self, [n] {
            if (n) n->hide();
        });
    });
}

// --- network banner -----------------------------------------------------------------------------

void HalvoHomeView::networkChanged(const QVariantMap& payload) {
    if (payload.isEmpty()) return;
    // A payload without this key counts as unreachable, because an invalid QVariant converts to
    // false. A return of the network does nothing here; the banner goes by its timer.
    if (!payload.value(QStringLiteral("reachable")).toBool()) showNetworkErrorView();
}

// Shows the banner and takes it down after kNetworkBannerMs, whether or not the network is back by
// then.
void HalvoHomeView::showNetworkErrorView() {
    QPointer<HalvoHomeView> self(this);
    toolkit::queueOnMain(this, [self] { self->msgNetworkErrorViewIsShow(true); });
    runOnMainAfter(kNetworkBannerMs, this, [self] {
        if (self) self->msgNetworkErrorViewIsShow(false);
    });
}

void HalvoHomeView::msgNetworkErrorViewIsShow(bool show) {
    if (show) {
        if (!msgNetworkErrorView_) msgNetworkErrorView_ = HomeNetworkErrorView::init(this);
        HomeNetworkErrorView* banner = msgNetworkErrorView_.data();
        banner->show();
        banner->raise();
        banner->setViewType(2);
        return;
    }
    if (!msgNetworkErrorView_) return;
    HomeNetworkErrorView* banner = msgNetworkErrorView_.data();
    // Cleared before the deferred delete, so that a new failure builds a fresh banner and does not
    // reuse the one about to go.
    msgNetworkErrorView_.clear();
    banner->hide();
    banner->deleteLater();
}

// --- today's rooms ------------------------------------------------------------------------------

QString HalvoHomeView::todayTitle(const QDate& day) {
    // Qt counts Monday as 1 and Sunday as 7, while the index passed on starts with Sunday as 1.
    // Sunday gives 7 % 7 + 1 = 1, Wednesday gives 4 and Saturday gives 7. Month and day are not
    // padded: 3 May begins with "5.3".
    return QStringLiteral("%1.%2  %3")
        .arg(day.month())
        .arg(day.day())
        .arg(HalvoManager::getWeekName(day.dayOfWeek() % 7 + 1));
}

// Hides the list and shows it again once an answer with rooms has come. A failed request or an
// empty day leaves it hidden. The date title is taken anew on each call, so it follows a change of
// day.
void HalvoHomeView::reloadTodayRoom() {
    homeScrollView_->hide();
    todayWeek_ = todayTitle(QDate::currentDate());
    QPointer<HalvoHomeView> self(this);
    HVRoomManager::sharedManager().getRoomsTodayCallBack(
        [self](bool ok, const QJsonArray& list, qint64, const QString&) {
            runOnMain([self, ok, list] {
                if (!self || !ok) return;
                self->roomInfoArray_.clear();
                for (const QJsonValue& v : list)
                    if (v.isObject()) self->roomInfoArray_.push_back(v.toObject());
                // Comes before the emptiness test because it takes the test room out of the array:
                // a day with nothing but the test room counts as empty, yet the test button still
                // gets its room.
                self->saveTestRoomInfo(list);
                if (self->roomInfoArray_.isEmpty()) return;
                self->homeScrollView_->show();
                // The rows are about to be rebuilt, so the remembered row number no longer means
                // anything.
                self->isRoomMoreRow_ = -1;
                self->homeTableView_->resize(self->homeScrollView_->viewport()->width(),
                                             self->homeTableView_->height());
                self->homeTableView_->reloadData();
            });
        });
}

// Keeps the first room marked isTest for the test button and takes it off the list. The loop ends
// there, so a second one would stay as an ordinary row. When no room is marked, the test room from
// an earlier answer is kept.
void HalvoHomeView::saveTestRoomInfo(const QJsonArray& rooms) {
    for (const QJsonValue& v : rooms) {
        const QJsonObject room = v.toObject();
        if (!json::boolean(room, QStringLiteral("isTest"))) continue;
        testRoomInfo_ = room;
        // Removes by comparing contents, which works because the array was filled from these same
        // records.
        roomInfoArray_.removeOne(room);
        return;
    }
}

// One row more than there are rooms, for the title: three rooms make four rows. Without rooms the
// title is left out too.
int HalvoHomeView::numberOfRows() const { return roomInfoArray_.isEmpty() ? 0 : int(roomInfoArray_.size()) + 1; }

int HalvoHomeView::heightOfRow(int row) const { return row == 0 ? kTitleRowHeight : kRoomRowHeight; }

QWidget* HalvoHomeView::viewForRow(int row, HomeTableView* table) {
    if (row == 0) {
        auto* title = new HalvoHomeRoomsTimeCell(table);
        title->textField()->setText(todayWeek_);
        return title;
    }
    if (row < 1 || row > roomInfoArray_.size()) return nullptr;
    // Row 0 is the title, so row 1 shows the room at index 0.
    const QJsonObject room = roomInfoArray_.at(row - 1);
    auto* cell = new HalvoHomeRoomsCell(table);
    cell->setCellInfoIsSelect(room, false);
    QPointer<HalvoHomeView> self(this);
    // The row's own room, joined as its host like the test room.
    cell->DidJoinRoomButton = [self, room] {
        toolkit::queueOnMain(self, [self, room] {
            self->didSendToNextViewPasswordNickName(json::str(room, QStringLiteral("id")),
                                                    json::str(room, QStringLiteral("anchorPwd")),
                                                    json::str(self->userInfo_, QStringLiteral("nickName")));
        });
    };
    // The closures hold a copy of the room and not its index, so a reload of the array cannot make
    // a button act on a different room.
    cell->DidCopyRoominfo = [self, room] {
        if (self) self->getRoomInfo(room);
    };
    cell->DidEditRoomInfo = [self, room] { toolkit::queueOnMain(self, [self, room] { self->EditRoomInfoViewShow(room); }); };
    cell->DidRoommoreButton = [self, row] {
        if (self) self->didRoomMoreButton(row);
    };
    return cell;
}

// Keeps one menu open at a time. With row 2 remembered, a press in row 5 closes the menu of row 2
// and remembers 5. The number stays when a menu closes by itself, which does no harm: closing a
// row without a menu just hides its box.
void HalvoHomeView::didRoomMoreButton(int row) {
    if (isRoomMoreRow_ != -1 && isRoomMoreRow_ != row) {
        if (HalvoHomeRoomsCell* open = roomCellAtRow(isRoomMoreRow_)) open->hideTodayRoomMoreView();
    }
    isRoomMoreRow_ = row;
}

// --- invitation ---------------------------------------------------------------------------------

QString HalvoHomeView::invitationText(const QJsonObject& room, const QString& inviter) {
    const QString time =
        home::localTimeFromMs(room, QStringLiteral("beginTime")).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    // A null or missing field is written as "0". The password sent to guests is assistantPwd,
    // while the account's own joins use anchorPwd.
    auto orZero = [&room](const char* key) {
        const QString k = QString::fromLatin1(key);
        return json::isNullOrMissing(room, k) ? QStringLiteral("0") : json::str(room, k);
    };
    // All six values go into one arg() call, which replaces the markers in a single pass; a room
    // name that contains "%3" therefore stays as typed.
    return QStringLiteral("%1 诚邀您参加Halvo互动。\n\n主题:%2 \n时间:%3\n\n房间ID:%4\n密码:%5\n\n也可以通过下方链接加入互动\n加入链接:%6")
        .arg(inviter, json::str(room, QStringLiteral("name")), time, orZero("id"), orZero("assistantPwd"),
             json::str(room, QStringLiteral("inviteUrl")));
}

// Asks the service for the full record and builds the invitation from that, not from the row's
// list entry. If the request fails, its message is shown for 3 seconds and the clipboard is left
// alone.
void HalvoHomeView::getRoomInfo(const QJsonObject& room) {
    QPointer<HalvoHomeView> self(this);
    HVRoomManager::sharedManager().getRoomInfoWithRoomIdCallBack(
        json::integer(room, QStringLiteral("id")), [self](bool ok, const QJsonValue& data, const QString& message) {
            const QJsonObject record = json::toObject(data);
            runOnMain([self, ok, record, message] {
                if (!self) return;
                if (ok) {
                    self->shareInfo(record);
                    return;
                }
                QRTHUD::showTest(message, self);
                runOnMainAfter(3000, self, [] { QRTHUD::hide(); });
            });
        });
}

// Puts the invitation on the clipboard in place of what was there. An empty record returns before
// the clipboard is cleared, so its contents survive.
void HalvoHomeView::shareInfo(const QJsonObject& room) {
    if (room.isEmpty()) return;
    const QString inviter = json::str(HalvoManager::sharedManager().mySelfInfo(), QStringLiteral("nickName"));
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(invitationText(room, inviter));
    QPointer<HalvoHomeView> self(this);
    // Both delays count from the same moment, so the message is up for about 2.9 seconds.
    runOnMainAfter(100, this, [self] { QRTHUD::showTest(QStringLiteral("邀请链接已复制到粘贴板"), self); });
    runOnMainAfter(3000, this, [] { QRTHUD::hide(); });
}

// --- join ---------------------------------------------------------------------------------------

void HalvoHomeView::didClickTestRoomButton() {
    // With no test room known yet, the press just reads the rooms again; it takes another press to
    // join.
    if (testRoomInfo_.isEmpty()) {
        reloadTodayRoom();
        return;
    }
    didSendToNextViewPasswordNickName(json::str(testRoomInfo_, QStringLiteral("id")),
                                      json::str(testRoomInfo_, QStringLiteral("anchorPwd")),
                                      json::str(userInfo_, QStringLiteral("nickName")));
}

void HalvoHomeView::didSendToNextViewPasswordNickName(const QString& roomId, const QString& password,
                                                      const QString& nickName) {
    // One join at a time: the form, the test room and the rows all lead here.
    if (joinRunning_) return;
    QWidget* w = alertOwner();
    // Checked before joinRunning_ is set, so this return leaves the way open for the next attempt.
    if (roomId.isEmpty() || password.isEmpty() || nickName.isEmpty()) {
        HalvoManager::alertMessageInWindow(QStringLiteral("账号信息不全！"), w);
        return;
    }
    QPointer<HalvoHomeView> self(this);
    // Takes the loading mask down and shows the alert from the main queue, after the current call
    // has unwound.
    auto queuedAlert = [self](const QString& text) {
        toolkit::queueOnMain(self, [self, text] {
            QRTHUD2::hide();
            HalvoManager::alertMessageInWindow(text, self->alertOwner());
        });
    };
    // The join is under way from here: the microphone's checks wait for the sound server off
    // this thread, under the loading mask, and a press meanwhile does nothing.
    joinRunning_ = true;
    QRTHUD2::showLoadingInView(this);
    // Each way out of this closure has to clear joinRunning_ or reach sendJoin, whose reply clears
    // it; otherwise no further join could start.
    HalvoManager::checkMicrophone(this, [this, roomId, password, nickName, queuedAlert](HalvoManager::MicrophoneAnswers a) {
        using Answer = HalvoManager::Answer;
        auto refuse = [this](const QString& text) {
            joinRunning_ = false;
            QRTHUD2::hide();
            HalvoManager::alertMessageInWindow(text, alertOwner());
        };
        auto refuseQueued = [this, queuedAlert](const QString& text) {
            joinRunning_ = false;
            queuedAlert(text);
        };
        // Whether the devices exist is tested before whether they may be used: microphone, camera,
        // camera permission, microphone permission. For the microphone just an answer of No stops
        // the join; any other answer goes on.
        if (a.present == Answer::No) return refuseQueued(QStringLiteral("未找到麦克风！请检查麦克风连接是否正常"));
        if (!HalvoManager::hasVideoDevice()) return refuseQueued(QStringLiteral("未找到摄像头！请检查摄像头连接是否正常"));
        if (!HalvoManager::authorCamera()) return refuse(QString::fromUtf8(HalvoManager::kCameraRefused));
        if (a.access == Answer::No) return refuse(QString::fromUtf8(HalvoManager::kMicrophoneRefused));
        sendJoin(roomId, password, nickName);
    });
}

// Sends the join request and, when it succeeds, hands over to the room. The nick name and password
// travel along in the callback, because the hand-off values and the rejoin handler need them after
// the reply.
void HalvoHomeView::sendJoin(const QString& roomId, const QString& password, const QString& nickName) {
    const qint64 number = home::leadingInteger(roomId);
    QPointer<HalvoHomeView> self(this);
    HVRoomManager::sharedManager().joinRoomWithRoomIdPwdStrNickNameCallBack(
        number, password, nickName,
        [self, number, nickName, password](bool ok, const QJsonValue& data, const QString& message) {
            const QJsonObject reply = json::toObject(data);
            runOnMain([self, ok, reply, message, number, nickName, password] {
                // Before the test of self, so that the loading mask goes even if the view was
                // removed while the request ran.
                QRTHUD2::hide();
                if (!self) return;
                // Cleared for success and failure alike, so the user can try again after an error.
                self->joinRunning_ = false;
                if (!ok) {
                    HalvoManager::alertMessageInWindow(message, self->alertOwner());
                    return;
                }
                // Drops the form at once, without the slide. For a join from a row or the test
                // button there is no form, and this does nothing.
                self->JoinInteractionViewHide();
                self->showHideBgButton(false);

                // A room still open leaves first (its close removes the hand-off keys).
                HalvoManager::sharedManager().closeLivingRoom();
                const QString role = json::str(reply, QStringLiteral("role"));
                UserDefaults& d = UserDefaults::standard();
                d.setInteger(QString::fromUtf8(RoomHandOffKeys::roomId), number);
                d.setString(QString::fromUtf8(RoomHandOffKeys::name), nickName);
                d.setString(QString::fromUtf8(RoomHandOffKeys::userId), json::str(reply, QStringLiteral("userId")));
                // Any role other than "anchor" or "admin" leaves both flags false; both are
                // written each time, so values from an earlier room do not linger.
                d.setBool(QString::fromUtf8(RoomHandOffKeys::isAnchor), role == QLatin1String("anchor"));
                d.setBool(QString::fromUtf8(RoomHandOffKeys::isAdmin), role == QLatin1String("admin"));
                // The same key getNickName reads, so the header shows this name the next time the
                // view is built.
                d.setString(QStringLiteral("user.nick.name"), nickName);
                d.synchronize();

                const QString mediaUrl = json::str(reply, QStringLiteral("mediaUrl"));
                // An installed starter replaces the engine's part as a whole: no rejoin handler is
                // set in that case.
                if (signalingStarter()) {
                    signalingStarter()(mediaUrl);
                } else {
                    // Kept in memory by the engine, to join again should the service forget us.
                    auto engine = HalvoRTCEngineKit::sharedManager();
                    // Set before the connection is opened, so that it is already there if the
                    // service asks for a new join early on.
                    engine->setRejoinHandler(HalvoRTCEngineKit::restRejoinHandler(number, password, nickName));
                    engine->connectSocketWithServerUrl(mediaUrl);
                }
                // The room's record is stored before the room is entered, as are the hand-off
                // values above.
                HalvoManager::sharedManager().setRoomInfo(reply);
                HalvoManager::sharedManager().JoinLivingRoom();
            });
        });
}

void HalvoHomeView::didClickSettingButton() { HalvoManager::sharedManager().showPreferencesWithLiving(0); }
