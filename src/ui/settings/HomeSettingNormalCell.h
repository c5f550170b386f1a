#pragma once
// A row of the general and about pages: title, value, an arrow on rows that open something,
// and on the general page's first row the start-at-login switch.
#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "ui/toolkit/Toolkit.h"

class HomeSettingSwitch;

class HomeSettingNormalCell : public QWidget {
    Q_OBJECT
public:
    explicit HomeSettingNormalCell(QWidget* parent = nullptr);

    // The cache size in bytes as the general page shows it (0.00 B ... GB).
    static QString cacheSizeText(float bytes);

    void setSettingNormalCellRow(int row);
    void setSettingAboutCellRow(int row);
    void didClickSelectButton();
    void switchBtnClick();

    toolkit::Block SelectButtonClick;
    void setSelectButtonClick(toolkit::Block b) { SelectButtonClick = std::move(b); }

    QLabel* textField() const { return textField_; }
    QLabel* contentLabel() const { return contentLabel_; }
    QLabel* imageView() const { return imageView_; }
    QWidget* switchView() const { return switchView_; }
    HomeSettingSwitch* switchButton() const { return switchButton_; }
    QPushButton* selectButton() const { return selectButton_; }
    QColor backgroundColor() const { return background_; }

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void setBackground(const QColor& c);

    QLabel* textField_;
    QLabel* contentLabel_;
    QLabel* imageView_;
    QWidget* switchView_;
    HomeSettingSwitch* switchButton_ = nullptr;
    QPushButton* selectButton_;
    QColor background_{Qt::white};
};
