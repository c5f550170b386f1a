// The room form offscreen with a fixed clock: the month calendar's grid, navigation and
// choices, the start-time and duration lists, the form's defaults, picks and checks.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QTest>

#include "services/HalvoManager.h"
#include "ui/home/HalvoCreatRoomView.h"
#include "ui/home/HomeCalendarViewController.h"
#include "ui/home/HomeChooseHourView.h"

#include "FormTestSupport.h"

using namespace form_test;

namespace {

// The expected values below rest on this date: March 2026 begins on a Sunday, so the 18th is cell
// 17 of the month grid, and the form tests spell out its weekday. Moving it means reworking those
// indexes and texts.
const QDate kToday(2026, 3, 18);  // a Wednesday
QDateTime at(const QDate& d, int h, int m) { return QDateTime(d, QTime(h, m)); }
// Picks are compared as the start of a day, so the clock's time of day must not leak into what a
// calendar reports.
QDateTime midnight(int y, int m, int d) { return QDate(y, m, d).startOfDay(); }

// The point is in the widget's own coordinates, so the click lands in its middle wherever the
// widget stands in its parent.
void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }
// Check boxes take clicks on their box and title only.
void clickBox(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(8, w->height() / 2)); }

QColor bg(HomeCalendarCollectionCell* c) { return c->bgView()->layerLook().backgroundColor; }

// --- calendar ----------------------------------------------------------------------------------

TEST(HomeCalendar, MonthGridHasSixWeeksFromSundayAndShowsFiveWhenTheLastIsAllNextMonth) {
    // cells and itemHeight describe what the calendar shows for the month; first is the day
    // expected in the grid's first cell, which may belong to the month before.
    struct Case {
        int year, month;
        int cells, itemHeight;
        QDate first;
    };
    // Days before the 1st plus the month's length decide the row count: August 2026 has 6 + 31 =
    // 37 days to place and needs six weeks, while March has 0 + 31 and fits in five.
    const Case cases[] = {
        {2026, 2, 35, 30, QDate(2026, 2, 1)},   // 28 days from a Sunday: four weeks and one of March
        {2026, 8, 42, 25, QDate(2026, 7, 26)},  // 31 days from a Saturday: six weeks
        {2026, 3, 35, 30, QDate(2026, 3, 1)},
        {2026, 5, 42, 25, QDate(2026, 4, 26)},  // 31 days from a Friday
        {2028, 1, 42, 25, QDate(2027, 12, 26)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1-%2").arg(c.year).arg(c.month).toStdString());
        const QJsonArray grid = HomeCalendarViewController::monthGrid(c.year, c.month);
        // The raw grid keeps all 42 entries in each case; dropping the sixth week is left to the
        // calendar's data source, checked further down.
        ASSERT_EQ(grid.size(), 42);
        // d walks on one day per entry, so a gap, a repeat or a wrong turn of month or year shows
        // at the first entry it touches.
        QDate d = c.first;
        for (const QJsonValue& v : grid) {
            EXPECT_EQ(v[QStringLiteral("year")].toInt(), d.year());
            EXPECT_EQ(v[QStringLiteral("month")].toInt(), d.month());
            EXPECT_EQ(v[QStringLiteral("day")].toInt(), d.day());
            d = d.addDays(1);
        }
        // QDate counts Monday as 1, so 7 is Sunday. This checks the table's own first days.
        EXPECT_EQ(c.first.dayOfWeek(), 7);
        HomeCalendarViewController cal;
        cal.reloadDataWithDatemonth(c.year, c.month);
        EXPECT_EQ(cal.contentDataSouce().size(), c.cells);
        EXPECT_EQ(cal.itemSize(), QSize(30, c.itemHeight));
        // Both layouts fill the same height: 35 / 7 * 30 = 150 and 42 / 7 * 25 = 150. A change to
        // one item height needs a matching change to the other.
        EXPECT_EQ(c.cells / 7 * c.itemHeight, HomeCalendarViewController::kGridHeight);
    }
}

// The cell of a day, when the grid shows it.
HomeCalendarCollectionCell* cellOf(const HomeCalendarViewController& cal, const QDate& day) {
    // Year, month and day are all compared because a grid also holds days of the neighbouring
    // months: March 2026 shows a "2" at index 1 and another, for April, at index 32. A day outside
    // the grid gives nullptr, so callers assert before they use the result.
    for (int i = 0; i < cal.cellCount(); ++i) {
        const QJsonObject e = cal.cellAt(i)->representedObject();
        if (e.value("year").toInt() == day.year() && e.value("month").toInt() == day.month() &&
            e.value("day").toInt() == day.day())
            return cal.cellAt(i);
    }
    return nullptr;
}
// Returns every marked index, not just the first, so that comparing with a one-element list also
// catches an old mark that was left behind.
QList<int> markedCells(const HomeCalendarViewController& cal) {
    QList<int> out;
    for (int i = 0; i < cal.cellCount(); ++i)
        if (cal.cellAt(i)->isSelected()) out << i;
    return out;
}

TEST(HomeCalendar, OnlyAClickOnADayFromTodayOnOrOnTodayChoosesIt) {
    // The clock is fixed before the calendar is made, since today decides both the month that is
    // loaded and which days count as past.
    FixedClock clock(at(kToday, 14, 10));
    HomeCalendarViewController cal;
    QList<QDateTime> reports;
    // Set before show(), so that a report made while the view loads would be recorded too.
    cal.selectTime = [&](const QDateTime& d) { reports << d; };
    cal.show();
    // Loading shows today's month and chooses nothing.
    EXPECT_TRUE(reports.isEmpty());
    EXPECT_EQ(cal.titleMonth()->text(), QStringLiteral("2026年3月"));
    ASSERT_EQ(cal.cellCount(), 35);
    EXPECT_TRUE(markedCells(cal).isEmpty());
    EXPECT_EQ(cal.selectionIndex(), -1);

    HomeCalendarCollectionCell* today = cal.cellAt(17);  // March 2026 begins on a Sunday
    EXPECT_EQ(today->titleLabel()->text(), QStringLiteral("18"));
    EXPECT_EQ(today->textColor(), QColor(51, 51, 51));
    // Index n is March n + 1 in this grid, so 19 is the 20th and, below, 9 is the 10th.
    HomeCalendarCollectionCell* future = cal.cellAt(19);
    EXPECT_EQ(future->textColor(), QColor(51, 51, 51));
    HomeCalendarCollectionCell* past = cal.cellAt(9);
    EXPECT_TRUE(past->isEralierToday());
    EXPECT_EQ(past->textColor(), QColor(160, 160, 173));

    click(future);
    ASSERT_EQ(reports.size(), 1);
    // The report carries the start of the day although the clock stands at 14:10.
    EXPECT_EQ(reports.back(), midnight(2026, 3, 20));
    EXPECT_TRUE(future->isSelected());
    EXPECT_EQ(future->textColor(), QColor(Qt::white));
    EXPECT_EQ(bg(future), QColor(0, 122, 255));
    EXPECT_EQ(cal.startDate(), midnight(2026, 3, 20));
    EXPECT_EQ(cal.selectionIndex(), 19);
    saveShot(&cal, QStringLiteral("calendar"));

    // A day before today is refused and the chosen day stays marked.
    click(past);
    EXPECT_EQ(reports.size(), 1);
    EXPECT_FALSE(past->isSelected());
    EXPECT_EQ(bg(past), QColor(Qt::white));
    EXPECT_EQ(markedCells(cal), QList<int>{19});

    click(today);
    ASSERT_EQ(reports.size(), 2);
    EXPECT_EQ(reports.back(), midnight(2026, 3, 18));
    EXPECT_EQ(markedCells(cal), QList<int>{17});

    // A trailing day moves to its month with that day chosen.
    HomeCalendarCollectionCell* trailing = cal.cellAt(32);
    EXPECT_EQ(trailing->titleLabel()->text(), QStringLiteral("2"));
    EXPECT_EQ(trailing->textColor(), QColor(160, 160, 173));
    // March 31 is at index 30, so index 32 is April 2. The click has to do two things: choose the
    // day and change the month.
    click(trailing);
    QApplication::processEvents();
    ASSERT_EQ(reports.size(), 3);
    EXPECT_EQ(reports.back(), midnight(2026, 4, 2));
    EXPECT_EQ(cal.titleMonth()->text(), QStringLiteral("2026年4月"));
    EXPECT_EQ(cal.currentDay(), 2);
    // The cell is looked up again through selectionIndex() because the grid has changed: April
    // 2026 begins on a Wednesday, which puts the 2nd at index 4 and no longer at 32.
    ASSERT_NE(cal.cellAt(cal.selectionIndex()), nullptr);
    EXPECT_EQ(cal.cellAt(cal.selectionIndex())->titleLabel()->text(), QStringLiteral("2"));

    // Moving through the months chooses nothing; the mark follows the chosen day and shows
    // only where it is.
    cal.preMonthButtonClick();
    EXPECT_EQ(cal.titleMonth()->text(), QStringLiteral("2026年3月"));
    EXPECT_EQ(markedCells(cal), QList<int>{32});  // April 2 trails March
    cal.preMonthButtonClick();
    // February's 35 cells end on March 7, so April 2 has no cell here and nothing may be marked.
    // The choice itself is kept, as the way back to April shows.
    EXPECT_TRUE(markedCells(cal).isEmpty());
    click(cal.nextMonthButton());
    click(cal.nextMonthButton());
    ASSERT_NE(cellOf(cal, QDate(2026, 4, 2)), nullptr);
    EXPECT_TRUE(cellOf(cal, QDate(2026, 4, 2))->isSelected());
    // Still the three reports from the clicks on days: four month changes have added none.
    EXPECT_EQ(reports.size(), 3);
    EXPECT_EQ(cal.startDate(), midnight(2026, 4, 2));
    // "今天" is a pick: today, in today's month.
    click(cal.todayButton());
    EXPECT_EQ(cal.titleMonth()->text(), QStringLiteral("2026年3月"));
    ASSERT_EQ(reports.size(), 4);
    EXPECT_EQ(reports.back(), midnight(2026, 3, 18));
    EXPECT_EQ(cal.startDate(), midnight(2026, 3, 18));
    EXPECT_EQ(markedCells(cal), QList<int>{17});
}

TEST(HomeCalendar, OneDayIsTheTabStopAndTheArrowKeysWalkTheDaysThatCanBeChosen) {
    FixedClock clock(at(kToday, 14, 10));
    HomeCalendarViewController cal;
    QList<QDateTime> reports;
    cal.selectTime = [&](const QDateTime& d) { reports << d; };
    cal.show();
    ASSERT_EQ(cal.cellCount(), 35);
    // Collects each cell whose focus policy includes the Tab key. The result must hold one index,
    // so that Tab enters the grid at a single day and the arrow keys do the rest.
    const auto tabStops = [&cal] {
        QList<int> out;
        for (int i = 0; i < cal.cellCount(); ++i)
            if (cal.cellAt(i)->focusPolicy() & Qt::TabFocus) out << i;
        return out;
    };
    // Nothing chosen: today (the 18th, index 17) is the one stop.
    EXPECT_EQ(tabStops(), QList<int>{17});
    // to is the index expected to hold the keyboard after the key, which equals the index before
    // it when the move is refused.
    struct Step {
        Qt::Key key;
        int to;
    };
    // Left and Right move by 1, Up and Down by 7. From 17, Up would reach 10 or 3, both before
    // today, so it stays. From 32, Down would reach 39, past the last index 34. The steps build on
    // each other, so their order matters.
    const Step steps[] = {
        {Qt::Key_Left, 17},   // the 17th is past
        {Qt::Key_Up, 17},     // so are the 11th and the 4th
        {Qt::Key_Right, 18},
        {Qt::Key_Down, 25},
        {Qt::Key_Down, 32},
        {Qt::Key_Down, 32},   // the grid's last week
        {Qt::Key_Right, 33},
        {Qt::Key_Up, 26},
    };
    for (const Step& s : steps) {
        // The key goes to the cell that holds the keyboard at that moment, as it would for a user,
        // and the tab stop has to move along with it.
        QTest::keyClick(cal.cellAt(cal.keyboardIndex()), s.key);
        EXPECT_EQ(cal.keyboardIndex(), s.to) << "key " << int(s.key);
        EXPECT_EQ(tabStops(), QList<int>{s.to});
    }
    EXPECT_TRUE(reports.isEmpty()) << "walking chose a day";
    // The last step left the keyboard on 26, which is March 27. Return makes the choice that
    // walking did not.
    QTest::keyClick(cal.cellAt(26), Qt::Key_Return);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports.back(), midnight(2026, 3, 27));
    EXPECT_EQ(tabStops(), QList<int>{26});
}

TEST(HomeCalendar, MonthButtonsMoveWithoutChoosingAndStopAtTheBounds) {
    FixedClock clock(at(kToday, 9, 0));
    HomeCalendarViewController cal;
    QList<QDateTime> reports;
    cal.selectTime = [&](const QDateTime& d) { reports << d; };
    cal.loadViewIfNeeded();

    cal.nextMonthButtonClick();
    EXPECT_EQ(cal.titleMonth()->text(), QStringLiteral("2026年4月"));
    click(cal.lastMonthButton());
    EXPECT_EQ(cal.titleMonth()->text(), QStringLiteral("2026年3月"));
    cal.preMonthButtonClick();
    EXPECT_EQ(cal.titleMonth()->text(), QStringLiteral("2026年2月"));

    // December to January across a year.
    cal.setCurrentYear(2026);
    cal.setCurrentMonth(12);
    cal.nextMonthButtonClick();
    EXPECT_EQ(cal.titleMonth()->text(), QStringLiteral("2027年1月"));

    // The first and last month the calendar may show, with the direction that would leave the
    // range.
    struct Bound {
        int year, month;
        bool next;
    };
    for (const Bound b : {Bound{2000, 1, false}, Bound{2050, 12, true}}) {
        cal.setCurrentYear(b.year);
        cal.setCurrentMonth(b.month);
        // Read after the setters and before the step, so the comparison below judges the step
        // alone.
        const QString title = cal.titleMonth()->text();
        b.next ? cal.nextMonthButtonClick() : cal.preMonthButtonClick();
        EXPECT_EQ(cal.currentYear(), b.year);
        EXPECT_EQ(cal.currentMonth(), b.month);
        EXPECT_EQ(cal.titleMonth()->text(), title);  // nothing reloaded
    }
    EXPECT_TRUE(reports.isEmpty());
}

TEST(HomeCalendar, OpensOnTheDayItIsHandedAndMarksIt) {
    FixedClock clock(at(kToday, 9, 0));
    // 14 days after March 18 is April 1. That day also trails March's grid, so the title has to be
    // checked as well as the mark to prove that April was opened.
    const QDate weekAhead = kToday.addDays(14);  // in April
    // The day may arrive before or after the view has loaded. If it comes first, the load
    // triggered by show() must not put today's month in its place.
    for (bool loadFirst : {false, true}) {
        SCOPED_TRACE(loadFirst ? "handed in after loading" : "handed in before loading");
        HomeCalendarViewController cal;
        QList<QDateTime> reports;
        cal.selectTime = [&](const QDateTime& d) { reports << d; };
        if (loadFirst) cal.loadViewIfNeeded();
        cal.reSetTime();
        cal.setChooseDate(weekAhead.startOfDay());
        cal.show();
        EXPECT_EQ(cal.titleMonth()->text(), QStringLiteral("2026年4月"));
        ASSERT_NE(cellOf(cal, weekAhead), nullptr);
        EXPECT_TRUE(cellOf(cal, weekAhead)->isSelected());
        // Exactly one mark: neither today nor an earlier choice may stay marked beside the day
        // handed in.
        EXPECT_EQ(markedCells(cal).size(), 1);
        EXPECT_EQ(cal.startDate(), weekAhead.startOfDay());
        EXPECT_TRUE(reports.isEmpty());
    }
}

TEST(HomeCalendar, EveryCalendarShowsTheSharedMonth) {
    FixedClock clock(at(kToday, 9, 0));
    HomeCalendarViewController first;
    first.loadViewIfNeeded();
    first.nextMonthButtonClick();
    // This calendar has not loaded its view yet, but takes the month that the first one moved to,
    // because the month is shared and not kept per calendar.
    HomeCalendarViewController second;
    second.reloadDateData();
    EXPECT_EQ(second.titleMonth()->text(), QStringLiteral("2026年4月"));
    // A calendar whose view loads starts again from today, for all of them.
    second.loadViewIfNeeded();
    // Read through the first calendar on purpose: it was on April, and only the load of the second
    // one has put the month back to March.
    EXPECT_EQ(first.currentMonth(), 3);
}

// --- start-time and duration lists ------------------------------------------------------------

TEST(HomeChooseHour, ListsTheirRowsAndSizeThemselvesUnderTheirTopEdge) {
    // rows is the number of entries left in the list, height what the list gives itself for them,
    // and nowIndex the first half-hour slot of the day that may still be chosen.
    struct Case {
        QDateTime now;
        QDate day;
        qint64 kind;
        QStringList first;  // leading rows expected
        int rows, height;
        qint64 nowIndex;
    };
    const QDate tomorrow = kToday.addDays(1);
    // A slot is half an hour, counted from 00:00, and nowIndex is the current slot plus 2. At
    // 10:15 that is 20 + 2 = 22, so 48 - 22 = 26 rows remain, from 11:00 on. From 23:00 the index
    // reaches 48 or 49 and no row is left. Heights are 30 a row up to 280: 2 rows give 60, 12 rows
    // would need 360 and get 280.
    const Case cases[] = {
        {at(kToday, 14, 10), tomorrow, 1, {QStringLiteral("00:00"), QStringLiteral("00:30")}, 48, 280, 0},
        {at(kToday, 14, 10), tomorrow, 2, {QStringLiteral("30分钟"), QStringLiteral("60分钟")}, 12, 280, 0},
        {at(kToday, 10, 15), kToday, 1, {QStringLiteral("11:00")}, 26, 280, 22},
        {at(kToday, 10, 45), kToday, 1, {QStringLiteral("11:30")}, 25, 280, 23},
        {at(kToday, 22, 10), kToday, 1, {QStringLiteral("23:00"), QStringLiteral("23:30")}, 2, 60, 46},
        {at(kToday, 23, 0), kToday, 1, {}, 0, 0, 48},
        {at(kToday, 23, 50), kToday, 1, {}, 0, 0, 49},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.now.toString(QStringLiteral("HH:mm")).toStdString() + " kind " + std::to_string(c.kind));
        FixedClock clock(c.now);
        QWidget host;
        host.resize(400, 600);
        auto* list = HomeChooseHourView::init(&host);
        // The height of 10 is a throwaway: loadData must replace it and leave position and width
        // as they were set here.
        list->setGeometry(20, 100, 150, 10);
        // The day has to be set before loadData, which trims the start times for today but not for
        // tomorrow.
        list->setSelectDate(c.day.startOfDay());
        list->loadData(c.kind);
        EXPECT_EQ(list->rowCount(), c.rows);
        EXPECT_EQ(list->dataArray().size(), c.rows);
        EXPECT_EQ(list->nowIndex(), c.nowIndex);
        EXPECT_EQ(list->geometry(), QRect(20, 100, 150, c.height));
        EXPECT_EQ(list->tableViewContent()->geometry(), QRect(0, 0, 150, c.height));
        for (int i = 0; i < c.first.size(); ++i) EXPECT_EQ(list->cellAtRow(i)->text()->text(), c.first[i]);
        if (c.rows == 48) {
            EXPECT_EQ(list->cellAtRow(47)->text()->text(), QStringLiteral("23:30"));
        }
        if (c.kind == 2) {
            // Twelve durations in steps of 30 minutes: row 11 is 12 * 30 = 360.
            EXPECT_EQ(list->cellAtRow(11)->text()->text(), QStringLiteral("360分钟"));
        }
    }
}

TEST(HomeChooseHour, RowsReportTheirIndexInTheFullListAndShowTheHoverColour) {
    FixedClock clock(at(kToday, 22, 10));
    QWidget host;
    host.resize(400, 600);
    auto* list = HomeChooseHourView::init(&host);
    list->setGeometry(20, 100, 150, 0);
    QList<QPair<qint64, QString>> picks;
    list->didSelectedcell = [&](qint64 i, const QString& t) { picks.append({i, t}); };
    list->setSelectDate(kToday.startOfDay());
    list->loadData(1);
    host.show();
    ASSERT_EQ(list->rowCount(), 2);
    click(list->cellAtRow(1)->cellBtn());
    ASSERT_EQ(picks.size(), 1);
    // Row 1 of the trimmed list is reported as 46 + 1 = 47, its slot in the full day, so the
    // receiver needs no knowledge of what was cut off.
    EXPECT_EQ(picks[0].first, 47);
    EXPECT_EQ(picks[0].second, QStringLiteral("23:30"));

    // The same list is loaded again as durations. The offset of 46 from the start times must not
    // carry over, hence index 0 for the first row.
    list->loadData(2);
    click(list->cellAtRow(0)->cellBtn());
    ASSERT_EQ(picks.size(), 2);
    EXPECT_EQ(picks[1].first, 0);
    EXPECT_EQ(picks[1].second, QStringLiteral("30分钟"));

    HomeChooseHourCell* row = list->cellAtRow(2);
    // The events are sent straight to the row, so the result doesn't depend on where the real
    // pointer is, and sendEvent returns after they are handled.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(row, &enter);
    EXPECT_EQ(row->backgroundColor(), QColor(248, 248, 248));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(row, &leave);
    EXPECT_EQ(row->backgroundColor(), QColor(Qt::white));
    saveShot(list, QStringLiteral("duration-list"));
}

// --- the form ----------------------------------------------------------------------------------

class RoomForm : public ::testing::Test {
protected:
    // The manager is shared by the whole program and holds only a pointer to this fixture's
    // recorder, so TearDown has to take it back before the recorder is destroyed.
    void SetUp() override {
        HalvoManager::sharedManager().setAlertPresenter(&alerts);
        host.resize(375, 600);
    }
    void TearDown() override { HalvoManager::sharedManager().setAlertPresenter(nullptr); }
    // Gives a form that is shown but not prepared: a test calls reSetView for a new room or
    // setRoomInfo for an existing one, or leaves both out to check the bare form.
    HalvoCreatRoomView* makeForm() {
        auto* f = HalvoCreatRoomView::init(&host);
        f->move(0, 0);
        f->show();
        host.show();
        return f;
    }
    QString submitAndWaitForAlert(HalvoCreatRoomView* f) {
        // The count is taken before the click, so an alert counts whether it comes during the
        // click or later. If none comes, the empty string returned matches no expected message.
        const qsizetype n = alerts.messages.size();
        click(f->creatBtn());
        return alerts.waitForMore(n) ? alerts.last() : QString();
    }
    // Builds a record with its times in milliseconds since the epoch, held as doubles as JSON
    // numbers are, and the playback option as 1 or 0. Negative minutes are allowed and put the end
    // before the beginning.
    static QJsonObject room(qint64 id, const QString& name, const QDateTime& begin, int minutes, bool playBack) {
        return QJsonObject{{QStringLiteral("id"), id},
                           {QStringLiteral("name"), name},
                           {QStringLiteral("beginTime"), double(begin.toMSecsSinceEpoch())},
                           {QStringLiteral("endTime"), double(begin.addSecs(minutes * 60).toMSecsSinceEpoch())},
                           {QStringLiteral("openPlayBack"), playBack ? 1 : 0}};
    }
    RecordingAlerts alerts;
    QWidget host;
};

TEST_F(RoomForm, ProposesTheHalfHourSlotOfAnHourFromNowAndTwoHours) {
    struct Case {
        QTime now;
        QDate day;
        QString start;
        qint64 startHour;
    };
    // The proposed slot is the current one plus 2: 14:40 is slot 29, so 31, which is 15:30. At
    // 23:20 the sum is 46 + 2 = 48, past the last slot 47, so the proposal becomes slot 0 of the
    // next day.
    const Case cases[] = {
        {QTime(14, 10), kToday, QStringLiteral("15:00"), 30},
        {QTime(14, 40), kToday, QStringLiteral("15:30"), 31},
        {QTime(8, 59), kToday, QStringLiteral("09:30"), 19},
        {QTime(23, 20), kToday.addDays(1), QStringLiteral("00:00"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.now.toString().toStdString());
        FixedClock clock(QDateTime(kToday, c.now));
        auto* f = makeForm();
        f->reSetView();
        EXPECT_EQ(f->isChangeRoom(), 0);
        EXPECT_EQ(f->startDate(), c.day.startOfDay());
        EXPECT_EQ(f->startHour(), c.startHour);
        // The proposed start is shown as a placeholder with the text left empty, while startHour()
        // already holds the slot. The duration differs: it is set as real text.
        EXPECT_EQ(f->startPickerHourField()->placeholderText(), c.start);
        EXPECT_TRUE(f->startPickerHourField()->text().isEmpty());
        EXPECT_EQ(f->startPickerField()->placeholderText(),
                  c.day.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" | ") +
                      (c.day == kToday ? QStringLiteral("星期三") : QStringLiteral("星期四")));
        EXPECT_EQ(f->stopPickerField()->text(), QStringLiteral("120分钟"));
        // Durations are counted in half hours, so 120 minutes is 4.
        EXPECT_EQ(f->stopHour(), 4);
        EXPECT_EQ(f->creatBtn()->attributedTitle(), QStringLiteral("预约"));
        // The paler blue stands for a form whose title is still empty.
        EXPECT_EQ(f->creatBtn()->layerLook().backgroundColor, QColor(102, 175, 255));
        if (c.now == QTime(14, 10)) saveShot(f, QStringLiteral("create-form"));
        delete f;
    }
}

TEST_F(RoomForm, TitleColoursTheButtonAndTheOptionsExcludeEachOther) {
    FixedClock clock(at(kToday, 14, 10));
    auto* f = makeForm();
    f->reSetView();
    f->roomNameField()->setFocus();
    // Typed as key presses, so the button's colour has to follow the edits themselves and go back
    // once the title is empty again.
    QTest::keyClicks(f->roomNameField(), QStringLiteral("a"));
    EXPECT_EQ(f->creatBtn()->layerLook().backgroundColor, QColor(0, 122, 255));
    QTest::keyClick(f->roomNameField(), Qt::Key_Backspace);
    EXPECT_EQ(f->creatBtn()->layerLook().backgroundColor, QColor(102, 175, 255));

    // "视频同步到观看端" is one choice of two options, "关闭" until "开启" is chosen.
    EXPECT_EQ(f->joinSetting()->text(), QStringLiteral("视频同步到观看端"));
    EXPECT_EQ(f->bottomStart()->property("titleColor").value<QColor>(), QColor(104, 110, 118));
    EXPECT_FALSE(f->bottomStart()->isChecked());
    EXPECT_TRUE(f->bottomClose()->isChecked());
    struct Press {
        QAbstractButton* button;
        bool startOn;
    };
    // Each option is pressed twice in a row: a second press on the chosen one must not switch it
    // off, or neither would be chosen.
    for (const Press& p : {Press{f->bottomStart(), true}, Press{f->bottomStart(), true}, Press{f->bottomClose(), false},
                           Press{f->bottomClose(), false}}) {
        clickBox(p.button);
        EXPECT_EQ(f->bottomStart()->isChecked(), p.startOn);
        EXPECT_EQ(f->bottomClose()->isChecked(), !p.startOn);
    }
}

TEST_F(RoomForm, DropDownButtonsToggleTheListUnderTheirFieldAndPicksSetTheSlots) {
    FixedClock clock(at(kToday, 14, 10));
    auto* f = makeForm();
    f->reSetView();
    click(f->startHourButton());
    HomeChooseHourView* list = f->chooseHourView();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(list->viewType(), 1);
    const QRect field = f->startPickerHourField()->geometry();
    // QRect::bottom() is the last row inside the rectangle, so + 1 gives the edge below the field
    // and + 6 is the gap. Slots 30 to 47 make 18 rows, enough to reach the full height of 280.
    EXPECT_EQ(list->geometry(), QRect(field.x(), field.bottom() + 1 + 6, field.width(), 280));
    // Today at 14:10 the list starts at 15:00: its first row is slot 30.
    EXPECT_EQ(list->cellAtRow(0)->text()->text(), QStringLiteral("15:00"));
    saveShot(f, QStringLiteral("start-time-list"));
    click(f->startHourButton());
    EXPECT_TRUE(list->isHidden());

    click(f->startHourButton());
    click(list->cellAtRow(0)->cellBtn());
    EXPECT_EQ(f->startHour(), 30);
    EXPECT_EQ(f->startPickerHourField()->text(), QStringLiteral("15:00"));
    EXPECT_TRUE(list->isHidden());

    click(f->startHourButton());
    // A button closes the list only when the list is open for that same button. With the other
    // kind open, it reloads the list and moves it under its own field.
    click(f->stopHourButton());  // the other kind: shown again as durations
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(list->viewType(), 2);
    EXPECT_EQ(list->x(), f->stopPickerField()->x());
    click(list->cellAtRow(0)->cellBtn());
    // Durations count from 1, not 0: row 0 is one half hour. Start times use the row's slot as it
    // is.
    EXPECT_EQ(f->stopHour(), 1);
    EXPECT_EQ(f->stopPickerField()->text(), QStringLiteral("30分钟"));

    // A click on the background hides the list and rests the title's border.
    click(f->stopHourButton());
    EXPECT_TRUE(list->isVisible());
    // Selected by hand first, so that the click on the background has something to clear.
    f->roomNameField()->setIsSelect(true);
    QTest::mouseClick(f, Qt::LeftButton, {}, QPoint(200, 450));
    EXPECT_TRUE(list->isHidden());
    EXPECT_FALSE(f->roomNameField()->isSelect());
    EXPECT_EQ(HalvoCreatRoomView::fieldBorderColor(f->roomNameField()), QColor(228, 229, 231));
}

TEST_F(RoomForm, CalendarSetsTheDateFieldAndAPastStartIsRefused) {
    // At 23:20 no start is left today, so the form proposes tomorrow. That gives the full list and
    // lets an early hour be picked before the day is changed back.
    FixedClock clock(at(kToday, 23, 20));
    auto* f = makeForm();
    f->reSetView();
    ASSERT_EQ(f->startDate(), kToday.addDays(1).startOfDay());
    f->roomNameField()->setText(QStringLiteral("周会"));
    // The full list for tomorrow: 09:00 is row 18.
    click(f->startHourButton());
    click(f->chooseHourView()->cellAtRow(18)->cellBtn());
    EXPECT_EQ(f->startHour(), 18);

    click(f->startTimeButton());
    ASSERT_NE(f->firstPopover(), nullptr);
    EXPECT_TRUE(f->firstPopover()->isVisible());
    // It opens on the form's day, marked, and changes nothing until a day is clicked.
    HomeCalendarViewController* cal = f->chooseTimeView();
    EXPECT_TRUE(f->startPickerField()->text().isEmpty());
    EXPECT_EQ(f->startDate(), kToday.addDays(1).startOfDay());
    ASSERT_NE(cellOf(*cal, kToday.addDays(1)), nullptr);
    EXPECT_TRUE(cellOf(*cal, kToday.addDays(1))->isSelected());
    saveShot(f->firstPopover(), QStringLiteral("calendar-popover"));
    // Forward and back again: browsing must leave the field and the date alone, and March has to
    // be showing for the click on today below.
    cal->nextMonthButtonClick();
    cal->preMonthButtonClick();
    EXPECT_TRUE(f->startPickerField()->text().isEmpty());
    EXPECT_EQ(f->startDate(), kToday.addDays(1).startOfDay());

    // The day changes to today while slot 18, 09:00, stays chosen. At 23:20 that start has passed,
    // which is what the submit below must refuse.
    click(cellOf(*cal, kToday));
    EXPECT_EQ(f->startPickerField()->text(), QStringLiteral("2026-03-18 | 星期三"));
    EXPECT_EQ(f->startDate(), kToday.startOfDay());
    // A pick closes the calendar, which covered the fields under the date.
    EXPECT_FALSE(f->firstPopover()->isVisible());

    EXPECT_EQ(submitAndWaitForAlert(f), QStringLiteral("互动开始时间不得早于当前时间"));
    // The form keeps what was picked.
    EXPECT_EQ(f->roomNameField()->text(), QStringLiteral("周会"));
    EXPECT_EQ(f->startHour(), 18);
}

TEST_F(RoomForm, ChecksComeInOrderAndEachShowsItsAlert) {
    FixedClock clock(at(kToday, 14, 10));
    {
        // An empty title is reported first, even in a form never prepared.
        auto* f = makeForm();
        EXPECT_EQ(submitAndWaitForAlert(f), QStringLiteral("请输入互动标题"));
        // Return submits as the button does.
        f->roomNameField()->setFocus();
        // Counted again for the Return key, because the text is the same as the last alert's and
        // only a new entry proves that the key submitted.
        const qsizetype n = alerts.messages.size();
        QTest::keyClick(f->roomNameField(), Qt::Key_Return);
        ASSERT_TRUE(alerts.waitForMore(n));
        EXPECT_EQ(alerts.last(), QStringLiteral("请输入互动标题"));
        // With a title in place the next check gets its turn. The form was not prepared, so it has
        // no start yet.
        f->roomNameField()->setText(QStringLiteral("x"));
        EXPECT_EQ(submitAndWaitForAlert(f), QStringLiteral("请选择互动开始时间"));
        delete f;
    }
    {
        // A record whose end lies before its begin has no duration of its own.
        auto* f = makeForm();
        // Begins at 16:00 and ends at 14:30. Title and start pass, since 16:00 is after the
        // clock's 14:10, so the alert can only come from the duration check.
        f->setRoomInfo(room(100002, QStringLiteral("坏记录"), at(kToday, 16, 0), -90, false));
        EXPECT_EQ(submitAndWaitForAlert(f), QStringLiteral("请选择互动时长"));
        delete f;
    }

}

TEST_F(RoomForm, EditModeIsPrefilledFromTheRecord) {
    FixedClock clock(at(kToday, 14, 10));
    auto* f = makeForm();
    f->setRoomInfo(room(100003, QStringLiteral("下周规划"), at(kToday.addDays(7), 10, 0), 45, true));
    EXPECT_EQ(f->isChangeRoom(), 1);
    EXPECT_EQ(f->roomId(), 100003);
    EXPECT_EQ(f->roomNameField()->text(), QStringLiteral("下周规划"));
    EXPECT_EQ(f->stopPickerField()->text(), QStringLiteral("45分钟"));
    // 45 minutes is no multiple of the half hour: the slot count is rounded down to 1, while the
    // field's text and stopDate() keep the exact length.
    EXPECT_EQ(f->stopHour(), 1);
    EXPECT_EQ(f->stopDate(), at(kToday.addDays(7), 10, 45));
    // The room's own day and start are shown and kept.
    EXPECT_EQ(f->startDate(), kToday.addDays(7).startOfDay());
    // 10:00 is slot 20.
    EXPECT_EQ(f->startHour(), 20);
    // As values, not in the placeholder's grey.
    EXPECT_TRUE(f->startPickerField()->text().startsWith(kToday.addDays(7).toString("yyyy-MM-dd")));
    EXPECT_EQ(f->startPickerHourField()->text(), QStringLiteral("10:00"));
    EXPECT_TRUE(f->bottomStart()->isChecked());
    EXPECT_FALSE(f->bottomClose()->isChecked());
    EXPECT_EQ(f->creatBtn()->attributedTitle(), QStringLiteral("修改"));
    EXPECT_EQ(f->creatBtn()->layerLook().backgroundColor, QColor(0, 122, 255));
    // The border is polled for, as its colour need not have changed by the time setRoomInfo
    // returns.
    EXPECT_TRUE(hvtest::waitUntil(
        [&] { return HalvoCreatRoomView::fieldBorderColor(f->roomNameField()) == QColor(0, 122, 255); }, 10000));
    saveShot(f, QStringLiteral("edit-form"));

    int backs = 0;
    // The close button only calls this handler, once per click; the form stays visible until its
    // owner acts.
    f->BackButtonClick = [&] { ++backs; };
    click(f->closeBtn());
    EXPECT_EQ(backs, 1);
    EXPECT_TRUE(f->isVisible());  // the owner hides it
}

TEST_F(RoomForm, FieldsLightUpWhilePointedAtAndTheTitleKeepsItWhileEdited) {
    FixedClock clock(at(kToday, 14, 10));
    auto* f = makeForm();
    f->reSetView();
    CustomTextField* date = f->startPickerField();
    EXPECT_EQ(HalvoCreatRoomView::fieldBorderColor(date), QColor(228, 229, 231));
    // The field's handlers are called directly, so hovering is tested without a real pointer.
    toolkit::call(date->mouseEntered);
    EXPECT_TRUE(hvtest::waitUntil([&] { return HalvoCreatRoomView::fieldBorderColor(date) == QColor(0, 122, 255); }, 10000));
    toolkit::call(date->mouseExited);
    EXPECT_TRUE(hvtest::waitUntil([&] { return HalvoCreatRoomView::fieldBorderColor(date) == QColor(228, 229, 231); }, 10000));

    CustomTextField* title = f->roomNameField();
    // The click handler is followed at once by the pointer leaving, which turned the date field's
    // border grey above. A title being edited has to stay blue.
    toolkit::call(title->cell()->TextFieldCellClick);
    toolkit::call(title->mouseExited);
    EXPECT_TRUE(hvtest::waitUntil([&] { return title->isSelect(); }, 10000));
    // Gives a late effect of the pointer leaving time to show; without it the check could pass
    // before the border had a chance to change.
    hvtest::spin(50);
    EXPECT_EQ(HalvoCreatRoomView::fieldBorderColor(title), QColor(0, 122, 255));
}

}  // namespace
