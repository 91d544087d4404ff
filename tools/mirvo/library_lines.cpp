#include "library_lines.h"

#include "noise/messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace mirvo::cli {
namespace {

// A list-directed value: a number, or T or F for a logical.
bool bareValue(const std::string &token) {
    if (token == "T" || token == "F") return true;
    char *end = nullptr;
    std::strtod(token.c_str(), &end);
    return !token.empty() && end == token.c_str() + token.size();
}

void writeAll(int fd, const std::string &text) {
    const char *p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0) return; // the output is gone: nothing better to do with the lines
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

} // namespace

std::string labelLibraryLine(const std::string &line, std::size_t &next) {
    std::istringstream in(line);
    std::vector<std::string> tokens{std::istream_iterator<std::string>(in),
                                    std::istream_iterator<std::string>()};
    const noise::EchoLine &expected = noise::setUpEchoLines[next];
    if (tokens.size() != expected.count) return line;
    for (const std::string &t : tokens)
        if (!bareValue(t)) return line;
    std::string labelled = " ";
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        const noise::EchoItem &item = expected.items[k];
        labelled += std::string(k ? ", " : "") + item.name + " " + tokens[k] +
                    (*item.unit ? std::string(" ") + item.unit : std::string());
    }
    next = (next + 1) % std::size(noise::setUpEchoLines);
    return labelled;
}

LabelledLibraryLines::LabelledLibraryLines(bool on) {
    if (!on) return;
    int ends[2];
    std::fflush(stdout);
    output_ = ::dup(STDOUT_FILENO);
    if (output_ < 0 || ::pipe(ends) != 0) {
        // Without a pipe the lines go out unlabelled, as the library wrote them.
        if (output_ >= 0) ::close(output_);
        output_ = -1;
        return;
    }
    ::dup2(ends[1], STDOUT_FILENO);
    ::close(ends[1]);
    pipe_ = ends[0];
    reader_ = std::thread([this] {
        std::size_t next = 0;
        std::string pending;
        char chunk[4096];
        for (ssize_t n; (n = ::read(pipe_, chunk, sizeof chunk)) > 0;) {
            pending.append(chunk, static_cast<std::size_t>(n));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                writeAll(output_, labelLibraryLine(pending.substr(0, end), next) + "\n");
                pending.erase(0, end + 1);
            }
        }
        if (!pending.empty()) writeAll(output_, labelLibraryLine(pending, next));
    });
}

LabelledLibraryLines::~LabelledLibraryLines() {
    if (output_ < 0) return;
    // Standard output back in place closes the pipe's last writing end: the
    // reader sees its end and has written every line before it is joined.
    std::fflush(stdout);
    ::dup2(output_, STDOUT_FILENO);
    reader_.join();
    ::close(pipe_);
    ::close(output_);
}

} // namespace mirvo::cli
