// Splits one line of a simple command or configuration file into words.
//
// Words are separated by blanks (0x20) and horizontal tabs (0x09) only; any
// run of them counts as one separator, and leading or trailing ones yield
// no empty words. Every other byte, newline and carriage return included,
// belongs to a word.
//
// Example:
//   std::deque<std::string> words;
//   stut::white_parser(words, "set\t  rate 25\n");  // "set", "rate", "25\n"
//
// The words are appended at the back of `words`; what the queue held before
// stays in front, and the first word of a call always starts a new element.
// Calls on different queues are independent and may run in parallel. There
// is no error result; running out of memory ends the program.
#ifndef PERCHKIT_TEXT_WHITE_PARSER_H
#define PERCHKIT_TEXT_WHITE_PARSER_H

#include <deque>
#include <string>

namespace stut {

void white_parser(std::deque<std::string>& words, const std::string& line) noexcept;

}  // namespace stut

#endif  // PERCHKIT_TEXT_WHITE_PARSER_H
