#pragma once
// The 375 x 600 panel in which a logged-in user schedules a room ("预约") or changes a
// scheduled one ("修改"): title, start day (calendar), start time and duration (drop-down
// lists) and whether the video goes to the watchers. The owner places, slides and drops it;
// the form reports only through its two closures.
#include <QLabel>
#include <QRadioButton>
#include <QDateTime>
#include <QJsonObject>
#include <QPointer>

#include "ui/home/HomeCalendarViewController.h"
#include "ui/home/HomeChooseHourView.h"
#include "ui/home/HomeViews.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/HoverViews.h"
#include "ui/toolkit/Popover.h"

class HalvoCreatRoomView : public HomeLayerView {
    Q_OBJECT
public:
    static constexpr int kFocusClearMs = 300;
    static constexpr qint64 kSlotSeconds = 1800;

    explicit HalvoCreatRoomView(QWidget* parent = nullptr);
    static HalvoCreatRoomView* init(QWidget* parent = nullptr) { return new HalvoCreatRoomView(parent); }

    // Create mode with the proposed start (the half-hour slot of now + 1 hour) and 120 minutes.
    void reSetView();
    // Edit mode for a room record ("name", "id", "beginTime", "endTime", "openPlayBack"):
    // the room keeps its own start and duration unless the user picks new ones.
    void setRoomInfo(const QJsonObject& room);

    toolkit::Block BackButtonClick;
    toolkit::Block SuccessButtonClick;
    void setBackButtonClick(toolkit::Block b) { BackButtonClick = std::move(b); }
    void setSuccessButtonClick(toolkit::Block b) { SuccessButtonClick = std::move(b); }

    // A left-aligned title in the button's own font and the given colour.
    static void setButtonTitleColorButton(const QString& title, const QColor& color, QAbstractButton* button);

    // --- actions ---------------------------------------------------------------------------
    void didClickBackButton() { toolkit::call(BackButtonClick); }
    void didClickStartTimeButton();
    void didClickStartTimeHourButton() { ChooseHourViewShowWithType(true); }
    void didClickStopTimeHourButton() { ChooseHourViewShowWithType(false); }
    void didClickBottomStartButton();
    void didClickBottomCloseButton();
    void didClickCreatRoomButton() { creatRoom(); }
    void didClickBgButton();
    void ChooseHourViewShowWithType(bool startTimes);
    void creatRoom();
    void controlTextDidChange();

    // --- state -----------------------------------------------------------------------------
    QDateTime startDate() const { return startDate_; }
    QDateTime stopDate() const { return stopDate_; }
    qint64 startHour() const { return startHour_; }
    qint64 stopHour() const { return stopHour_; }
    qint64 isChangeRoom() const { return isChangeRoom_; }
    qint64 roomId() const { return roomId_; }
    // A create or change request is on its way (a second submit is ignored meanwhile).
    bool isSubmitting() const { return submitting_; }
    // The service accepted the room: the form submits nothing more.
    bool isSubmitted() const { return submitted_; }
    HomeChooseHourView* chooseHourView() const { return chooseHourView_; }
    HomeCalendarViewController* chooseTimeView() const { return chooseTimeView_; }
    Popover* firstPopover() const { return firstPopover_; }

    // --- parts -----------------------------------------------------------------------------
    HomeTitled<PasswordShowButton>* creatBtn() const { return creatBtn_; }
    ColorImageButton* closeBtn() const { return closeBtn_; }
    CustomTextField* roomNameField() const { return roomNameField_; }
    CustomTextField* startPickerField() const { return startPickerField_; }
    CustomTextField* startPickerHourField() const { return startPickerHourField_; }
    CustomTextField* stopPickerField() const { return stopPickerField_; }
    ColorImageButton* startTimeButton() const { return startTimeButton_; }
    ColorImageButton* startHourButton() const { return startHourButton_; }
    ColorImageButton* stopHourButton() const { return stopHourButton_; }
    // The caption of the watchers' video choice, and its two options ("关闭" unless chosen
    // or stored otherwise).
    QLabel* joinSetting() const { return joinSetting_; }
    QRadioButton* bottomStart() const { return bottomStart_; }
    QRadioButton* bottomClose() const { return bottomClose_; }
    // The border a field shows now.
    static QColor fieldBorderColor(const QLineEdit* field);

protected:
    void mousePressEvent(QMouseEvent* e) override;

private:
    void initButton();
    void initTextFeild();
    void setDefaultStart();
    void alertSuccess();
    void chooseDay(const QDateTime& day);
    static void setFieldBorder(QLineEdit* field, const QColor& color);
    static QString dayText(const QDateTime& day);

    QDateTime startDate_;
    QDateTime stopDate_;
    qint64 startHour_ = 0;
    qint64 stopHour_ = 0;
    qint64 isChangeRoom_ = 0;
    qint64 roomId_ = 0;
    // Edit mode: the room's own start and length in seconds, and which of day, start and
    // duration the user has picked anew.
    qint64 ownBegin_ = 0;
    qint64 ownSeconds_ = 0;
    bool dayPicked_ = false, startPicked_ = false, durationPicked_ = false;
    bool submitting_ = false;
    bool submitted_ = false;
    QPointer<HomeChooseHourView> chooseHourView_;
    QPointer<HomeCalendarViewController> chooseTimeView_;
    QPointer<Popover> firstPopover_;

    HomeTitled<PasswordShowButton>* creatBtn_;
    ColorImageButton* closeBtn_;
    CustomTextField* roomNameField_;
    CustomTextField* startPickerField_;
    CustomTextField* startPickerHourField_;
    CustomTextField* stopPickerField_;
    ColorImageButton* startTimeButton_;
    ColorImageButton* startHourButton_;
    ColorImageButton* stopHourButton_;
    QLabel* joinSetting_;
    QRadioButton* bottomStart_;
    QRadioButton* bottomClose_;
};
