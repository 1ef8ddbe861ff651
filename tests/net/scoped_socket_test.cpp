// lwnwr::ScopedSocket: the socket's close() once at the owner's end, and
// only while it holds a descriptor; moving hands the duty over; release()
// hands it back. Every socket class of both families.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "net/ip46socket.h"
#include "net/ip46socket_rig.h"
#include "net/ip4socket.h"
#include "net/scoped_socket.h"
#include "support/recording_rif.h"

namespace {

using perchkit_test::RecordingRif;

using ip46rig::PlainListener;

bool IsOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

bool IsSocket(int fd) {
    int type = 0;
    socklen_t len = sizeof type;
    return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
}

// The number the next descriptor gets (the lowest free one).
int NextDescriptor() {
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(fd);
    return fd;
}

// A set-up that leaves each class holding a descriptor.
bool Open(lwnwr::Udp46ServerSocket& s, int) {
    return s.set_recvport("0", AF_INET);
}
bool Open(lwnwr::Udp46ClientSocket& s, int) {
    return s.set_target("127.0.0.1", "9", AF_INET);
}
bool Open(lwnwr::Tcp46ClientSocket& s, int port) {
    return s.connect("127.0.0.1", std::to_string(port), AF_INET);
}
bool Open(lwnwr::Tcp46ServerSocket& s, int) {
    return s.set_listening("0", AF_INET);
}
bool Open(lwnwr::UdpSocket& s, int) {
    s.create();
    return s.getCreatOK();
}
bool Open(lwnwr::TcpSocket& s, int port) {
    s.connect("127.0.0.1", static_cast<unsigned short>(port));
    return s.getConnected();
}
bool Open(lwnwr::TcpServSocket& s, int) {
    s.listen(0);
    return s.getListening();
}

template <class Socket>
class ScopedSocketTest : public ::testing::Test {
  protected:
    // Opens the owner's socket; the descriptor's number, or -1.
    int OpenIn(lwnwr::ScopedSocket<Socket>& owner) {
        int fd = NextDescriptor();
        if (!Open(*owner, listener_.port) || !IsOpen(fd) || !IsSocket(fd))
            return -1;
        return fd;
    }

    RecordingRif rif_;
    PlainListener listener_;
};

using SocketClasses = ::testing::Types<lwnwr::Udp46ServerSocket, lwnwr::Udp46ClientSocket,
                                       lwnwr::Tcp46ClientSocket, lwnwr::Tcp46ServerSocket,
                                       lwnwr::UdpSocket, lwnwr::TcpSocket, lwnwr::TcpServSocket>;
// Each case named after its class (clang also wants the macro's third
// argument under -Wpedantic).
class SocketName {
  public:
    template <typename S>
    static std::string GetName(int) {
        if (std::is_same<S, lwnwr::Udp46ServerSocket>::value)
            return "Udp46ServerSocket";
        if (std::is_same<S, lwnwr::Udp46ClientSocket>::value)
            return "Udp46ClientSocket";
        if (std::is_same<S, lwnwr::Tcp46ClientSocket>::value)
            return "Tcp46ClientSocket";
        if (std::is_same<S, lwnwr::Tcp46ServerSocket>::value)
            return "Tcp46ServerSocket";
        if (std::is_same<S, lwnwr::UdpSocket>::value)
            return "UdpSocket";
        if (std::is_same<S, lwnwr::TcpSocket>::value)
            return "TcpSocket";
        return "TcpServSocket";
    }
};
TYPED_TEST_SUITE(ScopedSocketTest, SocketClasses, SocketName);

TYPED_TEST(ScopedSocketTest, ClosesAtTheEndOfItsScope) {
    int fd = -1;
    {
        lwnwr::ScopedSocket<TypeParam> owner(this->rif_);
        fd = this->OpenIn(owner);
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(owner.owns());
    }
    EXPECT_FALSE(IsOpen(fd));
    EXPECT_TRUE(this->rif_.texts('E').empty());
}

// No second close: a socket that never held a descriptor, or that the
// program closed itself, is left alone (a dual-stack close without a
// descriptor reports a failed close).
TYPED_TEST(ScopedSocketTest, ClosesNothingThatIsNotHeld) {
    { lwnwr::ScopedSocket<TypeParam> never_opened(this->rif_); }
    {
        lwnwr::ScopedSocket<TypeParam> closed_by_hand(this->rif_);
        ASSERT_GE(this->OpenIn(closed_by_hand), 0);
        closed_by_hand->close();
    }
    EXPECT_TRUE(this->rif_.texts('E').empty());
}

// The moved-from owner closes nothing: the number it still names is, by
// then, someone else's descriptor.
TYPED_TEST(ScopedSocketTest, MovingHandsTheDutyOver) {
    int sentinel = -1;
    {
        lwnwr::ScopedSocket<TypeParam> first(this->rif_);
        const int fd = this->OpenIn(first);
        ASSERT_GE(fd, 0);
        {
            lwnwr::ScopedSocket<TypeParam> second(std::move(first));
            EXPECT_FALSE(first.owns());
            EXPECT_TRUE(second.owns());
            EXPECT_TRUE(IsOpen(fd));
        }
        EXPECT_FALSE(IsOpen(fd));
        sentinel = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(sentinel, fd);
    }
    EXPECT_TRUE(IsOpen(sentinel));
    ::close(sentinel);
    EXPECT_TRUE(this->rif_.texts('E').empty());
}

TYPED_TEST(ScopedSocketTest, ReleaseHandsTheDutyBack) {
    int fd = -1;
    {
        lwnwr::ScopedSocket<TypeParam> owner(this->rif_);
        fd = this->OpenIn(owner);
        ASSERT_GE(fd, 0);
        TypeParam& socket = owner.release();
        EXPECT_EQ(&socket, &*owner);
        EXPECT_FALSE(owner.owns());
    }
    EXPECT_TRUE(IsOpen(fd));
    ::close(fd);
}

// An owner returned from a function, and one that takes over a connection
// accept() handed out.
lwnwr::ScopedSocket<lwnwr::Tcp46ServerSocket> Listening(rpti::ReportInterFace& rif) {
    lwnwr::ScopedSocket<lwnwr::Tcp46ServerSocket> lst(rif);
    lst->set_listening("0", AF_INET);
    return lst;
}

TEST(ScopedSocket, ReturnedListenerAndAcceptedConnectionAreClosed) {
    RecordingRif rif;
    int lst_fd = -1;
    int conn_fd = -1;
    {
        lwnwr::ScopedSocket<lwnwr::Tcp46ServerSocket> lst = Listening(rif);
        ASSERT_TRUE(lst->getListening());
        lst_fd = lst->getLstSock();
        const int client = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(ip46rig::local_port(lst_fd)));
        ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        std::unique_ptr<lwnwr::Tcp46ClientSocket> accepted(lst->accept());
        ASSERT_NE(accepted, nullptr);
        lwnwr::ScopedSocket<lwnwr::Tcp46ClientSocket> conn(*accepted);
        accepted.reset();  // deleting never closes: the owner does
        conn_fd = conn->getCs();
        EXPECT_TRUE(IsOpen(conn_fd));
        ::close(client);
    }
    EXPECT_FALSE(IsOpen(conn_fd));
    EXPECT_FALSE(IsOpen(lst_fd));
    EXPECT_TRUE(rif.texts('E').empty());
}

}  // namespace
