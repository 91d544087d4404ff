// The parts of the compiled module, each adding its functions.
#ifndef MIRVO_PYTHON_BINDINGS_H
#define MIRVO_PYTHON_BINDINGS_H

#include "fit/fit.h"
#include "read/oifits_read.h"

#include <nlohmann/json.hpp>

#include <pybind11/pybind11.h>
#include <string>
#include <vector>

namespace mirvo::python {

// An OIFITS file read whole, the reader's fault as a Failure; called
// within a LibraryCall.
oifits::OiFits readOifitsFile(const std::string &path);

// mirvo.read's half: an OIFITS file's tables as dicts of numpy arrays.
// The fitted components as dicts of a model file's keys, for mirvo.Model.
pybind11::list components(const fit::Model &model);

// A JSON value as Python's: objects become dicts, arrays lists; numbers
// that are not finite stay floats.
pybind11::object toPython(const nlohmann::json &value);

// The points of a data file chosen as `mirvo fit` chooses them.
fit::SelectedData selectFile(const std::string &path, const std::vector<std::string> &use,
                             const std::string &insname, int targetId, double minWavelength,
                             double maxWavelength);

void defineRead(pybind11::module_ &m);

// mirvo.Image's half: model images and cubes and their visibilities.
void defineImage(pybind11::module_ &m);

// mirvo.fit's half: the fitting core on an OIFITS file's selected points.
void defineFit(pybind11::module_ &m);

// The sky's half: the target and the Sun at a site, by the core's apparent
// place.
void defineSky(pybind11::module_ &m);

void defineSearch(pybind11::module_ &m);

void defineLikelihood(pybind11::module_ &m);

} // namespace mirvo::python

#endif
