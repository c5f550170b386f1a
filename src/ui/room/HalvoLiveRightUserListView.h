#pragma once
// The list of the people in the room, one HalvoLiveUserListCell per row. Cells exist only
// for the rows in view and are reused as the list scrolls, so a long list costs what fits
// on the screen. For a host or an administrator two room-wide toggles sit under the list
// (mute everyone, cameras off).
// Nothing here changes a participant: each click sends a signalling request.
#include <QList>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <memory>

#include "engine/HVRTCUserHub.h"
#include "ui/room/HalvoLiveUserListCell.h"
#include "ui/toolkit/HoverButtons.h"

class HVSocketIOManager;

class HalvoLiveRightUserListView : public QWidget {
    Q_OBJECT
public:
    // Where the list's requests go: the room engine's signalling client unless replaced
    // (tests); null drops them.
    using SocketSource = std::function<std::shared_ptr<HVSocketIOManager>()>;
    static void setSocketSource(SocketSource source);
    static std::shared_ptr<HVSocketIOManager> socket();

    explicit HalvoLiveRightUserListView(QWidget* parent = nullptr);

    // The people among the entries: a shared screen is an entry of its own, not a person.
    static int peopleCount(const QList<HVRTCUserHub>& users);

    void reSetView();
    void setLiveUsers(const QList<HVRTCUserHub>& users);
    void initAllAudioButtn(bool offersOff);
    void initAllVideoButtn(bool offersOff);
    void closeAllAudio();
    void closeAllVideo();

    int isAdmin() const { return isAdmin_; }
    void setIsAdmin(int v) { isAdmin_ = v; }
    int isAnchor() const { return isAnchor_; }
    void setIsAnchor(int v) { isAnchor_ = v; }
    std::function<void(const HVRTCUserHub&)> ShowChangeNickNameView;
    void setShowChangeNickNameView(std::function<void(const HVRTCUserHub&)> b) { ShowChangeNickNameView = std::move(b); }
    const QList<HVRTCUserHub>& userDataArray() const { return userDataArray_; }
    bool isCloseAllAudio() const { return isCloseAllAudio_; }
    bool isCloseAllVideo() const { return isCloseAllVideo_; }
    QScrollArea* userTableScrollView() const { return userTableScrollView_; }
    ColorButtonText* toolsOffAudioBtn() const { return toolsOffAudioBtn_; }
    ColorButtonText* toolsOffVideoBtn() const { return toolsOffVideoBtn_; }
    // The scroll view's frame in the list's bottom-left coordinates.
    QRect scrollFrame() const;

    // The table.
    int numberOfRows() const { return int(userDataArray_.size()); }
    static constexpr int heightOfRow() { return HalvoLiveUserListCell::kRowHeight; }
    // The cell showing a row, while that row is in view.
    HalvoLiveUserListCell* cellAtRow(int row) const {
        return row >= firstRow_ && row < firstRow_ + shown_ ? cells_[row - firstRow_] : nullptr;
    }
    int shownCells() const { return shown_; }
    void reloadData();

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void styleToggle(ColorButtonText* b, const QString& title, bool offersOff);
    // A room-wide toggle takes no press while its request waits for the service's answer (a
    // double click would otherwise mute everyone and lift it again at once).
    static void setTogglePending(ColorButtonText* b, bool pending);
    static std::function<void()> answeredOnMain(ColorButtonText* b);
    void placeScroll();
    void layoutVisibleRows();

    int isAdmin_ = 0;
    int isAnchor_ = 0;
    QList<HVRTCUserHub> userDataArray_;
    bool isCloseAllAudio_ = false;
    bool isCloseAllVideo_ = false;
    QScrollArea* userTableScrollView_;
    QWidget* userTableView_;
    ColorButtonText* toolsOffAudioBtn_;
    ColorButtonText* toolsOffVideoBtn_;
    bool raised_ = false;  // the scroll view starts 60 points up
    QList<HalvoLiveUserListCell*> cells_;
    int shown_ = 0;
    int firstRow_ = 0;
};
