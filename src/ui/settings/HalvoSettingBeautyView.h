#pragma once
// Settings page 2: a live preview of the shared camera capture, the beauty switch and the
// grid of virtual backgrounds ("无" and 25 pictures). A choice goes to the capture at once
// and is not stored; the grid marks the background the capture shows.
#include "capture/HVBeautifyDataCapture.h"
#include "ui/settings/SettingPageView.h"
#include "ui/toolkit/QXCollectionViewDelegate.h"

#include <QPointer>
#include <QString>
#include <QVariantList>

#include <atomic>
#include <memory>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QScrollArea;
class QXCollectionView;
class VideoView;

class HalvoSettingBeautyView : public SettingPageView,
                               public HVBeautifyDataCaptureDelegate,
                               public QXCollectionViewDelegate {
    Q_OBJECT
public:
    static constexpr int kCameraLostRestartMs = 300;
    static constexpr int kBackgroundCount = 25;
    static constexpr int kCellWidth = 127;
    static constexpr int kCellHeight = 72;
    // The toast when a background is chosen but the segmentation model cannot run.
    static constexpr const char* kModelUnavailable = "虚拟背景模型缺失或已损坏，暂时无法使用虚拟背景";

    explicit HalvoSettingBeautyView(QWidget* parent = nullptr);
    ~HalvoSettingBeautyView() override;

    void reSetView() override;
    void closeView() override;

    void addMTKView();
    // Capture queue.
    void HVBeautifyCaptureOutBuffer(const hv::VideoFramePtr& buffer) override;
    void didSSelectNormalButton(QAbstractButton* sender);
    // The tile's closure for an item: highlights it and hands its picture to the capture.
    void chooseBackground(const QVariant& item);

    // The grid's choice for a capture's background: 0 none, 1 to 25 its picture, -1 a
    // picture the grid does not offer.
    static qint64 backgroundChoiceOf(const QString& picture, bool replacing);
    // The resource paths of background n (1 to 25) and of its thumbnail.
    static QString backgroundPath(qint64 n);
    static QString thumbnailPath(qint64 n);

    // QXCollectionViewDelegate.
    QList<QXGroupPtr> groupViewFromDataSource(QXCollectionView* view, QVariantList& items) override;
    QSizeF cellSizeForCollectionView(QXCollectionView* view) override;
    QWidget* reusableViewControllerForCollectionView(QXCollectionView* view) override;
    void collectionViewWillShowViewControllerForItem(QXCollectionView* view, QWidget* controller,
                                                     const QVariant& item) override;

    QWidget* baseVideoView() const { return baseVideoView_; }
    QXCollectionView* collectionView() const { return collectionView_; }
    QCheckBox* videoButton1() const { return videoButton1_; }
    VideoView* videoView() const { return videoView_; }
    HVBeautifyDataCapture* cameraVideo() const { return cameraVideo_; }
    const QVariantList& myArray() const { return myArray_; }
    qint64 selectCell() const { return selectCell_; }
    int framesDrawn() const { return framesDrawn_.load(); }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void layoutControls();
    // Marks the background the capture shows now.
    void markCaptureBackground();

    QWidget* baseVideoView_ = nullptr;
    QScrollArea* gridArea_ = nullptr;
    QXCollectionView* collectionView_ = nullptr;
    QCheckBox* videoButton1_ = nullptr;
    QLabel* gridLabel_ = nullptr;

    VideoView* videoView_ = nullptr;
    std::atomic<VideoView*> frameTarget_{nullptr};
    HVBeautifyDataCapture* cameraVideo_ = nullptr;
    QVariantList myArray_;
    qint64 selectCell_ = 0;
    // selectCell for the capture queue, and whether a new mark is on its way to the main queue.
    std::atomic<qint64> marked_{0};
    std::atomic<bool> markQueued_{false};
    std::atomic<int> framesDrawn_{0};
    std::shared_ptr<QPointer<HalvoSettingBeautyView>> self_;
};
