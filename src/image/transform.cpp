// Visibilities of an image: the direct sum over pixels, and the fast path
// (kernel-corrected zero-padded FFT with interpolation of the grid).
#include "image/image.h"

#include "common/constants.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

namespace mirvo::image {
namespace {

using Complex = std::complex<double>;

constexpr double twoPi = 2.0 * pi;

// A wavelength this close to the end of a cube (relative) counts as inside
// and takes the end plane: OIFITS files keep wavelengths as 32-bit floats
// (about 6e-8 relative), and a cube's planes and an observation's channels
// are computed separately.
constexpr double wavelengthTolerance = 1e-6;

// Runs body(begin, end) over [0, count) in contiguous chunks on up to
// `threads` threads. Each index is handled by one call, so results that
// depend only on the index do not depend on the number of threads.
template <class Body> void parallelFor(std::size_t count, unsigned threads, Body body) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    // Below this many items per thread, starting threads costs more than it saves.
    constexpr std::size_t minPerThread = 16;
    const std::size_t useful = std::max<std::size_t>(1, count / minPerThread);
    const std::size_t n = std::min<std::size_t>(threads, useful);
    if (n <= 1) {
        body(std::size_t{0}, count);
        return;
    }
    std::vector<std::thread> pool;
    pool.reserve(n - 1);
    const std::size_t chunk = (count + n - 1) / n;
    for (std::size_t t = 1; t < n; ++t) {
        const std::size_t begin = std::min(count, t * chunk), end = std::min(count, begin + chunk);
        pool.emplace_back([=] { body(begin, end); });
    }
    body(std::size_t{0}, std::min(count, chunk));
    for (std::thread &thread : pool)
        thread.join();
}

// ---------------------------------------------------------------------------
// Direct sum.

// Sum over one plane at one point. The phase factors are separable, one per
// column and one per row; the row sums use four partial sums, always in the
// same order.
Complex directSum(const Image &image, const double *plane, double u, double v,
                  std::vector<Complex> &columnPhase) {
    const std::size_t nx = image.nx, ny = image.ny;
    for (std::size_t i = 0; i < nx; ++i) {
        const double angle = -twoPi * u * ((static_cast<double>(i) - image.refX) * image.dx);
        columnPhase[i] = Complex(std::cos(angle), std::sin(angle));
    }
    Complex total = 0.0;
    for (std::size_t j = 0; j < ny; ++j) {
        const double *row = plane + j * nx;
        double re[4] = {0, 0, 0, 0}, im[4] = {0, 0, 0, 0};
        std::size_t i = 0;
        for (; i + 4 <= nx; i += 4)
            for (int k = 0; k < 4; ++k) {
                re[k] += row[i + k] * columnPhase[i + k].real();
                im[k] += row[i + k] * columnPhase[i + k].imag();
            }
        for (; i < nx; ++i) {
            re[0] += row[i] * columnPhase[i].real();
            im[0] += row[i] * columnPhase[i].imag();
        }
        const Complex rowSum((re[0] + re[1]) + (re[2] + re[3]), (im[0] + im[1]) + (im[2] + im[3]));
        const double angle = -twoPi * v * ((static_cast<double>(j) - image.refY) * image.dy);
        total += rowSum * Complex(std::cos(angle), std::sin(angle));
    }
    return total;
}

// ---------------------------------------------------------------------------
// Fast path.
//
// With n = i - n0 (n0 = nx / 2) and s = u dx in cycles per pixel, the
// column phase is exp(-2 pi i s n) exp(2 pi i s (refX - n0)); the first
// factor is periodic in s with period 1. The sum G(s) = sum f_n e^(-2 pi i s n)
// is interpolated from its values on a grid of M >= 2 nx points per period:
//     G(s) ~ sum over k of psi(s M - k) g_k,
//     g_k  = sum over n of f_n / Psi(n / M) e^(-2 pi i k n / M)   (an FFT),
// psi a kernel `kernelWidth` grid points wide and Psi its Fourier transform.
// What is left is aliasing, Psi((n + mM) / M) / Psi(n / M) for m != 0.
// The kernel is the "exponential of a semicircle",
//     psi(z) = exp(beta (sqrt(1 - (2 z / w)^2) - 1)),  |z| <= w / 2,
// which with w = 12 and beta = 2.3 w leaves about 1e-11 of the image total
// (measured on the test images).

constexpr int kernelWidth = 12;
constexpr int halfWidth = kernelWidth / 2;
constexpr double kernelBeta = 2.3 * kernelWidth;

double kernel(double z) {
    const double t = 2.0 * z / kernelWidth;
    const double r = 1.0 - t * t;
    if (r <= 0.0) return 0.0;
    return std::exp(kernelBeta * (std::sqrt(r) - 1.0));
}

// Psi(xi) = integral of psi(z) e^(2 pi i z xi) dz over |z| <= w / 2. With
// 2 z / w = sin(theta) the integrand is smooth and its derivatives at the
// ends are of order e^-beta, so the midpoint rule converges fast; 256
// nodes are exact to rounding for |xi| <= 1/4.
class KernelTransform {
  public:
    KernelTransform() {
        for (int k = 0; k < nodes; ++k) {
            const double theta = pi * ((k + 0.5) / nodes - 0.5);
            sines_[k] = std::sin(theta);
            weights_[k] = std::exp(kernelBeta * (std::cos(theta) - 1.0)) * std::cos(theta) *
                          (pi / nodes) * (kernelWidth / 2.0);
        }
    }
    double operator()(double xi) const {
        const double a = pi * kernelWidth * xi;
        double sum = 0.0;
        for (int k = 0; k < nodes; ++k)
            sum += weights_[k] * std::cos(a * sines_[k]);
        return sum;
    }

  private:
    static constexpr int nodes = 256;
    double sines_[nodes], weights_[nodes];
};

// The smallest size >= n whose only prime factors are 2, 3, 5 and 7, where
// FFTW is fastest.
std::size_t fftSize(std::size_t n) {
    for (std::size_t m = std::max<std::size_t>(n, 16);; ++m) {
        std::size_t r = m;
        for (std::size_t p : {2, 3, 5, 7})
            while (r % p == 0)
                r /= p;
        if (r == 1) return m;
    }
}

std::mutex &plannerLock() {
    static std::mutex lock;
    return lock;
}

struct FftwFree {
    void operator()(void *p) const { fftw_free(p); }
};

// 1 / Psi(n / m) for every pixel of an axis of n pixels.
std::vector<double> corrections(std::size_t n, std::size_t m) {
    static const KernelTransform kernelTransform;
    std::vector<double> c(n);
    const long n0 = static_cast<long>(n / 2);
    for (std::size_t i = 0; i < n; ++i)
        c[i] = 1.0 / kernelTransform(static_cast<double>(static_cast<long>(i) - n0) /
                                     static_cast<double>(m));
    return c;
}

// The kernel's corrections along both axes, the same for every plane.
struct Corrections {
    std::vector<double> x, y;
};

// The grid of one plane, widened by halfWidth columns on both sides of the
// half plane 0 <= kx <= mx / 2 that the real-to-complex transform gives, so
// that a point's taps never need a test. It depends on the plane's pixels
// only; the scale and the reference pixel are read from the image at each
// point.
class Grid {
  public:
    Grid(const Image &image, const double *plane, const Corrections &correction)
        : mx_(fftSize(2 * image.nx)), my_(fftSize(2 * image.ny)),
          width_(mx_ / 2 + 1 + 2 * halfWidth), values_(my_ * width_) {
        const std::size_t half = mx_ / 2 + 1;
        std::unique_ptr<fftw_complex, FftwFree> buffer(
            static_cast<fftw_complex *>(fftw_malloc(sizeof(fftw_complex) * my_ * half)));
        double *real = reinterpret_cast<double *>(buffer.get());
        const std::size_t stride = 2 * half; // the in-place transform's padded rows
        std::fill(real, real + my_ * stride, 0.0);
        const std::vector<double> &cx = correction.x, &cy = correction.y;
        const std::size_t n0x = image.nx / 2, n0y = image.ny / 2;
        for (std::size_t j = 0; j < image.ny; ++j) {
            const std::size_t row = (j + my_ - n0y) % my_;
            for (std::size_t i = 0; i < image.nx; ++i)
                real[row * stride + (i + mx_ - n0x) % mx_] =
                    plane[j * image.nx + i] * cx[i] * cy[j];
        }
        // FFTW's planner is not thread-safe, and callers (the Python
        // package's threads) may transform images at the same time: plans
        // are made and destroyed under one lock; executing one is safe.
        fftw_plan plan;
        {
            const std::lock_guard<std::mutex> planning(plannerLock());
            plan = fftw_plan_dft_r2c_2d(static_cast<int>(my_), static_cast<int>(mx_), real,
                                        buffer.get(), FFTW_ESTIMATE);
        }
        fftw_execute(plan);
        {
            const std::lock_guard<std::mutex> planning(plannerLock());
            fftw_destroy_plan(plan);
        }

        for (std::size_t ky = 0; ky < my_; ++ky) {
            for (std::size_t c = 0; c < width_; ++c) {
                const long kx = static_cast<long>(c) - halfWidth;
                const std::size_t km = static_cast<std::size_t>(
                    (kx % static_cast<long>(mx_) + static_cast<long>(mx_)) %
                    static_cast<long>(mx_));
                Complex value;
                if (km <= mx_ / 2) {
                    const fftw_complex &g = buffer.get()[ky * half + km];
                    value = Complex(g[0], g[1]);
                } else {
                    // g(-k) = conj(g(k)) for a real image.
                    const fftw_complex &g = buffer.get()[((my_ - ky) % my_) * half + (mx_ - km)];
                    value = Complex(g[0], -g[1]);
                }
                values_[ky * width_ + c] = value;
            }
        }
    }

    std::size_t bytes() const { return values_.size() * sizeof(Complex); }

    Complex at(const Image &image, double u, double v) const {
        const double sx0 = u * image.dx, sy0 = v * image.dy;
        // G is periodic in s: fold into [-1/2, 1/2), then onto sx >= 0 by
        // G(-s) = conj(G(s)).
        double sx = sx0 - std::floor(sx0 + 0.5), sy = sy0 - std::floor(sy0 + 0.5);
        const bool mirrored = sx < 0;
        if (mirrored) {
            sx = -sx;
            sy = -sy;
        }
        const double zx = sx * static_cast<double>(mx_), zy = sy * static_cast<double>(my_);
        const long firstX = static_cast<long>(std::floor(zx)) - halfWidth + 1;
        const long firstY = static_cast<long>(std::floor(zy)) - halfWidth + 1;
        double wx[kernelWidth], wy[kernelWidth];
        std::size_t rows[kernelWidth];
        const long my = static_cast<long>(my_);
        for (int t = 0; t < kernelWidth; ++t) {
            wx[t] = kernel(zx - static_cast<double>(firstX + t));
            wy[t] = kernel(zy - static_cast<double>(firstY + t));
            rows[t] = static_cast<std::size_t>(((firstY + t) % my + my) % my);
        }
        const std::size_t column = static_cast<std::size_t>(firstX + halfWidth);
        Complex sum = 0.0;
        for (int ty = 0; ty < kernelWidth; ++ty) {
            const Complex *g = values_.data() + rows[ty] * width_ + column;
            Complex rowSum = 0.0;
            for (int tx = 0; tx < kernelWidth; ++tx)
                rowSum += wx[tx] * g[tx];
            sum += wy[ty] * rowSum;
        }
        if (mirrored) sum = std::conj(sum);
        const double n0x = static_cast<double>(image.nx / 2),
                     n0y = static_cast<double>(image.ny / 2);
        const double angle = twoPi * (sx0 * (image.refX - n0x) + sy0 * (image.refY - n0y));
        return sum * Complex(std::cos(angle), std::sin(angle));
    }

  private:
    std::size_t mx_, my_, width_;
    std::vector<Complex> values_;
};

} // namespace

// ---------------------------------------------------------------------------
// The grids kept with an image.

namespace detail {

// Grids are kept while their total stays within this many bytes (a 1024 x
// 1024 plane takes 34 MB); the planes beyond it are built for each call.
constexpr std::size_t gridBudget = std::size_t{512} << 20;

struct GridStore {
    std::mutex lock;
    // The pixel buffer the grids were built from.
    const double *pixels = nullptr;
    std::size_t size = 0, nx = 0, ny = 0;
    std::size_t bytes = 0;
    std::shared_ptr<const Corrections> corrections;
    std::vector<std::shared_ptr<const Grid>> planes;
};

} // namespace detail

GridCache::GridCache() : store_(std::make_unique<detail::GridStore>()) {}
GridCache::GridCache(const GridCache &) : GridCache() {}
GridCache &GridCache::operator=(const GridCache &) {
    store_ = std::make_unique<detail::GridStore>();
    return *this;
}
GridCache::~GridCache() = default;

namespace {

// The grid of plane k, from the image's store or built (and kept while the
// store's budget allows). Built under the store's lock: threads asking for
// the same image wait for one build rather than each making their own.
std::shared_ptr<const Grid> gridOf(const Image &image, std::size_t k) {
    detail::GridStore &store = image.grids.store();
    const std::lock_guard<std::mutex> hold(store.lock);
    if (store.pixels != image.pixels.data() || store.size != image.pixels.size() ||
        store.nx != image.nx || store.ny != image.ny) {
        store.pixels = image.pixels.data();
        store.size = image.pixels.size();
        store.nx = image.nx;
        store.ny = image.ny;
        store.bytes = 0;
        store.corrections.reset();
        store.planes.assign(image.planeCount(), nullptr);
    }
    if (store.planes[k]) return store.planes[k];
    if (!store.corrections)
        store.corrections = std::make_shared<const Corrections>(
            Corrections{corrections(image.nx, fftSize(2 * image.nx)),
                        corrections(image.ny, fftSize(2 * image.ny))});
    auto grid = std::make_shared<const Grid>(image, image.plane(k), *store.corrections);
    if (store.bytes + grid->bytes() <= detail::gridBudget) {
        store.bytes += grid->bytes();
        store.planes[k] = grid;
    }
    return grid;
}

// ---------------------------------------------------------------------------
// Planes and points.

// One point's share of one plane.
struct Share {
    std::size_t point;
    double weight;
};

double planeOperations(const Image &image, Method method, std::size_t points) {
    const double n = static_cast<double>(points);
    if (method == Method::Direct)
        return n * (static_cast<double>(image.nx) * static_cast<double>(image.ny) +
                    20.0 * static_cast<double>(image.nx + image.ny));
    const double cells =
        static_cast<double>(fftSize(2 * image.nx)) * static_cast<double>(fftSize(2 * image.ny));
    // The transform and the widened copy of the grid, then the kernel's
    // weights and taps at every point.
    return cells * (std::log2(cells) + 8.0) + n * 1000.0;
}

} // namespace

std::optional<Method> methodNamed(const std::string &name) {
    if (name == "auto") return Method::Automatic;
    if (name == "direct") return Method::Direct;
    if (name == "fft") return Method::Fft;
    return std::nullopt;
}

const char *methodName(Method method) {
    switch (method) {
    case Method::Direct:
        return "direct";
    case Method::Fft:
        return "fft";
    default:
        return "auto";
    }
}

Method chooseMethod(const Image &image, std::size_t points) {
    return planeOperations(image, Method::Fft, points) <
                   planeOperations(image, Method::Direct, points)
               ? Method::Fft
               : Method::Direct;
}

Result<std::vector<Complex>> visibilities(const Image &image, const std::vector<Point> &points,
                                          const TransformOptions &options) {
    // Which planes every point needs, with their interpolation weights.
    const std::size_t planes = image.planeCount();
    std::vector<std::vector<Share>> shares(planes);
    if (image.wavelengths.size() <= 1) {
        shares[0].reserve(points.size());
        for (std::size_t p = 0; p < points.size(); ++p)
            shares[0].push_back({p, 1.0});
    } else {
        const std::vector<double> &w = image.wavelengths;
        for (std::size_t p = 0; p < points.size(); ++p) {
            const double lambda = points[p].wavelength;
            if (!(lambda >= w.front() * (1 - wavelengthTolerance) &&
                  lambda <= w.back() * (1 + wavelengthTolerance))) {
                char text[160];
                std::snprintf(text, sizeof text,
                              ": the wavelength %.6g um is outside the cube's planes (%.6g to "
                              "%.6g um)",
                              lambda * 1e6, w.front() * 1e6, w.back() * 1e6);
                return Error{image.file + text};
            }
            // The planes on either side: k below, k + 1 above.
            const std::size_t above =
                static_cast<std::size_t>(std::upper_bound(w.begin(), w.end(), lambda) - w.begin());
            const std::size_t k = std::clamp<std::size_t>(above, 1, planes - 1) - 1;
            const double t = std::clamp((lambda - w[k]) / (w[k + 1] - w[k]), 0.0, 1.0);
            if (t < 1.0) shares[k].push_back({p, 1.0 - t});
            if (t > 0.0) shares[k + 1].push_back({p, t});
        }
    }

    std::vector<Complex> result(points.size(), 0.0);
    for (std::size_t k = 0; k < planes; ++k) {
        const std::vector<Share> &use = shares[k];
        if (use.empty()) continue;
        Method method = options.method;
        if (method == Method::Automatic) method = chooseMethod(image, use.size());
        // Every point appears at most once per plane, so the threads write
        // disjoint elements of result.
        if (method == Method::Direct) {
            parallelFor(use.size(), options.threads, [&](std::size_t begin, std::size_t end) {
                std::vector<Complex> columnPhase(image.nx);
                for (std::size_t s = begin; s < end; ++s) {
                    const Point &pt = points[use[s].point];
                    result[use[s].point] +=
                        use[s].weight * directSum(image, image.plane(k), pt.u, pt.v, columnPhase);
                }
            });
        } else {
            const std::shared_ptr<const Grid> grid = gridOf(image, k);
            parallelFor(use.size(), options.threads, [&](std::size_t begin, std::size_t end) {
                for (std::size_t s = begin; s < end; ++s) {
                    const Point &pt = points[use[s].point];
                    result[use[s].point] += use[s].weight * grid->at(image, pt.u, pt.v);
                }
            });
        }
    }
    return result;
}

} // namespace mirvo::image
