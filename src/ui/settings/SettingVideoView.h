#pragma once
// Settings page 0: a live preview of the shared camera capture, the camera chooser and the
// switches for names on tiles, camera on at join, mirroring and the beauty filter.
//
// The preview runs only between reSetView() and closeView(). Camera frames arrive on the
// capture's queue and go straight to the preview view, which accepts them from any thread.
#include "capture/HVBeautifyDataCapture.h"
#include "capture/HVCameraDevices.h"
#include "ui/settings/SettingPageView.h"

#include <QMap>
#include <QPointer>
#include <QString>

#include <atomic>
#include <memory>

class SettingChooserButton;
class ColorLineButton;
class HomeChooseDeviceTable;
class HomeNoDrviceView;
class QAbstractButton;
class QCheckBox;
class QLabel;
class QPushButton;
class VideoView;

class SettingVideoView : public SettingPageView, public HVBeautifyDataCaptureDelegate {
    Q_OBJECT
public:
    // Delay between the capture's camera-loss report and the page's restart.
    static constexpr int kCameraLostRestartMs = 300;
    static constexpr const char* kUnknownDevice = "未知设备";
    static constexpr const char* kNoCameraAlert = "未找到摄像头！请检查摄像头连接是否正常";

    explicit SettingVideoView(QWidget* parent = nullptr);
    ~SettingVideoView() override;

    void reSetView() override;
    void closeView() override;

    void addMTKView();
    // Capture queue.
    void HVBeautifyCaptureOutBuffer(const hv::VideoFramePtr& buffer) override;
    // "   name" in the button's font, left-aligned, dark grey.
    static void setButtonTitle(const QString& name, QPushButton* button);
    void handleVideoTitle(const QString& name);

    // Actions of the controls.
    void didSSelectNormalButton(QAbstractButton* sender);
    void showHomeChooseDeviceTable();
    void didSelectNoDeviceButton();
    void showNoDeviceView();
    void clickGesture();

    // The parts, for the window and for tests.
    QWidget* baseVideoView() const { return baseVideoView_; }
    QCheckBox* videoButton(int tag) const;  // tags 1 to 4
    SettingChooserButton* videopopButton() const { return videopopButton_; }
    QPushButton* fullBtn() const { return fullBtn_; }
    ColorLineButton* noDeviceButton() const { return noDeviceButton_; }
    VideoView* videoView() const { return videoView_; }
    HVBeautifyDataCapture* cameraVideo() const { return cameraVideo_; }
    const QMap<QString, HVCameraDevice>& dictionary() const { return dictionary_; }
    QString deceiveName() const { return deceiveName_; }
    HomeChooseDeviceTable* homeChooseDeviceTable() const { return homeChooseDeviceTable_; }
    HomeNoDrviceView* noDrviceView() const { return noDrviceView_; }
    // The picture the chooser shows now.
    QString chooserImageName() const { return chooserImage_; }
    // Frames handed to a preview view since the page was made.
    int framesDrawn() const { return framesDrawn_.load(); }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void layoutControls();
    void setChooserLook(const QString& image, bool blueBorder);
    void setChooserImage(const QString& image);

    QWidget* baseVideoView_ = nullptr;
    QCheckBox* videoButtons_[4] = {};
    SettingChooserButton* videopopButton_ = nullptr;
    QPushButton* fullBtn_ = nullptr;
    ColorLineButton* noDeviceButton_ = nullptr;
    QLabel* cameraLabel_ = nullptr;
    QLabel* previewLabel_ = nullptr;

    VideoView* videoView_ = nullptr;
    std::atomic<VideoView*> frameTarget_{nullptr};  // what the capture queue draws into
    HVBeautifyDataCapture* cameraVideo_ = nullptr;
    QMap<QString, HVCameraDevice> dictionary_;
    QString deceiveName_;
    HomeChooseDeviceTable* homeChooseDeviceTable_ = nullptr;
    HomeNoDrviceView* noDrviceView_ = nullptr;
    QString chooserImage_;
    std::atomic<int> framesDrawn_{0};
    // Reached weakly by the capture's camera-error closure, from its queue.
    std::shared_ptr<QPointer<SettingVideoView>> self_;
};
