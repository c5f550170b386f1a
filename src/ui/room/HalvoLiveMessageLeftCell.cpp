/*
 * Builds and lays out a chat row for another participant, and holds the text measuring, round
 * picture drawing and avatar download that the own-message row also uses. A message sets the name,
 * badge and avatar, then a fresh bubble is made and its text measured once. Later resizes only
 * place things again from those stored measurements. Bubble geometry depends on the cell width and
 * the row height, so both must be set for the final layout. Avatars arrive asynchronously, and a
 * property on the label records which address it still wants.
 */
#include "ui/room/HalvoLiveMessageLeftCell.h"

#include <QCache>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <QUrl>
#include <cmath>

#include "foundation/Geometry.h"
#include "foundation/ImageCatalogue.h"
#include "foundation/SysLog.h"
#include "services/HVRoomApi.h"
#include "ui/room/RoomChatMessage.h"
#include "ui/toolkit/Toolkit.h"

namespace {
constexpr int kAvatarX = 10;
constexpr int kAvatarTop = 4;
constexpr int kAvatarSize = 36;
constexpr int kNameTop = 4;
constexpr int kNameHeight = 20;
// 4 MiB, or 4194304 bytes; loadAvatar aborts a download that goes above it.
constexpr qint64 kMaxAvatarBytes = 4 * 1024 * 1024;

// Must match the wrap mode BubbleText sets, or textHeight would count different lines from those
// shown.
QTextOption wrapAnywhere() {
    QTextOption o;
    o.setWrapMode(QTextOption::WrapAnywhere);
    return o;
}

QCache<QString, QImage>& avatarCache() {
    // Each image is inserted at QCache's default cost of 1, so the limit is 64 pictures whatever
    // their size. The cache owns them and drops the least recently used.
    static QCache<QString, QImage> cache(64);
    return cache;
}

QNetworkAccessManager& avatarNetwork() {
    // Created on first use and never deleted, so a download doesn't depend on the row that started
    // it.
    static QNetworkAccessManager* nam = new QNetworkAccessManager;
    return *nam;
}

// Names the label property holding the address wanted last; an empty value means no download may
// fill the label.
const char* kAvatarUrlProperty = "hvAvatarUrl";
}  // namespace

// --- parts -------------------------------------------------------------------------------

void HalvoLiveMessageLeftCell::LetterBackground::paintEvent(QPaintEvent*) {
    // Paints nothing until a gradient with at least two colours has been set.
    if (!hasGradient_ || gradient_.colors.size() < 2) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF r = QRectF(rect());
    p.setBrush(gradient_.gradientFor(r));
    p.drawEllipse(r);
}

QColor HalvoLiveMessageLeftCell::Bubble::color() { return toolkit::rgb(0, 122, 255, 0.1); }

void HalvoLiveMessageLeftCell::Bubble::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color());
    p.drawRoundedRect(QRectF(rect()), 8, 8);
}

// Font, zero document margin and wrap mode repeat what textHeight measures with. With both scroll
// bars off, a difference would leave the last line cut without any visible hint.
HalvoLiveMessageLeftCell::BubbleText::BubbleText(const QString& text, QWidget* parent) : QTextEdit(parent) {
    setFrameShape(QFrame::NoFrame);
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWordWrapMode(QTextOption::WrapAnywhere);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setAcceptRichText(false);
    setFont(HalvoLiveMessageLeftCell::textFont());
    document()->setDefaultFont(HalvoLiveMessageLeftCell::textFont());
    document()->setDocumentMargin(0);
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("background: transparent;"));
    setPlainText(text);
}

// --- shared helpers ----------------------------------------------------------------------

QFont HalvoLiveMessageLeftCell::textFont() {
    QFont f = toolkit::systemFont(kTextFontSize);
    f.setWeight(QFont::Light);
    return f;
}

double HalvoLiveMessageLeftCell::textHeight(const QString& text, double width) {
    if (text.isEmpty()) return 0;  // no line at all, as the platform measures it
    QTextDocument doc;
    doc.setDefaultFont(textFont());
    doc.setDefaultTextOption(wrapAnywhere());
    doc.setDocumentMargin(0);
    doc.setPlainText(text);
    // QTextDocument takes a negative width as "no wrapping", so a very narrow cell is held at 1 to
    // keep the text wrapped.
    doc.setTextWidth(qMax(1.0, width));
    return std::ceil(doc.size().height());
}

double HalvoLiveMessageLeftCell::oneLineWidth(const QString& text) {
    QTextDocument doc;
    doc.setDefaultFont(textFont());
    doc.setDocumentMargin(0);
    doc.setPlainText(text);
    // No text width is set, so idealWidth gives the longest line unwrapped. Rounding up keeps a
    // fraction of a pixel from forcing a wrap.
    return std::ceil(doc.idealWidth());
}

HalvoLiveMessageLeftCell::TextMetrics HalvoLiveMessageLeftCell::TextMetrics::of(const QString& text) {
    TextMetrics m;
    // A line break makes a second line however short the text: it needs the tall bubble.
    for (QChar c : text)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0x2028) || c == QChar(0x2029)) m.hasBreak = true;
    // With a break the width stays 0, which is harmless because fitsOneLine tests hasBreak first.
    if (!m.hasBreak) m.oneLineWidth = HalvoLiveMessageLeftCell::oneLineWidth(text);
    return m;
}

bool HalvoLiveMessageLeftCell::fitsOneLine(const QString& text, double cellWidth) {
    return TextMetrics::of(text).fitsOneLine(cellWidth);
}

void HalvoLiveMessageLeftCell::showRoundPicture(QLabel* view, const QPixmap& picture) {
    if (!view) return;
    if (picture.isNull()) {
        view->clear();
        return;
    }
    // A label that has no size yet gets a picture of 36 by 36.
    const QSize s = view->size().isEmpty() ? QSize(kAvatarSize, kAvatarSize) : view->size();
    QPixmap out(s);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, s.width(), s.height()));
    p.setClipPath(circle);
    p.drawPixmap(QRect(QPoint(0, 0), s), picture.scaled(s, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
    p.end();
    view->setPixmap(out);
}

// Records the wanted address and clears the label before anything else, so a reused row doesn't
// keep the previous sender's picture while the new one loads or if it fails.
void HalvoLiveMessageLeftCell::loadAvatar(QLabel* view, const QString& url) {
    if (!view) return;
    view->setProperty(kAvatarUrlProperty, url);
    view->clear();
    // Only the finished handler below fills the cache, so an address found here has already passed
    // the host check. The pointer belongs to the cache and is used at once, not kept.
    if (QImage* cached = avatarCache().object(url)) {
        showRoundPicture(view, QPixmap::fromImage(*cached));
        return;
    }
    // Addresses come from other participants: only the service's own picture hosts, over
    // https (or http to this machine).
    const QUrl address(url);
    if (!address.isValid() || !hvapi::isServicePictureUrl(address)) {
        sysLog(QStringLiteral("avatar not fetched: host \"%1\" is not a service host").arg(address.host()));
        return;
    }
    QNetworkRequest request(address);
    request.setTransferTimeout(15000);
    QNetworkReply* reply = avatarNetwork().get(request);
    // The row can be deleted while the request runs; the QPointer then turns null instead of
    // dangling.
    QPointer<QLabel> target(view);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 got, qint64 total) {
        // The total is -1 when the server gives no length, so the bytes received are tested too.
        // Aborting still emits finished, where the error check ends the matter.
        if (got > kMaxAvatarBytes || total > kMaxAvatarBytes) reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, target, url] {
        // The reply is still emitting its signal here, so it is deleted later from the event loop.
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) return;
        QImage image;
        if (!image.loadFromData(reply->readAll())) return;
        // Cached even if the label is gone or wants another address, so the next row with this
        // sender needs no download.
        avatarCache().insert(url, new QImage(image));
        // Rows can change message during a download; a late reply for the old address must not
        // replace the newer picture.
        if (target && target->property(kAvatarUrlProperty).toString() == url)
            showRoundPicture(target, QPixmap::fromImage(image));
    });
}

void HalvoLiveMessageLeftCell::applyGradient(LetterBackground* bg, int index) {
    if (bg) bg->setGradient(HalvoManager::getColorLayerWithIndex(index));
}

// --- the row -----------------------------------------------------------------------------

HalvoLiveMessageLeftCell::HalvoLiveMessageLeftCell(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_StyledBackground, false);
    imageView_ = new QLabel(this);
    imageView_->setGeometry(kAvatarX, kAvatarTop, kAvatarSize, kAvatarSize);
    nameBgBiew_ = new LetterBackground(this);
    nameBgBiew_->setGeometry(kAvatarX, kAvatarTop, kAvatarSize, kAvatarSize);
    nameBgBiew_->hide();
    // A child of the gradient circle, so the letter shows and hides with it.
    nameLabel_ = new QLabel(nameBgBiew_);
    // Names come from other participants: plain text keeps any markup in them from being rendered.
    nameLabel_->setTextFormat(Qt::PlainText);
    nameLabel_->setAlignment(Qt::AlignCenter);
    nameLabel_->setGeometry(0, 0, kAvatarSize, kAvatarSize);
    nameLabel_->setFont(toolkit::systemFont(16));
    nameLabel_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    roleImage_ = new QLabel(this);
    roleImage_->setGeometry(55, kNameTop + 2, 30, 16);
    roleImage_->setScaledContents(true);
    roleImage_->hide();
    nickName_ = new QLabel(this);
    nickName_->setTextFormat(Qt::PlainText);
    nickName_->setFont(toolkit::systemFont(12));
    nickName_->setStyleSheet(QStringLiteral("color: rgb(102, 102, 102);"));
    msgView_ = new Bubble(this);
    msgView_->setGeometry(55, 26, 100, 34);
    msgView_->hide();
    textField_ = new QLabel(this);
    textField_->setTextFormat(Qt::PlainText);
    textField_->hide();
    placeName();
}

// Elides from the stored full name, not from the label's text, so a widened row gets its letters
// back. With a badge in a row 300 wide, the place is 300 - 80 = 220, but only 300 - 89 - 4 = 207
// shows, so the name is elided to 207.
void HalvoLiveMessageLeftCell::placeName() {
    const int w = width() - nameInset_;
    nickName_->setGeometry(nameX_, kNameTop, w, kNameHeight);
    // A name wider than what shows of its place (which runs past the row's edge) ends in a
    // mark instead of being cut off mid-character.
    const int shown = std::min(w, width() - nameX_ - 4);
    nickName_->setText(nickName_->fontMetrics().elidedText(name_, Qt::ElideRight, std::max(0, shown)));
}

void HalvoLiveMessageLeftCell::setMessage(const QJsonObject& message) {
    const QString name = RoomChatMessage::text(message, "nickName");
    name_ = name;
    placeName();
    // Badge, avatar and bubble are built for type 1 only; other types update just the name and the
    // gradient.
    if (RoomChatMessage::type(message) == 1) {
        const QString role = RoomChatMessage::text(message, "role");
        const QString avatar = RoomChatMessage::text(message, "avatar");
        // Ten characters or fewer, including none, count as no picture and lead to a letter or a
        // built-in image.
        const bool picture = avatar.size() > 10;
        // The badge spans 55 to 85, so the name starts at 89. The branch without a badge moves it
        // back to 55.
        nameX_ = 89;
        nameInset_ = 80;
        roleImageName_.clear();
        avatarImageName_.clear();
        if (role == QLatin1String("anchor") || role == QLatin1String("assistant")) {
            roleImageName_ = role == QLatin1String("anchor") ? QStringLiteral("LiveMessageAnchor")
                                                             : QStringLiteral("LiveMessageAssistant");
            if (!picture) {
                nameBgBiew_->show();
                imageView_->hide();
                const QString letter = name.isEmpty()
                    ? (role == QLatin1String("anchor") ? QStringLiteral("主") : QStringLiteral("助"))
                    : toolkit::firstGrapheme(name);
                nameLabel_->setText(letter);
            }
        } else if (role == QLatin1String("admin")) {
            roleImageName_ = QStringLiteral("LiveMessageAdmin");
            if (!picture) {
                avatarImageName_ = QStringLiteral("adminHeader");
                nameBgBiew_->hide();
                imageView_->show();
            }
        } else {
            nameX_ = 55;
            nameInset_ = 60;
            if (!picture) {
                avatarImageName_ = QStringLiteral("defountHeader");
                nameBgBiew_->hide();
                imageView_->show();
            }
        }
        if (roleImageName_.isEmpty()) {
            roleImage_->hide();
        } else {
            roleImage_->setPixmap(imageNamed(roleImageName_));
            roleImage_->show();
        }
        if (picture) {
            nameBgBiew_->hide();
            imageView_->show();
            loadAvatar(imageView_, avatar);
        } else if (!avatarImageName_.isEmpty()) {
            // Clears the wanted address, so a download still running for an earlier message can't
            // overwrite the built-in image.
            imageView_->setProperty(kAvatarUrlProperty, QString());
            showRoundPicture(imageView_, imageNamed(avatarImageName_));
        }
        // Needed a second time because the role has just changed nameX_ and nameInset_.
        placeName();
        reSetMessageView(RoomChatMessage::text(message, "content"));
    }
    applyGradient(nameBgBiew_, 0);
}

void HalvoLiveMessageLeftCell::reSetMessageView(const QString& text) {
    // Both are null on the first call, and deleting null does nothing. The text goes before the
    // bubble that is its parent.
    delete msgTest_.data();
    delete msgTestView_.data();
    msgTestView_ = new Bubble(this);
    msgTest_ = new BubbleText(text, msgTestView_);
    metrics_ = TextMetrics::of(text);
    placeBubble();
    // Children added to a widget already on screen stay hidden until shown.
    msgTestView_->show();
    msgTest_->show();
}

// For a text 40 wide the bubble is 66 and the text box 46, leaving 10 on each side; the extra 6 is
// the slack fitsOneLine counts too. In a cell 400 wide, texts under 244 take this form; others get
// a bubble of 270 with a text box of 250. The height h - 42 is the 26 above the bubble plus 8 of
// padding at top and bottom, so a one-line row 60 high leaves 18.
void HalvoLiveMessageLeftCell::placeBubble() {
    if (!msgTestView_ || !msgTest_) return;
    const double w = metrics_.oneLineWidth;
    const int h = height();
    if (metrics_.fitsOneLine(cellWidth_)) {
        const QRect bubble(55, 0, int(w) + 26, 34);
        msgTestView_->setGeometry(rectFromBottomLeft(bubble, h));
        msgTest_->setGeometry(rectFromBottomLeft(QRect(10, 8, int(w) + 6, h - 42), bubble.height()));
    } else {
        const QRect bubble(55, 0, int(cellWidth_) - 130, h - 26);
        msgTestView_->setGeometry(rectFromBottomLeft(bubble, h));
        msgTest_->setGeometry(rectFromBottomLeft(QRect(10, 8, int(cellWidth_) - 150, h - 42), bubble.height()));
    }
}

// The row's height is set after its message, so the bubble reaches its final place here. The
// stored metrics are reused without measuring again.
void HalvoLiveMessageLeftCell::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    placeName();
    placeBubble();
}
