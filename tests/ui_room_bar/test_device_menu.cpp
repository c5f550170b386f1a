/*
 * Drives the room window's device menu with a scripted machine and checks the rows it builds,
 * their ticks and what a choice does. FakeDevices stands in for the system's devices, the media
 * session and the cameras, and logs the switches it is asked for. A typical test sets the fake's
 * lists and the stored defaults, calls reloadWithType (0 for audio, 1 for video), compares rows
 * and ticks, then chooses a row. A choice hides the menu and a hidden menu refuses choices, so
 * tests that choose repeatedly must show it again in between.
 */
#include <QEnterEvent>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include "RoomBarTestUtil.h"
#include "foundation/Geometry.h"
#include "foundation/ServiceSettings.h"
#include "foundation/UserDefaults.h"
#include "ui/room/LiveAudioMoreAlertView.h"
#include "ui/room/LiveAudioSelectCell.h"

using namespace roombar;

namespace {
// A machine with named system devices and a media session listing devices by index.
struct FakeDevices : LiveAudioMoreAlertView::DeviceSource {
    // The default device stands at the front and usually again at its own place, so one id can
    // occur twice in a list. The default ids below are simply read from the first entry.
    QList<AudioDeviceEntry> systemInputs, systemOutputs;  // default first, as the system lists them
    QList<uint32_t> dead;
    // The menu's audio rows come from these session lists, while the system lists above supply the
    // ids for them. A position here is the index that switchInput and switchOutput receive.
    QStringList sessionInputs, sessionOutputs;
    QList<uint32_t> sessionInputIds, sessionOutputIds;  // none: the session gives no ids
    QList<HVCameraDevice> cams;
    // Log of the switches in call order, such as "output 1" or "camera cam-c". Tests compare the
    // whole list, so they clear it between cases.
    std::vector<std::string> calls;

    // Scope 1 means outputs; other values give the inputs.
    QList<AudioDeviceEntry> systemDevices(int scope) override { return scope == 1 ? systemOutputs : systemInputs; }
    bool isAlive(uint32_t id) override { return !dead.contains(id); }
    // An id of 0 stands for no device, here when the system lists none.
    uint32_t defaultInputId() override { return systemInputs.isEmpty() ? 0 : systemInputs.first().id; }
    uint32_t defaultOutputId() override { return systemOutputs.isEmpty() ? 0 : systemOutputs.first().id; }
    // Inputs are searched before outputs, so ids have to differ between the two lists. An unknown
    // id gives a null string.
    QString deviceName(uint32_t id) override {
        for (const auto& list : {systemInputs, systemOutputs})
            for (const AudioDeviceEntry& e : list)
                if (e.id == id) return e.name;
        return QString();
    }
    int inputCount() override { return int(sessionInputs.size()); }
    QString inputName(int i) override { return sessionInputs.value(i); }
    int outputCount() override { return int(sessionOutputs.size()); }
    QString outputName(int i) override { return sessionOutputs.value(i); }
    // A position past the end of the id list gives 0. With the id lists left empty, as in
    // usualMachine, the menu has to find its ids by name.
    uint32_t inputId(int i) override { return sessionInputIds.value(i, 0); }
    uint32_t outputId(int i) override { return sessionOutputIds.value(i, 0); }
    void switchInput(int i) override { calls.push_back("input " + std::to_string(i)); }
    void switchOutput(int i) override { calls.push_back("output " + std::to_string(i)); }
    QList<HVCameraDevice> cameras() override { return cams; }
    void changeCamera(const HVCameraDevice& d) override { calls.push_back("camera " + d.uniqueId.toStdString()); }
};

// The session order differs on purpose from the system order: the default microphone is second in
// the session, so a tick on the default (row 6) can be told from a tick on the first microphone
// (row 5).
std::shared_ptr<FakeDevices> usualMachine() {
    auto f = std::make_shared<FakeDevices>();
    // Default input "USB Mic" (id 22); default output "Speakers" (id 11).
    f->systemInputs = {{QStringLiteral("USB Mic"), 22}, {QStringLiteral("Built-in Mic"), 21}, {QStringLiteral("USB Mic"), 22}};
    f->systemOutputs = {{QStringLiteral("Speakers"), 11}, {QStringLiteral("Speakers"), 11}, {QStringLiteral("Headset"), 12}};
    // "HDMI Out" has no system entry of that name, so its row carries the id 0.
    f->sessionOutputs = {QStringLiteral("Speakers"), QStringLiteral("Headset"), QStringLiteral("HDMI Out")};
    f->sessionInputs = {QStringLiteral("Built-in Mic"), QStringLiteral("USB Mic")};
    // The one-letter name "X" is too short to be shown: the menu lists cam-b as "未知设备".
    f->cams = {{QStringLiteral("cam-a"), QStringLiteral("Front Camera")},
               {QStringLiteral("cam-b"), QStringLiteral("X")},
               {QStringLiteral("cam-c"), QStringLiteral("Desk Camera")}};
    return f;
}

// The visible part of a menu row. In the expected lists type 1 is a heading, 2 a settings entry, 3
// a microphone, 4 a speaker and 5 a camera.
struct RowView {
    QString name;
    int type;
    bool operator==(const RowView&) const = default;
};
// Lets a failed comparison print rows readably, for example "Headset/4", instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const RowView& r) { return os << r.name.toStdString() << "/" << r.type; }

// Reduces the menu's rows to name and type; index and ids are left out and are checked separately
// where they matter.
std::vector<RowView> rowsOf(const LiveAudioMoreAlertView& m) {
    std::vector<RowView> out;
    for (const DeviceMenuRow& r : m.dataArray()) out.push_back({r.value("name").toString(), r.value("type").toInt()});
    return out;
}

// Rows whose tick shows.
std::vector<int> tickedRows(const LiveAudioMoreAlertView& m) {
    std::vector<int> out;
    // Headings and settings entries are other cell classes, so the cast skips them. isHidden asks
    // for the tick's own state, not that of its parents, so ticks can also be read after a choice
    // has hidden the menu.
    for (int i = 0; i < m.numberOfRows(); ++i)
        if (auto* c = qobject_cast<LiveAudioSelectCell*>(m.cellForRow(i)); c && !c->imageView()->isHidden())
            out.push_back(i);
    return out;
}

class DeviceMenuTest : public RoomBarTest {
protected:
    void SetUp() override {
        // The base set-up comes first because it creates the temporary home; the menu and the
        // tests then work on defaults kept apart from the user's.
        RoomBarTest::SetUp();
        window_ = std::make_unique<QWidget>();
        window_->resize(1000, 600);
        // The window is the Qt parent and deletes the menu with itself, so this pointer does not
        // own it. A test that deletes the menu earlier must reset the pointer.
        menu = new LiveAudioMoreAlertView(window_.get());
        // Positions are given from the bottom left: a bottom edge 65 above the window's lower
        // edge. The 600 is the window height set above and is repeated in bottomLeftFrame, so the
        // three numbers must change together.
        menu->setGeometry(rectFromBottomLeft(QRect(100, 65, 300, 100), 600));
        devices = usualMachine();
        menu->setDeviceSource(devices);
        menu->setHideButtonClick([this] { ++hides; });
        window_->show();
    }
    // The menu's frame measured from the bottom left, where the origin stays at (100, 65) however
    // tall the menu grows.
    QRect bottomLeftFrame() const { return rectToBottomLeft(QRectF(menu->geometry()), 600).toRect(); }
    UserDefaults& defaults() { return UserDefaults::standard(); }

    std::unique_ptr<QWidget> window_;
    LiveAudioMoreAlertView* menu = nullptr;
    std::shared_ptr<FakeDevices> devices;
    int hides = 0;
};
}  // namespace

TEST_F(DeviceMenuTest, AudioMenuListsSpeakersThenMicrophonesAndTicksTheStoredOnes) {
    // Neither stored device is the system default (22 and 11), so the ticks prove that the stored
    // ids are used. Id 21 is "Built-in Mic" in row 5 and id 12 is "Headset" in row 2.
    defaults().setInteger("default.audio.input.device", 21);
    defaults().setInteger("default.audio.output.device", 12);
    menu->reloadWithType(0);
    const std::vector<RowView> expected = {
        {"选择扬声器", 1}, {"Speakers", 4}, {"Headset", 4},      {"HDMI Out", 4},
        {"选择麦克风", 1}, {"Built-in Mic", 3}, {"USB Mic", 3}, {"音频设置", 2},
    };
    EXPECT_EQ(rowsOf(*menu), expected);
    // Each session device carries its index and the system id of the same name.
    const QList<DeviceMenuRow>& rows = menu->dataArray();
    // The index is the position in the session's own list and starts again at 0 for the
    // microphones: "USB Mic" is row 6 but index 1.
    EXPECT_EQ(rows[1].value("index").toInt(), 0);
    EXPECT_EQ(rows[1].value("devID").toUInt(), 11u);
    EXPECT_EQ(rows[3].value("index").toInt(), 2);
    EXPECT_EQ(rows[3].value("devID").toUInt(), 0u);  // no system output of that name
    EXPECT_EQ(rows[6].value("index").toInt(), 1);
    EXPECT_EQ(rows[6].value("devID").toUInt(), 22u);
    EXPECT_EQ(menu->selectOutCell(), 2);
    EXPECT_EQ(menu->selectInCell(), 5);
    EXPECT_EQ(tickedRows(*menu), (std::vector<int>{2, 5}));

    // 130 plus 28 per device row, growing upwards from the same bottom-left origin.
    EXPECT_EQ(bottomLeftFrame(), QRect(100, 65, 300, 130 + 28 * 5));
    // Headings and the settings entry are 40 high, device rows 28: 3 * 40 + 5 * 28 = 260. The menu
    // is 130 + 140 = 270 high, which leaves 10 around the table.
    const int heights[] = {40, 28, 28, 28, 40, 28, 28, 40};
    int sum = 0;
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(menu->heightOfRow(i), heights[i]) << i;
        sum += heights[i];
    }
    EXPECT_EQ(menu->tableView()->height(), sum);
    EXPECT_TRUE(menu->rect().contains(menu->tableView()->geometry()));
    const char* identifiers[] = {"LiveAudioMoreTitleCell", "LiveAudioSelectCell", "LiveAudioSelectCell",
                                 "LiveAudioSelectCell",    "LiveAudioMoreTitleCell", "LiveAudioSelectCell",
                                 "LiveAudioSelectCell",    "LiveAudioMoreSettingCell"};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(menu->cellForRow(i)->objectName(), QString::fromLatin1(identifiers[i])) << i;
        auto* text = menu->cellForRow(i)->findChild<QLabel*>();
        ASSERT_TRUE(text);
        // findChild returns whichever label it meets first, so a select cell is asked for its text
        // field directly.
        if (auto* c = qobject_cast<LiveAudioSelectCell*>(menu->cellForRow(i))) text = c->textField();
        EXPECT_EQ(text->text(), expected[size_t(i)].name);
    }
    saveShot(menu, QStringLiteral("device-menu-audio"));
}

// The fallback is the system's default device, not the first row: "USB Mic" (22) is the second
// microphone and gets the tick in row 6. An id counts as stored only when it is listed and alive.
TEST_F(DeviceMenuTest, StoredDevicesThatAreGoneOrUnknownFallBackToTheDefaults) {
    struct Case {
        const char* name;
        qint64 storedIn, storedOut;
        QList<uint32_t> dead;
        std::vector<int> ticks;
    };
    const Case cases[] = {
        {"nothing stored", 0, 0, {}, {1, 6}},              // Speakers, USB Mic
        {"stored ids are not listed", 999, 998, {}, {1, 6}},
        {"stored devices are not alive", 21, 12, {21, 12}, {1, 6}},
        {"stored devices alive", 21, 12, {}, {2, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults().setInteger("default.audio.input.device", c.storedIn);
        defaults().setInteger("default.audio.output.device", c.storedOut);
        // One menu serves the four cases, so the stored ids and the dead list must be set before
        // the reload, which works out the ticks afresh.
        devices->dead = c.dead;
        menu->reloadWithType(0);
        EXPECT_EQ(tickedRows(*menu), c.ticks);
    }
}

// With empty system lists the default ids are 0 and no session name finds an id. The tick then
// goes to the first row of each section, so the microphone tick is in row 5 instead of row 6.
TEST_F(DeviceMenuTest, WithoutNameMatchesTheFirstRowsAreTicked) {
    devices->systemInputs.clear();
    devices->systemOutputs.clear();
    menu->reloadWithType(0);
    EXPECT_EQ(tickedRows(*menu), (std::vector<int>{1, 5}));
    for (const DeviceMenuRow& r : menu->dataArray())
        if (LiveAudioMoreAlertView::rowType(r) >= 3) {
            // Types from 3 up are devices; headings and settings entries are left out of the
            // check.
            EXPECT_EQ(r.value("devID").toUInt(), 0u);
        }
}

// The sound server's device module lists the device that follows the system default first
// and then each device at its own place: the default one twice under one name.
TEST_F(DeviceMenuTest, TheDefaultDeviceListedTwiceByTheSessionShowsOnce) {
    // No session ids are given here, so the repeated entry can be recognised by its name alone.
    devices->sessionOutputs = {QStringLiteral("Speakers"), QStringLiteral("Speakers"), QStringLiteral("Headset")};
    devices->sessionInputs = {QStringLiteral("USB Mic"), QStringLiteral("Built-in Mic"), QStringLiteral("USB Mic")};
    defaults().setInteger("default.audio.input.device", 22);
    menu->reloadWithType(0);
    const std::vector<RowView> expected = {{"选择扬声器", 1}, {"Speakers", 4},     {"Headset", 4}, {"选择麦克风", 1},
                                           {"USB Mic", 3},    {"Built-in Mic", 3}, {"音频设置", 2}};
    EXPECT_EQ(rowsOf(*menu), expected);
    EXPECT_EQ(menu->height(), 130 + 28 * 4);
    // The row kept is the one that follows the default (index 0); the others keep their index.
    const QList<DeviceMenuRow>& rows = menu->dataArray();
    EXPECT_EQ(rows[1].value("index").toInt(), 0);
    // "Headset" is the second speaker row but keeps session index 2. Renumbering it to 1 would
    // make a choice switch to the repeated "Speakers" entry.
    EXPECT_EQ(rows[2].value("index").toInt(), 2);
    EXPECT_EQ(rows[4].value("index").toInt(), 0);
    EXPECT_EQ(rows[5].value("index").toInt(), 1);
    EXPECT_EQ(tickedRows(*menu), (std::vector<int>{1, 4}));
    // Row 5 is "Built-in Mic", index 1 in the session, so the switch must carry 1 and not the row
    // number.
    EXPECT_TRUE(menu->shouldSelectRow(5));
    EXPECT_EQ(devices->calls, (std::vector<std::string>{"input 1"}));
}

// Two devices of one model, two identical headsets say, are two rows: the session's default
// entry stands for the device it follows (by id) and is not listed again, and a number after
// the name tells the second headset from the first wherever the default is.
TEST_F(DeviceMenuTest, DevicesOfOneNameAreEachListedAndToldApart) {
    // In the first case the session's output ids are 12, 11, 12, 13. The entry at index 2 repeats
    // id 12 and is dropped, which leaves the indexes 0, 1, 3. The number follows the devices' own
    // places, not the row order: 11 comes before 12 there, so the top row reads "Headset (2)".
    struct Case {
        const char* name;
        uint32_t outputDefault, inputDefault;  // the device the session's first entry follows
        qint64 storedOut, storedIn;
        std::vector<RowView> rows;
        std::vector<int> indexes;  // the session index of each device row
        std::vector<int> ticks;
    };
    const Case cases[] = {
        {"default on the second headset",
         12, 21, 0, 0,
         {{"选择扬声器", 1}, {"Headset (2)", 4}, {"Headset", 4}, {"Speakers", 4},
          {"选择麦克风", 1}, {"Mic", 3}, {"Mic (2)", 3}, {"音频设置", 2}},
         {0, 1, 3, 0, 2}, {1, 5}},
        {"default on the first, the second one stored",
         11, 22, 12, 22,
         {{"选择扬声器", 1}, {"Headset", 4}, {"Headset (2)", 4}, {"Speakers", 4},
          {"选择麦克风", 1}, {"Mic (2)", 3}, {"Mic", 3}, {"音频设置", 2}},
         {0, 2, 3, 0, 1}, {2, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString headset = QStringLiteral("Headset"), mic = QStringLiteral("Mic");
        // The system lists and the session ids have the same shape, the default in front and then
        // the devices in their places, so each id names the same device on both sides.
        devices->systemOutputs = {{headset, c.outputDefault}, {headset, 11}, {headset, 12}, {"Speakers", 13}};
        devices->systemInputs = {{mic, c.inputDefault}, {mic, 21}, {mic, 22}};
        devices->sessionOutputs = {headset, headset, headset, QStringLiteral("Speakers")};
        devices->sessionOutputIds = {c.outputDefault, 11, 12, 13};
        devices->sessionInputs = {mic, mic, mic};
        devices->sessionInputIds = {c.inputDefault, 21, 22};
        defaults().setInteger("default.audio.output.device", c.storedOut);
        defaults().setInteger("default.audio.input.device", c.storedIn);
        menu->reloadWithType(0);
        EXPECT_EQ(rowsOf(*menu), c.rows);
        std::vector<int> indexes;
        for (const DeviceMenuRow& r : menu->dataArray())
            if (LiveAudioMoreAlertView::rowType(r) >= 3) indexes.push_back(r.value("index").toInt());
        EXPECT_EQ(indexes, c.indexes);
        EXPECT_EQ(tickedRows(*menu), c.ticks);
        EXPECT_EQ(menu->height(), 130 + 28 * 5);
    }
    // Each headset can be chosen; its own id is stored.
    for (int row : {1, 2}) {
        SCOPED_TRACE(row);
        devices->calls.clear();
        // The previous choice hid the menu, and a hidden menu would refuse this one.
        menu->show();
        const DeviceMenuRow r = menu->dataArray()[row];
        EXPECT_TRUE(menu->shouldSelectRow(row));
        EXPECT_EQ(devices->calls, std::vector<std::string>{"output " + std::to_string(r.value("index").toInt())});
        EXPECT_EQ(defaults().integerForKey("default.audio.output.device"), qint64(r.value("devID").toUInt()));
    }
    EXPECT_EQ(defaults().integerForKey("default.audio.output.device"), 12);
}

// An empty section keeps its heading. The microphones move up to rows 2 and 3, and the default
// "USB Mic" has the tick in row 3.
TEST_F(DeviceMenuTest, WithoutPlayoutDevicesTheHeadingsFollowEachOther) {
    devices->sessionOutputs.clear();
    menu->reloadWithType(0);
    const std::vector<RowView> expected = {
        {"选择扬声器", 1}, {"选择麦克风", 1}, {"Built-in Mic", 3}, {"USB Mic", 3}, {"音频设置", 2}};
    EXPECT_EQ(rowsOf(*menu), expected);
    EXPECT_EQ(menu->height(), 130 + 28 * 2);
    EXPECT_EQ(tickedRows(*menu), std::vector<int>{3});

    // A session without a device module: only the headings and the settings entry.
    devices->sessionInputs.clear();
    // The outputs are still empty from above, so no device row is left: the height falls to the
    // bare 130 and nothing is ticked.
    menu->reloadWithType(0);
    EXPECT_EQ(rowsOf(*menu), (std::vector<RowView>{{"选择扬声器", 1}, {"选择麦克风", 1}, {"音频设置", 2}}));
    EXPECT_EQ(menu->height(), 130);
    EXPECT_TRUE(tickedRows(*menu).empty());
}

// A choice does four things: it switches by session index, stores the system id, moves the tick
// and hides the menu through the owner's callback. Choosing the ticked row again does the same
// once more.
TEST_F(DeviceMenuTest, ChoosingAudioDevicesSwitchesStoresAndHides) {
    menu->reloadWithType(0);
    struct Case {
        int row;
        const char* call;
        const char* key;
        qint64 stored;
    };
    const Case cases[] = {
        {2, "output 1", "default.audio.output.device", 12},
        {3, "output 2", "default.audio.output.device", 0},  // no system device of that name
        {5, "input 0", "default.audio.input.device", 21},
        {5, "input 0", "default.audio.input.device", 21},  // the ticked one again
    };
    int expectedHides = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        devices->calls.clear();
        // A value that no device has shows that the choice really writes. Without it, storing 0
        // for "HDMI Out" or storing 21 a second time could not be told from storing nothing.
        defaults().setInteger(c.key, 777);
        menu->show();
        EXPECT_TRUE(menu->shouldSelectRow(c.row));
        EXPECT_TRUE(menu->isHidden());
        EXPECT_EQ(devices->calls, std::vector<std::string>{c.call});
        EXPECT_EQ(defaults().integerForKey(c.key), c.stored);
        EXPECT_EQ(hides, ++expectedHides);
        // Speakers (type 4) and microphones keep separate selected rows, so the row's type decides
        // which one to compare.
        const qint64 tick = LiveAudioMoreAlertView::rowType(menu->dataArray()[c.row]) == 4 ? menu->selectOutCell()
                                                                                            : menu->selectInCell();
        EXPECT_EQ(tick, c.row);
    }
    // There was no reload since the choices, so the ticks still show them: row 3 stays ticked
    // although the id stored for it is 0.
    EXPECT_EQ(tickedRows(*menu), (std::vector<int>{3, 5}));
}

// A refused choice must leave no trace: no switch, no hide, no settings page and no stored value.
// Rows outside the list, 99 and -1, are refused like headings.
TEST_F(DeviceMenuTest, HeadingsAndAHiddenMenuRefuseTheChoice) {
    menu->reloadWithType(0);
    EXPECT_FALSE(menu->shouldSelectRow(0));
    EXPECT_FALSE(menu->shouldSelectRow(4));
    EXPECT_FALSE(menu->isHidden());
    EXPECT_FALSE(menu->shouldSelectRow(99));
    EXPECT_FALSE(menu->shouldSelectRow(-1));
    menu->hide();
    EXPECT_FALSE(menu->shouldSelectRow(1));
    EXPECT_TRUE(devices->calls.empty());
    EXPECT_EQ(hides, 0);
    EXPECT_TRUE(pages.empty());
    // The temporary home starts without this key, so an invalid value means that nothing was
    // written, not even a 0.
    EXPECT_FALSE(defaults().objectForKey("default.audio.output.device").isValid());
}

TEST_F(DeviceMenuTest, ClicksOnTheRowsChooseThroughTheList) {
    menu->reloadWithType(0);
    QTest::mouseClick(menu->cellForRow(0), Qt::LeftButton);  // heading
    EXPECT_FALSE(menu->isHidden());
    EXPECT_EQ(hides, 0);
    // Row 6 is "USB Mic", session index 1 and system id 22, so the click must switch by the one
    // number and store the other.
    QTest::mouseClick(menu->cellForRow(6), Qt::LeftButton);
    EXPECT_TRUE(menu->isHidden());
    EXPECT_EQ(devices->calls, std::vector<std::string>{"input 1"});
    EXPECT_EQ(defaults().integerForKey("default.audio.input.device"), 22);
    EXPECT_EQ(hides, 1);
}

// Settings entries go to the preferences handler, which the base fixture records in pages. They
// hide the menu like a device choice but switch no device.
TEST_F(DeviceMenuTest, SettingsEntriesOpenTheirPages) {
    struct Case {
        quint64 type;
        const char* entry;
        int page;
    };
    const Case cases[] = {{0, "音频设置", 1}, {1, "视频设置", 0}, {1, "美颜", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        pages.clear();
        menu->reloadWithType(c.type);
        menu->show();
        // The entry is looked up by name because its row depends on how many devices stand above
        // it. The -1 stops the test if the name is missing.
        int row = -1;
        for (int i = 0; i < menu->numberOfRows(); ++i)
            if (menu->dataArray()[i].value("name").toString() == QString::fromUtf8(c.entry)) row = i;
        ASSERT_GE(row, 0);
        EXPECT_TRUE(menu->shouldSelectRow(row));
        EXPECT_EQ(pages, std::vector<int>{c.page});
        EXPECT_TRUE(devices->calls.empty());
    }
    EXPECT_EQ(hides, 3);
}

// A camera is stored by its unique id, not by a number. The tick falls back to the first camera
// when the id is empty, is not listed, or belongs to a camera whose name cannot be shown, as with
// cam-b.
TEST_F(DeviceMenuTest, VideoMenuListsCamerasAndTicksTheStoredOne) {
    struct Case {
        const char* name;
        QString stored;
        std::vector<int> ticks;
    };
    const Case cases[] = {
        {"stored camera", "cam-c", {3}},
        {"nothing stored", "", {1}},
        {"stored camera gone", "cam-z", {1}},
        {"stored camera has no usable name", "cam-b", {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults().setString("default.video.input.device", c.stored);
        menu->reloadWithType(1);
        const std::vector<RowView> expected = {{"选择摄像头", 1}, {"Front Camera", 5}, {"未知设备", 5},
                                               {"Desk Camera", 5}, {"视频设置", 2},     {"美颜", 2}};
        EXPECT_EQ(rowsOf(*menu), expected);
        EXPECT_EQ(tickedRows(*menu), c.ticks);
        EXPECT_EQ(menu->dataArray()[3].value("id").toString(), QStringLiteral("cam-c"));
        // Three cameras add 3 * 28 to the 130, giving 214; the heading and both settings entries
        // are already in the 130.
        EXPECT_EQ(bottomLeftFrame(), QRect(100, 65, 300, 130 + 28 * 3));
    }
    saveShot(menu, QStringLiteral("device-menu-video"));
}

// A missing name is replaced while the two letters "AB" are kept. With "X" replaced in the usual
// machine, two characters are the shortest name that is shown.
TEST_F(DeviceMenuTest, CamerasWithoutANameAreUnknown) {
    devices->cams = {{QStringLiteral("cam-e"), QString()}, {QStringLiteral("cam-f"), QStringLiteral("AB")}};
    menu->reloadWithType(1);
    EXPECT_EQ(rowsOf(*menu)[1], (RowView{"未知设备", 5}));
    EXPECT_EQ(rowsOf(*menu)[2], (RowView{"AB", 5}));
}

// Two cameras of one model are told apart by a number after the name; each can be chosen.
TEST_F(DeviceMenuTest, CamerasOfOneNameAreToldApart) {
    // The row to choose differs from the ticked one, so every case has to change the stored
    // camera. Row 4 shows that a camera without a name can still be chosen, by its id cam-v.
    struct Case {
        QString stored;
        std::vector<int> ticks;
        int chosen;
        QString id;
    } cases[] = {{"cam-x", {1}, 2, "cam-y"},
                 {"cam-y", {2}, 1, "cam-x"},
                 // A stored camera without a usable name ticks the first row, as elsewhere.
                 {"cam-u", {1}, 4, "cam-v"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        devices->cams = {{QStringLiteral("cam-x"), QStringLiteral("Desk Camera")},
                         {QStringLiteral("cam-y"), QStringLiteral("Desk Camera")},
                         {QStringLiteral("cam-u"), QString()},
                         {QStringLiteral("cam-v"), QString()}};
        defaults().setString("default.video.input.device", c.stored);
        devices->calls.clear();
        menu->show();
        menu->reloadWithType(1);
        // Numbering comes after the replacement of missing names, so two nameless cameras become
        // "未知设备" and "未知设备 (2)".
        const std::vector<RowView> expected = {{"选择摄像头", 1}, {"Desk Camera", 5}, {"Desk Camera (2)", 5},
                                               {"未知设备", 5},   {"未知设备 (2)", 5}, {"视频设置", 2},
                                               {"美颜", 2}};
        EXPECT_EQ(rowsOf(*menu), expected);
        EXPECT_EQ(tickedRows(*menu), c.ticks);
        EXPECT_TRUE(menu->shouldSelectRow(c.chosen));
        EXPECT_EQ(devices->calls, std::vector<std::string>{"camera " + c.id.toStdString()});
        EXPECT_EQ(defaults().stringForKey("default.video.input.device"), c.id);
    }
}

TEST_F(DeviceMenuTest, WithoutCamerasTheVideoMenuHasOnlyItsFixedRows) {
    devices->cams.clear();
    // A camera is stored but none is listed, so there must be no tick, not even on a heading or a
    // settings entry.
    defaults().setString("default.video.input.device", "cam-a");
    menu->reloadWithType(1);
    EXPECT_EQ(rowsOf(*menu), (std::vector<RowView>{{"选择摄像头", 1}, {"视频设置", 2}, {"美颜", 2}}));
    EXPECT_EQ(bottomLeftFrame(), QRect(100, 65, 300, 130));
    EXPECT_TRUE(tickedRows(*menu).empty());
}

TEST_F(DeviceMenuTest, ChoosingACameraSwitchesTheCaptureAndStoresIt) {
    menu->reloadWithType(1);
    EXPECT_TRUE(menu->shouldSelectRow(3));
    EXPECT_EQ(devices->calls, std::vector<std::string>{"camera cam-c"});
    EXPECT_EQ(defaults().stringForKey("default.video.input.device"), QStringLiteral("cam-c"));
    // The video menu has one device section and keeps its selected row in selectInCell, the same
    // place as the microphone's row.
    EXPECT_EQ(menu->selectInCell(), 3);
    EXPECT_EQ(tickedRows(*menu), std::vector<int>{3});
    EXPECT_EQ(hides, 1);
    // The choice holds until the next opening rebuilds the ticks from the defaults.
    menu->show();
    menu->reloadWithType(1);
    EXPECT_EQ(tickedRows(*menu), std::vector<int>{3});
}

// The callback deletes the menu while shouldSelectRow is still running, so the menu must not touch
// its own members after calling it and must still return true. The QPointer turns null on deletion
// and shows that this happened.
TEST_F(DeviceMenuTest, TheOwnerMayRemoveTheMenuWhenItHides) {
    menu->reloadWithType(0);
    menu->setHideButtonClick([this] {
        delete menu;
        menu = nullptr;
    });
    QPointer<LiveAudioMoreAlertView> guard(menu);
    EXPECT_TRUE(menu->shouldSelectRow(1));
    EXPECT_FALSE(guard);
    hvtest::spin(10);

    // The same through a click on a row.
    menu = new LiveAudioMoreAlertView(window_.get());
    menu->setDeviceSource(devices);
    menu->setHideButtonClick([this] {
        delete menu;
        menu = nullptr;
    });
    menu->show();
    menu->reloadWithType(0);
    guard = menu;
    // A press chooses (the release would go to a row that no longer exists).
    QTest::mousePress(menu->cellForRow(2), Qt::LeftButton);
    EXPECT_FALSE(guard);
    // The switch is logged before the menu goes: hiding comes last in a choice, when the device
    // has already been changed.
    EXPECT_EQ(devices->calls.back(), "output 1");
    // The window takes the release because it outlives the row that was pressed.
    QTest::mouseRelease(window_.get(), Qt::LeftButton);
    hvtest::spin(10);
}

TEST_F(DeviceMenuTest, LooksAndPointerTint) {
    EXPECT_EQ(menu->layerLook().backgroundColor, QColor(247, 249, 251));
    EXPECT_EQ(menu->layerLook().borderColor, QColor(171, 171, 171));
    EXPECT_EQ(menu->layerLook().borderWidth, 1);
    EXPECT_EQ(menu->layerLook().cornerRadius, 4);
    menu->reloadWithType(0);
    auto* cell = qobject_cast<LiveAudioSelectCell*>(menu->cellForRow(1));
    ASSERT_TRUE(cell);
    // An invalid colour means no tint; the cell must return to it when the pointer leaves.
    EXPECT_FALSE(cell->backgroundColor().isValid());
    // The enter and leave events are sent straight to the cell, so the check does not depend on
    // where the real pointer is.
    QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
    QApplication::sendEvent(cell, &enter);
    EXPECT_EQ(cell->backgroundColor(), QColor(235, 239, 243));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(cell, &leave);
    EXPECT_FALSE(cell->backgroundColor().isValid());
}

// The default sources: the sound server, the shared engine (no call yet, so no device
// module) and the cameras, here the test cameras.
TEST_F(DeviceMenuTest, DefaultSourcesListTheMachinesDevices) {
    // The settings are reloaded after the variable changes, here and again at the end, because the
    // variable belongs to the whole process and would otherwise reach later tests.
    qputenv("HV_TEST_DEVICES", "1");
    ServiceSettings::reload();
    // This menu gets no device source, unlike the fixture's own, and so uses its default ones.
    // Audio rows come from the session, so without a call there are just the headings and the
    // settings entry, whatever the sound server lists.
    auto* plain = new LiveAudioMoreAlertView(window_.get());
    plain->show();
    plain->reloadWithType(0);
    EXPECT_EQ(rowsOf(*plain), (std::vector<RowView>{{"选择扬声器", 1}, {"选择麦克风", 1}, {"音频设置", 2}}));

    const QList<HVCameraDevice> cams = HVCameraDevices::devices();
    ASSERT_FALSE(cams.isEmpty());
    plain->reloadWithType(1);
    ASSERT_EQ(plain->numberOfRows(), cams.size() + 3);
    EXPECT_EQ(plain->dataArray()[1].value("id").toString(), cams[0].uniqueId);
    EXPECT_EQ(plain->height(), 130 + 28 * int(cams.size()));
    // Row 0 is the heading, so the last camera's row equals the number of cameras: with two
    // cameras it is row 2.
    const int last = int(cams.size());
    EXPECT_TRUE(plain->shouldSelectRow(last));
    EXPECT_EQ(defaults().stringForKey("default.video.input.device"), cams.last().uniqueId);
    qunsetenv("HV_TEST_DEVICES");
    ServiceSettings::reload();
}

// The menu takes the keys when it opens, as a menu does: the arrow keys walk the rows that can
// be chosen (round from the ends), Return and Space choose the row with the focus, and closed,
// the menu gives the keys back to the control that had them.
TEST_F(DeviceMenuTest, KeysWalkAndChooseTheRowsAndGoBackWhenItCloses) {
    auto* opener = new QPushButton(QStringLiteral("▾"), window_.get());
    opener->setGeometry(10, 560, 20, 20);
    opener->show();
    menu->hide();  // as its owner makes it, to show it when the arrow is pressed
    window_->activateWindow();
    // Keyboard focus needs an active window, which some platforms do not grant; the test is then
    // skipped instead of failing.
    if (!QTest::qWaitForWindowActive(window_.get())) GTEST_SKIP() << "no keyboard focus here";
    struct Case {
        quint64 type;
        std::vector<Qt::Key> keys;
        Qt::Key choose;
        const char* call;  // nothing: a settings page
        int page;
    };
    // The focus starts on row 1. Two steps down reach row 3 ("output 2"); a third passes the
    // heading in row 4 and lands on row 5 ("input 0"). One step up from row 1 goes round to the
    // settings entry in row 7. In the video menu two steps up go to row 5 and then row 4.
    const Case cases[] = {
        // Speakers (rows 1 to 3), microphones (5, 6), "音频设置" (7).
        {0, {Qt::Key_Down, Qt::Key_Down}, Qt::Key_Return, "output 2", -1},
        {0, {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down}, Qt::Key_Space, "input 0", -1},  // over the heading
        {0, {Qt::Key_Up}, Qt::Key_Enter, nullptr, 1},
        {1, {Qt::Key_Up, Qt::Key_Up}, Qt::Key_Return, nullptr, 0},  // "视频设置" before "美颜"
        {1, {Qt::Key_Down}, Qt::Key_Space, "camera cam-b", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + (c.call ? c.call : "page"));
        devices->calls.clear();
        pages.clear();
        // The opener must have the focus before the menu shows, since that is the control the keys
        // have to return to.
        opener->setFocus();
        menu->reloadWithType(c.type);
        // Rows that can be chosen accept Tab focus and headings do not, which is what lets the
        // arrow keys pass over them.
        for (int row = 0; row < menu->numberOfRows(); ++row)
            EXPECT_EQ(bool(menu->cellForRow(row)->focusPolicy() & Qt::TabFocus),
                      LiveAudioMoreAlertView::rowType(menu->dataArray()[row]) != LiveAudioMoreAlertView::kHeading)
                << row;
        menu->show();
        ASSERT_EQ(QApplication::focusWidget(), menu->choosableCells().first()) << "the menu did not take the keys";
        // The focus moves with each arrow key, so the widget that receives the next key is looked
        // up anew.
        for (Qt::Key k : c.keys) QTest::keyClick(QApplication::focusWidget(), k);
        QTest::keyClick(QApplication::focusWidget(), c.choose);
        EXPECT_TRUE(menu->isHidden());
        if (c.call)
            EXPECT_EQ(devices->calls, std::vector<std::string>{c.call});
        else
            EXPECT_EQ(pages, std::vector<int>{c.page});
        EXPECT_EQ(QApplication::focusWidget(), opener) << "the keys did not go back";
    }
}
