/*
 * Lays out the details panel of one room and fills it from the room's JSON record. The constructor
 * places the labels and buttons, wires the two clicks to the closures in the header and lets
 * initButton set what no room changes. setRoomInfo can then be called again for another room; it
 * overwrites the value texts and takes duration and status from the two static helpers.
 */
#include "ui/home/HalvoRoomInfoView.h"

#include "foundation/ImageCatalogue.h"
#include "foundation/Json.h"
#include "ui/toolkit/Keyboard.h"
#include "ui/toolkit/Toolkit.h"

namespace {

// The colour goes into the label's own palette, so labels of one parent can differ.
QLabel* makeLabel(QWidget* parent, qreal points, const QColor& color, bool bold = false) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);  // room names come from the service
    l->setFont(toolkit::systemFont(points, bold));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    return l;
}

}  // namespace

HalvoRoomInfoView::HalvoRoomInfoView(QWidget* parent) : HomeLayerView(parent) {
    setLayerBackgroundColor(Qt::white);
    resize(home::kPanelWidth, home::kPanelHeight);
    const QColor text = toolkit::rgb(51, 51, 51);
    const QColor grey = toolkit::rgb(153, 153, 153);

    auto* heading = makeLabel(this, 16, text, true);
    heading->setText(QStringLiteral("会议详情"));
    heading->setGeometry(24, 24, 200, 24);
    closeBtn_ = new ColorImageButton(this);
    closeBtn_->setGeometry(home::kPanelWidth - 24 - 20, 26, 20, 20);

    roomNameLabel_ = makeLabel(this, 18, text, true);
    roomNameLabel_->setGeometry(24, 76, home::kPanelWidth - 48, 28);

    // Caption and value rows.
    const QStringList captions{QStringLiteral("房间号"), QStringLiteral("开始时间"), QStringLiteral("结束时间"),
                               QStringLiteral("会议时长"), QStringLiteral("会议状态")};
    QList<QLabel*> values;
    // Rows are 44 apart from y 124, so the fifth starts at 300, the same 124 + 4 * 44 that places
    // the status button.
    int y = 124;
    for (int i = 0; i < captions.size(); ++i, y += 44) {
        auto* cap = makeLabel(this, 13, grey);
        cap->setText(captions[i]);
        cap->setGeometry(24, y, 80, 24);
        // The fifth caption gets no value label, as a button shows the status. So values holds
        // four entries in caption order, and the indexes 0 to 3 below depend on that order.
        if (i < 4) {
            auto* v = makeLabel(this, 14, text);
            v->setGeometry(110, y, home::kPanelWidth - 134, 24);
            values.push_back(v);
        }
    }
    roomIdLabel_ = values[0];
    startTimeLabel_ = values[1];
    stopTimeLabel_ = values[2];
    timeLabel_ = values[3];
    roomStatusBtn_ = new ColorLineButton(this);
    roomStatusBtn_->setGeometry(104, 124 + 4 * 44, 76, 24);
    reJoinRoomBtn_ = new ColorLineButton(this);
    reJoinRoomBtn_->setGeometry((home::kPanelWidth - 120) / 2, home::kPanelHeight - 80, 120, 30);

    connect(closeBtn_, &QPushButton::clicked, this, [this] { didClickBackButton(); });
    toolkit::keyboard::setEscapeButton(this, closeBtn_);
    connect(reJoinRoomBtn_, &QPushButton::clicked, this, [this] { didClickReJoinRoomButton(); });
    initButton();
}

void HalvoRoomInfoView::initButton() {
    const QIcon close = images::iconNamed(QStringLiteral("StartUpJoinRoomCloseIcon"));
    closeBtn_->setIcon(close);
    closeBtn_->setButtonImage(close);
    closeBtn_->setButtonMouseOnImage(close);
    reJoinRoomBtn_->setButtonTitle(QStringLiteral("重新入会"));
    reJoinRoomBtn_->setButtonTitleColor(toolkit::rgb(0, 122, 255));
    reJoinRoomBtn_->setTextAlignment(2);
    reJoinRoomBtn_->setIsHandCursor(true);
    reJoinRoomBtn_->reloadButton();
    // No title yet: setRoomInfo supplies it and reloads the button.
    roomStatusBtn_->setTextAlignment(2);
    roomStatusBtn_->setButtonTitleColor(toolkit::rgb(153, 153, 153));
}

QString HalvoRoomInfoView::statusText(const QJsonObject& room) {
    switch (json::integer(room, QStringLiteral("status"))) {
    case 0:
        return QStringLiteral("会议未开始");
    case 1:
        return QStringLiteral("会议中");
    // A status other than 0 and 1, a negative one included, reads as ended.
    default:
        return QStringLiteral("会议已结束");
    }
}

// Each time is cut to whole seconds before the subtraction, and the minutes are cut again. Begin
// 1,999 ms and end 61,000 ms become 1 and 61 s, so the result is 1 minute though they lie 59,001
// ms apart.
QString HalvoRoomInfoView::durationText(const QJsonObject& room) {
    const qint64 begin = qint64(json::number(room, QStringLiteral("beginTime")) / 1000.0);
    const qint64 end = qint64(json::number(room, QStringLiteral("endTime")) / 1000.0);
    return QStringLiteral("%1分钟").arg((end - begin) / 60);
}

void HalvoRoomInfoView::setRoomInfo(const QJsonObject& room) {
    roomNameLabel_->setText(json::str(room, QStringLiteral("name")));
    // A missing or null id shows as 0, so the row is not left blank.
    roomIdLabel_->setText(json::isNullOrMissing(room, QStringLiteral("id")) ? QStringLiteral("0")
                                                                             : json::str(room, QStringLiteral("id")));
    const QString format = QStringLiteral("yyyy年MM月dd日 HH:mm");
    startTimeLabel_->setText(home::localTimeFromMs(room, QStringLiteral("beginTime")).toString(format));
    stopTimeLabel_->setText(home::localTimeFromMs(room, QStringLiteral("endTime")).toString(format));
    timeLabel_->setText(durationText(room));
    roomStatusBtn_->setButtonTitle(statusText(room));
    roomStatusBtn_->setTextAlignment(2);
    roomStatusBtn_->setButtonTitleColor(toolkit::rgb(153, 153, 153));
    roomStatusBtn_->reloadButton();
}
