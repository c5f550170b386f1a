#pragma once
// The drop-down list under the room form's start-time and duration fields: the half-hour
// start times of a day ("00:00" to "23:30", only those still ahead when the day is today)
// or the durations "30分钟" to "360分钟". A click reports the row's index in the full list.
#include <QDateTime>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <functional>

#include "ui/toolkit/Toolkit.h"

class QScrollArea;

// One text row with a hover colour (also used by the settings pages' device lists).
class HomeChooseHourCell : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 30;
    explicit HomeChooseHourCell(const QRect& frame, QWidget* parent = nullptr);
    QLabel* text() const { return text_; }
    QPushButton* cellBtn() const { return cellBtn_; }
    toolkit::Block CellButtonClick;
    void setContent(const QString& content) { text_->setText(content); }
    void buttonClick() { toolkit::call(CellButtonClick); }
    QColor backgroundColor() const { return background_; }
    void mouseEntered();
    void mouseExited();

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void setUI();
    QLabel* text_;
    QPushButton* cellBtn_;
    QColor background_ = Qt::white;
};

class HomeChooseHourView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 30;
    static constexpr int kMaxHeight = 280;

    explicit HomeChooseHourView(QWidget* parent = nullptr);
    static HomeChooseHourView* init(QWidget* parent = nullptr) { return new HomeChooseHourView(parent); }

    static QStringList startTimes();  // 48 rows
    static QStringList durations();   // 12 rows

    // 1: start times of selectDate; anything else: durations. Keeps the top edge where
    // the owner placed the list and sets its own height.
    void loadData(qint64 kind);

    qint64 viewType() const { return viewType_; }
    qint64 nowIndex() const { return nowIndex_; }
    const QStringList& dataArray() const { return dataArray_; }
    QDateTime selectDate() const { return selectDate_; }
    void setSelectDate(const QDateTime& d) { selectDate_ = d; }
    std::function<void(qint64 index, const QString& text)> didSelectedcell;

    QScrollArea* tableViewContent() const { return tableViewContent_; }
    QWidget* tableView() const { return tableView_; }
    HomeChooseHourCell* cellAtRow(int row) const;
    int rowCount() const { return int(rows_.size()); }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void setBaseShadowColor();
    void reloadTable();

    qint64 viewType_ = 0;
    qint64 nowIndex_ = 0;
    QStringList dataArray_;
    QDateTime selectDate_;
    QScrollArea* tableViewContent_ = nullptr;
    QWidget* tableView_ = nullptr;
    QList<QPointer<HomeChooseHourCell>> rows_;
};
