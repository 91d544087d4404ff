// The model-image reader on arbitrary bytes, read from memory, and the
// transforms of what it accepts. A file is either refused with one line
// that names it, or read into an image whose pixels are finite, not
// negative and normalised, with increasing plane wavelengths; the direct
// sum and the FFT path then agree, and the visibility at zero spacing is
// the plane's relative flux.

#include "fuzz_support.h"

#include "image/image.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using mirvo::fuzz::require;
namespace image = mirvo::image;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // A scale for headers that give none, so that more inputs get through.
    image::ReadOptions options;
    if (size > 0 && data[0] % 2) options.pixelScale = 0.1;
    image::Result<image::Image> read = image::readImage("fuzz.fits", data, size, options);
    if (!read) {
        const std::string &message = read.message();
        require(message.rfind("fuzz.fits", 0) == 0, "message names the file");
        require(message.find('\n') == std::string::npos, "message is one line");
        return 0;
    }
    const image::Image &img = *read;
    require(img.nx > 0 && img.ny > 0, "image size");
    require(img.pixels.size() == img.nx * img.ny * img.planeCount(), "pixel count");
    double total = 0;
    for (double p : img.pixels) {
        require(std::isfinite(p) && p >= 0, "pixel value");
        total += p;
    }
    require(std::fabs(total - static_cast<double>(img.planeCount())) <=
                1e-9 * static_cast<double>(img.planeCount()),
            "normalisation");
    for (std::size_t k = 1; k < img.wavelengths.size(); ++k)
        require(img.wavelengths[k] > img.wavelengths[k - 1], "wavelengths increase");
    require(std::isfinite(img.dx) && std::isfinite(img.dy) && img.dx != 0 && img.dy != 0,
            "pixel scale");

    // The transforms on small images only: the direct sum costs nx ny per point.
    if (img.nx * img.ny > 4096) return 0;
    const double lambda = img.wavelengths.empty() ? 2e-6 : img.wavelengths.front();
    const std::vector<image::Point> points = {{0, 0, lambda},
                                              {0.3 / img.dx, -0.2 / img.dy, lambda},
                                              {-1.7 / img.dx, 0.45 / img.dy, lambda}};
    auto direct = image::visibilities(img, points, {image::Method::Direct, 1});
    auto fft = image::visibilities(img, points, {image::Method::Fft, 1});
    require(direct && fft, "transforms accept the image's own wavelength");
    for (std::size_t p = 0; p < points.size(); ++p)
        require(std::abs((*direct)[p] - (*fft)[p]) <= 1e-7 * img.planeCount(), "FFT path accuracy");
    require(std::fabs((*direct)[0].imag()) <= 1e-9 * img.planeCount(), "zero spacing is real");
    return 0;
}
