#pragma once
// One row of the settings window's page list: icon, title and, on the highlighted row, a
// blue line. The list never selects; each row draws its own highlight.
#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "ui/toolkit/Toolkit.h"

class HalvoSettingLeftCell : public QWidget {
    Q_OBJECT
public:
    explicit HalvoSettingLeftCell(QWidget* parent = nullptr);

    static constexpr int kRowCount = 6;
    // Title and icon name of a row (0 video ... 5 about); "" outside 0..5.
    static QString rowText(int row);
    static QString rowIconName(int row, bool highlighted);

    void setSettingCellRow(int row, bool isSelect);
    void didClickCellButton();

    bool selectedCell() const { return selectedCell_; }
    toolkit::Block cellClick;
    void setCellClick(toolkit::Block b) { cellClick = std::move(b); }

    QLabel* textField() const { return textField_; }
    QLabel* imageView() const { return imageView_; }
    QWidget* cellLine() const { return cellLine_; }
    QPushButton* cellButton() const { return cellButton_; }
    QString iconName() const { return iconName_; }
    QColor backgroundColor() const { return background_; }
    QColor textColor() const;

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void setBackground(const QColor& c);
    void setTextColor(const QColor& c);

    QLabel* imageView_;
    QLabel* textField_;
    QWidget* cellLine_;
    QPushButton* cellButton_;
    QString iconName_;
    QColor background_{Qt::white};
    bool selectedCell_ = false;
};
