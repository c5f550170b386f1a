#include "ui/room/HalvoLiveRightView.h"

#include <QPainter>

#include "foundation/Dispatch.h"
#include "foundation/Geometry.h"
#include "services/HalvoManager.h"
#include "ui/room/HalvoLiveRightHeaderView.h"
#include "ui/room/HalvoLiveRightMessagesView.h"
#include "ui/room/HalvoLiveRightUserListView.h"
#include "ui/toolkit/Toolkit.h"

namespace {
// The panel's border, drawn over its children as a layer border is drawn over sublayers.
class BorderOverlay : public QWidget {
public:
    explicit BorderOverlay(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(210, 210, 210), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
};
}  // namespace

HalvoLiveRightView::HalvoLiveRightView(QWidget* parent) : QWidget(parent) {
    resize(kWidth, 600);
    border_ = new BorderOverlay(this);
    border_->setGeometry(rect());
}

HalvoLiveRightView::~HalvoLiveRightView() {
    if (messagesView_) messagesView_->closeRoom();
}

void HalvoLiveRightView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(rect()), 4, 4);
}

QRect HalvoLiveRightView::childFrame() const {
    return rectFromBottomLeft(QRect(0, 0, width(), height() - kHeaderHeight), height());
}

void HalvoLiveRightView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    border_->setGeometry(rect());
    if (headerView_) headerView_->setGeometry(rectFromBottomLeft(QRect(0, height() - kHeaderHeight, width(), kHeaderHeight), height()));
    if (userListView_) userListView_->setGeometry(childFrame());
    if (messagesView_) messagesView_->setGeometry(childFrame());
}

void HalvoLiveRightView::closePanel() {
    viewType_ = 0;
    toolkit::call(DidCloseView);
}

void HalvoLiveRightView::addRightHeaderView() {
    if (!headerView_) {
        headerView_ = new HalvoLiveRightHeaderView(this);
        headerView_->setGeometry(rectFromBottomLeft(QRect(0, height() - kHeaderHeight, width(), kHeaderHeight), height()));
        headerView_->show();
        // Each click reaches the panel through one later turn of the main queue; the blocks
        // die with the panel.
        auto later = [this](std::function<void()> fn) {
            return [this, fn = std::move(fn)] { runOnMainAfter(0, this, fn); };
        };
        headerView_->ChangeUsersButtonClick = later([this] {
            if (viewType_ == 3) {
                reSetViewWithType(2);
            } else {
                closePanel();
            }
            toolkit::call(ShowUsersView);
        });
        headerView_->CloseUsersButtonClick = later([this] {
            if (viewType_ == 3)
                reSetViewWithType(2);
            else
                closePanel();
        });
        headerView_->ChangeMessageButtonClick = later([this] {
            if (viewType_ == 4)
                reSetViewWithType(1);
            else
                closePanel();
            toolkit::call(ShowMessageView);
        });
        headerView_->CloseMessageButtonClick = later([this] {
            if (viewType_ == 4)
                reSetViewWithType(1);
            else
                closePanel();
        });
        headerView_->ShowUsersView = later([this] { reSetViewWithType(3); });
        headerView_->ShowMessageView = later([this] { reSetViewWithType(4); });
    }
    addRightMessagesView();
    addRightUserListView();
    border_->raise();
}

void HalvoLiveRightView::addRightUserListView() {
    if (userListView_) return;
    userListView_ = new HalvoLiveRightUserListView(this);
    userListView_->setGeometry(childFrame());
    userListView_->hide();
    userListView_->setIsAdmin(isAdmin_);
    userListView_->setIsAnchor(isAnchor_);
    userListView_->ShowChangeNickNameView = [this](const HVRTCUserHub& user) {
        if (ShowChangeNickNameView) ShowChangeNickNameView(user);
    };
}

void HalvoLiveRightView::addRightMessagesView() {
    if (!messagesView_) {
        messagesView_ = new HalvoLiveRightMessagesView(this);
        messagesView_->setGeometry(childFrame());
        messagesView_->hide();
    }
    messagesView_->setIsAdmin(isAdmin_);
    messagesView_->setIsAnchor(isAnchor_);
    messagesView_->setNickName(HalvoManager::sharedManager().roomNickName());
}

void HalvoLiveRightView::reSetViewWithType(int type) {
    if (type == viewType_) return;
    viewType_ = type;
    if (!headerView_) addRightHeaderView();
    headerView_->reSetViewWithType(type);
    userListView_->setIsAdmin(isAdmin_);
    userListView_->setIsAnchor(isAnchor_);
    if (type == 1 || type == 3) {
        userListView_->show();
        messagesView_->hide();
    } else if (type == 2 || type == 4) {
        userListView_->hide();
        messagesView_->show();
        // The chat is opened to type in: the keys go to its field, not to the button that
        // opened it.
        messagesView_->sendMessageText()->setFocus(Qt::OtherFocusReason);
    }
}

void HalvoLiveRightView::setLiveUsers(const QList<HVRTCUserHub>& users) {
    setUsersCount(HalvoLiveRightUserListView::peopleCount(users));
    userListView_->setLiveUsers(users);
}

void HalvoLiveRightView::setUsersCount(int count) {
    if (!headerView_) addRightHeaderView();
    headerView_->setUsersCount(count);
}

void HalvoLiveRightView::changeMySelfName(const QString& name) {
    if (messagesView_) messagesView_->setNickName(name);
}
