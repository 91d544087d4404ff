// Walking a FITS file's headers: moving from HDU to HDU with truncation
// told apart from damage, and every header card checked before CFITSIO
// parses it.
#ifndef MIRVO_READ_HEADERS_H
#define MIRVO_READ_HEADERS_H

#include "read/fits_file.h"

#include <fitsio.h>

#include <string>

namespace mirvo::oifits::reading {

// The current HDU's EXTNAME, trimmed; empty when it has none.
std::string extnameOf(fitsfile *file);

// Moves to HDU `number`; false past the last HDU. A header cut short by the
// end of the file is reported as truncation.
bool moveTo(fitsfile *file, const Source &source, int number, long long previousEnd);

// Where the current HDU's data end, in bytes from the file's start.
long long hduEnd(fitsfile *file);

// Checks every header card before CFITSIO parses it (printable ASCII, no
// unquoted value of 70 characters), following the headers by the sizes
// they give; throws ReadError naming the header and card, or the
// truncation.
void checkHeaders(const Source &source);

} // namespace mirvo::oifits::reading

#endif
