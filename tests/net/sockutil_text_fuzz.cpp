// libFuzzer target: the checks of host and port texts against models built
// on what the resolver itself does with a text. A port text that strtoul
// takes whole as a number is read as that number modulo 65536, so it must be
// refused unless it is 0-65535 without a minus sign; "*" is no port to the
// resolver; any other non-empty text without a zero byte is a service name
// and passes. A host text is refused for a zero byte or "*". A refused text is
// quoted with each zero byte as \0 and nothing cut.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/sockutil.h"

namespace {

bool port_refused_by_model(const std::string& port) {
    if (port.empty() || port.find('\0') != std::string::npos || port == "*")
        return true;
    const char* text = port.c_str();
    char* end = nullptr;
    errno = 0;
    unsigned long value = std::strtoul(text, &end, 10);
    bool whole_number = end != text && *end == '\0';
    if (!whole_number)
        return false;
    bool minus = port.find('-') != std::string::npos;
    return minus || errno == ERANGE || value > 65535;
}

// "*" is no host to the resolver, and a zero byte would cut the text short.
bool host_refused_by_model(const std::string& host) {
    return host.find('\0') != std::string::npos || host == "*";
}

std::string quoted_by_model(const std::string& text) {
    std::string out = "\"";
    for (char c : text)
        out += c == '\0' ? std::string("\\0") : std::string(1, c);
    return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    namespace su = lwnwr::sockutil;
    if ((su::port_text_fault(text) != nullptr) != port_refused_by_model(text))
        std::abort();
    if ((su::host_text_fault(text) != nullptr) != host_refused_by_model(text))
        std::abort();
    if (su::holds_nul(text) != (text.find('\0') != std::string::npos))
        std::abort();
    if (su::quoted(text) != quoted_by_model(text))
        std::abort();
    return 0;
}
