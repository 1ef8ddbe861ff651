// Failures of system calls on demand, for the paths no real peer or kernel
// reaches at will (a listen that fails after its bind, a short datagram
// send, a close that fails). The test program is linked with
//   -Wl,--wrap=listen -Wl,--wrap=setsockopt -Wl,--wrap=sendto -Wl,--wrap=send
//   -Wl,--wrap=shutdown -Wl,--wrap=close -Wl,--wrap=recv -Wl,--wrap=recvfrom
// so the library's calls come through here; unarmed, each goes straight on
// to the system. Include it in one source file of the program only: it
// defines the wrappers.
#ifndef PERCHKIT_TESTS_NET_FAULT_CALLS_H
#define PERCHKIT_TESTS_NET_FAULT_CALLS_H

#include <errno.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>

namespace fault_calls {

enum Call {
    listen_call,
    setsockopt_call,
    sendto_call,
    send_call,
    shutdown_call,
    close_call,
    recv_call,
    recvfrom_call,
    kCalls
};

struct Fault {
    std::atomic<int> times{0};  // calls still to fail
    std::atomic<int> err{0};    // their errno; 0 for sendto and send: one byte short
    // recv, recvfrom: the real call runs first, so that a queued datagram is
    // gone when the call fails (another reader was quicker).
    std::atomic<bool> consume{false};
};

inline Fault faults[kCalls];

// The next `times` calls fail with `err` (a sendto or send armed with 0
// reports one byte less than it was given, and sends nothing; a receive
// armed with `consume` takes a queued datagram before it fails).
inline void arm(Call c, int err, int times = 1, bool consume = false) {
    faults[c].err = err;
    faults[c].consume = consume;
    faults[c].times = times;
}

inline bool consuming(Call c) {
    return faults[c].consume.load() && faults[c].times.load() > 0;
}

inline void disarm() {
    for (Fault& f : faults)
        f.times = 0;
}

// Whether this call is one to fail; its errno is then set.
inline bool hit(Call c) {
    int left = faults[c].times.load();
    while (left > 0 && !faults[c].times.compare_exchange_weak(left, left - 1)) {
    }
    if (left <= 0)
        return false;
    errno = faults[c].err;
    return true;
}

}  // namespace fault_calls

extern "C" {
int __real_listen(int fd, int backlog);
int __real_setsockopt(int fd, int level, int name, const void* value, socklen_t len);
ssize_t __real_sendto(int fd, const void* buf, size_t len, int flags, const sockaddr* to,
                      socklen_t to_len);
ssize_t __real_send(int fd, const void* buf, size_t len, int flags);
int __real_shutdown(int fd, int how);
int __real_close(int fd);
ssize_t __real_recv(int fd, void* buf, size_t len, int flags);
ssize_t __real_recvfrom(int fd, void* buf, size_t len, int flags, sockaddr* from,
                        socklen_t* from_len);

int __wrap_listen(int fd, int backlog) {
    return fault_calls::hit(fault_calls::listen_call) ? -1 : __real_listen(fd, backlog);
}

int __wrap_setsockopt(int fd, int level, int name, const void* value, socklen_t len) {
    return fault_calls::hit(fault_calls::setsockopt_call)
               ? -1
               : __real_setsockopt(fd, level, name, value, len);
}

ssize_t __wrap_sendto(int fd, const void* buf, size_t len, int flags, const sockaddr* to,
                      socklen_t to_len) {
    if (!fault_calls::hit(fault_calls::sendto_call))
        return __real_sendto(fd, buf, len, flags, to, to_len);
    if (errno != 0)
        return -1;
    return len > 0 ? static_cast<ssize_t>(len - 1) : 0;
}

ssize_t __wrap_send(int fd, const void* buf, size_t len, int flags) {
    if (!fault_calls::hit(fault_calls::send_call))
        return __real_send(fd, buf, len, flags);
    if (errno != 0)
        return -1;
    return len > 0 ? static_cast<ssize_t>(len - 1) : 0;
}

int __wrap_shutdown(int fd, int how) {
    return fault_calls::hit(fault_calls::shutdown_call) ? -1 : __real_shutdown(fd, how);
}

// A failed close still releases the descriptor, as Linux does.
int __wrap_close(int fd) {
    if (!fault_calls::hit(fault_calls::close_call))
        return __real_close(fd);
    int err = errno;
    __real_close(fd);
    errno = err;
    return -1;
}

ssize_t __wrap_recv(int fd, void* buf, size_t len, int flags) {
    if (fault_calls::consuming(fault_calls::recv_call))
        __real_recv(fd, buf, len, flags | MSG_DONTWAIT);
    return fault_calls::hit(fault_calls::recv_call) ? -1 : __real_recv(fd, buf, len, flags);
}

ssize_t __wrap_recvfrom(int fd, void* buf, size_t len, int flags, sockaddr* from,
                        socklen_t* from_len) {
    if (fault_calls::consuming(fault_calls::recvfrom_call))
        __real_recvfrom(fd, buf, len, flags | MSG_DONTWAIT, from, from_len);
    return fault_calls::hit(fault_calls::recvfrom_call)
               ? -1
               : __real_recvfrom(fd, buf, len, flags, from, from_len);
}
}

#endif  // PERCHKIT_TESTS_NET_FAULT_CALLS_H
