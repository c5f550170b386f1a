/*
 * Declares the parts of a picker that work as one: a cell for a source, a heading for a group, and
 * the view that acts as the grid's delegate. Entries come in through two replaceable functions and
 * are kept by the view as a list, beside the chosen entry and a selection number. The grid asks
 * the view for groups, sizes and widgets through the delegate overrides, and the choice leaves
 * through a callback. Two callbacks share the name DidSelectButton: the cell's takes nothing, the
 * view's carries the source.
 */
#pragma once
// The screen-share picker: every display and every ordinary window of the other programs as
// a thumbnail in a two-group grid ("电脑屏幕", "应用程序"); the confirm button hands the chosen
// source to the owner.
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>
#include <functional>

#include "capture/HVShareSources.h"
#include "services/HalvoManager.h"
#include "ui/toolkit/HoverViews.h"
#include "ui/toolkit/QXCollectionView.h"
#include "ui/toolkit/QXCollectionViewDelegate.h"

// Forward declarations are enough because only pointers to these classes appear here.
class ColorButton;
class HVButtonBase;

class ChooseRecordViewCell : public MouseOnView {
    Q_OBJECT
public:
    explicit ChooseRecordViewCell(QWidget* parent = nullptr);
    void reloadCellSelect(bool selected);
    // The cell holds its own entry, so it doesn't depend on the view's list staying unchanged.
    // Storing it redraws nothing: picture, text and selection are set separately.
    void setRepresentedObject(const ShareSourceEntry& source) {
        source_ = source;
        hasObject_ = true;
    }
    // Until setRepresentedObject has run this is a default-built entry.
    const ShareSourceEntry& representedObject() const { return source_; }

    QLabel* screenImage() const { return screenImage_; }
    QLabel* content() const { return content_; }
    HVButtonBase* clickButton() const { return clickButton_; }
    bool isSelect() const { return isSelect_; }
    // Empty until someone assigns it, and calling an empty std::function throws, so callers must
    // test it first.
    std::function<void()> DidSelectButton;

private:
    void setBorder(const QColor& c);

    ShareSourceEntry source_;
    bool hasObject_ = false;
    bool isSelect_ = false;
    QLabel* screenImage_ = nullptr;
    QLabel* content_ = nullptr;
    HVButtonBase* clickButton_ = nullptr;
};

class ChooseRecordHeaderView : public QWidget {
    Q_OBJECT
public:
    explicit ChooseRecordHeaderView(QWidget* parent = nullptr);
    QLabel* groupTitle() const { return groupTitle_; }
    QWidget* Line() const { return line_; }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    QLabel* groupTitle_ = nullptr;
    QWidget* line_ = nullptr;
};

// QWidget has to stay first in the base list, because moc requires the QObject base before any
// other.
class ChooseRecorderView : public QWidget, public QXCollectionViewDelegate {
    Q_OBJECT
public:
    // Aliases the manager's text, so the wording is changed there and not here.
    static constexpr const char* kPermissionMessage = HalvoManager::kScreenRecordingRefused;

    // Where the sources and the recording permission come from (the X server and the shared
    // manager unless a test gives others).
    struct Sources {
        std::function<QList<ShareSourceEntry>()> list;
        std::function<bool()> canRecord;
    };
    // Serves as the default argument below, so it runs at each construction that passes no
    // sources.
    static Sources systemSources();

    explicit ChooseRecorderView(QWidget* parent = nullptr, Sources sources = systemSources());
    ~ChooseRecorderView() override;

    // Clears the selection and lists the sources again; the owners call it on every showing.
    void reSetView();
    void addData();

    bool isShow() const { return isShow_; }
    // Only records the flag; it neither shows nor hides the widget.
    void setIsShow(bool v) { isShow_ = v; }
    std::function<void(const ShareSourceEntry& source)> DidSelectButton;

    // Returned by reference, as is the chosen entry below: copy what must outlast a refill of the
    // list or the view itself.
    const QList<ShareSourceEntry>& dataArray() const { return dataArray_; }
    const ShareSourceEntry& shareScreenObj() const { return shareScreenObj_; }
    qint64 selectNum() const { return selectNum_; }
    int screenWidth() const { return screenWidth_; }
    QXCollectionView* collectionView() const { return collectionView_; }
    ColorButton* refuseButton() const { return refuseButton_; }
    QCheckBox* shareAudio() const { return shareAudio_; }
    QCheckBox* videoFirst() const { return videoFirst_; }
    QScrollArea* tableViewContent() const { return tableViewContent_; }

    // Grid delegate.
    QList<QXGroupPtr> groupViewFromDataSource(QXCollectionView* view, QVariantList& items) override;
    QSizeF cellSizeForCollectionView(QXCollectionView* view) override;
    QWidget* reusableViewControllerForCollectionView(QXCollectionView* view) override;
    void collectionViewWillShowViewControllerForItem(QXCollectionView* view, QWidget* controller,
                                                     const QVariant& item) override;
    qint64 groupHeaderHeightForCollectionView(QXCollectionView* view) override;
    QWidget* collectionViewHeaderForGroup(QXCollectionView* view, QXCollectionViewGroup* group) override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void initdata();
    void msSetButton();
    void didClickRefreshButton();

    Sources sources_;
    QList<ShareSourceEntry> dataArray_;
    ShareSourceEntry shareScreenObj_;
    qint64 selectNum_ = 0;
    int screenWidth_ = 0;
    bool isShow_ = false;

    QScrollArea* tableViewContent_ = nullptr;
    QXCollectionView* collectionView_ = nullptr;
    ColorButton* refuseButton_ = nullptr;
    QCheckBox* shareAudio_ = nullptr;
    QCheckBox* videoFirst_ = nullptr;
};
