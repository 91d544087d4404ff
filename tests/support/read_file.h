// Reading a file that a test expects to be good: the reader's Result
// unwrapped, a fault thrown with the reader's message, which the test then
// reports as its failure.
#ifndef MIRVO_TESTS_READ_FILE_H
#define MIRVO_TESTS_READ_FILE_H

#include "read/oifits_read.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

namespace mirvo::testing {

inline oifits::OiFits unwrap(Result<oifits::OiFits> read) {
    if (!read) throw std::runtime_error(read.message());
    return std::move(*read);
}

inline oifits::OiFits readGood(const std::string &path) {
    return unwrap(oifits::read(path));
}

inline oifits::OiFits readGood(const std::string &name, const void *data, std::size_t size) {
    return unwrap(oifits::read(name, data, size));
}

// The reader's one-line message, or "(no error)" when the file reads.
inline std::string readFault(const Result<oifits::OiFits> &read) {
    return read ? "(no error)" : read.message();
}

} // namespace mirvo::testing

#endif
