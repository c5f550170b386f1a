/*
 * Builds the camera settings page and connects it to the shared capture. reSetView() makes a new
 * preview view, rebuilds the map from shown name to camera, joins the capture as a delegate and
 * starts it if it is idle; closeView() undoes the preview and the delegate link. Frames reach the
 * preview through an atomic pointer, while everything else here belongs to the main thread. The
 * device list and the help panel both open above one transparent full-page button, which catches
 * clicks outside them. A choice made in the list comes back by name and is looked up in the map.
 */
#include "ui/settings/SettingVideoView.h"

#include "capture/Devices.h"
#include "foundation/Dispatch.h"
#include "foundation/Geometry.h"
#include "foundation/NotificationCenter.h"
#include "foundation/SysLog.h"
#include "foundation/UserDefaults.h"
#include "services/HalvoManager.h"
#include "ui/settings/HomeChooseDeviceTable.h"
#include "ui/settings/HomeNoDrviceView.h"
#include "ui/settings/SettingChooserButton.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/Toolkit.h"
#include "webrtc-additions/view/VideoView.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace {

// One row per checkbox. The key holds 0 or 1 in the user defaults, and the notification is posted
// once the new value has been written.
struct Switch {
    const char* key;
    const char* title;
    const char* notification;  // null: none
};

// By tag, 1 to 4.
constexpr Switch kSwitches[4] = {
    {"is.show.user.name", "在视频中显示参会者名字", "show.user.name.notification"},
    {"is.open.video.begin", "入会时开启摄像头", nullptr},
    {"is.open.video.mirror", "视频镜像", "show.video.mirror.notification"},
    {"is.open.beauty.face", "美颜", "show.beauty.face.notification"},
};

// Holds the camera's uniqueId, not its shown name, because shown names may carry a number that
// depends on which other cameras are connected.
constexpr const char* kVideoDeviceKey = "default.video.input.device";
constexpr const char* kImageMore = "HomeSettingVideoMore";
constexpr const char* kImageChosen = "joinroommore";

// Border of the chooser while its list is closed, then while it is open.
const QColor kRestBorder = toolkit::rgb(228, 229, 231);
const QColor kOpenBorder = toolkit::rgb(0, 122, 255);

}  // namespace

// Only builds and places the controls. The capture is not touched and no preview view exists until
// reSetView().
SettingVideoView::SettingVideoView(QWidget* parent)
    : SettingPageView(parent), self_(std::make_shared<QPointer<SettingVideoView>>(this)) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    // Under everything that must stay clickable while the list or the panel is open.
    fullBtn_ = new QPushButton(this);
    fullBtn_->setFlat(true);
    fullBtn_->setFocusPolicy(Qt::NoFocus);
    fullBtn_->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
    fullBtn_->hide();
    connect(fullBtn_, &QPushButton::clicked, this, [this] { clickGesture(); });

    baseVideoView_ = new QWidget(this);

    cameraLabel_ = new QLabel(QStringLiteral("摄像头"), this);
    cameraLabel_->setFont(toolkit::systemFont(14));
    previewLabel_ = new QLabel(QStringLiteral("视频设置"), this);
    previewLabel_->setFont(toolkit::systemFont(14));
    for (QLabel* l : {cameraLabel_, previewLabel_}) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, toolkit::rgb(51, 51, 51));
        l->setPalette(p);
    }

    videopopButton_ = new SettingChooserButton(this);
    videopopButton_->setFont(toolkit::systemFont(14));
    setChooserImage(QString::fromLatin1(kImageMore));
    connect(videopopButton_, &QPushButton::clicked, this, [this] { showHomeChooseDeviceTable(); });

    noDeviceButton_ = new ColorLineButton(this);
    noDeviceButton_->setButtonTitle(QStringLiteral("检测不到摄像头？"));
    noDeviceButton_->setButtonTitleColor(toolkit::rgb(0, 122, 255));
    noDeviceButton_->setIsHandCursor(true);
    noDeviceButton_->setIsSingleLine(true);
    noDeviceButton_->setFont(toolkit::systemFont(13));
    noDeviceButton_->reloadButton();
    connect(noDeviceButton_, &QPushButton::clicked, this, [this] { didSelectNoDeviceButton(); });

    for (int i = 0; i < 4; ++i) {
        auto* b = new QCheckBox(QString::fromUtf8(kSwitches[i].title), this);
        b->setFont(toolkit::systemFont(14));
        // The tag is the index plus one, which didSSelectNormalButton() turns back into a row: i =
        // 2 gets tag 3 and finds kSwitches[2], the mirror switch.
        b->setProperty("tag", i + 1);
        // Uses clicked, which setChecked() does not emit, so loading the stored states in
        // reSetView() neither writes them back nor posts notifications.
        connect(b, &QCheckBox::clicked, this, [this, b] { didSSelectNormalButton(b); });
        videoButtons_[i] = b;
    }
    resize(635, 562);
    // A hidden widget gets its resize event only when it is about to be shown, so the layout is
    // done here at once; addMTKView() reads the size of baseVideoView_.
    layoutControls();
}

// closeView() runs while the members still exist, so the capture lets go of the page before they
// are destroyed. Dropping self_ then makes a late camera-error closure fail its lock and return.
SettingVideoView::~SettingVideoView() {
    closeView();
    self_.reset();
}

QCheckBox* SettingVideoView::videoButton(int tag) const {
    return (tag >= 1 && tag <= 4) ? videoButtons_[tag - 1] : nullptr;
}

void SettingVideoView::resizeEvent(QResizeEvent*) { layoutControls(); }

// Places everything at fixed coordinates from the top left; only the overlay follows the page
// size. The switches stand 36 apart, so the third one starts at 382 + 72 = 454.
void SettingVideoView::layoutControls() {
    fullBtn_->setGeometry(rect());
    previewLabel_->setGeometry(40, 14, 200, 20);
    baseVideoView_->setGeometry(40, 42, 480, 270);
    if (videoView_) videoView_->setGeometry(0, 0, baseVideoView_->width(), baseVideoView_->height());
    cameraLabel_->setGeometry(40, 334, 100, 32);
    videopopButton_->setGeometry(144, 334, 300, 32);
    noDeviceButton_->setGeometry(454, 334, 130, 32);
    for (int i = 0; i < 4; ++i) videoButtons_[i]->setGeometry(144, 382 + 36 * i, 400, 28);
}

void SettingVideoView::setChooserImage(const QString& image) {
    chooserImage_ = image;
    videopopButton_->setImageNamed(image);
}

void SettingVideoView::setChooserLook(const QString& image, bool blueBorder) {
    setChooserImage(image);
    videopopButton_->setLayerBorder(blueBorder ? kOpenBorder : kRestBorder, 1);
    videopopButton_->setLayerCornerRadius(4);
}

// Expects no earlier preview view, which reSetView() ensures by closing an active page first. The
// pointer for the capture queue is stored last, so that queue cannot see a view before its
// geometry is set and prepareOpenGL() has run.
void SettingVideoView::addMTKView() {
    auto* view = new VideoView(baseVideoView_);
    view->setGeometry(0, 0, baseVideoView_->width(), baseVideoView_->height());
    view->prepareOpenGL();
    view->show();
    videoView_ = view;
    frameTarget_.store(view);
}

void SettingVideoView::HVBeautifyCaptureOutBuffer(const hv::VideoFramePtr& buffer) {
    // Loaded once into a local, so the test and the draw use the same view. While the pointer is
    // null the frame is dropped and not counted.
    if (VideoView* v = frameTarget_.load()) {
        v->drawPixelBuffer(buffer);
        framesDrawn_.fetch_add(1);
    }
}

void SettingVideoView::setButtonTitle(const QString& name, QPushButton* button) {
    if (!button) return;
    // The spaces indent the text, so the button's text is not a key of dictionary_; deceiveName_
    // keeps the plain name for lookups.
    button->setText(QStringLiteral("   ") + name);
    if (auto* chooser = qobject_cast<SettingChooserButton*>(button)) {
        chooser->setTitleColor(toolkit::rgb(51, 51, 51));
    } else {
        QPalette p = button->palette();
        p.setColor(QPalette::ButtonText, toolkit::rgb(51, 51, 51));
        button->setPalette(p);
        button->setStyleSheet(QStringLiteral("text-align: left;"));
    }
}

void SettingVideoView::reSetView() {
    // A set cameraVideo_ marks an active page. Closing it first keeps a second call from leaving
    // the old preview view behind.
    if (cameraVideo_) closeView();

    // Made before the page becomes a delegate, since frames that arrive without a target are
    // dropped.
    addMTKView();

    videopopButton_->setLayerBackgroundColor(Qt::white);
    videopopButton_->setLayerBorder(kRestBorder, 1);
    videopopButton_->setLayerCornerRadius(4);
    deceiveName_.clear();
    fullBtn_->hide();
    dictionary_.clear();
    baseVideoView_->setObjectName(QStringLiteral("baseVideoView"));
    baseVideoView_->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps this style off the child widgets, the preview view among them.
    baseVideoView_->setStyleSheet(QStringLiteral("#baseVideoView { background: lightgray; border-radius: 8px; }"));

    UserDefaults& defaults = UserDefaults::standard();
    for (int i = 0; i < 4; ++i)
        videoButtons_[i]->setChecked(defaults.integerForKey(QString::fromLatin1(kSwitches[i].key)) != 0);

    const QString stored = defaults.stringForKey(QString::fromLatin1(kVideoDeviceKey));
    HVCameraDevice storedCamera;
    const QList<HVCameraDevice> cameras = HVCameraDevices::devices();
    // One entry per camera: two of one model are told apart by a number after the name.
    QStringList names;
    // A name of fewer than two characters, the empty one included, is replaced by the
    // unknown-device text.
    for (const HVCameraDevice& d : cameras)
        names << (d.localizedName.size() >= 2 ? d.localizedName : QString::fromUtf8(kUnknownDevice));
    // Runs after the replacement, so unnamed cameras are told apart too. The names become map
    // keys, and two equal ones would leave a single entry.
    names = Devices::distinctNames(names);
    // The first camera is the default and the stored one overrides it. With A, B and C connected
    // and B stored, the name goes from A to B and storedCamera becomes B; if the stored id is not
    // found, A stays and storedCamera remains null.
    for (int i = 0; i < cameras.size(); ++i) {
        const HVCameraDevice& d = cameras[i];
        dictionary_[names[i]] = d;
        if (i == 0) deceiveName_ = names[i];
        if (storedCamera.isNull() && !stored.isEmpty() && d.uniqueId == stored) {
            deceiveName_ = names[i];
            storedCamera = d;
        }
    }
    if (!dictionary_.isEmpty()) {
        setButtonTitle(deceiveName_, videopopButton_);
    } else {
        HalvoManager::alertMessageInWindow(QString::fromUtf8(kNoCameraAlert), this);
    }

    cameraVideo_ = HVBeautifyDataCapture::sharedManager();
    cameraVideo_->addBeautyDelegate(this);
    // The closure holds only a weak reference, so it can outlive the page without keeping self_
    // alive.
    std::weak_ptr<QPointer<SettingVideoView>> weak = self_;
    cameraVideo_->setCameraConnectError([weak] {
        // Capture queue: the page is reached on the main queue only.
        runOnMain([weak] {
            auto strong = weak.lock();
            if (!strong || !*strong) return;
            SettingVideoView* page = strong->data();
            // The restart reads the device list again, so the map and the chooser follow the
            // cameras found after the delay.
            runOnMainAfter(kCameraLostRestartMs, page, [page] {
                // A page that was left in the meantime stays closed.
                if (!page->cameraVideo_) return;
                page->closeView();
                page->reSetView();
            });
        });
    });
    // The capture is shared and may already be running, in which case it is not started again and
    // only the stored camera is applied below.
    if (!cameraVideo_->isRunning()) {
        // The camera the chooser names is the one that starts: the stored one, or the shown
        // one when the capture's own choice has gone away.
        HVCameraDevice pick = storedCamera;
        // With no stored camera found, the capture's own selection is replaced only if it names a
        // camera that is no longer connected. With no cameras at all the lookup gives a null
        // device, and the check below skips it.
        const HVCameraDevice current = cameraVideo_->selectDevice();
        if (pick.isNull() && !current.isNull() && !HVCameraDevices::isConnected(current.uniqueId))
            pick = dictionary_.value(deceiveName_);
        if (!pick.isNull()) cameraVideo_->setSelectDevice(pick);
        cameraVideo_->initGpuImage();
        cameraVideo_->start();
    }
    if (!storedCamera.isNull()) cameraVideo_->setSelectDevice(storedCamera);
}

// May be called repeatedly: both parts test their pointer and null it afterwards. The order
// matters: leave the capture, clear the frame target, then delete the view.
void SettingVideoView::closeView() {
    if (cameraVideo_) {
        cameraVideo_->removeBeautyDelegate(this);
        cameraVideo_ = nullptr;
    }
    // No frame is being drawn now: the capture waited for the one in flight.
    frameTarget_.store(nullptr);
    // Deleted here and not left to the parent widget, because each reSetView() makes a new view.
    if (videoView_) {
        videoView_->clearGLContext();
        videoView_->teardownDisplayLink();
        videoView_->hide();
        videoView_->setParent(nullptr);
        delete videoView_;
        videoView_ = nullptr;
    }
}

// Stores the state, applies it to the capture if the page is open, and only then notifies, so an
// observer that reads the defaults finds the new value. Ticking the mirror box writes 1, calls
// setMirrorOpen(true) and posts its notification.
void SettingVideoView::didSSelectNormalButton(QAbstractButton* sender) {
    if (!sender) return;
    const int tag = sender->property("tag").toInt();
    UserDefaults& defaults = UserDefaults::standard();
    if (tag >= 1 && tag <= 4) {
        const int state = sender->isChecked() ? 1 : 0;
        const Switch& s = kSwitches[tag - 1];
        defaults.setInteger(QString::fromLatin1(s.key), state);
        if (cameraVideo_) {
            if (tag == 3) cameraVideo_->setMirrorOpen(state != 0);
            if (tag == 4) cameraVideo_->setFilterOpen(state != 0);
        }
        if (s.notification) NotificationCenter::defaultCenter().post(QString::fromLatin1(s.notification));
    }
    defaults.synchronize();
}

// Toggles the list: a click while it is visible closes it. The table is created on first use and
// then kept, with its rows loaded again at each opening.
void SettingVideoView::showHomeChooseDeviceTable() {
    if (!homeChooseDeviceTable_) {
        homeChooseDeviceTable_ = new HomeChooseDeviceTable(this);
        homeChooseDeviceTable_->hide();
        homeChooseDeviceTable_->setIsSetting(true);
        homeChooseDeviceTable_->setBaseShadowColor();
        homeChooseDeviceTable_->setDidSelectedCell([this](int type, const QString& text) {
            // Queued, so the table is not hidden from inside its own selection callback. The list
            // closes for any type, but only a camera row changes the device.
            toolkit::queueOnMain(this, [this, type, text] {
                if (type == HomeChooseDeviceTable::kCameras) handleVideoTitle(text);
                if (homeChooseDeviceTable_) homeChooseDeviceTable_->hide();
                fullBtn_->hide();
                setChooserLook(QString::fromLatin1(kImageChosen), false);
            });
        });
    }
    if (homeChooseDeviceTable_->isVisible()) {
        homeChooseDeviceTable_->hide();
        fullBtn_->hide();
        setChooserImage(QString::fromLatin1(kImageMore));
        return;
    }
    setChooserLook(QString::fromLatin1(kImageMore), true);
    // The list hangs from 3 below the chooser's lower edge.
    const QRectF chooser = rectToBottomLeft(QRectF(videopopButton_->geometry()), height());
    // With the page 562 high and the chooser at 334 to 366, its lower edge is 196 from the bottom.
    // Three less is 193, which converts back to a top of 369; the list is then 300 wide and 100
    // high.
    const QRect frame = rectFromBottomLeft(QRectF(144, chooser.y() - 3, chooser.width(), 0), height()).toRect();
    homeChooseDeviceTable_->setGeometry(frame.x(), frame.y(), frame.width(), 100);
    // QMap returns its keys sorted, so the rows follow name order and not the order in which the
    // cameras were found.
    const QStringList names = dictionary_.keys();
    // Rows are counted from 1 here; a name that is not in the list gives -1 + 1 = 0.
    homeChooseDeviceTable_->setSelectRow(names.indexOf(deceiveName_) + 1);
    homeChooseDeviceTable_->loadData(HomeChooseDeviceTable::kCameras, names);
    // The overlay is raised over the whole page first, then the controls that must stay clickable,
    // and the list last. Raising the overlay later would cover them.
    fullBtn_->show();
    fullBtn_->raise();
    videopopButton_->raise();
    noDeviceButton_->raise();
    if (noDrviceView_) noDrviceView_->raise();
    homeChooseDeviceTable_->show();
    homeChooseDeviceTable_->raise();
}

void SettingVideoView::handleVideoTitle(const QString& name) {
    // Picking the current camera again changes nothing and does not disturb the preview.
    if (name == deceiveName_) return;
    sysLog(QStringLiteral("handlePopBtn = %1").arg(name));
    deceiveName_ = name;
    setButtonTitle(name, videopopButton_);
    const HVCameraDevice d = dictionary_.value(name);
    if (d.isNull() || !HVCameraDevices::isConnected(d.uniqueId)) {
        // The list is out of date: count the cameras again.
        closeView();
        // Sets the name and title anew from the cameras found now. Returning here also keeps the
        // failed choice out of the defaults.
        reSetView();
        return;
    }
    HVBeautifyDataCapture::changeVideoWithCamera(d);
    UserDefaults::standard().setString(QString::fromLatin1(kVideoDeviceKey), d.uniqueId);
    UserDefaults::standard().synchronize();
    if (cameraVideo_) cameraVideo_->setSelectDevice(d);
}

void SettingVideoView::didSelectNoDeviceButton() {
    if (noDrviceView_ && noDrviceView_->isVisible()) {
        noDrviceView_->hide();
        fullBtn_->hide();
        return;
    }
    showNoDeviceView();
}

// Uses the same stacking as the device list, with the panel on top. Its position is computed once,
// from the page height at the first opening.
void SettingVideoView::showNoDeviceView() {
    if (!noDrviceView_) {
        noDrviceView_ = new HomeNoDrviceView(this);
        // Its lower edge on the third switch's lower edge.
        const QRectF sw = rectToBottomLeft(QRectF(videoButtons_[2]->geometry()), height());
        // On a page 562 high the third switch ends at 482, which is 80 from the bottom, so the 160
        // high panel covers 322 to 482 from the top.
        noDrviceView_->setGeometry(rectFromBottomLeft(QRectF(120, sw.y(), 330, 160), height()).toRect());
    }
    fullBtn_->show();
    fullBtn_->raise();
    videopopButton_->raise();
    noDeviceButton_->raise();
    if (homeChooseDeviceTable_) homeChooseDeviceTable_->raise();
    noDrviceView_->show();
    noDrviceView_->raise();
    noDrviceView_->setViewType(0);
}

// A click outside closes whichever of the panel and the list is open, and the chooser goes back to
// its resting border in either case.
void SettingVideoView::clickGesture() {
    if (noDrviceView_ && noDrviceView_->isVisible()) {
        noDrviceView_->hide();
        fullBtn_->hide();
    }
    if (homeChooseDeviceTable_) {
        homeChooseDeviceTable_->hide();
        fullBtn_->hide();
    }
    setChooserLook(QString::fromLatin1(kImageMore), false);
}
