// model_ and the Bessel helpers on arbitrary doubles and kinds. Besides
// running clean under the sanitizers, a few properties that hold for every
// input are checked: model_ reads no more than the max(npar, 3 + own)
// parameters the header states, writes the value and exactly max(npar, 3)
// derivative pairs and nothing beyond; J0 is even and J1 odd; K0 and K1 are
// never negative; the guarded exponential never falls below its floor.

#include "fuzz_support.h"

#include "mirvo/model.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using mirvo::fuzz::require;

constexpr int maxPar = 8;
// Shape parameters of kinds 0 to 12 (the header's table of kinds); every
// other kind is the point source.
int ownParameters(int kind) {
    static const int own[13] = {0, 0, 3, 1, 1, 2, 1, 1, 1, 3, 1, 3, 3};
    return kind >= 0 && kind <= 12 ? own[kind] : 0;
}
// A value no routine computes, to see which cells were written.
constexpr double untouched = -1234567.890625;

double anyDouble(FuzzedDataProvider &in) {
    const std::uint8_t selector = in.ConsumeIntegral<std::uint8_t>();
    if (selector < 64) return static_cast<double>(static_cast<int>(selector) - 32) / 4.0;
    if (selector < 96) {
        const double table[] = {0.0,      -0.0,      NAN,      -NAN,
                                INFINITY, -INFINITY, 1e-300,   1e300,
                                8.0,      -8.0,      86.4,     707.1,
                                2.0,      4.0,       1.0,      3.2e-8,
                                5.9e-39,  7.9e-10,   -708.0,   -707.7,
                                1e-9,     1e10,      1e-320,   0.5,
                                2.5,      1.5,       10.0,     -10.0,
                                1e15,     -1e15,     4.9e-324, 1.7976931348623157e308};
        return table[selector % 32];
    }
    return in.ConsumeFloatingPoint<double>();
}

bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const int kind =
        in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-1, 13) : in.ConsumeIntegral<int>();
    // npar beyond the caller's arrays is the caller's fault; every count the
    // arrays hold, and counts below 3, are fair.
    const int npar = in.ConsumeIntegralInRange<int>(-3, maxPar);
    const double u = anyDouble(in);
    const double v = anyDouble(in);
    // Heap blocks of exactly the sizes the header states, max(npar, 3 + own)
    // parameters and max(npar, 3) pairs, so that the sanitizer sees a read
    // past the parameters; guard cells after the pairs show a write past them.
    const int pairs = npar > 3 ? npar : 3;
    std::vector<double> par(static_cast<std::size_t>(std::max(pairs, 3 + ownParameters(kind))));
    for (double &p : par)
        p = anyDouble(in);

    double value[2] = {untouched, untouched};
    std::vector<double> derivatives(2 * (maxPar + 1), untouched);
    model_(&kind, &npar, &u, &v, par.data(), value, derivatives.data());
    require(!sameBits(value[0], untouched) && !sameBits(value[1], untouched), "value written");
    for (int k = 0; k < 2 * pairs; ++k)
        require(!sameBits(derivatives[k], untouched), "derivative pair written");
    for (int k = 2 * pairs; k < 2 * (maxPar + 1); ++k)
        require(sameBits(derivatives[k], untouched), "nothing written beyond the pairs");

    const double x = anyDouble(in);
    const double minusX = -x;
    const double j0 = mth_bessj0_(&x);
    const double j1 = mth_bessj1_(&x);
    if (!std::isnan(x)) {
        require(sameBits(j0, mth_bessj0_(&minusX)), "J0 even");
        const double j1m = mth_bessj1_(&minusX);
        require(std::isnan(j1) ? std::isnan(j1m) : j1 == -j1m, "J1 odd");
    }
    (void)j0;

    // The downward recurrence takes about n + sqrt(40 n) steps: orders stay
    // within what a run can afford.
    const int n = in.ConsumeIntegralInRange<int>(-4, 3000);
    (void)mth_bessj_(&n, &x);
    const int tableSize = in.ConsumeIntegralInRange<int>(-2, 40);
    double table[41];
    for (double &t : table)
        t = untouched;
    mth_bessjn_(&x, table, &tableSize);
    const int filled = tableSize > 1 ? tableSize : 1;
    for (int k = 0; k < 41; ++k)
        require(sameBits(table[k], untouched) == (k >= filled), "Jn table fill");

    const double k0 = mth_bessk0_(&x);
    const double k1 = mth_bessk1_(&x);
    if (!std::isnan(x)) require(k0 >= 0.0 && k1 >= 0.0, "K0 and K1 not negative");

    const double e = z_exp_(&x);
    // The floor is ymin; e^x just above ln(ymin) may round an ulp below it.
    if (!std::isnan(x))
        require(e >= 2 * 2.2250738585072014e-308 * (1 - 1e-15), "exponential floor");

    const int i = in.ConsumeIntegralInRange<int>(1, 6);
    (void)d1mach_(&i);
    return 0;
}
