#include "report/report.h"

#include <string.h>

#include <iostream>

namespace rpti {

// The stream state is deliberately not examined: a reporter that cannot
// write has nowhere to report that to.

namespace {

// The line the three insertions prefix, text and std::endl would write: a
// pending width() pads the prefix alone, with the fill character, on the
// side the adjustment asks for. False when there is no memory for it.
bool compose(const std::ostream& out, const char* prefix, const std::string& text,
             std::string* line) noexcept {
    try {
        const std::streamsize plen = static_cast<std::streamsize>(strlen(prefix));
        const std::streamsize width = out.width();
        const size_t pad = width > plen ? static_cast<size_t>(width - plen) : 0;
        line->reserve(pad + static_cast<size_t>(plen) + text.size() + 1);
        if (pad == 0) {
            // The usual case reads no more of the stream's state: its fill
            // character is set on first reading, a write that two threads
            // reporting at once would race on.
            line->append(prefix);
        } else if ((out.flags() & std::ios_base::adjustfield) == std::ios_base::left) {
            line->append(prefix);
            line->append(pad, out.fill());
        } else {
            line->append(pad, out.fill());
            line->append(prefix);
        }
        line->append(text);
        line->push_back('\n');
        return true;
    } catch (...) {
        return false;
    }
}

// One insertion per line: the standard streams write each insertion whole
// (through stdio, which locks the stream for it), so a line of another
// thread never lands inside this one. Without memory for the whole line it
// goes out in the three insertions, which need none. Either way is chosen
// before a byte is written, so no line is ever written twice.
//
// A stream with exceptions enabled has them masked for the write, so that a
// failure leaves its state as on any other stream (a throwing flush in a
// unit-buffered stream's sentry would otherwise end the process); restoring
// the mask then throws, and that is dropped: the state tells the caller.
// Only the tied stream's flush can still throw, and it is not retried.
void write_line(std::ostream& out, const char* prefix, const std::string& text) noexcept {
    std::string line;
    const bool whole = compose(out, prefix, text, &line);
    const std::ios_base::iostate mask = out.exceptions();
    if (mask != std::ios_base::goodbit)
        out.exceptions(std::ios_base::goodbit);
    try {
        if (!whole) {
            out << prefix << text << std::endl;
        } else {
            // The padding is in the line; a failed stream writes nothing and
            // keeps its width, as the three insertions did.
            if (out.width() != 0 && out.good())
                out.width(0);
            out << line << std::flush;
        }
    } catch (...) {
    }
    if (mask != std::ios_base::goodbit) {
        try {
            out.exceptions(mask);
        } catch (...) {
        }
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
