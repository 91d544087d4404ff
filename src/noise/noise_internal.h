// Library-internal face of the noise model, for the conversion driver.
#ifndef MIRVO_NOISE_INTERNAL_H
#define MIRVO_NOISE_INTERNAL_H

#include "noise/mersenne_twister.h"

#include <cstddef>
#include <cstdint>

namespace mirvo {

// Prepares the noise model for a conversion with `nbTelescopes` telescopes,
// as init_parameters_ does. Returns false when the set-up was refused (the
// wavelength lies in no photometric band); the parameters are then left as
// they were and the noise routines must not be used.
bool initParameters(int nbTelescopes);

namespace noise {

// ---- The library's generator ------------------------------------------

// True when the rangau_ the process binds is the library's own, so that
// every draw is the generator's next standard deviate z returned as
// scaledDraw(z, width); false when a host's rangau_ took its place.
bool ownGenerator();

// The library generator's whole state: the engine (std::mt19937's sequence)
// and the second deviate of the last accepted pair while it is held. A
// value, to come back to later.
class GeneratorState {
  public:
    MersenneTwister engine;
    bool haveSpare = false;
    double spare = 0.0;
};
GeneratorState generatorState();
void setGeneratorState(const GeneratorState &state);

// Advances the library generator exactly as `count` draws would, without
// forming the values it skips over (only a spare left held is formed). A
// count of zero or less moves nothing.
void skipDraws(std::int64_t count);

// The library generator's next `count` standard deviates, in the order
// `count` draws would give them.
void standardDeviates(double *z, std::size_t count);

// The same deviates in two steps, so that the costly one can be shared out
// between threads. drawUnscaled takes the generator's next `count` draws
// (serially: it advances the generator as standardDeviates does) and leaves
// in z each accepted pair (x, y) of the polar method as it was drawn; a
// spare held at the start and the last, unpaired draw are final already.
// scaleDeviates then forms the pairs numbered [firstPair, lastPair), pair p
// being z[first + 2p] and z[first + 2p + 1]; calls for disjoint ranges may
// run at the same time. Once every pair is formed, z holds exactly what
// standardDeviates(z, count) gives.
struct UnscaledDeviates {
    std::size_t first; // index of the first pair's x in z: 1 after a spare
    std::size_t pairs;
};
UnscaledDeviates drawUnscaled(double *z, std::size_t count);
void scaleDeviates(double *z, const UnscaledDeviates &drawn, std::size_t firstPair,
                   std::size_t lastPair);

// What rangau_ returns for deviate z and a width.
inline float scaledDraw(double z, float width) {
    return static_cast<float>(z * static_cast<double>(width));
}

// ---- Noise of values ---------------------------------------------------

// The terms of the noise of squared and complex visibilities that depend
// only on the noise parameters, formed once for many values. The routines
// below give exactly what do_v2_noise_ and do_v_noise_ give while the
// parameters stay as they were when the terms were formed.
struct SquaredVisibilityTerms {
    float vinst, nTel, k, sk;
    float kPlusK2, twoK3, twoNpKs2, twoNp, np2S4, threeNpS4;
    bool photometric; // all the flux goes to the interferometric channel
    float twoE2, sqrtFrames, vinst2;
    float floor;          // least error of a squared visibility
    float v2Floor;        // instrument's squared-visibility error, added in quadrature
    float floorAmplitude; // amplitude whose coherent flux is the model's floor
    float phaseFloor;     // least error of a complex visibility per unit amplitude
    bool randomize;
};
SquaredVisibilityTerms squaredVisibilityTerms();

// Likewise for closure phases (do_t3_noise_).
struct ClosureTerms {
    float vinst, u2, u3, n3, n2U2, nU, twoU, u2NpS2, u4S4Np, u6S6Np;
    float sqrtFrames, floor;
    bool randomize;
};
ClosureTerms closureTerms();

// The noise routines, each in two forms: drawing through rangau_, or with
// their standard deviates given in z (z[0] for a squared visibility, z[0..2]
// for a complex one: amplitude, re, im; z[0] for a closure). z is not read
// when terms.randomize is false. On the same deviates both forms give the
// same bits.
void squaredVisibilityNoise(float &value, float &error, const SquaredVisibilityTerms &terms);
void squaredVisibilityNoise(float &value, float &error, const SquaredVisibilityTerms &terms,
                            const double *z);
void visibilityNoise(float &re, float &im, float &error, const SquaredVisibilityTerms &terms);
void visibilityNoise(float &re, float &im, float &error, const SquaredVisibilityTerms &terms,
                     const double *z);
void closureNoise(const float *amplitudes, float &t3amp, float &t3phi, float &t3amperr,
                  float &t3phierr, const ClosureTerms &terms);
void closureNoise(const float *amplitudes, float &t3amp, float &t3phi, float &t3amperr,
                  float &t3phierr, const ClosureTerms &terms, const double *z);

} // namespace noise

} // namespace mirvo

#endif
