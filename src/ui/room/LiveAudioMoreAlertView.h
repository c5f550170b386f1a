#pragma once
// The device quick menu above the bottom bar's microphone or camera arrow. The audio form
// lists the media session's speakers and microphones, ticks the ones in use and switches the
// session to the picked one; the video form lists the cameras and switches the camera
// capture. A choice is stored in the user defaults; the last rows open the settings window.
//
// The session addresses its audio devices by index, the stored choice is the system's device
// id: the menu takes the id the session gives each device (by the device name where it gives
// none). Main thread only.
#include <QList>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <memory>

#include "capture/AudioDeviceEntry.h"
#include "capture/HVCameraDevices.h"
#include "ui/toolkit/HoverButtons.h"
#include "ui/toolkit/Toolkit.h"

// One row: "name", "type" (1 heading, 2 settings entry, 3 microphone, 4 speaker, 5 camera),
// "index" and "devID" for audio devices, "id" and "device" (an HVCameraDevice) for cameras.
using DeviceMenuRow = QVariantMap;

class LiveAudioMoreAlertView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 300;
    static constexpr int kHeadingHeight = 40;
    static constexpr int kDeviceRowHeight = 28;
    // Height of the menu without device rows.
    static constexpr int kBaseHeight = 130;
    static constexpr const char* kTitleCellIdentifier = "LiveAudioMoreTitleCell";
    static constexpr const char* kSettingCellIdentifier = "LiveAudioMoreSettingCell";

    enum RowType { kHeading = 1, kSetting = 2, kMicrophone = 3, kSpeaker = 4, kCamera = 5 };

    // Where the devices come from and where a choice goes. The default asks the sound
    // server, the shared engine's device module and the camera capture.
    class DeviceSource {
    public:
        virtual ~DeviceSource() = default;
        // The system's lists (scope 0 microphones, 1 speakers), default first.
        virtual QList<AudioDeviceEntry> systemDevices(int scope);
        virtual bool isAlive(uint32_t id);
        virtual uint32_t defaultInputId();
        virtual uint32_t defaultOutputId();
        virtual QString deviceName(uint32_t id);
        // The media session's devices, by index.
        virtual int inputCount();
        virtual QString inputName(int index);
        virtual int outputCount();
        virtual QString outputName(int index);
        // The ids the system's lists give the session's devices; 0 where unknown.
        virtual uint32_t inputId(int index);
        virtual uint32_t outputId(int index);
        virtual void switchInput(int index);
        virtual void switchOutput(int index);
        virtual QList<HVCameraDevice> cameras();
        virtual void changeCamera(const HVCameraDevice& device);
    };

    explicit LiveAudioMoreAlertView(QWidget* parent = nullptr);
    ~LiveAudioMoreAlertView() override;

    void setDeviceSource(std::shared_ptr<DeviceSource> source);

    // 0 audio, 1 video: rebuilds the rows and the ticks, resizes the menu, reloads the list.
    void reloadWithType(quint64 type);

    // The list's data source and delegate operations.
    int numberOfRows() const { return int(dataArray_.size()); }
    QWidget* viewForRow(int row);
    int heightOfRow(int row) const;
    // Carries out the choice of a row; false when the row may not be chosen.
    bool shouldSelectRow(int row);
    void jumpToSettingIsBeauty(bool isBeauty);

    // The cell currently shown for a row (null when out of range).
    QWidget* cellForRow(int row) const;
    void reloadData();

    toolkit::Block HideButtonClick;
    void setHideButtonClick(toolkit::Block b) { HideButtonClick = std::move(b); }
    quint64 viewType() const { return viewType_; }
    void setViewType(quint64 v) { viewType_ = v; }
    qint64 selectInCell() const { return selectInCell_; }
    void setSelectInCell(qint64 v) { selectInCell_ = v; }
    qint64 selectOutCell() const { return selectOutCell_; }
    void setSelectOutCell(qint64 v) { selectOutCell_ = v; }
    const QList<DeviceMenuRow>& dataArray() const { return dataArray_; }
    void setDataArray(const QList<DeviceMenuRow>& rows) { dataArray_ = rows; }
    QWidget* tableView() const { return tableView_; }
    const LayerLook& layerLook() const { return layer_; }

    static int rowType(const DeviceMenuRow& row);

    // The rows that can be chosen (all but the headings), in order; the keyboard walks them.
    QList<QWidget*> choosableCells() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    // Up and Down walk the rows, Return, Enter and Space choose the row with the focus;
    // Escape goes on to the window, which closes the menu.
    void keyPressEvent(QKeyEvent* e) override;
    // Open, the menu has the keys; closed, it gives them back to what had them.
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void layoutCells();
    void reloadAudioRows();
    void reloadVideoRows();
    bool isTicked(int row) const;
    DeviceSource& source();

    LayerLook layer_;
    QWidget* tableView_;
    QList<QWidget*> cells_;
    QList<DeviceMenuRow> dataArray_;
    quint64 viewType_ = 0;
    qint64 selectInCell_ = 1;
    qint64 selectOutCell_ = 1;
    std::shared_ptr<DeviceSource> source_;
    QPointer<QWidget> opener_;  // had the focus when the menu opened
};
