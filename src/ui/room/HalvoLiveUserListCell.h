#pragma once
// One participant row of the list: gradient letter avatar, name with its role suffix, the
// microphone and camera state icons and, on hover for those who may use it, a rename button.
// Clicks only send requests; the row changes with the next participant array.
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>

#include "engine/HVRTCUserHub.h"
#include "ui/room/HalvoLiveMessageLeftCell.h"
#include "ui/toolkit/HoverButtons.h"

class HalvoLiveUserListCell : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kIdentifier = "UserListCellView";
    static constexpr int kRowHeight = 52;

    // The name with a blue role suffix; the name is shortened in the middle when both
    // do not fit.
    class NameLabel : public QWidget {
    public:
        explicit NameLabel(QWidget* parent = nullptr);
        void setParts(const QString& name, const QString& suffix);
        QString text() const { return name_ + suffix_; }
        QString suffix() const { return suffix_; }
        static QColor suffixColor() { return QColor(0, 122, 255); }
        static QColor nameColor() { return QColor(51, 51, 51); }
    protected:
        void paintEvent(QPaintEvent*) override;
    private:
        QString name_, suffix_;
    };

    explicit HalvoLiveUserListCell(QWidget* parent = nullptr);

    void setUserInfo(const HVRTCUserHub& user);
    const HVRTCUserHub& user() const { return user_; }
    int isAnchor() const { return isAnchor_; }
    void setIsAnchor(int v) { isAnchor_ = v; }
    int isAdmin() const { return isAdmin_; }
    void setIsAdmin(int v) { isAdmin_ = v; }
    int row() const { return row_; }
    void setRow(int v) { row_ = v; }
    std::function<void(int)> isShowNickNameView;
    void setIsShowNickNameView(std::function<void(int)> b) { isShowNickNameView = std::move(b); }
    int isCloseAudio() const { return isCloseAudio_; }
    int isCloseVideo() const { return isCloseVideo_; }

    // Pointer over the row and away from it.
    void mouseEntered();
    void mouseExited();
    void reSetButtonSelect();
    void changeMySelfNameBtnShow(bool show);
    void showChangeNickNameView();
    void changeAudio();
    void changeVideo();

    HalvoLiveMessageLeftCell::LetterBackground* imagebgView() const { return imagebgView_; }
    QLabel* userImageLabel() const { return userImageLabel_; }
    NameLabel* userNameLabel() const { return userNameLabel_; }
    QLabel* userHeaderImage() const { return userHeaderImage_; }
    QPushButton* audioBtn() const { return audioBtn_; }
    QPushButton* videoBtn() const { return videoBtn_; }
    ColorButton* changeNameBtn() const { return changeNameBtn_; }
    QString audioImageName() const { return audioImage_; }
    QString videoImageName() const { return videoImage_; }
    QColor backgroundColor() const { return background_; }

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void setBackground(const QColor& c);
    void placeIcons();

    HVRTCUserHub user_;
    int isAnchor_ = 0;
    int isAdmin_ = 0;
    int row_ = 0;
    int isCloseAudio_ = 0;
    int isCloseVideo_ = 0;
    bool hovering_ = false;
    QString audioImage_, videoImage_;
    QColor background_ = Qt::white;
    HalvoLiveMessageLeftCell::LetterBackground* imagebgView_;
    QLabel* userImageLabel_;
    NameLabel* userNameLabel_;
    QLabel* userHeaderImage_;
    QPushButton* audioBtn_;
    QPushButton* videoBtn_;
    ColorButton* changeNameBtn_ = nullptr;
};
