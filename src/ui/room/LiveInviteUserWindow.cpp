/*
 * Builds two invitation texts and two QR codes from the shared manager's room record and lets the
 * user switch between them, copy the text or save the code. reSetView refreshes the four cached
 * values, and showTab displays the pair for viewType_. copyClick and saveClick work from the same
 * cached values without reading the record again. Until reSetView has run, the texts are empty and
 * the codes null. Closing is passed to the ViewClose callback.
 */
#include "ui/room/LiveInviteUserWindow.h"

#include <QBuffer>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QTextEdit>
#include <QTimer>
#include <cmath>
#include <memory>
#include <qrencode.h>

#include "foundation/ImageCatalogue.h"
#include "foundation/Json.h"
#include "foundation/Paths.h"
#include "foundation/SysLog.h"
#include "services/HalvoManager.h"
#include "ui/toolkit/Keyboard.h"
#include "ui/toolkit/QRTHUD.h"
#include "ui/toolkit/Toolkit.h"

namespace {
const QColor kBlue = toolkit::rgb(0, 122, 255);
const QColor kDark = toolkit::rgb(51, 51, 51);
const QColor kFrame = toolkit::rgb(216, 216, 216);
constexpr int kToastMs = 3000;

// Bordered, rounded group box, drawn as its backing layer would be.
class FramedView : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(kFrame, 1));
        p.setBrush(Qt::NoBrush);
        // A one-pixel pen is centred on its path, so the half-pixel inset puts the line on whole
        // pixels: a 160 by 32 box is traced from 0.5 to 159.5 across.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
};

// A record value shown as text: numbers in decimal, missing or null as the default.
QString textOr(const QJsonObject& room, const char* key, const QString& fallback) {
    const QJsonValue v = room.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return fallback;
    const QString s = json::toString(v);
    return s.isNull() ? fallback : s;
}

QString beginTimeText(const QJsonObject& room) {
    const qint64 ms = json::integer(room, QStringLiteral("beginTime"));
    // The milliseconds count from 1970 in UTC, while the text uses this computer's time zone
    // without naming it: 0 reads 1970-01-01 08:00 in a zone eight hours ahead.
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}
}  // namespace

void InviteTitleButton::setTitle(const QString& title, const QColor& color) {
    title_ = title;
    titleColor_ = color;
    update();
}

void InviteTitleButton::drawContent(QPainter& p) {
    p.setFont(font());
    p.setPen(titleColor_.isValid() ? titleColor_ : QColor(Qt::black));
    p.drawText(rect(), Qt::AlignCenter, title_);
}

LiveInviteUserWindow::LiveInviteUserWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("LiveInviteUserWindow"));
    setWindowTitle(QStringLiteral("邀请"));  // frameless: for the taskbar and window lists
    setAttribute(Qt::WA_TranslucentBackground);  // the rounded white body is painted
    setFixedSize(520, 260);

    headerView_ = new FramedView(this);
    headerView_->setGeometry(20, 20, 160, 32);
    meetingButton_ = new InviteTitleButton(headerView_);
    meetingButton_->setGeometry(0, 0, 80, 32);
    audienceButton_ = new InviteTitleButton(headerView_);
    audienceButton_->setGeometry(80, 0, 80, 32);
    for (InviteTitleButton* b : {meetingButton_, audienceButton_}) {
        b->setFont(toolkit::systemFont(14));
        b->setLayerCornerRadius(4);
        b->setCursor(Qt::PointingHandCursor);
    }
    connect(meetingButton_, &QPushButton::clicked, this, [this] {
        // A click on the tab already shown does nothing, so the text box keeps its scroll position
        // and selection.
        if (viewType_ != kMeeting) showTab(kMeeting);
    });
    connect(audienceButton_, &QPushButton::clicked, this, [this] {
        if (viewType_ != kAudience) showTab(kAudience);
    });

    titleLabel_ = new QTextEdit(this);
    titleLabel_->setReadOnly(true);
    titleLabel_->setFrameShape(QFrame::NoFrame);
    titleLabel_->setFont(toolkit::systemFont(13));
    titleLabel_->setGeometry(20, 64, 320, 136);
    titleLabel_->setStyleSheet(QStringLiteral("QTextEdit { background: white; color: rgb(51,51,51); }"));

    qrCodeImage_ = new QLabel(this);
    qrCodeImage_->setGeometry(360, 64, 136, 136);
    qrCodeImage_->setAlignment(Qt::AlignCenter);

    footView_ = new FramedView(this);
    footView_->setGeometry(20, 212, 480, 36);
    editCopyButton_ = new InviteTitleButton(footView_);
    editCopyButton_->setGeometry(8, 5, 110, 26);
    saveButton_ = new InviteTitleButton(footView_);
    saveButton_->setGeometry(128, 5, 110, 26);
    editCopyButton_->setTitle(QStringLiteral("复制信息"), kBlue);
    saveButton_->setTitle(QStringLiteral("保存二维码"), kBlue);
    for (InviteTitleButton* b : {editCopyButton_, saveButton_}) {
        b->setFont(toolkit::systemFont(13));
        b->setLayerBorder(kBlue, 1);
        b->setLayerCornerRadius(4);
        b->setCursor(Qt::PointingHandCursor);
    }
    connect(editCopyButton_, &QPushButton::clicked, this, &LiveInviteUserWindow::copyClick);
    connect(saveButton_, &QPushButton::clicked, this, &LiveInviteUserWindow::saveClick);

    closeButton_ = new ColorImageButton(this);
    // Depends on the fixed size set above: 520 - 28 puts the 16-pixel icon at x 492, leaving 12
    // pixels to the right edge.
    closeButton_->setGeometry(width() - 28, 12, 16, 16);
    const QIcon close = images::iconNamed(QStringLiteral("LiveInviteClose"));
    closeButton_->setIcon(close);
    closeButton_->setButtonImage(close);
    closeButton_->setButtonMouseOnImage(images::iconNamed(QStringLiteral("LiveInviteCloseOn")));
    closeButton_->setIconSize(QSize(16, 16));
    connect(closeButton_, &QPushButton::clicked, this, [this] {
        if (ViewClose) ViewClose();
    });
    toolkit::keyboard::setEscapeButton(this, closeButton_);

    // Has to come last, since showTab touches both tab buttons, the text box and the code label.
    showTab(kMeeting);
}

void LiveInviteUserWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath body;
    body.addRoundedRect(QRectF(rect()), 4, 4);
    // The corners outside the path are left unpainted and stay see-through because of the
    // translucent background.
    p.fillPath(body, Qt::white);
}

QString LiveInviteUserWindow::inviteStringFor(const QJsonObject& room, const QString& nickName) {
    if (room.isEmpty()) return QString();
    // All six values go into one arg call, which replaces the markers in a single pass. Chained
    // calls would search the inserted text again, so a room named "Plan %4" would have its own %4
    // filled with the room number.
    return QStringLiteral("%1 诚邀您参加Halvo互动。\n\n会议主题:%2 \n会议时间:%3\n\n会议房间:%4\n会议密码:%5\n\n"
                          "也可以通过下方链接加入互动\n加入链接:%6")
        .arg(nickName, textOr(room, "name", QString()), beginTimeText(room), textOr(room, "roomId", QStringLiteral("0")),
             textOr(room, "assistantPwd", QStringLiteral("0")), textOr(room, "inviteUrl", QString()));
}

QString LiveInviteUserWindow::watchStringFor(const QJsonObject& room, const QString& nickName) {
    if (room.isEmpty()) return QString();
    return QStringLiteral("%1 诚邀您观看Halvo互动。\n\n会议主题:%2 \n会议时间:%3\n\n加入链接:%4")
        .arg(nickName, textOr(room, "name", QString()), beginTimeText(room), textOr(room, "watchUrl", QString()));
}

QString LiveInviteUserWindow::getInviteString() {
    const HalvoManager& m = HalvoManager::sharedManager();
    return inviteStringFor(m.roomInfo(), m.roomNickName());
}

QString LiveInviteUserWindow::getWatchString() {
    const HalvoManager& m = HalvoManager::sharedManager();
    return watchStringFor(m.roomInfo(), m.roomNickName());
}

QImage LiveInviteUserWindow::qrCodeImage(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    // Version 0 lets the library pick the smallest symbol that holds the bytes at error-correction
    // level M. The unique_ptr frees the symbol through QRcode_free on each return path.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!code || code->width <= 0) return QImage();
    // The quiet zone is part of the picture: a saved code must scan on its own.
    const int modules = code->width;
    const int side = modules + 2 * kQRQuietModules;
    // The scale may be fractional so that the code fills the picture: 21 modules give side 29 and
    // a scale of about 10.34, so a module covers 10 or 11 pixels.
    const double scale = double(kQRCodeSide) / side;
    // side times scale is 300 apart from rounding; the tiny addend keeps a result just under 300
    // from being cut to 299.
    const int pixels = int(std::floor(side * scale + 1e-9));
    QImage img(pixels, pixels, QImage::Format_Grayscale8);
    img.fill(255);
    for (int y = 0; y < pixels; ++y) {
        // Maps a pixel row back to its module row, less the quiet zone. With 21 modules, y 41
        // gives 3 - 4 = -1 and stays white, y 42 gives row 0, and y 299 gives 28 - 4 = 24, past
        // the symbol. The min keeps rounding at the far edge within the last module.
        const int my = std::min(side - 1, int(y / scale)) - kQRQuietModules;
        uchar* row = img.scanLine(y);
        if (my < 0 || my >= modules) continue;
        for (int x = 0; x < pixels; ++x) {
            const int mx = std::min(side - 1, int(x / scale)) - kQRQuietModules;
            // Only the lowest bit of a module byte tells dark from light; the library uses the
            // other bits for its own marks.
            if (mx >= 0 && mx < modules && (code->data[my * modules + mx] & 1)) row[x] = 0;
        }
    }
    return img;
}

QString LiveInviteUserWindow::savedImagePath() {
    return QDir(paths::downloads()).filePath(QStringLiteral("Halvo邀请.png"));
}

void LiveInviteUserWindow::reSetView() {
    const QJsonObject room = HalvoManager::sharedManager().roomInfo();
    meetingStr_ = getInviteString();
    audienceStr_ = getWatchString();
    // A missing record leaves the codes as they were.
    if (!room.isEmpty()) {
        inviteImage_ = qrCodeImage(textOr(room, "inviteUrl", QString()));
        watchImage_ = qrCodeImage(textOr(room, "watchUrl", QString()));
    }
    // Comes after the cached values are set, because showTab copies them into the controls.
    showTab(kMeeting);
}

// Records the tab and updates what depends on it; a type other than kMeeting is shown as the
// audience tab.
void LiveInviteUserWindow::showTab(int type) {
    viewType_ = type;
    const bool meeting = type == kMeeting;
    meetingButton_->setLayerBackgroundColor(meeting ? kBlue : QColor(Qt::white));
    meetingButton_->setTitle(QStringLiteral("会议"), meeting ? QColor(Qt::white) : kDark);
    audienceButton_->setLayerBackgroundColor(meeting ? QColor(Qt::white) : kBlue);
    audienceButton_->setTitle(QStringLiteral("直播"), meeting ? kDark : QColor(Qt::white));
    titleLabel_->setPlainText(meeting ? meetingStr_ : audienceStr_);
    const QImage& code = meeting ? inviteImage_ : watchImage_;
    // The 300-pixel code is reduced to 136 by 136 without smoothing, so modules stay pure black or
    // white; a null code clears the label.
    qrCodeImage_->setPixmap(code.isNull() ? QPixmap()
                                          : QPixmap::fromImage(code).scaled(qrCodeImage_->size(), Qt::KeepAspectRatio,
                                                                            Qt::FastTransformation));
}

void LiveInviteUserWindow::showToast(int kind) {
    QString text;
    if (kind == 1) text = QStringLiteral("邀请链接已复制到粘贴板");
    else if (kind == 2) text = QStringLiteral("分享链接已复制到粘贴板");
    else if (kind == 5) text = QStringLiteral("二维码已保存到下载");
    QRTHUD::showTest(text, this);
    QTimer::singleShot(kToastMs, this, [] { QRTHUD::hide(); });
}

void LiveInviteUserWindow::copyClick() {
    QClipboard* board = QGuiApplication::clipboard();
    board->clear();
    board->setText(viewType_ == kMeeting ? meetingStr_ : audienceStr_);
    showToast(viewType_ == kMeeting ? 1 : 2);
}

void LiveInviteUserWindow::saveClick() {
    const QImage& code = viewType_ == kMeeting ? inviteImage_ : watchImage_;
    bool ok = false;
    if (!code.isNull()) {
        QByteArray png;
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        if (code.save(&buf, "PNG", 0)) {  // the strongest compression
            QDir().mkpath(paths::downloads());
            // QSaveFile replaces the target only on commit, so a failed or short write leaves an
            // earlier picture intact. Both tabs save to the same path, so a later save replaces
            // the earlier one.
            QSaveFile file(savedImagePath());
            ok = file.open(QIODevice::WriteOnly) && file.write(png) == png.size() && file.commit();
        }
    }
    sysLog(QStringLiteral("Save Image: %1").arg(ok ? 1 : 0));
    if (ok) showToast(5);
}
