#pragma once
// The bar meter of the audio page: a row of rounded segments, the first ones lit.
// A value t lights t - 1 segments (so t = 1 lights none and a full meter never lights
// its last segment).
#include <QColor>
#include <QList>
#include <QWidget>

class HomeProgressSegment : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    QColor color() const { return color_; }
    void setColor(const QColor& c);
    int tag() const { return tag_; }
    void setTag(int t) { tag_ = t; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QColor color_;
    int tag_ = 0;
};

class HomeProgressView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFirstTag = 10000;

    explicit HomeProgressView(QWidget* parent = nullptr);

    QColor bgColor() const { return bgColor_; }
    void setBgColor(const QColor& c) { bgColor_ = c; }
    QColor thumbColor() const { return thumbColor_; }
    void setThumbColor(const QColor& c) { thumbColor_ = c; }
    int bgCount() const { return bgCount_; }
    int thumbCount() const { return thumbCount_; }

    void setProgressBgCount(int n);
    void setthumbCount(int t);

    // Segment i (tag 10000 + i), or null.
    HomeProgressSegment* segmentWithTag(int tag) const;
    QList<HomeProgressSegment*> segments() const;
    int litSegments() const;

private:
    QColor bgColor_, thumbColor_;
    int bgCount_ = 0;
    int thumbCount_ = 0;
};
