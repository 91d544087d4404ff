// A plain cell-by-cell OIFITS writer: one CFITSIO call per cell, rows in
// order, columns in order within a row. Tests compare the library's files
// with its output byte for byte, and the writer benchmark times it.
#ifndef MIRVO_TESTS_WRITER_REFERENCE_H
#define MIRVO_TESTS_WRITER_REFERENCE_H

#include "mirvo/records.h"

namespace reference {

// Writes a new file at `path` (which must not exist) with `date` as the DATE
// value of the primary header. Returns the CFITSIO status, 0 on success.
int saveCellByCell(const char *path, const char *date, OiArray *array, OiTarget *target,
                   Photometry *photometry, Vis *vis, Vis2 *vis2, Vis3 *vis3, Wavelength *wave,
                   Piston *piston);

} // namespace reference

#endif
