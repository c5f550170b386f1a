#pragma once
// Panel laid over the room's video when the media connection is lost. Its texts and
// buttons follow the number of reconnects tried so far; it reports the two clicks and
// never removes itself. With the focus, Return presses the filled button and Escape the
// outlined one ("离开会议", "取消"), or the filled one where it is alone ("知道了").
#include <QLabel>
#include <QWidget>

#include "ui/toolkit/Toolkit.h"

class ColorButton;

class HalvoLiveNetWorkErrorFirstView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 180;

    explicit HalvoLiveNetWorkErrorFirstView(QWidget* parent = nullptr);
    static HalvoLiveNetWorkErrorFirstView* init(QWidget* parent = nullptr) {
        return new HalvoLiveNetWorkErrorFirstView(parent);
    }

    QLabel* contentLabel() const { return contentLabel_; }
    QLabel* detailLabel() const { return detailLabel_; }
    ColorButton* connectbutton() const { return connectbutton_; }
    ColorButton* closebutton() const { return closebutton_; }

    toolkit::Block connectButtonClick;
    void setConnectButtonClick(toolkit::Block b) { connectButtonClick = std::move(b); }
    toolkit::Block closeButtonClick;
    void setCloseButtonClick(toolkit::Block b) { closeButtonClick = std::move(b); }

    // count: reconnects tried (1, 2, more).
    void setViewType(qint64 count);

protected:
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    // Frames are given with a bottom-left origin in the view.
    void place(QWidget* w, const QRect& bottomLeftFrame);

    QLabel* contentLabel_;
    QLabel* detailLabel_;
    ColorButton* connectbutton_;
    ColorButton* closebutton_;
};
