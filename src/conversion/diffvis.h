// The differential-visibility synthesis of a run of entries, for the sliced
// conversion, which computes a slice without the whole record's working
// tables that mirvoFakeZircaDiffVis allocates.
#ifndef MIRVO_CONVERSION_DIFFVIS_H
#define MIRVO_CONVERSION_DIFFVIS_H

#include "mirvo/records.h"

namespace mirvo {
namespace diffvis {

// The differential visibilities of the entries table[0 .. count - 1], with
// no piston, in `parts` parts computed at the same time. Entries are
// independent, so the results do not depend on the parts.
void synthesizeEntries(VisTableEntry *table, int count, int nbWlen, const double *wlen, int parts);

} // namespace diffvis
} // namespace mirvo

#endif
