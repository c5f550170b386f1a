#pragma once
// Input as the window system delivers it.
#include <QTest>
#include <QWidget>

namespace roomtest {

// A double click: a click, then the double-click press and its release (a button takes both
// as clicks).
inline void doubleClick(QWidget* w) {
    QTest::mouseClick(w, Qt::LeftButton);
    QTest::mouseDClick(w, Qt::LeftButton);
    QTest::mouseRelease(w, Qt::LeftButton);
}

}  // namespace roomtest
