// Channels given in metres, as OI_WAVELENGTH holds them.
#ifndef MIRVO_OIFITS_CHANNEL_METRES_H
#define MIRVO_OIFITS_CHANNEL_METRES_H

namespace mirvo {

// EFF_WAVE and EFF_BAND of every channel in metres, one value per channel of
// the wavelength record each, written to the file as they are. Null: the
// wavelength record's nanometres are converted instead.
struct ChannelMetres {
    const float *effWave = nullptr;
    const float *effBand = nullptr;
};

} // namespace mirvo

#endif
