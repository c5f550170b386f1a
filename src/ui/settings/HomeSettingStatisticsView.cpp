/*
 * Turns the running totals in WebRTC records into figures for the time since the previous record
 * and shows them in a table of labels. A record arrives in an on... callback, is queued to the
 * main thread and reaches its apply... method, which subtracts the stored previous record, writes
 * the labels if its sub-page is chosen, and then stores the new record in either case. buttonType_
 * is the shared switch: the header buttons, reSetView and closeView set it and put dashes in the
 * fields. Network notifications lay a message panel over the table or remove it.
 */
#include "ui/settings/HomeSettingStatisticsView.h"

#include <QPainter>
#include <QPalette>

#include "foundation/Geometry.h"
#include "foundation/NotificationCenter.h"
#include "foundation/SysLog.h"
#include "ui/settings/HomeSettingStaticsErrorView.h"
#include "ui/toolkit/Toolkit.h"

namespace {
const QString kDash = QStringLiteral("-");

// A white box with the light grey rounded border of the page.
class BorderedBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(toolkit::rgb(228, 229, 231), 1));
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
};

// A sub-page button that paints its own fill and title colour.
class TabButton : public QPushButton {
public:
    using QPushButton::QPushButton;
    // paintEvent reads both colours directly, so whoever changes them must call update. The base
    // class's painting is not used, so the style's pressed and focus looks don't appear.
    QColor fill{Qt::white};
    QColor title{toolkit::rgb(51, 51, 51)};

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 4, 4);
        p.setPen(title);
        p.setFont(font());
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

QLabel* makeLabel(QWidget* parent, const QString& text, const QColor& color) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(toolkit::systemFont(14));
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

// Previous records start with every number at 0 and no codec name.
WebRTCAudioSendStats emptyAudioSend() {
    WebRTCAudioSendStats s;
    s.encodeName.clear();
    return s;
}
WebRTCAudioRecvStats emptyAudioRecv() {
    WebRTCAudioRecvStats s;
    s.encodeName.clear();
    return s;
}
WebRTCVideoSendStats emptyVideoSend() {
    WebRTCVideoSendStats s;
    s.encodeName.clear();
    // These are set here and not left to the struct's defaults. frameRate matters most, as it is
    // subtracted from the first record and another start value would shift the first figure shown.
    s.width = s.height = s.frameRate = 0;
    return s;
}
WebRTCVideoRecvStats emptyVideoRecv() {
    WebRTCVideoRecvStats s;
    s.encodeName.clear();
    s.width = s.height = s.frameRate = 0;
    return s;
}

QString num(qint64 v) { return QString::number(v); }
QString percent1(double v) { return QString::asprintf("%.1f%%", v); }
QString resolution(qint64 w, qint64 h) { return QStringLiteral("%1x%2").arg(w).arg(h); }

constexpr int kRowHeight = 34;
constexpr int kTopInset = 4;
constexpr int kContentWidth = 480;
}  // namespace

HomeSettingStatisticsView::HomeSettingStatisticsView(QWidget* parent) : SettingPageView(parent) {
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);

    headerView_ = new BorderedBox(this);
    audioStatistics_ = new TabButton(QStringLiteral("音频"), headerView_);
    videoStatistics_ = new TabButton(QStringLiteral("视频"), headerView_);
    shareStatistics_ = new TabButton(QStringLiteral("共享"), headerView_);
    // Each button is 154 wide with a gap of 4, so they start at 4, 162 and 320 in the 480 wide
    // header.
    int x = 4;
    for (QPushButton* b : {audioStatistics_, videoStatistics_, shareStatistics_}) {
        b->setFont(toolkit::systemFont(14));
        b->setFocusPolicy(Qt::TabFocus);
        b->setCursor(Qt::PointingHandCursor);
        b->setGeometry(x, 4, 154, 32);
        x += 158;
    }
    connect(audioStatistics_, &QPushButton::clicked, this, [this] { didClickAudioButton(); });
    connect(videoStatistics_, &QPushButton::clicked, this, [this] { didClickVideoButton(); });
    connect(shareStatistics_, &QPushButton::clicked, this, [this] { didClickShareButton(); });

    // Rows top to bottom; the audio box is one frame-rate and one resolution row shorter.
    contentView_ = new BorderedBox(this);
    const QColor titleGrey = toolkit::rgb(153, 153, 153), text = toolkit::rgb(51, 51, 51);
    makeLabel(contentView_, QStringLiteral("发送"), titleGrey)->setGeometry(170, kTopInset, 150, kRowHeight);
    makeLabel(contentView_, QStringLiteral("接收"), titleGrey)->setGeometry(320, kTopInset, 150, kRowHeight);
    // The table holds the addresses of the label members, so the loop below creates each label and
    // stores it in its member. The order here is the order on the page.
    const struct {
        const char* name;
        QLabel** send;
        QLabel** recv;
    } rows[] = {
        {"编码格式", &encondName, &decondName},       {"抖动", &sendJitter, &recvJitter},
        {"丢包数", &sendLoseCount, &recvLoseCount},   {"丢包率", &sendLoseRate, &recvLoseRate},
        {"字节数", &sendBytes, &recvBytes},           {"帧率", &sendFrameRate, &recvFrameRate},
        {"分辨率", &sendResolution, &recvResolution},
    };
    // The column titles take the first 34 pixels below the inset, so the rows start at 38. The
    // byte row ends at 208, inside the 210 high audio box; the frame-rate and resolution rows
    // start at 208 and 242 and need the 280 high box, so the smaller one cuts them off.
    int y = kTopInset + kRowHeight;
    for (const auto& r : rows) {
        makeLabel(contentView_, QString::fromUtf8(r.name), titleGrey)->setGeometry(20, y, 140, kRowHeight);
        *r.send = makeLabel(contentView_, kDash, text);
        (*r.send)->setGeometry(170, y, 150, kRowHeight);
        *r.recv = makeLabel(contentView_, kDash, text);
        (*r.recv)->setGeometry(320, y, 150, kRowHeight);
        y += kRowHeight;
    }

    // Uses the header buttons and the content box, so these must exist by now.
    setBaseView();
    // Registered last, because records may arrive from another thread from here on and need the
    // labels and the stored previous records.
    HalvoManager::sharedManager().setLiveStatisticsDelegate(this, this);
}

HomeSettingStatisticsView::~HomeSettingStatisticsView() {
    NotificationCenter::defaultCenter().removeObserver(this);
    HalvoManager& m = HalvoManager::sharedManager();
    // The manager's delegate is cleared only if it is still this page, so destroying an old page
    // doesn't disconnect another one that has registered since.
    if (m.liveStatisticsDelegate() == static_cast<LiveStatisticsDelegate*>(this)) m.setLiveStatisticsDelegate(nullptr, nullptr);
}

void HomeSettingStatisticsView::setBaseView() {
    NotificationCenter::defaultCenter().addObserver(
        this, QStringLiteral("halvo.network.is.change"), [this](const QVariantMap& info) { networkChanged(info); },
        NotificationCenter::Delivery::OwnerThread);
    // Writes the same state as chooseSubPage with AudioType but doesn't queue the dashes, as the
    // labels were created with them. The cleared records below make the first record of each kind
    // show its full totals.
    setHeaderButton(audioStatistics_, true);
    setHeaderButton(videoStatistics_, false);
    setHeaderButton(shareStatistics_, false);
    buttonType_ = AudioType;
    laseAudioSendStats = emptyAudioSend();
    laseAudioRecvStats = emptyAudioRecv();
    laseVideoSendStats = emptyVideoSend();
    laseVideoRecvStats = emptyVideoRecv();
    laseShareSendStats = emptyVideoSend();
    placeContentView();
}

void HomeSettingStatisticsView::setHeaderButton(QPushButton* button, bool selected) {
    // The cast holds only for buttons created as TabButton, which is true of the three in the
    // header.
    auto* b = static_cast<TabButton*>(button);
    b->fill = selected ? toolkit::rgb(232, 243, 255) : QColor(Qt::white);
    b->title = selected ? toolkit::rgb(0, 122, 255) : toolkit::rgb(51, 51, 51);
    b->setProperty("selected", selected);
    b->update();
}

void HomeSettingStatisticsView::resizeEvent(QResizeEvent* e) {
    // The rectangle is given with y counted upwards from the bottom. At a height of 600 the
    // header's lower edge is at 530 and its upper at 570, so it lies 30 below the top, and this
    // distance stays the same at other heights.
    headerView_->setGeometry(rectFromBottomLeft(QRect(60, height() - 70, kContentWidth, 40), height()));
    placeContentView();
    SettingPageView::resizeEvent(e);
}

// Both sizes have their upper edge at h - 90 counted from the bottom, so the box stays 90 below
// the top and only its lower edge moves when the sub-page changes. With ClosedType the box keeps
// the geometry it had.
void HomeSettingStatisticsView::placeContentView() {
    const int h = height();
    if (buttonType_ == AudioType)
        contentView_->setGeometry(rectFromBottomLeft(QRect(60, h - 300, kContentWidth, 210), h));
    else if (buttonType_ == VideoType || buttonType_ == ShareType)
        contentView_->setGeometry(rectFromBottomLeft(QRect(60, h - 370, kContentWidth, 280), h));
}

void HomeSettingStatisticsView::chooseSubPage(int type) {
    setHeaderButton(audioStatistics_, type == AudioType);
    setHeaderButton(videoStatistics_, type == VideoType);
    setHeaderButton(shareStatistics_, type == ShareType);
    // Set before the box is placed, since placeContentView picks the height from it.
    buttonType_ = type;
    placeContentView();
    reSetAllTextFeild();
}

void HomeSettingStatisticsView::reSetView() { chooseSubPage(AudioType); }
void HomeSettingStatisticsView::didClickAudioButton() { chooseSubPage(AudioType); }
void HomeSettingStatisticsView::didClickVideoButton() { chooseSubPage(VideoType); }
void HomeSettingStatisticsView::didClickShareButton() { chooseSubPage(ShareType); }

// ClosedType matches none of the apply methods, so the fields keep their dashes while records go
// on being stored. The header keeps its selected button until reSetView or a click chooses a
// sub-page.
void HomeSettingStatisticsView::closeView() {
    buttonType_ = ClosedType;
    reSetAllTextFeild();
}

QList<QLabel*> HomeSettingStatisticsView::valueFields() const {
    return {encondName,    decondName,    sendJitter,   recvJitter,   sendLoseCount, recvLoseCount, sendLoseRate,
            recvLoseRate,  sendBytes,     recvBytes,    sendFrameRate, recvFrameRate, sendResolution, recvResolution};
}

void HomeSettingStatisticsView::reSetAllTextFeild() {
    // The dashes go through the same queue as the records. A record queued before the sub-page
    // changed is therefore applied first and then overwritten, and the fields fill again with the
    // next one.
    toolkit::queueOnMain(this, [this] {
        for (QLabel* l : valueFields()) l->setText(kDash);
    });
}

// Divides the newly lost packets by the newly counted ones. With lost going from 10 to 15 and the
// count from 100 to 195 this is 5 of 95, shown as 5.3%. A count that stands still or falls back
// gives 0, which also rules out a division by zero.
double HomeSettingStatisticsView::audioLossRate(qint64 lostNow, qint64 lostBefore, qint64 countNow, qint64 countBefore) {
    if (!(countBefore < countNow)) return 0;
    const double rate = 100.0 * double(lostNow - lostBefore) / double(countNow - countBefore);
    return rate < 0 ? 0 : rate;
}

// Unlike the audio rate, the lost packets are added to the total: 5 newly lost and 95 newly
// counted make 5 of 100, or 5.0%.
double HomeSettingStatisticsView::videoLossRate(qint64 lostNow, qint64 lostBefore, qint64 countNow, qint64 countBefore) {
    if (!(countBefore < countNow)) return 0;
    const qint64 lost = lostNow - lostBefore;
    const double total = double(countNow - countBefore) + double(lost);
    // With lost falling from 20 to 10 and 5 new packets the total is -5, and dividing -10 by it
    // would give 200%. The test for a negative rate below would not catch that.
    if (total <= 0) return 0;  // more packets "found" than sent: no meaningful rate
    const double rate = 100.0 * double(lost) / total;
    return rate < 0 ? 0 : rate;
}

// --- records -----------------------------------------------------------------------------------

void HomeSettingStatisticsView::onAudioSend(const WebRTCAudioSendStats& s) {
    // The record is captured by value, because the caller's reference need not be valid any more
    // when the queued call runs.
    toolkit::queueOnMain(this, [this, s] { applyAudioSend(s); });
}
void HomeSettingStatisticsView::onAudioRecv(const WebRTCAudioRecvStats& s) {
    toolkit::queueOnMain(this, [this, s] { applyAudioRecv(s); });
}
void HomeSettingStatisticsView::onVideoSend(const WebRTCVideoSendStats& s) {
    toolkit::queueOnMain(this, [this, s] { applyVideoSend(s); });
}
void HomeSettingStatisticsView::onVideoRecv(const WebRTCVideoRecvStats& s) {
    toolkit::queueOnMain(this, [this, s] { applyVideoRecv(s); });
}
void HomeSettingStatisticsView::onShareSend(const WebRTCVideoSendStats& s) {
    toolkit::queueOnMain(this, [this, s] { applyShareSend(s); });
}

void HomeSettingStatisticsView::fillSendColumn(const QString& codec, qint64 bytes, qint64 jitter, qint64 lost) {
    sendBytes->setText(num(bytes));
    sendJitter->setText(num(jitter));
    sendLoseCount->setText(num(lost));
    encondName->setText(codec);
}

void HomeSettingStatisticsView::fillRecvColumn(const QString& codec, qint64 bytes, qint64 jitter, qint64 lost) {
    recvBytes->setText(num(bytes));
    recvJitter->setText(num(jitter));
    recvLoseCount->setText(num(lost));
    decondName->setText(codec);
}

// p refers to the stored record itself, so the assignment must stay last or the differences would
// all be 0. It also stands outside the condition: if hidden sub-pages didn't store their records,
// the first figures after a switch would cover the whole time they were hidden. Jitter is shown as
// it comes, not as a difference. The other apply methods work the same way.
void HomeSettingStatisticsView::applyAudioSend(const WebRTCAudioSendStats& n) {
    const WebRTCAudioSendStats& p = laseAudioSendStats;
    if (buttonType_ == AudioType) {
        fillSendColumn(n.encodeName, n.bytesSent - p.bytesSent, n.jitter, n.packetsLost - p.packetsLost);
        sendLoseRate->setText(percent1(audioLossRate(n.packetsLost, p.packetsLost, n.packetsSent, p.packetsSent)));
    }
    laseAudioSendStats = n;
}

void HomeSettingStatisticsView::applyAudioRecv(const WebRTCAudioRecvStats& n) {
    const WebRTCAudioRecvStats& p = laseAudioRecvStats;
    if (buttonType_ == AudioType) {
        fillRecvColumn(n.encodeName, n.bytesReceived - p.bytesReceived, n.jitter, n.packetsLost - p.packetsLost);
        recvLoseRate->setText(
            percent1(audioLossRate(n.packetsLost, p.packetsLost, n.packetsReceived, p.packetsReceived)));
    }
    laseAudioRecvStats = n;
}

void HomeSettingStatisticsView::applyVideoSend(const WebRTCVideoSendStats& n) {
    const WebRTCVideoSendStats& p = laseVideoSendStats;
    if (buttonType_ == VideoType) {
        fillSendColumn(n.encodeName, n.bytesSent - p.bytesSent, n.jitter, n.packetsLost - p.packetsLost);
        sendLoseRate->setText(percent1(videoLossRate(n.packetsLost, p.packetsLost, n.packetsSend, p.packetsSend)));
        const QString res = resolution(n.width, n.height);
        // The comparison is with the label's text, so the log gets a line when the resolution
        // changes and also for the first record after the field was reset to a dash.
        if (sendResolution->text() != res) {
            sendResolution->setText(res);
            sysLog(QStringLiteral("onChangeSendVideoResolution==") + res);
        }
        // frameRate is treated as a running total: 300 followed by 330 shows 30.
        sendFrameRate->setText(num(n.frameRate - p.frameRate));
    }
    laseVideoSendStats = n;
}

void HomeSettingStatisticsView::applyVideoRecv(const WebRTCVideoRecvStats& n) {
    const WebRTCVideoRecvStats& p = laseVideoRecvStats;
    if (buttonType_ == VideoType) {
        fillRecvColumn(n.encodeName, n.bytesReceived - p.bytesReceived, n.jitter, n.packetsLost - p.packetsLost);
        recvLoseRate->setText(
            percent1(videoLossRate(n.packetsLost, p.packetsLost, n.packetsReceived, p.packetsReceived)));
        recvResolution->setText(resolution(n.width, n.height));
        recvFrameRate->setText(num(n.frameRate - p.frameRate));
    }
    laseVideoRecvStats = n;
}

void HomeSettingStatisticsView::applyShareSend(const WebRTCVideoSendStats& n) {
    const WebRTCVideoSendStats& p = laseShareSendStats;
    if (buttonType_ == ShareType) {
        fillSendColumn(n.encodeName, n.bytesSent - p.bytesSent, n.jitter, n.packetsLost - p.packetsLost);
        // The share page shows whole percent, and the cast cuts the fraction off, so 5.9 becomes
        // 5%. There is no record for a received share, so the right column keeps its dashes on
        // this page.
        const auto whole = qint64(videoLossRate(n.packetsLost, p.packetsLost, n.packetsSend, p.packetsSend));
        sendLoseRate->setText(QStringLiteral("%1%").arg(whole));
        sendResolution->setText(resolution(n.width, n.height));
        sendFrameRate->setText(num(n.frameRate - p.frameRate));
    }
    laseShareSendStats = n;
}

// --- network -----------------------------------------------------------------------------------

void HomeSettingStatisticsView::networkChanged(const QVariantMap& info) {
    // Empty info changes nothing, but info that lacks a usable reachable value counts as
    // unreachable and brings up the panel.
    if (info.isEmpty()) return;
    const QVariant v = info.value(QStringLiteral("reachable"));
    const bool reachable = v.isValid() && !v.isNull() && v.toBool();
    NetWorkBadViewIsShow(!reachable);
}

void HomeSettingStatisticsView::NetWorkBadViewIsShow(bool show) {
    if (show) {
        // Repeated reports of a lost network keep the panel that is already there.
        if (homeSettingStaticsErrorView_) return;
        auto* panel = new HomeSettingStaticsErrorView(contentView_);
        panel->setGeometry(rectFromBottomLeft(QRect(0, 0, kContentWidth, contentView_->height()), contentView_->height()));
        panel->show();
        panel->raise();
        homeSettingStaticsErrorView_ = panel;
    } else if (homeSettingStaticsErrorView_) {
        // The QPointer becomes null with the deletion, so the next loss of the network creates a
        // new panel.
        delete homeSettingStaticsErrorView_.data();
    }
}
