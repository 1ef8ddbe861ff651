#include "report/report.h"

#include <string.h>

#include <iostream>

namespace rpti {

// The stream state is deliberately not examined: a reporter that cannot
// write has nowhere to report that to.

namespace {

// One insertion per line: the standard streams write each insertion whole
// (through stdio, which locks the stream for it), so a line of another
// thread never lands inside this one. Without memory for the whole line it
// goes out in pieces.
void write_line(std::ostream& out, const char* prefix, const std::string& text) noexcept {
    try {
        out << (prefix + text + '\n') << std::flush;
    } catch (...) {
        out << prefix << text << std::endl;
    }
}

}  // namespace

void SimpleRif::rptinfo(const std::string& text) noexcept {
    write_line(std::cout, "Info.: ", text);
}

void SimpleRif::rpterror(const std::string& text) noexcept {
    write_line(std::cerr, "Error: ", text);
}

void SimpleRif::rptfatal(const std::string& text) noexcept {
    write_line(std::cerr, "Fatal: ", text);
}

std::string rptstrerror(int errnum) {
    char buf[1024];
    // GNU strerror_r: the result may point into buf or to a static text.
    const char* text = strerror_r(errnum, buf, sizeof buf);
    return std::string(text);
}

}  // namespace rpti
