#pragma once
// The general alert: warning icon, heading, detail, confirm and cancel buttons and an
// optional privacy link, switched into one of several preset modes. The buttons only
// call the owner's blocks; the window never closes itself. Frames of the content view's
// parts are kept with a bottom-left origin, as the modes give them.
#include <QLabel>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include "ui/toolkit/Toolkit.h"

class ColorButton;
class ColorLineButton;

class PrivacyPolicyAlertWindow : public QWidget {
    Q_OBJECT
public:
    explicit PrivacyPolicyAlertWindow(QWidget* parent = nullptr);
    static PrivacyPolicyAlertWindow* init(QWidget* parent = nullptr) { return new PrivacyPolicyAlertWindow(parent); }

    // Colours of the alert.
    static QColor blue() { return toolkit::rgb(0, 122, 255); }
    static QColor blueHover() { return toolkit::rgb(51, 149, 255); }
    static QColor cancelBorder() { return toolkit::rgb(57, 57, 79, 0.1); }
    static QColor cancelText() { return toolkit::rgb(104, 110, 118); }
    static QColor cancelHover() { return toolkit::rgb(246, 246, 246); }
    static QColor detailGrey() { return toolkit::rgb(160, 160, 173); }
    static QColor darkBackground() { return toolkit::rgb(36, 39, 43); }
    static QColor red() { return toolkit::rgb(247, 69, 69); }
    static QColor redHover() { return toolkit::rgb(247, 87, 87); }
    static QColor darkCancelHover() { return toolkit::rgb(46, 49, 55); }
    // Width of the detail text; it sets the measured height of noCloseAlertTitleSendName.
    static constexpr int kDetailWidth = 280;

    ColorButton* closeButton() const { return closeButton_; }
    ColorButton* sendButton() const { return sendButton_; }
    ColorLineButton* lineButton() const { return lineButton_; }
    QLabel* imageView() const { return imageView_; }
    QLabel* content() const { return content_; }
    QLabel* detail() const { return detail_; }
    QWidget* contentView() const { return contentView_; }
    toolkit::Block SendSuccessClick;
    void setSendSuccessClick(toolkit::Block b) { SendSuccessClick = std::move(b); }
    toolkit::Block BackButtonClick;
    void setBackButtonClick(toolkit::Block b) { BackButtonClick = std::move(b); }

    QSize contentSize() const { return size(); }
    QColor contentBackgroundColor() const { return background_; }
    // A part's frame in the content view, bottom-left origin.
    QRectF frameInContent(const QWidget* part) const;
    // Height of a detail text drawn in the 16-point UI font at the detail's width (0 when empty).
    static qreal measuredDetailHeight(const QString& text, qreal width);

    void setButtonColor();
    void setPrivacyPolicyAlert();
    void setAlertTitleSendName(const QString& heading, const QString& sendTitle);
    void noCloseAlertTitleSendName(const QString& detail, const QString& sendTitle);
    void AlertTitleContentSendName(const QString& heading, const QString& detail, const QString& sendTitle);
    void blackAlertTitleSendName(const QString& detail, const QString& sendTitle);
    void setRecordCloseAlert();
    void setLiveCloseAlert();
    void setClearWindow();

    void didClickSendButtonButton();
    void didClickBackButtonButton();
    void didClickPrivacyPolicyButton();

protected:
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    // Closed, the alert gives the keys back to the window and the control that had them.
    void hideEvent(QHideEvent* e) override;

private:
    void setContentSize(int w, int h);
    void setHeadingFrame(const QRectF& blFrame);
    void showIcon();
    void setDark(const QString& heading, const QString& detail, const QString& sendTitle);
    void relayout();

    QWidget* contentView_;
    ColorButton* closeButton_;
    ColorButton* sendButton_;
    ColorLineButton* lineButton_;
    QLabel* imageView_;
    QLabel* content_;
    QLabel* detail_;
    QRectF headingFrame_;
    QColor background_;
    QPointer<QWidget> owner_, returnFocus_;
};
