/*
 * Cuts the home view off from real dialogs, hardware and room windows, so that its tests can run
 * unattended and inspect what it asked for. Each fake enters through a presenter, a set of checks
 * or a factory that the application lets callers supply. What is installed by pointer or captured
 * reference must outlive its use.
 */
#pragma once
// What the home tests share: an alert presenter that records what it is asked to show,
// switchable device checks, a stand-in room window and a stand-in join form.
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "services/HalvoManager.h"
#include "support/TestSupport.h"
#include "ui/home/HalvoHomeView.h"

namespace home_test {

// Nothing appears on screen and no alert button is pressed: present() drops both callbacks and
// returns a hidden widget carrying the message as a property, which detailText() reads back. The
// widget has no parent, so dismiss() is what frees it.
class RecordingAlerts : public AlertPresenter {
public:
    QWidget* present(Style, const QString& message, const QString&, QWidget*, const QPoint&, std::function<void()>,
                     std::function<void()>) override {
        messages.push_back(message);
        auto* w = new QWidget;
        w->setProperty("message", message);
        return w;
    }
    void dismiss(QWidget* alert) override { delete alert; }
    QString detailText(QWidget* alert) const override { return alert ? alert->property("message").toString() : QString(); }
    // Pass the number of messages seen before the action: with 2 it returns true once a third has
    // arrived.
    bool waitForMore(qsizetype count, int ms = 5000) const {
        return hvtest::waitUntil([&] { return messages.size() > count; }, ms);
    }
    QString last() const { return messages.isEmpty() ? QString() : messages.back(); }
    QStringList messages;
};

// The checks read the flags through this, so a change after install() takes effect at once, and
// the object must live as long as the checks are in use.
struct Devices {
    bool video = true, audio = true, camera = true, microphone = true;
    void install() {
        HalvoManager::DeviceChecks c;
        c.hasVideoDevice = [this] { return video; };
        c.hasAudioDevice = [this] { return audio; };
        c.authorCamera = [this] { return camera; };
        c.authorMicphone = [this] { return microphone; };
        HalvoManager::setDeviceChecks(std::move(c));
    }
};

// The window is made on the first call of window(). Closing before that does nothing and closing
// later only hides it, so isOpen() follows visibility.
class FakeRoomWindow : public LivingWindowController {
public:
    QWidget* window() override {
        if (!w_) w_ = std::make_unique<QWidget>();
        return w_.get();
    }
    void showWindow() override { window()->show(); }
    void closeRoom() override {
        if (w_) w_->hide();
    }
    bool isOpen() const override { return w_ && w_->isVisible(); }

private:
    std::unique_ptr<QWidget> w_;
};

// A join form as the start-up window's would be: three fields, a close and a join button.
class FakeJoinForm : public QWidget {
public:
    FakeJoinForm(QWidget* parent, const HalvoHomeView::JoinFormClosures& c) : QWidget(parent), closures(c) {
        setAutoFillBackground(true);
        room = new QLineEdit(this);
        password = new QLineEdit(this);
        nick = new QLineEdit(this);
        close = new QPushButton(QStringLiteral("x"), this);
        join = new QPushButton(QStringLiteral("加入会议"), this);
        room->setGeometry(30, 100, 300, 40);
        password->setGeometry(30, 150, 300, 40);
        nick->setGeometry(30, 200, 300, 40);
        close->setGeometry(330, 10, 30, 30);
        join->setGeometry(30, 300, 300, 40);
        QObject::connect(close, &QPushButton::clicked, this, [this] { closures.BackButtonClick(); });
        // The texts are read at the moment of the click, so a form can be corrected and sent
        // again.
        QObject::connect(join, &QPushButton::clicked, this,
                         [this] { closures.SendButtonClick(room->text(), password->text(), nick->text()); });
    }
    HalvoHomeView::JoinFormClosures closures;
    QLineEdit *room, *password, *nick;
    QPushButton *close, *join;
};

// Installs a factory that makes FakeJoinForms and counts them.
inline void installJoinForm(HalvoHomeView* home, int* made) {
    // Keeps the pointer, so the counter must stay valid while the factory is in use.
    home->setJoinFormFactory([made](QWidget* parent, const HalvoHomeView::JoinFormClosures& c) -> QWidget* {
        ++*made;
        return new FakeJoinForm(parent, c);
    });
}

inline void saveShot(QWidget* w, const QString& name) {
    QDir().mkpath(QStringLiteral("/tmp/shots/HM"));
    w->grab().save(QStringLiteral("/tmp/shots/HM/%1.png").arg(name));
}

// Pixels of an icon at a size, for comparing pictures.
inline QImage iconImage(const QIcon& icon, int size = 44) {
    // One fixed pixel format, so that comparing two images does not depend on how each icon was
    // stored.
    return icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
}

}  // namespace home_test
