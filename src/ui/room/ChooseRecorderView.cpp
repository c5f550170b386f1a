/*
 * Lets the user pick a screen or an application window to share. reSetView lists the sources
 * through addData into dataArray_ and queues a reload, during which the collection view asks this
 * class, as its delegate, for groups, cells and headers. A click on a cell stores the source in
 * shareScreenObj_ and its number in selectNum_, then reloads so that the borders follow. The
 * confirm button passes shareScreenObj_ to DidSelectButton.
 */
#include "ui/room/ChooseRecorderView.h"

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include "services/HalvoManager.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/Keyboard.h"
#include "ui/toolkit/Toolkit.h"

namespace {
const QColor kRest = toolkit::rgb(228, 229, 231);
const QColor kBlue = toolkit::rgb(0, 122, 255);
// Besides being the heading, this text is compared with a group's title in
// collectionViewHeaderForGroup to recognise the first group, so both places must use this
// constant.
const QString kScreens = QStringLiteral("电脑屏幕");
const QString kApps = QStringLiteral("应用程序");

// A missing or null number reads as 0, the value by which addData recognises displays.
qint64 windowNumber(const ShareSourceEntry& s) {
    const QVariant v = s.value(QLatin1String(HVShareSources::kWindowNumber));
    return v.isValid() && !v.isNull() ? v.toLongLong() : 0;
}

QString textOf(const ShareSourceEntry& s, const char* key) {
    const QVariant v = s.value(QLatin1String(key));
    return v.isValid() && !v.isNull() ? v.toString() : QString();
}
}  // namespace

// --- cell ---------------------------------------------------------------------------------

ChooseRecordViewCell::ChooseRecordViewCell(QWidget* parent) : MouseOnView(parent) {
    resize(142, 110);
    clickButton_ = new HVButtonBase(this);
    clickButton_->setGeometry(0, 0, 142, 86);
    clickButton_->setCursor(Qt::PointingHandCursor);
    screenImage_ = new QLabel(clickButton_);
    // A margin of 4 on each side of the 142 x 86 button leaves 134 x 78 for the preview. The label
    // lets mouse events through, so a click on the picture reaches the button.
    screenImage_->setGeometry(4, 4, 134, 78);
    screenImage_->setAlignment(Qt::AlignCenter);
    screenImage_->setAttribute(Qt::WA_TransparentForMouseEvents);
    content_ = new QLabel(this);
    content_->setGeometry(0, 88, 142, 20);
    content_->setAlignment(Qt::AlignCenter);
    content_->setTextFormat(Qt::PlainText);
    content_->setFont(toolkit::systemFont(12));
    content_->setStyleSheet(QStringLiteral("color: rgb(51,51,51);"));
    setBorder(kRest);
    // Hovering recolours unselected cells only; a selected cell keeps its blue border when the
    // pointer leaves.
    setMouseEntered([this] {
        if (!isSelect_) setBorder(kBlue);
    });
    setMouseExited([this] {
        if (!isSelect_) setBorder(kRest);
    });
    connect(clickButton_, &QPushButton::clicked, this, [this] {
        // The callback is looked up at click time, so a cell that is given another source later
        // reports that one.
        if (DidSelectButton) DidSelectButton();
    });
}

void ChooseRecordViewCell::setBorder(const QColor& c) {
    clickButton_->setLayerBorder(c, 1);
    clickButton_->setLayerCornerRadius(4);
}

// Fills the cell from its stored source, so setRepresentedObject has to come first; without an
// object the cell stays as it is.
void ChooseRecordViewCell::reloadCellSelect(bool selected) {
    if (!hasObject_) return;
    const QImage image = source_.value(QLatin1String(HVShareSources::kImage)).value<QImage>();
    // A missing image clears the picture, so that no earlier one stays in the cell. Otherwise it
    // is fitted into 134 x 78 with its proportions kept: 1920 x 1080 becomes 134 x 75.
    screenImage_->setPixmap(image.isNull() ? QPixmap()
                                           : QPixmap::fromImage(image.scaled(screenImage_->size(), Qt::KeepAspectRatio,
                                                                             Qt::SmoothTransformation)));
    const QString owner = textOf(source_, HVShareSources::kOwnerName);
    const QString name = textOf(source_, HVShareSources::kWindowName);
    // Without a window name only the owner is shown, which avoids a trailing blank.
    content_->setText(name.isEmpty() ? owner : QStringLiteral("%1 %2").arg(owner, name));
    isSelect_ = selected;
    setBorder(selected ? kBlue : kRest);
}

// --- header -------------------------------------------------------------------------------

ChooseRecordHeaderView::ChooseRecordHeaderView(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    groupTitle_ = new QLabel(this);
    groupTitle_->setFont(toolkit::systemFont(14, true));
    groupTitle_->setStyleSheet(QStringLiteral("color: rgb(51,51,51);"));
    line_ = new QWidget(this);
    line_->setAutoFillBackground(true);
    QPalette lp = line_->palette();
    lp.setColor(QPalette::Window, toolkit::rgb(228, 229, 231));
    line_->setPalette(lp);
}

void ChooseRecordHeaderView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    line_->setGeometry(0, 8, width(), 1);
    // The title is placed from the bottom edge: at the header height of 50 used by the picker it
    // spans y 20 to 44, below the line at y 8.
    groupTitle_->setGeometry(0, height() - 30, width(), 24);
}

// --- picker -------------------------------------------------------------------------------

ChooseRecorderView::Sources ChooseRecorderView::systemSources() {
    Sources s;
    s.list = [] { return HVShareSources::pickerSources(QCoreApplication::applicationPid()); };
    s.canRecord = [] { return HalvoManager::canRecord(); };
    return s;
}

ChooseRecorderView::ChooseRecorderView(QWidget* parent, Sources sources)
    : QWidget(parent), sources_(std::move(sources)) {
    setObjectName(QStringLiteral("ChooseRecorderView"));
    resize(720, 450);

    tableViewContent_ = new QScrollArea(this);
    tableViewContent_->setFrameShape(QFrame::NoFrame);
    tableViewContent_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tableViewContent_->setGeometry(20, 16, 680, 360);
    collectionView_ = new QXCollectionView;
    collectionView_->setDelegate(this, this);
    tableViewContent_->setWidget(collectionView_);
    // The scroll area does not resize its content by itself, so the collection view starts at the
    // size of the viewport.
    collectionView_->resize(tableViewContent_->viewport()->size());

    shareAudio_ = new QCheckBox(QStringLiteral("同时共享电脑声音"), this);
    shareAudio_->setGeometry(24, 398, 170, 24);
    videoFirst_ = new QCheckBox(QStringLiteral("视频流畅度优先"), this);
    videoFirst_->setGeometry(200, 398, 170, 24);
    refuseButton_ = new ColorButton(this);
    refuseButton_->setGeometry(580, 392, 120, 36);
    refuseButton_->setFont(toolkit::systemFont(14));
    connect(refuseButton_, &QPushButton::clicked, this, &ChooseRecorderView::didClickRefreshButton);
    toolkit::keyboard::setReturnButton(this, refuseButton_);

    initdata();
}

// The collection view is a descendant widget and is destroyed by the QWidget destructor, after
// this class's own part has gone. Clearing the delegate first keeps it from calling back into a
// half-destroyed picker.
ChooseRecorderView::~ChooseRecorderView() { collectionView_->setDelegate(nullptr); }

void ChooseRecorderView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintLayerLook(p, QRectF(rect()), {Qt::white, 4, toolkit::rgb(210, 210, 210), 1});
}

// Prepares an empty picker and warns early if recording is not permitted. The source list is not
// read here; that happens in addData. Without a canRecord function the check is skipped.
void ChooseRecorderView::initdata() {
    dataArray_.clear();
    screenWidth_ = 0;
    // While the picker is being made it has no window: the alert opens over the active one.
    if (sources_.canRecord && !sources_.canRecord())
        HalvoManager::alertMessageInWindow(QString::fromUtf8(kPermissionMessage), QApplication::activeWindow());
    msSetButton();
    collectionView_->setBackgroundColor(Qt::white);
    collectionView_->setHeightInset(30);
    isShow_ = true;
}

void ChooseRecorderView::msSetButton() {
    refuseButton_->setLayerCornerRadius(4);
    refuseButton_->setButtonTitle(QStringLiteral("确认共享"));
    refuseButton_->setButtonTitleColor(Qt::white);
    refuseButton_->setButtonBackGroundColor(toolkit::rgb(28, 135, 251));
    refuseButton_->setButtonMouseOnBackGroundColor(kBlue);
    refuseButton_->setTitleY(6);
    refuseButton_->reloadButton();
    for (QCheckBox* box : {shareAudio_, videoFirst_}) {
        QPalette pal = box->palette();
        pal.setColor(QPalette::WindowText, toolkit::rgb(104, 110, 118));
        box->setPalette(pal);
    }
}

// Starts over with number 0, the number of a display, to match the default that addData stores in
// shareScreenObj_. The list is emptied first because addData only appends.
void ChooseRecorderView::reSetView() {
    selectNum_ = 0;
    dataArray_.clear();
    addData();
}

void ChooseRecorderView::addData() {
    const QList<ShareSourceEntry> sources = sources_.list ? sources_.list() : QList<ShareSourceEntry>();
    for (const ShareSourceEntry& s : sources) {
        if (windowNumber(s) == 0) {
            // Displays come first; the last one is the default share target.
            shareScreenObj_ = s;
            // The width of the preview image, which is 0 when the entry has no image.
            screenWidth_ = s.value(QLatin1String(HVShareSources::kImage)).value<QImage>().width();
        }
        dataArray_.append(s);
    }
    // The reload is queued, so it runs after the loop has completed dataArray_ and reads the whole
    // list.
    toolkit::queueOnMain(this, [this] { collectionView_->reloadDataWithItemsEmptyCaches(true); });
}

// Confirms the choice, whatever its name says: the owner receives the source clicked last or,
// without a click, the default display.
void ChooseRecorderView::didClickRefreshButton() {
    if (DidSelectButton) DidSelectButton(shareScreenObj_);
}

// The ranges are start and length within items, so items must have the order of dataArray_. With
// four sources the first group covers {0, 1} and the second {1, 3}. A single source gives one
// group, and an empty list gives none.
QList<QXGroupPtr> ChooseRecorderView::groupViewFromDataSource(QXCollectionView*, QVariantList& items) {
    const qint64 n = dataArray_.size();
    for (const ShareSourceEntry& s : dataArray_) items.append(QVariant(s));
    QList<QXGroupPtr> groups;
    if (n == 0) return groups;
    auto screens = QXCollectionViewGroup::groupWithTitleRangeItemArray(kScreens, {0, 1}, {QVariant(dataArray_[0])});
    screens->setIsCollapsed(false);
    groups << screens;
    if (n > 1) {
        QVariantList rest;
        for (qint64 i = 1; i < n; ++i) rest.append(QVariant(dataArray_[int(i)]));
        auto apps = QXCollectionViewGroup::groupWithTitleRangeItemArray(kApps, {1, n - 1}, rest);
        apps->setIsCollapsed(false);
        groups << apps;
    }
    return groups;
}

// The same size as ChooseRecordViewCell gives itself in its constructor; change both together.
QSizeF ChooseRecorderView::cellSizeForCollectionView(QXCollectionView*) { return {142, 110}; }

QWidget* ChooseRecorderView::reusableViewControllerForCollectionView(QXCollectionView*) {
    return new ChooseRecordViewCell;
}

// Binds a cell to its source before it appears. The object is set before reloadCellSelect, which
// reads it, and the click handler is replaced together with it, so both refer to the same source.
void ChooseRecorderView::collectionViewWillShowViewControllerForItem(QXCollectionView*, QWidget* controller,
                                                                     const QVariant& item) {
    auto* cell = qobject_cast<ChooseRecordViewCell*>(controller);
    if (!cell) return;
    const ShareSourceEntry source = item.toMap();
    cell->setRepresentedObject(source);
    const qint64 number = windowNumber(source);
    cell->reloadCellSelect(number == selectNum_);
    QPointer<ChooseRecorderView> self(this);
    cell->DidSelectButton = [self, source, number] {
        // The reload may replace the very cell whose click is being handled, so the work waits
        // until that click has returned. The picker may be gone by then, hence the check of self.
        toolkit::queueOnMain(self, [self, source, number] {
            if (!self) return;
            // Permission is asked for again at each click, since it can change while the picker is
            // open. If it is refused, the earlier selection stays in place.
            if (self->sources_.canRecord && !self->sources_.canRecord()) {
                HalvoManager::alertMessageInWindow(QString::fromUtf8(kPermissionMessage), self->window());
                return;
            }
            // Source and number change together before the reload: the first is what gets shared,
            // the second decides which cell is drawn as selected.
            self->shareScreenObj_ = source;
            self->selectNum_ = number;
            self->collectionView_->reloadDataWithItemsEmptyCaches(true);
        });
    };
}

qint64 ChooseRecorderView::groupHeaderHeightForCollectionView(QXCollectionView*) { return 50; }

QWidget* ChooseRecorderView::collectionViewHeaderForGroup(QXCollectionView*, QXCollectionViewGroup* group) {
    auto* header = new ChooseRecordHeaderView;
    header->groupTitle()->setText(group->title());
    // The line separates a group from the one above it, so the first group goes without.
    header->Line()->setHidden(group->title() == kScreens);
    return header;
}
