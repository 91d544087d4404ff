// Expected values of the noise model, worked out from the model's formulas
// in single precision, independently of the library's code: the tests set
// the record, take the values from here and compare.
#ifndef MIRVO_TESTS_NOISE_EXPECTED_H
#define MIRVO_TESTS_NOISE_EXPECTED_H

#include "mirvo/noise.h"

#include <cmath>

namespace expected {

// The width is in micrometres, since setUp multiplies it by 1e-6; logf0 is a power of ten, and
// strehlMax is the highest ratio strehl can give as its exponential core.
struct Band {
    char letter;
    float centre, width, logf0, strehlMax;
};

// The photometric bands, 1 to 12.
constexpr Band bands[12] = {
    {'u', 0.334f, 0.066f, -1.4f, 0.3f},        {'b', 0.461875f, 0.08175f, -1.2f, 0.48f},
    {'v', 0.556f, 0.1105f, -1.44f, 0.5f},      {'r', 0.6625f, 0.10651f, -1.65f, 0.65f},
    {'i', 0.869625f, 0.31176f, -1.94f, 0.75f}, {'j', 1.2365f, 0.426f, -2.5f, 0.77f},
    {'h', 1.679625f, 0.46425f, -2.94f, 0.84f}, {'k', 2.365625f, 0.912f, -3.4f, 0.93f},
    {'l', 3.45875f, 1.2785f, -4.15f, 0.972f},  {'m', 6.4035f, 4.615f, -4.69f, 0.985f},
    {'n', 11.63f, 5.842f, -5.91f, 0.996f},     {'q', 16.575f, 4.05f, -7.17f, 0.999f},
};

// The index counts from 1, so 1 gives 'u' and 12 gives 'q'; it must stay within 1 to 12, as
// nothing here checks it.
inline const Band &band(int index) {
    return bands[index - 1];
}

inline float sq(float x) {
    return x * x;
}

struct Strehl {
    float r0, q, ratio;
};

// The wavelength is taken relative to 0.55, so at wl 0.55 and see 1 r0 is 0.13805, and a diam of
// 1.3805 gives q = 10.
inline Strehl strehl(float mag, float wl, float diam, float see, int act, int bandIndex) {
    Strehl s{};
    const float ratio = wl / 0.55f;
    s.r0 = std::pow(ratio, 1.2f) * 0.13805f / see;
    s.q = diam / s.r0;
    const float nAct = static_cast<float>(act);
    // The first term grows with the actuator count and the magnitude, the second shrinks with the
    // count. Neither is negative for ordinary input, so subtracting log(strehlMax) keeps the core
    // at or below strehlMax.
    const float exponent =
        1.59e-8f * std::pow(s.q, 4.0f) * (1.0f / sq(ratio)) * nAct * std::pow(10.0f, 0.4f * mag) +
        0.87f * std::pow(nAct, -0.8333333f) * std::pow(s.q, 1.6666666f) -
        std::log(band(bandIndex).strehlMax);
    const float core = std::exp(-exponent);
    // What the core leaves over still counts, diluted by 1 + q^2: a core of 0.5 with q = 3 gives
    // 0.5 + 0.5 / 10 = 0.55.
    s.ratio = core + (1.0f - core) / (1.0f + sq(s.q));
    return s;
}

// The quantities of one observation set-up, from the current record.
struct SetUp {
    // firstTotal and peakflux belong to the record's exposure time, dit and total to the adjusted
    // one.
    int band = 0;
    float dlam = 0, sr = 0, objectRate = 0, peakflux = 0, firstTotal = 0;
    float dit = 0, total = 0;
    int frames = 0;
    bool shortened = false, lengthened = false;
};

inline SetUp setUp(int telescopes, int bandIndex) {
    SetUp r;
    r.band = bandIndex;
    const float lam = __noise_common_MOD_lambda;
    const float res = __noise_common_MOD_spectralresolution;
    // A NaN resolution is sent through the division so that it spreads to the results; a
    // resolution of exactly 1 or less takes the band's full width.
    r.dlam = (res > 1.0f || std::isnan(res)) ? lam / res : band(bandIndex).width;
    r.sr = strehl(__noise_common_MOD_adaptiveopticsmag, lam, __noise_common_MOD_teldiam,
                  __noise_common_MOD_seeing, __noise_common_MOD_nbofactuators, bandIndex)
               .ratio;
    const float area = 3.1415926f * sq(__noise_common_MOD_teldiam * 0.5f);
    const float photonsPerJoule = (lam * 1e-6f) / 1.9864848e-25f;
    const float rate0 = static_cast<float>(telescopes) * area *
                        std::pow(10.0f, band(bandIndex).logf0) * photonsPerJoule *
                        (r.dlam * 1e-6f) * __noise_common_MOD_transmission * r.sr;
    r.objectRate = rate0 * std::pow(10.0f, -0.4f * __noise_common_MOD_objectmag);
    float dit = __noise_common_MOD_dit;
    r.firstTotal = r.objectRate * dit;
    r.peakflux = r.firstTotal * __noise_common_MOD_fracfluxininterferometry /
                 static_cast<float>(__noise_common_MOD_nbpixinterf);
    const float sat = __noise_common_MOD_detectorsaturation;
    // Scaling dit by sat / peakflux brings the peak down to saturation: a peak of 200 against 100
    // halves it. The stored peakflux keeps the value from before.
    if (r.peakflux > sat) {
        dit = dit * sat / r.peakflux;
        r.frames = 1;
        r.shortened = true;
    } else {
        // The bound is tested in double because converting an out-of-range value to int is
        // undefined. An infinite or NaN quotient fails the comparison and gives 0 frames; a
        // saturation of 100 over a peak of 30 gives 3.
        const double frames = std::floor(static_cast<double>(sat) / r.peakflux);
        r.frames = frames < 2147483647.0 ? static_cast<int>(frames) : 0;
    }
    // Needing more than one frame rules out a shortened exposure, so the two flags are never set
    // together. A tracker magnitude equal to the limit still qualifies.
    if (__noise_common_MOD_fringetrackerpresent && r.frames > 1 &&
        __noise_common_MOD_fringetrackermag <= __noise_common_MOD_fringetrackerlimit) {
        // Three frames of 0.1 make 0.3, cut to 0.2 if either time limit is 0.2. The frame count is
        // not changed.
        dit = std::fmin(
            static_cast<float>(r.frames) * dit,
            std::fmin(__noise_common_MOD_totalobstime, __noise_common_MOD_fringetrackermaxinttime));
        r.lengthened = true;
    }
    r.dit = dit;
    r.total = r.objectRate * dit;
    return r;
}

// The derived members and counts the noise routines read.
struct Model {
    // visBias is a percentage and phaseBias is in degrees; the error functions convert them where
    // they apply them.
    float vinst, k, kp;
    int n, np, npp;
    float ron, frac, frames, visBias, phaseBias;
    float v2Floor;
};

// The values are matched to Model by position, so this list must keep the order of its members.
// The result is a copy: later changes to the record do not reach it.
inline Model modelFromRecord() {
    return {__noise_common_MOD_vinst,
            __noise_common_MOD_nbphotperpixelini,
            __noise_common_MOD_nbphotperpixelinp,
            __noise_common_MOD_nbtel,
            __noise_common_MOD_nbpixinterf,
            __noise_common_MOD_nbpixphoto,
            __noise_common_MOD_ron,
            __noise_common_MOD_fracfluxininterferometry,
            __noise_common_MOD_totalobstime * __noise_common_MOD_framerate,
            __noise_common_MOD_instrumentalvisibilitybias,
            __noise_common_MOD_instrumentalphasebias,
            __noise_common_MOD_v2_floor};
}

// x is an amplitude, while the error returned is that of its square. The bias is a separate
// argument so that visError can pass zero and apply its own floor.
inline float v2Error(const Model &m, float x, float visBias) {
    const float V = x * m.vinst;
    const float N = static_cast<float>(m.n);
    const float Np = static_cast<float>(m.np);
    const float s2 = sq(m.ron);
    const float c = sq(m.k * V / N);
    const float noise = m.k + sq(m.k) + 4.0f * c + 2.0f * m.k * m.k * m.k * sq(V / N) +
                        2.0f * Np * m.k * s2 + 2.0f * Np * sq(m.ron * m.k * V / N) +
                        Np * Np * s2 * s2 + 3.0f * Np * s2 * s2;
    const float photometric = std::sqrt(static_cast<float>(m.npp) * s2 + m.kp) / m.kp;
    const float twoE2 = m.frac >= 1.0f ? 0.0f : 2.0f * sq(photometric);
    float err;
    // Both branches are the same expression, the second with V^2 moved under the root so that
    // nothing is divided by c, which is zero at a null.
    if (c >= 0.001f) {
        err = sq(V) * std::sqrt(noise / sq(c) + twoE2) / std::sqrt(m.frames) / sq(m.vinst);
    } else {
        // V^4 / c^2 = (N / K)^4: the noise of a null does not depend on V.
        err = std::sqrt(sq(sq(V)) * twoE2 + noise * sq(sq(N / m.k))) / std::sqrt(m.frames) /
              sq(m.vinst);
    }
    // This floor adds in quadrature, 0.03 with 0.04 giving 0.05, whereas the bias below is a lower
    // limit that also replaces NaN.
    if (m.v2Floor != 0.0f) err = std::hypot(err, m.v2Floor);
    const float floor = visBias / 100.0f;
    if (std::isnan(err) || err < floor) err = floor;
    return err;
}

// The squared-visibility error evaluated term by term exactly as the
// model writes it, left to right in float, with the integer products in
// int: Q = K + K^2 + 4c + 2K^3 (V/N)^2 + 2Np K s^2 + 2Np (s K V / N)^2
// + Np^2 s^4 + 3Np s^4 with c = (K V / N)^2. Only for a record without
// bias floors; compared bit for bit.
inline float v2ErrorAsWritten(const Model &m, float x) {
    const float V = x * m.vinst;
    const float N = static_cast<float>(m.n);
    const float K = m.k;
    const float s = m.ron;
    const float kvn = K * V / N;
    float c = kvn * kvn;
    const float vn = V / N;
    const float skvn = s * K * V / N;
    const float s2 = s * s;
    const float s4 = s2 * s2;
    // Regrouping or factoring these terms could change the rounding, and with it the last bits
    // being compared.
    const float Q = K + K * K + 4.0f * c + 2.0f * (K * K * K) * (vn * vn) +
                    static_cast<float>(2 * m.np) * K * s2 +
                    static_cast<float>(2 * m.np) * (skvn * skvn) +
                    static_cast<float>(m.np * m.np) * s4 + static_cast<float>(3 * m.np) * s4;
    if (c < 0.001f) c = 0.001f;
    const float e = std::sqrt(static_cast<float>(m.npp) * s2 + m.kp) / m.kp;
    const float r = m.frac >= 1.0f ? std::sqrt(Q / (c * c)) : std::sqrt(2.0f * e * e + Q / (c * c));
    return V * V * r / std::sqrt(m.frames) / (m.vinst * m.vinst);
}

// The model is taken by value because its v2Floor is cleared below, which must not reach the
// caller's copy.
inline float visError(Model m, float re, float im) {
    const float amp = std::hypot(re, im);
    m.v2Floor = 0.0f;
    // Below the coherent-flux floor, the amplitude at which (K A vinst / N)^2
    // is 0.001 divides the error.
    const float N = static_cast<float>(m.n);
    const float floorAmp = std::sqrt(0.001f) * N / (m.k * m.vinst);
    // Since d(A^2) = 2A dA, the squared error is divided by twice the amplitude: 0.04 at amplitude
    // 0.5 gives 0.04.
    float e = v2Error(m, amp, 0.0f) / (2.0f * std::fmax(amp, floorAmp));
    // The phase bias becomes an arc length at this amplitude: 2 degrees at 0.5 is about 0.0175.
    const float floor = amp * m.phaseBias * 3.1415927f / 180.0f;
    if (std::isnan(e) || e < floor) e = floor;
    return e;
}

// The result is in radians. P, S2, S4 and W are symmetric in the three amplitudes, so their order
// matters only to rounding.
inline float t3PhaseError(const Model &m, const float a[3]) {
    const float v[3] = {m.vinst * a[0], m.vinst * a[1], m.vinst * a[2]};
    const float N = static_cast<float>(m.n);
    const float Np = static_cast<float>(m.np);
    const float P = v[0] * v[1] * v[2];
    const float S2 = sq(v[0]) + sq(v[1]) + sq(v[2]);
    const float S4 = sq(sq(v[0])) + sq(sq(v[1])) + sq(sq(v[2]));
    const float W = sq(v[0] * v[1]) + sq(v[0] * v[2]) + sq(v[1] * v[2]);
    const float u = N / m.k;
    const float s = m.ron;
    const float photon = std::pow(u, 3.0f) * (N * N * N - 2.0f * P) + N * N * sq(u) * S2 -
                         sq(u) * (S4 + 2.0f * W) + N * u * W - 2.0f * u * P * S2;
    const float detector = sq(u) * Np * sq(s) * W +
                           std::pow(u * s, 4.0f) * (Np * Np + 3.0f * Np) * S2 +
                           std::pow(u * s, 6.0f) * (Np * Np * Np + 3.0f * Np * Np);
    // A zero amplitude makes P zero: a positive numerator then gives infinity, which passes the
    // floor test unchanged, while NaN becomes the floor.
    float p = std::sqrt((photon + detector) / (2.0f * sq(P))) / std::sqrt(m.frames);
    const float floor = m.phaseBias * 3.1415927f / 180.0f;
    if (std::isnan(p) || p < floor) p = floor;
    return p;
}

} // namespace expected

#endif
