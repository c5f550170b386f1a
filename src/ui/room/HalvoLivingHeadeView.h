#pragma once
// The strip along the top of the room window: room information, the network quality
// indicator, the layout button (host and administrator), the elapsed time, the live badge
// and the full-screen button. It keeps no room data: the room window feeds it and gets
// its clicks through the blocks. The quality level from the two media scores is its only
// logic.
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>

#include "engine/HVRTCUserHub.h"
#include "ui/toolkit/Toolkit.h"

class ColorButton;
class ColorImageButton;
class HVButtonBase;

class HalvoLivingHeadeView : public QWidget {
    Q_OBJECT
public:
    // The row of controls; a taller bar keeps it in its middle.
    static constexpr int kHeight = 44;

    explicit HalvoLivingHeadeView(QWidget* parent = nullptr);

    // Text, picture and colour of a quality level 0..3; other numbers give an empty text.
    static QString networkText(qint64 level);
    static QString networkPictureName(qint64 level);
    static QColor networkColor(qint64 level);
    // Title and picture of the layout button for a layout type.
    static QString layoutTitle(qint64 type);
    static QString layoutPictureName(qint64 type);
    // The elapsed-time title the room window passes every second: "hh:mm:ss".
    static QString liveTimeText(qint64 seconds);

    bool isAnchor() const { return isAnchor_; }
    void setIsAnchor(bool v) { isAnchor_ = v; }
    bool isAdmin() const { return isAdmin_; }
    void setIsAdmin(bool v) { isAdmin_ = v; }
    qint64 producerScore() const { return producerScore_; }
    qint64 consumerScore() const { return consumerScore_; }
    qint64 typeStatis() const { return typeStatis_; }
    const QList<RoomLayoutEntry>& layoutList() const { return layoutList_; }

    toolkit::Block RoomInfoButtonClick;
    void setRoomInfoButtonClick(toolkit::Block b) { RoomInfoButtonClick = std::move(b); }
    toolkit::Block RoomWiFiButtonClick;
    void setRoomWiFiButtonClick(toolkit::Block b) { RoomWiFiButtonClick = std::move(b); }
    toolkit::Block RoomLayoutButtonClick;
    void setRoomLayoutButtonClick(toolkit::Block b) { RoomLayoutButtonClick = std::move(b); }
    toolkit::Block FullScreenButtonClick;
    void setFullScreenButtonClick(toolkit::Block b) { FullScreenButtonClick = std::move(b); }
    std::function<void(qint64)> BlockStatisType;
    void setBlockStatisType(std::function<void(qint64)> b) { BlockStatisType = std::move(b); }

    // Where checkScore reads whether the network is reachable; the shared manager unless
    // replaced (tests).
    void setNetworkIsConnectSource(std::function<bool()> source) { networkIsConnect_ = std::move(source); }

    void reSetView();
    void setLiveTime(const QString& text);
    void setScreenIsFull(bool full);
    void setIsLiving(bool living);
    void setLayoutButtonWithType(qint64 type);
    void setLayoutList(const QList<RoomLayoutEntry>& list) { layoutList_ = list; }
    void setNetWorkNumber(qint64 level);
    void setProducerScoreChange(qint64 score);
    void setConsumerScoreChange(qint64 score);
    void checkScore();
    void setWifiClose();
    // While the engine reports the media stalled the level is poor at best, whatever the
    // service's scores say.
    void setMediaStalled(bool stalled);
    // The machine's network is back: good until the scores say otherwise, but poor while the
    // media is still stalled.
    void setNetworkBack();
    bool mediaStalled() const { return mediaStalled_; }

    ColorImageButton* roomInfoButton() const { return roomInfoButton_; }
    ColorImageButton* roomLockButton() const { return roomLockButton_; }
    ColorImageButton* roomWiFiButton() const { return roomWiFiButton_; }
    ColorImageButton* roomFullScreenButton() const { return roomFullScreenButton_; }
    ColorButton* roomLayoutButton() const { return roomLayoutButton_; }
    HVButtonBase* roomTimeLabel() const { return roomTimeLabel_; }
    QLabel* roomWiFiLabel() const { return roomWiFiLabel_; }
    QLabel* lineLabel() const { return lineLabel_; }
    QLabel* roomLivingLabel() const { return roomLivingLabel_; }
    QLabel* roomLivingImage() const { return roomLivingImage_; }
    // The quality level shown now (0..3).
    qint64 shownNetworkLevel() const { return shownLevel_; }

protected:
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    bool isAnchor_ = false;
    bool isAdmin_ = false;
    qint64 producerScore_ = 8;
    qint64 consumerScore_ = 8;
    qint64 typeStatis_ = 0;
    qint64 shownLevel_ = 0;
    bool mediaStalled_ = false;
    QList<RoomLayoutEntry> layoutList_;
    std::function<bool()> networkIsConnect_;
    int rowTop_ = 0;  // y of the row of controls

    ColorImageButton* roomInfoButton_;
    ColorImageButton* roomLockButton_;
    ColorImageButton* roomWiFiButton_;
    ColorImageButton* roomFullScreenButton_;
    ColorButton* roomLayoutButton_;
    HVButtonBase* roomTimeLabel_;
    QLabel* roomWiFiLabel_;
    QLabel* lineLabel_;
    QLabel* roomLivingImage_;
    QLabel* roomLivingLabel_;
};
