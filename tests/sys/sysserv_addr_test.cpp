// Interface addresses, checked against what iproute2 lists. Runs in a
// network namespace of its own (see CMakeLists.txt) where the test adds a
// veth pair with fixed addresses, so the expectations never depend on the
// machine's own interfaces.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sys/sysserv.h"

namespace {

// The family-only record converts implicitly, so `list.push_back(AF_PACKET)`
// compiles in callers' code.
static_assert(std::is_convertible<unsigned short, vsuc::IPinfo>::value,
              "IPinfo(family) is implicit");

std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        out.append(buf, n);
    }
    pclose(p);
    return out;
}

struct IpAddr {
    std::string family;  // "inet" or "inet6"
    std::string local;
    int ifindex;
};

// Just enough of `ip -j addr` for this test: the link index, then each
// address entry's family and local address, in the order printed.
struct IpListing {
    int links = 0;
    std::vector<IpAddr> addrs;
};

std::string string_after(const std::string& json, size_t pos) {
    size_t end = json.find('"', pos);
    return json.substr(pos, end - pos);
}

IpListing parse_ip_json(const std::string& json) {
    IpListing listing;
    int ifindex = 0;
    const std::string k_index = "\"ifindex\":";
    const std::string k_family = "\"family\":\"";
    const std::string k_local = "\"local\":\"";
    size_t pos = 0;
    for (;;) {
        size_t i = json.find(k_index, pos);
        size_t f = json.find(k_family, pos);
        if (i == std::string::npos && f == std::string::npos) {
            break;
        }
        if (i < f) {
            ifindex = std::stoi(json.substr(i + k_index.size()));
            ++listing.links;
            pos = i + k_index.size();
            continue;
        }
        IpAddr a;
        a.family = string_after(json, f + k_family.size());
        size_t l = json.find(k_local, f);
        a.local = string_after(json, l + k_local.size());
        a.ifindex = ifindex;
        listing.addrs.push_back(a);
        pos = l + k_local.size();
    }
    return listing;
}

// The expected text, written independently of the library: groups as plain
// %x numbers, nothing compressed.
std::string ipv6_text(const unsigned char* b) {
    char buf[64];
    snprintf(buf, sizeof buf, "%x:%x:%x:%x:%x:%x:%x:%x", b[0] << 8 | b[1], b[2] << 8 | b[3],
             b[4] << 8 | b[5], b[6] << 8 | b[7], b[8] << 8 | b[9], b[10] << 8 | b[11],
             b[12] << 8 | b[13], b[14] << 8 | b[15]);
    return buf;
}

class SysServicesAddr : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Link-local addresses are given explicitly (addrgenmode none) so the
        // test knows them; nodad keeps them out of the tentative state.
        const char* setup =
            "ip link add pk0 type veth peer name pk1 && "
            "ip link set dev pk0 addrgenmode none && ip link set dev pk1 addrgenmode none && "
            "ip addr add 10.20.0.5/24 dev pk0 && ip addr add 10.99.1.7/24 dev pk0 && "
            "ip -6 addr add fe80::a:bc:0:1/64 dev pk0 nodad && "
            "ip -6 addr add 2001:db8:0:12::abc/64 dev pk0 nodad && "
            "ip link set pk0 up && ip link set pk1 up";
        setup_status = system(setup);
    }

    void SetUp() override {
        ASSERT_EQ(setup_status, 0) << "could not add the veth pair (not in a network namespace?)";
    }

    static int setup_status;
};

int SysServicesAddr::setup_status = -1;

TEST_F(SysServicesAddr, QueriesAreEmptyBeforeUpdate) {
    vsuc::SysServices sys;
    EXPECT_EQ(sys.get_IPv4_addr(127), "");
    EXPECT_EQ(sys.get_IPv6_addr(0), "");
    EXPECT_TRUE(sys.get_ip_list().empty());
}

TEST_F(SysServicesAddr, KnownAddressesAsText) {
    vsuc::SysServices sys;
    ASSERT_EQ(sys.update_ip(), 1);
    struct V4Case {
        unsigned char first;
        const char* text;
    } v4[] = {
        {127, "127.0.0.1"},
        {10, "10.20.0.5"},  // two 10.x addresses: the one added first
        {11, ""},
        {0, ""},
    };
    for (const V4Case& c : v4) {
        EXPECT_EQ(sys.get_IPv4_addr(c.first), c.text) << "first octet " << unsigned{c.first};
    }
    struct V6Case {
        unsigned short first;
        const char* text;
    } v6[] = {
        {0, "0:0:0:0:0:0:0:1"},
        {0xfe80, "fe80:0:0:0:a:bc:0:1"},
        {0x2001, "2001:db8:0:12:0:0:0:abc"},
        {0xfe81, ""},
        {0x2002, ""},
    };
    for (const V6Case& c : v6) {
        EXPECT_EQ(sys.get_IPv6_addr(c.first), c.text) << std::hex << "first group " << c.first;
    }
}

TEST_F(SysServicesAddr, ListMatchesIpCommand) {
    IpListing ip = parse_ip_json(run("ip -j addr"));
    ASSERT_GE(ip.links, 3);  // lo and the veth pair
    ASSERT_GE(ip.addrs.size(), 6u);

    vsuc::SysServices sys;
    ASSERT_EQ(sys.update_ip(), 1);
    std::vector<std::string> got_v4, got_v6, want_v4, want_v6;
    std::vector<unsigned> got_scope, want_scope;
    int packet = 0;
    for (const vsuc::IPinfo& rec : sys.get_ip_list()) {
        if (rec.family == AF_PACKET) {
            ++packet;
        } else if (rec.family == AF_INET) {
            in_addr a;
            a.s_addr = htonl(rec.ipv4_addr);
            got_v4.push_back(inet_ntoa(a));
            EXPECT_EQ(rec.ipv4_bytes[0], rec.ipv4_addr >> 24);
            EXPECT_EQ(rec.ipv4_bytes[3], rec.ipv4_addr & 255);
        } else if (rec.family == AF_INET6) {
            got_v6.push_back(ipv6_text(rec.ipv6_addr));
            got_scope.push_back(rec.ipv6_scope);
        }
    }
    for (const IpAddr& a : ip.addrs) {
        if (a.family == "inet") {
            want_v4.push_back(a.local);
        } else if (a.family == "inet6") {
            unsigned char b[16];
            ASSERT_EQ(inet_pton(AF_INET6, a.local.c_str(), b), 1) << a.local;
            want_v6.push_back(ipv6_text(b));
            // Only link-local addresses carry the interface as scope.
            want_scope.push_back(b[0] == 0xfe && (b[1] & 0xc0) == 0x80 ? a.ifindex : 0);
        }
    }
    EXPECT_EQ(packet, ip.links);
    EXPECT_EQ(got_v4, want_v4);
    EXPECT_EQ(got_v6, want_v6);
    EXPECT_EQ(got_scope, want_scope);

    // Each query gives the first address of its network in listing order.
    for (const std::string& text : want_v4) {
        unsigned char first = static_cast<unsigned char>(std::stoi(text));
        for (const std::string& w : want_v4) {
            if (static_cast<unsigned char>(std::stoi(w)) == first) {
                EXPECT_EQ(sys.get_IPv4_addr(first), w);
                break;
            }
        }
    }
    for (const std::string& text : want_v6) {
        unsigned short first = static_cast<unsigned short>(std::stoul(text, nullptr, 16));
        for (const std::string& w : want_v6) {
            if (std::stoul(w, nullptr, 16) == first) {
                EXPECT_EQ(sys.get_IPv6_addr(first), w);
                break;
            }
        }
    }
}

// getifaddrs needs a netlink socket; with no descriptor left it fails, and
// the list of an earlier success must not survive that.
// Records are copied whole into the list callers read: the fields a
// constructor does not name are zero, never what the memory held before.
TEST(IPinfoRecord, FieldsNotNamedByTheConstructorAreZero) {
    unsigned char v6[16];
    unsigned char v4[4] = {10, 0, 0, 1};
    std::memset(v6, 0x11, sizeof v6);
    const std::vector<
        std::pair<const char*, vsuc::IPinfo (*)(void*, unsigned char*, unsigned char*)>>
        makers = {
            {"family only",
             [](void* at, unsigned char*, unsigned char*) { return *new (at) vsuc::IPinfo(17); }},
            {"IPv6", [](void* at, unsigned char* a6,
                        unsigned char*) { return *new (at) vsuc::IPinfo(AF_INET6, a6, 5u); }},
            {"IPv4",
             [](void* at, unsigned char*, unsigned char* a4) {
                 return *new (at) vsuc::IPinfo(AF_INET, 0x0a000001u, a4);
             }},
        };
    for (const auto& m : makers) {
        SCOPED_TRACE(m.first);
        alignas(vsuc::IPinfo) unsigned char storage[sizeof(vsuc::IPinfo)];
        std::memset(storage, 0xa5, sizeof storage);
        const vsuc::IPinfo r = m.second(storage, v6, v4);
        const bool v6rec = r.family == AF_INET6;
        const bool v4rec = r.family == AF_INET;
        for (size_t i = 0; i < sizeof r.ipv6_addr; ++i)
            EXPECT_EQ(r.ipv6_addr[i], v6rec ? 0x11 : 0) << "ipv6_addr[" << i << "]";
        EXPECT_EQ(r.ipv6_scope, v6rec ? 5u : 0u);
        EXPECT_EQ(r.ipv4_addr, v4rec ? 0x0a000001u : 0u);
        for (size_t i = 0; i < sizeof r.ipv4_bytes; ++i)
            EXPECT_EQ(r.ipv4_bytes[i], v4rec ? v4[i] : 0) << "ipv4_bytes[" << i << "]";
    }
}

TEST_F(SysServicesAddr, FailedUpdateEmptiesList) {
    vsuc::SysServices sys;
    ASSERT_EQ(sys.update_ip(), 1);
    ASSERT_EQ(sys.get_IPv4_addr(127), "127.0.0.1");

    int lowest_free = open("/dev/null", O_RDONLY);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    int result = sys.update_ip();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_EQ(result, 0);
    EXPECT_TRUE(sys.get_ip_list().empty());
    EXPECT_EQ(sys.get_IPv4_addr(127), "");
    EXPECT_EQ(sys.get_IPv6_addr(0), "");

    EXPECT_EQ(sys.update_ip(), 1);  // and a later success fills it again
    EXPECT_EQ(sys.get_IPv4_addr(127), "127.0.0.1");
}

}  // namespace
