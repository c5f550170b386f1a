#pragma once
// A transparent tile laid over one participant's rectangle of the composite picture: the
// name bar and, for a host or administrator, hover controls (camera, microphone, main
// picture, removal) and dragging.
#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "engine/HVRTCUserHub.h"

class ColorButtonText;
class ImageAndDescribeButton;
class QLabel;

// The one-button removal pop-up of a tile.
class UserListChangeToMainView : public QWidget {
    Q_OBJECT
public:
    explicit UserListChangeToMainView(QWidget* parent = nullptr);
    // Turns the window into the removal menu.
    void moreButton();
    ColorButtonText* baseBtn() const { return baseBtn_; }
    std::function<void()> BackButtonClick;

private:
    ColorButtonText* baseBtn_ = nullptr;
};

class UserLocationView : public QWidget {
    Q_OBJECT
public:
    using PointBlock = std::function<void(double x, double y)>;

    // The participant requests a tile sends; by default through the shared engine's
    // signalling client.
    struct Requests {
        std::function<void(bool enable, const QString& sessionId)> changeVideoEnable;
        std::function<void(bool enable, const QString& sessionId)> changeAudioEnable;
        std::function<void(const QString& sessionId)> chooseUserToBigView;
        std::function<void(const QString& sessionId)> kickOff;
    };
    static Requests engineRequests();

    explicit UserLocationView(QWidget* parent = nullptr);
    ~UserLocationView() override;

    void setRequests(Requests r) { requests_ = std::move(r); }

    const HVRTCUserHub& user() const { return user_; }
    void setUser(const HVRTCUserHub& u) { user_ = u; }
    bool isAnchor() const { return isAnchor_; }
    void setIsAnchor(bool v) { isAnchor_ = v; }
    bool isAdmin() const { return isAdmin_; }
    void setIsAdmin(bool v) { isAdmin_ = v; }
    bool dragEnable() const { return dragEnable_; }
    void setDragEnable(bool v) { dragEnable_ = v; }
    bool videoButtonSelect() const { return videoButtonSelect_; }
    bool audioButtonSelect() const { return audioButtonSelect_; }
    QPointF startPoint() const { return startPoint_; }
    void setStartPoint(const QPointF& p) { startPoint_ = p; }
    void setBeginDragBlock(PointBlock b) { beginDragBlock_ = std::move(b); }
    void setDuringDragBlock(PointBlock b) { duringDragBlock_ = std::move(b); }
    void setEndDragBlock(PointBlock b) { endDragBlock_ = std::move(b); }
    UserListChangeToMainView* moreButtonWindow() const { return moreButtonWindow_; }

    // Refreshes every element from the participant record.
    void setAudioEnable();
    // Hides the hover controls and their tooltips.
    void hideButton();
    // The removal confirmation (queued on the main queue).
    void showMoreAlert();
    // The removal pop-up next to the tile.
    void moreWindow();
    void msSetButtonCenterTitle(const QString& text);

    void didClickEnableVideo();
    void didClickEnableAudio();
    void didClickFullScreen();
    void didClickKickUser();

    QWidget* headerView() const { return headerView_; }
    QWidget* closeView() const { return closeView_; }
    ImageAndDescribeButton* videoButton() const { return videoButton_; }
    ImageAndDescribeButton* audioButton() const { return audioButton_; }
    ImageAndDescribeButton* fullButton() const { return fullButton_; }
    ImageAndDescribeButton* closeButton() const { return closeButton_; }
    QWidget* footView() const { return footView_; }
    QLabel* nickName() const { return nickName_; }
    QLabel* nickNameImg() const { return nickNameImg_; }
    QLabel* nameNoAudio() const { return nameNoAudio_; }

    // The pointer entered or left the tile (also called by the view's own events).
    void pointerEntered();
    void pointerExited();

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void layoutFixed();
    QPointF dragOrigin(QMouseEvent* e) const;

    HVRTCUserHub user_;
    Requests requests_;
    bool isAnchor_ = false, isAdmin_ = false;
    bool videoButtonSelect_ = false, audioButtonSelect_ = false;
    bool dragEnable_ = true;
    bool dragging_ = false;
    QPointF startPoint_;
    PointBlock beginDragBlock_, duringDragBlock_, endDragBlock_;
    QPointer<UserListChangeToMainView> moreButtonWindow_;
    QObject* mEventMonitor_ = nullptr;

    QWidget* headerView_ = nullptr;
    QWidget* closeView_ = nullptr;
    ImageAndDescribeButton* videoButton_ = nullptr;
    ImageAndDescribeButton* audioButton_ = nullptr;
    ImageAndDescribeButton* fullButton_ = nullptr;
    ImageAndDescribeButton* closeButton_ = nullptr;
    QWidget* footView_ = nullptr;
    QLabel* nickName_ = nullptr;
    QLabel* nickNameImg_ = nullptr;
    QLabel* nameNoAudio_ = nullptr;
};
