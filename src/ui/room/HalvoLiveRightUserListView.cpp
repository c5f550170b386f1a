/*
 * Shows a room's users as a scrolling list and, for a host or administrator, two toggles that mute
 * everyone or close everyone's video. A new user list enters through setLiveUsers, which drops
 * screen-share entries, decides whether the toggles show, and passes on to placeScroll and
 * reloadData. Scrolling, resizing and reloading all end in layoutVisibleRows, which binds a small
 * set of reused cells to the rows in sight. A toggle click flips its local flag, redraws the
 * button and sends the request through the socket manager, with the button disabled until an
 * answer or a timeout.
 */
#include "ui/room/HalvoLiveRightUserListView.h"

#include <QPalette>
#include <QPointer>
#include <algorithm>
#include <QResizeEvent>
#include <QScrollBar>

#include "engine/HVSocketIOManager.h"
#include "engine/HalvoRTCEngineKit.h"
#include "foundation/Dispatch.h"
#include "foundation/Geometry.h"
#include "ui/toolkit/Toolkit.h"

namespace {
// One source shared by all instances of the view. While it is empty, socket() falls back to the
// engine kit's manager.
HalvoLiveRightUserListView::SocketSource& socketSource() {
    static HalvoLiveRightUserListView::SocketSource source;
    return source;
}
const QColor kBlue(0, 122, 255);
constexpr int kToggleWaitMs = 10000;
}  // namespace

void HalvoLiveRightUserListView::setSocketSource(SocketSource source) { socketSource() = std::move(source); }

// A source that is set decides alone: if it returns null, there is no fallback. Callers must
// therefore test the result.
std::shared_ptr<HVSocketIOManager> HalvoLiveRightUserListView::socket() {
    if (socketSource()) return socketSource()();
    return HalvoRTCEngineKit::sharedManager()->socketManager();
}

HalvoLiveRightUserListView::HalvoLiveRightUserListView(QWidget* parent) : QWidget(parent) {
    resize(340, 400);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
    userTableScrollView_ = new QScrollArea(this);
    userTableScrollView_->setFrameShape(QFrame::NoFrame);
    userTableScrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    userTableScrollView_->setWidgetResizable(false);
    userTableView_ = new QWidget;
    userTableView_->setPalette(pal);
    userTableView_->setAutoFillBackground(true);
    userTableScrollView_->setWidget(userTableView_);
    userTableScrollView_->viewport()->setPalette(pal);
    toolsOffAudioBtn_ = new ColorButtonText(this);
    toolsOffVideoBtn_ = new ColorButtonText(this);
    connect(toolsOffAudioBtn_, &QPushButton::clicked, this, [this] { closeAllAudio(); });
    connect(toolsOffVideoBtn_, &QPushButton::clicked, this, [this] { closeAllVideo(); });
    connect(userTableScrollView_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { layoutVisibleRows(); });
    // Has to follow the creation of the scroll view and both buttons, since it sets the geometry
    // of all three.
    placeScroll();
    reSetView();
}

// Returns to the state of an empty room. The flags and titles are reset locally and no request is
// sent.
void HalvoLiveRightUserListView::reSetView() {
    isCloseAllAudio_ = false;
    isCloseAllVideo_ = false;
    userDataArray_.clear();
    initAllAudioButtn(true);
    initAllVideoButtn(true);
    reloadData();
}

// Normal and hover colours are swapped counterparts: a button that offers switching off is white
// on blue and turns blue on white under the mouse.
void HalvoLiveRightUserListView::styleToggle(ColorButtonText* b, const QString& title, bool offersOff) {
    b->setLayerBorder(kBlue, 1);
    b->setLayerCornerRadius(4);
    b->setButtonTitle(title);
    b->setButtonTitleColor(offersOff ? QColor(Qt::white) : kBlue);
    b->setButtonTitleMouseOnColor(offersOff ? kBlue : QColor(Qt::white));
    b->setButtonBackGroundColor(offersOff ? kBlue : QColor(Qt::white));
    b->setButtonMouseOnBackGroundColor(offersOff ? QColor(Qt::white) : kBlue);
    b->setTitleY(5);
    b->reloadButton();
}

void HalvoLiveRightUserListView::initAllAudioButtn(bool offersOff) {
    styleToggle(toolsOffAudioBtn_, offersOff ? QStringLiteral("全体静音") : QStringLiteral("解除全体静音"), offersOff);
}

void HalvoLiveRightUserListView::initAllVideoButtn(bool offersOff) {
    styleToggle(toolsOffVideoBtn_, offersOff ? QStringLiteral("全体关闭视频") : QStringLiteral("全体打开视频"), offersOff);
}

void HalvoLiveRightUserListView::setTogglePending(ColorButtonText* b, bool pending) {
    b->setEnabled(!pending);
    if (pending)
        b->setCursor(Qt::BusyCursor);
    else
        b->unsetCursor();
}

// Each wait gets a number, kept as a property on the button, and only the newest may end the
// pending state. If wait 1 times out and a second click starts wait 2, a late answer to the first
// request finds 2 and leaves the button disabled. The guarded pointer covers answers that arrive
// after the button is gone.
std::function<void()> HalvoLiveRightUserListView::answeredOnMain(ColorButtonText* b) {
    setTogglePending(b, true);
    const quint64 wait = b->property("hvToggleWait").toULongLong() + 1;
    b->setProperty("hvToggleWait", wait);
    QPointer<ColorButtonText> button(b);
    auto end = [button, wait] {
        if (button && button->property("hvToggleWait").toULongLong() == wait) setTogglePending(button, false);
    };
    // An answer that never comes (a request dropped while the connection was down) must
    // not leave the toggle dead.
    runOnMainAfter(kToggleWaitMs, b, end);
    return [end] { runOnMain(end); };
}

void HalvoLiveRightUserListView::closeAllAudio() {
    if (!toolsOffAudioBtn_->isEnabled()) return;
    const bool old = isCloseAllAudio_;
    isCloseAllAudio_ = !old;
    // The title offers the opposite of the new state, which is the old flag: going from false to
    // true passes false and shows the offer to unmute.
    initAllAudioButtn(old);
    if (auto s = socket()) s->changeAllAudioEnable(!isCloseAllAudio_, answeredOnMain(toolsOffAudioBtn_));
}

void HalvoLiveRightUserListView::closeAllVideo() {
    if (!toolsOffVideoBtn_->isEnabled()) return;
    const bool old = isCloseAllVideo_;
    isCloseAllVideo_ = !old;
    initAllVideoButtn(old);
    if (auto s = socket()) s->changeAllVideoEnable(!isCloseAllVideo_, answeredOnMain(toolsOffVideoBtn_));
}

// Counts people, not streams: three entries of which one is a screen share give 2.
int HalvoLiveRightUserListView::peopleCount(const QList<HVRTCUserHub>& users) {
    return int(std::count_if(users.begin(), users.end(), [](const HVRTCUserHub& u) { return u.isScreenShare == 0; }));
}

void HalvoLiveRightUserListView::setLiveUsers(const QList<HVRTCUserHub>& users) {
    // The roles are read here, so a role changed later moves the list and toggles only at the next
    // call.
    userDataArray_ = users;
    // Host or administrator: the bottom 60 points hold the two toggles.
    const bool host = isAdmin_ || isAnchor_;
    raised_ = host;
    toolsOffAudioBtn_->setVisible(host);
    toolsOffVideoBtn_->setVisible(host);
    userDataArray_.removeIf([](const HVRTCUserHub& u) { return u.isScreenShare != 0; });
    placeScroll();
    reloadData();
}

// In coordinates with y counted up from the bottom edge, so a y of 60 leaves the toggles' band
// free below the list.
QRect HalvoLiveRightUserListView::scrollFrame() const {
    return raised_ ? QRect(-10, 60, width() + 20, height() - 60) : QRect(-10, 0, width() + 20, height());
}

void HalvoLiveRightUserListView::placeScroll() {
    userTableScrollView_->setGeometry(rectFromBottomLeft(scrollFrame(), height()));
    const int w = width();
    // At a width of 340 the toggles span 40 to 160 and 180 to 300, leaving a gap of 20 around the
    // middle.
    toolsOffAudioBtn_->setGeometry(rectFromBottomLeft(QRect(w / 2 - 130, 15, 120, 30), height()));
    toolsOffVideoBtn_->setGeometry(rectFromBottomLeft(QRect(w / 2 + 10, 15, 120, 30), height()));
}

void HalvoLiveRightUserListView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    placeScroll();
    reloadData();
}

void HalvoLiveRightUserListView::reloadData() {
    const int n = numberOfRows();
    // Rows span the list's own width; the scroll view reaches 10 points past either side.
    userTableView_->resize(width() + 20, n * heightOfRow());
    layoutVisibleRows();
}

// Keeps as many cells as were ever needed at once and rebinds them from the first visible row on;
// the surplus is hidden, not deleted.
void HalvoLiveRightUserListView::layoutVisibleRows() {
    const int n = numberOfRows();
    const int rowWidth = width();
    const int viewHeight = std::max(0, scrollFrame().height());
    // The clamp to n keeps the count below from going negative when the list has shrunk under the
    // scroll position.
    const int first = std::clamp(userTableScrollView_->verticalScrollBar()->value() / heightOfRow(), 0, n);
    // One more than fits, for the row cut at the bottom edge.
    const int visible = std::min(n - first, viewHeight / heightOfRow() + 2);
    while (cells_.size() < visible) {
        auto* cell = new HalvoLiveUserListCell(userTableView_);
        cells_.append(cell);
    }
    for (int i = 0; i < cells_.size(); ++i) {
        HalvoLiveUserListCell* cell = cells_[i];
        const int row = first + i;
        if (i >= visible) {
            cell->hide();
            continue;
        }
        // The x of 10 undoes the scroll view's start at -10, so rows line up with the list's own
        // left edge.
        cell->setGeometry(10, row * heightOfRow(), rowWidth, heightOfRow());
        cell->setIsAnchor(isAnchor_);
        cell->setIsAdmin(isAdmin_);
        cell->setRow(row);
        // Set again on every pass because the cell may now stand for another row. The user is
        // looked up when the callback runs, hence the bounds check against a list that may be
        // shorter by then.
        cell->setIsShowNickNameView([this, row](int) {
            if (ShowChangeNickNameView && row < userDataArray_.size()) ShowChangeNickNameView(userDataArray_[row]);
        });
        if (row < userDataArray_.size()) cell->setUserInfo(userDataArray_[row]);
        cell->show();
    }
    firstRow_ = first;
    shown_ = visible;
}
