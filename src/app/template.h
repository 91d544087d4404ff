// The observation file that `mirvo new` writes: complete, with every key
// explained, runnable as it is, with the four-station array it refers to.
#ifndef MIRVO_APP_TEMPLATE_H
#define MIRVO_APP_TEMPLATE_H

#include "app/observation.h"

#include <string>
#include <vector>

namespace mirvo::app {

// `adfName` is the array file's name as the observation refers to it
// (beside the observation file), `noiseDefaults` every noise parameter
// with the value the noise model starts from, in the order of
// noiseParameters().
std::string observationTemplate(const std::string &observationName, const std::string &adfName,
                                const std::vector<NoiseSetting> &noiseDefaults);

// The four-station array of the template.
std::string templateArray();

} // namespace mirvo::app

#endif
