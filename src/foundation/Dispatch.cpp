#include "foundation/Dispatch.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutex>
#include <QPointer>
#include <QSemaphore>
#include <QTimer>

#include <set>

namespace {
QObject* mainContext() {
    QCoreApplication* app = QCoreApplication::instance();
    return app;
}

// Queues of process-long singletons are never destroyed, so their threads would still be
// delivering events while the application object is torn down. The application's destructor
// stops every live queue first; tasks not yet run are dropped at that point.
constexpr unsigned long kStopWaitMs = 3000;

struct LiveQueues {
    QMutex mutex;
    std::set<QThread*> threads;
    bool routineArmed = false;
};

LiveQueues& liveQueues() {
    static LiveQueues* q = new LiveQueues;  // outlives every queue, also those of statics
    return *q;
}

void stopLiveQueues() {
    std::set<QThread*> threads;
    {
        LiveQueues& q = liveQueues();
        QMutexLocker lock(&q.mutex);
        q.routineArmed = false;  // a later application arms it again
        threads = q.threads;
    }
    for (QThread* t : threads)
        if (t != QThread::currentThread()) t->quit();
    for (QThread* t : threads)
        if (t != QThread::currentThread() && !t->wait(kStopWaitMs))
            qWarning("queue %s did not stop at exit", qPrintable(t->objectName()));
}

void registerQueue(QThread* t) {
    LiveQueues& q = liveQueues();
    QMutexLocker lock(&q.mutex);
    q.threads.insert(t);
    if (!q.routineArmed) {
        q.routineArmed = true;
        qAddPostRoutine(stopLiveQueues);
    }
}

void unregisterQueue(QThread* t) {
    LiveQueues& q = liveQueues();
    QMutexLocker lock(&q.mutex);
    q.threads.erase(t);
}
}  // namespace

void stopDispatchQueuesForExit() { stopLiveQueues(); }

bool isMainThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void runOnMain(std::function<void()> fn) {
    QObject* ctx = mainContext();
    if (!ctx || !fn) return;
    QMetaObject::invokeMethod(ctx, std::move(fn), Qt::QueuedConnection);
}

void runOnMainAfter(int ms, QObject* context, std::function<void()> fn) {
    if (!context || !fn) return;
    QPointer<QObject> guard(context);
    auto arm = [guard, ms, fn = std::move(fn)]() mutable {
        if (!guard) return;
        QTimer::singleShot(ms < 0 ? 0 : ms, guard.data(), std::move(fn));
    };
    if (isMainThread())
        arm();
    else
        runOnMain(std::move(arm));
}

DispatchQueue::DispatchQueue(const QString& name) : name_(name), thread_(std::make_unique<QThread>()) {
    thread_->setObjectName(name);
    context_ = new QObject;
    context_->moveToThread(thread_.get());
    thread_->start();
    registerQueue(thread_.get());
}

DispatchQueue::~DispatchQueue() {
    // Queued behind the tasks already posted, so they still run; the context (and any
    // pending asyncAfter timer bound to it) is deleted on its own thread.
    QObject* ctx = context_;
    QThread* t = thread_.get();
    unregisterQueue(t);
    if (t->isFinished()) {  // stopped at exit: nothing will run there again
        delete ctx;
        return;
    }
    QMetaObject::invokeMethod(ctx, [ctx, t]() {
        delete ctx;
        t->quit();
    }, Qt::QueuedConnection);
    if (isCurrent()) {
        (void)thread_.release();  // a queue cannot join itself: the thread ends on its own
        return;
    }
    thread_->wait();
}

void DispatchQueue::async(std::function<void()> fn) {
    if (!fn) return;
    QMetaObject::invokeMethod(context_, std::move(fn), Qt::QueuedConnection);
}

void DispatchQueue::asyncAfter(int ms, std::function<void()> fn) {
    if (!fn) return;
    QObject* ctx = context_;
    async([ctx, ms, fn = std::move(fn)]() mutable { QTimer::singleShot(ms < 0 ? 0 : ms, ctx, std::move(fn)); });
}

void DispatchQueue::sync(const std::function<void()>& fn) {
    if (!fn) return;
    if (isCurrent() || thread_->isFinished()) {  // finished: stopped at exit, nothing runs there
        fn();
        return;
    }
    QSemaphore done;
    async([&]() {
        fn();
        done.release();
    });
    done.acquire();
}

bool DispatchQueue::isCurrent() const { return QThread::currentThread() == thread_.get(); }
