#pragma once
// The device chooser of the settings pages: a ColorImageButton that shows its title on the
// left (the owner's "   name" text in its title colour) and its picture, a small arrow, at
// the right end, instead of stretching the picture over the button.
#include "ui/toolkit/HoverButtons.h"

class SettingChooserButton : public ColorImageButton {
    Q_OBJECT
public:
    explicit SettingChooserButton(QWidget* parent = nullptr);
    QColor titleColor() const { return titleColor_; }
    void setTitleColor(const QColor& c) {
        titleColor_ = c;
        update();
    }
    // The named picture shown at the right end.
    void setImageNamed(const QString& name);
    QString imageName() const { return imageName_; }

protected:
    void drawContent(QPainter& p) override;

private:
    QColor titleColor_;
    QString imageName_;
};
