#pragma once
// One plain line of the chat table: a time line or a join notice.
#include <QString>

struct LiveMessageTime {
    QString time;         // the text shown
    bool isHeader = true;
};
