#pragma once
// The drop-down list of texts that the video and audio pages open under a chooser button:
// one text per row, the current choice in blue, a clicked row's text handed back with the
// list type the owner gave. The owner opens, closes and places it; the list never hides
// itself and keeps no selection of its own.
#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;

// One row: a text 30 high with a transparent button over it.
class HomeChooseDeviceCell : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 30;
    explicit HomeChooseDeviceCell(const QRect& frame, QWidget* parent = nullptr);

    void setContent(const QString& text);
    QString content() const;
    void setTextColor(const QColor& c);
    QColor textColor() const { return textColor_; }
    bool isHovered() const { return hovered_; }
    QLabel* text() const { return text_; }
    QPushButton* cellBtn() const { return cellBtn_; }

    std::function<void()> CellButtonClick;
    void setCellButtonClick(std::function<void()> b) { CellButtonClick = std::move(b); }

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    QLabel* text_;
    QPushButton* cellBtn_;
    QColor textColor_;
    bool hovered_ = false;
};

class HomeChooseDeviceTable : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 30;
    // List types.
    static constexpr int kMicrophones = 1;
    static constexpr int kSpeakers = 2;
    static constexpr int kCameras = 3;

    using SelectBlock = std::function<void(int viewType, const QString& text)>;

    explicit HomeChooseDeviceTable(QWidget* parent = nullptr);

    bool isSetting() const { return isSetting_; }
    void setIsSetting(bool v) { isSetting_ = v; }
    // Counted from 1; 0 or less: no row is shown as chosen.
    qint64 selectRow() const { return selectRow_; }
    void setSelectRow(qint64 row);
    SelectBlock DidSelectedCell;
    void setDidSelectedCell(SelectBlock b) { DidSelectedCell = std::move(b); }

    // White rounded look with a light shadow.
    void setBaseShadowColor();
    bool hasShadow() const { return shadow_; }

    // Fills the list and sizes it: the owner sets the frame first; its top edge stays and the
    // list hangs down 30 per row without reaching below its superview's bottom.
    void loadData(int viewType, const QStringList& data);

    const QStringList& dataArray() const { return dataArray_; }
    int viewType() const { return viewType_; }
    int numberOfRows() const { return int(dataArray_.size()); }
    QScrollArea* tableViewContent() const { return tableViewContent_; }
    QWidget* tableView() const { return tableView_; }
    // The row widget showing row r, or null.
    HomeChooseDeviceCell* cellForRow(int r) const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void rebuildRows();
    QColor colorForRow(int r) const;

    QStringList dataArray_;
    int viewType_ = 0;
    qint64 selectRow_ = 0;
    bool isSetting_ = false;
    bool shadow_ = false;
    QScrollArea* tableViewContent_ = nullptr;
    QWidget* tableView_ = nullptr;
    QList<HomeChooseDeviceCell*> rows_;
};
