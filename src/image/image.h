// Image sources: a model image or image cube read from a FITS file, and its
// complex visibilities at any set of (u, v, wavelength) points.
//
// Geometry. Pixel (i, j), counted from 0 along the file's first and second
// axes, lies at
//     x = (i - refX) dx   towards east (the axis paired with u),
//     y = (j - refY) dy   towards north (the axis paired with v),
// in milliarcseconds. The usual sky orientation has east to the left, that
// is dx < 0 (CDELT1 < 0); a positive CDELT1 puts east to the right.
//
// Visibility. Every pixel is a point at its centre; with I the normalised
// pixel values,
//     V(u, v) = sum over pixels of I exp(-2 pi i (u x + v y)),
// u and v in cycles per milliarcsecond. This is the sign and the orientation
// of the analytic components of model_: an image of a point at (x, y) gives
// the visibility of model_'s point source offset by (x, y).
//
// Normalisation. A 2-D image is scaled to a total of 1. A cube (a third axis
// in wavelength) is scaled so that the mean of its planes' totals is 1, so
// that a plane brighter than the others (an emission line) stays brighter;
// at a wavelength between two planes the cube is interpolated linearly.
#ifndef MIRVO_IMAGE_H
#define MIRVO_IMAGE_H

#include "common/result.h"

#include <complex>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mirvo::image {

// Nothing in this component throws or prints: its readers return a Result.
using mirvo::Error;
using mirvo::Result;

namespace detail {
struct GridStore; // transform.cpp
}

// The FFT path's grids of an image's planes, built on an image's first
// transform and reused by later ones, across calls and threads. A copy of
// an image starts without them (copying never shares them), and they are
// rebuilt when the pixel buffer is replaced or resized; pixels changed in
// place after a transform are not noticed: build a new image instead.
class GridCache {
  public:
    GridCache();
    GridCache(const GridCache &);
    GridCache &operator=(const GridCache &);
    ~GridCache();
    detail::GridStore &store() const { return *store_; }

  private:
    std::unique_ptr<detail::GridStore> store_;
};

struct Image {
    std::string file; // for messages
    std::size_t nx = 0, ny = 0;
    double dx = 0.0, dy = 0.0;     // milliarcseconds per pixel, signed (see above)
    double refX = 0.0, refY = 0.0; // reference pixel, counted from 0
    // Wavelength of every plane in metres, increasing; empty for a 2-D image.
    std::vector<double> wavelengths;
    // Plane after plane, each row after row (j), each row along i; values
    // normalised as described above.
    std::vector<double> pixels;
    GridCache grids;

    std::size_t planeCount() const { return wavelengths.empty() ? 1 : wavelengths.size(); }
    const double *plane(std::size_t k) const { return pixels.data() + k * nx * ny; }
};

// Builds an image from pixel values given in the layout of Image::pixels
// (nx * ny * planes values; planes = wavelengths.size(), or 1 when that is
// empty), checking and normalising them as readImage does. Wavelengths must
// increase.
Result<Image> makeImage(std::string name, std::size_t nx, std::size_t ny, double dx, double dy,
                        double refX, double refY, std::vector<double> wavelengths,
                        std::vector<double> pixels);

struct ReadOptions {
    // Milliarcseconds per pixel on both axes, replacing the header's scale
    // (the header's signs, or the usual orientation when it has none, are
    // kept).
    std::optional<double> pixelScale;
};

// Reads the primary image or, when the primary HDU holds none, the first
// image extension. The scale comes from CDELT1/CDELT2 (with PC1_1/PC2_2) or
// from a CD matrix, in the unit of CUNIT1/CUNIT2 (degrees by default); the
// reference pixel from CRPIX1/CRPIX2 (the image centre when absent). A third
// axis of more than one plane needs CTYPE3 = 'WAVE' or 'AWAV' (metres, or
// CUNIT3) or 'FREQ' (hertz, or CUNIT3), with CRVAL3, CDELT3 or CD3_3, and
// CRPIX3 (1 when absent); AWAV wavelengths are used as given. A rotated or
// swapped frame, an axis without a scale (and no pixelScale), a negative or
// NaN pixel, and a zero total are refused.
Result<Image> readImage(const std::string &path, const ReadOptions &options = {});
// The same from a FITS file's bytes in memory; `name` stands for the file
// in messages.
Result<Image> readImage(const std::string &name, const void *bytes, std::size_t size,
                        const ReadOptions &options = {});

enum class Method { Automatic, Direct, Fft };

// Name in observation files ("auto", "direct", "fft"); nullopt for others.
std::optional<Method> methodNamed(const std::string &name);
const char *methodName(Method method);

struct Point {
    double u = 0.0, v = 0.0; // cycles per milliarcsecond
    double wavelength = 0.0; // metres; read for cubes only
};

struct TransformOptions {
    Method method = Method::Automatic;
    unsigned threads = 0; // 0: one per hardware thread
};

// The visibility of `image` at every point, in the order given, relative to
// the reference pixel (multiply by the flux and by the phase of an offset as
// for any component).
//
// Direct: the sum above, exactly (one term per pixel), in the same order
// whatever the number of threads.
// Fft: the image, divided by the Fourier transform of an interpolation
// kernel, is zero-padded to at least twice its size in each axis and
// transformed with FFTW; every point is then interpolated from the
// 12 x 12 nearest grid values with that kernel. Against the direct sum the
// difference stays below 1e-9 of the image total (about 1e-11 on the test
// images), so below 1e-4 in |V| everywhere and below 0.01 degree in phase
// wherever |V| is above 1e-5.
// Automatic: whichever of the two costs fewer operations for this image and
// this number of points.
//
// Refused: a point of a cube at a wavelength outside the cube's planes.
Result<std::vector<std::complex<double>>> visibilities(const Image &image,
                                                       const std::vector<Point> &points,
                                                       const TransformOptions &options = {});

// The method Automatic stands for with this image and this many points.
Method chooseMethod(const Image &image, std::size_t points);

} // namespace mirvo::image

#endif
