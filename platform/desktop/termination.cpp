// Ending the program from outside. SIGTERM, SIGINT and SIGHUP close the
// main window as its close box would, so that the program shuts down and
// exits 0, at any moment: a message box that is up is taken down, answered
// No, and no further box is shown. A box's process dies with the program,
// also when the program is killed. A lost X server ends the program with
// exit code 0.
#include "platform/desktop/termination.h"

#include <SDL.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/desktop/desktop_backend.h"

namespace {

desktop::Termination& termination() { return desktop::backend().termination; }

sigset_t terminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

// In every child: the signals the program takes on its watcher thread are
// the child's own again, and a box's process is ended with the program.
void inChild() {
    const sigset_t set = terminationSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    if (termination().boxShown.load()) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != termination().programPid) {
            _exit(0);  // the program ended before the child could ask
        }
    }
}

// The main thread's children: a box's process is one of them while a box is
// up (SDL forks it from the calling thread).
void endBoxProcesses(int signal) {
    const pid_t programPid = termination().programPid;
    const std::string path = "/proc/" + std::to_string(programPid) + "/task/" + std::to_string(programPid) +
                             "/children";
    std::FILE* list = std::fopen(path.c_str(), "r");
    if (list == nullptr) {
        return;
    }
    long child = 0;
    while (std::fscanf(list, "%ld", &child) == 1) {
        if (child > 0) {
            kill(static_cast<pid_t>(child), signal);
        }
    }
    std::fclose(list);
}

void watchSignals() {
    const sigset_t set = terminationSignals();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) {
            return;
        }
        termination().requested.store(true);
        // Until the box is gone: a box that was still being started when the
        // signal came is a child only a moment later, and one that does not
        // end when asked is killed.
        constexpr int kAskedTries = 50;
        for (int tries = 0; termination().boxShown.load(); ++tries) {
            endBoxProcesses(tries < kAskedTries ? SIGTERM : SIGKILL);
            SDL_Delay(20);
        }
        // Before SDL's queue exists, the window's creation sees the request.
        if (SDL_WasInit(SDL_INIT_EVENTS) != 0) {
            SDL_Event quit{};
            quit.type = SDL_QUIT;
            SDL_PushEvent(&quit);
        }
    }
}

// Nothing can be shown any more, so the program ends here, as it would on
// closing. Said once, by whichever thread saw it first, which also ends the
// process: a second one waits for that, so the line is never cut off.
[[noreturn]] void endForLostDisplay() {
    if (termination().displayLost.exchange(true)) {
        for (;;) {
            pause();
        }
    }
    static const char kText[] = "lumenwick: the connection to the display was lost\n";
    const ssize_t written = write(STDERR_FILENO, kText, sizeof kText - 1);
    (void)written;
    _exit(0);
}

// Xlib ends the process with exit code 1 when this returns. A box's process
// (SDL forks one per box, with its own connection) only ends: the program
// learns of the lost server from its own watch below.
int onLostDisplay(Display* display) {
    (void)display;
    if (getpid() != termination().programPid) {
        _exit(0);
    }
    endForLostDisplay();
}

// A connection of its own to the server, only ever watched for its end. SDL
// does not hand out its connection before a window exists, and while a box is
// up the program waits in SDL, touching no connection: when the box's process
// then loses the server, SDL shows the box through the next way it knows
// (zenity, a new X box), which waits for an answer forever if another server
// took the display number meanwhile.
void watchDisplay(int connection) {
    pollfd watched{connection, POLLRDHUP, 0};
    for (;;) {
        const int ready = poll(&watched, 1, -1);
        if (ready > 0 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) {
            endForLostDisplay();
        }
    }
}

}  // namespace

namespace desktop {

void watchTermination() {
    Termination& t = termination();
    if (t.watching) {
        return;
    }
    t.watching = true;
    t.programPid = getpid();
    // Blocked here, before any other thread exists, so that every thread
    // inherits the mask and only the watcher takes these signals.
    const sigset_t set = terminationSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_atfork(nullptr, nullptr, inChild);
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    std::thread(watchSignals).detach();
}

void endOnLostDisplay() {
    XSetIOErrorHandler(onLostDisplay);
    Termination& t = termination();
    if (!t.sentinelOpened) {
        t.sentinelOpened = true;
        t.sentinel = XOpenDisplay(nullptr);
    }
    Display* sentinel = t.sentinel;
    if (sentinel == nullptr) {
        return;  // the handler above still sees it, once SDL next talks to the server
    }
    const int connection = ConnectionNumber(sentinel);
    fcntl(connection, F_SETFD, fcntl(connection, F_GETFD) | FD_CLOEXEC);
    std::thread(watchDisplay, connection).detach();
}

bool terminating() { return termination().requested.load(); }

void boxStarting() { termination().boxShown.store(true); }

void boxEnded() { termination().boxShown.store(false); }

}  // namespace desktop
