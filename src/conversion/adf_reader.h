// Library-internal face of the Array Description File reader, for tests and
// fuzzers that compile the library's sources into themselves.
#ifndef MIRVO_ADF_READER_H
#define MIRVO_ADF_READER_H

#include "mirvo/records.h"

namespace mirvo {

// Reads the file at `adfPath` into `array` exactly as a conversion does:
// one station per piece of at most 255 bytes, the name from its first four
// bytes, X Y Z from its fifth. A file that cannot be opened is warned about
// on standard error and leaves `array` as it was. Returns false only when
// memory ran out; `array` then holds nothing of the file.
bool readArrayDescriptionFile(const char *adfPath, const char *arrayName, const double *centre,
                              OiArray &array);

} // namespace mirvo

#endif
