#pragma once
// What the room form tests share: an alert presenter that records its messages, a fixed
// clock for the form and its pickers, and screenshots for a look by eye.
#include <QDateTime>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "services/HalvoManager.h"
#include "support/TestSupport.h"
#include "ui/home/HomeCalendarViewController.h"

namespace form_test {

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
    bool waitForMore(qsizetype count, int ms = 5000) const {
        return hvtest::waitUntil([&] { return messages.size() > count; }, ms);
    }
    QString last() const { return messages.isEmpty() ? QString() : messages.back(); }
    QStringList messages;
};

// Local time the form sees until the guard goes.
class FixedClock {
public:
    explicit FixedClock(const QDateTime& now) {
        auto at = now;
        home::setFormClock([at] { return at; });
    }
    ~FixedClock() { home::setFormClock(nullptr); }
};

inline void saveShot(QWidget* w, const QString& name) {
    QDir().mkpath(QStringLiteral("/tmp/shots/HF"));
    w->grab().save(QStringLiteral("/tmp/shots/HF/%1.png").arg(name));
}

}  // namespace form_test
