/*
 * Runs the settings page with a live camera preview, a beauty check box and a grid of virtual
 * backgrounds. reSetView builds the preview, joins the shared capture and starts it if needed;
 * closeView undoes the page's part. Frames go from the capture to the preview through
 * frameTarget_, and each one is also compared with the marked background, so the grid follows
 * changes made elsewhere. A tile click goes the other way, through chooseBackground to the
 * capture. selectCell_ is the mark the grid is drawn from and marked_ its atomic copy for the
 * frame callback, so both must change together.
 */
#include "ui/settings/HalvoSettingBeautyView.h"

#include "capture/HVCameraDevices.h"
#include "foundation/Dispatch.h"
#include "foundation/NotificationCenter.h"
#include "foundation/SysLog.h"
#include "foundation/UserDefaults.h"
#include "ui/settings/HalvoSettingBeautyCell.h"
#include "ui/toolkit/QRTHUD.h"
#include "ui/toolkit/QXCollectionView.h"
#include "ui/toolkit/Toolkit.h"
#include "webrtc-additions/view/VideoView.h"

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLabel>
#include <QScrollArea>

namespace {
constexpr const char* kBeautyKey = "is.open.beauty.face";
constexpr const char* kBeautyNotification = "show.beauty.face.notification";
constexpr const char* kVideoDeviceKey = "default.video.input.device";

// A missing or null type counts as 0, the "无" tile, which matches how the tile itself reads the
// item.
qint64 typeOf(const QVariant& item) {
    const QVariant t = item.toMap().value(QStringLiteral("type"));
    return t.isNull() ? 0 : t.toLongLong();
}
}  // namespace

HalvoSettingBeautyView::HalvoSettingBeautyView(QWidget* parent)
    : SettingPageView(parent), self_(std::make_shared<QPointer<HalvoSettingBeautyView>>(this)) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    baseVideoView_ = new QWidget(this);
    videoButton1_ = new QCheckBox(QStringLiteral("美颜"), this);
    videoButton1_->setFont(toolkit::systemFont(14));
    connect(videoButton1_, &QCheckBox::clicked, this, [this] { didSSelectNormalButton(videoButton1_); });
    gridLabel_ = new QLabel(QStringLiteral("虚拟背景"), this);
    gridLabel_->setFont(toolkit::systemFont(14));
    QPalette lp = gridLabel_->palette();
    lp.setColor(QPalette::WindowText, toolkit::rgb(51, 51, 51));
    gridLabel_->setPalette(lp);

    gridArea_ = new QScrollArea(this);
    gridArea_->setFrameShape(QFrame::NoFrame);
    gridArea_->setWidgetResizable(false);
    gridArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    collectionView_ = new QXCollectionView;
    gridArea_->setWidget(collectionView_);
    collectionView_->setDelegate(this, this);
    resize(635, 562);
    layoutControls();
}

// Leaves the capture first, so that the preview is torn down while the page's members still exist.
// Resetting self_ then makes callbacks still waiting on the main queue return without touching the
// page.
HalvoSettingBeautyView::~HalvoSettingBeautyView() {
    closeView();
    self_.reset();
    // The grid outlives nothing of the page: it is a child and goes with it; it must not ask
    // the page for anything meanwhile.
    collectionView_->setDelegate(nullptr);
}

void HalvoSettingBeautyView::resizeEvent(QResizeEvent*) { layoutControls(); }

void HalvoSettingBeautyView::layoutControls() {
    baseVideoView_->setGeometry(40, 20, 400, 225);
    if (videoView_) videoView_->setGeometry(0, 0, baseVideoView_->width(), baseVideoView_->height());
    videoButton1_->setGeometry(460, 20, 150, 28);
    gridLabel_->setGeometry(40, 256, 200, 22);
    // At the initial 635 x 562 the grid area is 575 x 268. A page smaller than the margins gets 0
    // rather than a negative size.
    gridArea_->setGeometry(40, 284, qMax(0, width() - 60), qMax(0, height() - 294));
}

QString HalvoSettingBeautyView::backgroundPath(qint64 n) {
    return QStringLiteral(":/images/HalvoBackground%1.jpg").arg(n);
}

QString HalvoSettingBeautyView::thumbnailPath(qint64 n) {
    return QStringLiteral(":/images/HalvoBackgroundMini%1.jpg").arg(n);
}

void HalvoSettingBeautyView::addMTKView() {
    auto* view = new VideoView(baseVideoView_);
    view->setGeometry(0, 0, baseVideoView_->width(), baseVideoView_->height());
    view->prepareOpenGL();
    view->show();
    videoView_ = view;
    // Published last, so that the frame callback sees the view only after its size and OpenGL
    // state are set up.
    frameTarget_.store(view);
}

// Called by the capture for its frames. It changes no widgets of the grid itself: it reads atomics
// and the capture's state, and leaves the marking to the main queue.
void HalvoSettingBeautyView::HVBeautifyCaptureOutBuffer(const hv::VideoFramePtr& buffer) {
    if (VideoView* v = frameTarget_.load()) {
        v->drawPixelBuffer(buffer);
        framesDrawn_.fetch_add(1);
    }
    // Another user of the capture (a room starting, a camera switch) may change its
    // background: the grid follows what the frames show.
    HVBeautifyDataCapture* capture = HVBeautifyDataCapture::sharedManager();
    const qint64 shown = backgroundChoiceOf(capture->mattingImageString(), capture->isMatting());
    // exchange returns the old value, so while one update is waiting, further frames queue no
    // more. When the mark already matches, the flag is not touched at all.
    if (shown == marked_.load() || markQueued_.exchange(true)) return;
    std::weak_ptr<QPointer<HalvoSettingBeautyView>> weak = self_;
    runOnMain([weak] {
        auto strong = weak.lock();
        if (!strong || !*strong) return;
        // Cleared before the marking, so that a background change arriving meanwhile can queue
        // another update.
        strong->data()->markQueued_ = false;
        strong->data()->markCaptureBackground();
    });
}

// Returns 0 for no replacement, the tile number for a picture of the grid, and -1 for any other.
// ":/images/HalvoBackground2.jpg" has the base name "HalvoBackground2", which leaves "2";
// "HalvoBackgroundMini2" leaves "Mini2", which is no number and gives -1.
qint64 HalvoSettingBeautyView::backgroundChoiceOf(const QString& picture, bool replacing) {
    if (!replacing) return 0;
    const QString name = QFileInfo(picture).completeBaseName();
    const QString prefix = QStringLiteral("HalvoBackground");
    bool ok = false;
    const qint64 n = name.startsWith(prefix) ? name.mid(prefix.size()).toLongLong(&ok) : 0;
    // A picture the grid does not offer marks no tile.
    return ok && n >= 1 && n <= kBackgroundCount ? n : -1;
}

// Only moves the mark and sends nothing to the capture, unlike chooseBackground, so following a
// change cannot overwrite it. After closeView it does nothing.
void HalvoSettingBeautyView::markCaptureBackground() {
    if (!cameraVideo_) return;
    const qint64 shown = backgroundChoiceOf(cameraVideo_->mattingImageString(), cameraVideo_->isMatting());
    if (shown == selectCell_) return;
    selectCell_ = shown;
    marked_ = shown;
    collectionView_->reloadDataWithItemsEmptyCaches(true);
}

// Opens the page, or reopens it: an earlier session is closed first, as addMTKView would otherwise
// replace videoView_ without deleting the old preview. The preview is built before the page joins
// the capture, so the first frame already has a target.
void HalvoSettingBeautyView::reSetView() {
    if (cameraVideo_) closeView();
    addMTKView();
    videoButton1_->setChecked(UserDefaults::standard().integerForKey(QString::fromLatin1(kBeautyKey)) != 0);

    myArray_.clear();
    // Runs from 0 to kBackgroundCount inclusive, so the grid has one tile more than there are
    // pictures, with "无" in front.
    for (int t = 0; t <= kBackgroundCount; ++t) myArray_.append(QVariantMap{{QStringLiteral("type"), t}});

    collectionView_->setBackgroundColor(Qt::white);
    collectionView_->setHeightInset(20);

    cameraVideo_ = HVBeautifyDataCapture::sharedManager();
    cameraVideo_->addBeautyDelegate(this);
    std::weak_ptr<QPointer<HalvoSettingBeautyView>> weak = self_;
    // A lost camera is handled in two hops: to the main queue, where the page is checked, and then
    // after a delay with the page as the context object. The restart closes and reopens the whole
    // page session.
    cameraVideo_->setCameraConnectError([weak] {
        runOnMain([weak] {
            auto strong = weak.lock();
            if (!strong || !*strong) return;
            HalvoSettingBeautyView* page = strong->data();
            runOnMainAfter(kCameraLostRestartMs, page, [page] {
                // The page may have been closed during the delay, and then the camera must not be
                // started again.
                if (!page->cameraVideo_) return;
                // The next camera shows the background chosen here, also when the capture
                // had to start afresh.
                const qint64 chosen = page->selectCell_;
                page->closeView();
                page->reSetView();
                // reSetView has reset selectCell_ to what the capture shows, hence the copy taken
                // before. A value of -1 is not applied again: chooseBackground would take it as
                // below 1 and switch the replacement off.
                if (chosen >= 0 && chosen != page->selectCell_)
                    page->chooseBackground(QVariantMap{{QStringLiteral("type"), chosen}});
            });
        });
    });
    // A capture that is already running, for example for a room, keeps its camera; the device
    // choice applies only to a fresh start.
    if (!cameraVideo_->isRunning()) {
        const QString stored = UserDefaults::standard().stringForKey(QString::fromLatin1(kVideoDeviceKey));
        HVCameraDevice storedCamera;
        if (!stored.isEmpty()) {
            for (const HVCameraDevice& d : HVCameraDevices::devices())
                if (d.uniqueId == stored) storedCamera = d;  // the last such device
        }
        // The stored camera is the one that starts; when the capture's own choice has gone
        // away, the first camera left.
        HVCameraDevice pick = storedCamera;
        const HVCameraDevice current = cameraVideo_->selectDevice();
        // Reached with a null pick when no camera is stored or the stored one is not in the list.
        // If the capture's own device is still connected, pick stays null and that device is left
        // in place.
        if (pick.isNull() && !current.isNull() && !HVCameraDevices::isConnected(current.uniqueId))
            pick = HVCameraDevices::defaultDevice();
        if (!pick.isNull()) cameraVideo_->setSelectDevice(pick);
        cameraVideo_->initGpuImage();
        cameraVideo_->start();
    }
    // The grid marks the background the capture shows, which a room may have set.
    selectCell_ = backgroundChoiceOf(cameraVideo_->mattingImageString(), cameraVideo_->isMatting());
    marked_ = selectCell_;
    collectionView_->reloadDataWithItemsEmptyCaches(true);
}

// Can be called repeatedly, since both parts test their pointer. The page leaves the capture and
// withdraws frameTarget_ before the view goes, because the frame callback draws through that
// pointer. The capture itself is not stopped, as others may be using it.
void HalvoSettingBeautyView::closeView() {
    if (cameraVideo_) {
        cameraVideo_->removeBeautyDelegate(this);
        cameraVideo_ = nullptr;
    }
    frameTarget_.store(nullptr);
    if (videoView_) {
        videoView_->clearGLContext();
        videoView_->teardownDisplayLink();
        videoView_->hide();
        delete videoView_;
        videoView_ = nullptr;
    }
}

// The choice is stored even with no capture attached, and reSetView reads it back for the check
// box. The notification is posted after the store and the filter change, so observers find the new
// state.
void HalvoSettingBeautyView::didSSelectNormalButton(QAbstractButton* sender) {
    if (!sender) return;
    const int state = sender->isChecked() ? 1 : 0;
    UserDefaults::standard().setInteger(QString::fromLatin1(kBeautyKey), state);
    if (cameraVideo_) cameraVideo_->setFilterOpen(state != 0);
    NotificationCenter::defaultCenter().post(QString::fromLatin1(kBeautyNotification));
    UserDefaults::standard().synchronize();
}

// Moves the mark first and then brings the capture into line. A frame that still reports the old
// background in between can only queue an update, which runs after this method and compares with
// the final state. If the capture ends up showing something else, that same path moves the mark to
// it.
void HalvoSettingBeautyView::chooseBackground(const QVariant& item) {
    selectCell_ = typeOf(item);
    marked_ = selectCell_;
    collectionView_->reloadDataWithItemsEmptyCaches(true);
    QString path = QStringLiteral(" ");
    bool open = false;
    if (selectCell_ >= 1) {
        const QString name = QStringLiteral("HalvoBackground%1").arg(selectCell_);
        const QString candidate = backgroundPath(selectCell_);
        sysLog(QStringLiteral("3-%1").arg(name));
        sysLog(QStringLiteral("4-%1").arg(candidate));
        if (QFile::exists(candidate)) {
            path = candidate;
            open = true;
        } else {
            // Without its picture the choice turns the replacement off rather than
            // compositing over nothing.
            sysLog(QStringLiteral("background picture missing: %1").arg(name));
        }
    }
    if (cameraVideo_) {
        // The picture is set before the switch, so that turning the replacement on finds the new
        // picture in place.
        cameraVideo_->setMattingImageString(path);
        // When the capture refuses the switch, a message is shown and hidden again after 3000 ms.
        // The page is the context of that timer.
        if (!cameraVideo_->setMattingOpen(open)) {
            QRTHUD::showTest(QString::fromUtf8(kModelUnavailable), window());
            runOnMainAfter(3000, this, [] { QRTHUD::hide(); });
        }
    }
}

// Hands over the tiles as one flat list; the empty result means that there are no groups.
QList<QXGroupPtr> HalvoSettingBeautyView::groupViewFromDataSource(QXCollectionView*, QVariantList& items) {
    items.append(myArray_);
    return {};
}

QSizeF HalvoSettingBeautyView::cellSizeForCollectionView(QXCollectionView*) { return QSizeF(kCellWidth, kCellHeight); }

QWidget* HalvoSettingBeautyView::reusableViewControllerForCollectionView(QXCollectionView*) {
    return new HalvoSettingBeautyCell;
}

// Binds a tile to its item each time it is about to be shown. The click handler is replaced too,
// since it carries its own copy of the item and an earlier one would choose the wrong background.
void HalvoSettingBeautyView::collectionViewWillShowViewControllerForItem(QXCollectionView*, QWidget* controller,
                                                                         const QVariant& item) {
    auto* cell = qobject_cast<HalvoSettingBeautyCell*>(controller);
    if (!cell) return;
    cell->setRepresentedObject(item);
    cell->reloadDataIsSelect(item, typeOf(item) == selectCell_);
    // The handler is stored inside the tile it refers to, so it holds the tile only weakly.
    QPointer<HalvoSettingBeautyCell> guard(cell);
    cell->setDidSelectButton([this, item, guard] {
        sysLog(QStringLiteral("1-%1").arg(QString::fromUtf8(QJsonDocument::fromVariant(item).toJson(QJsonDocument::Compact))));
        if (guard)
            sysLog(QStringLiteral("2-%1").arg(QString::fromUtf8(
                QJsonDocument::fromVariant(guard->representedObject()).toJson(QJsonDocument::Compact))));
        // After the click: the reload drops the tile that was clicked.
        toolkit::queueOnMain(this, [this, item] { chooseBackground(item); });
    });
}
