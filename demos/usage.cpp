#include "demos/usage.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "perchkit/version.h"

namespace demos {

namespace {

void print_usage(std::ostream& out, const char* name, const char* summary) {
    out << "usage: " << name << " [-h | --help]\n"
        << name << " - " << summary << "\n"
        << "Takes no other arguments: runs its fixed scenario (see " << name << "(1)).\n"
        << "perchkit " << PERCHKIT_VERSION_STRING << "\n";
}

}  // namespace

void take_no_arguments(int argc, char** argv, const char* name, const char* summary) {
    if (argc < 2)
        return;
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        print_usage(std::cout, name, summary);
        std::exit(0);  // NOLINT(concurrency-mt-unsafe): start, before any thread
    }
    std::cerr << name << ": unknown argument \"" << argv[1] << "\"\n";
    print_usage(std::cerr, name, summary);
    std::exit(2);  // NOLINT(concurrency-mt-unsafe): start, before any thread
}

void print_line(const std::string& line) {
    std::string whole;
    try {
        whole = line + '\n';
    } catch (...) {
        // No memory for the copy: the line and its newline go out apart,
        // chosen before a byte is written, so the line is never doubled.
        std::cout << line << std::endl;
        return;
    }
    std::cout << whole << std::flush;
}

}  // namespace demos
