#pragma once
// Main queue and named serial queues.
//  - runOnMain(fn): fn runs soon on the GUI thread (always queued, also from the GUI thread).
//  - runOnMainAfter(ms, context, fn): fn runs on the GUI thread after ms, unless context is
//    destroyed first.
//  - DispatchQueue: one thread with an event loop; tasks run in the order they were queued.
#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

void runOnMain(std::function<void()> fn);
void runOnMainAfter(int ms, QObject* context, std::function<void()> fn);
bool isMainThread();
// Stops the threads of every live queue (tasks not yet run are dropped). Call it when the
// application is about to go; the application object's destructor does it too.
void stopDispatchQueuesForExit();

class DispatchQueue {
public:
    explicit DispatchQueue(const QString& name);
    ~DispatchQueue();  // runs the queued tasks that are left, then joins the thread

    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    const QString& name() const { return name_; }
    void async(std::function<void()> fn);
    void asyncAfter(int ms, std::function<void()> fn);
    // Runs fn on the queue and waits for it; runs it inline when called on the queue.
    void sync(const std::function<void()>& fn);
    bool isCurrent() const;
    QThread* thread() const { return thread_.get(); }
    // A QObject living on the queue's thread, for timers and queued connections.
    QObject* context() const { return context_; }

private:
    QString name_;
    std::unique_ptr<QThread> thread_;
    QObject* context_ = nullptr;
};
