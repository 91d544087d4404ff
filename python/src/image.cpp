// mirvo.Image's half: model images and cubes read or built by the image
// component, and their visibilities with the interpreter unlocked.
#include "bindings.h"
#include "call_guard.h"

#include "app/geometry.h"
#include "image/image.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <optional>

namespace py = pybind11;

namespace mirvo::python {
namespace {

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Takes the result as an rvalue and moves the value out, so large pixel arrays are not copied. An
// error becomes a Failure with the same message.
template <class T> T orFail(image::Result<T> &&result) {
    if (!result) throw Failure(result.message());
    return std::move(*result);
}

image::Image readImage(const std::string &path, std::optional<double> pixelScale) {
    image::ReadOptions options;
    options.pixelScale = pixelScale;
    // The path and options are already C++ values, so the read needs no interpreter. If orFail
    // throws, unwinding locks it again before the Failure is translated.
    py::gil_scoped_release unlocked;
    return orFail(image::readImage(path, options));
}

// pixels: (ny, nx) or (planes, ny, nx), C order, as astropy and numpy hold
// a FITS image (the last axis along the file's first).
image::Image makeImage(Doubles pixels, double dx, double dy, double refX, double refY,
                       Doubles wavelengths, const std::string &label) {
    // Checks the array's shape and copies it into vectors the image can own, leaving the caller's
    // array untouched.
    if (pixels.ndim() != 2 && pixels.ndim() != 3)
        throw Failure(label +
                      ": the image must be a 2-D array (ny, nx) or a cube (planes, ny, nx)");
    const std::size_t planes = pixels.ndim() == 3 ? static_cast<std::size_t>(pixels.shape(0)) : 1;
    // Counted from the end so that both layouts work: (64, 128) gives ny 64 and nx 128 with one
    // plane, and (3, 64, 128) the same with three planes.
    const std::size_t ny = static_cast<std::size_t>(pixels.shape(pixels.ndim() - 2));
    const std::size_t nx = static_cast<std::size_t>(pixels.shape(pixels.ndim() - 1));
    // One flat copy is enough because Doubles forces contiguous C order, converting the argument
    // first where needed.
    std::vector<double> values(pixels.data(), pixels.data() + pixels.size());
    std::vector<double> lambdas(wavelengths.data(), wavelengths.data() + wavelengths.size());
    // Only a cube of several planes must match: 3 planes with 2 wavelengths are refused, while a
    // single plane passes with any number, as its wavelengths are dropped below.
    if (pixels.ndim() == 3 && planes > 1 && lambdas.size() != planes)
        throw Failure(label + ": a cube of " + std::to_string(planes) + " planes needs " +
                      std::to_string(planes) + " wavelengths, not " +
                      std::to_string(lambdas.size()));
    if (planes == 1) lambdas.clear(); // one plane is an image for every wavelength
    return orFail(
        image::makeImage(label, nx, ny, dx, dy, refX, refY, std::move(lambdas), std::move(values)));
}

// Normalised visibility relative to the reference pixel at n points; u, v
// and wavelength in metres.
py::array_t<std::complex<double>> visibility(const image::Image &img, Doubles u, Doubles v,
                                             Doubles wavelength, const std::string &method) {
    // Sizes count all elements, so inputs of any shape are read flat and the result is
    // one-dimensional.
    const py::ssize_t n = u.size();
    if (v.size() != n || wavelength.size() != n)
        throw Failure("u, v and wavelength must hold as many values");
    const std::optional<image::Method> chosen = image::methodNamed(method);
    if (!chosen)
        throw Failure("transform must be \"auto\", \"direct\" or \"fft\", not '" + method + "'");
    std::vector<image::Point> points(static_cast<std::size_t>(n));
    for (py::ssize_t i = 0; i < n; ++i) {
        // Worked example: u = 100 m at 2e-6 m is 5e7 cycles per radian, about 0.242 cycles per
        // milliarcsecond. The wavelength itself is passed on too, for cubes.
        const double lambda = wavelength.data()[i];
        // Cycles per milliarcsecond, the unit of the pixel scale.
        points[i] = {u.data()[i] / lambda * app::milliarcsecond,
                     v.data()[i] / lambda * app::milliarcsecond, lambda};
    }
    // Starts as an error only so that it can be declared here and filled inside the unlocked
    // block. The numpy array below must wait until the interpreter is locked again.
    image::Result<std::vector<std::complex<double>>> result = image::Error{};
    {
        py::gil_scoped_release unlocked;
        result = image::visibilities(img, points, {*chosen, 0});
    }
    const std::vector<std::complex<double>> values = orFail(std::move(result));
    py::array_t<std::complex<double>> out(n);
    std::copy(values.begin(), values.end(), out.mutable_data());
    return out;
}

// Copies the pixels into a new array on each access, so writing to it does not change the image.
// An image without wavelengths comes back as (ny, nx), others as (planes, ny, nx); a cube given
// with one plane therefore loses that axis.
py::array_t<double> pixelsOf(const image::Image &img) {
    const std::vector<py::ssize_t> shape =
        img.wavelengths.empty()
            ? std::vector<py::ssize_t>{static_cast<py::ssize_t>(img.ny),
                                       static_cast<py::ssize_t>(img.nx)}
            : std::vector<py::ssize_t>{static_cast<py::ssize_t>(img.planeCount()),
                                       static_cast<py::ssize_t>(img.ny),
                                       static_cast<py::ssize_t>(img.nx)};
    py::array_t<double> out(shape);
    std::copy(img.pixels.begin(), img.pixels.end(), out.mutable_data());
    return out;
}

} // namespace

void defineImage(py::module_ &m) {
    // No constructor is registered, so Python obtains an image only through read or make, and its
    // properties are read-only.
    py::class_<image::Image>(m, "CompiledImage")
        .def_static("read", &readImage)
        .def_static("make", &makeImage)
        .def("visibility", &visibility)
        .def_property_readonly("pixels", &pixelsOf)
        .def_readonly("file", &image::Image::file)
        .def_readonly("dx", &image::Image::dx)
        .def_readonly("dy", &image::Image::dy)
        .def_readonly("ref_x", &image::Image::refX)
        .def_readonly("ref_y", &image::Image::refY)
        .def_property_readonly("wavelengths", [](const image::Image &img) {
            // Also a fresh copy, and empty for an image that holds for every wavelength.
            py::array_t<double> out(static_cast<py::ssize_t>(img.wavelengths.size()));
            std::copy(img.wavelengths.begin(), img.wavelengths.end(), out.mutable_data());
            return out;
        });
}

} // namespace mirvo::python
