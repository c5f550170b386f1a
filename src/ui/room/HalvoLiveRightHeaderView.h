#pragma once
// The side panel's tab header: a participants tab with the count and a chat tab. The
// selected tab is white and carries its close and detach buttons; the other is grey and
// only switches. Clicks are reported through blocks.
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>

class HalvoLiveRightHeaderView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 340;
    static constexpr int kHeight = 35;
    using Block = std::function<void()>;

    // A tab area: a plain view that reports a click and paints its background.
    class Tab : public QWidget {
    public:
        explicit Tab(QWidget* parent = nullptr);
        Block clicked;
        QColor color() const { return color_; }
        void setColor(const QColor& c) { color_ = c; update(); }
    protected:
        void mouseReleaseEvent(QMouseEvent* e) override;
        void paintEvent(QPaintEvent*) override;
    private:
        QColor color_ = Qt::white;
    };

    // The pictures of the tab buttons, drawn here.
    static QIcon closeIcon();
    static QIcon detachIcon();
    static QIcon dockIcon();
    static QPushButton* makeIconButton(const QIcon& icon, const QString& tip, QWidget* parent);

    explicit HalvoLiveRightHeaderView(QWidget* parent = nullptr);

    void reSetViewWithType(int type);
    void setUsersCount(int count);
    int viewType() const { return viewType_; }

    void didClickChangeUsersBigButton();
    void didClickCloseUsersButton();
    void didClickChangeMessageBigButton();
    void didClickCloseMessageButton();
    void didClickUserButton();
    void didClickMessageButton();

    Tab* usersView() const { return usersView_; }
    QLabel* usersName() const { return usersName_; }
    QPushButton* changeUsersToBig() const { return changeUsersToBig_; }
    QPushButton* closeUsersView() const { return closeUsersView_; }
    Tab* messageView() const { return messageView_; }
    QLabel* messageName() const { return messageName_; }
    QPushButton* changeMessageToBig() const { return changeMessageToBig_; }
    QPushButton* closeMessageView() const { return closeMessageView_; }

    Block ChangeUsersButtonClick, CloseUsersButtonClick, ChangeMessageButtonClick, CloseMessageButtonClick,
        ShowUsersView, ShowMessageView;

private:
    void layoutTab(Tab* tab, QLabel* label, QPushButton* detach, QPushButton* close, const QRect& frame,
                   bool selected, bool centred);

    int viewType_ = 0;
    Tab* usersView_;
    QLabel* usersName_;
    QPushButton* changeUsersToBig_;
    QPushButton* closeUsersView_;
    Tab* messageView_;
    QLabel* messageName_;
    QPushButton* changeMessageToBig_;
    QPushButton* closeMessageView_;
};
