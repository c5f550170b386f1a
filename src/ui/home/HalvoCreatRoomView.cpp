/*
 * Shows the form that books a meeting or edits a booked one, and sends it. reSetView prepares it
 * for a new room, setRoomInfo for an existing one; one of them has to run before the form is used.
 * The start is held as a day (startDate_) plus a count of half-hour slots (startHour_), the length
 * as slots too (stopHour_). The calendar and the hour list write these values and note what was
 * picked. creatRoom turns them into millisecond times for HVRoomManager, and its answer comes back
 * to the main thread, where success ends in SuccessButtonClick.
 */
#include "ui/home/HalvoCreatRoomView.h"

#include <QApplication>
#include <QButtonGroup>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QRadioButton>

#include "foundation/Dispatch.h"
#include "foundation/ImageCatalogue.h"
#include "foundation/Json.h"
#include "services/HVRoomManager.h"
#include "services/HalvoManager.h"
#include "ui/home/HomeCalendarViewController.h"
#include "ui/home/HomeChooseHourView.h"
#include "ui/toolkit/Keyboard.h"
#include "ui/toolkit/Popover.h"
#include "ui/toolkit/QRTHUD.h"

namespace {
const QColor kBlue = toolkit::rgb(0, 122, 255);
const QColor kPaleBlue = toolkit::rgb(102, 175, 255);
const QColor kRestBorder = toolkit::rgb(228, 229, 231);
const QColor kOptionText = toolkit::rgb(104, 110, 118);
const QColor kCaption = toolkit::rgb(51, 51, 51);
// The border colour is kept as a property beside the style sheet, so that fieldBorderColor can
// return it without parsing the sheet.
constexpr const char* kBorderProperty = "hvBorderColor";

// Two half fields of 150 in the 311 wide row leave a gap of 11 between them.
constexpr int kFieldX = 32;
constexpr int kFieldW = 311;
constexpr int kHalfW = 150;
constexpr int kFieldH = CustomTextField::kHeight;

// The label belongs to parent, which deletes it; callers may ignore the returned pointer.
QLabel* caption(QWidget* parent, const QString& text, int x, int y) {
    auto* l = new QLabel(text, parent);
    l->setFont(toolkit::systemFont(13));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, kCaption);
    l->setPalette(pal);
    l->setGeometry(x, y, 150, 20);
    return l;
}

// Clicks on a picked-only field open its picker.
class PickerClickFilter : public QObject {
public:
    PickerClickFilter(QObject* parent, std::function<void()> action) : QObject(parent), action_(std::move(action)) {}

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonPress) {
            if (action_) action_();
            // The press ends here, so the line edit itself does not handle it.
            return true;
        }
        return QObject::eventFilter(o, e);
    }

private:
    std::function<void()> action_;
};
}  // namespace

HalvoCreatRoomView::HalvoCreatRoomView(QWidget* parent) : HomeLayerView(parent) {
    resize(home::kPanelWidth, home::kPanelHeight);

    auto* heading = new QLabel(QStringLiteral("预约会议"), this);
    // The label is no member; setRoomInfo finds it by this name to change the title to the editing
    // one.
    heading->setObjectName(QStringLiteral("heading"));
    heading->setFont(toolkit::systemFont(16, true));
    heading->setGeometry(24, 24, 200, 24);
    closeBtn_ = new ColorImageButton(this);
    // The right margin of 24 matches the heading's on the left.
    closeBtn_->setGeometry(home::kPanelWidth - 24 - 20, 26, 20, 20);

    caption(this, QStringLiteral("会议主题"), kFieldX, 72);
    roomNameField_ = new CustomTextField(this);
    roomNameField_->setGeometry(kFieldX, 96, kFieldW, kFieldH);
    roomNameField_->setPlaceholderText(QStringLiteral("请输入会议主题"));

    caption(this, QStringLiteral("开始日期"), kFieldX, 150);
    startPickerField_ = new CustomTextField(this);
    startPickerField_->setGeometry(kFieldX, 174, kFieldW, kFieldH);
    startTimeButton_ = new ColorImageButton(this);
    // The button lies on the field, which it covers because it is created later. 32 less its own
    // width of 20 leaves 12 to the field's right edge.
    startTimeButton_->setGeometry(kFieldX + kFieldW - 32, 174 + 11, 20, 20);

    caption(this, QStringLiteral("开始时间"), kFieldX, 228);
    startPickerHourField_ = new CustomTextField(this);
    startPickerHourField_->setGeometry(kFieldX, 252, kHalfW, kFieldH);
    startHourButton_ = new ColorImageButton(this);
    // Smaller picture, same margin: 28 less 16 is again 12.
    startHourButton_->setGeometry(kFieldX + kHalfW - 28, 252 + 13, 16, 16);

    caption(this, QStringLiteral("会议时长"), kFieldX + kFieldW - kHalfW, 228);
    stopPickerField_ = new CustomTextField(this);
    stopPickerField_->setGeometry(kFieldX + kFieldW - kHalfW, 252, kHalfW, kFieldH);
    stopHourButton_ = new ColorImageButton(this);
    stopHourButton_->setGeometry(kFieldX + kFieldW - 28, 252 + 13, 16, 16);

    // Whether the video goes to the watchers: one choice of two options, sent as the
    // room's playback flag.
    joinSetting_ = new QLabel(this);
    joinSetting_->setGeometry(kFieldX, 316, kFieldW, 22);
    bottomStart_ = new QRadioButton(this);
    bottomStart_->setGeometry(kFieldX, 342, 100, 22);
    bottomClose_ = new QRadioButton(this);
    bottomClose_->setGeometry(kFieldX + 110, 342, 100, 22);
    // A button group is exclusive by default, so checking one option unchecks the other.
    auto* playBackChoice = new QButtonGroup(this);
    playBackChoice->addButton(bottomStart_);
    playBackChoice->addButton(bottomClose_);
    // A new room starts with playback off; setRoomInfo later checks the option stored in the room.
    bottomClose_->setChecked(true);

    creatBtn_ = new HomeTitled<PasswordShowButton>(this);
    creatBtn_->setGeometry(kFieldX, home::kPanelHeight - 96, kFieldW, 44);
    creatBtn_->setFont(toolkit::systemFont(15));

    // The picked fields take their values from the pickers only.
    for (CustomTextField* f : {startPickerField_, startPickerHourField_, stopPickerField_}) {
        f->setReadOnly(true);
        // Without focus these fields are skipped by Tab. Keyboard users reach the small buttons
        // instead, which is why the pickers test the buttons' focus to learn how they were opened.
        f->setFocusPolicy(Qt::NoFocus);
        f->setCursor(Qt::PointingHandCursor);
    }
    // The filters are children of the form, so they and the this they hold end with it.
    startPickerField_->installEventFilter(new PickerClickFilter(this, [this] { didClickStartTimeButton(); }));
    startPickerHourField_->installEventFilter(new PickerClickFilter(this, [this] { didClickStartTimeHourButton(); }));
    stopPickerField_->installEventFilter(new PickerClickFilter(this, [this] { didClickStopTimeHourButton(); }));

    connect(closeBtn_, &QPushButton::clicked, this, [this] { didClickBackButton(); });
    connect(startTimeButton_, &QPushButton::clicked, this, [this] { didClickStartTimeButton(); });
    connect(startHourButton_, &QPushButton::clicked, this, [this] { didClickStartTimeHourButton(); });
    connect(stopHourButton_, &QPushButton::clicked, this, [this] { didClickStopTimeHourButton(); });
    connect(bottomStart_, &QRadioButton::clicked, this, [this] { didClickBottomStartButton(); });
    connect(bottomClose_, &QRadioButton::clicked, this, [this] { didClickBottomCloseButton(); });
    connect(creatBtn_, &QPushButton::clicked, this, [this] { didClickCreatRoomButton(); });
    // textEdited comes from typing only, not from setText, so code that sets the title has to set
    // the button's colour itself.
    connect(roomNameField_, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });
    // Return submits from anywhere in the form (the submit's own rule keeps it to one
    // request); Escape closes it.
    toolkit::keyboard::setReturnButton(this, creatBtn_);
    toolkit::keyboard::setEscapeButton(this, closeBtn_);

    setLayerBackgroundColor(Qt::white);
    // Both use the controls made above without null checks, so they have to come last.
    initButton();
    initTextFeild();
}

void HalvoCreatRoomView::setButtonTitleColorButton(const QString& title, const QColor& color, QAbstractButton* button) {
    // A null button is allowed and ignored.
    if (!button) return;
    button->setText(title);
    button->setProperty("titleColor", color);
    button->setStyleSheet(QStringLiteral("QAbstractButton { color: %1; text-align: left; }").arg(color.name()));
}

void HalvoCreatRoomView::initButton() {
    creatBtn_->setCursor(Qt::PointingHandCursor);
    creatBtn_->setLayerBackgroundColor(kPaleBlue);
    creatBtn_->setLayerCornerRadius(4);
    creatBtn_->setAttributedTitle(QStringLiteral("预约"), Qt::white, Qt::AlignCenter);

    const QIcon close = images::iconNamed(QStringLiteral("StartUpJoinRoomCloseIcon"));
    closeBtn_->setIcon(close);
    closeBtn_->setButtonImage(close);
    // The close button shows the same picture under the mouse; the calendar button below has a
    // second one.
    closeBtn_->setButtonMouseOnImage(close);

    const QIcon time = images::iconNamed(QStringLiteral("HomeCreatRoomTime"));
    startTimeButton_->setIcon(time);
    startTimeButton_->setButtonImage(time);
    startTimeButton_->setButtonMouseOnImage(images::iconNamed(QStringLiteral("HomeCreatRoomTimeOn")));

    const QIcon down = images::iconNamed(QStringLiteral("HomeSettingDown"));
    startHourButton_->setIcon(down);
    stopHourButton_->setIcon(down);

    joinSetting_->setFont(toolkit::systemFont(13));
    joinSetting_->setText(QStringLiteral("视频同步到观看端"));
    QPalette caption = joinSetting_->palette();
    caption.setColor(QPalette::WindowText, kOptionText);
    joinSetting_->setPalette(caption);
    for (QRadioButton* b : {bottomStart_, bottomClose_}) b->setFont(toolkit::systemFont(13));
    setButtonTitleColorButton(QStringLiteral("开启"), kOptionText, bottomStart_);
    setButtonTitleColorButton(QStringLiteral("关闭"), kOptionText, bottomClose_);
}

// An invalid colour comes back for a null field and for one whose border has not been set yet.
QColor HalvoCreatRoomView::fieldBorderColor(const QLineEdit* field) {
    return field ? field->property(kBorderProperty).value<QColor>() : QColor();
}

// Every border change has to go through here, or the property and the drawn colour part ways.
void HalvoCreatRoomView::setFieldBorder(QLineEdit* field, const QColor& color) {
    field->setProperty(kBorderProperty, color);
    field->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 4px; background: white; "
                                        "color: rgb(51, 51, 51); }")
                             .arg(color.name()));
}

void HalvoCreatRoomView::initTextFeild() {
    for (CustomTextField* f : {roomNameField_, startPickerField_, startPickerHourField_, stopPickerField_}) {
        f->setFont(toolkit::systemFont(14));
        setFieldBorder(f, kRestBorder);
        // The mouse callbacks queue their work, so they hold a guarded pointer instead of the bare
        // field.
        QPointer<CustomTextField> p(f);
        f->setMouseEntered([p] {
            toolkit::queueOnMain(p, [p] { setFieldBorder(p, kBlue); });
        });
        f->setMouseExited([p] {
            toolkit::queueOnMain(p, [p] {
                // A title that was clicked stays blue when the mouse leaves, until
                // didClickBgButton takes the selection back.
                if (!p->isSelect()) setFieldBorder(p, kRestBorder);
            });
        });
    }
    QPointer<CustomTextField> title(roomNameField_);
    roomNameField_->cell()->setTextFieldCellClick([title] {
        toolkit::queueOnMain(title, [title] {
            setFieldBorder(title, kBlue);
            // Selection is set together with the blue border; without it the next mouse exit would
            // turn the border grey.
            title->setIsSelect(true);
        });
    });
}

// Qt counts from Monday 1 to Sunday 7. The remainder turns Sunday into 7 % 7 + 1 = 1, Monday into
// 2 and Saturday into 7.
QString HalvoCreatRoomView::dayText(const QDateTime& day) {
    // Weekday numbers from 1 for Sunday.
    return QStringLiteral("%1 | %2").arg(day.toString(QStringLiteral("yyyy-MM-dd")),
                                         HalvoManager::getWeekName(day.date().dayOfWeek() % 7 + 1));
}

void HalvoCreatRoomView::setDefaultStart() {
    // The day is taken from this later moment, not from now: at 23:10 the suggestion is 00:10, so
    // it belongs to tomorrow.
    const QDateTime t = home::formNow().addSecs(3600);
    startDate_ = QDateTime::fromSecsSinceEpoch(home::localMidnight(t.date()).toSecsSinceEpoch());
    startPickerField_->setPlaceholderText(dayText(startDate_));
    // Seconds since midnight, rounded down to a half hour. At 14:50 the suggested 15:50 gives d =
    // 57000, h = 15, half = 1 and slot 31, shown as "15:30".
    const qint64 d = t.toSecsSinceEpoch() - startDate_.toSecsSinceEpoch();
    const qint64 h = d / 3600;
    const qint64 half = d % 3600 >= 1800 ? 1 : 0;
    startHour_ = 2 * h + half;
    // Slot 19 is 9:30, the last one whose hour has a single digit and needs the leading zero.
    const QString hour = startHour_ <= 19 ? QStringLiteral("0%1").arg(h) : QString::number(h);
    // Written as a placeholder, so it looks like a suggestion. It is still a full value: creatRoom
    // reads startDate_ and startHour_, not the field texts.
    startPickerHourField_->setPlaceholderText(
        QStringLiteral("%1:%2").arg(hour, half ? QStringLiteral("30") : QStringLiteral("00")));
}

void HalvoCreatRoomView::reSetView() {
    // 0 makes creatRoom book a new room and ignore the own start and length of an edited one.
    isChangeRoom_ = 0;
    setDefaultStart();
    // Four slots of 30 minutes, in step with the 120 minutes shown.
    stopHour_ = 4;
    stopPickerField_->setText(QStringLiteral("120分钟"));
}

// Takes a room as the service sends it, with both times in milliseconds. Besides the form's slots
// it keeps the exact start and length, because slots alone could not give them back.
void HalvoCreatRoomView::setRoomInfo(const QJsonObject& room) {
    isChangeRoom_ = 1;
    if (auto* heading = findChild<QLabel*>(QStringLiteral("heading"))) heading->setText(QStringLiteral("修改会议"));
    roomNameField_->setText(json::str(room, QStringLiteral("name")));
    roomId_ = json::integer(room, QStringLiteral("id"));
    const double begin = json::number(room, QStringLiteral("beginTime")) / 1000.0;
    const double end = json::number(room, QStringLiteral("endTime")) / 1000.0;
    startDate_ = QDateTime::fromMSecsSinceEpoch(qint64(begin * 1000.0));
    stopDate_ = QDateTime::fromMSecsSinceEpoch(qint64(end * 1000.0));
    const qint64 minutes = qint64((end - begin) / 60.0);
    stopPickerField_->setText(QStringLiteral("%1分钟").arg(minutes));
    // Whole slots only: 100 minutes give 3, which would be 90. For an untouched length creatRoom
    // therefore uses ownSeconds_.
    stopHour_ = minutes / 30;
    // The room keeps its own day, start and length until the user picks others.
    ownBegin_ = qint64(begin);
    // Can be zero or negative when the record's times are out of order; creatRoom then asks for a
    // length instead of sending it.
    ownSeconds_ = qint64(end) - qint64(begin);
    const QDateTime own = QDateTime::fromSecsSinceEpoch(ownBegin_);
    startDate_ = QDateTime::fromSecsSinceEpoch(home::localMidnight(own.date()).toSecsSinceEpoch());
    // Rounds down as well: a start at 10:10 is 36600 seconds after midnight and gives slot 20,
    // which is 10:00. The ten minutes live on in ownBegin_.
    startHour_ = (ownBegin_ - startDate_.toSecsSinceEpoch()) / kSlotSeconds;
    // Set values, drawn as such (a placeholder's grey would say that none is set).
    startPickerField_->setText(dayText(startDate_));
    startPickerHourField_->setText(own.toString(QStringLiteral("HH:mm")));
    (json::boolean(room, QStringLiteral("openPlayBack")) ? bottomStart_ : bottomClose_)->setChecked(true);
    // Set directly because setText above does not trigger controlTextDidChange.
    creatBtn_->setLayerBackgroundColor(kBlue);
    creatBtn_->setLayerCornerRadius(4);
    creatBtn_->setAttributedTitle(QStringLiteral("修改"), Qt::white, Qt::AlignCenter);
    QPointer<CustomTextField> title(roomNameField_);
    // The form may be closed before the delay is over, so the field is checked when the time
    // comes.
    runOnMainAfter(kFocusClearMs, this, [title] {
        if (title) setFieldBorder(title, kBlue);
    });
}

void HalvoCreatRoomView::controlTextDidChange() {
    // Only the colour follows the text. The button stays enabled, and an empty title is refused in
    // creatRoom.
    creatBtn_->setLayerBackgroundColor(roomNameField_->text().isEmpty() ? kPaleBlue : kBlue);
}

void HalvoCreatRoomView::didClickBottomStartButton() {
    if (bottomStart_->isChecked()) bottomClose_->setChecked(false);
}

void HalvoCreatRoomView::didClickBottomCloseButton() {
    if (bottomClose_->isChecked()) bottomStart_->setChecked(false);
}

void HalvoCreatRoomView::mousePressEvent(QMouseEvent* e) {
    // Presses on the form's own surface reach this point, and they act as a click outside the
    // fields.
    HomeLayerView::mousePressEvent(e);
    didClickBgButton();
}

void HalvoCreatRoomView::didClickBgButton() {
    // Asks the whole window, so focus is also taken from a widget outside this form.
    if (QWidget* f = window()->focusWidget()) f->clearFocus();
    setFieldBorder(roomNameField_, kRestBorder);
    roomNameField_->setIsSelect(false);
    if (chooseHourView_) chooseHourView_->hide();
}

// Called by the calendar with the picked day, which should be a local midnight: for a slot start,
// creatRoom adds the slots directly to this moment.
void HalvoCreatRoomView::chooseDay(const QDateTime& day) {
    startPickerField_->setText(dayText(day));
    startDate_ = day;
    // Tells creatRoom that an edited room no longer keeps its start untouched; only its time of
    // day may still be its own.
    dayPicked_ = true;
    // The day is chosen: the calendar would only cover the fields below it.
    const bool byKeys = firstPopover_ && firstPopover_->isAncestorOf(QApplication::focusWidget());
    // Hiding moves the focus away from the calendar, so byKeys is worked out before it.
    if (firstPopover_) firstPopover_->hide();
    // The user goes on with the start time; the day button would only reopen the calendar.
    if (byKeys)
        toolkit::keyboard::focusByKeys(startHourButton_, Qt::TabFocusReason);
    else
        startHourButton_->setFocus(Qt::TabFocusReason);
}

void HalvoCreatRoomView::didClickStartTimeButton() {
    // Calendar and popover are made on first use and kept. They are set together, so testing one
    // covers both.
    if (!chooseTimeView_) {
        auto* calendar = new HomeCalendarViewController;
        QPointer<HalvoCreatRoomView> self(this);
        // The callback can outlive the form, hence the guarded pointer.
        calendar->selectTime = [self](const QDateTime& day) {
            if (self) self->chooseDay(day);
        };
        auto* popover = new Popover(this);
        popover->setBackgroundColor(Qt::white);
        popover->setContentView(calendar);
        chooseTimeView_ = calendar;
        firstPopover_ = popover;
    }
    // The calendar opens on the form's own day.
    chooseTimeView_->reSetTime();
    chooseTimeView_->setChooseDate(startDate_);
    // Read before the popover opens, since showing it can move the focus.
    const bool byKeys = startTimeButton_->hasFocus();
    firstPopover_->showRelativeToWidget(startPickerField_, Qt::TopEdge);
    // Opened from the keyboard: the arrow keys walk the days from the chosen one (or today).
    if (byKeys) chooseTimeView_->focusDay();
}

// One list serves both fields, with view type 1 for start times and 2 for lengths. It opens when
// it is hidden or shows the other type, and closes otherwise: with the start times open, the
// length button moves and reloads the list, while the start button hides it.
void HalvoCreatRoomView::ChooseHourViewShowWithType(bool startTimes) {
    if (!chooseHourView_) {
        auto* list = HomeChooseHourView::init(this);
        QPointer<HalvoCreatRoomView> self(this);
        list->didSelectedcell = [self](qint64 index, const QString& text) {
            if (!self) return;
            // The type is asked at the moment of the click because this one callback stays in
            // place for both uses.
            const bool starts = self->chooseHourView_->viewType() == 1;
            if (starts) {
                self->startPickerHourField_->setText(text);
                // The row number is the slot counted from midnight and is stored as it is.
                self->startHour_ = index;
                self->startPicked_ = true;
            } else {
                self->stopPickerField_->setText(text);
                // Row 0 already stands for one slot, hence the 1: row 3 gives 4 slots, 120
                // minutes.
                self->stopHour_ = index + 1;
                self->durationPicked_ = true;
            }
            self->chooseHourView_->hide();
        };
        list->hide();
        chooseHourView_ = list;
        // Escape closes the open list and gives the keys back to its button.
        toolkit::keyboard::setEscapeAction(list, [self] {
            if (!self || !self->chooseHourView_) return;
            // Read before hiding, to know which of the two buttons gets the focus back.
            const bool starts = self->chooseHourView_->viewType() == 1;
            self->chooseHourView_->hide();
            (starts ? self->startHourButton_ : self->stopHourButton_)->setFocus(Qt::OtherFocusReason);
        });
    }
    HomeChooseHourView* list = chooseHourView_.data();
    const bool showsStarts = list->viewType() == 1;
    if (list->isHidden() || showsStarts != startTimes) {
        // The list takes this field's place and width. QRect::bottom is y + height - 1, so the
        // extra 1 below reaches the true lower edge before the gap is added.
        CustomTextField* field = startTimes ? startPickerHourField_ : stopPickerField_;
        // Its top edge 6 points below the field; the list sets its own height.
        list->setGeometry(field->x(), field->geometry().bottom() + 1 + 6, field->width(), list->height());
        if (startTimes) {
            // The day is set first, so that it is known when the start times are loaded.
            list->setSelectDate(startDate_);
            list->loadData(1);
        } else {
            list->loadData(2);
        }
        list->show();
        // Put above its siblings, or controls of the form could cover it.
        list->raise();
        // Opened from the keyboard: the rows take the keys.
        if ((startTimes ? startHourButton_ : stopHourButton_)->hasFocus())
            if (const QList<QWidget*> rows = toolkit::keyboard::tabChain(list, false); !rows.isEmpty())
                rows.first()->setFocus(Qt::TabFocusReason);
        return;
    }
    list->hide();
}

// Checks the form, works out start and end in seconds, and sends one request. Each failed check
// shows its message and returns before submitting_ is set, so the user can correct the entry and
// press again.
void HalvoCreatRoomView::creatRoom() {
    // One request at a time: a second press while it runs would make a second room. Once the
    // service took the room the form is done (its owner takes it away): a later press would
    // only find the emptied title.
    if (submitting_ || submitted_) return;
    const QString title = roomNameField_->text();
    if (title.isEmpty()) {
        HalvoManager::alertMessageInWindow(QStringLiteral("请输入互动标题"), this);
        return;
    }
    // Invalid as long as no day has been set by reSetView, setRoomInfo or the calendar.
    if (!startDate_.isValid()) {
        HalvoManager::alertMessageInWindow(QStringLiteral("请选择互动开始时间"), this);
        return;
    }
    didClickBgButton();
    // An edited room whose day and start were left alone keeps its start as it was (even
    // one that has begun). One whose day alone was picked keeps its time of day on the new
    // day, to the minute; any other start is the chosen slot. Both must lie ahead.
    const bool ownStart = isChangeRoom_ && !dayPicked_ && !startPicked_;
    qint64 s = ownBegin_;
    if (!ownStart) {
        if (isChangeRoom_ && !startPicked_) {
            // A room at 10:10 moved to another day starts at 10:10 there; the slot value would
            // make it 10:00.
            s = QDateTime(startDate_.date(), QDateTime::fromSecsSinceEpoch(ownBegin_).time()).toSecsSinceEpoch();
        } else {
            // Slot 31 is 31 * 1800 = 55800 seconds after midnight, which is 15:30.
            s = startDate_.toSecsSinceEpoch() + startHour_ * kSlotSeconds;
            // Drops what exceeds a whole slot: a moment 600 seconds past a slot edge goes back by
            // 600.
            s -= s % kSlotSeconds;
        }
        // A start equal to now is refused too. The check sits inside this branch, so the title or
        // length of a running room can still be changed.
        if (s <= home::formNow().toSecsSinceEpoch()) {
            HalvoManager::alertMessageInWindow(QStringLiteral("互动开始时间不得早于当前时间"), this);
            return;
        }
    }
    // Likewise its own length; a record whose end lies before its begin gives none.
    const qint64 length = isChangeRoom_ && !durationPicked_ ? ownSeconds_ : stopHour_ * kSlotSeconds;
    if (length <= 0) {
        HalvoManager::alertMessageInWindow(QStringLiteral("请选择互动时长"), this);
        return;
    }
    const qint64 e = s + length;
    // The service takes milliseconds as text, so 1800 seconds are sent as "1800000".
    const QString begin = QString::number(s * 1000);
    const QString end = QString::number(e * 1000);
    const int playBack = bottomStart_->isChecked() ? 1 : 0;
    QPointer<HalvoCreatRoomView> self(this);
    // Set before the request goes out: an answer that came at once would otherwise be overwritten
    // and leave the form locked.
    submitting_ = true;
    creatBtn_->setEnabled(false);
    QRTHUD2::showLoadingInView(this);
    // Shared by both requests. The answer may arrive on another thread, so the widgets, and the
    // test whether the form still exists, wait for the main thread.
    auto done = [self](bool ok, const QString& message) {
        runOnMain([self, ok, message] {
            if (!self) return;
            self->submitting_ = false;
            QRTHUD2::hide();
            if (ok) {
                // Set before alertSuccess, which empties the title and calls out. The button stays
                // disabled on purpose.
                self->submitted_ = true;
                self->alertSuccess();
                return;
            }
            // After a failure the entries are still there, and the same form can be sent again.
            self->creatBtn_->setEnabled(true);
            HalvoManager::alertMessageInWindow(message, self);
        });
    };
    if (isChangeRoom_) {
        HVRoomManager::sharedManager().updateRoomIdNameBeginTimeEndTimeopenPlayBackCallBack(roomId_, title, begin, end,
                                                                                           playBack, done);
    } else {
        // This callback brings an extra number, which is dropped so that done fits both requests.
        HVRoomManager::sharedManager().createRoomBeginTimeEndTimeopenPlayBackCallBack(
            title, begin, end, playBack,
            [done](bool ok, qint64, const QString& message) { done(ok, message); });
    }
}

void HalvoCreatRoomView::alertSuccess() {
    stopPickerField_->setText(QString());
    startPickerHourField_->setText(QString());
    startPickerField_->setText(QString());
    roomNameField_->setText(QString());
    // Comes last because the receiver may take the form away; nothing here should touch a member
    // after it.
    toolkit::call(SuccessButtonClick);
}
