// Host services for programs on the board: the addresses of the network
// interfaces as text, the interrupt signal for another process, and halting
// or switching off the machine.
//
// Example:
//   vsuc::SysServices sys;
//   if (sys.update_ip()) {
//       std::string lan = sys.get_IPv4_addr(192);     // "192.168.1.20" or ""
//       std::string ll = sys.get_IPv6_addr(0xfe80);   // "fe80:0:0:0:ba27:..."
//   }
//
// Calling order: update_ip() fills the address list; the two queries read
// only that list, so call update_ip() again whenever the addresses may have
// changed. Nothing is reported: update_ip() returns 0 when the interface list
// could not be read (the list is then empty), a query returns an empty text
// when no address matches, and send_SIGINT() returns 0 only when it refused
// the process id.
//
// Threads: nothing is locked. update_ip() rebuilds the list in place, so on
// one object it must not run alongside a query or another update_ip().
// send_SIGINT(), sys_reboot() and sys_poweroff() touch no member and may be
// called from any thread.
#ifndef PERCHKIT_SYS_SYSSERV_H
#define PERCHKIT_SYS_SYSSERV_H

#include <deque>
#include <string>

namespace vsuc {

// One address of one interface. Each constructor sets the fields it names
// and zeroes the others; readers test `family` before looking at anything
// else.
struct IPinfo {
    // Any family other than IPv4 and IPv6 (AF_PACKET link-layer entries).
    IPinfo(unsigned short fam);
    // IPv6: `addr` points at the 16 address bytes in network order.
    IPinfo(unsigned short fam, unsigned char* addr, unsigned int scope);
    // IPv4: `addr` in host byte order, `bytes` the four octets, first dotted
    // octet first.
    IPinfo(unsigned short fam, unsigned int addr, unsigned char* bytes);

    unsigned short family;
    unsigned char ipv6_addr[16];
    unsigned int ipv6_scope;
    unsigned int ipv4_addr;
    unsigned char ipv4_bytes[4];
};

class SysServices {
  public:
    SysServices() noexcept : reserved(0) {}

    // Rebuilds the address list, one record per entry of the system's
    // interface list that has an address, in the system's order. Returns 1,
    // or 0 with the list empty when the interface list could not be read.
    int update_ip() noexcept;

    // Dotted-decimal text of the first IPv4 address whose first octet is
    // `first_octet`, or an empty text.
    std::string get_IPv4_addr(unsigned char first_octet) const;
    // Eight lower-case hexadecimal groups without leading zeros, zero runs
    // written out ("fe80:0:0:0:ba27:ebff:fe12:3456"), of the first IPv6
    // address whose first group is `first_group`; or an empty text.
    std::string get_IPv6_addr(unsigned short first_group) const;

    // Sends SIGINT to `pid` and returns 1 whether or not kill() succeeded.
    // A pid of 0 or below would reach a whole process group or every process
    // on the machine: it is refused, nothing is sent and the result is 0.
    int send_SIGINT(int pid) noexcept;

    // Flush file systems, then halt (RB_HALT_SYSTEM) or switch off
    // (RB_POWER_OFF). Without the privilege to do so they return silently.
    void sys_reboot() noexcept;
    void sys_poweroff() noexcept;

    // The records of the latest update_ip(), for callers that want more than
    // the first match.
    const std::deque<IPinfo>& get_ip_list() const noexcept { return ip_list; }

  private:
    [[maybe_unused]] unsigned long reserved;  // one machine word kept for layout compatibility
    std::deque<IPinfo> ip_list;
};

}  // namespace vsuc

#endif  // PERCHKIT_SYS_SYSSERV_H
