/*
 * Paints layer-like views, stacks table rows, slides panels, formats record values and fetches
 * pictures. HomeTableView keeps two parallel lists, views and heights, which reloadData rebuilds
 * from the data source and placeRows turns into positions and the table's own height. The
 * functions in home keep no state, except for ImageLoader, a shared object whose cache is filled
 * by finished downloads and read by later calls to load.
 */
#include "ui/home/HomeViews.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <limits>

#include "foundation/Json.h"
#include "services/HVRoomApi.h"

// --- HomeLayerView ----------------------------------------------------------------------------

HomeLayerView::HomeLayerView(QWidget* parent) : QWidget(parent) {}

void HomeLayerView::setLayerBackgroundColor(const QColor& c) {
    look_.backgroundColor = c;
    update();
}

void HomeLayerView::setLayerBorder(const QColor& color, qreal width) {
    look_.borderColor = color;
    look_.borderWidth = width;
    update();
}

void HomeLayerView::setLayerCornerRadius(qreal r) {
    look_.cornerRadius = r;
    update();
}

void HomeLayerView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path, so the path moves in by half the border width, 0.5 for a width
    // of 1, to keep the whole stroke inside the widget.
    const qreal inset = look_.borderWidth > 0 ? look_.borderWidth / 2 : 0;
    const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath path;
    path.addRoundedRect(r, look_.cornerRadius, look_.cornerRadius);
    if (look_.backgroundColor.isValid()) p.fillPath(path, look_.backgroundColor);
    if (look_.borderColor.isValid() && look_.borderWidth > 0) {
        p.setPen(QPen(look_.borderColor, look_.borderWidth));
        p.drawPath(path);
    }
}

// --- HomeTableView ----------------------------------------------------------------------------

HomeTableView::HomeTableView(QWidget* parent) : QWidget(parent) {}

// The old views are already due for deletion when the source is asked again, so viewForRow must
// hand out a new view on each call. Without a row-count callback, or with a negative count, the
// table becomes empty.
void HomeTableView::reloadData() {
    ++reloads_;
    // Row views may be the sender of the click that led here: let them go later.
    for (const QPointer<QWidget>& w : rows_) {
        if (!w) continue;
        w->hide();
        w->deleteLater();
    }
    rows_.clear();
    heights_.clear();
    const int n = source_.numberOfRows ? qMax(0, source_.numberOfRows()) : 0;
    for (int r = 0; r < n; ++r) {
        heights_.push_back(source_.heightOfRow ? source_.heightOfRow(r) : 0);
        QWidget* v = source_.viewForRow ? source_.viewForRow(r, this) : nullptr;
        // setParent hides a widget, which is one reason for the show loop after placeRows. Showing
        // last also means that rows appear at their final place.
        if (v && v->parentWidget() != this) v->setParent(this);
        rows_.push_back(v);
    }
    placeRows();
    for (const QPointer<QWidget>& w : rows_)
        if (w) w->show();
}

QWidget* HomeTableView::viewAtRow(int row) const {
    if (row < 0 || row >= rows_.size()) return nullptr;
    return rows_[row].data();
}

// The top edge is the sum of the heights above: with heights 30, 50 and 40, row 2 gives y 80 and
// height 40. A row outside the table gives an empty rectangle.
QRect HomeTableView::rectOfRow(int row) const {
    if (row < 0 || row >= heights_.size()) return {};
    int y = 0;
    for (int r = 0; r < row; ++r) y += heights_[r];
    return QRect(0, y, width(), heights_[row]);
}

void HomeTableView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // placeRows may change the height and so cause another resize event; reacting to the width
    // alone keeps that from running the layout again.
    if (e->size().width() != e->oldSize().width()) placeRows();
}

void HomeTableView::placeRows() {
    int y = 0;
    for (int r = 0; r < rows_.size(); ++r) {
        if (QWidget* w = rows_[r].data()) w->setGeometry(0, y, width(), heights_[r]);
        // A row without a view still takes up its height, so the rows below it stay where
        // rectOfRow says they are.
        y += heights_[r];
    }
    if (height() != y) resize(width(), y);
}

namespace home {

// The animation is a child of the panel and is deleted when it stops. The panel is neither hidden
// nor deleted after sliding out, so an owner that wants this does it in done. With a null panel,
// done is not called.
void slidePanel(QWidget* panel, bool in, std::function<void()> done) {
    if (!panel) return;
    auto* anim = new QPropertyAnimation(panel, "pos", panel);
    anim->setDuration(kSlideMs);
    anim->setStartValue(QPoint(in ? kPanelWidth : 0, 0));
    anim->setEndValue(QPoint(in ? 0 : kPanelWidth, 0));
    QObject::connect(anim, &QPropertyAnimation::finished, panel, [done = std::move(done)] {
        if (done) done();
    });
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

// " -42abc" gives -42, and "abc" or "+-5" gives 0, since reading stops at the first character that
// is no digit.
qint64 leadingInteger(const QString& text) {
    int i = 0;
    const int n = int(text.size());
    while (i < n && text[i].isSpace()) ++i;
    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    qint64 value = 0;
    for (; i < n && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i) {
        // The test below runs before the multiplication, so value stays within range. With
        // 922337203685477580 read so far, a 7 still fits and gives the qint64 maximum, while an 8
        // saturates.
        const int digit = text[i].unicode() - '0';
        // Saturate rather than overflow on absurdly long numbers.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10) return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

QDateTime localTimeFromMs(const QJsonObject& record, const QString& key) {
    const double ms = json::number(record, key);
    // The division drops the part below a second: 1999 ms becomes second 1.
    return QDateTime::fromSecsSinceEpoch(qint64(ms / 1000.0));
}

QString twoDigits(int value) {
    return value < 10 ? QStringLiteral("0%1").arg(value) : QString::number(value);
}

// Only the times of day are shown, so a room that runs past midnight reads like "23:30 - 00:30".
QString timeSpan(const QJsonObject& room) {
    const QTime b = localTimeFromMs(room, QStringLiteral("beginTime")).time();
    const QTime e = localTimeFromMs(room, QStringLiteral("endTime")).time();
    return QStringLiteral("%1:%2 - %3:%4")
        .arg(twoDigits(b.hour()), twoDigits(b.minute()), twoDigits(e.hour()), twoDigits(e.minute()));
}

// --- ImageLoader ------------------------------------------------------------------------------

ImageLoader& ImageLoader::shared() {
    // Owned by the application object, so that its network objects go before Qt does.
    static QPointer<ImageLoader> instance;
    if (!instance) {
        instance = new ImageLoader;
        instance->setParent(QCoreApplication::instance());
    }
    return *instance;
}

ImageLoader::ImageLoader() : nam_(new QNetworkAccessManager(this)) {}

bool ImageLoader::isAllowedUrl(const QUrl& url) { return hvapi::isAllowedUrl(url); }

// Refused, cached and downloaded pictures are all delivered from the event loop, so done does not
// run before load returns. The context is checked at delivery, which means that a null context
// gets no call at all. Call this on the loader's own thread, because the cache has no lock and the
// network manager belongs to that thread.
void ImageLoader::load(const QUrl& url, QObject* context, std::function<void(const QPixmap&)> done) {
    if (!done) return;
    QPointer<QObject> ctx(context);
    if (!isAllowedUrl(url)) {
        QMetaObject::invokeMethod(
            this, [ctx, done] { if (ctx) done(QPixmap()); }, Qt::QueuedConnection);
        return;
    }
    const QString key = url.toString();
    if (cache_.contains(key)) {
        const QPixmap cached = cache_.value(key);
        QMetaObject::invokeMethod(
            this, [ctx, done, cached] { if (ctx) done(cached); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(10000);
    // A redirect must not lead to an address a direct request could not use.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = nam_->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, key, ctx, done] {
        reply->deleteLater();
        QPixmap picture;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // With redirects left to the caller, a 3xx reply can finish without an error, so the
        // status check is what turns it into a failure.
        if (reply->error() == QNetworkReply::NoError && status == 200) {
            // Pictures larger than a few megabytes are no avatars.
            const QByteArray bytes = reply->read(8 * 1024 * 1024);
            // Only a decoded picture is cached, even when the context has gone by then. A failure
            // leaves no entry, so the next load asks the network again.
            if (picture.loadFromData(bytes)) cache_.insert(key, picture);
        }
        if (ctx) done(picture);
    });
}

}  // namespace home
