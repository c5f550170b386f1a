/*
 * Shows one month as a grid of day cells and reports the day chosen in it. The month buttons write
 * the shared year and month, then reloadDateData builds the day entries, replaces the cells and
 * marks the chosen day. A click runs from the cell's closure through didSelectItemAtIndex to
 * selectCell, which turns past days away, stores startDate_ and calls selectTime. Year and month
 * must be written before a reload, because the entries, the cell colours and the title read them.
 * startDate_ belongs to each calendar, while the shown month is shared by the process.
 */
#include "ui/home/HomeCalendarViewController.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>

#include "foundation/ImageCatalogue.h"
#include "foundation/Json.h"
#include "ui/toolkit/Keyboard.h"
#include "ui/toolkit/Toolkit.h"

namespace home {
namespace {
// Returned by reference so that setFormClock can replace the stored clock. An empty function tests
// false, and formNow then reads the system clock.
std::function<QDateTime()>& clockSlot() {
    static std::function<QDateTime()> clock;
    return clock;
}
}  // namespace

QDateTime formNow() {
    const auto& clock = clockSlot();
    return clock ? clock() : QDateTime::currentDateTime();
}

void setFormClock(std::function<QDateTime()> clock) { clockSlot() = std::move(clock); }

// startOfDay gives the first moment that exists on that day, which is later than 00:00 where a
// clock change skips midnight.
QDateTime localMidnight(const QDate& day) { return day.startOfDay(); }
}  // namespace home

namespace {
const QColor kDayText = toolkit::rgb(51, 51, 51);
const QColor kPaleText = toolkit::rgb(160, 160, 173);
const QColor kBlue = toolkit::rgb(0, 122, 255);

constexpr int kViewWidth = 250;
constexpr int kViewHeight = 262;
constexpr int kGridX = (kViewWidth - HomeCalendarViewController::kGridWidth) / 2;
constexpr int kGridY = 70;
}  // namespace

// --- shared record ---------------------------------------------------------------------------

HomeCalendarSelect& HomeCalendarSelect::sharedManager() {
    // Created on first use and not deleted, so it outlives the widgets that read it. Year and
    // month are 0 until a calendar is loaded.
    static HomeCalendarSelect* instance = new HomeCalendarSelect;
    return *instance;
}

// --- day cell --------------------------------------------------------------------------------

HomeCalendarCollectionCell::HomeCalendarCollectionCell(QWidget* parent) : HomeLayerView(parent) {
    setLayerBackgroundColor(Qt::white);
    // Created before the label, because later siblings are painted on top and the number has to
    // show over the blue mark.
    bgView_ = new HomeLayerView(this);
    bgView_->setLayerBackgroundColor(Qt::white);
    bgView_->setLayerBorder(Qt::transparent, 1);
    bgView_->setLayerCornerRadius(10);
    // Background and label let the mouse through, so a press on either lands on the cell itself.
    bgView_->setAttribute(Qt::WA_TransparentForMouseEvents);
    titleLabel_ = new QLabel(this);
    titleLabel_->setTextFormat(Qt::PlainText);
    titleLabel_->setAlignment(Qt::AlignCenter);
    titleLabel_->setFont(toolkit::systemFont(12));
    titleLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    setTextColor(kDayText);
    // The calendar makes one day at a time a Tab stop; Space or Return chooses it as a click
    // does, the arrow keys move to the next day.
    setFocusPolicy(Qt::NoFocus);
    resize(30, 30);
}

void HomeCalendarCollectionCell::keyPressEvent(QKeyEvent* e) {
    const int key = e->key();
    // Auto-repeat is left out, so holding the key down chooses the day once.
    if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) && !e->isAutoRepeat()) {
        toolkit::call(clicked);
        e->accept();
        return;
    }
    // The keypad modifier is allowed because arrows on the numeric pad carry it, as do all arrow
    // keys on macOS. Up and Down step by 7, one week row.
    if (e->modifiers() == Qt::NoModifier || e->modifiers() == Qt::KeypadModifier) {
        const int step = key == Qt::Key_Left ? -1 : key == Qt::Key_Right ? 1 : key == Qt::Key_Up ? -7 : key == Qt::Key_Down ? 7 : 0;
        if (step != 0) {
            if (stepped) stepped(step);
            e->accept();
            return;
        }
    }
    HomeLayerView::keyPressEvent(e);
}

void HomeCalendarCollectionCell::resizeEvent(QResizeEvent* e) {
    HomeLayerView::resizeEvent(e);
    // The side of 20 is twice the corner radius of 10, which makes the mark a circle. In a 30 by
    // 25 cell it sits at x 5, y 2.
    const int s = 20;
    bgView_->setGeometry((width() - s) / 2, (height() - s) / 2, s, s);
    titleLabel_->setGeometry(rect());
}

void HomeCalendarCollectionCell::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        toolkit::call(clicked);
        e->accept();
        return;
    }
    HomeLayerView::mousePressEvent(e);
}

QColor HomeCalendarCollectionCell::textColor() const { return titleLabel_->palette().color(QPalette::WindowText); }

void HomeCalendarCollectionCell::setTextColor(const QColor& c) {
    QPalette pal = titleLabel_->palette();
    pal.setColor(QPalette::WindowText, c);
    titleLabel_->setPalette(pal);
}

bool HomeCalendarCollectionCell::isToday(int year, int month, int day) {
    const QDate today = home::formNow().date();
    return today.year() == year && today.month() == month && today.day() == day;
}

// Also true for today, whose midnight has already passed, so callers test isToday as well. Zero
// padding keeps the text at eight digits: 2024, 3, 5 becomes 20240305. An impossible date gives
// false.
bool HomeCalendarCollectionCell::isEarlierToday(int year, int month, int day) {
    const QDateTime midnight = HomeCalendarViewController::stringToDate(
        QStringLiteral("%1%2%3").arg(year, 4, 10, QLatin1Char('0')).arg(month, 2, 10, QLatin1Char('0'))
            .arg(day, 2, 10, QLatin1Char('0')));
    return midnight.isValid() && midnight <= home::formNow();
}

// The flag does more than the pale colour: it makes setSelected ignore the cell and keeps the
// arrow keys from stopping on it.
void HomeCalendarCollectionCell::setEarlierNotToDay() {
    isEralierToday_ = true;
    setTextColor(kPaleText);
    bgView_->setLayerBackgroundColor(Qt::white);
}

void HomeCalendarCollectionCell::reloadDataWithObject(const QJsonObject& entry) {
    entry_ = entry;
    // An empty entry is stored, but the number and colours stay as they were.
    if (entry.isEmpty()) return;
    isEralierToday_ = false;
    setTextColor(kDayText);
    const int y = int(json::integer(entry, QStringLiteral("year")));
    const int m = int(json::integer(entry, QStringLiteral("month")));
    const int d = int(json::integer(entry, QStringLiteral("day")));
    titleLabel_->setText(QString::number(d));
    if (!isToday(y, m, d) && isEarlierToday(y, m, d)) setEarlierNotToDay();
    const HomeCalendarSelect& shown = HomeCalendarSelect::sharedManager();
    // Days of the neighbouring months turn pale too, but without the flag, so those from today on
    // can still be chosen.
    if (y != shown.currentYear() || m != shown.currentMonth()) {
        setTextColor(kPaleText);
        bgView_->setLayerBackgroundColor(Qt::white);
    }
}

void HomeCalendarCollectionCell::setSelected(bool selected) {
    // markChosenDay calls this on every cell. Without the test for an unchanged state, each
    // unselected cell would be given the dark text, and the pale days of other months would lose
    // their colour.
    if (selected == selected_ || isEralierToday_) return;
    selected_ = selected;
    setTextColor(selected ? QColor(Qt::white) : kDayText);
    bgView_->setLayerBackgroundColor(selected ? kBlue : QColor(Qt::white));
}

// --- calendar --------------------------------------------------------------------------------

HomeCalendarViewController::HomeCalendarViewController(QWidget* parent) : HomeLayerView(parent) {
    resize(kViewWidth, kViewHeight);
    lastMonthButton_ = new ColorImageButton(this);
    lastMonthButton_->setGeometry(kGridX, 16, 24, 24);
    nextMonthButton_ = new ColorImageButton(this);
    nextMonthButton_->setGeometry(kViewWidth - kGridX - 24, 16, 24, 24);
    titleMonth_ = new QLabel(this);
    titleMonth_->setTextFormat(Qt::PlainText);
    titleMonth_->setAlignment(Qt::AlignCenter);
    titleMonth_->setFont(toolkit::systemFont(14, true));
    titleMonth_->setGeometry(kGridX + 30, 16, kGridWidth - 60, 24);
    {
        QPalette pal = titleMonth_->palette();
        pal.setColor(QPalette::WindowText, kDayText);
        titleMonth_->setPalette(pal);
    }
    // Weekday heading, Sunday first as the grid.
    const QStringList week{QStringLiteral("日"), QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三"),
                           QStringLiteral("四"), QStringLiteral("五"), QStringLiteral("六")};
    for (int i = 0; i < week.size(); ++i) {
        auto* l = new QLabel(week[i], this);
        l->setAlignment(Qt::AlignCenter);
        l->setFont(toolkit::systemFont(12));
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, kPaleText);
        l->setPalette(pal);
        // Seven headings of 30 fill the grid width of 210 and line up with the columns below.
        l->setGeometry(kGridX + i * 30, 46, 30, 20);
    }
    collectionView_ = new QWidget(this);
    collectionView_->setGeometry(kGridX, kGridY, kGridWidth, kGridHeight);
    todayButton_ = new QPushButton(QStringLiteral("今天"), this);
    todayButton_->setFlat(true);
    todayButton_->setCursor(Qt::PointingHandCursor);
    todayButton_->setFont(toolkit::systemFont(13));
    todayButton_->setStyleSheet(QStringLiteral("QPushButton { border: none; color: rgb(0, 122, 255); }"));
    todayButton_->setGeometry((kViewWidth - 60) / 2, kGridY + kGridHeight + 8, 60, 26);

    connect(lastMonthButton_, &QPushButton::clicked, this, [this] { preMonthButtonClick(); });
    connect(nextMonthButton_, &QPushButton::clicked, this, [this] { nextMonthButtonClick(); });
    connect(todayButton_, &QPushButton::clicked, this, [this] { backToToDayClick(); });
}

void HomeCalendarViewController::showEvent(QShowEvent* e) {
    HomeLayerView::showEvent(e);
    loadViewIfNeeded();
}

// Setup runs once, so showing the view again keeps its month. A day handed in before that is only
// stored, and viewDidLoad picks it up.
void HomeCalendarViewController::loadViewIfNeeded() {
    if (loaded_) return;
    loaded_ = true;
    viewDidLoad();
}

void HomeCalendarViewController::viewDidLoad() {
    setLayerBackgroundColor(Qt::white);
    const QIcon last = images::iconNamed(QStringLiteral("HomeCalendarheader"));
    lastMonthButton_->setIcon(last);
    lastMonthButton_->setButtonImage(last);
    lastMonthButton_->setButtonMouseOnImage(images::iconNamed(QStringLiteral("HomeCalendarheaderOn")));
    const QIcon next = images::iconNamed(QStringLiteral("HomeCalendarfooter"));
    nextMonthButton_->setIcon(next);
    nextMonthButton_->setButtonImage(next);
    nextMonthButton_->setButtonMouseOnImage(images::iconNamed(QStringLiteral("HomeCalendarfooterOn")));
    itemSize_ = QSize(30, 30);
    // Opens on the day handed in, else on today's month; it chooses nothing by itself.
    showMonthOf(startDate_.isValid() ? startDate_.date() : home::formNow().date());
}

void HomeCalendarViewController::showMonthOf(const QDate& day) {
    setCurrentYear(day.year());
    setCurrentMonth(day.month());
    reloadDateData();
}

void HomeCalendarViewController::backToToDayClick() {
    // A click on "今天" chooses today, in today's month.
    const QDate today = home::formNow().date();
    showMonthOf(today);
    // selectCell builds its date from the shown year and month, so today's month has to be in
    // place first.
    selectCell(today.day());
}

void HomeCalendarViewController::preMonthButtonClick() {
    int y = currentYear();
    int m = currentMonth();
    if (m > 1) {
        --m;
    } else {
        // Returns before anything is written, so January of kMinYear stays as it is. Otherwise
        // January 2024 goes to December 2023.
        if (y - 1 < kMinYear) return;
        --y;
        m = 12;
    }
    setCurrentYear(y);
    setCurrentMonth(m);
    reloadDateData();
}

void HomeCalendarViewController::nextMonthButtonClick() {
    int y = currentYear();
    int m = currentMonth();
    if (m < 12) {
        ++m;
    } else {
        // The same limit at the other end: December of kMaxYear stays. Only the two month buttons
        // apply these limits.
        if (y + 1 > kMaxYear) return;
        ++y;
        m = 1;
    }
    setCurrentYear(y);
    setCurrentMonth(m);
    reloadDateData();
}

void HomeCalendarViewController::reloadDateData() {
    // Moving through the months chooses nothing: the chosen day stays marked where it shows.
    const int y = currentYear();
    const int m = currentMonth();
    // The entries and the cell size must be ready before reloadCollection, which lays out the
    // cells from both.
    reloadDataWithDatemonth(y, m);
    reloadCollection();
    titleMonth_->setText(QStringLiteral("%1年%2月").arg(y).arg(m));
}

void HomeCalendarViewController::reloadDateDataWithDefaultSelected(int day) {
    reloadDateData();
    selectCell(day);
}

// Gives 42 entries, or none for an invalid month. 1 March 2024 is a Friday, dayOfWeek 5, so the
// grid starts five days earlier, on Sunday 25 February; for a Sunday 7 % 7 is 0 and nothing is
// added in front.
QJsonArray HomeCalendarViewController::monthGrid(int year, int month) {
    QJsonArray grid;
    const QDate first(year, month, 1);
    if (!first.isValid()) return grid;
    // dayOfWeek: 1 Monday ... 7 Sunday; Sunday starts the week here.
    QDate day = first.addDays(-(first.dayOfWeek() % 7));
    for (int i = 0; i < 42; ++i, day = day.addDays(1))
        grid.append(QJsonObject{{QStringLiteral("year"), day.year()},
                                {QStringLiteral("month"), day.month()},
                                {QStringLiteral("day"), day.day()}});
    return grid;
}

void HomeCalendarViewController::reloadDataWithDatemonth(int year, int month) {
    const QJsonArray grid = monthGrid(year, month);
    // Only the empty grid of an invalid month ends here; it leaves the calendar without cells.
    if (grid.size() < 36) {
        contentDataSouce_ = grid;
        return;
    }
    // Entry 35 opens the sixth week. It is 30 or 31 when the month reaches that far, and otherwise
    // 1 to 8 of the next month, so 11 separates the two. March 2024 has the 31st there and keeps
    // six rows; April 2024 has 5 May and keeps five.
    if (json::integer(grid.at(35).toObject(), QStringLiteral("day")) < 11) {
        // The sixth week holds only days of the next month.
        contentDataSouce_ = QJsonArray();
        for (int i = 0; i < 35; ++i) contentDataSouce_.append(grid.at(i));
        // Five rows of 30 and six rows of 25 both fill the grid height of 150.
        itemSize_ = QSize(30, 30);
    } else {
        contentDataSouce_ = grid;
        itemSize_ = QSize(30, 25);
    }
}

void HomeCalendarViewController::reloadCollection() {
    // A cell's own click may be what reloads the grid.
    for (const auto& c : cells_)
        if (c) {
            c->hide();
            // Deletion waits for the event loop, since the cell's handler and its clicked closure
            // may still be running. Hiding takes the old cell off the screen at once.
            c->deleteLater();
        }
    cells_.clear();
    selection_ = -1;
    for (int i = 0; i < contentDataSouce_.size(); ++i) {
        auto* cell = new HomeCalendarCollectionCell(collectionView_);
        cell->setGeometry((i % 7) * itemSize_.width(), (i / 7) * itemSize_.height(), itemSize_.width(),
                          itemSize_.height());
        cell->setSelected(false);
        cell->reloadDataWithObject(contentDataSouce_.at(i).toObject());
        // The captured index fits both lists, because the cells are built in the order of
        // contentDataSouce_.
        cell->clicked = [this, i] { didSelectItemAtIndex(i); };
        cell->stepped = [this, i](int step) { stepFrom(i, step); };
        // A child added to a parent that is already visible stays hidden until it is shown.
        cell->show();
        cells_.push_back(cell);
    }
    // The old index refers to deleted cells. Setting -1 makes markChosenDay pick a new Tab stop.
    keyboardIndex_ = -1;
    markChosenDay();
}

int HomeCalendarViewController::defaultKeyboardIndex() const {
    const auto choosable = [this](int i) { return cellAt(i) && !cellAt(i)->isEralierToday(); };
    // A chosen day that has passed is skipped here, as is -1, for which cellAt gives null.
    if (choosable(selection_)) return selection_;
    int firstOfMonth = -1;
    for (int i = 0; i < cells_.size(); ++i) {
        const QJsonObject entry = contentDataSouce_.at(i).toObject();
        const int y = int(json::integer(entry, QStringLiteral("year")));
        const int m = int(json::integer(entry, QStringLiteral("month")));
        const int d = int(json::integer(entry, QStringLiteral("day")));
        // Today wins even as a pale day of a neighbouring month. A past month without today in its
        // grid ends with -1.
        if (HomeCalendarCollectionCell::isToday(y, m, d)) return i;
        if (firstOfMonth < 0 && choosable(i) && y == currentYear() && m == currentMonth()) firstOfMonth = i;
    }
    return firstOfMonth;
}

void HomeCalendarViewController::setKeyboardIndex(int index) {
    // The old cell gives up its Tab stop first, so no more than one cell has it. An index without
    // a cell leaves none.
    if (HomeCalendarCollectionCell* old = cellAt(keyboardIndex_)) old->setFocusPolicy(Qt::NoFocus);
    keyboardIndex_ = cellAt(index) ? index : -1;
    if (HomeCalendarCollectionCell* cell = cellAt(keyboardIndex_)) cell->setFocusPolicy(Qt::TabFocus);
}

void HomeCalendarViewController::focusDay() {
    if (HomeCalendarCollectionCell* cell = cellAt(keyboardIndex_)) toolkit::keyboard::focusByKeys(cell);
}

// Moves the focus and the Tab stop only; the day is chosen by Space or Return. From index 10 a
// step of 7 tries 17, then 24, and a step of 1 runs on from Saturday into the next row. The step
// must not be 0, or the loop could not advance.
void HomeCalendarViewController::stepFrom(int index, int step) {
    for (int i = index + step; i >= 0 && i < cells_.size(); i += step) {
        HomeCalendarCollectionCell* cell = cellAt(i);
        if (!cell || cell->isEralierToday()) continue;
        setKeyboardIndex(i);
        toolkit::keyboard::focusByKeys(cell);
        return;
    }
}

void HomeCalendarViewController::markChosenDay() {
    const QDate chosen = startDate_.isValid() ? startDate_.date() : QDate();
    selection_ = -1;
    for (int i = 0; i < contentDataSouce_.size(); ++i) {
        const QJsonObject entry = contentDataSouce_.at(i).toObject();
        const bool isChosen = chosen.isValid() && json::integer(entry, QStringLiteral("year")) == chosen.year() &&
                              json::integer(entry, QStringLiteral("month")) == chosen.month() &&
                              json::integer(entry, QStringLiteral("day")) == chosen.day();
        if (HomeCalendarCollectionCell* cell = cellAt(i)) cell->setSelected(isChosen);
        // Recorded even when the cell refused the mark because its day has passed.
        if (isChosen) selection_ = i;
    }
    // The Tab stop follows the chosen day; a day the keys moved to stays until then.
    if (selection_ >= 0 || keyboardIndex_ < 0) setKeyboardIndex(defaultKeyboardIndex());
}

// Null stands for an index outside the grid, -1 included, and for a cell already deleted, which
// its QPointer has cleared.
HomeCalendarCollectionCell* HomeCalendarViewController::cellAt(int index) const {
    return index >= 0 && index < cells_.size() ? cells_[index].data() : nullptr;
}

void HomeCalendarViewController::didSelectItemAtIndex(int index) {
    if (index < 0 || index >= contentDataSouce_.size()) return;
    selectItemChanged(contentDataSouce_.at(index).toObject());
}

void HomeCalendarViewController::selectItemChanged(const QJsonObject& entry) {
    const int m = int(json::integer(entry, QStringLiteral("month")));
    const int d = int(json::integer(entry, QStringLiteral("day")));
    // The month alone is enough: six weeks are too short to hold the same month of two years.
    if (m == currentMonth()) {
        selectCell(d);
        return;
    }
    setCurrentYear(int(json::integer(entry, QStringLiteral("year"))));
    setCurrentMonth(m);
    // The month changes even if the day is then refused as past. The year comes from the entry, so
    // a January day in a December grid leads to the next year.
    reloadDateDataWithDefaultSelected(d);
}

void HomeCalendarViewController::selectCell(int day) {
    const auto two = [](int v) { return v < 10 ? QStringLiteral("0%1").arg(v) : QString::number(v); };
    const QDateTime date = stringToDate(QStringLiteral("%1%2%3").arg(currentYear()).arg(two(currentMonth()), two(day)));
    // A day the month lacks, such as 31 in April, ends here with nothing changed.
    if (!date.isValid()) return;
    const QDate d = date.date();
    // Today needs its own test, because its midnight is already behind the clock. A refused day
    // leaves the earlier choice in place and is not reported.
    if (!HomeCalendarCollectionCell::isToday(d.year(), d.month(), d.day()) && date <= home::formNow()) return;
    // Stored before markChosenDay, which reads it. selectTime comes last, so the owner is called
    // when the calendar already shows the new day.
    startDate_ = date;
    setCurrentDay(day);
    markChosenDay();
    if (selectTime) selectTime(date);
}

// Clears the choice but keeps the month shown, and does not call selectTime. Before loading there
// are no cells to unmark.
void HomeCalendarViewController::reSetTime() {
    startDate_ = QDateTime();
    endDate_ = QDateTime();
    if (loaded_) markChosenDay();
}

// Takes the owner's date without the test for past days and without calling selectTime. An invalid
// date removes the mark and leaves the month as it is.
void HomeCalendarViewController::setChooseDate(const QDateTime& date) {
    startDate_ = date;
    endDate_ = QDateTime();
    if (date.isValid()) setCurrentDay(date.date().day());
    // Shown on the owner's day, which it marks.
    if (loaded_) {
        if (date.isValid())
            showMonthOf(date.date());
        else
            markChosenDay();
    }
}

// Text that is no real date gives an invalid QDateTime, which the callers check for.
QDateTime HomeCalendarViewController::stringToDate(const QString& yyyyMMdd) {
    const QDate day = QDate::fromString(yyyyMMdd, QStringLiteral("yyyyMMdd"));
    return day.isValid() ? home::localMidnight(day) : QDateTime();
}
