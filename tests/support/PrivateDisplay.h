#pragma once
// An X server of the test process's own (Xvfb), for the tests that need X when no display
// was started for them (a plain ctest run without scripts/test.sh's services).
#include <string>

#include <sys/types.h>

namespace hvtest {

// Whether the display that DISPLAY names answers.
bool displayReachable();

class PrivateDisplay {
public:
    PrivateDisplay() = default;
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;
    ~PrivateDisplay();  // ends the server

    // Starts Xvfb on a display number it picks itself and points DISPLAY at it. Its screen is
    // 1920 x 1080 unless HV_TEST_SCREEN says otherwise ("1600x1000x24").
    bool start(std::string* error);

private:
    pid_t pid_ = -1;
};

}  // namespace hvtest
