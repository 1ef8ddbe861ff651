// The IPv4 datagram receiver of portecho: one socket bound to a fixed port
// on every local IPv4 address, read one datagram at a time.
//
// Calling order: construct, activate(port) once, then recvmess() as often as
// wanted. Every failure writes one line naming the failed call to standard
// error and ends the program with exit status 1; an empty datagram is only
// noted on standard error. Single-threaded; installs no signal handler.
#ifndef PERCHKIT_DEMOS_UDPRECEIVER_H
#define PERCHKIT_DEMOS_UDPRECEIVER_H

#include <netinet/in.h>
#include <sys/socket.h>

class Udpreceiver {
  public:
    Udpreceiver();
    // Closes the socket when one is held.
    ~Udpreceiver();
    Udpreceiver(const Udpreceiver&) = delete;
    Udpreceiver& operator=(const Udpreceiver&) = delete;

    // Opens the socket and binds it to `port` on INADDR_ANY.
    void activate(unsigned short port);
    // Blocks for one datagram, copies at most `size` bytes of it into
    // `buffer` (a longer one is cut) and stores the count in `length`.
    void recvmess(long& length, char* buffer, unsigned long size);

  private:
    int sock;  // 0: no socket
    unsigned short port;
    unsigned short nport;
    sockaddr_in self;
    sockaddr_in peer_addr;
    socklen_t peer_len;
};

#endif  // PERCHKIT_DEMOS_UDPRECEIVER_H
