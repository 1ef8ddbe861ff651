/*
 * Reads the host's interface addresses into a list of IPinfo records and formats the first
 * matching IPv4 or IPv6 address as text; it also wraps kill() and reboot(). update_ip() fills
 * ip_list through record_of(), and the two queries read only that list, so they reflect the
 * addresses as of the latest update_ip().
 */
#include "sys/sysserv.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/reboot.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ios>
#include <sstream>

namespace vsuc {

// Every field is set: records are copied whole into the list callers read.
IPinfo::IPinfo(unsigned short fam)
    : family(fam), ipv6_addr{}, ipv6_scope(0), ipv4_addr(0), ipv4_bytes{} {}

IPinfo::IPinfo(unsigned short fam, unsigned char* addr, unsigned int scope)
    : family(fam), ipv6_addr{}, ipv6_scope(scope), ipv4_addr(0), ipv4_bytes{} {
    std::memcpy(ipv6_addr, addr, sizeof ipv6_addr);
}

IPinfo::IPinfo(unsigned short fam, unsigned int addr, unsigned char* bytes)
    : family(fam), ipv6_addr{}, ipv6_scope(0), ipv4_addr(addr), ipv4_bytes{} {
    std::memcpy(ipv4_bytes, bytes, sizeof ipv4_bytes);
}

namespace {

// The address is copied into a struct of its own family rather than read through a cast pointer;
// any other family keeps only its family number.
IPinfo record_of(const sockaddr* sa) {
    if (sa->sa_family == AF_INET) {
        sockaddr_in sin;
        std::memcpy(&sin, sa, sizeof sin);
        unsigned int a = ntohl(sin.sin_addr.s_addr);
        unsigned char octets[4] = {
            static_cast<unsigned char>(a >> 24), static_cast<unsigned char>((a >> 16) & 255),
            static_cast<unsigned char>((a >> 8) & 255), static_cast<unsigned char>(a & 255)};
        return IPinfo(AF_INET, a, octets);
    }
    if (sa->sa_family == AF_INET6) {
        sockaddr_in6 sin6;
        std::memcpy(&sin6, sa, sizeof sin6);
        return IPinfo(AF_INET6, sin6.sin6_addr.s6_addr, sin6.sin6_scope_id);
    }
    return IPinfo(sa->sa_family);
}

}  // namespace

int SysServices::update_ip() noexcept {
    // Emptied first, so a failed read leaves no stale addresses behind.
    ip_list.clear();
    ifaddrs* head = nullptr;
    // On failure there is nothing to free, and the list was already emptied above.
    if (getifaddrs(&head) == -1) {
        return 0;
    }
    for (const ifaddrs* ifa = head; ifa != nullptr; ifa = ifa->ifa_next) {
        if (ifa->ifa_addr == nullptr) {
            continue;
        }
        ip_list.push_back(record_of(ifa->ifa_addr));
    }
    // Safe to free here because each record holds its own copy of the address bytes.
    freeifaddrs(head);
    return 1;
}

std::string SysServices::get_IPv4_addr(unsigned char first_octet) const {
    std::ostringstream text(std::ios_base::out);
    for (const IPinfo& rec : ip_list) {
        if (rec.family == AF_INET && rec.ipv4_bytes[0] == first_octet) {
            // Widened to unsigned so each octet prints as a number, not as a character.
            text << unsigned{rec.ipv4_bytes[0]} << '.' << unsigned{rec.ipv4_bytes[1]} << '.'
                 << unsigned{rec.ipv4_bytes[2]} << '.' << unsigned{rec.ipv4_bytes[3]};
            break;
        }
    }
    return text.str();
}

std::string SysServices::get_IPv6_addr(unsigned short first_group) const {
    std::ostringstream text(std::ios_base::out);
    for (const IPinfo& rec : ip_list) {
        // The first group is built from the first two bytes in network order: 0xfe and 0x80 give
        // 0xfe * 256 + 0x80 = 0xfe80.
        if (rec.family != AF_INET6 || rec.ipv6_addr[0] * 256u + rec.ipv6_addr[1] != first_group) {
            continue;
        }
        // Hex stays set for all eight groups, and a group of zero prints as "0".
        text << std::hex;
        for (size_t k = 0; k < 8; ++k) {
            if (k > 0) {
                text << ':';
            }
            text << rec.ipv6_addr[2 * k] * 256u + rec.ipv6_addr[2 * k + 1];
        }
        break;
    }
    return text.str();
}

int SysServices::send_SIGINT(int pid) noexcept {
    if (pid <= 0) {
        return 0;
    }
    // The outcome is deliberately not examined: a process that has already
    // gone is as good as one that took the signal.
    (void)kill(pid, SIGINT);
    return 1;
}

void SysServices::sys_reboot() noexcept {
    // reboot() does not flush file system buffers itself, so they are written out first.
    sync();
    (void)reboot(RB_HALT_SYSTEM);
}

void SysServices::sys_poweroff() noexcept {
    sync();
    (void)reboot(RB_POWER_OFF);
}

}  // namespace vsuc
