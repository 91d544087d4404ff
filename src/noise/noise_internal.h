// Library-internal face of the noise model, for the conversion driver.
#ifndef MIRVO_NOISE_INTERNAL_H
#define MIRVO_NOISE_INTERNAL_H

namespace mirvo {

// Prepares the noise model for a conversion with `nbTelescopes` telescopes,
// as init_parameters_ does. Returns false when the set-up was refused (the
// wavelength lies in no photometric band); the parameters are then left as
// they were and the noise routines must not be used.
bool initParameters(int nbTelescopes);

} // namespace mirvo

#endif
