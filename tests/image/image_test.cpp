// Image sources: FITS images and cubes as files hold them, and their
// visibilities by the direct sum and the FFT path. Expected values come from
// the analytic components of model_ (point, uniform disk, pair of points),
// from closed forms written here, and, for the FFT path, from the direct sum.
#include "image/image.h"
#include "support/image_support.h"

#include "mirvo/model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace {

using mirvo::image::Image;
using mirvo::image::Method;
using mirvo::image::Point;
using Complex = std::complex<double>;

const double pi = 3.14159265358979323846;
// 3600 arcseconds to the degree times 1000 mas to the arcsecond. Headers store CDELT in degrees,
// so tests divide a scale in mas by this.
const double masPerDegree = 3.6e6;

// model_ for one component, (x, y, flux, shape...) as model_ takes them.
Complex analytic(int kind, double u, double v, std::vector<double> par) {
    // The count is taken before the padding: {x, y, flux} reaches model_ as 3 parameters, while
    // the buffer behind the pointer holds 6. Resizing first would pass 6 for every component.
    const int npar = static_cast<int>(par.size());
    par.resize(6, 0.0);
    double value[2], derivatives[12];
    model_(&kind, &npar, &u, &v, par.data(), value, derivatives);
    return {value[0], value[1]};
}

// Computes visibilities for tests that expect success. A refusal is recorded as a non-fatal
// failure with its message, and zeros of the right length come back, so the caller's loops can
// still index one value per point.
std::vector<Complex> transform(const Image &image, const std::vector<Point> &points, Method method,
                               unsigned threads = 2) {
    auto result = mirvo::image::visibilities(image, points, {method, threads});
    EXPECT_TRUE(result) << result.message();
    return result ? *result : std::vector<Complex>(points.size());
}

// Builds an image from arrays that makeImage accepts; tests of refusals call makeImage themselves.
// The reference pixel is 0-based, and pixels run along x first, then y, then plane.
// WavelengthOutsideThePlanesIsRefused looks for the name "test image" at the head of its message,
// so the two must change together.
Image make(std::size_t nx, std::size_t ny, double dx, double dy, double refX, double refY,
           std::vector<double> pixels, std::vector<double> wavelengths = {}) {
    auto image = mirvo::image::makeImage("test image", nx, ny, dx, dy, refX, refY,
                                         std::move(wavelengths), std::move(pixels));
    EXPECT_TRUE(image) << image.message();
    return *image;
}

// Points on circles of several radii, in cycles per mas.
std::vector<Point> ring(std::vector<double> radii, int perCircle, double wavelength = 0) {
    std::vector<Point> points;
    for (double r : radii)
        for (int k = 0; k < perCircle; ++k) {
            // The 0.3 turns the points off the u and v axes for the 4 to 7 points per circle used
            // here: with 4 they lie at 27, 117, 207 and 297 degrees. On an axis, one coordinate
            // would be 0 and an error in it would not show. A radius of 0 gives perCircle copies
            // of the origin.
            const double a = 2 * pi * (k + 0.3) / perCircle;
            points.push_back({r * std::cos(a), r * std::sin(a), wavelength});
        }
    return points;
}

// ---------------------------------------------------------------------------
// FITS files written here with CFITSIO.

using image_test::FitsSpec;
using image_test::Keyword;
using image_test::TempDir;
using image_test::writeFits;

// A 5 x 4 image with one bright pixel, CDELT in degrees.
FitsSpec smallImage() {
    FitsSpec spec;
    spec.axes = {5, 4};
    spec.pixels.assign(20, 0.0);
    // The index is i + nx * j, so this is pixel (2, 1) counted from 0, the one that CRPIX1 = 3 and
    // CRPIX2 = 2 name counted from 1. With the 1.0 in the corner the plane's total is 5.
    spec.pixels[2 + 5 * 1] = 4.0;
    spec.pixels[0] = 1.0;
    spec.keywords = {{"CDELT1", -0.2 / masPerDegree},
                     {"CDELT2", 0.2 / masPerDegree},
                     {"CRPIX1", 3.0},
                     {"CRPIX2", 2.0}};
    return spec;
}

// ---------------------------------------------------------------------------
// Geometry and sign convention.

TEST(ImageTransform, PointAtTheReferencePixelHasVisibilityOne) {
    for (Method method : {Method::Direct, Method::Fft}) {
        std::vector<double> pixels(7 * 6, 0.0);
        // All flux sits in pixel (3, 2), which is also the reference pixel, so every phase is 0.
        // The value 2.5 rather than 1 shows that the result is normalised by the total.
        pixels[3 + 7 * 2] = 2.5;
        const Image image = make(7, 6, -0.3, 0.3, 3.0, 2.0, pixels);
        // Pixels of 0.3 mas repeat the transform every 1 / 0.3 = 3.33 cycles per mas. The radius
        // 40 lies about 12 periods out, so the FFT path has to fold such points back onto its
        // grid.
        const std::vector<Point> points = ring({0.0, 0.1, 0.7, 3.1, 40.0}, 7);
        const std::vector<Complex> vis = transform(image, points, method);
        for (std::size_t p = 0; p < points.size(); ++p) {
            EXPECT_NEAR(vis[p].real(), 1.0, 1e-9) << mirvo::image::methodName(method) << " " << p;
            EXPECT_NEAR(vis[p].imag(), 0.0, 1e-9) << mirvo::image::methodName(method) << " " << p;
        }
    }
}

// A point k pixels away from the reference pixel, read from a FITS file,
// against model_'s point source at the offset the header's orientation
// gives: with CDELT1 < 0 east is towards lower i, with CDELT1 > 0 towards
// higher i; north is towards higher j when CDELT2 > 0.
TEST(ImageTransform, ShiftedPointGivesThePhaseRampOfAnOffsetPoint) {
    // The last two fields are the expected sky offsets, written out by hand so that they do not
    // share a sign error with the reader. They equal di * cdelt1 and dj * cdelt2: for the first
    // case -3 * -0.25 = 0.75 mas east.
    struct Case {
        double cdelt1, cdelt2; // mas
        int di, dj;            // pixel offset from the reference pixel
        double eastMas, northMas;
    };
    const Case cases[] = {
        {-0.25, 0.25, -3, 0, 0.75, 0.0},  // 3 pixels east, usual orientation
        {-0.25, 0.25, 2, 0, -0.5, 0.0},   // 2 pixels west
        {0.25, 0.25, 3, 0, 0.75, 0.0},    // east to the right
        {-0.25, 0.25, 0, 4, 0.0, 1.0},    // 4 pixels north
        {-0.25, -0.25, 0, 4, 0.0, -1.0},  // north down
        {-0.25, 0.5, -1, -2, 0.25, -1.0}, // non-square pixels
    };
    TempDir dir;
    const std::string path = dir.file("point.fits");
    for (const Case &c : cases) {
        FitsSpec spec;
        spec.axes = {16, 12};
        spec.pixels.assign(16 * 12, 0.0);
        const int ri = 8, rj = 5; // 0-based reference pixel
        // The offsets keep i within 5 to 11 and j within 3 to 9, inside the 16 x 12 image; a new
        // case must stay inside too, as the index is not checked. The header gets ri + 1 and rj +
        // 1 because CRPIX counts from 1.
        spec.pixels[(ri + c.di) + 16 * (rj + c.dj)] = 1.0;
        spec.keywords = {{"CDELT1", c.cdelt1 / masPerDegree},
                         {"CDELT2", c.cdelt2 / masPerDegree},
                         {"CRPIX1", ri + 1.0},
                         {"CRPIX2", rj + 1.0}};
        writeFits(path, spec);
        auto image = mirvo::image::readImage(path);
        // ASSERT leaves the test here on a failed read, before the image is dereferenced below.
        ASSERT_TRUE(image) << image.message();
        const std::vector<Point> points = ring({0.05, 0.3, 0.9}, 5);
        for (Method method : {Method::Direct, Method::Fft}) {
            const std::vector<Complex> vis = transform(*image, points, method);
            for (std::size_t p = 0; p < points.size(); ++p) {
                const Complex expected =
                    analytic(1, points[p].u, points[p].v, {c.eastMas, c.northMas, 1.0});
                EXPECT_NEAR(std::abs(vis[p] - expected), 0.0, 1e-9)
                    << "cdelt " << c.cdelt1 << "," << c.cdelt2 << " offset " << c.di << "," << c.dj
                    << " " << mirvo::image::methodName(method);
            }
        }
    }
}

// A uniform disk of diameter D sampled on a fine grid, each pixel holding
// the fraction of its area inside the disk (8 x 8 sub-samples), against
// model_'s uniform disk. The sampling leaves an error of about (pixel / D)^2
// near the first lobes; D = 6 mas on 0.05 mas pixels.
std::vector<double> diskPixels(std::size_t n, double pixel, double diameter, double cx, double cy) {
    std::vector<double> pixels(n * n, 0.0);
    const int sub = 8;
    // The squared radius, which spares a square root per sub-sample.
    const double r2 = diameter * diameter / 4;
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = 0; i < n; ++i) {
            int inside = 0;
            for (int b = 0; b < sub; ++b)
                for (int a = 0; a < sub; ++a) {
                    // Sub-sample centres lie symmetrically about the pixel's centre: with 8 of
                    // them, from -0.4375 to 0.4375 pixels. The centre cx is a double, so i is
                    // converted before the subtraction and columns left of the centre give
                    // negative x instead of wrapping round as unsigned values would.
                    const double x = (i - cx + (a + 0.5) / sub - 0.5) * pixel;
                    const double y = (j - cy + (b + 0.5) / sub - 0.5) * pixel;
                    inside += x * x + y * y <= r2;
                }
            pixels[i + n * j] = static_cast<double>(inside) / (sub * sub);
        }
    return pixels;
}

// The image is 160 * 0.05 = 8 mas wide, so the 6 mas disk fits with a margin of 1 mas around it.
// The sampling error of about (0.05 / 6)^2 = 7e-5 stays well under the tolerance of 1e-3, which
// therefore has to grow if the pixels are made much coarser.
TEST(ImageTransform, SampledUniformDiskMatchesTheAnalyticDisk) {
    const std::size_t n = 160;
    const double pixel = 0.05, diameter = 6.0;
    const Image image =
        make(n, n, -pixel, pixel, 80.0, 80.0, diskPixels(n, pixel, diameter, 80.0, 80.0));
    // Up to beyond the third null (1.22 / D, 2.23 / D, 3.24 / D).
    const std::vector<Point> points = ring({0.02, 0.1, 0.2, 0.3, 0.45, 0.6}, 6);
    for (Method method : {Method::Direct, Method::Fft}) {
        const std::vector<Complex> vis = transform(image, points, method);
        for (std::size_t p = 0; p < points.size(); ++p) {
            const Complex expected = analytic(4, points[p].u, points[p].v, {0, 0, 1, diameter});
            EXPECT_NEAR(std::abs(vis[p] - expected), 0.0, 1e-3) << p;
        }
    }
}

// Two points: the primary at the reference pixel, the second with R times
// its flux 3 pixels east and 4 pixels north (separation 5 pixels, position
// angle atan2(3, 4) from north towards east), against model_'s pair of
// point sources, and the closure phases of a triangle of baselines.
TEST(ImageTransform, TwoPointsMatchTheBinaryWithItsClosurePhases) {
    const double pixel = 0.4, ratio = 0.35;
    std::vector<double> pixels(21 * 21, 0.0);
    pixels[10 + 21 * 10] = 1.0;
    pixels[(10 - 3) + 21 * (10 + 4)] = ratio; // 3 pixels east with CDELT1 < 0
    const Image image = make(21, 21, -pixel, pixel, 10.0, 10.0, pixels);
    // 5 pixels of 0.4 mas make 2 mas, and atan2(3, 4) is 36.87 degrees. East comes first in atan2
    // because the angle counts from north towards east.
    const double separation = 5 * pixel, pa = std::atan2(3.0, 4.0) * 180 / pi;
    // Triangles of baselines, (u, v) of 1-2 and 2-3; 1-3 is their sum.
    const double triangles[][4] = {
        {0.11, 0.04, -0.03, 0.21}, {0.5, -0.2, 0.3, 0.6}, {-0.7, 0.15, 0.9, -0.45}};
    for (Method method : {Method::Direct, Method::Fft}) {
        for (const auto &t : triangles) {
            const std::vector<Point> points = {
                {t[0], t[1], 0}, {t[2], t[3], 0}, {t[0] + t[2], t[1] + t[3], 0}};
            const std::vector<Complex> vis = transform(image, points, method);
            std::vector<Complex> expected;
            for (const Point &p : points)
                expected.push_back(analytic(12, p.u, p.v, {0, 0, 1, ratio, separation, pa}));
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(std::abs(vis[k] - expected[k]), 0.0, 1e-8);
            // The phase of V12 * V23 * conj(V13). Since the third baseline is the sum of the other
            // two, a shift of the whole source cancels out, so this depends on the source's shape
            // and not on its position; the loop above checks the position.
            const double closure = std::arg(vis[0] * vis[1] * std::conj(vis[2]));
            const double closureExpected =
                std::arg(expected[0] * expected[1] * std::conj(expected[2]));
            // Guards the test itself: a point-symmetric source has closure phases of 0 or 180
            // degrees, and a comparison near 0 would hide a wrong sign.
            EXPECT_GT(std::fabs(closureExpected), 0.01); // the pair is not symmetric
            // Looser than the 1e-8 on each visibility because phases divide by the amplitude. That
            // is at least 0.65 / 1.35 = 0.48 here, so three errors of 1e-8 add up to about 6e-8
            // radians.
            EXPECT_NEAR(closure, closureExpected, 1e-7);
        }
    }
}

// ---------------------------------------------------------------------------
// The FFT path against the direct sum.

struct Accuracy {
    double amplitude = 0;    // largest |V_fft - V_direct|
    double phaseDegrees = 0; // largest phase difference where |V| > 1e-4
};

// Returns the worst differences over all points, taking the direct sum as the truth. Both methods
// run on the same image and the same points, so errors in the image's geometry common to both do
// not show here; the analytic tests cover those.
Accuracy compare(const Image &image, const std::vector<Point> &points) {
    const std::vector<Complex> direct = transform(image, points, Method::Direct, 4);
    const std::vector<Complex> fft = transform(image, points, Method::Fft, 4);
    Accuracy a;
    for (std::size_t p = 0; p < points.size(); ++p) {
        a.amplitude = std::max(a.amplitude, std::abs(fft[p] - direct[p]));
        // Near a null the phase is mostly rounding noise, so faint points count for the amplitude
        // only. The phase comes from the quotient because subtracting two phases would jump at 180
        // degrees: 179.999 against -179.999 is a difference of 0.002, not 359.998.
        if (std::abs(direct[p]) > 1e-4)
            a.phaseDegrees =
                std::max(a.phaseDegrees, std::fabs(std::arg(fft[p] / direct[p])) * 180 / pi);
    }
    return a;
}

TEST(ImageTransform, FftPathMatchesTheDirectSum) {
    // The reference pixel is 0-based and may be fractional or lie outside the image. Together the
    // cases cover even and odd sizes, unequal sides and scales, both signs of dx and an image of a
    // single row, where an FFT grid is easily set off by a pixel or half a pixel.
    struct Case {
        const char *name;
        std::size_t nx, ny;
        double dx, dy, refX, refY;
        int kind; // 0 random pixels, 1 disk with a hot spot, 2 sparse points
    };
    const Case cases[] = {
        {"square, even", 64, 64, -0.1, 0.1, 32, 32, 0},
        {"odd size", 33, 33, -0.1, 0.1, 16, 16, 1},
        {"non-square, odd and even", 37, 20, -0.2, 0.2, 18, 9.5, 0},
        {"tall, fractional reference", 9, 50, -0.15, 0.15, 3.7, 30.2, 2},
        {"non-square pixels, east right", 48, 30, 0.1, 0.25, 24, 15, 1},
        {"one row", 41, 1, -0.1, 0.1, 20, 0, 0},
        {"reference outside the image", 16, 16, -0.1, 0.1, -5, 22, 2},
    };
    // The seed is fixed, so a failure repeats on the next run. The generator carries on from case
    // to case, which means that a case added in the middle changes the pixels and points of those
    // after it.
    std::mt19937 random(12345);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (const Case &c : cases) {
        std::vector<double> pixels(c.nx * c.ny, 0.0);
        for (std::size_t j = 0; j < c.ny; ++j)
            for (std::size_t i = 0; i < c.nx; ++i) {
                double &p = pixels[i + c.nx * j];
                // Pixel centres as fractions of each side, from -0.5 to 0.5, so that one formula
                // serves every size. On a non-square image the disk of kind 1 is therefore an
                // ellipse in pixels.
                const double x = (i + 0.5) / c.nx - 0.5, y = (j + 0.5) / c.ny - 0.5;
                if (c.kind == 0) p = uniform(random);
                // The comparisons count as 0 or 1. In the 33 x 33 case the hot spot is pixel (11,
                // 8), which is inside the disk and so holds 1 + 5 = 6. Being off centre, it gives
                // the visibilities phases that a plain disk would not have.
                if (c.kind == 1)
                    p = (x * x + y * y < 0.16) + 5.0 * (i == c.nx / 3 && j == c.ny / 4);
                if (c.kind == 2) p = uniform(random) < 0.05 ? uniform(random) : 0.0;
            }
        // With about one pixel in 20 filled, a small image could come out all zero, and
        // normalising needs a total above 0. The extra flux in the first pixel rules that out.
        if (c.kind == 2) pixels[0] += 1.0;
        const Image image = make(c.nx, c.ny, c.dx, c.dy, c.refX, c.refY, pixels);
        // Random points out to twice the highest frequency the pixels
        // sample (beyond it the pixel grid repeats), both signs.
        std::vector<Point> points;
        const double umax = 1.0 / std::fabs(c.dx), vmax = 1.0 / std::fabs(c.dy);
        for (int k = 0; k < 400; ++k)
            points.push_back(
                {(2 * uniform(random) - 1) * umax, (2 * uniform(random) - 1) * vmax, 0});
        // Zero spacing, where the visibility is the total flux; the random points would hardly
        // ever hit it.
        points.push_back({0, 0, 0});
        const Accuracy a = compare(image, points);
        EXPECT_LT(a.amplitude, 1e-9) << c.name;
        EXPECT_LT(a.phaseDegrees, 0.01) << c.name;
    }
}

// Equality is exact on purpose. Floating-point sums depend on their order, so adding up partial
// sums per thread would change the last bits with the number of threads and fail here; each
// point's value has to be formed in the same order however the work is split.
TEST(ImageTransform, ResultsDoNotDependOnTheNumberOfThreads) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<double> pixels(23 * 17);
    for (double &p : pixels)
        p = uniform(random);
    const Image image = make(23, 17, -0.1, 0.1, 11, 8, pixels);
    std::vector<Point> points;
    for (int k = 0; k < 1000; ++k)
        points.push_back({4 * uniform(random) - 2, 4 * uniform(random) - 2, 0});
    for (Method method : {Method::Direct, Method::Fft}) {
        const std::vector<Complex> one = transform(image, points, method, 1);
        for (unsigned threads : {2u, 3u, 8u}) {
            const std::vector<Complex> many = transform(image, points, method, threads);
            // ASSERT stops at the first difference, so a broken split does not print up to 1000
            // failures for each thread count.
            for (std::size_t p = 0; p < points.size(); ++p)
                ASSERT_EQ(one[p], many[p]) << threads << " threads, point " << p;
        }
    }
}

// Callers may transform from several threads at once (the Python package
// releases its lock): FFTW's planner is shared, the results must not change.
TEST(ImageTransform, ConcurrentCallsGiveTheSameResults) {
    std::mt19937 random(3);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<double> pixels(40 * 30);
    for (double &p : pixels)
        p = uniform(random);
    const Image image = make(40, 30, -0.1, 0.1, 20, 15, pixels);
    std::vector<Point> points;
    for (int k = 0; k < 200; ++k)
        points.push_back({4 * uniform(random) - 2, 4 * uniform(random) - 2, 0});
    const std::vector<Complex> alone = transform(image, points, Method::Fft, 1);
    // Sized before the threads start and not resized afterwards, because each thread keeps a
    // reference to its own element.
    std::vector<std::vector<Complex>> results(6);
    std::vector<std::thread> callers;
    // The loop variable is itself a reference, so the lambda's capture refers to the vector's
    // element and stays valid after the iteration ends. Each thread writes a different element, so
    // they need no lock. The image and the points are shared and only read by the test's own code.
    for (auto &result : results)
        callers.emplace_back([&] {
            // Repeating the call makes it likelier that the six threads overlap; a single short
            // transform could finish before the next thread starts.
            for (int repeat = 0; repeat < 5; ++repeat)
                result = *mirvo::image::visibilities(image, points, {Method::Fft, 1});
        });
    // The joins must come before the comparison, as they order the threads' writes before the
    // reads below, and before the locals the threads refer to go away.
    for (std::thread &t : callers)
        t.join();
    for (const auto &result : results)
        EXPECT_EQ(result, alone);
}

// The FFT path keeps each plane's grid with the image: later calls, a new
// pixel buffer, a copy edited in place and a changed scale or reference
// pixel must each give what a freshly built image gives.
TEST(ImageTransform, KeptGridsFollowTheImage) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const auto randomPixels = [&] {
        std::vector<double> pixels(24 * 20);
        for (double &p : pixels)
            p = uniform(random);
        return pixels;
    };
    const std::vector<double> first = randomPixels(), second = randomPixels();
    std::vector<Point> points;
    for (int k = 0; k < 100; ++k)
        points.push_back({4 * uniform(random) - 2, 4 * uniform(random) - 2, 0});
    // The reference for each step: a new image has no kept grid to reuse. dy = 0.1 and refY = 9
    // are fixed to the values used for the image below, so only the pixels, dx and refX can
    // differ.
    const auto fresh = [&](const std::vector<double> &pixels, double dx, double refX) {
        return transform(make(24, 20, dx, 0.1, refX, 9, pixels), points, Method::Fft);
    };

    Image image = make(24, 20, -0.1, 0.1, 12, 9, first);
    const std::vector<Complex> before = transform(image, points, Method::Fft);
    // The second call may use what the first one kept, and has to agree to the last bit.
    EXPECT_EQ(transform(image, points, Method::Fft), before);

    Image copy = image;
    // The size stays the same, so the number of pixels cannot reveal the edit; a grid carried over
    // from the image would give the old visibilities. The new values total 1, as makeImage's
    // normalisation would leave them, which keeps the copy comparable with the image that fresh
    // builds from the same values.
    copy.pixels.assign(copy.pixels.size(), 0.0);
    copy.pixels[5] = 1.0;
    std::vector<double> point(first.size(), 0.0);
    point[5] = 1.0;
    EXPECT_EQ(transform(copy, points, Method::Fft), fresh(point, -0.1, 12));
    // The edit of the copy must not reach the image it was copied from, nor that image's kept
    // grid.
    EXPECT_EQ(transform(image, points, Method::Fft), before);

    // Only the geometry changes here and the pixels stay, so a grid kept for these pixels may be
    // reused only as far as it does not depend on dx and refX.
    image.dx = -0.07;
    image.refX = 10.5;
    EXPECT_EQ(transform(image, points, Method::Fft), fresh(first, -0.07, 10.5));

    // The reverse case: the shape and geometry of the first image again, but other pixels.
    // Assigning over the variable must not leave the former grid in use.
    image = make(24, 20, -0.1, 0.1, 12, 9, second);
    EXPECT_EQ(transform(image, points, Method::Fft), fresh(second, -0.1, 12));
}

// The direct sum costs about pixels times points: 640 terms for the small image, 655360 for the
// large one with 10 points, and 6.6e9 with 100000 points. Only the last is worth the fixed cost of
// building an FFT grid. The cases lie far from the crossover, so tuning the cost estimate should
// not break them.
TEST(ImageTransform, AutomaticChoiceFollowsTheCost) {
    const Image small = make(8, 8, -0.1, 0.1, 4, 4, std::vector<double>(64, 1.0));
    const Image large = make(256, 256, -0.1, 0.1, 128, 128, std::vector<double>(65536, 1.0));
    EXPECT_EQ(mirvo::image::chooseMethod(small, 10), Method::Direct);
    EXPECT_EQ(mirvo::image::chooseMethod(large, 10), Method::Direct);
    EXPECT_EQ(mirvo::image::chooseMethod(large, 100000), Method::Fft);
    EXPECT_EQ(mirvo::image::methodNamed("auto"), Method::Automatic);
    EXPECT_EQ(mirvo::image::methodNamed("fft"), Method::Fft);
    EXPECT_EQ(mirvo::image::methodNamed("direct"), Method::Direct);
    // Names are matched case by case, so upper case is refused rather than taken as "fft".
    EXPECT_FALSE(mirvo::image::methodNamed("FFT"));
}

// ---------------------------------------------------------------------------
// Cubes.

// Planes at 2.0, 2.1, ... 2.4 um holding disks whose diameter grows
// linearly with wavelength, each plane of total 1. A channel between two
// planes sees the interpolated cube, that is the two planes' visibilities
// mixed linearly, which is the disk of the interpolated diameter up to
// second order in the diameter step (0.1 mas here).
TEST(ImageCube, DiameterGrowingWithWavelengthGivesTheInterpolatedDisk) {
    const std::size_t n = 128;
    const double pixel = 0.06;
    // 4.0 mas at 2.0 um and 4.4 mas at 2.4 um; at 2.15 um, halfway between two planes, 4.15 mas.
    // The widest disk fits well inside the image's 128 * 0.06 = 7.68 mas.
    const auto diameterAt = [](double lambda) { return 4.0 + 0.1 * (lambda - 2.0e-6) / 1e-7; };
    std::vector<double> wavelengths, pixels;
    for (int k = 0; k < 5; ++k) {
        const double lambda = 2.0e-6 + k * 1e-7;
        wavelengths.push_back(lambda);
        std::vector<double> plane = diskPixels(n, pixel, diameterAt(lambda), 64, 64);
        double total = 0;
        for (double p : plane)
            total += p;
        // Each plane is divided by its own total because a cube is normalised by the mean over its
        // planes, which keeps their ratios. Without this the last plane would hold (4.4 / 4.0)^2 =
        // 1.21 times the flux of the first, and its visibilities would not match a disk of flux 1.
        for (double p : plane)
            pixels.push_back(p / total);
    }
    const Image cube = make(n, n, -pixel, pixel, 64, 64, pixels, wavelengths);
    // The first and last wavelengths lie on the end planes and the others between planes: 2.03 um
    // mixes the first two with weights 0.7 and 0.3. The end 2.4e-6 may differ in its last bit from
    // 2.0e-6 + 4 * 1e-7, so it also relies on the ends being accepted up to rounding.
    for (double lambda : {2.0e-6, 2.03e-6, 2.15e-6, 2.31e-6, 2.4e-6}) {
        const std::vector<Point> points = ring({0.05, 0.15, 0.25}, 4, lambda);
        for (Method method : {Method::Direct, Method::Fft}) {
            const std::vector<Complex> vis = transform(cube, points, method);
            for (std::size_t p = 0; p < points.size(); ++p) {
                const Complex expected =
                    analytic(4, points[p].u, points[p].v, {0, 0, 1, diameterAt(lambda)});
                EXPECT_NEAR(std::abs(vis[p] - expected), 0.0, 2e-3)
                    << lambda << " " << points[p].u << " " << points[p].v;
            }
        }
    }
}

// Normalised by the mean of the planes' totals: a plane three times as
// bright as the others stays so, and in between the flux is interpolated.
TEST(ImageCube, KeepsItsSpectrum) {
    std::vector<double> pixels(3 * 3 * 3, 0.0);
    pixels[4] = 1.0;      // plane 1, centre
    pixels[9 + 4] = 3.0;  // plane 2: the line
    pixels[18 + 4] = 1.0; // plane 3
    const Image cube = make(3, 3, -1, 1, 1, 1, pixels, {1.0e-6, 1.1e-6, 1.2e-6});
    // The flux sits in the reference pixel, so |V| is the plane's flux at any baseline; the fourth
    // point, away from the origin, checks that. At 1.05 um, halfway between the first two planes,
    // the flux is (0.6 + 1.8) / 2 = 1.2.
    const std::vector<Point> points = {
        {0, 0, 1.0e-6}, {0, 0, 1.05e-6}, {0, 0, 1.1e-6}, {0.2, 0.1, 1.1e-6}, {0, 0, 1.2e-6}};
    // Mean total 5/3: the planes hold 0.6, 1.8 and 0.6.
    const double expected[] = {0.6, 1.2, 1.8, 1.8, 0.6};
    for (Method method : {Method::Direct, Method::Fft}) {
        const std::vector<Complex> vis = transform(cube, points, method);
        for (std::size_t p = 0; p < points.size(); ++p)
            EXPECT_NEAR(std::abs(vis[p]), expected[p], 1e-9) << p;
    }
}

TEST(ImageCube, WavelengthOutsideThePlanesIsRefused) {
    const Image cube = make(2, 2, -1, 1, 0.5, 0.5, std::vector<double>(8, 1.0), {2.0e-6, 2.2e-6});
    // One below the range, one just 0.0001 um above it, and 0, which ring gives points without a
    // wavelength: harmless for a plain image, refused for a cube.
    for (double lambda : {1.9e-6, 2.2001e-6, 0.0}) {
        // The first point is inside the range, so the test also shows that one point outside
        // refuses the whole call instead of leaving a gap in the results.
        auto result = mirvo::image::visibilities(cube, {{0.1, 0.1, 2.1e-6}, {0.1, 0.1, lambda}});
        ASSERT_FALSE(result);
        EXPECT_NE(result.message().find("test image: the wavelength"), std::string::npos)
            << result.message();
        EXPECT_NE(result.message().find("is outside the cube's planes (2 to 2.2 um)"),
                  std::string::npos)
            << result.message();
    }
    // The ends themselves, up to rounding, are inside.
    EXPECT_TRUE(mirvo::image::visibilities(cube, {{0, 0, 2.0e-6 * (1 - 1e-12)}, {0, 0, 2.2e-6}}));
    // A real file's channel is single precision: the message gives it as it was written.
    auto single = mirvo::image::visibilities(cube, {{0, 0, double(2.35e-6f)}});
    // Widened to double, 2.35e-6f is off by up to about 6e-8 of its value. A message printed with
    // all of a double's digits would show that error, and the search for "2.35 um" would fail.
    ASSERT_FALSE(single);
    EXPECT_NE(single.message().find("the wavelength 2.35 um is outside"), std::string::npos)
        << single.message();
}

// ---------------------------------------------------------------------------
// Reading FITS files.

TEST(ImageRead, HeadersAsPeopleWriteThem) {
    struct Case {
        const char *name;
        FitsSpec spec;
        mirvo::image::ReadOptions options;
        double dx, dy, refX, refY; // mas, 0-based
        std::vector<double> wavelengths;
    };
    const double mas = 1.0 / masPerDegree;
    // Takes the spec by value, so the shared ones stay unchanged. Keywords are appended: a CDELT1
    // given here follows the one from smallImage, and the expected values below need the later one
    // to win. Putting the new keywords first would break those cases.
    const auto with = [](FitsSpec spec, std::vector<Keyword> keys) {
        for (Keyword &k : keys)
            spec.keywords.push_back(std::move(k));
        return spec;
    };
    FitsSpec cd = smallImage();
    // Replaces the whole keyword list, so no CDELT remains and the scale can come from the CD
    // matrix alone. The off-diagonal CD1_2 is present but 0, which has to pass as no rotation.
    cd.keywords = {{"CD1_1", -0.3 * mas},
                   {"CD2_2", 0.3 * mas},
                   {"CD1_2", 0.0},
                   {"CRPIX1", 1.0},
                   {"CRPIX2", 1.0}};
    FitsSpec extension = smallImage();
    extension.inExtension = true;
    FitsSpec noHeader = smallImage();
    // Without CRPIX the reference is the image's centre, (5 - 1) / 2 = 2 and (4 - 1) / 2 = 1.5
    // counted from 0. Without CDELT there are no signs to keep either, so east is taken to be left
    // and dx is negative.
    noHeader.keywords.clear();
    FitsSpec cube = smallImage();
    cube.axes = {5, 4, 3};
    // Planes 2 and 3 are filled with ones, so the plane totals are 5, 20 and 20 and differ from
    // each other.
    cube.pixels.resize(60, 1.0);
    FitsSpec oneCube = smallImage();
    oneCube.axes = {5, 4, 1, 1};
    // Some expected values worked out: CDELT1 = -0.5 mas times PC1_1 = 2 gives -1 mas, and 0.25
    // arcsec gives 250 mas. CRPIX3 = 2 puts 2.2 um on the second plane, so the first is at 2.1 um;
    // without CRPIX3 the first plane has CRVAL3. The FREQ planes at 100, 150 and 200 THz are about
    // 3.0, 2.0 and 1.5 um, so their order is reversed.
    const std::vector<Case> cases = {
        {"CDELT in degrees", smallImage(), {}, -0.2, 0.2, 2, 1, {}},
        {"first image extension", extension, {}, -0.2, 0.2, 2, 1, {}},
        {"CD matrix without rotation", cd, {}, -0.3, 0.3, 0, 0, {}},
        {"CUNIT mas and PC diagonal",
         with(smallImage(), {{"CDELT1", -0.5},
                             {"CDELT2", 0.25},
                             {"CUNIT1", "mas"},
                             {"CUNIT2", "arcsec"},
                             {"PC1_1", 2.0}}),
         {},
         -1.0,
         250.0,
         2,
         1,
         {}},
        {"pixel_scale replaces the header's, keeps its signs",
         with(smallImage(), {{"CDELT1", 1e-9}, {"CDELT2", -1e-9}}),
         {0.7},
         0.7,
         -0.7,
         2,
         1,
         {}},
        {"no header: pixel_scale, east left, centre", noHeader, {0.5}, -0.5, 0.5, 2, 1.5, {}},
        {"WAVE cube in um",
         with(cube, {{"CTYPE3", "WAVE"},
                     {"CRVAL3", 2.2},
                     {"CDELT3", 0.1},
                     {"CRPIX3", 2.0},
                     {"CUNIT3", "um"}}),
         {},
         -0.2,
         0.2,
         2,
         1,
         {2.1e-6, 2.2e-6, 2.3e-6}},
        {"AWAV cube in metres, taken as given",
         with(cube, {{"CTYPE3", "AWAV"}, {"CRVAL3", 1e-6}, {"CDELT3", 1e-8}}),
         {},
         -0.2,
         0.2,
         2,
         1,
         {1e-6, 1.01e-6, 1.02e-6}},
        {"FREQ cube, planes reordered by wavelength",
         with(cube, {{"CTYPE3", "FREQ"}, {"CRVAL3", 100.0}, {"CDELT3", 50.0}, {"CUNIT3", "THz"}}),
         {},
         -0.2,
         0.2,
         2,
         1,
         {299792458.0 / 200e12, 299792458.0 / 150e12, 299792458.0 / 100e12}},
        {"a third and fourth axis of length 1", oneCube, {}, -0.2, 0.2, 2, 1, {}},
    };
    TempDir dir;
    for (const Case &c : cases) {
        const std::string path = dir.file("image.fits");
        writeFits(path, c.spec);
        auto image = mirvo::image::readImage(path, c.options);
        ASSERT_TRUE(image) << c.name << ": " << image.message();
        EXPECT_EQ(image->nx, 5u) << c.name;
        EXPECT_EQ(image->ny, 4u) << c.name;
        EXPECT_NEAR(image->dx, c.dx, 1e-9 * std::fabs(c.dx)) << c.name;
        EXPECT_NEAR(image->dy, c.dy, 1e-9 * std::fabs(c.dy)) << c.name;
        EXPECT_DOUBLE_EQ(image->refX, c.refX) << c.name;
        EXPECT_DOUBLE_EQ(image->refY, c.refY) << c.name;
        ASSERT_EQ(image->wavelengths.size(), c.wavelengths.size()) << c.name;
        for (std::size_t k = 0; k < c.wavelengths.size(); ++k)
            EXPECT_NEAR(image->wavelengths[k], c.wavelengths[k], 1e-12 * c.wavelengths[k])
                << c.name;
        // Dividing by the mean of the planes' totals makes the sum over all planes equal their
        // number: the cube of 5, 20 and 20 has the mean 15, and 45 / 15 = 3. A plain image is the
        // case of one plane, with the sum 1.
        double total = 0;
        for (double p : image->pixels)
            total += p;
        EXPECT_NEAR(total, static_cast<double>(image->planeCount()), 1e-12) << c.name;
    }
}

// Pixel values as the file holds them, BSCALE/BZERO applied; a FREQ cube's
// planes come out in increasing wavelength.
TEST(ImageRead, PixelValuesAndPlaneOrder) {
    TempDir dir;
    const std::string path = dir.file("cube.fits");
    FitsSpec spec;
    spec.axes = {2, 1, 3};
    // The frequencies are 1.0, 1.1 and 1.2e14 Hz, so the third plane has the shortest wavelength
    // and comes first. The values are small integers, which 16-bit storage holds exactly.
    spec.pixels = {1, 0, 0, 2, 3, 3}; // planes (1, 0), (0, 2), (3, 3)
    spec.bitpix = SHORT_IMG;
    spec.keywords = {{"CDELT1", -1e-7}, {"CDELT2", 1e-7}, {"CTYPE3", "FREQ"},
                     {"CRVAL3", 1e14},  {"CDELT3", 1e13}, {"BSCALE", 1.0}};
    writeFits(path, spec);
    auto image = mirvo::image::readImage(path);
    ASSERT_TRUE(image) << image.message();
    // Mean total 11/3; increasing wavelength is decreasing frequency.
    const std::vector<double> expected = {3, 3, 0, 2, 1, 0};
    ASSERT_EQ(image->pixels.size(), expected.size());
    // The plane totals are 1, 2 and 6, together 9, so their mean is 3 and each value is divided by
    // 9 / 3: the first expected pixel is 3 * 3 / 9 = 1.
    for (std::size_t k = 0; k < expected.size(); ++k)
        EXPECT_NEAR(image->pixels[k], expected[k] * 3 / 9.0, 1e-15) << k;
}

TEST(ImageRead, RefusalsNameTheFileAndTheKeyword) {
    struct Case {
        const char *name;
        FitsSpec spec;
        std::string message; // after "<file>: "
    };
    const auto with = [](std::vector<Keyword> keys, FitsSpec spec = smallImage()) {
        for (Keyword &k : keys)
            spec.keywords.push_back(std::move(k));
        return spec;
    };
    // Puts the given values at the start of the first row and fills up with zeros to the 20 pixels
    // the axes call for. Value number k is therefore pixel (k, 1) in the messages, which count
    // from 1: -0.5 as the third value is pixel (3, 1).
    const auto pixels = [](std::vector<double> values) {
        FitsSpec spec = smallImage();
        spec.pixels = values;
        spec.pixels.resize(20, 0.0);
        return spec;
    };
    FitsSpec noScale = smallImage();
    noScale.keywords = {{"CDELT1", -1e-7}};
    FitsSpec cube = smallImage();
    cube.axes = {5, 4, 2};
    cube.pixels.resize(40, 1.0);
    // The axes are changed but their product stays 20, so the pixels still fill the file and it is
    // the number or length of the axes that gets refused. The same holds for fourD with 5 * 2 * 1
    // * 2.
    FitsSpec line = smallImage();
    line.axes = {20};
    FitsSpec fourD = smallImage();
    fourD.axes = {5, 2, 1, 2};
    FitsSpec empty;
    FitsSpec extension = with({{"CROTA2", 30.0}});
    extension.inExtension = true;
    // Each spec breaks one rule and is otherwise readable, so the message can be tied to its
    // keyword. In the case of negative wavelengths, plane 1 is at 1e-7 m and valid, while plane 2
    // is at 1e-7 - 2e-7 = -1e-7 m.
    const std::vector<Case> cases = {
        {"negative pixel", pixels({1, 2, -0.5}),
         "pixel (3, 1) is negative (-0.5); a model image holds intensities of 0 or more"},
        {"NaN pixel", pixels({1, 2, 3, NAN}),
         "pixel (4, 1) is not a number (NaN or blank); a model image holds intensities of 0 or "
         "more"},
        {"zero total", pixels({}), "every pixel is 0; the image needs a positive total"},
        {"CROTA2", with({{"CROTA2", 12.5}}), "CROTA2 = 12.5: a rotated image is not supported"},
        {"CD off-diagonal", with({{"CD1_1", -1e-7}, {"CD2_2", 1e-7}, {"CD2_1", 1e-8}}),
         "CD2_1 = 1e-08: a rotated image is not supported"},
        {"PC off-diagonal", with({{"PC1_2", 0.1}}),
         "PC1_2 = 0.1: a rotated image is not supported"},
        {"no scale", noScale,
         "no pixel scale: CDELT2 and CD2_2 are missing; give pixel_scale (mas)"},
        {"zero scale", with({{"CDELT2", 0.0}}), "CDELT2 = 0: the pixel scale must not be 0"},
        {"scale not a number", with({{"CDELT1", "small"}}), "keyword CDELT1 is not a number"},
        {"unknown angle unit", with({{"CUNIT1", "furlong"}}),
         "CUNIT1 = 'furlong': the sky axes need deg, arcmin, arcsec, mas, uas or rad"},
        {"swapped axes", with({{"CTYPE1", "DEC--TAN"}, {"CTYPE2", "RA---TAN"}}),
         "CTYPE1 = 'DEC--TAN', CTYPE2 = 'RA---TAN': swapped axes are not supported (the first "
         "axis must be right ascension)"},
        {"cube without CTYPE3", cube,
         "CTYPE3 is missing: a cube's third axis must be 'WAVE', 'AWAV' or 'FREQ'"},
        {"cube in velocity", with({{"CTYPE3", "VRAD"}}, cube),
         "CTYPE3 = 'VRAD': a cube's third axis must be 'WAVE', 'AWAV' or 'FREQ'"},
        {"cube without CRVAL3", with({{"CTYPE3", "WAVE"}, {"CDELT3", 1e-7}}, cube),
         "CRVAL3 is missing: the cube's third axis needs its value at CRPIX3"},
        {"cube without CDELT3", with({{"CTYPE3", "WAVE"}, {"CRVAL3", 2e-6}}, cube),
         "CDELT3 is missing: the cube's third axis needs its step"},
        {"cube with a zero step",
         with({{"CTYPE3", "WAVE"}, {"CRVAL3", 2e-6}, {"CDELT3", 0.0}}, cube),
         "CDELT3 = 0: the cube's planes need distinct wavelengths"},
        {"cube reaching negative wavelengths",
         with({{"CTYPE3", "WAVE"}, {"CRVAL3", 1e-7}, {"CDELT3", -2e-7}}, cube),
         "CRVAL3, CDELT3 and CRPIX3 give plane 2 the wavelength -1e-07 m; every plane needs a "
         "positive one"},
        {"cube in an unknown unit",
         with({{"CTYPE3", "FREQ"}, {"CRVAL3", 1.0}, {"CDELT3", 1.0}, {"CUNIT3", "um"}}, cube),
         "CUNIT3 = 'um': a frequency axis needs Hz, kHz, MHz, GHz or THz"},
        {"one axis", line, "NAXIS = 1: an image needs two axes"},
        {"a fourth axis", fourD,
         "NAXIS4 = 2: beyond the wavelength axis every axis must have length 1"},
        {"no image", empty, "holds no image (no HDU with NAXIS above 0)"},
    };
    TempDir dir;
    const std::string path = dir.file("bad.fits");
    for (const Case &c : cases) {
        writeFits(path, c.spec);
        auto image = mirvo::image::readImage(path);
        ASSERT_FALSE(image) << c.name;
        // rfind with position 0 can match only at the start, so this tests that the message begins
        // with the path. The text itself is searched for anywhere after it.
        EXPECT_EQ(image.message().rfind(path + ": ", 0), 0u) << c.name << ": " << image.message();
        EXPECT_NE(image.message().find(c.message), std::string::npos)
            << c.name << ": " << image.message();
        EXPECT_EQ(image.message().find('\n'), std::string::npos) << c.name;
    }
    // In an extension the HDU is named too.
    writeFits(path, extension);
    // The primary HDU is number 1, so the image in the first extension is in HDU 2. Here the whole
    // message is compared, since the part in brackets comes between the path and the colon that
    // the loop above looks for.
    auto image = mirvo::image::readImage(path);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.message(),
              path + " (HDU 2 MODEL): CROTA2 = 30: a rotated image is not supported");

    // Not FITS, or not there.
    const std::string text = dir.file("model[1].fits");
    std::FILE *f = std::fopen(text.c_str(), "w");
    std::fputs("not a FITS file\n", f);
    std::fclose(f);
    image = mirvo::image::readImage(text);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.message().rfind(text + ": cannot read as FITS (", 0), 0u) << image.message();
    // A path that exists but is a device. It is refused for what it is, before any attempt to read
    // a header from it.
    image = mirvo::image::readImage("/dev/null");
    ASSERT_FALSE(image);
    EXPECT_EQ(image.message(), "/dev/null: not a regular file");
    image = mirvo::image::readImage(dir.file("missing.fits"));
    ASSERT_FALSE(image);
    EXPECT_EQ(image.message(), dir.file("missing.fits") + ": no such file");
}

// A FITS file as bytes: 80-character cards, the header padded to 2880
// bytes, then big-endian 64-bit floats.
std::string fitsBytes(const std::vector<std::string> &cards, const std::vector<double> &pixels,
                      std::size_t keep = std::string::npos) {
    std::string header;
    for (std::string card : cards) {
        // resize pads a short card with blanks and cuts a long one, so each card takes exactly 80
        // bytes and the next starts where a reader expects it.
        card.resize(80, ' ');
        header += card;
    }
    header += std::string("END").append(77, ' ');
    // Rounds up to whole blocks in integer arithmetic: 8 cards are 640 bytes, (640 + 2879) / 2880
    // is 1, and the header becomes 2880 bytes. A header that is already a multiple of 2880 does
    // not grow.
    header.resize((header.size() + 2879) / 2880 * 2880, ' ');
    std::string data;
    for (double p : pixels) {
        unsigned char b[8];
        std::memcpy(b, &p, 8);
        // Writes the bytes from last to first, which gives big-endian order on a little-endian
        // host. Shifting a char is not needed, as memcpy has already split the double into its
        // bytes.
        for (int k = 7; k >= 0; --k)
            data += static_cast<char>(b[k]);
    }
    data.resize((data.size() + 2879) / 2880 * 2880, '\0');
    // The default npos keeps everything; a smaller keep cuts the file short at that byte, in the
    // header or in the data.
    return (header + data).substr(0, keep);
}

TEST(ImageRead, FromMemory) {
    const std::vector<std::string> cards = {
        "SIMPLE  =                    T", "BITPIX  =                  -64",
        "NAXIS   =                    2", "NAXIS1  =                    3",
        "NAXIS2  =                    2", "CDELT1  =               -1E-07",
        "CDELT2  =                1E-07"};
    const std::string good = fitsBytes(cards, {0, 1, 0, 0, 3, 0});
    auto image = mirvo::image::readImage("mem.fits", good.data(), good.size());
    ASSERT_TRUE(image) << image.message();
    // The total is 4, so 1 and 3 become 0.25 and 0.75, both exact in binary, and the vectors can
    // be compared with ==. The scale below is -1e-7 degrees * 3.6e6 = -0.36 mas.
    EXPECT_EQ(image->pixels, (std::vector<double>{0, 0.25, 0, 0, 0.75, 0}));
    EXPECT_NEAR(image->dx, -0.36, 1e-12);
    EXPECT_DOUBLE_EQ(image->refX, 1.0); // the centre without CRPIX1
    EXPECT_DOUBLE_EQ(image->refY, 0.5);

    struct Case {
        const char *name;
        std::string bytes;
        const char *message;
    };
    std::vector<std::string> cube = cards;
    cube[2] = "NAXIS   =                    3";
    // Position 5 is right after NAXIS2. FITS wants the NAXISn cards directly after NAXIS and in
    // order, so appending this one at the end, as is done with CTYPE3, would make the header
    // invalid.
    cube.insert(cube.begin() + 5, "NAXIS3  =                    2");
    cube.push_back(std::string("CTYPE3  = 'WAVE\n   '"));
    // The cut keeps the full header block and 16 bytes of data, 2 of the 6 pixels, so the header
    // reads well and the failure comes only with the pixels. In the last case the line break in
    // CTYPE3 must appear as \x0A, and the blanks after it are dropped.
    const Case cases[] = {
        {"empty", "", "mem.fits: cannot read as FITS (the file is empty)"},
        {"cut inside the pixels", good.substr(0, 2880 + 16),
         "mem.fits: the file ends inside the image's pixels"},
        // Header text in messages stays on one line.
        {"control character in CTYPE3", fitsBytes(cube, std::vector<double>(12, 1.0)),
         "mem.fits: CTYPE3 = 'WAVE\\x0A': a cube's third axis must be 'WAVE', 'AWAV' or "
         "'FREQ'"},
    };
    for (const Case &c : cases) {
        auto refused = mirvo::image::readImage("mem.fits", c.bytes.data(), c.bytes.size());
        ASSERT_FALSE(refused) << c.name;
        EXPECT_EQ(refused.message(), c.message) << c.name;
    }
}

TEST(ImageMake, RefusesInconsistentArrays) {
    struct Case {
        std::size_t nx, ny;
        double dx;
        std::vector<double> wavelengths, pixels;
        const char *message;
    };
    // An empty list of wavelengths means one plane, hence "2 x 2 x 1". Planes and pixels count
    // from 1 in the messages, and a third index appears only for a cube. In the overflow case both
    // values are finite, but their sum of 3e308 exceeds the largest double, about 1.8e308, so
    // checking the pixels one by one would not find it.
    const Case cases[] = {
        {0, 3, 1, {}, {}, "array: the image has no pixels"},
        {2, 2, 1, {}, {1, 1, 1}, "array: 3 pixel values for 2 x 2 x 1 pixels"},
        {1, 1, 0, {}, {1}, "array: the pixel scale must be a finite number other than 0"},
        {1, 1, 1, {2e-6, 1e-6}, {1, 1}, "array: the planes' wavelengths must increase (plane 2)"},
        {1, 1, 1, {-1e-6, 1e-6}, {1, 1}, "array: plane 1 has the wavelength -1e-06 m"},
        {2, 1, 1, {}, {1, INFINITY}, "array: pixel (2, 1) is infinite"},
        {2, 1, 1, {}, {1.5e308, 1.5e308}, "array: the pixels' total is not finite"},
        {1, 1, 1, {1e-6, 2e-6}, {1, -1}, "array: pixel (1, 1, 2) is negative (-1)"},
    };
    for (const Case &c : cases) {
        auto image =
            mirvo::image::makeImage("array", c.nx, c.ny, c.dx, 1, 0, 0, c.wavelengths, c.pixels);
        ASSERT_FALSE(image) << c.message;
        // Only the start is compared, as a message may go on with an explanation after the part
        // given here.
        EXPECT_EQ(image.message().rfind(c.message, 0), 0u) << image.message();
    }
}

// A reference pixel (0-based here, 1-based in the message, as CRPIX) up
// to a million pixels beyond the image is taken; farther, the phase of the
// offset cannot be formed precisely and the image is refused.
TEST(ImageMake, ReferencePixelFarOutsideIsRefused) {
    struct Case {
        double refX, refY;
        bool taken;
    };
    // The image is 4 pixels wide, so the last column is 3 and the limits are 1e6 + 3 on the right
    // and -1e6 on the left, both still taken. Half a pixel or one pixel farther is refused. The
    // last case does the same for refY.
    const Case cases[] = {
        {3.5, 0, true},        {1e6 + 3, 0, true},   {-1e6, 0, true},
        {1e6 + 3.5, 0, false}, {-1e6 - 1, 0, false}, {0, 2.2e36, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.refX << ", " << c.refY);
        auto image =
            mirvo::image::makeImage("far", 4, 1, 0.1, 0.1, c.refX, c.refY, {}, {1, 2, 3, 4});
        EXPECT_EQ(static_cast<bool>(image), c.taken);
        if (!c.taken) {
            EXPECT_NE(image.message().find("lies more than 1000000 pixels outside the image"),
                      std::string::npos)
                << image.message();
        }
    }
}

// Totals below 1e-308, whose reciprocal overflows, still normalise.
TEST(ImageMake, NormalisesTinyTotals) {
    // The values are 1 and 3 times the smallest positive double, so the total is 4 such steps,
    // about 2e-323. Its reciprocal would be infinite and turn the pixels into infinities, whereas
    // dividing by the total gives exactly 1 / 4 and 3 / 4.
    auto image = mirvo::image::makeImage("tiny", 2, 1, 1, 1, 0, 0, {}, {5e-324, 1.5e-323});
    ASSERT_TRUE(image) << image.message();
    EXPECT_EQ(image->pixels, (std::vector<double>{0.25, 0.75}));
}

} // namespace
