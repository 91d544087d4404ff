// The channels of a differential visibility's reference: which channels of
// an entry the differential synthesis compares, and so which the file's
// VISREFMAP lists. The synthesis and the writer both take them from here.
#ifndef MIRVO_OIFITS_REFERENCE_CHANNELS_H
#define MIRVO_OIFITS_REFERENCE_CHANNELS_H

#include "mirvo/records.h"

#include <cstddef>

namespace mirvo {

// A channel takes part when it is not flagged and its visibility is not
// blank (a NaN takes part). An entry without visibilities, which a host may
// hand the writer, is judged by its flags alone.
inline bool inReference(const VisTableEntry &entry, int channel) {
    return entry.flag[channel] == 0 &&
           (entry.vis == nullptr || entry.vis[channel].re != BlankValue);
}

// The reference of channel i is every other channel that takes part, when
// i itself does and at least two do; otherwise it has none. `map` receives
// nbWlen x nbWlen values, map[i * nbWlen + j] = 1 when channel j is in the
// reference of channel i. The relation is symmetric, so the matrix reads
// the same in either storage order.
inline void referenceMap(const VisTableEntry &entry, int nbWlen, char *map) {
    int used = 0;
    for (int l = 0; l < nbWlen; ++l)
        used += inReference(entry, l) ? 1 : 0;
    for (int i = 0; i < nbWlen; ++i) {
        const bool hasReference = used >= 2 && inReference(entry, i);
        char *row = map + static_cast<std::size_t>(i) * nbWlen;
        for (int j = 0; j < nbWlen; ++j)
            row[j] = hasReference && j != i && inReference(entry, j) ? 1 : 0;
    }
}

} // namespace mirvo

#endif
