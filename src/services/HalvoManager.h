#pragma once
// The application-wide manager: shared state of the logged-in user and the joined room,
// alerts, device checks and the utilities every window uses.
//
// The windows it opens (alerts, the room window) live in the interface layer above this
// one: the program installs them through AlertPresenter and setLivingWindowFactory.
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLinearGradient>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QVector>
#include <QWidget>
#include <QMutex>
#include <atomic>
#include <functional>
#include <memory>

class Reachability;
// Statistics records of the media engine; only passed through here.
struct WebRTCAudioSendStats;
struct WebRTCAudioRecvStats;
struct WebRTCVideoSendStats;
struct WebRTCVideoRecvStats;

// The one observer of media statistics (the settings window's statistics page).
class LiveStatisticsDelegate {
public:
    virtual ~LiveStatisticsDelegate() = default;
    virtual void onAudioSend(const WebRTCAudioSendStats&) {}
    virtual void onAudioRecv(const WebRTCAudioRecvStats&) {}
    virtual void onVideoSend(const WebRTCVideoSendStats&) {}
    virtual void onVideoRecv(const WebRTCVideoRecvStats&) {}
    virtual void onShareSend(const WebRTCVideoSendStats&) {}
};

// The general alert window, as the manager drives it.
class AlertPresenter {
public:
    enum class Style { Light, Dark };
    virtual ~AlertPresenter() = default;
    // Shows a new alert as a child of parent (may be null; the widget that raised it, a window
    // or a part of one) with its top-left at origin (global coordinates). The buttons only call
    // their closures; the manager closes the alert.
    virtual QWidget* present(Style style, const QString& message, const QString& buttonTitle, QWidget* parent,
                             const QPoint& origin, std::function<void()> onCancel, std::function<void()> onConfirm) = 0;
    virtual void dismiss(QWidget* alert) = 0;
    virtual QString detailText(QWidget* alert) const = 0;
};

// The room window controller, as the shell sees it.
class LivingWindowController {
public:
    virtual ~LivingWindowController() = default;
    // Loads the window and starts the room on the first call.
    virtual QWidget* window() = 0;
    virtual void showWindow() = 0;
    // Leaves the room through the window's own close path.
    virtual void closeRoom() = 0;
    virtual bool isOpen() const = 0;
    // Quitting while in the room: the room asks and is left first, then quit runs.
    virtual void leaveAndQuit(std::function<void()> quit) {
        closeRoom();
        if (quit) quit();
    }
};

// The avatar background: a two-colour gradient in unit coordinates, sized by its user.
struct ColorGradientLayer {
    QVector<QColor> colors;              // empty for an unknown index
    QVector<qreal> locations{0.0, 1.0};
    QPointF startPoint{0.15, 0.15};
    QPointF endPoint{0.85, 0.85};
    // The gradient over a rectangle, for painting.
    QLinearGradient gradientFor(const QRectF& rect) const;
};

// The settings window, as the application delegate drives it.
class SettingWindowController {
public:
    virtual ~SettingWindowController() = default;
    virtual QWidget* window() = 0;
    // Shows page tab (0 video, 1 audio, 2 beauty and virtual background, 3 statistics,
    // 4 general, 5 about).
    virtual void reSetView(int tab) = 0;
};

class HalvoManager : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kUpdateNotice = "检测到有新版本，请前往更新";
    // What a refused device or screen access means here (see authorCamera, authorMicphone
    // and canRecord).
    static constexpr const char* kCameraRefused = "无法打开摄像头，请确认当前用户属于 video 用户组（加入后需重新登录），并关闭正在使用摄像头的其他程序！";
    static constexpr const char* kMicrophoneRefused = "无法打开麦克风，请确认声音服务（PulseAudio 或 PipeWire）正在运行，且麦克风可以录音！";
    static constexpr const char* kScreenRecordingRefused = "屏幕共享需要 X11 会话，当前的 Wayland 会话无法共享屏幕或窗口，请注销后在登录界面选择 X11（Xorg）会话！";

    static HalvoManager& sharedManager();

    // --- state ---------------------------------------------------------------------------
    QJsonObject mySelfInfo() const { return mySelfInfo_; }
    void setMySelfInfo(const QJsonObject& info) { mySelfInfo_ = info; }
    QString roomNickName() const { return roomNickName_; }
    void setRoomNickName(const QString& name) { roomNickName_ = name; }
    QJsonObject roomInfo() const { return roomInfo_; }
    void setRoomInfo(const QJsonObject& info) { roomInfo_ = info; }
    bool isLogin() const { return isLogined_; }
    bool networkIsConnect() const { return networkIsConnect_; }
    bool alertIsShow() const { return alertIsShow_.load(); }
    QWidget* alertWindow() const { return alertWindow_.data(); }
    Reachability* reachability() const { return reachability_; }

    // Runs on the main queue: YES stores the user's nickname, NO drops the user record and
    // the REST client's login token and logs the IM client out.
    void setLogin(bool login);

    // Opens a new room window; an open room is closed through its close path first.
    void JoinLivingRoom();
    // Closes the open room (if any) through its close path. A join calls it before it
    // writes the hand-off keys and starts the new room's signalling: the close removes
    // those keys and releases the engine.
    void closeLivingRoom();
    std::shared_ptr<LivingWindowController> windowController() const { return windowController_; }
    using LivingWindowFactory = std::function<std::shared_ptr<LivingWindowController>()>;
    void setLivingWindowFactory(LivingWindowFactory factory) { livingWindowFactory_ = std::move(factory); }

    // The windows open the settings window on a page (0 video ... 5 about) through the
    // application delegate, which the program wires in here.
    using PreferencesHandler = std::function<void(int tab)>;
    void setPreferencesHandler(PreferencesHandler handler) { preferencesHandler_ = std::move(handler); }
    void showPreferencesWithLiving(int tab) const {
        if (preferencesHandler_) preferencesHandler_(tab);
    }

    // --- statistics forwarding (any thread; the observer hops to the main queue itself) -----
    void setLiveStatisticsDelegate(LiveStatisticsDelegate* delegate, QObject* lifetime);
    LiveStatisticsDelegate* liveStatisticsDelegate() const;
    void audioStatisticsSend(const WebRTCAudioSendStats& s);
    void audioStatisticsRecv(const WebRTCAudioRecvStats& s);
    void videoStatisticsSend(const WebRTCVideoSendStats& s);
    void videoStatisticsRecv(const WebRTCVideoRecvStats& s);
    void shareStatisticsSend(const WebRTCVideoSendStats& s);

    // The application's badge text (shown on the tray item's tooltip here).
    void setAppBadgeNumber(const QString& text);
    QString appBadgeNumber() const { return badge_; }

    // --- alerts ---------------------------------------------------------------------------
    // window is the widget that raises the alert: a window, or a panel inside one. The alert
    // is centred over its window and goes with the widget: it closes when the widget is
    // hidden or destroyed, and one raised by a widget that is hidden or gone is not shown.
    void setAlertPresenter(AlertPresenter* presenter) { alertPresenter_ = presenter; }
    static void alertMessageInWindow(const QString& message, QWidget* window);
    void showAlertNormalSendTitleForWindowCanclebackReturnback(const QString& message, const QString& title,
                                                               QWidget* window, std::function<void()> cancel,
                                                               std::function<void()> confirm);
    void showAlertWindowSendTitleForWindowCanclebackReturnback(const QString& message, const QString& title,
                                                               QWidget* window, std::function<void()> cancel,
                                                               std::function<void()> confirm);
    void closeAlertWindow();

    // --- devices and permissions ------------------------------------------------------------
    struct DeviceChecks {
        std::function<bool()> hasVideoDevice;
        std::function<bool()> hasAudioDevice;
        std::function<bool()> authorCamera;    // false when the camera cannot be opened
        std::function<bool()> authorMicphone;  // false when the microphone cannot be opened
        // Whether the sound server left its last question unanswered in time: a false of the
        // two microphone checks just before then says nothing.
        std::function<bool()> soundServerHung;
    };
    static void setDeviceChecks(DeviceChecks checks);
    static bool hasVideoDevice();
    static bool hasAudioDevice();
    static bool authorCamera();
    static bool authorMicphone();
    // The microphone's two checks for a join, which ask the sound server and so may wait for
    // it: asked off the GUI thread. done runs once on the GUI thread (not when context is
    // gone), within kMicrophoneCheckMs; an answer that did not come in time, or a refusal
    // while the server does not answer, is Unknown: the join goes on.
    enum class Answer { No, Yes, Unknown };
    struct MicrophoneAnswers {
        Answer present = Answer::Unknown;  // hasAudioDevice
        Answer access = Answer::Unknown;   // authorMicphone
    };
    static constexpr int kMicrophoneCheckMs = 4000;
    static void checkMicrophone(QObject* context, std::function<void(MicrophoneAnswers)> done);
    // Screen recording: possible on X11, refused on Wayland.
    static bool canRecord();
    static QSize screenResolution();
    // The XDG autostart entry; answers whether it was written (or removed), and stores
    // "start.auto.login" only then.
    static bool setStartAtLogin(bool enabled);

    // --- utilities --------------------------------------------------------------------------
    static bool valiMobile(const QString& text);
    static QString getWeekName(int weekday);  // 1 Sunday ... 7 Saturday
    // Puts the number first in the login history "user.phones" (on the main queue).
    static void savePhoneNum(const QString& number);
    static void savePhoneNumNow(const QString& number);  // the same, on the calling thread
    static QString clipEmojiStringByLimit(const QString& text, unsigned limit);
    static ColorGradientLayer getColorLayerWithIndex(int index);

    // Cache folders "HalvoImage", "HalvoSound", "HalvoFile" under the documents folder.
    static qint64 getfolderSize();
    static qint64 fileSizeAtPath(const QString& folder);
    static qint64 fileSizeAtPath2(const QString& file);
    static void clearfolder();
    static QStringList cacheFolderNames();

    // JPEG bytes of a picture at a compression factor in 0..1 (1 = best quality).
    static QByteArray compressedImageDataWithImgRate(const QImage& image, double rate);
    // getStats text to its entries; anything but a non-empty JSON array gives an empty array.
    static QJsonArray convertArrayDictWithJSONString(const QString& text);

Q_SIGNALS:
    // A room window was opened (the application delegate keeps it to bring it forward).
    void livingWindowOpened(std::shared_ptr<LivingWindowController> controller);
    void badgeChanged(const QString& text);

private:
    HalvoManager();
    void ReachabilityChanged();
    void reachabilityReport(bool reachable, quint32 flags, bool initial);
    void showAlert(AlertPresenter::Style style, const QString& message, const QString& title, QWidget* window,
                   std::function<void()> cancel, std::function<void()> confirm);

    QJsonObject mySelfInfo_;
    QString roomNickName_;
    QJsonObject roomInfo_;
    bool isLogined_ = false;
    bool networkIsConnect_ = false;
    std::atomic<bool> alertIsShow_{false};
    QPointer<QWidget> alertWindow_;
    AlertPresenter* alertPresenter_ = nullptr;
    Reachability* reachability_ = nullptr;
    std::shared_ptr<LivingWindowController> windowController_;
    LivingWindowFactory livingWindowFactory_;
    PreferencesHandler preferencesHandler_;
    mutable QMutex statsMutex_;
    LiveStatisticsDelegate* statsDelegate_ = nullptr;
    QPointer<QObject> statsLifetime_;
    QString badge_;
    std::function<void()> imLogout_;

public:
    // The IM client's log-out, called by setLogin(false).
    void setImLogout(std::function<void()> fn) { imLogout_ = std::move(fn); }
};
