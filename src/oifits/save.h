// Saving whole records: what mirvoSaveOiFile does, with the channels in
// metres when the caller holds them so.
#ifndef MIRVO_OIFITS_SAVE_H
#define MIRVO_OIFITS_SAVE_H

#include "mirvo/records.h"
#include "oifits/channel_metres.h"

namespace mirvo {

CompletionStatus saveOiFile(const char *path, OiArray *array, OiTarget *target,
                            Photometry *photometry, Vis *vis, Vis2 *vis2, Vis3 *vis3,
                            Wavelength *wave, Piston *piston, ChannelMetres exact, char *errMsg);

} // namespace mirvo

#endif
