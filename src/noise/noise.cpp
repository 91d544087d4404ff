// The noise model: parameter record, band tables, observation set-up and the
// noise of squared visibilities, complex visibilities and closure phases.
//
// Everything here is single precision on purpose: the model is defined in
// float arithmetic, and a silent promotion to double would shift the error
// bars in their last digits. Float literals carry an f and printf arguments
// are widened explicitly; the pragma below turns any accidental promotion
// into a compile error.
//
// The record members are the exported data symbols themselves and every
// access goes through them (in position-independent code that is a GOT
// access), so a host executable that holds its own copy of a member, or
// assigns one directly, is seen by the library. Likewise rangau_ is called
// through its dynamic symbol, so a host's own rangau_ takes the place of the
// library's generator (generator.cpp).

#include "mirvo/noise.h"
#include "noise/messages.h"
#include "noise/noise_internal.h"
#include "noise/parameters.h"
#include "print/printing.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#pragma GCC diagnostic error "-Wdouble-promotion"

extern "C" {

// noise_common, with its defaults.
#define MIRVO_DEFINE_MEMBER(name, type, value, ...)                                                \
    MIRVO_API MIRVO_NOISE_CTYPE(type) __noise_common_MOD_##name = value;
MIRVO_NOISE_PARAMETERS(MIRVO_DEFINE_MEMBER)
#undef MIRVO_DEFINE_MEMBER

// band_common: u b v r i j h k l m n q. The letters are one unterminated
// 12-character text, as a host's character*12 holds them.
MIRVO_API char __band_common_MOD_photometricbands[12] = {'u', 'b', 'v', 'r', 'i', 'j',
                                                         'h', 'k', 'l', 'm', 'n', 'q'};
MIRVO_API float __band_common_MOD_bandlambdacentral[12] = {
    0.334f,    0.461875f, 0.556f,   0.6625f, 0.869625f, 1.2365f,
    1.679625f, 2.365625f, 3.45875f, 6.4035f, 11.63f,    16.575f};
MIRVO_API float __band_common_MOD_bandbandwidth[12] = {0.066f,   0.08175f, 0.1105f,  0.10651f,
                                                       0.31176f, 0.426f,   0.46425f, 0.912f,
                                                       1.2785f,  4.615f,   5.842f,   4.05f};
MIRVO_API float __band_common_MOD_bandlogf0[12] = {-1.4f,  -1.2f, -1.44f, -1.65f, -1.94f, -2.5f,
                                                   -2.94f, -3.4f, -4.15f, -4.69f, -5.91f, -7.17f};
MIRVO_API float __band_common_MOD_strehl_max[12] = {0.3f,  0.48f, 0.5f,   0.65f,  0.75f,  0.77f,
                                                    0.84f, 0.93f, 0.972f, 0.985f, 0.996f, 0.999f};

} // extern "C"

namespace {

// The members under their own names. These are references to the exported
// symbols, not copies.
#define MIRVO_NAME_MEMBER(name, type, ...)                                                         \
    MIRVO_NOISE_CTYPE(type) &name = __noise_common_MOD_##name;
MIRVO_NOISE_PARAMETERS(MIRVO_NAME_MEMBER)
#undef MIRVO_NAME_MEMBER

constexpr int nbBands = 12;

// pi as the set-up writes it (the float nearest 3.1415926 is one unit in
// the last place below the float nearest pi) and as the noise routines do.
constexpr float piPhotonRate = 3.1415926f;
constexpr float piNoise = 3.1415927f;
// Planck's constant times the speed of light, J m.
constexpr float planckTimesLight = 1.9864848e-25f;

// ---- Console ----------------------------------------------------------

// A logical member, printed T or F.
struct Logical {
    int value;
};

void appendItem(std::string &line, const char *text) {
    line += text;
}
void appendItem(std::string &line, int value) {
    line += std::to_string(value);
}
void appendItem(std::string &line, Logical logical) {
    line += logical.value != 0 ? 'T' : 'F';
}
void appendItem(std::string &line, float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", static_cast<double>(value));
    line += text;
    // A real always shows that it is one.
    if (std::isfinite(value) && std::string(text).find_first_of(".e") == std::string::npos)
        line += ".0";
}

// A free-format line: a blank before every item. printFree is for the
// informational lines a host may silence, printFreeAlways for failures.
template <typename... Items> void printFreeAlways(const Items &...items) {
    std::string line;
    ((line += ' ', appendItem(line, items)), ...);
    line += '\n';
    std::fputs(line.c_str(), stdout);
}
template <typename... Items> void printFree(const Items &...items) {
    if (mirvo::informationalPrinting()) printFreeAlways(items...);
}

std::string rightAligned(const std::string &text, std::size_t width) {
    if (text.size() > width) return std::string(width, '*');
    return std::string(width - text.size(), ' ') + text;
}

std::string nonFinite(float value) {
    if (std::isnan(value)) return "NaN";
    return value > 0 ? "Infinity" : "-Infinity";
}

// Fixed notation, eight wide with four decimals; asterisks when the number
// needs more room.
std::string fixed8x4(float value) {
    if (!std::isfinite(value)) return rightAligned(nonFinite(value), 8);
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", static_cast<double>(value));
    return rightAligned(text, 8);
}

// General notation, twelve wide with three significant digits and a
// two-digit exponent. A magnitude in [0.1, 1000) after rounding to three
// digits is written in fixed notation in eight columns followed by four
// blanks; anything else as 0.ddd with an exponent, E+ee.
std::string general12x3(float value) {
    constexpr int digits = 3;
    if (!std::isfinite(value)) return rightAligned(nonFinite(value), 12);
    const double v = static_cast<double>(value);
    if (value == 0.0f) return rightAligned("0.00", 8) + "    ";
    char scientific[32];
    std::snprintf(scientific, sizeof scientific, "%.*e", digits - 1, std::fabs(v));
    // scientific is d.dde+XX: the value rounded to three digits is
    // d.dd x 10^X, so its decimal exponent in 0.ddd form is X + 1.
    const int exponent = std::atoi(scientific + digits + 2) + 1;
    if (exponent >= 0 && exponent <= digits) {
        char text[64];
        std::snprintf(text, sizeof text, "%#.*f", digits - exponent, v);
        return rightAligned(text, 8) + "    ";
    }
    if (exponent > 99 || exponent < -99) return std::string(12, '*');
    char text[64];
    std::snprintf(text, sizeof text, "%s0.%c%c%cE%c%02d", value < 0 ? "-" : "", scientific[0],
                  scientific[2], scientific[3], exponent < 0 ? '-' : '+', std::abs(exponent));
    return rightAligned(text, 12);
}

// ---- Integer products -------------------------------------------------

// The products of the integer members are formed in 32-bit integers and
// only then converted to float. They wrap (without undefined behaviour)
// once a count passes 1290 pixels, whose cube leaves the 32-bit range.
int product32(int a, int b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
int sum32(int a, int b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
float real(int value) {
    return static_cast<float>(value);
}

// Where the noise routines take their draws from: whichever rangau_ the
// process binds, or standard deviates drawn beforehand, scaled as rangau_
// scales them.
class BoundRangau {
  public:
    float operator()(float width) const { return rangau_(&width); }
};
class GivenDeviates {
  public:
    explicit GivenDeviates(const double *z) : z_(z) {}
    float operator()(float width) { return mirvo::noise::scaledDraw(*z_++, width); }

  private:
    const double *z_;
};

// ---- Bands and Strehl ratio -------------------------------------------

int bandIndex(float wavelength) {
    for (int band = 1; band <= nbBands; ++band) {
        const float distance =
            std::fabs(wavelength - __band_common_MOD_bandlambdacentral[band - 1]);
        if (__band_common_MOD_bandbandwidth[band - 1] / 2.0f >= distance) return band;
    }
    return 0;
}

float strehlRatio(float magnitude, float wavelength, float diameter, float seeingValue,
                  int actuators) {
    const int band = bandIndex(wavelength);
    const float r0 = std::pow(wavelength / 0.55f, 1.2f) * (0.13805f / seeingValue);
    const float q = diameter / r0;
    printFree(magnitude, wavelength, diameter, seeingValue, actuators, band, r0, q);
    std::fflush(stdout);
    // Outside every band there is no reachable Strehl ratio to start from.
    if (band == 0) return std::nanf("");
    const float n = real(actuators);
    const float a = std::pow(n, -0.8333333f);
    const float b = std::pow(q, 1.6666666f);
    const float c = std::pow(wavelength / 0.55f, -2.0f);
    const float d = std::pow(10.0f, 0.4f * magnitude);
    const float q4 = q * q * q * q;
    const float s = std::exp(-(1.59e-8f * q4 * c * n * d + 0.87f * a * b -
                               std::log(__band_common_MOD_strehl_max[band - 1])));
    return s + (1.0f - s) / (1.0f + q * q);
}

// Frames the detector integrates before saturating, or 0 when the ratio
// has no 32-bit value (no flux, an infinite or undefined ratio).
int framesToSaturation(float saturation, float peakflux) {
    const float ratio = saturation / peakflux;
    if (!(ratio > -2147483648.0f && ratio < 2147483648.0f)) return 0;
    return static_cast<int>(ratio);
}

} // namespace

// ---- Noise ------------------------------------------------------------

namespace mirvo::noise {

namespace {
// Least squared coherent flux (K V / N)^2 of the squared-visibility model.
constexpr float coherentFloor = 0.001f;
} // namespace

// The routines' terms that depend only on the record, formed once and used
// for many values. Each is the same float expression, in the same order, as
// it would be inside the routine, so the values come out identical.
SquaredVisibilityTerms squaredVisibilityTerms() {
    SquaredVisibilityTerms t;
    const int np = nbpixinterf;
    const float k = nbphotperpixelini;
    const float kp = nbphotperpixelinp;
    const float s = ron;
    const float s2 = s * s;
    const float s4 = s2 * s2;
    t.vinst = vinst;
    t.nTel = real(nbtel);
    t.k = k;
    t.sk = s * k;
    t.kPlusK2 = k + k * k;
    t.twoK3 = 2.0f * (k * k * k);
    t.twoNpKs2 = real(product32(2, np)) * k * s2;
    t.twoNp = real(product32(2, np));
    t.np2S4 = real(product32(np, np)) * s4;
    t.threeNpS4 = real(product32(3, np)) * s4;
    const float e = std::sqrt(real(nbpixphoto) * s2 + kp) / kp;
    t.photometric = fracfluxininterferometry >= 1.0f;
    t.twoE2 = 2.0f * e * e;
    t.sqrtFrames = std::sqrt(totalobstime * framerate);
    t.vinst2 = vinst * vinst;
    t.floor = 0.01f * instrumentalvisibilitybias;
    t.v2Floor = v2_floor;
    t.floorAmplitude = std::sqrt(coherentFloor) * t.nTel / (k * vinst);
    t.phaseFloor = piNoise * instrumentalphasebias / 180.0f;
    t.randomize = randomizeoutput != 0;
    return t;
}

namespace {

// The squared-visibility error where the coherent flux c = (K V / N)^2 lies
// below its floor. The model's error V^2 sqrt(2 e^2 + Q / c^2) is written
// without the division by c, which would vanish with V: V^2 sqrt(Q) / c is
// sqrt(Q) (N / K)^2, the estimator's noise, which stays finite at V = 0,
// while the photometric term V^2 sqrt(2) e stays relative. The two add in
// quadrature, so at the floor this meets the model's error and below it
// the error never falls under the noise of a null.
float nullError(float v, float q, const SquaredVisibilityTerms &t) {
    const float nOverK = t.nTel / t.k;
    const float noise = std::sqrt(q) * (nOverK * nOverK);
    if (t.photometric) return noise / t.sqrtFrames / t.vinst2;
    const float v2 = v * v;
    return std::sqrt(v2 * v2 * t.twoE2 + noise * noise) / t.sqrtFrames / t.vinst2;
}

// One body per routine, whatever the draws come from.
template <typename Draw>
void squaredVisibilityNoiseFrom(float &value, float &error, const SquaredVisibilityTerms &t,
                                Draw &draw) {
    const float x = value;
    const float v = x * t.vinst;
    const float vOverN = v / t.nTel;
    // K V / N and s K V / N are divided by N last, as written; V / N alone
    // serves only the K^3 term. Regrouping moves the error in its last bit.
    const float coherent = t.k * v / t.nTel;
    float c = coherent * coherent;
    const float skvOverN = t.sk * v / t.nTel;
    const float q = t.kPlusK2 + 4.0f * c + t.twoK3 * (vOverN * vOverN) + t.twoNpKs2 +
                    t.twoNp * (skvOverN * skvOverN) + t.np2S4 + t.threeNpS4;
    if (c < coherentFloor || std::isnan(c)) {
        error = nullError(v, q, t);
    } else {
        const float relative =
            t.photometric ? std::sqrt(q / (c * c)) : std::sqrt(t.twoE2 + q / (c * c));
        error = v * v * relative / t.sqrtFrames / t.vinst2;
    }
    // The instrument's own floor adds in quadrature; at zero it must leave
    // the model's error as it is, to the bit.
    if (t.v2Floor != 0.0f) error = std::sqrt(error * error + t.v2Floor * t.v2Floor);
    if (t.floor > error || std::isnan(error)) error = t.floor;
    // The draw scatters the value as much as its error bar says.
    if (t.randomize) value = x + draw(error);
}

template <typename Draw>
void visibilityNoiseFrom(float &re, float &im, float &error, const SquaredVisibilityTerms &terms,
                         Draw &draw) {
    float amplitude = std::sqrt(re * re + im * im);
    // Below the coherent-flux floor the amplitude's error stays that of the
    // floor's amplitude, so that it is finite at a null.
    const float coherent = terms.k * (amplitude * terms.vinst) / terms.nTel;
    const bool floored = coherent * coherent < coherentFloor || std::isnan(coherent);
    // The squared-visibility floors do not apply to a complex visibility.
    // Its draw does: the amplitude is scattered before it scales the error.
    SquaredVisibilityTerms t = terms;
    t.floor = 0.0f;
    t.v2Floor = 0.0f;
    squaredVisibilityNoiseFrom(amplitude, error, t, draw);
    float e = error / (2.0f * (floored ? t.floorAmplitude : amplitude));
    const float floor = t.phaseFloor * amplitude;
    if (floor > e || std::isnan(e)) e = floor;
    error = e;
    if (terms.randomize) {
        re = re + draw(e);
        im = im + draw(e);
    }
}

} // namespace

void squaredVisibilityNoise(float &value, float &error, const SquaredVisibilityTerms &terms) {
    BoundRangau draw;
    squaredVisibilityNoiseFrom(value, error, terms, draw);
}

void squaredVisibilityNoise(float &value, float &error, const SquaredVisibilityTerms &terms,
                            const double *z) {
    GivenDeviates draw(z);
    squaredVisibilityNoiseFrom(value, error, terms, draw);
}

void visibilityNoise(float &re, float &im, float &error, const SquaredVisibilityTerms &terms) {
    BoundRangau draw;
    visibilityNoiseFrom(re, im, error, terms, draw);
}

void visibilityNoise(float &re, float &im, float &error, const SquaredVisibilityTerms &terms,
                     const double *z) {
    GivenDeviates draw(z);
    visibilityNoiseFrom(re, im, error, terms, draw);
}

ClosureTerms closureTerms() {
    ClosureTerms t;
    const int nTel = nbtel;
    const int np = nbpixinterf;
    const float nf = real(nTel);
    const float s = ron;
    const float s2 = s * s;
    const float u = nf / nbphotperpixelini;
    const float u2 = u * u;
    const float u3 = u2 * u;
    const float u4 = u2 * u2;
    const float u6 = u4 * u2;
    const float s4 = s2 * s2;
    const float s6 = s4 * s2;
    const int np2 = product32(np, np);
    t.vinst = vinst;
    t.u2 = u2;
    t.u3 = u3;
    t.n3 = real(product32(product32(nTel, nTel), nTel));
    t.n2U2 = real(product32(nTel, nTel)) * u2;
    t.nU = nf * u;
    t.twoU = 2.0f * u;
    t.u2NpS2 = u2 * real(np) * s2;
    t.u4S4Np = u4 * s4 * real(sum32(np2, product32(3, np)));
    t.u6S6Np = u6 * s6 * real(sum32(product32(np2, np), product32(3, np2)));
    t.sqrtFrames = std::sqrt(totalobstime * framerate);
    t.floor = piNoise * instrumentalphasebias / 180.0f;
    t.randomize = randomizeoutput != 0;
    return t;
}

namespace {

template <typename Draw>
void closureNoiseFrom(const float *amplitudes, float &t3amp, float &t3phi, float &t3amperr,
                      float &t3phierr, const ClosureTerms &t, Draw &draw) {
    const float v1 = t.vinst * amplitudes[0];
    const float v2 = t.vinst * amplitudes[1];
    const float v3 = t.vinst * amplitudes[2];
    const float p = v1 * v2 * v3;
    const float sq1 = v1 * v1, sq2 = v2 * v2, sq3 = v3 * v3;
    const float sum2 = sq1 + sq2 + sq3;
    const float sum4 = sq1 * sq1 + sq2 * sq2 + sq3 * sq3;
    const float w = (v1 * v2) * (v1 * v2) + (v1 * v3) * (v1 * v3) + (v2 * v3) * (v2 * v3);

    const float photon = t.u3 * (t.n3 - 2.0f * p) + t.n2U2 * sum2 - t.u2 * (sum4 + 2.0f * w) +
                         t.nU * w - t.twoU * p * sum2;
    const float detector = t.u2NpS2 * w + t.u4S4Np * sum2 + t.u6S6Np;
    const float twoP2 = 2.0f * p * p;
    float phaseError = std::sqrt(photon / twoP2 + detector / twoP2) / t.sqrtFrames;
    if (t.floor > phaseError || std::isnan(phaseError)) phaseError = t.floor;

    // A baseline of zero amplitude (P = 0) leaves the closure phase
    // undefined: its error is infinite, and a draw scaled by it would only
    // destroy the values, so they stay as passed. The draw is still taken,
    // keeping one draw per closure.
    const bool defined = std::isfinite(phaseError);
    t3phierr = phaseError;
    t3amperr = defined ? phaseError * t3amp : phaseError;
    if (t.randomize) {
        const float g = draw(1.0f);
        if (defined) {
            t3phi = t3phi + g * t3phierr;
            t3amp = t3amp + g * t3amperr;
        }
    }
}

} // namespace

void closureNoise(const float *amplitudes, float &t3amp, float &t3phi, float &t3amperr,
                  float &t3phierr, const ClosureTerms &terms) {
    BoundRangau draw;
    closureNoiseFrom(amplitudes, t3amp, t3phi, t3amperr, t3phierr, terms, draw);
}

void closureNoise(const float *amplitudes, float &t3amp, float &t3phi, float &t3amperr,
                  float &t3phierr, const ClosureTerms &terms, const double *z) {
    GivenDeviates draw(z);
    closureNoiseFrom(amplitudes, t3amp, t3phi, t3amperr, t3phierr, terms, draw);
}

} // namespace mirvo::noise

namespace mirvo {

bool initParameters(int nbTelescopes) {
    // Everything is worked out in locals; the record receives the results
    // only once the set-up has gone through, so a refused set-up leaves it
    // as it was.
    const int telescopes = nbTelescopes;
    printFree(totalobstime, dit, ron, detectorsaturation);
    printFree(instrumentalvisibility, fringetrackerinstrumentalvisibility,
              Logical{fringetrackerpresent}, fringetrackerlimit, fringetrackermaxinttime,
              nbpixinterf);
    printFree(nbpixphoto, fracfluxininterferometry, telescopes, objectmag);
    printFree(fringetrackermag, adaptiveopticsmag, seeing, nbofactuators);
    printFree(teldiam, transmission, lambda, spectralresolution);
    if (randomizeoutput != 0) printFree(noise::msgRandomized);

    float effectiveVisibility = instrumentalvisibility;
    if (fringetrackerpresent != 0) effectiveVisibility *= fringetrackerinstrumentalvisibility;

    const int band = bandIndex(lambda);
    if (band == 0) {
        printFreeAlways(noise::msgOutsideBands, lambda);
        std::fflush(stdout);
        return false;
    }

    // Spectral width, micrometres.
    const float dlam = spectralresolution > 1.0f || std::isnan(spectralresolution)
                           ? lambda / spectralresolution
                           : __band_common_MOD_bandbandwidth[band - 1];
    const float sr = strehlRatio(adaptiveopticsmag, lambda, teldiam, seeing, nbofactuators);

    // Photons per second of a magnitude-0 source, all telescopes together:
    // collecting area x flux density / photon energy x spectral width.
    const float radius = teldiam / 2.0f;
    const float photonEnergy = planckTimesLight / (lambda * 1e-6f);
    const float rate0 = real(telescopes) * piPhotonRate * (radius * radius) *
                        std::pow(10.0f, __band_common_MOD_bandlogf0[band - 1]) / photonEnergy *
                        (dlam * 1e-6f) * transmission * sr;
    const float objectRate = rate0 * std::pow(10.0f, -0.4f * objectmag);

    float integration = dit;
    float nbTotalPhot = objectRate * integration;
    const float peakflux = nbTotalPhot * fracfluxininterferometry / real(nbpixinterf);
    printFree("band", band, "sr", sr, "dlam", dlam, "dit", integration, "peakflux", peakflux,
              "nbTotalPhot", nbTotalPhot);

    int nbFrameToSaturation;
    if (peakflux > detectorsaturation) {
        integration = detectorsaturation / peakflux * integration;
        if (mirvo::informationalPrinting())
            std::printf("%s%ss\n", noise::msgDitTooLong, fixed8x4(integration).c_str());
        nbFrameToSaturation = 1;
    } else {
        nbFrameToSaturation = framesToSaturation(detectorsaturation, peakflux);
    }

    if (fringetrackerpresent != 0 && fringetrackerlimit >= fringetrackermag &&
        nbFrameToSaturation > 1) {
        float t = real(nbFrameToSaturation) * integration;
        if (t > totalobstime || std::isnan(t)) t = totalobstime;
        if (t > fringetrackermaxinttime || std::isnan(t)) t = fringetrackermaxinttime;
        integration = t;
        if (mirvo::informationalPrinting())
            std::printf("%s%ss\n", noise::msgFringeTracker, general12x3(integration).c_str());
    }

    nbTotalPhot = objectRate * integration;
    printFree("nbFrameToSaturation", nbFrameToSaturation, "nbTotalPhot", nbTotalPhot);
    std::fflush(stdout);

    nbtel = telescopes;
    dit = integration;
    vinst = effectiveVisibility;
    framerate = 1.0f / integration;
    nbphotperpixelini = nbTotalPhot * fracfluxininterferometry;
    nbphotperpixelinp = (1.0f - fracfluxininterferometry) * nbTotalPhot / real(telescopes);
    return true;
}

} // namespace mirvo

extern "C" {

MIRVO_API void noise_give_telescope_info_(const int *nbtelArg, const float *teldiamArg,
                                          const float *instrumentalvisibilityArg,
                                          const int *fringetrackerpresentArg,
                                          const float *fringetrackerlimitArg,
                                          const float *fringetrackerinstrumentalvisibilityArg,
                                          const float *fringetrackermaxinttimeArg) {
    nbtel = *nbtelArg;
    teldiam = *teldiamArg;
    instrumentalvisibility = *instrumentalvisibilityArg;
    fringetrackerpresent = *fringetrackerpresentArg;
    fringetrackerlimit = *fringetrackerlimitArg;
    fringetrackerinstrumentalvisibility = *fringetrackerinstrumentalvisibilityArg;
    fringetrackermaxinttime = *fringetrackermaxinttimeArg;
}

MIRVO_API void noise_give_mags_(const float *objectmagArg, const float *adaptiveopticsmagArg,
                                const float *fringetrackermagArg) {
    objectmag = *objectmagArg;
    adaptiveopticsmag = *adaptiveopticsmagArg;
    fringetrackermag = *fringetrackermagArg;
}

MIRVO_API void noise_give_detector_info_(const float *ronArg, const float *detectorsaturationArg,
                                         const float *ditArg, const float *totalobstimeArg) {
    ron = *ronArg;
    detectorsaturation = *detectorsaturationArg;
    dit = *ditArg;
    totalobstime = *totalobstimeArg;
}

MIRVO_API void noise_give_recombination_info_(const int *nbpixinterfArg, const int *nbpixphotoArg,
                                              const float *fracfluxininterferometryArg) {
    nbpixinterf = *nbpixinterfArg;
    nbpixphoto = *nbpixphotoArg;
    fracfluxininterferometry = *fracfluxininterferometryArg;
}

MIRVO_API void noise_give_spectral_info_(const float *lambdaArg, const float *transmissionArg,
                                         const float *spectralresolutionArg) {
    lambda = *lambdaArg;
    transmission = *transmissionArg;
    spectralresolution = *spectralresolutionArg;
}

MIRVO_API int bandindex_(const float *wavelength) {
    return bandIndex(*wavelength);
}

MIRVO_API float strehl_(const float *magnitude, const float *wavelength, const float *diameter,
                        const float *seeingArg, const int *actuators) {
    return strehlRatio(*magnitude, *wavelength, *diameter, *seeingArg, *actuators);
}

MIRVO_API void init_parameters_(const int *nbTelescopes) {
    (void)mirvo::initParameters(*nbTelescopes);
}

MIRVO_API void do_v2_noise_(float *value, float *error) {
    mirvo::noise::squaredVisibilityNoise(*value, *error, mirvo::noise::squaredVisibilityTerms());
}

MIRVO_API void do_v_noise_(float *re, float *im, float *error) {
    mirvo::noise::visibilityNoise(*re, *im, *error, mirvo::noise::squaredVisibilityTerms());
}

MIRVO_API void do_t3_noise_(const float *amplitudes, float *t3amp, float *t3phi, float *t3amperr,
                            float *t3phierr) {
    mirvo::noise::closureNoise(amplitudes, *t3amp, *t3phi, *t3amperr, *t3phierr,
                               mirvo::noise::closureTerms());
}

} // extern "C"
