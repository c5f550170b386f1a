#pragma once
// Input as the window system delivers it.
#include <QPointer>
#include <QTest>
#include <QWidget>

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

}  // namespace roomtest
