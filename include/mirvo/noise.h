/* Instrument noise model: the process-wide parameter record noise_common,
 * the photometric band tables band_common, the observation set-up and the
 * noise of squared visibilities, complex visibilities and closure phases.
 *
 * Every routine follows the host convention: every argument by reference,
 * lower-case names ending in an underscore. Reals are 32-bit floats,
 * integers 32-bit signed, and a logical is a 32-bit int in which zero means
 * false and anything else true. All arithmetic is single precision.
 *
 * The record is not a struct: every member is a data symbol of its own,
 * __noise_common_MOD_<member>, the name a Fortran module variable <member>
 * of module noise_common carries. A host may assign any member directly;
 * the library always reads the symbol, so such an assignment is seen. The
 * record starts with the defaults given below and nothing in the library
 * resets it, so values persist from one conversion to the next.
 *
 * init_parameters_ and strehl_ print on standard output unless the host has
 * called mirvoSetQuiet(1) (mirvo/conversion.h); the setters and the noise
 * routines print nothing. Nothing here is re-entrant: one
 * thread, no parameter change during a conversion. */
#ifndef MIRVO_NOISE_H
#define MIRVO_NOISE_H

#include "mirvo/records.h"

MIRVO_BEGIN_DECLS

/* ---- noise_common: telescopes (noise_give_telescope_info_) ---- */
/* Number of telescopes observed simultaneously (default 1); overwritten by
 * init_parameters_ with its argument. */
MIRVO_API extern int __noise_common_MOD_nbtel;
/* Telescope diameter, metres (default 1.0). */
MIRVO_API extern float __noise_common_MOD_teldiam;
/* Visibility factor of the instrument (default 1.0). */
MIRVO_API extern float __noise_common_MOD_instrumentalvisibility;
/* Logical: a fringe tracker is used (default false). */
MIRVO_API extern int __noise_common_MOD_fringetrackerpresent;
/* Faintest magnitude at which the fringe tracker works (default 12.0). */
MIRVO_API extern float __noise_common_MOD_fringetrackerlimit;
/* Visibility factor of the fringe tracker (default 1.0). */
MIRVO_API extern float __noise_common_MOD_fringetrackerinstrumentalvisibility;
/* Longest integration time that fringe tracking allows, seconds
 * (default 30.0). */
MIRVO_API extern float __noise_common_MOD_fringetrackermaxinttime;

/* ---- noise_common: magnitudes (noise_give_mags_) ---- */
/* Magnitudes of the science object, of the source seen by the adaptive
 * optics and of the source seen by the fringe tracker (defaults 0.0). */
MIRVO_API extern float __noise_common_MOD_objectmag;
MIRVO_API extern float __noise_common_MOD_adaptiveopticsmag;
MIRVO_API extern float __noise_common_MOD_fringetrackermag;

/* ---- noise_common: detector (noise_give_detector_info_) ---- */
/* Read-out noise per pixel and read (default 12.0). */
MIRVO_API extern float __noise_common_MOD_ron;
/* Photons per pixel at which the detector saturates (default 100000.0). */
MIRVO_API extern float __noise_common_MOD_detectorsaturation;
/* Detector integration time, seconds (default 0.01); init_parameters_
 * adjusts it in place, so a later set-up starts from the adjusted value. */
MIRVO_API extern float __noise_common_MOD_dit;
/* Total observing time, seconds (default 300.0). */
MIRVO_API extern float __noise_common_MOD_totalobstime;

/* ---- noise_common: beam combination (noise_give_recombination_info_) ---- */
/* Pixels over which the interferometric signal is spread (default 600). */
MIRVO_API extern int __noise_common_MOD_nbpixinterf;
/* Pixels of one photometric channel (default 4). */
MIRVO_API extern int __noise_common_MOD_nbpixphoto;
/* Fraction of the collected flux sent to the interferometric channel; the
 * rest goes to one photometric channel per telescope (default 0.9). */
MIRVO_API extern float __noise_common_MOD_fracfluxininterferometry;

/* ---- noise_common: spectral set-up (noise_give_spectral_info_) ---- */
/* Observing wavelength, micrometres (default 2.2, band k). */
MIRVO_API extern float __noise_common_MOD_lambda;
/* Overall transmission (default 1.0). */
MIRVO_API extern float __noise_common_MOD_transmission;
/* Spectral resolving power; values not above 1 select the whole band
 * (default 0.0). */
MIRVO_API extern float __noise_common_MOD_spectralresolution;

/* ---- noise_common: members without a setter, written by the host ---- */
/* Seeing at 0.55 micrometres; 1 gives a Fried parameter of 0.13805 m there
 * (default 1.0). */
MIRVO_API extern float __noise_common_MOD_seeing;
/* Number of actuators of the adaptive optics (default 1). */
MIRVO_API extern int __noise_common_MOD_nbofactuators;
/* Logical: perturb every value with a random draw of its error (default
 * false). */
MIRVO_API extern int __noise_common_MOD_randomizeoutput;
/* Floor of phase errors, degrees (default 0.0). */
MIRVO_API extern float __noise_common_MOD_instrumentalphasebias;
/* Floor of squared-visibility errors, percent (default 0.0). */
MIRVO_API extern float __noise_common_MOD_instrumentalvisibilitybias;

/* ---- noise_common: derived by init_parameters_ (defaults 0.0) ---- */
/* Effective visibility factor of instrument and fringe tracker. */
MIRVO_API extern float __noise_common_MOD_vinst;
/* Frames per second, 1 / dit. */
MIRVO_API extern float __noise_common_MOD_framerate;
/* Photons per frame in the interferometric channel, all telescopes. */
MIRVO_API extern float __noise_common_MOD_nbphotperpixelini;
/* Photons per frame in one photometric channel. */
MIRVO_API extern float __noise_common_MOD_nbphotperpixelinp;

/* ---- noise_common: added later, written by the host ---- */
/* Squared-visibility error of the instrument itself, absolute (default
 * 0.0): do_v2_noise_ adds it in quadrature to the model's error, before
 * the instrumentalvisibilitybias floor applies. Zero leaves the model's
 * error unchanged. It does not apply to complex visibilities. */
MIRVO_API extern float __noise_common_MOD_v2_floor;

/* ---- band_common: twelve photometric bands, entries 0..11 here for the
 * host's bands 1..12; the library never writes them ---- */
/* The band letters "ubvrijhklmnq", twelve characters, not NUL-terminated. */
MIRVO_API extern char __band_common_MOD_photometricbands[12];
/* Central wavelength, micrometres. */
MIRVO_API extern float __band_common_MOD_bandlambdacentral[12];
/* Full width of the band, micrometres. */
MIRVO_API extern float __band_common_MOD_bandbandwidth[12];
/* Decimal logarithm of the flux of a magnitude-0 source, W m^-2 m^-1. */
MIRVO_API extern float __band_common_MOD_bandlogf0[12];
/* Highest Strehl ratio reachable in the band. */
MIRVO_API extern float __band_common_MOD_strehl_max[12];

/* ---- Setters: copy their arguments into noise_common unchecked ---- */
/* Telescope count, diameter (m), instrumental visibility, fringe tracker
 * present (logical), fringe-tracker limiting magnitude, fringe-tracker
 * visibility, fringe-tracker maximum integration time (s). */
MIRVO_API void noise_give_telescope_info_(const int *nbtel, const float *teldiam,
                                          const float *instrumentalvisibility,
                                          const int *fringetrackerpresent,
                                          const float *fringetrackerlimit,
                                          const float *fringetrackerinstrumentalvisibility,
                                          const float *fringetrackermaxinttime);
/* Magnitudes of the object, of the adaptive-optics source and of the
 * fringe-tracker source. */
MIRVO_API void noise_give_mags_(const float *objectmag, const float *adaptiveopticsmag,
                                const float *fringetrackermag);
/* Read-out noise, saturation level (photons per pixel), integration time
 * (s), total observing time (s). */
MIRVO_API void noise_give_detector_info_(const float *ron, const float *detectorsaturation,
                                         const float *dit, const float *totalobstime);
/* Interferometric pixels, photometric pixels, interferometric flux
 * fraction. */
MIRVO_API void noise_give_recombination_info_(const int *nbpixinterf, const int *nbpixphoto,
                                              const float *fracfluxininterferometry);
/* Wavelength (micrometres), transmission, spectral resolving power. */
MIRVO_API void noise_give_spectral_info_(const float *lambda, const float *transmission,
                                         const float *spectralresolution);

/* ---- Bands, Strehl ratio, set-up ---- */
/* Index 1..12 of the first band whose centre lies within half its width of
 * the wavelength (micrometres); 0 when no band contains it (also for NaN).
 * Where neighbouring bands overlap, the shorter-wavelength band wins. */
MIRVO_API int bandindex_(const float *wavelength);

/* Strehl ratio delivered by the adaptive optics. Magnitude seen by the
 * adaptive optics; wavelength in micrometres; telescope diameter in metres;
 * seeing at 0.55 micrometres; number of actuators. Prints one line with
 * the inputs, the band, the Fried parameter r0 (m) and diameter / r0.
 * Returns NaN for a wavelength that lies in no band, which has no
 * reachable Strehl ratio. */
MIRVO_API float strehl_(const float *magnitude, const float *wavelength, const float *diameter,
                        const float *seeing, const int *actuators);

/* Prepares the noise routines for an observation with the given number of
 * telescopes: prints the parameters, sets nbtel, derives vinst, framerate,
 * nbphotperpixelini and nbphotperpixelinp, and shortens dit below
 * saturation or lengthens it with a fringe tracker. A wavelength that lies
 * in no photometric band refuses the set-up with a message and leaves the
 * record as it was. */
MIRVO_API void init_parameters_(const int *nbTelescopes);

/* ---- Noise routines (after init_parameters_) ---- */
/* Squared visibility: writes its error into *error and, with
 * randomizeoutput, adds one draw of rangau_ with width = error to *value,
 * so that the value scatters by its error bar.
 *
 * With V = value x vinst, K = nbphotperpixelini, N = nbtel, the coherent
 * flux c = (K V / N)^2, the photon and detector noise Q and the photometric
 * error e, the error is V^2 sqrt(2 e^2 + Q / c^2) / sqrt(frames) / vinst^2
 * (without the 2 e^2 when fracfluxininterferometry is 1). Where c falls
 * below 0.001 the same error is formed without the division by c:
 * sqrt(V^4 2 e^2 + Q (N / K)^4) / sqrt(frames) / vinst^2. V^2 sqrt(Q) / c
 * is sqrt(Q) (N / K)^2 whatever V is, so the estimator's noise stays finite
 * at a null, as it does for a real instrument, instead of falling with V^2
 * as it would if c were only held at its floor; above the floor nothing
 * changes. Then v2_floor adds in quadrature, and the error is at least
 * instrumentalvisibilitybias / 100. */
MIRVO_API void do_v2_noise_(float *value, float *error);

/* Complex visibility (real and imaginary part): writes one error, valid
 * for both parts, and with randomizeoutput adds a draw of width = error to
 * each part, re first. Makes three draws in all: the first, of width = the
 * squared-visibility error, perturbs a private copy of the amplitude inside
 * the squared-visibility model, and that copy sets the error: the error of
 * the squared visibility over twice the amplitude. Where the amplitude's
 * coherent flux lies below its floor (see do_v2_noise_), the amplitude of
 * the floor, sqrt(0.001) N / (K vinst), takes its place in that division,
 * so that the error stays finite at a null. Neither
 * instrumentalvisibilitybias nor v2_floor applies: both are zero during
 * the call and restored afterwards. */
MIRVO_API void do_v_noise_(float *re, float *im, float *error);

/* Closure phase: amplitudes holds the visibility amplitudes of the three
 * baselines; t3amp is the triple amplitude, t3phi the closure phase in
 * radians. Writes the phase error (radians) and the amplitude error (phase
 * error x t3amp) and, with randomizeoutput, shifts both values by the same
 * unit draw g: t3phi += g x t3phierr, t3amp += g x t3amperr. A baseline of
 * zero amplitude leaves the phase undefined: both errors are then
 * infinite and the values are not perturbed (the draw is still made). */
MIRVO_API void do_t3_noise_(const float *amplitudes, float *t3amp, float *t3phi, float *t3amperr,
                            float *t3phierr);

/* ---- Random numbers ---- */
/* Gaussian deviate of zero mean whose standard deviation equals the width.
 * The noise routines rely on exactly that: they pass the error itself as
 * the width for squared and complex visibilities (one draw per value, three
 * per complex visibility) and 1 for a closure, whose unit draw they scale
 * by the errors. They call it through the dynamic symbol, so a host that
 * defines its own rangau_ replaces this one; such a host now receives
 * widths twice as large for squared and complex visibilities as in earlier
 * releases, which passed half the error. The library's generator is
 * deterministic for a given seed. */
MIRVO_API float rangau_(const float *width);

/* Restarts the library's own generator from the seed. */
MIRVO_API void mirvoSetRandomSeed(unsigned int seed);

MIRVO_END_DECLS

#endif
