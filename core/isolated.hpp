#ifndef KURABE_CORE_ISOLATED_HPP
#define KURABE_CORE_ISOLATED_HPP

// Runs a piece of work in a child process under a wall-clock limit, and hands
// back the bytes it returned or how the child ended instead: a crash, an exit
// or a hang in the work ends the child, never the caller.
//
// fork copies only the calling thread, so the caller must have no other
// thread when it calls: a lock another thread held at that moment stays held
// in the child for good. Work that starts threads (a parallel sort, a thread
// with a stack of its own) starts them in the child, where they end with it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

enum class isolated_end {
    delivered,    // the work returned and its bytes arrived whole
    signalled,    // a signal ended the child first
    exited,       // the child exited first
    timed_out,    // the child ran past the limit and was killed
    not_started,  // no pipe or no child could be had
};

struct isolated_outcome {
    isolated_end end = isolated_end::not_started;
    std::string bytes;    // what the work returned, when delivered
    int signal = 0;       // when signalled
    int exit_status = 0;  // when exited
    int error = 0;        // errno, when not started
};

// "signal 11 (SIGSEGV)", or "signal 11" for a signal without a name.
inline std::string signal_text(int signal) {
    std::string text = "signal " + std::to_string(signal);
    if (const char* name = sigabbrev_np(signal)) text += std::string(" (SIG") + name + ")";
    return text;
}

namespace isolated_detail {

// The bytes go as a length of eight bytes, then the bytes: a child that ends
// halfway through writing leaves a frame the parent can tell is short.
constexpr std::size_t length_bytes = sizeof(std::uint64_t);

// The signals a fault in the work raises. The child gives them back their
// default action, so that a sanitizer's handler does not turn the fault
// into an exit status: the caller learns which signal it was.
constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// How long the parent sleeps between looks at a child that has closed its
// end of the pipe but not yet been reaped.
constexpr long reap_poll_nanoseconds = 1000000;

// Limits beyond this (over 100 days) are taken as this, which the clock's
// nanoseconds still hold.
constexpr double longest_limit_seconds = 1e7;

inline bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

template <class Work>
[[noreturn]] void run_child(int fd, pid_t parent, Work& work) {
    // A child whose parent is gone, say after a Ctrl-C sent to the parent
    // alone, must not go on running unseen, least of all a hang.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    for (const int signal : fault_signals) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
    const std::string bytes = work();
    char length[length_bytes];
    const std::uint64_t size = bytes.size();
    std::memcpy(length, &size, length_bytes);
    const bool sent = write_all(fd, length, length_bytes) &&
                      write_all(fd, bytes.data(), bytes.size());
    // _exit, not exit: the parent's atexit handlers and stdio buffers are
    // the parent's, and must not run or be flushed a second time here.
    ::_exit(sent ? 0 : 1);
}

// Whether frame holds a whole frame and nothing more; its bytes then go to
// bytes.
inline bool unframe(const std::string& frame, std::string& bytes) {
    if (frame.size() < length_bytes) return false;
    std::uint64_t size = 0;
    std::memcpy(&size, frame.data(), length_bytes);
    if (frame.size() - length_bytes != size) return false;
    bytes = frame.substr(length_bytes);
    return true;
}

inline int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Rounded up, so that a poll never ends a hair before the deadline.
    return left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
}

// Kills the child and reaps it.
inline void kill_child(pid_t child) {
    ::kill(child, SIGKILL);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Reads the child's frame until the pipe closes, then reaps the child,
// killing it at the deadline. Returns false on a timeout, with the child
// killed and reaped.
inline bool await_child(pid_t child, int fd, std::chrono::steady_clock::time_point deadline,
                        std::string& frame, int& wait_status) {
    char buffer[4096];
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill_child(child);
            return false;
        }
        pollfd watched{fd, POLLIN, 0};
        const int ready = ::poll(&watched, 1, milliseconds_until(deadline));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        frame.append(buffer, static_cast<std::size_t>(got));
    }
    for (;;) {
        const pid_t reaped = ::waitpid(child, &wait_status, WNOHANG);
        if (reaped == child) return true;
        if (reaped < 0 && errno != EINTR) return true;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill_child(child);
            return false;
        }
        const timespec pause{0, reap_poll_nanoseconds};
        ::nanosleep(&pause, nullptr);
    }
}

} // namespace isolated_detail

// Runs work() in a child process and waits for it at most limit_seconds of
// wall-clock time. work takes nothing and returns a std::string; an
// exception it lets out ends the child as std::terminate does.
template <class Work>
isolated_outcome run_isolated(double limit_seconds, Work work) {
    using namespace isolated_detail;
    isolated_outcome outcome;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        outcome.error = errno;
        return outcome;
    }
    // Whatever waits in the parent's buffers would otherwise be written
    // again by a child that exits through exit().
    std::fflush(nullptr);
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(std::min(limit_seconds, longest_limit_seconds)));
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        outcome.error = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return outcome;
    }
    if (child == 0) {
        ::close(fds[0]);
        run_child(fds[1], parent, work);
    }
    ::close(fds[1]);
    std::string frame;
    int wait_status = 0;
    const bool ended = await_child(child, fds[0], deadline, frame, wait_status);
    ::close(fds[0]);
    if (unframe(frame, outcome.bytes)) {
        outcome.end = isolated_end::delivered;
    } else if (!ended) {
        outcome.end = isolated_end::timed_out;
    } else if (WIFSIGNALED(wait_status)) {
        outcome.end = isolated_end::signalled;
        outcome.signal = WTERMSIG(wait_status);
    } else {
        outcome.end = isolated_end::exited;
        outcome.exit_status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    }
    return outcome;
}

#endif
