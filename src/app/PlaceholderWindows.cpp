/*
 * Builds bare room and settings windows on first use and hands out the same one while it exists.
 * Closing the room window deletes it, which empties the QPointer, so the next window() call builds
 * a new one. The settings window has no delete-on-close, so closing only hides it and its label
 * stays usable.
 */
#include "app/PlaceholderWindows.h"

#include "app/AppDelegate.h"
#include "foundation/Json.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace {
class ClosingWindow : public QWidget {
public:
    std::function<void()> onClose;
protected:
    void closeEvent(QCloseEvent* e) override {
        if (onClose) onClose();
        QWidget::closeEvent(e);
    }
};

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignCenter);
    l->setText(text);
    return l;
}
}  // namespace

QWidget* PlaceholderLivingWindow::window() {
    if (!window_) {
        auto* w = new ClosingWindow;
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->setWindowTitle(QStringLiteral("会议"));
        const QString room = json::str(HalvoManager::sharedManager().roomInfo(), QStringLiteral("roomId"));
        auto* layout = new QVBoxLayout(w);
        layout->addWidget(plainLabel(QStringLiteral("会议室 %1").arg(room), w));
        w->resize(960, 600);
        w->onClose = [] {
            if (AppDelegate* d = AppDelegate::shared()) {
                // This may release the last reference to the controller while its window is still
                // closing, so the closure must not use this. The room state is cleared before the
                // reopen, which brings the start-up window forward when no room window is open.
                d->setLiveWindowController(nullptr);
                d->setIsShowLivingView(false);
                d->applicationShouldHandleReopenHasVisibleWindows();
            }
        };
        window_ = w;
    }
    return window_;
}

void PlaceholderLivingWindow::showWindow() {
    if (QWidget* w = window()) {
        w->show();
        w->raise();
        w->activateWindow();
    }
}

void PlaceholderLivingWindow::closeRoom() {
    if (window_) window_->close();
}

QWidget* PlaceholderSettingWindow::window() {
    if (!window_) {
        auto* w = new QWidget;
        w->setWindowTitle(QStringLiteral("设置"));
        auto* layout = new QVBoxLayout(w);
        label_ = plainLabel(QString(), w);
        layout->addWidget(label_);
        window_ = w;
    }
    return window_;
}

void PlaceholderSettingWindow::reSetView(int tab) {
    static const char* names[] = {"视频", "音频", "美颜与虚拟背景", "统计", "通用", "关于"};
    tab_ = tab;
    // Makes label_ on the first call, before it is filled below.
    window();
    // Tab 2 shows "美颜与虚拟背景"; -1 or 6 blanks the label, though tab_ still keeps the number.
    if (label_) label_->setText(tab >= 0 && tab < 6 ? QString::fromUtf8(names[tab]) : QString());
}
