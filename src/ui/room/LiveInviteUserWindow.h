#pragma once
// The invitation window: a take-part invitation (room number, password, join link) and a
// watch invitation (watch link), each with a QR code of its link, copied to the clipboard or
// saved as a picture in the Downloads folder.
#include <QImage>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QTextEdit;
class ColorImageButton;

// A layer-backed button with a centred title in a colour of its own.
#include "ui/toolkit/HoverButtons.h"

class InviteTitleButton : public HVButtonBase {
    Q_OBJECT
public:
    using HVButtonBase::HVButtonBase;
    void setTitle(const QString& title, const QColor& color);
    QString title() const { return title_; }
    QColor titleColor() const { return titleColor_; }

protected:
    void drawContent(QPainter& p) override;

private:
    QString title_;
    QColor titleColor_;
};

class LiveInviteUserWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMeeting = 1;
    static constexpr int kAudience = 2;
    static constexpr int kQRCodeSide = 300;  // points
    // Light modules around the symbol inside the picture: the quiet zone scanners look for.
    static constexpr int kQRQuietModules = 4;

    explicit LiveInviteUserWindow(QWidget* parent = nullptr);

    // Selects the take-part tab and rebuilds both texts and codes from the shared manager's
    // room record; the owners call it each time they show the window.
    void reSetView();

    // The texts of the two tabs, built from the shared manager's room record and room nick name.
    static QString getInviteString();
    static QString getWatchString();
    // The same, from a given record and nick name (empty for an empty record).
    static QString inviteStringFor(const QJsonObject& room, const QString& nickName);
    static QString watchStringFor(const QJsonObject& room, const QString& nickName);
    // A QR code of text with its quiet zone, enlarged without smoothing to at most kQRCodeSide
    // on its longer side; a null image when text cannot be encoded.
    static QImage qrCodeImage(const QString& text);
    // Where the saved code goes.
    static QString savedImagePath();

    int viewType() const { return viewType_; }
    QString meetingStr() const { return meetingStr_; }
    QString audienceStr() const { return audienceStr_; }
    QImage inviteImage() const { return inviteImage_; }
    QImage watchImage() const { return watchImage_; }

    std::function<void()> ViewClose;

    // Controls, for the owners and the tests.
    InviteTitleButton* meetingButton() const { return meetingButton_; }
    InviteTitleButton* audienceButton() const { return audienceButton_; }
    InviteTitleButton* editCopyButton() const { return editCopyButton_; }
    InviteTitleButton* saveButton() const { return saveButton_; }
    ColorImageButton* closeButton() const { return closeButton_; }
    QTextEdit* titleLabel() const { return titleLabel_; }
    QLabel* QRCodeImage() const { return qrCodeImage_; }

    void copyClick();
    void saveClick();

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void showTab(int type);
    void showToast(int kind);

    int viewType_ = kMeeting;
    QString meetingStr_, audienceStr_;
    QImage inviteImage_, watchImage_;

    QWidget* headerView_ = nullptr;
    QWidget* footView_ = nullptr;
    InviteTitleButton* meetingButton_ = nullptr;
    InviteTitleButton* audienceButton_ = nullptr;
    InviteTitleButton* editCopyButton_ = nullptr;
    InviteTitleButton* saveButton_ = nullptr;
    ColorImageButton* closeButton_ = nullptr;
    QTextEdit* titleLabel_ = nullptr;
    QLabel* qrCodeImage_ = nullptr;
};
