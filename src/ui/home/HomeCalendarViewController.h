#pragma once
// The month calendar under the room form's date field: one month as a grid of day cells,
// previous / next month, the "%d年%d月" title and a button back to today. Days before today
// are never chosen. The shown year and month and the chosen day are one record for the
// whole process, so every calendar shows the same month.
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QSize>
#include <atomic>
#include <functional>

#include "ui/home/HomeViews.h"
#include "ui/toolkit/HoverButtons.h"

namespace home {
// The local time the room form, its calendar and its lists work from. Tests put a clock
// of their own in place; null restores the system clock.
QDateTime formNow();
void setFormClock(std::function<QDateTime()> clock);
// Local midnight of a day.
QDateTime localMidnight(const QDate& day);
}  // namespace home

class HomeCalendarSelect {
public:
    static HomeCalendarSelect& sharedManager();
    qint32 currentYear() const { return year_.load(); }
    void setCurrentYear(qint32 v) { year_.store(v); }
    qint32 currentMonth() const { return month_.load(); }
    void setCurrentMonth(qint32 v) { month_.store(v); }
    qint32 currentDay() const { return day_.load(); }
    void setCurrentDay(qint32 v) { day_.store(v); }

private:
    HomeCalendarSelect() = default;
    std::atomic<qint32> year_{0}, month_{0}, day_{0};
};

class HomeCalendarCollectionCell : public HomeLayerView {
    Q_OBJECT
public:
    explicit HomeCalendarCollectionCell(QWidget* parent = nullptr);
    QLabel* titleLabel() const { return titleLabel_; }
    HomeLayerView* bgView() const { return bgView_; }
    bool isEralierToday() const { return isEralierToday_; }
    QJsonObject representedObject() const { return entry_; }
    bool isSelected() const { return selected_; }
    QColor textColor() const;

    void reloadDataWithObject(const QJsonObject& entry);
    void setSelected(bool selected);
    void setEarlierNotToDay();
    static bool isToday(int year, int month, int day);
    static bool isEarlierToday(int year, int month, int day);

    toolkit::Block clicked;
    // An arrow key on the cell: the step through the grid (-1, +1, -7, +7).
    std::function<void(int step)> stepped;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void setTextColor(const QColor& c);
    QLabel* titleLabel_;
    HomeLayerView* bgView_;
    QJsonObject entry_;
    bool isEralierToday_ = false;
    bool selected_ = false;
};

class HomeCalendarViewController : public HomeLayerView {
    Q_OBJECT
public:
    static constexpr int kGridWidth = 210;
    static constexpr int kGridHeight = 150;
    static constexpr int kMinYear = 2000;
    static constexpr int kMaxYear = 2050;

    explicit HomeCalendarViewController(QWidget* parent = nullptr);

    std::function<void(const QDateTime& day)> selectTime;

    // The view is set up the first time it is shown (or here, for an owner that needs it
    // before); it then goes to today.
    void loadViewIfNeeded();
    bool isViewLoaded() const { return loaded_; }
    void viewDidLoad();

    // A click on a day chooses it (and reports it through selectTime), and so does the today
    // button, for today; loading and the month buttons only change the month shown.
    void backToToDayClick();
    void preMonthButtonClick();
    void nextMonthButtonClick();
    // Shows the current month with the chosen day marked when it is in it.
    void reloadDateData();
    // Shows the current month and chooses its day d (a click on a day of another month).
    void reloadDateDataWithDefaultSelected(int day);
    // Chooses day d of the shown month unless it lies before today.
    void selectCell(int day);
    void selectItemChanged(const QJsonObject& entry);
    // A click on the item at index (the collection view's selection report).
    void didSelectItemAtIndex(int index);
    // The owner's day: none (reSetTime), or a date whose month is then shown (setChooseDate).
    void reSetTime();
    void setChooseDate(const QDateTime& date);
    static QDateTime stringToDate(const QString& yyyyMMdd);
    // The 42 days of the six weeks from the Sunday on or before the 1st of the month.
    static QJsonArray monthGrid(int year, int month);
    void reloadDataWithDatemonth(int year, int month);

    qint32 currentYear() const { return HomeCalendarSelect::sharedManager().currentYear(); }
    void setCurrentYear(qint32 v) { HomeCalendarSelect::sharedManager().setCurrentYear(v); }
    qint32 currentMonth() const { return HomeCalendarSelect::sharedManager().currentMonth(); }
    void setCurrentMonth(qint32 v) { HomeCalendarSelect::sharedManager().setCurrentMonth(v); }
    qint32 currentDay() const { return HomeCalendarSelect::sharedManager().currentDay(); }
    void setCurrentDay(qint32 v) { HomeCalendarSelect::sharedManager().setCurrentDay(v); }

    // --- state and parts, for the owner and tests ------------------------------------------
    const QJsonArray& contentDataSouce() const { return contentDataSouce_; }
    QDateTime startDate() const { return startDate_; }
    QDateTime endDate() const { return endDate_; }
    QSize itemSize() const { return itemSize_; }
    QWidget* collectionView() const { return collectionView_; }
    HomeCalendarCollectionCell* cellAt(int index) const;
    int cellCount() const { return int(cells_.size()); }
    // The index the collection view holds as selected, -1 for none.
    int selectionIndex() const { return selection_; }
    // The one day that Tab stops at in the grid (the arrow keys walk the others): the chosen
    // day, else today, else the first day of the shown month that can be chosen; -1 for none.
    int keyboardIndex() const { return keyboardIndex_; }
    // Gives the focus to that day, as the keyboard does.
    void focusDay();
    // Moves the focus from the day at index by step through the grid, over the days that
    // cannot be chosen; it stays where it is at the edge of the grid.
    void stepFrom(int index, int step);

    ColorImageButton* lastMonthButton() const { return lastMonthButton_; }
    ColorImageButton* nextMonthButton() const { return nextMonthButton_; }
    QPushButton* todayButton() const { return todayButton_; }
    QLabel* titleMonth() const { return titleMonth_; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    void reloadCollection();
    void showMonthOf(const QDate& day);
    // Marks the cell of the chosen day (startDate) and no other.
    void markChosenDay();
    // Makes the day at index the grid's one Tab stop.
    void setKeyboardIndex(int index);
    int defaultKeyboardIndex() const;

    bool loaded_ = false;
    QJsonArray contentDataSouce_;
    QDateTime startDate_, endDate_;
    QSize itemSize_{30, 30};
    QWidget* collectionView_;
    QList<QPointer<HomeCalendarCollectionCell>> cells_;
    int selection_ = -1;
    int keyboardIndex_ = -1;
    ColorImageButton* lastMonthButton_;
    ColorImageButton* nextMonthButton_;
    QPushButton* todayButton_;
    QLabel* titleMonth_;
};
