#pragma once
// Plain stand-ins for the room, settings and start-up windows until those windows are
// built; they keep the shell's contracts (show, close, page switching).
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "services/HalvoManager.h"

class PlaceholderLivingWindow : public LivingWindowController {
public:
    QWidget* window() override;
    void showWindow() override;
    void closeRoom() override;
    bool isOpen() const override { return window_ && window_->isVisible(); }

private:
    QPointer<QWidget> window_;
};

class PlaceholderSettingWindow : public SettingWindowController {
public:
    QWidget* window() override;
    void reSetView(int tab) override;
    int currentTab() const { return tab_; }

private:
    QPointer<QWidget> window_;
    QPointer<QLabel> label_;
    int tab_ = -1;
};

