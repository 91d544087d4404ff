// Small text helpers shared by the readers' messages.
#ifndef MIRVO_APP_TEXT_H
#define MIRVO_APP_TEXT_H

#include <string>
#include <string_view>

namespace mirvo::app {

// Shortest round-trip-ish form for messages: "%.10g".
std::string formatNumber(double value);
// 'text', with control characters shown as \n, \t or \xNN so that every
// message stays on one line.
std::string quoteText(std::string_view text);
std::string trim(std::string_view text);
// Text read from a file, for a report: valid UTF-8 is kept, and a byte that
// is not (a header byte 0xE8, say), or a control character, is shown as
// \xNN. The result is valid UTF-8 on one line.
std::string printable(std::string_view text);

} // namespace mirvo::app

#endif
