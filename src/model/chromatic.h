// How a component's flux, a binary's ratio and a size change with
// wavelength: a power law (lambda / lambda0)^index, a blackbody's spectrum
// B(lambda, T) / B(lambda0, T), and a Gaussian line of relative amplitude A
// on the continuum, 1 + A exp(-4 ln 2 (lambda - lambda_c)^2 / fwhm^2). The
// laws multiply the value given at lambda0.
//
// Wavelengths of the laws (lambda0, the line's centre and width) are in
// micrometres, as observation and model files give them; temperatures in
// kelvin. The laws' numbers are parameters like any other (fitted, with
// derivatives); lambda0 and which laws are present are fixed.
#ifndef MIRVO_MODEL_CHROMATIC_H
#define MIRVO_MODEL_CHROMATIC_H

#include <array>

namespace mirvo::model {

inline constexpr int maxParameters = 6; // x, y, flux and up to three shape parameters

// The terms of one law, in the order of their parameters.
enum LawTerm { lawIndex = 0, lawTemperature, lawLineWavelength, lawLineFwhm, lawLineAmplitude };
inline constexpr int lawTerms = 5;
// The names files and reports give the terms: "flux.index", "flux.line.fwhm".
inline constexpr std::array<const char *, lawTerms> lawTermNames = {
    "index", "temperature", "line.wavelength", "line.fwhm", "line.amplitude"};

// The law of one parameter: which terms it has and its reference
// wavelength. No term: the parameter does not change with wavelength.
struct Law {
    bool power = false, blackbody = false, line = false;
    double refWavelength = 1.0; // micrometres

    bool any() const { return power || blackbody || line; }
    bool has(int term) const {
        return term == lawIndex ? power : term == lawTemperature ? blackbody : line;
    }
};

// The flux (position 2) and the three shape parameters may follow a law;
// a component's parameters are its own six, then each law's terms.
inline constexpr int lawPositions = 4;
inline constexpr int allParameters = maxParameters + lawPositions * lawTerms;

// Where term `term` of the law of parameter `position` (2 to 5) sits.
constexpr int lawSlot(int position, int term) {
    return maxParameters + (position - 2) * lawTerms + term;
}

// The laws of a component's flux and shape parameters, by position - 2.
using Laws = std::array<Law, lawPositions>;

// The law's factor at `wavelength` (micrometres) for its terms' values
// `terms` (indexed by LawTerm), and with `slopes` the factor's derivative
// with respect to each term (0 for terms the law lacks).
double lawFactor(const Law &law, const double *terms, double wavelength, double *slopes = nullptr);

// Planck's law B_lambda(T) in W m^-3 sr^-1, wavelength in micrometres.
double planck(double wavelength, double temperature);

} // namespace mirvo::model

#endif
