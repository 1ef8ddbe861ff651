// The address of a datagram's sender, as a receive found it, so that a
// reply can go back to the same place. Shared by both socket families:
// Udp46Socket::recv_from and Udp46ServerSocket::send_to (dual-stack),
// UdpSocket::recv_from and UdpSocket::send_to (IPv4).
//
// Example (answer each datagram where it came from):
//   lwnwr::Peer from;
//   char buf[1500];
//   ssize_t count;
//   size_t length;
//   while (srv.recv_from(buf, count, sizeof buf, from, length))
//       srv.send_to(from, "got " + std::to_string(length) + " bytes");
//
// A Peer is a plain value: the address bytes the system gave (at most a
// sockaddr_storage) and their length. A default Peer holds no address:
// family() AF_UNSPEC, host() empty, port() 0, and a send_to it fails.
// An IPv4 sender seen by a dual-stack (AF_INET6) receiver is what the system
// reports, an IPv4-mapped IPv6 address: host() "::ffff:127.0.0.1", family()
// AF_INET6; a reply through the same socket needs exactly that.
// Nothing here blocks, resolves names or throws.
#ifndef PERCHKIT_NET_PEER_H
#define PERCHKIT_NET_PEER_H

#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include <string>

namespace lwnwr {

class Peer {
  public:
    Peer() noexcept : addr_(), len_(0) {}
    // The first `length` bytes at `address`; an address longer than a
    // sockaddr_storage, or a null one, gives an empty Peer.
    Peer(const sockaddr* address, socklen_t length) noexcept : addr_(), len_(0) {
        if (address != nullptr && length <= sizeof addr_) {
            memcpy(&addr_, address, length);
            len_ = length;
        }
    }

    // AF_INET or AF_INET6; AF_UNSPEC while no address is held.
    int family() const noexcept { return len_ == 0 ? AF_UNSPEC : addr_.ss_family; }

    // The address as numeric text ("192.0.2.7", "::1", "::ffff:127.0.0.1",
    // "fe80::1%eth0"); empty while no address is held.
    std::string host() const noexcept {
        char text[NI_MAXHOST];
        if (len_ == 0 ||
            ::getnameinfo(address(), len_, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
            return std::string();
        return std::string(text);
    }

    // The port in host byte order; 0 while no address is held.
    unsigned short port() const noexcept {
        if (family() == AF_INET && len_ >= sizeof(sockaddr_in)) {
            sockaddr_in in4;
            memcpy(&in4, &addr_, sizeof in4);
            return ntohs(in4.sin_port);
        }
        if (family() == AF_INET6 && len_ >= sizeof(sockaddr_in6)) {
            sockaddr_in6 in6;
            memcpy(&in6, &addr_, sizeof in6);
            return ntohs(in6.sin6_port);
        }
        return 0;
    }

    // The address for a system call such as sendto(), and its length.
    const sockaddr* address() const noexcept { return reinterpret_cast<const sockaddr*>(&addr_); }
    socklen_t length() const noexcept { return len_; }

  private:
    sockaddr_storage addr_;
    socklen_t len_;
};

}  // namespace lwnwr

#endif  // PERCHKIT_NET_PEER_H
