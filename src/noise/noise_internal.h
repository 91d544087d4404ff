// Library-internal face of the noise model, for the conversion driver.
#ifndef MIRVO_NOISE_INTERNAL_H
#define MIRVO_NOISE_INTERNAL_H

namespace mirvo {

// Prepares the noise model for a conversion with `nbTelescopes` telescopes,
// as init_parameters_ does. Returns false when the set-up was refused (the
// wavelength lies in no photometric band); the parameters are then left as
// they were and the noise routines must not be used.
bool initParameters(int nbTelescopes);

namespace noise {

// The terms of the noise of squared and complex visibilities that depend
// only on the noise parameters, formed once for many values. The routines
// below give exactly what do_v2_noise_ and do_v_noise_ give while the
// parameters stay as they were when the terms were formed.
struct SquaredVisibilityTerms {
    float vinst, nTel, k, sk;
    float kPlusK2, twoK3, twoNpKs2, twoNp, np2S4, threeNpS4;
    bool photometric; // all the flux goes to the interferometric channel
    float twoE2, sqrtFrames, vinst2;
    float floor;      // least error of a squared visibility
    float phaseFloor; // least error of a complex visibility per unit amplitude
    bool randomize;
};
SquaredVisibilityTerms squaredVisibilityTerms();
void squaredVisibilityNoise(float &value, float &error, const SquaredVisibilityTerms &terms);
void visibilityNoise(float &re, float &im, float &error, const SquaredVisibilityTerms &terms);

// Likewise for closure phases (do_t3_noise_).
struct ClosureTerms {
    float vinst, u2, u3, n3, n2U2, nU, twoU, u2NpS2, u4S4Np, u6S6Np;
    float sqrtFrames, floor;
    bool randomize;
};
ClosureTerms closureTerms();
void closureNoise(const float *amplitudes, float &t3amp, float &t3phi, float &t3amperr,
                  float &t3phierr, const ClosureTerms &terms);

} // namespace noise

} // namespace mirvo

#endif
