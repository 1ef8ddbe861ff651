// The command line of a demonstration program. Each runs one fixed scenario
// and takes no arguments; -h or --help asks for its usage:
//
//   int main(int argc, char** argv) {
//       demos::take_no_arguments(argc, argv, "wrenprobe", "receive UDP ...");
//       ...
//
// The usage names the program, says in one line what it does (the NAME line
// of its manual page, docs/man/<name>.1) and gives perchkit's version.
#ifndef PERCHKIT_DEMOS_USAGE_H
#define PERCHKIT_DEMOS_USAGE_H

#include <string>

namespace demos {

// Returns when there are no arguments. -h or --help: the usage on standard
// output, exit status 0. Anything else: the argument and the usage on
// standard error, exit status 2.
void take_no_arguments(int argc, char** argv, const char* name, const char* summary);

// One line to standard output, written in one insertion so that the lines
// of two threads never mix. Without memory for a copy of the line with its
// newline, the two go out in two insertions instead.
void print_line(const std::string& line);

}  // namespace demos

#endif  // PERCHKIT_DEMOS_USAGE_H
