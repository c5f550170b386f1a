/*
 * Gives a test program an X server of its own. start() forks, runs Xvfb in the child and reads the
 * display number it chose from a pipe, then points DISPLAY at it, so X connections by default name
 * must be opened afterwards. The destructor ends the server and reaps it.
 */
#include "support/PrivateDisplay.h"

#include <X11/Xlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hvtest {

bool displayReachable() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return false;
    Display* d = XOpenDisplay(name);
    if (!d) return false;
    XCloseDisplay(d);
    return true;
}

PrivateDisplay::~PrivateDisplay() {
    // start() sets pid_ to -1 once the child is reaped, and kill() with -1 would signal every
    // process the user may reach.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 300; ++i) {  // up to 3 s, then for good
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        usleep(10000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

bool PrivateDisplay::start(std::string* error) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        *error = std::string("fork: ") + std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        // The server ends with the test, also when the test crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Covers a parent that died before prctl was in force, when no signal would follow.
        if (getppid() != parent) _exit(1);
        const int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        // -displayfd: Xvfb takes the first free display and writes its number to this fd.
        const int out = dup(fds[1]);  // without O_CLOEXEC, so that Xvfb inherits it
        const std::string fd = std::to_string(out);
        const char* screen = std::getenv("HV_TEST_SCREEN");
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0",
               screen && *screen ? screen : "1920x1080x24", static_cast<char*>(nullptr));
        // Reached only when exec failed; start() turns status 127 into the message that Xvfb is
        // not installed.
        _exit(127);
    }
    pid_ = pid;
    // While the parent held its own write end, read() would never report end of file if Xvfb died.
    close(fds[1]);
    std::string number;
    bool done = false;
    while (!done) {
        pollfd p{fds[0], POLLIN, 0};
        const int r = poll(&p, 1, 60000);
        if (r <= 0) break;
        char buf[32];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            // The number may come in pieces, and the newline marks it complete: "1", then "2" and
            // a newline, give 12 and so DISPLAY ":12".
            if (buf[i] == '\n') done = true;
            else if (!done) number += buf[i];
        }
    }
    close(fds[0]);
    if (!done || number.empty()) {
        int status = 0;
        // Does not block: a server that is still running keeps its pid_, and the destructor ends
        // it.
        const bool exited = waitpid(pid_, &status, WNOHANG) == pid_;
        if (exited) pid_ = -1;
        *error = exited && WIFEXITED(status) && WEXITSTATUS(status) == 127 ? "Xvfb is not installed"
                                                                            : "Xvfb gave no display number";
        return false;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

}  // namespace hvtest
