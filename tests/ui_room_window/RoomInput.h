#pragma once
// Input as the window system delivers it.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QPointer>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

namespace roomtest {

// A double click: a click, then the double-click press and its release (a button takes both
// as clicks).
// A widget the first click removes takes no more.
inline void doubleClick(QWidget* w) {
    QPointer<QWidget> target(w);
    QTest::mouseClick(w, Qt::LeftButton);
    if (target) QTest::mouseDClick(w, Qt::LeftButton);
    if (target) QTest::mouseRelease(w, Qt::LeftButton);
}

// A close asked for by the window manager (its close button, Alt+F4): the close event on
// the window, as the platform delivers it.
inline void closeByWindowManager(QWidget* w) {
    QWindow* handle = w ? w->windowHandle() : nullptr;
    ASSERT_NE(handle, nullptr);
    QCloseEvent e;
    QCoreApplication::sendEvent(handle, &e);
}

}  // namespace roomtest
