#pragma once
// The content of the start-up window and the hub of the start-up and account flow: the two
// start buttons, the sliding panels (join form, login, registration, password recovery),
// the dimmer laid over the start view while a form or dialog is up, the join by room
// number (from the form or from an opened URL), the store version check and the account
// flow that ends in the home view.
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QWidget>
#include <functional>

#include "ui/toolkit/HoverButtons.h"

class QAbstractAnimation;
class QMenu;
class QPushButton;
class QToolButton;
class GetNewVersionWindow;
class StartUpJoinInteractionView;

class StartUpViewController : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 375;
    static constexpr int kHeight = 600;
    static constexpr int kDimmerTag = 12345;
    static constexpr int kSlideMs = 500;

    explicit StartUpViewController(QWidget* parent = nullptr);
    ~StartUpViewController() override;

    // --- life cycle ------------------------------------------------------------------------
    void viewDidLoad();
    void viewDidAppear();
    void initAppSetting();
    void initCaptureDevices();
    void initNotificationCenter();
    void initMouseOnButton();
    void initLoginLinkAndMenu();

    // --- start buttons, dimmer, panels ------------------------------------------------------
    void didClickJoinInteractionButton();
    void didClickLoginOrRegistButton();
    void showHideBgButton(bool show);
    QWidget* dimmer() const;  // the start view's subview with the dimmer tag, or null

    void JoinInteractionViewShow();
    void LoginBaseViewShow();
    void addLoginRegistFirstView();
    void addForgotPasswordView();
    void addForgotPasswordNextView();
    void JoinInteractionViewHide();
    void LoginBaseViewHide();

    // The way to the login panel, for the link under the start buttons and the application
    // menu's "登录…": opens the panel unless it is open or a user is logged in, and gives the
    // number field the keyboard.
    void showLoginPanel();
    // The application menu (settings, quit) behind the start view's menu button, for desktops
    // without a tray; the button shows once a menu is given.
    void setApplicationMenu(QMenu* menu);

    // --- notifications ----------------------------------------------------------------------
    void urlopen(const QVariantMap& parameters);
    void onLogOut(const QVariantMap& notice);

    // --- join --------------------------------------------------------------------------------
    void didSendToNextView();
    // The integer value of a typed room number: leading blanks, an optional sign and the
    // leading digits; 0 when there are none.
    static qint64 integerValue(const QString& text);

    // --- store version check ----------------------------------------------------------------
    void checkAppStoreVersion();
    static bool checkUpdataAppStoreVersion(const QString& local, const QString& store);
    void showVersionWindow(const QJsonObject& record);
    // What the update button does: open the store page, then end the program (replaceable
    // for tests).
    static void setStoreActions(std::function<void(const QUrl&)> openPage, std::function<void()> terminate);

    // --- account flow ------------------------------------------------------------------------
    void loginWithPhonePassword(const QString& phone, const QString& password);
    void quickLoginWithPhoneCode(const QString& phone, const QString& code);
    void userRegistPwdCodeNickCompany(const QString& phone, const QString& password, const QString& code,
                                      const QString& nick, const QString& company);
    void FindPasswordPasswordCode(const QString& phone, const QString& password, const QString& code);
    void FindPasswordSuccess();
    void RegistSuccess();
    void initData();
    void goHomeView();
    // After a log-out (the user's or one forced by the IM service): the home view goes and
    // both start buttons come back; the next login makes a new home view for its account.
    void leaveHomeView();

    // --- state -------------------------------------------------------------------------------
    QString roomId() const { return roomId_; }
    QString nickName() const { return nickName_; }
    bool hasPendingPassword() const { return !password_.isEmpty(); }
    HalvoMouseOnButton* joinInteractionBtn() const { return joinInteractionBtn_; }
    HalvoMouseOnButton* loginOrRegistBtn() const { return loginOrRegistBtn_; }
    QPushButton* loginLinkButton() const { return loginLinkButton_; }
    QToolButton* menuButton() const { return menuButton_; }
    StartUpJoinInteractionView* joinInteractionView() const;
    QWidget* loginBaseView() const { return loginBaseView_; }
    QWidget* forgotPasswordFirstView() const { return forgotPasswordFirstView_; }
    QWidget* forgotPasswordSecondView() const { return forgotPasswordSecondView_; }
    QWidget* registFirstView() const { return registFirstView_; }
    GetNewVersionWindow* getNewVersionWindow() const;
    QWidget* halvoHomeView() const { return halvoHomeView_; }
    bool isSliding() const;
    // A join, registration, login (up to the home view) or password change is on its way; a
    // second press, or Return under the loading mask, waits for its answer.
    bool isJoining() const { return joinRunning_; }
    bool isRegistering() const { return registRunning_; }
    bool isLoggingIn() const { return loginRunning_; }
    bool isChangingPassword() const { return findPasswordRunning_; }

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    using PanelFactory = std::function<QWidget*()>;
    // The slide pattern every panel toggle follows.
    void togglePanel(QPointer<QWidget>& field, QWidget* covered, const PanelFactory& make,
                     std::function<void()> afterSlideOut);
    void runSlide(QWidget* panel, int panelTo, QWidget* covered, int coveredTo, std::function<void()> done);
    void stopSlide(QWidget* panel);
    // Runs to their end the slides of other panels that move panel or covered.
    void finishSlidesMoving(QWidget* panel, QWidget* covered);
    void dropPanel(QPointer<QWidget>& field);
    void joinAnswer(bool ok, const QJsonObject& data, const QString& message, const QString& pwd);
    // The REST join, once the checks have passed (joinRunning_ set).
    void sendJoin();
    void storeAnswer(const QByteArray& body, bool ok);
    void alert(const QString& text);
    // Runs fn on the main queue while the controller still exists; callable from any thread
    // as long as self was made on the main thread.
    static void onMain(const QPointer<StartUpViewController>& self, std::function<void(StartUpViewController*)> fn);
    static void onMainAfter(int ms, const QPointer<StartUpViewController>& self,
                            std::function<void(StartUpViewController*)> fn);
    void loginFailed();

    QString roomId_;
    QString password_;
    QString nickName_;
    HalvoMouseOnButton* joinInteractionBtn_ = nullptr;
    HalvoMouseOnButton* loginOrRegistBtn_ = nullptr;
    QPushButton* loginLinkButton_ = nullptr;
    QToolButton* menuButton_ = nullptr;
    QPointer<QWidget> joinInteractionView_;
    QPointer<QWidget> loginBaseView_;
    QPointer<QWidget> forgotPasswordFirstView_;
    QPointer<QWidget> forgotPasswordSecondView_;
    QPointer<QWidget> registFirstView_;
    QPointer<GetNewVersionWindow> getNewVersionWindow_;
    QPointer<QWidget> halvoHomeView_;

    struct Slide {
        QPointer<QWidget> panel, covered;
        QPointer<QAbstractAnimation> group;
    };
    QList<Slide> slides_;
    QNetworkAccessManager* network_ = nullptr;
    // A submit of the login or registration panel is refused: one runs, or the user is in.
    bool accountSubmitRefused() const;

    bool storeCheckRunning_ = false;
    bool joinRunning_ = false;
    bool registRunning_ = false;
    bool loginRunning_ = false;
    bool findPasswordRunning_ = false;
};

// Starts the engine's signalling for a joined room (kept apart so that the interface code
// does not see the media library's headers). The engine keeps what the join took, in memory,
// to join again should the service no longer know the participant.
void startRoomSignaling(const QString& mediaUrl, qint64 roomId, const QString& pwd, const QString& nickName);
