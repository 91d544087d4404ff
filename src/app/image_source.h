// Model images as source components of an observation: the [[source]]
// tables of kind "image", and their visibilities added to a UV table.
#ifndef MIRVO_APP_IMAGE_SOURCE_H
#define MIRVO_APP_IMAGE_SOURCE_H

#include "app/observation.h"
#include "app/result.h"
#include "app/toml_reader.h"
#include "app/uvtable.h"

#include <array>
#include <vector>

namespace mirvo::app {

// The kind name that makes a [[source]] table an image.
inline constexpr const char *imageKindName = "image";

// A [[source]] table whose kind is "image"; anything else is read as an
// analytic component, which reports a missing or unknown kind.
bool isImageTable(const toml::node &node);

// One [[source]] table of kind "image": file (relative to the observation
// file), flux, x, y, pixel_scale, transform. `number` counts the components
// from 1 for messages ("source[2].file"); readNumber reads x (position 0),
// y (1), flux (2) and pixel_scale (3) as it reads the analytic components'.
ImageComponent readImageComponent(const Reader &r, const toml::node &node, std::size_t number,
                                  const std::string &observationPath,
                                  const ComponentNumberReader &readNumber);

// Reads every image of the observation and adds its visibility, times its
// flux and the phase of its offset, to every cell of the table, which holds
// the analytic components' sum. Row k has the baseline uvMetres[k] (u, v in
// metres); channel c lies at channelWavelength(observation, c).
//
// A cube's flux differs from channel to channel (flux times the plane's
// total over the mean total). Each channel is then scaled so that its
// visibility at zero spacing is the sum of the fluxes as given, as it is
// for analytic components: an instrument measures visibilities relative to
// the total flux of every channel, and a line brightens the cube against the
// other components without pushing |V| above that sum. The table's
// spectrum receives every channel's flux, images or not.
Status addImageSources(const Observation &observation,
                       const std::vector<std::array<double, 2>> &uvMetres, UvTable &table);

} // namespace mirvo::app

#endif
