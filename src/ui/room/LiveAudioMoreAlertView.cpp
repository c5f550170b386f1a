/*
 * Builds and runs a pop-up menu of speakers and microphones, or of cameras, with rows that lead to
 * the settings. The menu has no rows until reloadWithType runs: it fills dataArray_, works out the
 * ticked rows, sizes the widget and has reloadData turn the rows into cells. A mouse press on the
 * table or a key press on a focused cell ends in shouldSelectRow, which hides the menu, switches
 * the device through the source, stores the choice in the user defaults and calls HideButtonClick.
 * The stored choice decides the tick at the next reload.
 */
#include "ui/room/LiveAudioMoreAlertView.h"

#include <QApplication>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include "capture/Devices.h"
#include "capture/HVBeautifyDataCapture.h"
#include "engine/HalvoRTCEngineKit.h"
#include "foundation/Geometry.h"
#include "foundation/SysLog.h"
#include "foundation/UserDefaults.h"
#include "services/HalvoManager.h"
#include "ui/room/LiveAudioSelectCell.h"
#include "ui/toolkit/Keyboard.h"

namespace {
// The audio choices are stored as integer device ids, the camera choice as its uniqueId string.
const QString kInputKey = QStringLiteral("default.audio.input.device");
const QString kOutputKey = QStringLiteral("default.audio.output.device");
const QString kVideoKey = QStringLiteral("default.video.input.device");
constexpr int kTopInset = 5;

const QString kName = QStringLiteral("name");
const QString kType = QStringLiteral("type");
// kIndex and kDevID are set in audio device rows, kId and kDevice in camera rows; headings and
// settings carry just a name and a type.
const QString kIndex = QStringLiteral("index");
const QString kDevID = QStringLiteral("devID");
const QString kId = QStringLiteral("id");
const QString kDevice = QStringLiteral("device");

DeviceMenuRow plainRow(const QString& name, int type) { return DeviceMenuRow{{kName, name}, {kType, type}}; }

// The list under the menu: it lays out the cells and takes the clicks their contents pass on.
class DeviceMenuTable : public QWidget {
public:
    explicit DeviceMenuTable(LiveAudioMoreAlertView* menu) : QWidget(menu), menu_(menu) {}

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
        // The position is relative to the table, so kTopInset plays no part here. The heights are
        // added up exactly as layoutCells does, which keeps the hit row and the drawn row the
        // same.
        const int y = int(e->position().y());
        int top = 0;
        for (int row = 0; row < menu_->numberOfRows(); ++row) {
            const int h = menu_->heightOfRow(row);
            if (y >= top && y < top + h) {
                e->accept();
                // The choice may end with the owner removing the menu: nothing may follow it.
                menu_->shouldSelectRow(row);
                return;
            }
            top += h;
        }
    }

private:
    LiveAudioMoreAlertView* menu_;
};

// The cell comes back without a parent; viewForRow gives it one.
QWidget* makeTextCell(const char* identifier, const QString& text, qreal points, bool bold, const QColor& color) {
    auto* cell = new QWidget;
    cell->setObjectName(QString::fromLatin1(identifier));
    auto* label = new QLabel(text, cell);
    label->setObjectName(QStringLiteral("textField"));
    // Plain text keeps a name that happens to contain markup from being rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(toolkit::systemFont(points, bold));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    label->move(15, 0);
    label->setFixedHeight(LiveAudioMoreAlertView::kHeadingHeight);
    label->setMinimumWidth(LiveAudioMoreAlertView::kWidth - 30);
    return cell;
}
}  // namespace

// ---------------------------------------------------------------- default device source

QList<AudioDeviceEntry> LiveAudioMoreAlertView::DeviceSource::systemDevices(int scope) {
    // Scope 0 lists the inputs and 1 the outputs, as reloadAudioRows asks for them.
    return Devices::GetNumberDevices(scope);
}
bool LiveAudioMoreAlertView::DeviceSource::isAlive(uint32_t id) { return Devices::getIsAliveForDeviceID(id); }
uint32_t LiveAudioMoreAlertView::DeviceSource::defaultInputId() { return Devices::getCurrentDeviceInID(); }
uint32_t LiveAudioMoreAlertView::DeviceSource::defaultOutputId() { return Devices::getCurrentDeviceID(); }
QString LiveAudioMoreAlertView::DeviceSource::deviceName(uint32_t id) { return Devices::getDeviceNameByID(id); }
// From here on the audio devices are the engine's, addressed by position, while the calls above
// deal in system device ids. reloadAudioRows matches the two by id, or by name where the engine
// gives id 0.
int LiveAudioMoreAlertView::DeviceSource::inputCount() {
    return HalvoRTCEngineKit::sharedManager()->getAudioInputDeviceCount();
}
QString LiveAudioMoreAlertView::DeviceSource::inputName(int index) {
    return HalvoRTCEngineKit::sharedManager()->getAudioInputDeviceName(index);
}
int LiveAudioMoreAlertView::DeviceSource::outputCount() {
    return HalvoRTCEngineKit::sharedManager()->getAudioOutputDeviceCount();
}
QString LiveAudioMoreAlertView::DeviceSource::outputName(int index) {
    return HalvoRTCEngineKit::sharedManager()->getAudioOutputDeviceName(index);
}
uint32_t LiveAudioMoreAlertView::DeviceSource::inputId(int index) {
    return HalvoRTCEngineKit::sharedManager()->getAudioInputDeviceId(index);
}
uint32_t LiveAudioMoreAlertView::DeviceSource::outputId(int index) {
    return HalvoRTCEngineKit::sharedManager()->getAudioOutputDeviceId(index);
}
// The index is the engine's own position (kIndex of the row), not the row number in the menu.
void LiveAudioMoreAlertView::DeviceSource::switchInput(int index) {
    HalvoRTCEngineKit::sharedManager()->SwitchAudioDevice(index);
}
void LiveAudioMoreAlertView::DeviceSource::switchOutput(int index) {
    HalvoRTCEngineKit::sharedManager()->SwitchAudioPlayoutDevice(index);
}
QList<HVCameraDevice> LiveAudioMoreAlertView::DeviceSource::cameras() { return HVCameraDevices::devices(); }
void LiveAudioMoreAlertView::DeviceSource::changeCamera(const HVCameraDevice& device) {
    HVBeautifyDataCapture::changeVideoWithCamera(device);
}

// ---------------------------------------------------------------- the menu

LiveAudioMoreAlertView::LiveAudioMoreAlertView(QWidget* parent) : QWidget(parent) {
    // The height is provisional: reloadWithType sets the real one from the number of devices.
    resize(kWidth, 100);
    layer_.backgroundColor = toolkit::rgb(247, 249, 251);
    layer_.borderColor = toolkit::rgb(171, 171, 171);
    layer_.borderWidth = 1;
    layer_.cornerRadius = 4;
    tableView_ = new DeviceMenuTable(this);
}

LiveAudioMoreAlertView::~LiveAudioMoreAlertView() = default;

// Rows already built stay as they are; a new source counts from the next reload or choice. A null
// one brings back the default through source().
void LiveAudioMoreAlertView::setDeviceSource(std::shared_ptr<DeviceSource> source) { source_ = std::move(source); }

LiveAudioMoreAlertView::DeviceSource& LiveAudioMoreAlertView::source() {
    if (!source_) source_ = std::make_shared<DeviceSource>();
    return *source_;
}

int LiveAudioMoreAlertView::rowType(const DeviceMenuRow& row) { return row.value(kType).toInt(); }

void LiveAudioMoreAlertView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen straddles its path, so the outline moves in by half the border width to keep the whole
    // stroke inside the widget.
    const qreal half = layer_.borderWidth / 2;
    p.setPen(QPen(layer_.borderColor, layer_.borderWidth));
    p.setBrush(layer_.backgroundColor);
    p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), layer_.cornerRadius, layer_.cornerRadius);
}

void LiveAudioMoreAlertView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    layoutCells();
}

// Type 0 builds the audio menu, any other value the camera menu.
void LiveAudioMoreAlertView::reloadWithType(quint64 type) {
    viewType_ = type;
    dataArray_.clear();
    // Row 0 is a heading in both menus, so 1 is the first device row, ticked when no stored or
    // default device is found.
    selectInCell_ = 1;
    selectOutCell_ = 1;
    if (type == 0)
        reloadAudioRows();
    else
        reloadVideoRows();

    int deviceRows = 0;
    for (const DeviceMenuRow& row : dataArray_)
        if (rowType(row) >= kMicrophone) ++deviceRows;
    // One base height serves both menus because each has three text rows: audio two headings and a
    // setting, video one heading and two settings. The count above relies on device types not
    // being below kMicrophone in RowType, and on text rows being below it.
    const int h = kBaseHeight + kDeviceRowHeight * deviceRows;
    // The menu keeps its bottom-left origin and grows upwards from it.
    if (QWidget* p = parentWidget()) {
        // In bottom-left coordinates y is the lower edge, so changing the height alone leaves that
        // edge still. In a parent 400 high, a menu at top 250 and height 100 has y 50; at height
        // 160 its top becomes 190.
        QRect frame = rectToBottomLeft(QRectF(geometry()), p->height()).toRect();
        frame.setHeight(h);
        setGeometry(rectFromBottomLeft(frame, p->height()));
    } else {
        resize(width(), h);
    }
    sysLog(QStringLiteral("%1,%2").arg(selectInCell_).arg(selectOutCell_));
    reloadData();
}

void LiveAudioMoreAlertView::reloadAudioRows() {
    UserDefaults& d = UserDefaults::standard();
    DeviceSource& src = source();

    // The stored device where it is still there, else the system default: by id, and by
    // name for a session that cannot tell its devices' ids.
    struct Selected {
        uint32_t id = 0;
        QString name;
    };
    // Also fills map with name to id for the whole list, even after a match; of two devices with
    // one name, the later id stays.
    const auto selectedOf = [&src](const QList<AudioDeviceEntry>& list, qint64 stored, uint32_t fallback,
                                   QHash<QString, uint32_t>& map) {
        Selected s;
        for (const AudioDeviceEntry& e : list) {
            map.insert(e.name, e.id);
            // Id 0 means "nothing found yet", so the first living match wins. With 42 stored, a
            // living device 42 is taken; if it is gone, the default below steps in.
            if (s.id == 0 && qint64(e.id) == stored && src.isAlive(e.id)) s = {e.id, e.name};
        }
        if (s.id == 0) s = {fallback, src.deviceName(fallback)};
        return s;
    };
    QHash<QString, uint32_t> inputMap, outputMap;
    const Selected mic = selectedOf(src.systemDevices(0), d.integerForKey(kInputKey), src.defaultInputId(), inputMap);
    const Selected speaker =
        selectedOf(src.systemDevices(1), d.integerForKey(kOutputKey), src.defaultOutputId(), outputMap);

    // One row per device of the session (the entry that follows the default stands for the
    // device it follows), under a name that tells it from others of its model; the first
    // row of the selected device carries the tick.
    const auto appendDevices = [this](int count, const std::function<QString(int)>& nameOf,
                                      const std::function<uint32_t(int)>& idOf, RowType type,
                                      const QHash<QString, uint32_t>& map, const Selected& selected) {
        QList<AudioDeviceEntry> session;
        // The engine's entries are copied in order, so choice.position is both an index into this
        // list and the index switchInput or switchOutput expects, even if choices() leaves entries
        // out.
        for (int i = 0; i < count; ++i) session.append(AudioDeviceEntry{nameOf(i), idOf(i)});
        qint64 ticked = -1;
        for (const Devices::Choice& choice : Devices::choices(session)) {
            const AudioDeviceEntry& device = session[choice.position];
            // The name shown may have been altered to be distinct, so the id is looked up under
            // the device's own name. Id 0 is stored when neither the engine nor the map knows one.
            dataArray_.append(DeviceMenuRow{{kName, choice.name},
                                            {kIndex, choice.position},
                                            {kType, int(type)},
                                            {kDevID, uint(device.id ? device.id : map.value(device.name, 0))}});
            const bool isSelected = device.id ? device.id == selected.id : device.name == selected.name;
            // Holds a row number in dataArray_, headings included; -1 tells the caller to keep its
            // default row.
            if (ticked < 0 && isSelected) ticked = dataArray_.size() - 1;
        }
        return ticked;
    };
    // Two speakers and one microphone give heading 0, speakers 1 and 2, heading 3, microphone 4
    // and the setting at 5.
    dataArray_.append(plainRow(QStringLiteral("选择扬声器"), kHeading));
    const qint64 speakerRow = appendDevices(
        src.outputCount(), [&src](int i) { return src.outputName(i); }, [&src](int i) { return src.outputId(i); },
        kSpeaker, outputMap, speaker);
    if (speakerRow >= 0) selectOutCell_ = speakerRow;
    dataArray_.append(plainRow(QStringLiteral("选择麦克风"), kHeading));
    // Taken right after the heading is appended, so it is the row of the first microphone: 4 in a
    // menu with two speakers. It stays ticked if no row matches.
    selectInCell_ = dataArray_.size();
    const qint64 micRow = appendDevices(
        src.inputCount(), [&src](int i) { return src.inputName(i); }, [&src](int i) { return src.inputId(i); },
        kMicrophone, inputMap, mic);
    if (micRow >= 0) selectInCell_ = micRow;
    dataArray_.append(plainRow(QStringLiteral("音频设置"), kSetting));
}

void LiveAudioMoreAlertView::reloadVideoRows() {
    const QString stored = UserDefaults::standard().stringForKey(kVideoKey);
    dataArray_.append(plainRow(QStringLiteral("选择摄像头"), kHeading));
    const QList<HVCameraDevice> cameras = source().cameras();
    QStringList names;
    // An empty or one-character name counts as unknown and is replaced by a readable one before
    // duplicates are told apart.
    for (const HVCameraDevice& cam : cameras)
        names << (cam.localizedName.size() < 2 ? QStringLiteral("未知设备") : cam.localizedName);
    // The result is read by camera index below, so it has to keep the order and length of the
    // list.
    names = Devices::distinctNames(names);  // two cameras of one model
    for (int i = 0; i < cameras.size(); ++i) {
        const HVCameraDevice& cam = cameras[i];
        const bool unknown = cam.localizedName.size() < 2;
        dataArray_.append(DeviceMenuRow{{kName, names[i]},
                                        {kId, cam.uniqueId},
                                        {kDevice, QVariant::fromValue(cam)},
                                        {kType, int(kCamera)}});
        // The heading takes row 0, so camera i sits in row i + 1: the second camera is row 2. A
        // camera without a usable name is not matched against the stored id.
        if (!unknown && !stored.isEmpty() && cam.uniqueId == stored) selectInCell_ = i + 1;
    }
    dataArray_.append(plainRow(QStringLiteral("视频设置"), kSetting));
    // shouldSelectRow recognises this row by its title, so the text here and there must change
    // together.
    dataArray_.append(plainRow(QStringLiteral("美颜"), kSetting));
}

int LiveAudioMoreAlertView::heightOfRow(int row) const {
    // When a reload changes the menu's size, resizeEvent may lay out the old cells against the
    // new, shorter list. A row past its end then gets a height instead of reading outside the
    // list.
    if (row < 0 || row >= dataArray_.size()) return kDeviceRowHeight;
    const int t = rowType(dataArray_[row]);
    return t == kHeading || t == kSetting ? kHeadingHeight : kDeviceRowHeight;
}

bool LiveAudioMoreAlertView::isTicked(int row) const {
    // Both numbers count rows of the same list, so a speaker and a microphone can be ticked side
    // by side without being confused.
    if (viewType_ == 0) return row == selectInCell_ || row == selectOutCell_;
    return row == selectInCell_;
}

QWidget* LiveAudioMoreAlertView::viewForRow(int row) {
    if (row < 0 || row >= dataArray_.size()) return nullptr;
    const DeviceMenuRow& r = dataArray_[row];
    const QString name = r.value(kName).toString();
    const int t = rowType(r);
    QWidget* cell = nullptr;
    if (t == kHeading) {
        cell = makeTextCell(kTitleCellIdentifier, name, 12, true, toolkit::rgb(153, 153, 153));
    } else if (t == kSetting) {
        cell = makeTextCell(kSettingCellIdentifier, name, 13, false, toolkit::rgb(0, 122, 255));
    } else {
        auto* device = new LiveAudioSelectCell;
        device->textField()->setText(name);
        device->imageView()->setVisible(isTicked(row));
        cell = device;
    }
    // The rows that can be chosen take the focus from Tab and the arrow keys.
    if (t != kHeading) cell->setFocusPolicy(Qt::TabFocus);
    // The table owns the cell from here. Setting a parent leaves it hidden, so reloadData shows it
    // later.
    cell->setParent(tableView_);
    return cell;
}

QWidget* LiveAudioMoreAlertView::cellForRow(int row) const {
    return row >= 0 && row < cells_.size() ? cells_[row] : nullptr;
}

void LiveAudioMoreAlertView::reloadData() {
    // The old cells may be in the middle of delivering the click that led here.
    for (QWidget* c : cells_) {
        // Deletion waits for the event loop, so the old cells are hidden now to keep them from
        // lying under the new ones.
        c->hide();
        c->deleteLater();
    }
    cells_.clear();
    for (int row = 0; row < dataArray_.size(); ++row) cells_.append(viewForRow(row));
    // Placed before they are shown, so the cells do not flash at their initial position.
    layoutCells();
    for (QWidget* c : cells_) c->show();
}

void LiveAudioMoreAlertView::layoutCells() {
    int top = 0;
    for (int row = 0; row < cells_.size(); ++row) {
        const int h = heightOfRow(row);
        cells_[row]->setGeometry(0, top, width(), h);
        top += h;
    }
    // The table ends with its last cell, so a press below it goes to the menu and chooses nothing.
    tableView_->setGeometry(0, kTopInset, width(), top);
}

// Positions in this list skip the headings and differ from row numbers. With two speakers and one
// microphone it holds rows 1, 2, 4 and 5, so keyPressEvent goes back through cells_.indexOf before
// choosing.
QList<QWidget*> LiveAudioMoreAlertView::choosableCells() const {
    QList<QWidget*> out;
    for (int row = 0; row < cells_.size(); ++row)
        if (row < dataArray_.size() && rowType(dataArray_[row]) != kHeading) out.append(cells_[row]);
    return out;
}

void LiveAudioMoreAlertView::keyPressEvent(QKeyEvent* e) {
    const QList<QWidget*> rows = choosableCells();
    QWidget* focus = QApplication::focusWidget();
    qsizetype at = -1;
    // The focus may be on a child of a cell, which counts as being on that row; -1 means it is on
    // no row.
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (focus && (rows[i] == focus || rows[i]->isAncestorOf(focus))) at = i;
    const int key = e->key();
    if ((key == Qt::Key_Up || key == Qt::Key_Down) && !rows.isEmpty()) {
        const qsizetype n = rows.size();
        // Adding n - 1 steps back without going negative: of 4 rows, Up from 0 gives 3 and Down
        // from 3 gives 0. With no row focused, Down starts at the first and Up at the last.
        const qsizetype next = at < 0 ? (key == Qt::Key_Down ? 0 : n - 1) : (at + (key == Qt::Key_Down ? 1 : n - 1)) % n;
        toolkit::keyboard::focusByKeys(rows[next], key == Qt::Key_Down ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        e->accept();
        return;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && e->modifiers() == Qt::NoModifier) {
        // Accepted even when nothing is chosen, so the key does not travel on to the parent. A
        // held key repeats and is swallowed, so it cannot choose by itself.
        e->accept();
        if (at < 0 || e->isAutoRepeat()) return;
        // The choice may end with the owner removing the menu: nothing may follow it.
        shouldSelectRow(int(cells_.indexOf(rows[at])));
        return;
    }
    QWidget::keyPressEvent(e);
}

void LiveAudioMoreAlertView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    QWidget* had = window()->focusWidget();
    // With the focus already inside the menu there is no opener to note, and the one remembered
    // earlier is kept.
    if (had && isAncestorOf(had)) return;
    opener_ = had;
    // As a menu does, it takes the keys when it opens: the rows are walked from the first.
    const QList<QWidget*> rows = choosableCells();
    if (!rows.isEmpty()) rows.first()->setFocus(Qt::PopupFocusReason);
}

void LiveAudioMoreAlertView::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    QWidget* focus = window()->focusWidget();
    // If the focus has moved to another control in the meantime, it is left there.
    if (focus && focus != this && !isAncestorOf(focus)) return;
    // The keys go back to what opened the menu (Qt would give them to the next control).
    if (opener_ && opener_->isVisible() && opener_->isEnabled()) opener_->setFocus(Qt::PopupFocusReason);
}

// True means the choice was carried out; a heading, a row out of range or an already hidden menu
// gives false and changes nothing.
bool LiveAudioMoreAlertView::shouldSelectRow(int row) {
    sysLog(QStringLiteral("-----Row  %1").arg(row));
    if (row < 0 || row >= dataArray_.size()) return false;
    // A copy, because the device switch below runs outside code and a reload during it would clear
    // dataArray_ under a reference.
    const DeviceMenuRow r = dataArray_[row];
    const int t = rowType(r);
    if (t == kHeading) return false;
    if (isHidden()) return false;
    // Hidden before any work is done, so a second press is refused by the check above, and
    // hideEvent gives back the focus before a settings page opens.
    hide();

    UserDefaults& d = UserDefaults::standard();
    if (viewType_ != 0) {
        if (t == kSetting) {
            jumpToSettingIsBeauty(r.value(kName).toString() == QStringLiteral("美颜"));
        } else if (t == kCamera) {
            // The whole camera object goes to the capture, while the uniqueId alone is stored, to
            // find it again in reloadVideoRows.
            source().changeCamera(r.value(kDevice).value<HVCameraDevice>());
            d.setString(kVideoKey, r.value(kId).toString());
            d.synchronize();
            selectInCell_ = row;
        }
    } else {
        if (t == kSetting) {
            jumpToSettingIsBeauty(false);
        } else if (t == kSpeaker) {
            source().switchOutput(r.value(kIndex).toInt());
            selectOutCell_ = row;
            // The id is stored rather than the index, since positions can shift as devices come
            // and go. Widening from unsigned keeps it positive, as the comparison in
            // reloadAudioRows expects.
            d.setInteger(kOutputKey, qint64(r.value(kDevID).toUInt()));
        } else if (t == kMicrophone) {
            source().switchInput(r.value(kIndex).toInt());
            selectInCell_ = row;
            d.setInteger(kInputKey, qint64(r.value(kDevID).toUInt()));
        }
        d.synchronize();
    }
    // Moves the tick to the new row, so the menu is right if it is shown again without a reload.
    reloadData();
    // The owner may remove the menu from here: call a copy, and touch nothing afterwards.
    const toolkit::Block hide = HideButtonClick;
    toolkit::call(hide);
    return true;
}

void LiveAudioMoreAlertView::jumpToSettingIsBeauty(bool isBeauty) {
    // The audio menu opens page 1 whatever the argument; the camera menu opens 2 for "美颜" and 0
    // for its other setting.
    const int page = viewType_ == 0 ? 1 : (isBeauty ? 2 : 0);
    HalvoManager::sharedManager().showPreferencesWithLiving(page);
}
