#pragma once
// The floating video panel shown during a share of the local user: the room's composite
// video, enlarged to a centred window or shrunk to the top right corner, or hidden.
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <functional>
#include <memory>

class ColorImageButton;
class HalvoRTCEngineKit;
class InviteTitleButton;
class VideoView;

class HalvoSmallRecordVideoView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSmallWidth = 320;
    static constexpr int kSmallHeight = 180;

    // Attaches its video view to the composite video of engine (the shared engine when null).
    explicit HalvoSmallRecordVideoView(std::shared_ptr<HalvoRTCEngineKit> engine = nullptr, QWidget* parent = nullptr);
    ~HalvoSmallRecordVideoView() override;

    // The panel frames (top-left screen coordinates) on a screen of the given size.
    static QRect smallFrame(const QSize& screen);
    static QRect bigFrame(const QSize& screen);
    // The frame moved below keepClear where it would cover it (at a large screen scale the
    // share toolbar spans most of the screen's width), made smaller where the screen then
    // ends; unchanged otherwise.
    static QRect clearOf(const QRect& frame, const QRect& keepClear, const QSize& screen);
    // The share toolbar's frame, which the panel's own placements keep clear of.
    void setKeepClearOf(std::function<QRect()> f) { keepClear_ = std::move(f); }

    // Takes the video view off the composite video; the room window calls it before it
    // closes the panel.
    void StopView();

    bool isBigView() const { return isBigView_; }
    bool isHideView() const { return isHideView_; }
    void setIsHideView(bool hide) { isHideView_ = hide; }

    QWidget* baseView() const { return baseView_; }
    ColorImageButton* bigButton() const { return bigButton_; }
    InviteTitleButton* hideButton() const { return hideButton_; }
    VideoView* videoView() const { return videoView_; }

    void bigClick();
    void hideClick();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void layoutControls();
    void setBigImage(const QString& name);

    std::shared_ptr<HalvoRTCEngineKit> engine_;
    QWidget* baseView_ = nullptr;
    ColorImageButton* bigButton_ = nullptr;
    InviteTitleButton* hideButton_ = nullptr;
    VideoView* videoView_ = nullptr;
    bool isBigView_ = false;
    bool isHideView_ = false;
    bool attached_ = false;
    std::function<QRect()> keepClear_;
};
