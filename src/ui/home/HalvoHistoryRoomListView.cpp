/*
 * Shows a paged list of past rooms grouped by day, and slides a details panel or an edit form over
 * it. reSetView() starts the loading; getRoomList() fetches a page, reSetRoomArray() puts day
 * headers between its rooms, and the result is appended to roomListArray_, from which the table
 * asks for row count, heights and cells. Scrolling near the bottom asks for the next page, with
 * isLoading_, pageCount_ and totalCount_ deciding whether and which. A cell's buttons pass its
 * room record back to the list, which opens the matching panel. A successful edit closes the form,
 * reloads from page 0 and shows a short notice.
 */
#include "ui/home/HalvoHistoryRoomListView.h"

#include <QDateTime>
#include <QEnterEvent>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>

#include "foundation/Dispatch.h"
#include "foundation/ImageCatalogue.h"
#include "foundation/Json.h"
#include "services/HVRoomManager.h"
#include "services/HalvoManager.h"
#include "ui/home/HalvoCreatRoomView.h"
#include "ui/home/HalvoRoomInfoView.h"
#include "ui/home/HomeNoticeViews.h"
#include "ui/toolkit/Keyboard.h"
#include "ui/toolkit/Toolkit.h"

namespace {

const QColor kText = toolkit::rgb(51, 51, 51);
const QColor kGrey = toolkit::rgb(153, 153, 153);
const QColor kBlue = toolkit::rgb(0, 122, 255);
const QColor kRed = toolkit::rgb(247, 69, 69);

// The colour goes into a copy of the label's palette, which has to be set back on the label to
// take effect.
QLabel* makeLabel(QWidget* parent, qreal points, const QColor& color, bool bold = false) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);  // room names come from the service
    l->setFont(toolkit::systemFont(points, bold));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    return l;
}

// Tells the two kinds of entry in roomListArray_ apart. reSetRoomArray() writes this key with 1
// into its headers; the row height, the cell type and the separator lines all depend on this test
// agreeing with it.
bool isHeader(const QJsonObject& entry) { return json::integer(entry, QStringLiteral("isHeader")) == 1; }

}  // namespace

// --- HomeHistoryTimeCell ----------------------------------------------------------------------

HomeHistoryTimeCell::HomeHistoryTimeCell(QWidget* parent)
    : HomeLayerView(parent), roomTime_(makeLabel(this, 13, kText, true)), roomYear_(makeLabel(this, 12, kGrey)) {
    setLayerBackgroundColor(toolkit::rgb(244, 246, 249));
    roomYear_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

void HomeHistoryTimeCell::setTime(const QJsonObject& header) {
    roomTime_->setText(json::str(header, QStringLiteral("mouth")));
    roomYear_->setText(json::str(header, QStringLiteral("year")));
}

void HomeHistoryTimeCell::resizeEvent(QResizeEvent* e) {
    HomeLayerView::resizeEvent(e);
    // The day text ends where the year begins: at a width of 375 it covers 20 to 275 and the year
    // 275 to 355, which leaves a margin of 20 on both sides.
    roomTime_->setGeometry(20, 0, width() - 120, height());
    roomYear_->setGeometry(width() - 100, 0, 80, height());
}

// --- HomeHistoryRoomListCell ------------------------------------------------------------------

HomeHistoryRoomListCell::HomeHistoryRoomListCell(QWidget* parent)
    : HomeLayerView(parent),
      roomName_(makeLabel(this, 14, kText)),
      roomTime_(makeLabel(this, 12, kGrey)),
      line_(new HomeLayerView(this)),
      roomInfoBtn_(new HomeTitledMouseOnButton(this)),
      roomEditBtn_(new HomeTitledMouseOnButton(this)) {
    setLayerBackgroundColor(Qt::white);
    line_->setLayerBackgroundColor(toolkit::rgb(238, 238, 238));
    resize(home::kPanelWidth, HalvoHistoryRoomListView::kRoomHeight);

    // Row set-up: the two buttons' looks and their title colour while hovered.
    struct Look {
        HomeTitledMouseOnButton* button;
        QColor color, pressed;
    };
    for (const Look& l : {Look{roomInfoBtn_, kBlue, toolkit::rgb(0, 111, 232)},
                          Look{roomEditBtn_, kRed, toolkit::rgb(220, 33, 28)}}) {
        l.button->setLayerBorder(l.color, 1);
        l.button->setLayerCornerRadius(4);
        l.button->setButtonBackGroundColor(Qt::white);
        // Under the pointer the background takes the colour that the title has at rest, so the
        // title must turn white at the same time or it would vanish. The entered and exited
        // closures below do that.
        l.button->setButtonMouseOnBackGroundColor(l.color);
        l.button->setButtonMouseDownBackGroundColor(l.pressed);
        l.button->reloadButton();
    }
    roomInfoBtn_->setAttributedTitle(QStringLiteral("详情"), kBlue);
    roomEditBtn_->setAttributedTitle(QStringLiteral("编辑"), kRed);
    QPointer<HomeHistoryRoomListCell> self(this);
    roomInfoBtn_->setMouseEntered([self] { toolkit::queueOnMain(self, [self] { self->setRoomInfoBtnClick(false); }); });
    roomInfoBtn_->setMouseExited([self] { toolkit::queueOnMain(self, [self] { self->setRoomInfoBtnClick(true); }); });
    roomEditBtn_->setMouseEntered([self] { toolkit::queueOnMain(self, [self] { self->setRoomEditBtnClick(false); }); });
    roomEditBtn_->setMouseExited([self] { toolkit::queueOnMain(self, [self] { self->setRoomEditBtnClick(true); }); });
    connect(roomInfoBtn_, &QPushButton::clicked, this, [this] { didClickRoomInfoButton(); });
    connect(roomEditBtn_, &QPushButton::clicked, this, [this] { didClickRoomEditButton(); });
    // The buttons belong to the hover state: they stay hidden until mouseEntered() shows them.
    roomInfoBtn_->hide();
    roomEditBtn_->hide();
}

// True gives the resting look, a coloured title on white; false gives the white title for the
// filled background while the pointer is on the button.
void HomeHistoryRoomListCell::setRoomInfoBtnClick(bool plain) {
    roomInfoBtn_->setAttributedTitle(QStringLiteral("详情"), plain ? kBlue : QColor(Qt::white));
}

void HomeHistoryRoomListCell::setRoomEditBtnClick(bool plain) {
    roomEditBtn_->setAttributedTitle(QStringLiteral("编辑"), plain ? kRed : QColor(Qt::white));
}

void HomeHistoryRoomListCell::setRoomInfo(const QJsonObject& room) {
    roomName_->setText(json::str(room, QStringLiteral("name")));
    // Only the time of day is shown, because the day stands in the header above the row. A room
    // that runs past midnight therefore shows an end time earlier than its start.
    const QTime b = home::localTimeFromMs(room, QStringLiteral("beginTime")).time();
    const QTime e = home::localTimeFromMs(room, QStringLiteral("endTime")).time();
    const QString id =
        json::isNullOrMissing(room, QStringLiteral("id")) ? QStringLiteral("0") : json::str(room, QStringLiteral("id"));
    // All five values go into one arg() call, which replaces the markers in a single pass, so a
    // percent sign in the id is not taken for another marker. Start 10:15, end 11:45 and id 7 give
    // "10:15 - 11:45    房间号:7".
    roomTime_->setText(QStringLiteral("%1:%2 - %3:%4    房间号:%5")
                           .arg(home::twoDigits(b.hour()), home::twoDigits(b.minute()), home::twoDigits(e.hour()),
                                home::twoDigits(e.minute()), id));
    roomInfoBtn_->hide();
    roomEditBtn_->hide();
}

// The buttons are children of the row, and Qt sends no leave event to a parent when the pointer
// moves onto its child, so they stay visible while the user reaches for them.
void HomeHistoryRoomListCell::mouseEntered() {
    roomInfoBtn_->show();
    roomEditBtn_->show();
    setLayerBackgroundColor(toolkit::rgb(238, 240, 243));
}

void HomeHistoryRoomListCell::mouseExited() {
    roomInfoBtn_->hide();
    roomEditBtn_->hide();
    setLayerBackgroundColor(Qt::white);
}

void HomeHistoryRoomListCell::enterEvent(QEnterEvent* e) {
    HomeLayerView::enterEvent(e);
    mouseEntered();
}

void HomeHistoryRoomListCell::leaveEvent(QEvent* e) {
    HomeLayerView::leaveEvent(e);
    mouseExited();
}

void HomeHistoryRoomListCell::resizeEvent(QResizeEvent* e) {
    HomeLayerView::resizeEvent(e);
    const int w = width();
    // The text widths keep clear of the buttons. At a width of 375 the edit button covers 307 to
    // 355 and the details button 249 to 297, while the name ends at 225 and the time at 245.
    roomName_->setGeometry(20, 14, w - 170, 22);
    roomTime_->setGeometry(20, 40, w - 150, 18);
    roomEditBtn_->setGeometry(w - 20 - 48, 21, 48, 28);
    roomInfoBtn_->setGeometry(w - 20 - 48 - 10 - 48, 21, 48, 28);
    line_->setGeometry(20, height() - 1, w - 40, 1);
}

// --- HalvoHistoryRoomListView -----------------------------------------------------------------

HalvoHistoryRoomListView::HalvoHistoryRoomListView(QWidget* parent)
    : HomeLayerView(parent),
      homeScrollView_(new QScrollArea(this)),
      homeTableView_(new HomeTableView),
      closeBtn_(new ColorImageButton(this)) {
    setLayerBackgroundColor(Qt::white);
    resize(home::kPanelWidth, home::kPanelHeight);
    auto* heading = makeLabel(this, 16, kText, true);
    heading->setText(QStringLiteral("历史会议"));
    heading->setGeometry(24, 24, 200, 24);

    homeScrollView_->setFrameShape(QFrame::NoFrame);
    homeScrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The table is created without a parent; setWidget() makes the scroll area its owner.
    homeScrollView_->setWidget(homeTableView_);
    // The scroll area must not stretch the table, whose height stands for the whole list and is
    // compared with the scroll position in didScroll(). Its width is therefore set by hand in
    // resizeEvent() and after each successful load.
    homeScrollView_->setWidgetResizable(false);
    homeScrollView_->viewport()->setAutoFillBackground(false);
    homeTableView_->setDataSource({[this] { return int(roomListArray_.size()); },
                                   [this](int r) { return heightOfRow(r); },
                                   [this](int r, HomeTableView* t) { return viewForRow(r, t); }});
    connect(homeScrollView_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { didScroll(); });

    const QIcon close = images::iconNamed(QStringLiteral("StartUpJoinRoomCloseIcon"));
    closeBtn_->setIcon(close);
    closeBtn_->setButtonImage(close);
    closeBtn_->setButtonMouseOnImage(close);
    closeBtn_->setGeometry(home::kPanelWidth - 24 - 20, 26, 20, 20);
    connect(closeBtn_, &QPushButton::clicked, this, [this] { didClickBackButton(); });
    toolkit::keyboard::setEscapeButton(this, closeBtn_);
}

HalvoRoomInfoView* HalvoHistoryRoomListView::roomInfoView() const { return roomInfoView_.data(); }
CreatRoomSuccessView* HalvoHistoryRoomListView::roomCreatSuccess() const { return roomCreatSuccess_.data(); }

void HalvoHistoryRoomListView::resizeEvent(QResizeEvent* e) {
    HomeLayerView::resizeEvent(e);
    // The top 64 pixels stay free for the heading and the close button.
    homeScrollView_->setGeometry(0, 64, width(), height() - 64);
    homeTableView_->resize(homeScrollView_->viewport()->width(), homeTableView_->height());
}

// Starts the list afresh. The constructor loads nothing, so the owner has to call this to fill the
// panel. The scroll area stays hidden until a reply leaves at least one entry in the list.
void HalvoHistoryRoomListView::reSetView() {
    isLoading_ = false;
    pageCount_ = 0;
    totalCount_ = 0;
    homeScrollView_->hide();
    roomListArray_ = QJsonArray();
    getRoomList(0);
}

// Page numbers start at 0, and page 0 means a reload: counters and rows are dropped before the
// request goes out. Other pages are added below the rows already present.
void HalvoHistoryRoomListView::getRoomList(qint64 page) {
    if (page == 0) {
        pageCount_ = 0;
        totalCount_ = 0;
        roomListArray_ = QJsonArray();
        homeTableView_->reloadData();
    }
    // With no total known yet the request always goes out; after that, a page is fetched only if
    // it begins before the total. With a page size of 20 and 45 rooms, page 2 begins at 40 and is
    // fetched, page 3 would begin at 60 and is refused. The size of roomListArray_ can't serve
    // here, since it counts the headers too.
    if (totalCount_ < 1 || page * kPageSize < totalCount_) {
        QPointer<HalvoHistoryRoomListView> self(this);
        HVRoomManager::sharedManager().getRoomsKeywordTypeBeginTimeEndTimePagePageSizeCallBack(
            QString(), {2}, QString(), QString(), QString::number(page), QString::number(kPageSize),
            [self](bool ok, const QJsonArray& list, qint64 total, const QString& message) {
                // The reply is handled on the main thread because it changes widgets, and the
                // panel may have been destroyed while the request was under way, hence the check
                // of self first.
                runOnMain([self, ok, list, total, message] {
                    if (!self) return;
                    // Cleared before the result is looked at, so that a failed request also lets
                    // scrolling start a new one.
                    self->isLoading_ = false;
                    if (!ok) {
                        HalvoManager::alertMessageInWindow(message, self);
                        return;
                    }
                    self->totalCount_ = total;
                    if (!list.isEmpty())
                        for (const QJsonValue& v : reSetRoomArray(list)) self->roomListArray_.append(v);
                    // An empty history hides the scroll area altogether.
                    self->homeScrollView_->setVisible(!self->roomListArray_.isEmpty());
                    self->homeTableView_->resize(self->homeScrollView_->viewport()->width(),
                                                 self->homeTableView_->height());
                    self->homeTableView_->reloadData();
                });
            });
        return;
    }
    isLoading_ = false;
    // Takes back the step that didScroll() made before asking. With 2 as the last page, the count
    // goes to 3, is refused and returns to 2, so repeated scrolling at the end doesn't drive it
    // upwards.
    pageCount_ = pageCount_ - 1;
    HalvoManager::alertMessageInWindow(QStringLiteral("没有更多了"), this);
}

// Puts a header entry before the first room of each run of rooms that start on the same day. Only
// neighbours are compared, so one header per day relies on the rooms arriving in day order. Rooms
// A and B on one day and C on another become header, A, B, header, C. An empty array gives an
// empty result.
QJsonArray HalvoHistoryRoomListView::reSetRoomArray(const QJsonArray& rooms) {
    QJsonArray result;
    QString previousDay;
    for (const QJsonValue& value : rooms) {
        const QJsonObject room = value.toObject();
        // A test room is still added to the list, but it neither gets a header of its own nor
        // changes the day that the next room is compared with.
        if (!json::boolean(room, QStringLiteral("isTest"))) {
            const QDateTime begin = home::localTimeFromMs(room, QStringLiteral("beginTime"));
            const QString day = begin.toString(QStringLiteral("yyyy年MM月dd日"));
            if (day != previousDay) {
                // Splits the day text behind the year sign: "2031年05月09日" has it at index 4, which
                // gives "2031年" for the year and "05月09日" for the rest. The week name is then
                // added to the rest, and both strings are what HomeHistoryTimeCell::setTime()
                // reads back.
                const qsizetype cut = day.indexOf(QStringLiteral("年"));
                // Weekday numbers from 1 for Sunday.
                const int weekday = begin.date().dayOfWeek() % 7 + 1;
                QJsonObject header;
                header.insert(QStringLiteral("year"), day.left(cut) + QStringLiteral("年"));
                header.insert(QStringLiteral("mouth"),
                              QStringLiteral("%1  %2").arg(day.mid(cut + 1), HalvoManager::getWeekName(weekday)));
                header.insert(QStringLiteral("isHeader"), 1);
                result.append(header);
                previousDay = day;
            }
        }
        result.append(value);
    }
    return result;
}

void HalvoHistoryRoomListView::didScroll() {
    QScrollBar* bar = homeScrollView_->verticalScrollBar();
    const int visibleMaxY = bar->value() + homeScrollView_->viewport()->height();
    // Loading starts once the lower edge of the visible part is within 20 pixels of the table's
    // end. With a viewport of 536 and a table of 1000, that is from a scroll value of 445 on (981
    // > 980).
    if (visibleMaxY > homeTableView_->height() - 20 && !isLoading_) {
        // Set before the table reloads, so that scroll bar changes caused by the reload, or by the
        // user during the delay, don't ask for the same page again. getRoomList() releases it when
        // the reply arrives or the page is refused.
        isLoading_ = true;
        homeTableView_->reloadData();
        runOnMainAfter(kNextPageDelayMs, this, [this] {
            pageCount_ = pageCount_ + 1;
            getRoomList(pageCount_);
        });
    }
}

int HalvoHistoryRoomListView::heightOfRow(int row) const {
    return isHeader(roomListArray_.at(row).toObject()) ? kHeaderHeight : kRoomHeight;
}

// Builds a new widget for the row, with the table as its parent; a row outside the list gives a
// null pointer.
QWidget* HalvoHistoryRoomListView::viewForRow(int row, HomeTableView* table) {
    if (row < 0 || row >= roomListArray_.size()) return nullptr;
    const QJsonObject entry = roomListArray_.at(row).toObject();
    if (isHeader(entry)) {
        auto* cell = new HomeHistoryTimeCell(table);
        cell->setTime(entry);
        return cell;
    }
    auto* cell = new HomeHistoryRoomListCell(table);
    cell->setRoomInfo(entry);
    QPointer<HalvoHistoryRoomListView> self(this);
    // The closure keeps its own copy of the record, so a click opens the room that the cell shows,
    // whatever has become of roomListArray_ or the row numbers since.
    cell->DidRoomInfoButton = [self, entry] {
        toolkit::queueOnMain(self, [self, entry] { self->RoomInfoViewShow(entry); });
    };
    cell->DidRoomEditButton = [self, entry] {
        toolkit::queueOnMain(self, [self, entry] { self->EditRoomInfoViewShow(entry); });
    };
    // The separator is drawn only between two rooms. For header, A, B, header, C only A has one: B
    // is followed by a header and C is the last row. Testing for the last row first also keeps row
    // + 1 inside the array.
    const bool last = row == roomListArray_.size() - 1;
    const bool beforeHeader = !last && isHeader(roomListArray_.at(row + 1).toObject());
    cell->line()->setVisible(!last && !beforeHeader);
    return cell;
}

// Works as a toggle: a hidden or new form slides in, a visible one slides out and is then
// discarded. The record is used only when a form is created, so a call made while one exists moves
// that form and ignores the argument.
void HalvoHistoryRoomListView::EditRoomInfoViewShow(const QJsonObject& room) {
    if (!editRoomView_) {
        auto* form = HalvoCreatRoomView::init(this);
        form->setRoomInfo(room);
        form->setGeometry(home::kPanelWidth, 0, home::kPanelWidth, home::kPanelHeight);
        form->raise();
        // The branch further down reads the hidden state as "slide in", so a new form has to start
        // out hidden.
        form->hide();
        QPointer<HalvoHistoryRoomListView> self(this);
        form->BackButtonClick = [self, room] {
            toolkit::queueOnMain(self, [self, room] { self->EditRoomInfoViewShow(room); });
        };
        // The form is visible when it reports success, so the toggle closes it. The list is then
        // fetched again from page 0, because the edit may have changed the room's name, time or
        // place in the list.
        form->SuccessButtonClick = [self, room] {
            toolkit::queueOnMain(self, [self, room] {
                self->EditRoomInfoViewShow(room);
                self->isLoading_ = false;
                self->pageCount_ = 0;
                self->totalCount_ = 0;
                self->getRoomList(0);
                self->CreatRoomSuccess();
            });
        };
        editRoomView_ = form;
    }
    QWidget* panel = editRoomView_.data();
    QPointer<QWidget> p(panel);
    if (panel->isHidden()) {
        panel->show();
        panel->raise();
        // Parks the form just beyond the right edge before the slide; the closure at the end of
        // the slide fixes its final position at 0, 0.
        panel->setGeometry(home::kPanelWidth, 0, home::kPanelWidth, home::kPanelHeight);
        home::slidePanel(panel, true, [p] {
            if (p) p->setGeometry(0, 0, home::kPanelWidth, home::kPanelHeight);
        });
        return;
    }
    QPointer<HalvoHistoryRoomListView> self(this);
    home::slidePanel(panel, false, [self, p] {
        if (!p) return;
        p->hide();
        p->setGeometry(home::kPanelWidth, 0, home::kPanelWidth, home::kPanelHeight);
        // The form is dropped only if it is still the current one, so the end of an old slide
        // can't remove a form opened since.
        if (self && self->editRoomView_ == p) self->EditRoomViewHide();
    });
}

void HalvoHistoryRoomListView::EditRoomViewHide() {
    if (!editRoomView_) return;
    QWidget* p = editRoomView_.data();
    // The pointer is cleared before the deferred deletion, so the next EditRoomInfoViewShow()
    // creates a form with its own record instead of finding the one about to go.
    editRoomView_.clear();
    p->hide();
    p->deleteLater();
}

// The same toggle as EditRoomInfoViewShow(), for the details: the record fills a newly created
// panel only, and the panel is discarded after sliding out, so that the next room gets a fresh
// one.
void HalvoHistoryRoomListView::RoomInfoViewShow(const QJsonObject& room) {
    if (!roomInfoView_) {
        auto* panel = HalvoRoomInfoView::init(this);
        panel->setRoomInfo(room);
        panel->setGeometry(home::kPanelWidth, 0, home::kPanelWidth, home::kPanelHeight);
        panel->raise();
        panel->hide();
        QPointer<HalvoHistoryRoomListView> self(this);
        // Both buttons close the details; "重新入会" does nothing more here.
        auto close = [self, room] { toolkit::queueOnMain(self, [self, room] { self->RoomInfoViewShow(room); }); };
        panel->BackButtonClick = close;
        panel->DidJoinRoomButton = close;
        roomInfoView_ = panel;
    }
    HalvoRoomInfoView* panel = roomInfoView_.data();
    if (panel->isHidden()) {
        panel->show();
        panel->raise();
        panel->setGeometry(home::kPanelWidth, 0, home::kPanelWidth, home::kPanelHeight);
        QPointer<HalvoRoomInfoView> p(panel);
        home::slidePanel(panel, true, [p] {
            if (p) p->setGeometry(0, 0, home::kPanelWidth, home::kPanelHeight);
        });
    } else {
        QPointer<HalvoHistoryRoomListView> self(this);
        QPointer<HalvoRoomInfoView> p(panel);
        home::slidePanel(panel, false, [self, p] {
            if (!p) return;
            p->hide();
            p->setGeometry(home::kPanelWidth, 0, home::kPanelWidth, home::kPanelHeight);
            if (self && self->roomInfoView_ == p) self->RoomViewHide();
        });
    }
}

void HalvoHistoryRoomListView::RoomViewHide() {
    if (!roomInfoView_) return;
    HalvoRoomInfoView* p = roomInfoView_.data();
    roomInfoView_.clear();
    p->hide();
    // The slide that ends here belongs to the panel.
    p->deleteLater();
}

void HalvoHistoryRoomListView::CreatRoomSuccess() {
    QPointer<HalvoHistoryRoomListView> self(this);
    toolkit::queueOnMain(this, [self] {
        if (!self->roomCreatSuccess_) {
            // The notice is created on first use and kept for later edits; unlike the two panels
            // it is only hidden afterwards.
            self->roomCreatSuccess_ = CreatRoomSuccessView::init(self);
            self->roomCreatSuccess_->content()->setText(QStringLiteral("修改会议成功"));
        }
        CreatRoomSuccessView* notice = self->roomCreatSuccess_.data();
        notice->setParent(self);
        // Centres a box of 160 x 50 by stepping back half its size from the middle of the panel.
        // This is worked out on each call, so it follows the panel's present size.
        notice->setGeometry(QRectF(self->width() / 2.0 - 80, self->height() / 2.0 - 25, 160, 50).toRect());
        // Shown after setParent(), since Qt hides a widget when it moves to another parent.
        notice->show();
        notice->raise();
        QPointer<CreatRoomSuccessView> n(notice);
        runOnMainAfter(kSuccessNoticeMs, self, [n] {
            if (n) n->hide();
        });
    });
}
