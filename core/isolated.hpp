#ifndef KURABE_CORE_ISOLATED_HPP
#define KURABE_CORE_ISOLATED_HPP

// Runs work in a child process under a wall-clock limit, and hands back the
// bytes it returned or how the child ended instead: a crash, an exit or a
// hang in the work ends the child, never the caller. The child may be kept
// for further work, which then finds what the earlier work left behind.
//
// fork copies only the calling thread, so the caller must have no other
// thread when it starts a child. Work that starts threads (a parallel sort,
// a thread with a stack of its own) starts them in the child, where they end
// with it.

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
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
    delivered,   // the work returned and its bytes arrived whole
    signalled,   // a signal ended the child first
    exited,      // the child exited first
    timed_out,   // the child ran past the limit and was killed
    not_started, // no socket or no child could be had
};

struct isolated_outcome {
    isolated_end end = isolated_end::not_started;
    std::string bytes;   // what the work returned, when delivered
    int signal = 0;      // when signalled
    int exit_status = 0; // when exited
    int error = 0;       // errno, when not started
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
// end of the socket but not yet been reaped.
constexpr long reap_poll_nanoseconds = 1000000;

// Limits beyond this (over 100 days) are taken as this, which the clock's
// nanoseconds still hold.
constexpr double longest_limit_seconds = 1e7;

// The length a frame starts with.
inline std::uint64_t frame_length(const char* frame) {
    std::uint64_t size = 0;
    std::memcpy(&size, frame, length_bytes);
    return size;
}

// Whether frame begins with one whole frame.
inline bool whole_frame(const std::string& frame) {
    return frame.size() >= length_bytes &&
           frame.size() - length_bytes >= frame_length(frame.data());
}

// The bytes of the whole frame that frame begins with.
inline std::string unframe(const std::string& frame) {
    return frame.substr(length_bytes, static_cast<std::size_t>(frame_length(frame.data())));
}

inline std::string framed(const std::string& bytes) {
    char length[length_bytes];
    const std::uint64_t size = bytes.size();
    std::memcpy(length, &size, length_bytes);
    return std::string(length, length_bytes) + bytes;
}

// Writes all of data to the socket. MSG_NOSIGNAL: a peer that is gone makes
// the write fail, not the writer die of SIGPIPE.
inline bool send_all(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t written = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        sent += static_cast<std::size_t>(written);
    }
    return true;
}

// Reads exactly size bytes; false when the peer closes first.
inline bool receive_exactly(int fd, char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::read(fd, data, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// Reads one request frame; false when the parent has closed its end.
inline bool receive_frame(int fd, std::string& bytes) {
    char length[length_bytes];
    if (!receive_exactly(fd, length, length_bytes)) return false;
    bytes.assign(static_cast<std::size_t>(frame_length(length)), '\0');
    return receive_exactly(fd, bytes.data(), bytes.size());
}

// The child's life: a request in, the handler's bytes out, until the parent
// closes its end.
template <class Handler>
[[noreturn]] void serve(int fd, pid_t parent, Handler& handler) {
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
    std::string request;
    while (receive_frame(fd, request)) {
        if (!send_all(fd, framed(handler(request)))) ::_exit(1);
    }
    // _exit, not exit: the parent's atexit handlers and stdio buffers are
    // the parent's, and must not run or be flushed a second time here.
    ::_exit(0);
}

inline std::chrono::steady_clock::time_point deadline_after(double limit_seconds) {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(std::min(limit_seconds, longest_limit_seconds)));
}

inline int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Rounded up, so that a poll never ends a hair before the deadline.
    return left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
}

// Waits for the child to end and reaps it.
inline void reap(pid_t child) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {}
}

// Kills the child and reaps it.
inline void kill_child(pid_t child) {
    ::kill(child, SIGKILL);
    reap(child);
}

enum class reply_end { whole, child_ended, timed_out };

// Reads the child's reply until frame holds a whole one. A child that closes
// its end first is reaped, its status in wait_status; one still at it at
// the deadline is killed and reaped.
inline reply_end await_reply(pid_t child, int fd, std::chrono::steady_clock::time_point deadline,
                             std::string& frame, int& wait_status) {
    char buffer[4096];
    while (!whole_frame(frame)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill_child(child);
            return reply_end::timed_out;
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
    if (whole_frame(frame)) return reply_end::whole;
    for (;;) {
        const pid_t reaped = ::waitpid(child, &wait_status, WNOHANG);
        if (reaped == child || (reaped < 0 && errno != EINTR)) return reply_end::child_ended;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill_child(child);
            return reply_end::timed_out;
        }
        const timespec pause{0, reap_poll_nanoseconds};
        ::nanosleep(&pause, nullptr);
    }
}

} // namespace isolated_detail

// A child process that does one piece of work after another for its parent,
// each under a wall-clock limit of its own: handler(request) runs in the
// child and returns a std::string, which comes back to call(). What the
// handler keeps from one request to the next lives as long as the child. A
// request that crashes, exits or hangs ends the child, and the next call
// starts another; so does a call after the child died between requests.
// An exception the handler lets out ends the child as std::terminate does.
template <class Handler>
class isolated_worker {
public:
    explicit isolated_worker(Handler handler) : handler_(std::move(handler)) {}
    ~isolated_worker() { retire(); }
    isolated_worker(const isolated_worker&) = delete;
    isolated_worker& operator=(const isolated_worker&) = delete;

    // Whether a child is there, kept from an earlier call.
    bool running() const { return child_ > 0; }

    isolated_outcome call(const std::string& request, double limit_seconds) {
        using namespace isolated_detail;
        isolated_outcome outcome;
        const auto deadline = deadline_after(limit_seconds);
        const std::string frame = framed(request);
        if (running() && !send_all(socket_, frame)) retire();
        if (!running()) {
            if (!start(outcome.error)) return outcome;
            // A child that is gone before it reads is seen as it ends below.
            send_all(socket_, frame);
        }
        std::string reply;
        int wait_status = 0;
        const reply_end end = await_reply(child_, socket_, deadline, reply, wait_status);
        if (end == reply_end::whole) {
            outcome.end = isolated_end::delivered;
            outcome.bytes = unframe(reply);
            return outcome;
        }
        forget();
        if (end == reply_end::timed_out) {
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

    // Ends the child, if there is one, and with it all it keeps.
    void retire() {
        if (!running()) return;
        const pid_t child = child_;
        forget();
        isolated_detail::reap(child);
    }

private:
    // fork copies only the calling thread, so the caller must have no other
    // thread here: a lock another thread held at that moment stays held in
    // the child for good.
    bool start(int& error) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            error = errno;
            return false;
        }
        // Whatever waits in the parent's buffers would otherwise be written
        // again by a child that exits through exit().
        std::fflush(nullptr);
        const pid_t parent = ::getpid();
        const pid_t child = ::fork();
        if (child < 0) {
            error = errno;
            ::close(fds[0]);
            ::close(fds[1]);
            return false;
        }
        if (child == 0) {
            ::close(fds[0]);
            isolated_detail::serve(fds[1], parent, handler_);
        }
        ::close(fds[1]);
        child_ = child;
        socket_ = fds[0];
        return true;
    }

    // Closes the parent's end and lets go of the child, which the caller
    // has reaped or reaps.
    void forget() {
        ::close(socket_);
        child_ = -1;
        socket_ = -1;
    }

    Handler handler_;
    pid_t child_ = -1;
    int socket_ = -1; // the parent's end of the pair, both ways
};

// Runs work() in a child process of its own and waits for it at most
// limit_seconds of wall-clock time. work takes nothing and returns a
// std::string.
template <class Work>
isolated_outcome run_isolated(double limit_seconds, Work work) {
    auto handler = [&work](const std::string&) { return work(); };
    isolated_worker<decltype(handler)> worker(handler);
    return worker.call(std::string(), limit_seconds);
}

#endif
