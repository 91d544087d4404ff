#include "model/values.h"

#include "common/constants.h"
#include "model/kinds.h"
#include "model/special.h"
#include "parallel/in_parts.h"
#include "parallel/pool.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <unistd.h>

namespace mirvo::model {
namespace {

using Complex = std::complex<double>;

constexpr double twoPi = 2.0 * pi;
constexpr double degree = pi / 180.0;

// The centred, unit-flux value of each kind, with the operations of the
// matching shape in model.cpp, in the same order: any change there is a
// change here (values_test compares the two bit for bit).
struct Point {
    double u;
    double v;
    double rho;
};

double disk(double x) {
    return x == 0.0 ? 1.0 : 2.0 * besselJ1(x) / x;
}

Complex ellipticalGaussian(const Point &w, const double *p) {
    const SinCos t = sinCos(degree * p[2]);
    const double a = w.u * t.sin + w.v * t.cos;
    const double b = w.u * t.cos - w.v * t.sin;
    return guardedExp(gaussianFactor * (p[0] * p[0] * a * a + p[1] * p[1] * b * b));
}

Complex circularGaussian(const Point &w, const double *p) {
    const double rho2 = w.rho * w.rho;
    return guardedExp(gaussianFactor * p[0] * p[0] * rho2);
}

Complex uniformDisk(const Point &w, const double *p) {
    return disk(pi * p[0] * w.rho);
}

Complex uniformAnnulus(const Point &w, const double *p) {
    const double a = p[0];
    const double b = p[1];
    if (a == b) return 0.0;
    const double diff = a * a - b * b;
    const double c1 = a * a / diff;
    return c1 * disk(pi * a * w.rho) + (1.0 - c1) * disk(pi * b * w.rho);
}

Complex exponentialDisk(const Point &w, const double *p) {
    const double r = p[0] * w.rho / ln2;
    const double s = r * r;
    return std::pow(1.0 + s, -1.5);
}

Complex besselK0Profile(const Point &w, const double *p) {
    return besselK0(pi * p[0] * w.rho);
}

Complex exponentialVisibility(const Point &w, const double *p) {
    const double x = pi * p[0] * w.rho / exponentialScale;
    return guardedExp(-x);
}

Complex ellipticalDisk(const Point &w, const double *p) {
    const SinCos t = sinCos(degree * p[2]);
    const double a = w.u * t.sin + w.v * t.cos;
    const double b = w.u * t.cos - w.v * t.sin;
    return disk(pi * std::sqrt((a * p[0]) * (a * p[0]) + (b * p[1]) * (b * p[1])));
}

Complex thinRing(const Point &w, const double *p) {
    const double x = pi * p[0] * w.rho;
    if (x == 0.0) return 1.0;
    return besselJ0(x);
}

Complex limbDarkenedDisk(const Point &w, const double *p) {
    const double x = pi * p[0] * w.rho;
    if (x == 0.0) return 1.0;
    constexpr double k = limbSqrtHalfPi;
    constexpr double q = limbTwoOverPi;
    const double lin = p[1];
    const double quad = p[2];
    const SinCos t = sinCos(x);
    const double ac = 1.0 - lin - quad;
    const double ad = lin + 2.0 * quad;
    const double aa = -quad;
    const double ae = ac / 2.0 + ad / 3.0 + aa / 4.0;
    const double a1 = besselJ1(x) / x;
    const double a3 = besselJn(2, x) / (x * x);
    const double z = (t.sin / x - t.cos) * std::sqrt(q / x) / std::pow(x, 1.5);
    return (ac * a1 + ad * k * z + 2.0 * aa * a3) / ae;
}

Complex pointPair(const Point &w, const double *p) {
    const double ratio = p[0];
    const double separation = p[1];
    const SinCos t = sinCos(degree * p[2]);
    const SinCos f = sinCos(twoPi * w.v * separation * t.cos + twoPi * w.u * separation * t.sin);
    const double norm = 1.0 + ratio;
    return {(1.0 + ratio * f.cos) / norm, -ratio * f.sin / norm};
}

Complex pointSource(const Point &, const double *) {
    return 1.0;
}

using Shape = Complex (*)(const Point &, const double *);

template <Shape shape> Complex valueOf(double u, double v, const Parameters &par) {
    const Point w{u, v, std::sqrt(u * u + v * v)};
    const Complex s = shape(w, par.data() + 3);
    const double angle = twoPi * v * par[1] + twoPi * u * par[0];
    // At the phase centre the factor is (cos, sin) = (1, angle), the sign
    // of the zero included, exactly as sincos gives it there.
    const SinCos phase = angle == 0.0 ? SinCos{angle, 1.0} : sinCos(angle);
    const double flux = par[2];
    const double vr = s.real();
    const double vi = s.imag();
    const double re = flux * (vr * phase.cos + vi * phase.sin);
    const double im = flux * (vi * phase.cos - vr * phase.sin);
    return {re, im};
}

using Value = Complex (*)(double, double, const Parameters &);

// Indexed by kind number, as model_'s table; entry 0 is the point source too.
constexpr Value kinds[] = {
    valueOf<pointSource>,      valueOf<pointSource>,     valueOf<ellipticalGaussian>,
    valueOf<circularGaussian>, valueOf<uniformDisk>,     valueOf<uniformAnnulus>,
    valueOf<exponentialDisk>,  valueOf<besselK0Profile>, valueOf<exponentialVisibility>,
    valueOf<ellipticalDisk>,   valueOf<thinRing>,        valueOf<limbDarkenedDisk>,
    valueOf<pointPair>,
};
constexpr int kindCount = sizeof(kinds) / sizeof(kinds[0]);
static_assert(kindCount == MIRVO_MODEL_BINARY + 1, "one entry per enum mirvo_model_kind");

int kindIndex(int kind) {
    return (kind >= 0 && kind < kindCount) ? kind : 1;
}

// The loops over blocks of points, compiled for the processors the whole
// build targets and, on x86-64, again with the wider vectors of AVX2 and of
// AVX-512 for those that have them. Every variant rounds each operation
// alike (no multiply fused with an add: the file is compiled without
// contraction), so they give the same doubles.
namespace baseline {
#include "model/values.inc"
} // namespace baseline

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define MIRVO_VALUES_WIDE 1
#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
#include "model/values.inc"
} // namespace avx2
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512vl,prefer-vector-width=512")
namespace avx512 {
#include "model/values.inc"
} // namespace avx512
#pragma GCC pop_options
#endif

struct InstructionSet {
    const char *name;
    decltype(&baseline::accumulateBlocks) blocks;
    decltype(&baseline::allWithinRange) within;
    bool (*available)();
};

const InstructionSet instructionSets[] = {
#ifdef MIRVO_VALUES_WIDE
    {"avx512", avx512::accumulateBlocks, avx512::allWithinRange,
     [] {
         return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                __builtin_cpu_supports("avx512vl");
     }},
    {"avx2", avx2::accumulateBlocks, avx2::allWithinRange,
     [] { return bool(__builtin_cpu_supports("avx2")); }},
#endif
    {"baseline", baseline::accumulateBlocks, baseline::allWithinRange, [] { return true; }},
};

// The widest variant this processor has, until useInstructionSet says
// otherwise.
std::atomic<const InstructionSet *> &chosen() {
    static std::atomic<const InstructionSet *> set = [] {
        for (const InstructionSet &s : instructionSets)
            if (s.available()) return &s;
        return &instructionSets[sizeof(instructionSets) / sizeof(instructionSets[0]) - 1];
    }();
    return set;
}

} // namespace

Complex componentValue(int kind, double u, double v, const Parameters &par) {
    return kinds[kindIndex(kind)](u, v, par);
}

Values::Values(std::vector<int> kinds, std::vector<Parameters> par)
    : kinds_(std::move(kinds)), par_(std::move(par)) {
    for (std::size_t c = 0; c < kinds_.size(); ++c)
        flux_ += par_[c][2];
}

Complex Values::sum(double u, double v) const {
    Complex total = 0.0;
    for (std::size_t c = 0; c < kinds_.size(); ++c)
        total += componentValue(kinds_[c], u, v, par_[c]);
    return total;
}

Complex Values::visibility(double u, double v) const {
    return sum(u, v) / flux_;
}

void Values::accumulate(const double *u, const double *v, const double *wavelength, double scale,
                        std::size_t n, Complex *out, bool divide) const {
    chosen()
        .load(std::memory_order_relaxed)
        ->blocks(kinds_, par_, flux_, u, v, wavelength, scale, n, out, divide);
}

bool allWithin(const double *x, std::size_t n, double lowest, double highest) {
    return chosen().load(std::memory_order_relaxed)->within(x, n, lowest, highest);
}

std::vector<std::string> availableInstructionSets() {
    std::vector<std::string> names;
    for (const InstructionSet &set : instructionSets)
        if (set.available()) names.push_back(set.name);
    return names;
}

bool useInstructionSet(const std::string &name) {
    for (const InstructionSet &set : instructionSets)
        if (name == set.name && set.available()) {
            chosen().store(&set, std::memory_order_relaxed);
            return true;
        }
    return false;
}

void Values::sums(const double *u, const double *v, std::size_t n, Complex *total) const {
    accumulate(u, v, nullptr, 1.0, n, total, false);
}

void Values::visibilities(const double *u, const double *v, std::size_t n, Complex *value) const {
    accumulate(u, v, nullptr, 1.0, n, value, true);
}

void Values::visibilities(const double *u, const double *v, const double *wavelength, double scale,
                          std::size_t n, Complex *value) const {
    accumulate(u, v, wavelength, scale, n, value, true);
}

namespace {

// The workers forEachPart shares points out to, kept from one call to the
// next (starting threads costs about as much as 10^5 points' values). A
// process forked since the pool was made has none of its threads and may
// have its lock held: it makes a pool of its own and leaves that one be.
// Never destroyed, so that no exit waits on a worker.
WorkerPool &keptPool(int workers) {
    static std::mutex guard;
    static WorkerPool *pool = nullptr;
    static long owner = 0;
    const std::lock_guard<std::mutex> lock(guard);
    const long process = static_cast<long>(::getpid());
    if (pool == nullptr || owner != process) {
        pool = new WorkerPool(workers);
        owner = process;
    }
    return *pool;
}

} // namespace

void forEachPart(std::size_t count, int threads, std::size_t minimumPart,
                 const std::function<void(std::size_t, std::size_t)> &work) {
    constexpr int mostThreads = 8;
    const int hardware =
        std::min<int>(mostThreads, std::max(1u, std::thread::hardware_concurrency()));
    if (threads <= 0) threads = hardware;
    const std::size_t useful =
        std::max<std::size_t>(1, count / std::max<std::size_t>(minimumPart, 1));
    const int parts =
        static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads), useful));
    if (parts <= 1 || count > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        work(0, count);
        return;
    }
    const auto inPart = [&](int first, int last) {
        work(static_cast<std::size_t>(first), static_cast<std::size_t>(last));
    };
    if (currentPool() != nullptr) {
        inParts(static_cast<int>(count), parts, inPart);
        return;
    }
    const UsingPool kept(keptPool(hardware - 1));
    inParts(static_cast<int>(count), parts, inPart);
}

} // namespace mirvo::model
