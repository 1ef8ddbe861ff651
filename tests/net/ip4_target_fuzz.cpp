// libFuzzer target: UdpSocket::target against inet_aton. Every text that
// inet_aton reads (and that holds no zero byte) must become the target with
// the very address inet_aton gives; every other text must be refused with
// the error line that names it, and leave the previous target in place. The
// target is read back from the sendto() of a send(), which --wrap=sendto
// catches: nothing leaves the process. The quoting of a refused text is
// sockutil_text_fuzz's to check.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/ip4socket.h"
#include "net/sockutil.h"

namespace {

sockaddr_in sent_to;

class Recorder : public rpti::ReportInterFace {
  public:
    void rptinfo(const std::string&) override {}
    void rpterror(const std::string& text) override { errors.push_back(text); }
    void rptfatal(const std::string& text) override { errors.push_back(text); }
    bool rptdbg() const override { return false; }
    void rptsetdbg(bool) override {}

    std::vector<std::string> errors;
};

}  // namespace

extern "C" ssize_t __wrap_sendto(int, const void*, size_t len, int, const sockaddr* to,
                                 socklen_t to_len) {
    if (to == nullptr || to_len != sizeof sent_to)
        std::abort();
    std::memcpy(&sent_to, to, sizeof sent_to);
    return static_cast<ssize_t>(len);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Recorder rif;
    static lwnwr::UdpSocket udp = [] {
        lwnwr::UdpSocket s(rif);
        s.create();
        s.target("127.0.0.9", 9);
        return s;
    }();
    if (size < 2 || !udp.getCreatOK())
        return 0;
    const unsigned short port = static_cast<unsigned short>(data[0] << 8 | data[1]);
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

    udp.send("x");
    const sockaddr_in before = sent_to;
    rif.errors.clear();
    udp.target(text, port);
    udp.send("x");

    in_addr parsed{};
    bool valid = text.find('\0') == std::string::npos && ::inet_aton(text.c_str(), &parsed) != 0;
    if (valid) {
        if (!rif.errors.empty() || sent_to.sin_family != AF_INET ||
            sent_to.sin_addr.s_addr != parsed.s_addr || sent_to.sin_port != htons(port))
            std::abort();
    } else {
        if (rif.errors.size() != 1 ||
            rif.errors[0] !=
                "UdpSocket::target: not an IPv4 address: " + lwnwr::sockutil::quoted(text) ||
            std::memcmp(&sent_to, &before, sizeof sent_to) != 0)
            std::abort();
    }
    return 0;
}
