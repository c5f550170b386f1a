#pragma once
// Short Chinese descriptions of the IM SDK's error codes, for the IM error lines of the
// application log. Unknown codes give "无错误".
#include <QString>

class TXIMErrorCodeEnum {
public:
    static QString errorMessageWithCode(qint64 code);
    TXIMErrorCodeEnum() = delete;
};
