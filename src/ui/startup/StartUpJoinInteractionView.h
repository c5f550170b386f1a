#pragma once
// The join form: room number, room password and nick name, the microphone, camera and
// virtual-background toggles for the room, a settings link and the join button. It only
// checks what was typed and the access rights; the join itself is its owner's.
#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QWidget>
#include <functional>

#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/HoverViews.h"

class StartUpJoinInteractionView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 375;
    static constexpr int kHeight = 600;

    explicit StartUpJoinInteractionView(QWidget* parent = nullptr);
    static StartUpJoinInteractionView* init(QWidget* parent = nullptr) { return new StartUpJoinInteractionView(parent); }

    std::function<void()> BackButtonClick;
    void setBackButtonClick(std::function<void()> b) { BackButtonClick = std::move(b); }
    std::function<void(const QString& roomId, const QString& password, const QString& nickName)> SendButtonClick;
    void setSendButtonClick(std::function<void(const QString&, const QString&, const QString&)> b) {
        SendButtonClick = std::move(b);
    }
    // Whether the join SendButtonClick started is still running: a press meanwhile does
    // nothing, as it does while the form's own microphone check waits for the sound server
    // (whose answer would otherwise start a second join once the first is over).
    std::function<bool()> JoinRunning;

    // Button actions.
    void didClickBackButtonButton();
    void didClickAudioButton();
    void didClickVideoButton();
    void didClickBeautyButton();
    void didClickSettingButton();
    void didClickJoinInteractionButtonButton();
    // Any field's text changed.
    void controlTextDidChange();

    // The borders the hover and focus closures give the room and nick-name fields.
    static QColor focusBorderColor(bool cameraOn);
    static QColor restBorderColor(bool cameraOn);
    // The border a field shows now.
    static QColor fieldBorderColor(const QWidget* field);

    QWidget* baseView() const { return baseView_; }
    JoinInteractionTextField* roomIdField() const { return roomIdField_; }
    QWidget* passwordView() const { return passwordView_; }
    PassWordTextField* passwordField() const { return passwordField_; }
    JoinInteractionTextField* nickNameField() const { return nickNameField_; }
    ColorLineButton* settingButton() const { return settingButton_; }
    ColorButton* joinInteractionButton() const { return joinInteractionButton_; }
    ColorImageButton* closeButton() const { return closeButton_; }
    QCheckBox* audioButton() const { return audioButton_; }
    QCheckBox* videoButton() const { return videoButton_; }
    QCheckBox* beautyButton() const { return beautyButton_; }
    bool isOpenAudio() const { return isOpenAudio_; }
    bool isOpenVideo() const { return isOpenVideo_; }
    bool isOpenBeauty() const { return isOpenBeauty_; }

private:
    void buildViews();
    void setTextFeild();
    void setTextFeildCell();
    void setButton();
    void reSetJoinButton();
    void setFieldBorder(JoinInteractionTextField* field, bool focused);

    QWidget* baseView_ = nullptr;
    JoinInteractionTextField* roomIdField_ = nullptr;
    QWidget* passwordView_ = nullptr;
    PassWordTextField* passwordField_ = nullptr;
    JoinInteractionTextField* nickNameField_ = nullptr;
    ColorLineButton* settingButton_ = nullptr;
    ColorButton* joinInteractionButton_ = nullptr;
    ColorImageButton* closeButton_ = nullptr;
    QCheckBox* audioButton_ = nullptr;
    QCheckBox* videoButton_ = nullptr;
    QCheckBox* beautyButton_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    bool isOpenAudio_ = false;
    bool isOpenVideo_ = false;
    bool isOpenBeauty_ = false;
    bool checking_ = false;
};

// The nick name a join uses when none was given: "user.nick.name", else the computer's name.
QString defaultNickName();
