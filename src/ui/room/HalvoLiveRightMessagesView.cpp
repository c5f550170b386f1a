/*
 * Runs the room's chat panel: a list of rows, an input line and a banner shown while the chat is
 * down. Rows live in msgDataArray_, either as a chat line in JSON or as a centred text (time or
 * notice), and the nested Table turns them into reused cells. Lines come from history pages, from
 * the IM listener and from the user's own input, and much of the code keeps a line that arrives by
 * two of these ways from showing twice. Network and IM answers are moved to the main thread before
 * they touch the rows, and a change of rows has to be followed by a reload of the table.
 */
#include "ui/room/HalvoLiveRightMessagesView.h"

#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "foundation/Dispatch.h"
#include "foundation/Json.h"
#include "foundation/SysLog.h"
#include "foundation/UserDefaults.h"
#include "platform/imsdk/TIMMessage.h"
#include "services/HVRoomManager.h"
#include "services/HalvoManager.h"
#include "services/LiveIMListener.h"
#include "services/LiveIMManager.h"
#include "ui/room/HalvoLiveMessageLeftCell.h"
#include "ui/room/HalvoLiveMessageRightCell.h"
#include "ui/room/RoomChatMessage.h"
#include "ui/toolkit/QRTHUD.h"
#include "ui/toolkit/Toolkit.h"

namespace {
// Each cell carries its reuse identifier in this property. The table reads it to choose the pool
// for a hidden cell, so a cell created without it would never be found again.
const char* kIdentifierProperty = "hvCellIdentifier";

// Plain widgets paint their background from Window, a scroll area's viewport from Base, so both
// roles are set.
void setWhite(QWidget* w) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::Base, Qt::white);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}
}  // namespace

// --- table ---------------------------------------------------------------------------------

HalvoLiveRightMessagesView::Table::Table(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Overlay scrolling: the bar takes no room (the wheel and the keys still scroll).
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWhite(viewport());
    // Scrolling moves the cells by laying them out again; the viewport's contents are not shifted.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { layoutRows(); });
}

// Rebuilds the list: cells on show go to the pools, row offsets are measured anew and the rows in
// sight are laid out. offsets_ has one entry more than there are rows, so row i spans offsets_[i]
// to offsets_[i + 1] and the last entry is the total. Heights of 20, 60 and 84 give 0, 20, 80,
// 164; in a table 100 high the bar then runs from 0 to 64.
void HalvoLiveRightMessagesView::Table::reloadData() {
    ++reloads_;
    for (auto it = shown_.begin(); it != shown_.end(); ++it) {
        it.value()->hide();
        pool_[it.value()->property(kIdentifierProperty).toString()].append(it.value());
    }
    shown_.clear();
    const int n = numberOfRows ? std::max(0, numberOfRows()) : 0;
    offsets_.resize(n + 1);
    double y = 0;
    for (int i = 0; i < n; ++i) {
        offsets_[i] = y;
        y += heightOfRow ? std::max(0.0, heightOfRow(i)) : 0;
    }
    offsets_[n] = y;
    QScrollBar* bar = verticalScrollBar();
    const int vh = height();
    bar->setPageStep(std::max(1, vh));
    bar->setSingleStep(20);
    {
        // A shorter range can clamp the value and emit valueChanged, which would also reach
        // didScroll and could start loading a page.
        const QSignalBlocker block(bar);  // the layout below places the rows once
        bar->setRange(0, std::max(0, int(std::ceil(y)) - vh));
    }
    layoutRows();
}

// Takes the cell out of its pool. Until layoutRows puts it into shown_ it is in neither place, so
// the caller has to return it as a row's view. Null means that the caller has to create one.
QWidget* HalvoLiveRightMessagesView::Table::makeViewWithIdentifier(const QString& identifier) {
    auto it = pool_.find(identifier);
    if (it == pool_.end() || it->isEmpty()) return nullptr;
    return it->takeLast();
}

// Moves as little as possible and not at all if the row is in sight. With offsets 0, 20, 80, 164,
// a height of 100 and the value at 0, row 2 ends at 164 and the bar goes to 64. The offsets are
// those of the last reloadData, so new rows need a reload first.
void HalvoLiveRightMessagesView::Table::scrollRowToVisible(int row) {
    if (row < 0 || row + 1 >= offsets_.size()) return;
    QScrollBar* bar = verticalScrollBar();
    const double top = offsets_[row], bottom = offsets_[row + 1];
    const int v = bar->value(), vh = height();
    if (top < v)
        bar->setValue(int(std::floor(top)));
    else if (bottom > v + vh)
        bar->setValue(int(std::ceil(bottom)) - vh);
}

void HalvoLiveRightMessagesView::Table::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    // Text wraps differently at another width, so heights and offsets have to be measured again.
    reloadData();
}

// Gives a cell to each row in sight and takes back the others. With offsets 0, 20, 80, 164, the
// value at 30 and a height of 60, row 0 ends above the view, and rows 1 and 2 are laid out.
void HalvoLiveRightMessagesView::Table::layoutRows() {
    const int n = int(offsets_.size()) - 1;
    const int v = verticalScrollBar()->value();
    // The table's own size: the viewport's follows it only once shown.
    const int vh = height();
    const int w = width();
    // Rows in sight: [first, last].
    int first = 0;
    while (first < n && offsets_[first + 1] <= v) ++first;
    int last = first;
    while (last + 1 < n && offsets_[last + 1] < v + vh) ++last;
    // Cells that left the view are pooled before new ones are asked for, so the loop below can use
    // them at once.
    for (auto it = shown_.begin(); it != shown_.end();) {
        if (it.key() < first || it.key() > last || n == 0) {
            it.value()->hide();
            pool_[it.value()->property(kIdentifierProperty).toString()].append(it.value());
            it = shown_.erase(it);
        } else {
            ++it;
        }
    }
    if (n == 0 || !viewForRow) return;
    for (int row = first; row <= last; ++row) {
        QWidget* view = shown_.value(row);
        if (!view) {
            view = viewForRow(row);
            if (!view) continue;
            // setParent hides a widget, so the show below is needed for a moved cell as well as
            // for one from the pool.
            if (view->parentWidget() != viewport()) view->setParent(viewport());
            shown_.insert(row, view);
        }
        // Rounding the top down and the height up leaves no gap between rows: one from 20.5 to
        // 80.25 gets top 20 and height 60, and the next starts at 80.
        const int top = int(std::floor(offsets_[row])) - v;
        const int h = int(std::ceil(offsets_[row + 1] - offsets_[row]));
        view->setGeometry(0, top, w, h);
        view->show();
    }
}

// --- IM listener -----------------------------------------------------------------------------

// Calls arrive on the IM layer's thread; the view is touched on the main thread only.
class HalvoLiveRightMessagesView::Listener : public LiveIMListener {
public:
    explicit Listener(HalvoLiveRightMessagesView* view) : view_(view) {}
    // Passes on messages whose first element is text and drops the rest. The body is read here,
    // and the room is compared on the main thread, when the message is about to be shown.
    void onReceiveRoomMsg(const TIMMessagePtr& msg, const QString& groupId) override {
        if (!msg) return;
        auto text = std::dynamic_pointer_cast<TIMTextElem>(msg->getElem(0));
        if (!text) return;
        // The posted call holds its own weak pointer, so it depends neither on this listener nor
        // on the view still existing when it runs.
        QPointer<HalvoLiveRightMessagesView> view = view_;
        const QString body = text->text();
        runOnMain([view, msg, body, groupId] {
            // Only the room this client is in; a message of another group is not this chat's.
            if (!view || groupId != LiveIMManager::sharedManager().roomId()) return;
            view->receiveRoomMessage(msg, body);
        });
    }
    void onReceiveSystemMsg(const TIMMessagePtr&) override {}
    void onReceiveNetworkDisConnect() override {
        QPointer<HalvoLiveRightMessagesView> view = view_;
        runOnMain([view] {
            if (view) view->setChatDown(true);
        });
    }
    // Entering a group counts only if it is still the current room when the main thread gets to
    // it.
    void onRoomGroupEntered(const QString& groupId) override {
        QPointer<HalvoLiveRightMessagesView> view = view_;
        runOnMain([view, groupId] {
            if (view && groupId == LiveIMManager::sharedManager().roomId()) view->didEnterRoomGroup();
        });
    }

private:
    const QPointer<HalvoLiveRightMessagesView> view_;
};

// --- chat view -------------------------------------------------------------------------------

HalvoLiveRightMessagesView::HalvoLiveRightMessagesView(QWidget* parent) : QWidget(parent) {
    // The table's callbacks are set before the first layout. They capture this without a guard,
    // which holds because the table is a child of the view.
    setWhite(this);
    resize(340, 400);
    msgTableView_ = new Table(this);
    msgTableView_->numberOfRows = [this] { return numberOfRows(); };
    msgTableView_->heightOfRow = [this](int row) { return heightOfRow(row); };
    msgTableView_->viewForRow = [this](int row) { return viewForRow(row); };
    footView_ = new QWidget(this);
    setWhite(footView_);
    sendMessageText_ = new QLineEdit(footView_);
    sendMessageText_->setFont(toolkit::systemFont(14));
    // The text is copied before the box is cleared. The box is emptied even if sendMessage refuses
    // the text as blank.
    connect(sendMessageText_, &QLineEdit::returnPressed, this, [this] {
        const QString text = sendMessageText_->text();
        sendMessage(text);
        sendMessageText_->clear();
    });
    // setText emits textChanged again, so this runs a second time with the clipped text and stops
    // there once it fits. The size counts UTF-16 units, so many an emoji counts as two or more.
    connect(sendMessageText_, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.size() > kInputLimit) sendMessageText_->setText(HalvoManager::clipEmojiStringByLimit(text, kInputLimit));
    });
    chatDownBanner_ = new QLabel(QString::fromUtf8(kChatDownText), this);
    chatDownBanner_->setTextFormat(Qt::PlainText);
    chatDownBanner_->setAlignment(Qt::AlignCenter);
    chatDownBanner_->setFont(toolkit::systemFont(12));
    chatDownBanner_->setStyleSheet(QStringLiteral("color: rgb(245, 74, 69); background: rgb(254, 237, 236);"));
    chatDownBanner_->hide();
    layoutParts();
    // The roles beside peers' lines follow the service's participant list.
    connect(&RoomChatRoster::shared(), &RoomChatRoster::changed, this, [this] { msgTableView_->reloadData(); });
    // Listening starts before reSetTextFeild asks for the first history page. Lines that arrive in
    // between become rows at once, and applyHistory later puts them after the page.
    listener_ = std::make_shared<Listener>(this);
    LiveIMManager::sharedManager().addIMListener(listener_);
    listening_ = true;
    reSetTextFeild();
}

HalvoLiveRightMessagesView::~HalvoLiveRightMessagesView() { closeRoom(); }

// May be called before the destructor, which calls it again: listening_ makes the second call do
// nothing. The rows and their texts stay.
void HalvoLiveRightMessagesView::closeRoom() {
    if (!listening_) return;
    listening_ = false;
    LiveIMManager::sharedManager().removeIMListener(listener_);
    sysLog(QStringLiteral("LiveIMManager levelRoom"));
}

bool HalvoLiveRightMessagesView::isListening() const { return listening_; }

// Meant to run once per view, since each call adds another didScroll connection. The room, the
// user and the two roles are read from the user defaults, so they have to be stored there before
// the view is created.
void HalvoLiveRightMessagesView::reSetTextFeild() {
    msgDataArray_.clear();
    connect(msgTableView_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { didScroll(); });
    sendMessageText_->setPlaceholderText(QStringLiteral("说点什么吧"));
    sendMessageText_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QPalette pal = sendMessageText_->palette();
    pal.setColor(QPalette::PlaceholderText, QColor(160, 160, 173));
    sendMessageText_->setPalette(pal);
    UserDefaults& d = UserDefaults::standard();
    roomId_ = d.integerForKey(QString::fromLatin1(RoomHandOffKeys::roomId));
    userId_ = d.stringForKey(QString::fromLatin1(RoomHandOffKeys::userId));
    isAnchor_ = d.boolForKey(QString::fromLatin1(RoomHandOffKeys::isAnchor)) ? 1 : 0;
    isAdmin_ = d.boolForKey(QString::fromLatin1(RoomHandOffKeys::isAdmin)) ? 1 : 0;
    pageCount_ = 0;
    getHistoryMessage(0);
}

void HalvoLiveRightMessagesView::layoutParts() {
    const int w = width(), h = height();
    // The limits at 0 keep the sizes from going negative when the panel is lower than its foot.
    // The banner covers the 24 points of the table just above the foot.
    msgTableView_->setGeometry(0, 0, w, std::max(0, h - kFootHeight));
    footView_->setGeometry(0, std::max(0, h - kFootHeight), w, kFootHeight);
    sendMessageText_->setGeometry(10, 10, std::max(0, w - 20), 30);
    chatDownBanner_->setGeometry(0, std::max(0, h - kFootHeight - 24), w, 24);
    chatDownBanner_->raise();
}

void HalvoLiveRightMessagesView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    layoutParts();  // heights are kept per width: a resize back finds them measured
}

// Asks for one page, 0 being the newest. The time of asking for page 0 is kept because the merge
// uses it to judge lines whose own time is unknown.
void HalvoLiveRightMessagesView::getHistoryMessage(qint64 page) {
    if (page == 0) historyAskedAtMs_ = QDateTime::currentMSecsSinceEpoch();
    QPointer<HalvoLiveRightMessagesView> self(this);
    HVRoomManager::sharedManager().getHistoryMessageWithRoomIdPageCallBack(
        roomId_, page, [self, page](bool ok, const QJsonValue& data, const QString&) {
            // An answer that is not an array becomes an empty page and so leaves the rows
            // unchanged.
            const QJsonArray entries = data.isArray() ? data.toArray() : QJsonArray();
            runOnMain([self, page, ok, entries] {
                if (self) self->applyHistory(page, ok, entries);
            });
        });
}

// Puts a page into the rows. The first page goes before the lines that arrived meanwhile, and an
// older page goes in front of everything. A failed or empty answer changes no rows but still
// passes through the end of the method, which clears isLoading_ so that scrolling can ask again.
void HalvoLiveRightMessagesView::applyHistory(qint64 page, bool ok, const QJsonArray& entries) {
    ++historyAnswers_;
    const qsizetype count = ok ? entries.size() : 0;
    if (ok && !entries.isEmpty()) {
        if (page == 0) {
            // Entries of lines still being sent are taken out first, so that neither the rows of
            // the page nor the duplicate check sees them.
            const QJsonArray kept = withoutSendingLines(entries, historyAskedAtMs_);
            msgDataArray_ = withLiveRowsAfter(reSetRoomArray(kept), kept);
        } else {
            msgDataArray_ = reSetRoomArray(entries) + msgDataArray_;
        }
    }
    // The first page ends with the newest line in sight. After an older page, the row at the index
    // of its entry count is brought into view, so the reader stays near the place where the pages
    // join.
    runOnMainAfter(0, this, [this, page, count] {
        isLoading_ = false;
        msgTableView_->reloadData();
        if (msgDataArray_.size() >= 3)
            msgTableView_->scrollRowToVisible(page == 0 ? int(msgDataArray_.size()) - 1 : int(count));
    });
}

namespace {
// The zero character keeps neighbouring fields apart: user "1" named "23" and user "12" named "3"
// get different keys. Time is left out because the callers compare it with a tolerance.
QString sameLineKey(const QJsonObject& m) {
    return QString::number(RoomChatMessage::type(m)) + QChar(0) + RoomChatMessage::text(m, "userId") + QChar(0) +
           RoomChatMessage::text(m, "nickName") + QChar(0) + RoomChatMessage::text(m, "content");
}

// In milliseconds; the callers take 0 or less as unknown.
qint64 timeOf(const QJsonObject& m) { return json::integer(m, QStringLiteral("time")); }

// Whether a history entry (as a row shows it) is the line a row shows: the same sender,
// name, kind and text, sent at the row's own moment, or, when the row's moment is unknown,
// not long before the page was asked for. A line said twice is two lines.
bool isShownLine(const QJsonObject& row, const QJsonObject& entry, qint64 askedAtMs) {
    // Rows being sent or not sent have no service time yet and are matched elsewhere, by
    // withoutSendingLines and markDeliveredByEntry.
    if (RoomChatMessage::isSending(row) || RoomChatMessage::isNotSent(row)) return false;
    if (sameLineKey(row) != sameLineKey(entry)) return false;
    const qint64 t = timeOf(entry);
    if (const qint64 own = timeOf(row); own > 0) return std::abs(t - own) < HalvoLiveRightMessagesView::kSameMomentMs;
    return t >= askedAtMs - HalvoLiveRightMessagesView::kUnknownTimeWindowMs;
}
}  // namespace

QList<HalvoLiveRightMessagesView::Row> HalvoLiveRightMessagesView::withLiveRowsAfter(const QList<Row>& pageRows,
                                                                                     const QJsonArray& entries) const {
    // Lines and own echoes that arrived before the first page stay after it; those the page
    // holds already are dropped, each entry matching one line.
    // Rows hold lines as they are shown (cut to the typed limit): the entries are compared so.
    QList<QJsonObject> inPage;
    for (const QJsonValue& v : entries) inPage << RoomChatMessage::bounded(v.toObject());
    QList<bool> used(inPage.size(), false);
    QList<Row> merged = pageRows;
    // With "hi" once in the page and twice among the live rows, the first row uses up the entry
    // and is dropped, and the second stays. Time and notice rows are not compared and are kept.
    for (const Row& r : msgDataArray_) {
        if (const auto* m = std::get_if<QJsonObject>(&r)) {
            qsizetype hit = -1;
            for (qsizetype i = 0; i < inPage.size() && hit < 0; ++i)
                if (!used[i] && isShownLine(*m, inPage[i], historyAskedAtMs_)) hit = i;
            if (hit >= 0) {
                used[hit] = true;
                continue;
            }
        }
        merged.append(r);
    }
    return merged;
}

QJsonArray HalvoLiveRightMessagesView::withoutSendingLines(const QJsonArray& entries, qint64 askedAtMs) const {
    // A line sent while the page was being made may be in it before its own row hears that
    // it was sent: the row stands for it.
    QList<QString> sendingKeys;
    for (const Row& r : msgDataArray_)
        if (const auto* m = std::get_if<QJsonObject>(&r); m && RoomChatMessage::isSending(*m)) sendingKeys << sameLineKey(*m);
    // With nothing being sent, which is the usual case, the page is returned as it is.
    if (sendingKeys.isEmpty()) return entries;
    QJsonArray kept;
    for (const QJsonValue& v : entries) {
        const QJsonObject e = RoomChatMessage::bounded(v.toObject());
        // Each row on its way removes at most one entry: with one "ok" being sent and two recent
        // "ok" entries, the first is left out and the second kept. An older entry is kept, since
        // the same words may have been said before.
        if (timeOf(e) >= askedAtMs - kUnknownTimeWindowMs && sendingKeys.removeOne(sameLineKey(e))) continue;
        kept.append(v);
    }
    return kept;
}

// Turns entries into rows and adds a time row wherever the time text changes: entries with the
// texts A, A, B become A, line, line, B, line. The comparison starts from the last time or notice
// row held, row 0 not considered.
QList<HalvoLiveRightMessagesView::Row> HalvoLiveRightMessagesView::reSetRoomArray(const QJsonArray& entries) const {
    QString last;
    for (qsizetype i = msgDataArray_.size() - 1; i >= 1; --i) {
        if (const auto* t = std::get_if<LiveMessageTime>(&msgDataArray_[i])) {
            last = t->time;
            break;
        }
    }
    // One moment serves the whole page, so its time texts are all worked out against the same now.
    // If now_ is set, it replaces the system clock.
    const QDateTime now = now_ ? now_() : QDateTime::currentDateTime();
    QList<Row> rows;
    for (const QJsonValue& v : entries) {
        const QJsonObject entry = v.toObject();
        const QString text = RoomChatMessage::timeText(json::integer(entry, QStringLiteral("time")), now);
        if (text != last) rows.append(LiveMessageTime{text, true});
        last = text;
        rows.append(RoomChatMessage::bounded(entry));
    }
    return rows;
}

void HalvoLiveRightMessagesView::sendMessage(const QString& text) {
    if (text.isEmpty()) return;
    // Only the ordinary space counts as blank here; a text of tabs or full-width spaces is sent.
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return c == QLatin1Char(' '); })) {
        QRTHUD::showTest(QStringLiteral("不能发送空白消息"), window());
        runOnMainAfter(kToastMs, this, [] { QRTHUD::hide(); });
        return;
    }
    const HalvoManager& hm = HalvoManager::sharedManager();
    const QString avatar = hm.isLogin() ? json::str(hm.mySelfInfo(), QStringLiteral("avatar")) : QString();
    // The line is built as the string that goes over the wire, and sendLine reads its row back
    // from that string, so the sender sees what was sent.
    const QString line = RoomChatMessage::chatLine(avatar, nickName_, text, RoomChatMessage::senderRole(isAnchor_, isAdmin_),
                                                   userId_);
    sendLine(line);
}

namespace {
// The row of an own line as typed; its time is the IM service's, once it has taken it.
std::optional<QJsonObject> ownRow(const QString& line) {
    // A line that cannot be read back gives no row, and its callers then do nothing.
    std::optional<QJsonObject> message = RoomChatMessage::read(line);
    if (!message) return std::nullopt;
    QJsonObject row = RoomChatMessage::bounded(*message);
    row.remove(QStringLiteral("time"));
    return row;
}

void markNotSent(QJsonObject& row, const QString& line) {
    sysLog(QStringLiteral("chat line not sent"));
    // The whole line is stored, not just its text: resendLine and markDelivered find the row by
    // comparing this string.
    row.insert(QLatin1String(RoomChatMessage::kNotSentKey), line);  // the text to send again
}
}  // namespace

// Shows the line, then hands it to the IM manager. The id ties three things together: the row, the
// entry in sending_ and the answer that finishSend gets later. Row numbers would not do, because
// rows move while the answer is on its way.
void HalvoLiveRightMessagesView::sendLine(const QString& line) {
    std::optional<QJsonObject> own = ownRow(line);
    if (!own) return;
    // Shown at once, marked, so that a slow or silent connection never hides what was typed.
    const QString id = QString::number(++nextSendId_);
    QJsonObject& row = *own;
    row.insert(QLatin1String(RoomChatMessage::kSendingKey), id);
    // This client's clock, kept while the line is unconfirmed. markDeliveredByEntry uses it to
    // tell this line from the same words said earlier.
    row.insert(QLatin1String(RoomChatMessage::kSentAtKey), QDateTime::currentMSecsSinceEpoch());
    msgDataArray_.append(row);
    reloadAndScrollToEnd();
    QPointer<HalvoLiveRightMessagesView> self(this);
    PendingLine pending;
    pending.line = line;
    pending.msg = LiveIMManager::sharedManager().sendMessage(line, [self, id](bool ok) {
        runOnMain([self, id, ok] {
            if (self) self->finishSend(id, ok);
        });
    });
    // The entry keeps the line for a failed send and the message object by which
    // receiveRoomMessage knows the echo.
    sending_.insert(id, pending);
}

// Settles a line by its id. The entry leaves sending_ in any case; if the row was already marked
// as delivered, it no longer carries the id and the loop finds nothing to change.
void HalvoLiveRightMessagesView::finishSend(const QString& id, bool ok) {
    const PendingLine pending = sending_.take(id);
    for (qsizetype i = 0; i < msgDataArray_.size(); ++i) {
        auto* o = std::get_if<QJsonObject>(&msgDataArray_[i]);
        if (!o || o->value(QLatin1String(RoomChatMessage::kSendingKey)).toString() != id) continue;
        o->remove(QLatin1String(RoomChatMessage::kSendingKey));
        if (ok) {
            o->remove(QLatin1String(RoomChatMessage::kSentAtKey));
            // The service counts in seconds, the rows in milliseconds: 25 becomes 25000. Without a
            // service time the row keeps none, and isShownLine falls back to its window before the
            // time of asking.
            if (pending.msg && pending.msg->timestamp() > 0) o->insert(QStringLiteral("time"), pending.msg->timestamp() * 1000);
        } else {
            // The time at which sending began stays in the row, so a later history entry can still
            // be recognised as this line.
            markNotSent(*o, pending.line);
        }
        msgTableView_->reloadData();
        return;
    }
}

// Decides between three cases in order: the echo of a line in sending_, an own line already on
// show as unsent or on its way, and a new line. Swapping the first two would let a normal echo
// settle a row before its answer arrives.
void HalvoLiveRightMessagesView::receiveRoomMessage(const std::shared_ptr<TIMMessage>& msg, const QString& text) {
    // The echo of a line this view is sending: its row is already there.
    for (const PendingLine& p : sending_)
        if (p.msg && p.msg == msg) return;
    const qint64 timeMs = msg && msg->timestamp() > 0 ? msg->timestamp() * 1000 : 0;
    // The service relaying an own line whose answer was lost (it took the line while this
    // client had given up on the connection): the line is the row shown already.
    if (msg && msg->isSelf() && markDelivered(text, timeMs)) return;
    addMessage(text, timeMs);
}

// Finds the first row holding exactly this line. A failed row carries the line itself, while one
// on its way is looked up in sending_ by its id. False means that the line has no such row and has
// to be added.
bool HalvoLiveRightMessagesView::markDelivered(const QString& line, qint64 timeMs) {
    for (qsizetype i = 0; i < msgDataArray_.size(); ++i) {
        auto* o = std::get_if<QJsonObject>(&msgDataArray_[i]);
        if (!o) continue;
        const QString id = o->value(QLatin1String(RoomChatMessage::kSendingKey)).toString();
        const bool match = RoomChatMessage::isNotSent(*o)
                               ? o->value(QLatin1String(RoomChatMessage::kNotSentKey)).toString() == line
                               : !id.isEmpty() && sending_.contains(id) && sending_.value(id).line == line;
        if (!match) continue;
        markRowDelivered(i, timeMs);
        return true;
    }
    return false;
}

void HalvoLiveRightMessagesView::markRowDelivered(qsizetype row, qint64 timeMs) {
    auto* o = std::get_if<QJsonObject>(&msgDataArray_[row]);
    if (!o) return;
    sysLog(QStringLiteral("chat line delivered after all"));
    // Its answer, when it comes, finds no row to mark (and its echo, still in sending_, is
    // still known as one).
    for (const char* key : {RoomChatMessage::kNotSentKey, RoomChatMessage::kSendingKey, RoomChatMessage::kSentAtKey})
        o->remove(QLatin1String(key));
    // With the service's time in place, history entries are matched to this row by moment. A time
    // of 0 is not stored and leaves the row's time unknown.
    if (timeMs > 0) o->insert(QStringLiteral("time"), timeMs);
    msgTableView_->reloadData();
}

// Does for a history entry what markDelivered does for a live message. An entry has no wire string
// to compare, so the fields and the time have to do. Returns the row's index, or -1.
qsizetype HalvoLiveRightMessagesView::markDeliveredByEntry(const QJsonObject& entry) {
    // The same sender, name and text, taken by the service after this client started to send
    // it (a little slack for the two clocks).
    const qint64 t = timeOf(entry);
    for (qsizetype i = 0; i < msgDataArray_.size(); ++i) {
        const auto* o = std::get_if<QJsonObject>(&msgDataArray_[i]);
        if (!o || !RoomChatMessage::isNotSent(*o) || sameLineKey(*o) != sameLineKey(entry)) continue;
        // Only a lower bound: the service may have taken the line long after the first try, but
        // not well before it.
        if (t < json::integer(*o, QString::fromLatin1(RoomChatMessage::kSentAtKey)) - kUnknownTimeWindowMs) continue;
        markRowDelivered(i, t);
        return i;
    }
    return -1;
}

// Adds a line that has already failed as a row of its own; it never enters sending_, so no answer
// is expected for it.
void HalvoLiveRightMessagesView::didFailToSend(const QString& line) {
    std::optional<QJsonObject> row = ownRow(line);
    if (!row) return;
    markNotSent(*row, line);
    msgDataArray_.append(*row);
    reloadAndScrollToEnd();
}

// Runs after a click on the mark of a failed row. If the row has been found delivered in the
// meantime, it no longer carries the line, and nothing is sent a second time.
void HalvoLiveRightMessagesView::resendLine(const QString& line) {
    for (qsizetype i = 0; i < msgDataArray_.size(); ++i) {
        const auto* o = std::get_if<QJsonObject>(&msgDataArray_[i]);
        if (!o || o->value(QLatin1String(RoomChatMessage::kNotSentKey)).toString() != line) continue;
        // Sent anew: at the end, marked as being sent.
        msgDataArray_.removeAt(i);
        // Rows after the removed one have moved up, and the table still has the old offsets.
        // sendLine reloads only on a later turn of the event loop, so this is done at once.
        msgTableView_->reloadData();
        sendLine(line);
        return;
    }
}

void HalvoLiveRightMessagesView::addMessage(const QString& text, qint64 timeMs) {
    if (const auto message = RoomChatMessage::read(text)) didReceiveMessage(*message, timeMs);
}

// Type 1 is a chat line and type 2 a notice that someone joined. Other types are logged and
// otherwise ignored.
void HalvoLiveRightMessagesView::didReceiveMessage(const QJsonObject& message, qint64 timeMs) {
    // Type and sender only: the texts are the participants' own words.
    sysLog(QStringLiteral("didReceiveMessage:type=%1 userId=%2")
               .arg(RoomChatMessage::type(message))
               .arg(RoomChatMessage::text(message, "userId")));
    const qint64 type = RoomChatMessage::type(message);
    if (type == 1) {
        QJsonObject row = RoomChatMessage::bounded(message);  // a peer's line may be of any size
        // The IM service's time, not one the sender wrote into its line.
        row.remove(QStringLiteral("time"));
        if (timeMs > 0) row.insert(QStringLiteral("time"), timeMs);
        msgDataArray_.append(row);
    } else if (type == 2) {
        // A notice uses the same kind of row as a time: one grey line, 20 high, which the
        // duplicate checks pass over.
        msgDataArray_.append(LiveMessageTime{RoomChatMessage::joinLine(RoomChatMessage::bounded(message)), true});
    } else {
        return;
    }
    reloadAndScrollToEnd();
}

// Repeated reports of the same state are ignored, so the log has one line per change. The input
// stays usable: lines typed meanwhile are shown and get their mark when the send fails.
void HalvoLiveRightMessagesView::setChatDown(bool down) {
    if (down == chatDown_) return;
    chatDown_ = down;
    sysLog(down ? QStringLiteral("chat down") : QStringLiteral("chat up"));
    chatDownBanner_->setVisible(down);
    if (down) chatDownBanner_->raise();
}

void HalvoLiveRightMessagesView::didEnterRoomGroup() {
    setChatDown(false);
    // Lines said while this client was not in the group reached only the room's history.
    fetchMissedLines(0, newestShownMs(), QDateTime::currentMSecsSinceEpoch(), {});
}

// Gives 0 if no row has a known time. fetchMissedLines then stops after one page, and
// mergeMissedLines leaves out no entry for its age.
qint64 HalvoLiveRightMessagesView::newestShownMs() const {
    qint64 newest = 0;
    for (const Row& r : msgDataArray_)
        if (const auto* m = std::get_if<QJsonObject>(&r)) newest = std::max(newest, timeOf(*m));
    return newest;
}

// Walks back through the history, newest page first, and carries what it has collected along in
// newer. If a page fails, it counts as empty and ends the walk, and the pages already collected
// are still merged.
void HalvoLiveRightMessagesView::fetchMissedLines(qint64 page, qint64 sinceMs, qint64 askedAtMs, const QJsonArray& newer) {
    QPointer<HalvoLiveRightMessagesView> self(this);
    HVRoomManager::sharedManager().getHistoryMessageWithRoomIdPageCallBack(
        roomId_, page, [self, page, sinceMs, askedAtMs, newer](bool ok, const QJsonValue& data, const QString&) {
            const QJsonArray entries = ok && data.isArray() ? data.toArray() : QJsonArray();
            runOnMain([self, page, sinceMs, askedAtMs, newer, ok, entries] {
                if (!self) return;
                QJsonArray all = entries;  // oldest first, this page before the newer ones
                for (const QJsonValue& v : newer) all.append(v);
                // A full page that does not reach back to the newest line shown: the one before.
                const bool more = ok && entries.size() >= 100 && sinceMs > 0 &&
                                  timeOf(entries.first().toObject()) > sinceMs && page + 1 < kMissedPagesLimit;
                // With the newest shown line at 5000, a full page whose oldest entry is at 8000
                // leads to the page before; if that one starts at 4000, the walk ends.
                // kMissedPagesLimit bounds it after a long absence.
                if (more)
                    self->fetchMissedLines(page + 1, sinceMs, askedAtMs, all);
                else
                    self->mergeMissedLines(all, sinceMs, askedAtMs);
            });
        });
}

// Adds the entries that no row stands for yet. Rows are only marked during the first loop, not
// added or removed, so the indexes in usedRows stay valid until the insertion begins.
void HalvoLiveRightMessagesView::mergeMissedLines(const QJsonArray& entries, qint64 sinceMs, qint64 askedAtMs) {
    ++missedLinesAnswers_;
    const QJsonArray candidates = withoutSendingLines(entries, askedAtMs);
    // Which entries the chat shows already (each row standing for one entry).
    QList<bool> usedRows(msgDataArray_.size(), false);
    QList<QJsonObject> missed;
    for (const QJsonValue& v : candidates) {
        const QJsonObject e = RoomChatMessage::bounded(v.toObject());
        if (RoomChatMessage::type(e) != 1) continue;
        // The margin lets entries from about the same moment as the newest row through; if they
        // are on show already, the loop below recognises them.
        if (sinceMs > 0 && timeOf(e) < sinceMs - kSameMomentMs) continue;  // older than what is shown
        bool shown = false;
        for (qsizetype i = 0; i < msgDataArray_.size() && !shown; ++i) {
            const auto* m = std::get_if<QJsonObject>(&msgDataArray_[i]);
            // A row once used cannot stand for a second entry, so two equal lines in the history
            // need two rows.
            if (m && !usedRows[i] && isShownLine(*m, e, askedAtMs)) usedRows[i] = shown = true;
        }
        // An own line shown as not sent that the service took after all: that row is the line.
        if (!shown) {
            const qsizetype row = markDeliveredByEntry(e);
            if (row >= 0) usedRows[row] = shown = true;
        }
        if (!shown) missed << e;
    }
    // Returning here leaves the reader's scroll position alone when nothing was missed.
    if (missed.isEmpty()) return;
    sysLog(QStringLiteral("chat: %1 missed lines put in place").arg(missed.size()));
    // In time order among the rows whose time is known.
    for (const QJsonObject& e : missed) {
        const qint64 t = timeOf(e);
        qsizetype at = msgDataArray_.size();
        // Searches from the end for the last row not later than t. With times 10, 20, unknown, 30
        // and t = 25, it notes index 3 for the 30, skips the unknown one and stops at the 20, so
        // the entry goes to index 2. Entries of equal time keep their order, and one older than
        // all timed rows goes before the first of them.
        for (qsizetype i = msgDataArray_.size() - 1; i >= 0; --i) {
            const auto* m = std::get_if<QJsonObject>(&msgDataArray_[i]);
            const qint64 rt = m ? timeOf(*m) : 0;
            if (rt <= 0) continue;
            if (rt <= t) {
                at = i + 1;
                break;
            }
            at = i;
        }
        msgDataArray_.insert(at, e);
    }
    reloadAndScrollToEnd();
}

// The size is read when the posted call runs, so several lines added in one turn all end with the
// last one in sight.
void HalvoLiveRightMessagesView::reloadAndScrollToEnd() {
    runOnMainAfter(0, this, [this] {
        msgTableView_->reloadData();
        msgTableView_->scrollRowToVisible(int(msgDataArray_.size()) - 1);
    });
}

// Loads an older page when the list is within 20 points of its top. y is the lower edge of the
// visible part: in a table 400 high a value of 15 gives 415, below 420, and loads; a value of 20
// does not. A list well short of the table's height leaves by the first test.
void HalvoLiveRightMessagesView::didScroll() {
    QScrollBar* bar = msgTableView_->verticalScrollBar();
    const double y = bar->value() + msgTableView_->height();
    if (y > msgTableView_->rowsHeight() + 20) {
        sysLog(QStringLiteral("CGRectGetMaxY  = %1").arg(y, 0, 'f', 6));
        return;
    }
    if (y >= msgTableView_->height() + 20) return;
    sysLog(QStringLiteral("CGRectGetMaxY  = %1").arg(y, 0, 'f', 6));
    if (!isLoading_) {
        // Set before the delay and cleared by applyHistory, so further scrolling meanwhile asks
        // for no second page.
        isLoading_ = true;
        msgTableView_->reloadData();
        runOnMainAfter(kNextPageDelayMs, this, [this] {
            ++pageCount_;
            getHistoryMessage(pageCount_);
        });
    }
}

// Height of a chat row: the wrapped text plus 42, at least 60. A text 17 high would need 59 and
// gets 60, one 34 high gets 76. Measured heights are kept because each reload asks for all rows.
double HalvoLiveRightMessagesView::boundingRectWithMessage(const QJsonObject& message) const {
    const QString content = RoomChatMessage::text(message, "content");
    const double limit = width() - 150;
    // The wrapping width is part of the key: at a panel width of 340 it is 190, and heights
    // measured for other widths stay beside it.
    const QString key = QString::number(limit) + QLatin1Char('|') + content;
    auto it = heightCache_.constFind(key);
    double h;
    if (it != heightCache_.constEnd()) {
        h = *it;
    } else {
        h = HalvoLiveMessageLeftCell::textHeight(content, limit);
        // Emptied as a whole past 4000 entries to bound the memory; heights still needed are
        // simply measured again.
        if (heightCache_.size() > 4000) heightCache_.clear();
        heightCache_.insert(key, h);
    }
    return std::max(60.0, h + 42);
}

double HalvoLiveRightMessagesView::heightOfRow(int row) const {
    if (row < 0 || row >= msgDataArray_.size()) return 20;
    if (std::holds_alternative<LiveMessageTime>(msgDataArray_[row])) return 20;
    return boundingRectWithMessage(std::get<QJsonObject>(msgDataArray_[row]));
}

// Fills a pooled cell or makes a new one. The casts hold because each identifier is given to one
// class only. A pooled cell still shows its previous row, so whatever can differ between rows has
// to be set each time.
QWidget* HalvoLiveRightMessagesView::viewForRow(int row) {
    if (row < 0 || row >= msgDataArray_.size()) return nullptr;
    const Row& r = msgDataArray_[row];
    if (const auto* t = std::get_if<LiveMessageTime>(&r)) {
        auto* label = static_cast<QLabel*>(msgTableView_->makeViewWithIdentifier(QString::fromLatin1(kTimeCellIdentifier)));
        if (!label) {
            label = new QLabel(msgTableView_->viewport());
            label->setProperty(kIdentifierProperty, QString::fromLatin1(kTimeCellIdentifier));
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignCenter);
            label->setFont(toolkit::systemFont(12));
            label->setStyleSheet(QStringLiteral("color: rgb(153, 153, 153);"));
        }
        // One line: a long name in a notice ends in a mark rather than past the panel's edges.
        label->setText(label->fontMetrics().elidedText(t->time, Qt::ElideRight, std::max(0, width() - 20)));
        return label;
    }
    const QJsonObject& message = std::get<QJsonObject>(r);
    const QString sender = RoomChatMessage::text(message, "userId");
    const double w = width();
    const bool notSent = RoomChatMessage::isNotSent(message);
    const bool sending = RoomChatMessage::isSending(message);
    // A row being sent or not sent is the user's own even if its user id is empty or differs. Two
    // empty ids are not taken as a match, so a peer's line without a sender stays on the left.
    if ((!sender.isEmpty() && sender == userId_) || notSent || sending) {
        auto* cell = static_cast<HalvoLiveMessageRightCell*>(
            msgTableView_->makeViewWithIdentifier(QString::fromLatin1(HalvoLiveMessageRightCell::kIdentifier)));
        if (!cell) {
            cell = new HalvoLiveMessageRightCell(msgTableView_->viewport());
            cell->setProperty(kIdentifierProperty, QString::fromLatin1(HalvoLiveMessageRightCell::kIdentifier));
        }
        // This only stores the number, so it comes before setMessage.
        cell->setCellWidth(w);
        const QString line = message.value(QLatin1String(RoomChatMessage::kNotSentKey)).toString();
        QPointer<HalvoLiveRightMessagesView> self(this);
        // Later: the click must not rebuild the table under the button that is being clicked.
        cell->setNotSent(notSent, [self, line] {
            runOnMainAfter(0, self, [self, line] {
                if (self) self->resendLine(line);
            });
        });
        // Also called with false, as setNotSent is, so that a reused cell loses the mark of its
        // earlier row.
        cell->setSending(sending);
        cell->setMessage(message);
        return cell;
    }
    auto* cell = static_cast<HalvoLiveMessageLeftCell*>(
        msgTableView_->makeViewWithIdentifier(QString::fromLatin1(HalvoLiveMessageLeftCell::kIdentifier)));
    if (!cell) {
        cell = new HalvoLiveMessageLeftCell(msgTableView_->viewport());
        cell->setProperty(kIdentifierProperty, QString::fromLatin1(HalvoLiveMessageLeftCell::kIdentifier));
    }
    cell->setCellWidth(w);
    // The role is looked up each time the cell is filled and not written back to the row, so the
    // reload on a roster change is enough to update it.
    cell->setMessage(RoomChatMessage::withListedRole(message));
    return cell;
}
