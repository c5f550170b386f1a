#pragma once
// Small building blocks of the home screen: a view painted like a backing layer, a plain
// table of row views asked from a data source, the 0.5-second panel slide, number and time
// texts of the room records, and the avatar download.
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>

#include "ui/toolkit/HoverButtons.h"

#include <QPainter>

class QNetworkAccessManager;

// A toolkit button that draws a title of its own colour and alignment over its content
// (the look of an attributed title), in the button's font.
template <class Base>
class HomeTitled : public Base {
public:
    using Base::Base;
    void setAttributedTitle(const QString& title, const QColor& color, Qt::Alignment align = Qt::AlignCenter) {
        title_ = title;
        color_ = color;
        align_ = align;
        this->update();
    }
    QString attributedTitle() const { return title_; }
    QColor attributedTitleColor() const { return color_; }
    Qt::Alignment attributedTitleAlignment() const { return align_; }

protected:
    void drawContent(QPainter& p) override {
        Base::drawContent(p);
        if (title_.isEmpty()) return;
        p.setFont(this->font());
        p.setPen(color_);
        p.drawText(this->rect(), int(align_ | Qt::AlignVCenter), title_);
    }

private:
    QString title_;
    QColor color_;
    Qt::Alignment align_ = Qt::AlignCenter;
};

// A view with a background, an optional rounded border, painted under its children.
class HomeLayerView : public QWidget {
    Q_OBJECT
public:
    explicit HomeLayerView(QWidget* parent = nullptr);
    const LayerLook& layerLook() const { return look_; }
    void setLayerBackgroundColor(const QColor& c);
    void setLayerBorder(const QColor& color, qreal width);
    void setLayerCornerRadius(qreal r);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    LayerLook look_;
};

// Rows stacked top to bottom, one view per row, each as high as the data source says. The
// views are children of the table; a reload drops them all and asks again.
class HomeTableView : public QWidget {
    Q_OBJECT
public:
    struct DataSource {
        std::function<int()> numberOfRows;
        std::function<int(int row)> heightOfRow;
        std::function<QWidget*(int row, HomeTableView* table)> viewForRow;  // null: an empty row
    };
    explicit HomeTableView(QWidget* parent = nullptr);
    void setDataSource(DataSource source) { source_ = std::move(source); }
    void reloadData();
    int numberOfRows() const { return int(rows_.size()); }
    // The view of a row, never made here; null when the row has none.
    QWidget* viewAtRow(int row) const;
    QRect rectOfRow(int row) const;
    int reloadCount() const { return reloads_; }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void placeRows();
    DataSource source_;
    QList<QPointer<QWidget>> rows_;
    QList<int> heights_;
    int reloads_ = 0;
};

namespace home {

inline constexpr int kPanelWidth = 375;
inline constexpr int kPanelHeight = 600;
inline constexpr int kSlideMs = 500;

// Slides panel between x 375 (out) and x 0 (in) in 0.5 seconds; done runs when it ends
// (not when panel goes first).
void slidePanel(QWidget* panel, bool in, std::function<void()> done);

// The integer at the start of a text (blanks first, an optional sign, digits); 0 without.
qint64 leadingInteger(const QString& text);

// Milliseconds since 1970 (a number or a text holding one; missing: 0) to local time.
QDateTime localTimeFromMs(const QJsonObject& record, const QString& key);
// Two digits below 10 ("05"), else the plain number.
QString twoDigits(int value);
// "09:05 - 10:30" from "beginTime" and "endTime".
QString timeSpan(const QJsonObject& room);

// Downloads a picture once per address and keeps it for the process. Plain http is used
// for loopback hosts only; other addresses need https.
class ImageLoader : public QObject {
    Q_OBJECT
public:
    static ImageLoader& shared();
    static bool isAllowedUrl(const QUrl& url);
    // done runs on the main thread with the picture, or a null one on failure; it is
    // dropped when context goes first.
    void load(const QUrl& url, QObject* context, std::function<void(const QPixmap&)> done);

private:
    ImageLoader();
    QNetworkAccessManager* nam_ = nullptr;
    QHash<QString, QPixmap> cache_;
};

}  // namespace home
