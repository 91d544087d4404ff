// The parts of the compiled module, each adding its functions.
#ifndef MIRVO_PYTHON_BINDINGS_H
#define MIRVO_PYTHON_BINDINGS_H

#include "read/oifits_read.h"

#include <pybind11/pybind11.h>
#include <string>

namespace mirvo::python {

// An OIFITS file read whole, the reader's fault as a Failure; called
// within a LibraryCall.
oifits::OiFits readOifitsFile(const std::string &path);

// mirvo.read's half: an OIFITS file's tables as dicts of numpy arrays.
void defineRead(pybind11::module_ &m);

// mirvo.Image's half: model images and cubes and their visibilities.
void defineImage(pybind11::module_ &m);

// mirvo.fit's half: the fitting core on an OIFITS file's selected points.
void defineFit(pybind11::module_ &m);

// The sky's half: the target and the Sun at a site, by the core's apparent
// place.
void defineSky(pybind11::module_ &m);

} // namespace mirvo::python

#endif
