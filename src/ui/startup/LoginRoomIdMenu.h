#pragma once
// The drop-down list of telephone area codes that the account panels open under their
// mobile-number row. Rows read "name(code)"; choosing one hands only the code to the owner.
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <QWidget>
#include <functional>

// One row: a label and a click-catching button over the whole cell.
class LoginRoomIdCell : public QWidget {
    Q_OBJECT
public:
    explicit LoginRoomIdCell(const QRect& frame, QWidget* parent = nullptr);
    static constexpr int kHeight = 30;

    void setUI();
    void setContent(const QString& content);
    QString content() const { return content_; }
    void setCellClick(std::function<void(const QString&)> block) { CellClick = std::move(block); }
    void clickButton();
    QLabel* textLabel() const { return text_; }
    QPushButton* clickBtn() const { return clickBtn_; }
    bool isHighlighted() const { return highlighted_; }

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void setHighlighted(bool on);

    QString content_;
    QLabel* text_ = nullptr;
    QPushButton* clickBtn_ = nullptr;
    std::function<void(const QString&)> CellClick;
    bool highlighted_ = false;
};

class LoginRoomIdMenu : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kAreaCodes = 3;
    static constexpr int kRowHeight = 30;
    static constexpr int kMaxHeight = 300;

    explicit LoginRoomIdMenu(QWidget* parent = nullptr);
    static LoginRoomIdMenu* init(QWidget* parent = nullptr) { return new LoginRoomIdMenu(parent); }

    // The shipped list: a JSON array of [region name, code] pairs.
    static QJsonArray areaCodes();

    void setDidSelectedcell(std::function<void(const QString&)> block) { didSelectedcell = std::move(block); }
    // Fills the list and hangs it below the top-left corner of the current frame.
    void loadDataWithType(qint64 type);
    // The same with the rows given (the area-code pairs), for owners with a list of their own.
    void loadDataWithTypeRows(qint64 type, const QJsonArray& rows);

    qint64 menuType() const { return menuType_; }
    const QJsonArray& dataArray() const { return dataArray_; }
    int numberOfRowsInTableView() const { return int(dataArray_.size()); }
    int heightOfRow(int) const { return kRowHeight; }
    // The text row shows: "name(code)".
    QString rowText(int row) const;
    LoginRoomIdCell* cellForRow(int row) const;
    QScrollArea* tableViewContent() const { return tableViewContent_; }
    // Reports the choice of a row.
    void ClickCellForRow(int row);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    class MenuBorder : public QWidget {
    public:
        explicit MenuBorder(QWidget* parent);

    protected:
        void paintEvent(QPaintEvent* e) override;
    };
    void reloadTable();

    MenuBorder* border_ = nullptr;

    qint64 menuType_ = 0;
    QJsonArray dataArray_;
    QScrollArea* tableViewContent_ = nullptr;
    QWidget* tableView_ = nullptr;
    QList<LoginRoomIdCell*> cells_;
    std::function<void(const QString&)> didSelectedcell;
};
