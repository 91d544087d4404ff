// What every part of the reader shares about the file it reads: its error,
// CFITSIO's status as text, the handle that closes the file, and the bytes
// behind it.
#ifndef MIRVO_READ_FITS_FILE_H
#define MIRVO_READ_FITS_FILE_H

#include <fitsio.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace mirvo::oifits::reading {

// Its message is always one line: control characters that a damaged file
// brings into it (in a name, say) are shown as '?'.
class ReadError : public std::runtime_error {
  public:
    explicit ReadError(std::string message) : std::runtime_error(oneLine(std::move(message))) {}

  private:
    static std::string oneLine(std::string text) {
        for (char &c : text)
            if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
        return text;
    }
};

inline std::string fitsText(int status) {
    char text[FLEN_STATUS] = {};
    fits_get_errstatus(status, text);
    fits_clear_errmsg();
    return text;
}

inline std::string trimmed(const char *text) {
    std::string s(text);
    const auto first = s.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

struct FitsCloser {
    void operator()(fitsfile *file) const {
        int status = 0;
        fits_close_file(file, &status);
    }
};
using FitsHandle = std::unique_ptr<fitsfile, FitsCloser>;

// The bytes behind the open file: its size, a way to look at a few of them,
// so that a truncated file is told apart from a damaged one, and a way to
// copy a table's rows straight out of it. readAt copies exactly `count`
// bytes from `offset` into `into`, or returns false (the file ends first or
// cannot be read); it may be called from several threads at once.
struct Source {
    std::string name;
    long long size = 0;
    std::function<std::string(long long offset, std::size_t count)> peek;
    std::function<bool(long long offset, std::size_t count, void *into)> readAt;
};

} // namespace mirvo::oifits::reading

#endif
