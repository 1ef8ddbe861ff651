// A socket that is closed when its owner goes out of scope, for programs
// that want it; the socket classes themselves never close in a destructor.
//
// Example:
//   {
//       lwnwr::ScopedSocket<lwnwr::Udp46ServerSocket> srv(rif);  // as Udp46ServerSocket(rif)
//       if (!srv->set_recvport("8090", AF_INET6))
//           return 1;              // nothing held: nothing is closed
//       ...srv->recv(...)...
//   }                              // srv->close() here, once
//
// ScopedSocket<S> holds an S, made from the constructor's arguments (S's
// own; an S to copy, such as a connection accept() handed out, also
// serves), and reaches it through -> and *. When the owner ends, it calls
// the socket's close() once if the socket still holds a descriptor, so a
// failed set-up or a close() the program made itself is not closed again
// (a second close of a dual-stack socket would report a failed close).
// release() hands the duty back to the program.
//
// Move-only: moving hands the socket (its descriptor number, and for UDP
// its stop request) and the duty to the new owner; the old one closes
// nothing. Not assignable, like the sockets (their report reference cannot
// be rebound). Do not move an owner while another thread uses its socket.
// S is one of the socket classes of net/ip46socket.h and net/ip4socket.h.
// Nothing here throws.
#ifndef PERCHKIT_NET_SCOPED_SOCKET_H
#define PERCHKIT_NET_SCOPED_SOCKET_H

#include <type_traits>
#include <utility>

#include "ip46socket.h"
#include "ip4socket.h"

namespace lwnwr {

// Whether the socket's close() has a descriptor to close.
inline bool holds_descriptor(const Udp46Socket& s) noexcept {
    return s.getSock() > 0;
}
inline bool holds_descriptor(const Tcp46ClientSocket& s) noexcept {
    return s.getCs() >= 0;
}
inline bool holds_descriptor(const Tcp46ServerSocket& s) noexcept {
    return s.getLstSock() >= 0;
}
inline bool holds_descriptor(const UdpSocket& s) noexcept {
    return s.getSd() != -1;
}
// Their close() does nothing, silently, without a descriptor.
inline bool holds_descriptor(const TcpSocket&) noexcept {
    return true;
}
inline bool holds_descriptor(const TcpServSocket&) noexcept {
    return true;
}

template <class Socket>
class ScopedSocket {
  public:
    template <class... Args,
              class = std::enable_if_t<std::is_constructible<Socket, Args&&...>::value>>
    explicit ScopedSocket(Args&&... args) noexcept(
        std::is_nothrow_constructible<Socket, Args&&...>::value)
        : socket_(std::forward<Args>(args)...), owns_(true) {}

    ScopedSocket(ScopedSocket&& other) noexcept : socket_(other.socket_), owns_(other.owns_) {
        other.owns_ = false;
    }
    ScopedSocket(const ScopedSocket&) = delete;
    ScopedSocket& operator=(const ScopedSocket&) = delete;
    ScopedSocket& operator=(ScopedSocket&&) = delete;

    ~ScopedSocket() {
        if (owns_ && holds_descriptor(socket_))
            socket_.close();
    }

    Socket* operator->() noexcept { return &socket_; }
    const Socket* operator->() const noexcept { return &socket_; }
    Socket& operator*() noexcept { return socket_; }
    const Socket& operator*() const noexcept { return socket_; }
    Socket& get() noexcept { return socket_; }

    // The program closes the socket from now on; the socket stays reachable.
    Socket& release() noexcept {
        owns_ = false;
        return socket_;
    }
    // Whether the end of this owner closes the socket.
    bool owns() const noexcept { return owns_; }

  private:
    Socket socket_;
    bool owns_;
};

}  // namespace lwnwr

#endif  // PERCHKIT_NET_SCOPED_SOCKET_H
