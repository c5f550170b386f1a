#pragma once
// An on/off switch: a rounded track with a knob. Only the user's toggle fires clicked();
// setChecked() changes the state silently.
#include <QAbstractButton>
#include <QColor>

class HomeSettingSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit HomeSettingSwitch(QWidget* parent = nullptr);
    void setDisabledBorderColor(const QColor& c) { disabledBorder_ = c; update(); }
    QColor disabledBorderColor() const { return disabledBorder_; }
    QSize sizeHint() const override { return {32, 20}; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QColor disabledBorder_;
};
