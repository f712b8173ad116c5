#pragma once
// What the process runner and the kept process session share about talking to a child over its
// pipes. Private to VaelKit/Process.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

namespace vael::process_detail {

inline void setNonBlocking(int fd) {
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// A descriptor that becomes readable when the child ends, or -1 where the kernel has none.
inline int openProcessFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// A child that exits without reading its input must not end this process with SIGPIPE: the
// signal is blocked on the running thread only, and one raised meanwhile is consumed before the
// mask is restored.
class SigpipeBlock {
public:
    explicit SigpipeBlock(bool active = true) : active_(active) {
        if (!active_) return;
        sigemptyset(&pipeSet_);
        sigaddset(&pipeSet_, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipeSet_, &previous_);
    }
    ~SigpipeBlock() {
        if (!active_) return;
        const timespec noWait{0, 0};
        if (!sigismember(&previous_, SIGPIPE))
            while (::sigtimedwait(&pipeSet_, nullptr, &noWait) == SIGPIPE) {
            }
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    bool active_;
    sigset_t pipeSet_{};
    sigset_t previous_{};
};

}  // namespace vael::process_detail
