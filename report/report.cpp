#include "report/report.h"

#include <string.h>

#include <iostream>

namespace rpti {

// The stream state is deliberately not examined: a reporter that cannot
// write has nowhere to report that to.

void SimpleRif::rptinfo(const std::string& text) noexcept {
    std::cout << "Info.: " << text << std::endl;
}

void SimpleRif::rpterror(const std::string& text) noexcept {
    std::cerr << "Error: " << text << std::endl;
}

void SimpleRif::rptfatal(const std::string& text) noexcept {
    std::cerr << "Fatal: " << text << std::endl;
}

std::string rptstrerror(int errnum) {
    char buf[1024];
    // GNU strerror_r: the result may point into buf or to a static text.
    const char* text = strerror_r(errnum, buf, sizeof buf);
    return std::string(text);
}

}  // namespace rpti
