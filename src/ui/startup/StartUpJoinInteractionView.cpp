/*
 * Builds the form for joining a room and hands its three values to the owner once they pass the
 * checks. The constructor lays out the widgets, fills and wires the fields, then resets the
 * toggles and the join button. From then on each edit reruns reSetJoinButton, hovering over or
 * clicking a field redraws borders through setFieldBorder, and the toggles write their state to
 * the user defaults. A press on the join button checks the fields, the camera and then the
 * microphone, whose answer comes through a callback; checking_ keeps a second press out meanwhile.
 */
#include "ui/startup/StartUpJoinInteractionView.h"

#include <QPainter>
#include <QSysInfo>

#include "foundation/ImageCatalogue.h"
#include "foundation/UserDefaults.h"
#include "services/HalvoManager.h"
#include "ui/startup/StartUpHistory.h"
#include "ui/startup/StartUpTexts.h"
#include "ui/toolkit/Keyboard.h"
#include "ui/toolkit/Toolkit.h"

namespace {
// The border colour is also kept as a dynamic property under this name, so fieldBorderColor can
// read it back without parsing the style sheet.
const char* kBorderProperty = "hvBorderColor";
constexpr int kFieldX = 32;
constexpr int kFieldW = 311;
constexpr int kFieldH = 42;

QString tr8(const char* s) { return QString::fromUtf8(s); }
}  // namespace

// A stored nickname wins; without one the machine's host name is offered, so the user needn't type
// a name before joining.
QString defaultNickName() {
    const QString stored = UserDefaults::standard().stringForKey(QStringLiteral("user.nick.name"));
    if (!stored.isEmpty()) return stored;
    return QSysInfo::machineHostName();
}

StartUpJoinInteractionView::StartUpJoinInteractionView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_StyledBackground, true);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    resize(kWidth, kHeight);
    // The order matters: setTextFeild puts the password field inside passwordView_ from
    // buildViews, setTextFeildCell wires that field, and setButton ends by reading the text of the
    // three fields.
    buildViews();
    setTextFeild();
    setTextFeildCell();
    setButton();
}

QColor StartUpJoinInteractionView::focusBorderColor(bool cameraOn) {
    return cameraOn ? QColor(Qt::white) : toolkit::rgb(0, 122, 255);
}

QColor StartUpJoinInteractionView::restBorderColor(bool cameraOn) {
    return cameraOn ? toolkit::rgb(240, 240, 240) : toolkit::rgb(228, 229, 231);
}

QColor StartUpJoinInteractionView::fieldBorderColor(const QWidget* field) {
    return field ? field->property(kBorderProperty).value<QColor>() : QColor();
}

void StartUpJoinInteractionView::buildViews() {
    baseView_ = new QWidget(this);
    baseView_->setGeometry(0, 0, kWidth, kHeight);

    closeButton_ = new ColorImageButton(this);
    closeButton_->setGeometry(kWidth - 40, 16, 24, 24);
    closeButton_->setButtonImage(images::iconNamed(QStringLiteral("HalvoBaseWindowClose")));
    closeButton_->setButtonMouseOnImage(images::iconNamed(QStringLiteral("HalvoBaseWindowCloseHover")));
    closeButton_->setIcon(closeButton_->buttonImage());
    connect(closeButton_, &QPushButton::clicked, this, &StartUpJoinInteractionView::didClickBackButtonButton);

    titleLabel_ = new QLabel(QStringLiteral("加入互动"), this);
    titleLabel_->setFont(toolkit::systemFont(22, true));
    titleLabel_->setGeometry(kFieldX, 64, kFieldW, 34);
    QPalette tp = titleLabel_->palette();
    tp.setColor(QPalette::WindowText, toolkit::rgb(51, 51, 51));
    titleLabel_->setPalette(tp);

    roomIdField_ = new JoinInteractionTextField(this);
    roomIdField_->setGeometry(kFieldX, 124, kFieldW, kFieldH);
    roomIdField_->setPlaceholderText(QStringLiteral("请输入房间号"));

    passwordView_ = new QWidget(this);
    passwordView_->setGeometry(kFieldX, 184, kFieldW, kFieldH);

    nickNameField_ = new JoinInteractionTextField(this);
    nickNameField_->setGeometry(kFieldX, 244, kFieldW, kFieldH);
    nickNameField_->setPlaceholderText(QStringLiteral("请输入昵称"));

    audioButton_ = new QCheckBox(QStringLiteral("入会时打开麦克风"), this);
    audioButton_->setGeometry(kFieldX, 312, kFieldW, 24);
    videoButton_ = new QCheckBox(QStringLiteral("入会时打开摄像头"), this);
    videoButton_->setGeometry(kFieldX, 344, kFieldW, 24);
    beautyButton_ = new QCheckBox(QStringLiteral("开启虚拟背景"), this);
    beautyButton_->setGeometry(kFieldX, 376, kFieldW, 24);
    for (QCheckBox* b : {audioButton_, videoButton_, beautyButton_}) {
        b->setFont(toolkit::systemFont(14));
        b->setCursor(Qt::PointingHandCursor);
        // Space toggles it once Tab has reached it; a click leaves the focus in the field.
        b->setFocusPolicy(Qt::TabFocus);
    }
    // The toggles keep their own flags; the box only shows them.
    connect(audioButton_, &QCheckBox::clicked, this, &StartUpJoinInteractionView::didClickAudioButton);
    // clicked, unlike toggled, isn't emitted by setChecked, so the setChecked in flip doesn't call
    // these slots again.
    connect(videoButton_, &QCheckBox::clicked, this, &StartUpJoinInteractionView::didClickVideoButton);
    connect(beautyButton_, &QCheckBox::clicked, this, &StartUpJoinInteractionView::didClickBeautyButton);

    settingButton_ = new ColorLineButton(this);
    // Right-aligned with the fields: 32 + 311 - 80 puts the left edge at 263, and a width of 80
    // ends it at 343, where the fields end.
    settingButton_->setGeometry(kFieldX + kFieldW - 80, 408, 80, 22);
    connect(settingButton_, &QPushButton::clicked, this, &StartUpJoinInteractionView::didClickSettingButton);

    joinInteractionButton_ = new ColorButton(this);
    joinInteractionButton_->setGeometry(kFieldX, 448, kFieldW, 44);
    connect(joinInteractionButton_, &QPushButton::clicked, this,
            &StartUpJoinInteractionView::didClickJoinInteractionButtonButton);
}

// The colour depends on isOpenVideo_ at the time of the call. The property and the style sheet are
// set from the same value and have to change together, or fieldBorderColor would report a colour
// that isn't the one drawn.
void StartUpJoinInteractionView::setFieldBorder(JoinInteractionTextField* field, bool focused) {
    const QColor c = focused ? focusBorderColor(isOpenVideo_) : restBorderColor(isOpenVideo_);
    field->setProperty(kBorderProperty, c);
    field->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 4px; background: white; "
                                        "color: rgb(51, 51, 51); }")
                             .arg(c.name()));
}

// Fills the room and nickname fields before connecting textChanged, so these first values don't
// trigger reSetJoinButton; setButton calls it at the end of construction. The room field takes the
// first room in the history, or stays empty when the history holds just the clear row.
void StartUpJoinInteractionView::setTextFeild() {
    nickNameField_->setText(defaultNickName());

    const QStringList rooms = history::readCreating(QString::fromUtf8(history::kRoomsKey));
    roomIdField_->setText(history::prefill(rooms));

    setFieldBorder(roomIdField_, false);
    setFieldBorder(nickNameField_, false);

    passwordField_ = PassWordTextField::init(passwordView_);
    passwordField_->setGeometry(0, 0, kFieldW, kFieldH);
    passwordField_->setBorderRoundColor(false);
    passwordField_->showTextField()->setPlaceholderText(QStringLiteral("请输入房间密码"));
    passwordField_->hideTextField()->setPlaceholderText(QStringLiteral("请输入房间密码"));

    // The password field has two line edits, one showing and one hiding the text, and both are
    // connected because typing can happen in either. The casts give the braced list a single
    // element type, which the loop needs.
    for (QLineEdit* f : {static_cast<QLineEdit*>(roomIdField_), static_cast<QLineEdit*>(nickNameField_),
                         static_cast<QLineEdit*>(passwordField_->showTextField()),
                         static_cast<QLineEdit*>(passwordField_->hideTextField())}) {
        connect(f, &QLineEdit::textChanged, this, &StartUpJoinInteractionView::controlTextDidChange);
    }
    // Return is the join button's key (it stays disabled until all three fields are filled);
    // Escape closes the form.
    toolkit::keyboard::setReturnButton(this, joinInteractionButton_);
    toolkit::keyboard::setEscapeButton(this, closeButton_);

    for (JoinInteractionTextField* field : {roomIdField_, nickNameField_}) {
        // A hover draws the focus colour without selecting the field. When the mouse leaves, the
        // border falls back unless the field is selected.
        field->setMouseEntered([this, field] { toolkit::queueOnMain(field, [this, field] { setFieldBorder(field, true); }); });
        field->setMouseExited([this, field] {
            toolkit::queueOnMain(field, [this, field] {
                if (!field->isSelect()) setFieldBorder(field, false);
            });
        });
    }
}

// Keeps the selection to one field at a time: a click on the room or nickname field clears the
// other one and the password field, and selecting the password field clears both of them.
void StartUpJoinInteractionView::setTextFeildCell() {
    auto focus = [this](JoinInteractionTextField* on, JoinInteractionTextField* off) {
        toolkit::queueOnMain(this, [this, on, off] {
            on->setIsSelect(true);
            setFieldBorder(on, true);
            off->setIsSelect(false);
            setFieldBorder(off, false);
            passwordField_->setIsSelectTextField(false);
            passwordField_->hideTextBorderRound();
        });
    };
    // focus is captured by copy because the local lambda is gone by the time a click arrives.
    roomIdField_->cell()->setTextFieldCellClick([focus, this] { focus(roomIdField_, nickNameField_); });
    nickNameField_->cell()->setTextFieldCellClick([focus, this] { focus(nickNameField_, roomIdField_); });
    passwordField_->setTextFieldSelected([this] {
        toolkit::queueOnMain(this, [this] {
            for (JoinInteractionTextField* f : {roomIdField_, nickNameField_}) {
                f->setIsSelect(false);
                setFieldBorder(f, false);
            }
        });
    });
}

void StartUpJoinInteractionView::setButton() {
    joinInteractionButton_->setLayerCornerRadius(4);
    joinInteractionButton_->setButtonTitle(QStringLiteral("加入会议"));
    joinInteractionButton_->setButtonTitleColor(Qt::white);
    joinInteractionButton_->setTitleY(14);
    joinInteractionButton_->setFont(toolkit::systemFont(15));

    // Flags, boxes and stored values start from off together, so choices made in an earlier form
    // don't carry over. Without the stored zeros, a toggle left untouched here could keep an old 1
    // in the defaults.
    isOpenAudio_ = isOpenVideo_ = isOpenBeauty_ = false;
    audioButton_->setChecked(false);
    videoButton_->setChecked(false);
    beautyButton_->setChecked(false);
    UserDefaults& d = UserDefaults::standard();
    d.setInteger(QStringLiteral("is.open.video.begin"), 0);
    d.setInteger(QStringLiteral("is.open.audio.begin"), 0);
    d.setInteger(QStringLiteral("is.open.matting.begin"), 0);
    d.synchronize();

    settingButton_->setButtonTitle(QStringLiteral("设置"));
    settingButton_->setTextAlignment(1);
    settingButton_->setButtonTitleColor(toolkit::rgb(0, 122, 255));
    settingButton_->setIsHandCursor(true);
    settingButton_->setFont(toolkit::systemFont(14));
    settingButton_->reloadButton();

    reSetJoinButton();
}

// The button is enabled when the three fields have text and no microphone check is running. The
// colours follow the text alone: with the fields filled and checking_ set, the button is disabled
// but is still given the full blue instead of the pale shade used for an incomplete form.
void StartUpJoinInteractionView::reSetJoinButton() {
    const bool ready =
        !nickNameField_->text().isEmpty() && !passwordField_->text().isEmpty() && !roomIdField_->text().isEmpty();
    joinInteractionButton_->setEnabled(ready && !checking_);
    if (ready) {
        joinInteractionButton_->setButtonBackGroundColor(toolkit::rgb(0, 122, 255));
        joinInteractionButton_->setButtonMouseOnBackGroundColor(toolkit::rgb(51, 149, 255));
    } else {
        joinInteractionButton_->setButtonBackGroundColor(toolkit::rgb(102, 175, 255));
        joinInteractionButton_->setButtonMouseOnBackGroundColor(toolkit::rgb(102, 175, 255));
    }
    joinInteractionButton_->reloadButton();
}

void StartUpJoinInteractionView::controlTextDidChange() { reSetJoinButton(); }

void StartUpJoinInteractionView::didClickBackButtonButton() {
    if (BackButtonClick) BackButtonClick();
}

namespace {
// Flips a toggle's flag and stores the room-start value it stands for.
void flip(bool& flag, QCheckBox* box, const char* key) {
    // The stored value comes from the flag before it is turned: false stores 1 and becomes true,
    // true stores 0 and becomes false. The click has already changed the box by itself, so
    // setChecked brings it back in line should the two differ.
    UserDefaults& d = UserDefaults::standard();
    d.setInteger(QString::fromUtf8(key), flag ? 0 : 1);
    d.synchronize();
    flag = !flag;
    box->setChecked(flag);
}
}  // namespace

void StartUpJoinInteractionView::didClickAudioButton() { flip(isOpenAudio_, audioButton_, "is.open.audio.begin"); }
void StartUpJoinInteractionView::didClickVideoButton() { flip(isOpenVideo_, videoButton_, "is.open.video.begin"); }
void StartUpJoinInteractionView::didClickBeautyButton() {
    flip(isOpenBeauty_, beautyButton_, "is.open.matting.begin");
}

void StartUpJoinInteractionView::didClickSettingButton() { HalvoManager::sharedManager().showPreferencesWithLiving(2); }

void StartUpJoinInteractionView::didClickJoinInteractionButtonButton() {
    // checking_ covers the wait for the microphone answer, and the owner's optional JoinRunning
    // reports a join already under way.
    if (checking_ || (JoinRunning && JoinRunning())) return;  // one press at a time
    const QString roomId = roomIdField_->text();
    const QString password = passwordField_->text();
    const QString nickName = nickNameField_->text();
    QWidget* w = this;  // its alerts go with the form
    if (roomId.isEmpty()) return HalvoManager::alertMessageInWindow(tr8(startup_text::kNoRoomId), w);
    if (password.isEmpty()) return HalvoManager::alertMessageInWindow(tr8(startup_text::kNoPassword), w);
    if (nickName.isEmpty()) return HalvoManager::alertMessageInWindow(tr8(startup_text::kNoNickName), w);
    if (!HalvoManager::authorCamera()) return HalvoManager::alertMessageInWindow(tr8(startup_text::kCameraRefused), w);
    // Set after the last early return, so a refused press leaves the button usable. The callback
    // clears it before looking at the answer, whichever way that goes.
    checking_ = true;
    reSetJoinButton();
    HalvoManager::checkMicrophone(this, [this, roomId, password, nickName](HalvoManager::MicrophoneAnswers a) {
        checking_ = false;
        reSetJoinButton();
        // An explicit No stops the join; other answers go on to the owner.
        if (a.access == HalvoManager::Answer::No)
            return HalvoManager::alertMessageInWindow(tr8(startup_text::kMicrophoneRefused), this);
        // Passes the values copied at the press, so edits made while the check was running don't
        // slip in past the empty-field tests.
        if (SendButtonClick) SendButtonClick(roomId, password, nickName);
    });
}
