/*
 * Declares a page whose single set of value labels serves the audio, video and share sub-pages,
 * with buttonType_ deciding whose records may write to them. Each kind of record has a callback,
 * an apply method for the main queue and a stored predecessor to subtract. reSetView and the
 * header buttons choose a sub-page, and closeView stops the writing until one is chosen again.
 */
#pragma once
// The statistics page: what the microphone, camera and share send and what the mixed audio
// and composite video bring, over the last sampling interval. While it exists it is the
// manager's statistics observer; records reach it whether it is shown or not.
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVariantMap>

#include "services/HalvoManager.h"
#include "services/WebRTCStats.h"
#include "ui/settings/HomeSettingStaticsErrorView.h"
#include "ui/settings/SettingPageView.h"

class HomeSettingStatisticsView : public SettingPageView, public LiveStatisticsDelegate {
    Q_OBJECT
public:
    // ClosedType is a state without a sub-page or button of its own.
    enum ButtonType { AudioType = 1, VideoType = 2, ShareType = 3, ClosedType = 4 };

    explicit HomeSettingStatisticsView(QWidget* parent = nullptr);
    ~HomeSettingStatisticsView() override;

    void reSetView() override;
    void closeView() override;

    void didClickAudioButton();
    void didClickVideoButton();
    void didClickShareButton();

    // LiveStatisticsDelegate: any thread; the fields change on the main queue, in order.
    void onAudioSend(const WebRTCAudioSendStats& s) override;
    void onAudioRecv(const WebRTCAudioRecvStats& s) override;
    void onVideoSend(const WebRTCVideoSendStats& s) override;
    void onVideoRecv(const WebRTCVideoRecvStats& s) override;
    void onShareSend(const WebRTCVideoSendStats& s) override;

    // Shows the error panel unless info holds a true reachable value; an empty map is ignored.
    void networkChanged(const QVariantMap& info);

    // Loss rates in percent over the last interval; never below 0, 0 without new packets.
    static double audioLossRate(qint64 lostNow, qint64 lostBefore, qint64 countNow, qint64 countBefore);
    // The count is taken to exclude lost packets, so they are added to it for the total;
    // audioLossRate divides by the count alone.
    static double videoLossRate(qint64 lostNow, qint64 lostBefore, qint64 countNow, qint64 countBefore);

    int buttonType() const { return buttonType_; }
    QWidget* headerView() const { return headerView_; }
    QWidget* contentView() const { return contentView_; }
    QPushButton* audioStatistics() const { return audioStatistics_; }
    QPushButton* videoStatistics() const { return videoStatistics_; }
    QPushButton* shareStatistics() const { return shareStatistics_; }
    // Null while no panel is laid over the values.
    HomeSettingStaticsErrorView* errorView() const { return homeSettingStaticsErrorView_.data(); }

    // The constructor sets all of these, and contentView_ owns the labels. Audio records leave the
    // frame-rate and resolution fields alone, and share records write the send side only. A new
    // field also belongs in valueFields, or it won't be reset to a dash.
    QLabel *encondName = nullptr, *decondName = nullptr;
    QLabel *sendJitter = nullptr, *recvJitter = nullptr;
    QLabel *sendLoseCount = nullptr, *recvLoseCount = nullptr;
    QLabel *sendLoseRate = nullptr, *recvLoseRate = nullptr;
    QLabel *sendBytes = nullptr, *recvBytes = nullptr;
    QLabel *sendFrameRate = nullptr, *recvFrameRate = nullptr;
    QLabel *sendResolution = nullptr, *recvResolution = nullptr;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void setBaseView();
    void setHeaderButton(QPushButton* button, bool selected);
    void chooseSubPage(int type);
    void placeContentView();
    void reSetAllTextFeild();
    void NetWorkBadViewIsShow(bool show);
    QList<QLabel*> valueFields() const;

    void applyAudioSend(const WebRTCAudioSendStats& n);
    void applyAudioRecv(const WebRTCAudioRecvStats& n);
    void applyVideoSend(const WebRTCVideoSendStats& n);
    void applyVideoRecv(const WebRTCVideoRecvStats& n);
    void applyShareSend(const WebRTCVideoSendStats& n);
    void fillSendColumn(const QString& codec, qint64 bytes, qint64 jitter, qint64 lost);
    void fillRecvColumn(const QString& codec, qint64 bytes, qint64 jitter, qint64 lost);

    // Set in the constructor body; the header box is the parent of the three buttons.
    QWidget* headerView_;
    QPushButton* audioStatistics_;
    QPushButton* videoStatistics_;
    QPushButton* shareStatistics_;
    QWidget* contentView_;
    int buttonType_ = AudioType;
    // The previous record of each kind. After construction they are read and written only in the
    // apply methods, which the callbacks queue to the main thread, so no lock guards them.
    WebRTCAudioSendStats laseAudioSendStats;
    WebRTCAudioRecvStats laseAudioRecvStats;
    WebRTCVideoSendStats laseVideoSendStats;
    WebRTCVideoRecvStats laseVideoRecvStats;
    WebRTCVideoSendStats laseShareSendStats;
    // The panel is a child of contentView_ and may be destroyed along with it, which the QPointer
    // notices.
    QPointer<HomeSettingStaticsErrorView> homeSettingStaticsErrorView_;
};
