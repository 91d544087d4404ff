#include "model/chromatic.h"

#include <cmath>

namespace mirvo::model {
namespace {

// hc / k in micrometre kelvin: the exponent of Planck's law is
// secondRadiation / (lambda T).
constexpr double secondRadiation = 14387.768775039337;
constexpr double firstRadiation = 1.1910429723971884e-16; // 2 h c^2, W m^2 sr^-1
constexpr double fourLn2 = 2.772588722239781;

// x / (1 - e^-x) = d ln(e^x - 1) / d ln x: the logarithmic slope of Planck's
// law in temperature, written so that small x keeps its digits.
double planckSlope(double x) {
    return x / -std::expm1(-x);
}

} // namespace

double planck(double wavelength, double temperature) {
    const double metres = wavelength * 1e-6;
    return firstRadiation /
           (std::pow(metres, 5) * std::expm1(secondRadiation / (wavelength * temperature)));
}

double lawFactor(const Law &law, const double *terms, double wavelength, double *slopes) {
    const double lambda0 = law.refWavelength;
    double power = 1.0, blackbody = 1.0, line = 1.0;
    double dIndex = 0.0, dTemperature = 0.0;
    double dCentre = 0.0, dFwhm = 0.0, dAmplitude = 0.0;
    if (law.power) {
        const double logRatio = std::log(wavelength / lambda0);
        power = std::exp(terms[lawIndex] * logRatio);
        dIndex = logRatio; // of ln(power)
    }
    if (law.blackbody) {
        const double t = terms[lawTemperature];
        const double x = secondRadiation / (wavelength * t);
        const double x0 = secondRadiation / (lambda0 * t);
        // (lambda0 / lambda)^5 (e^x0 - 1) / (e^x - 1), as a ratio of
        // expm1 so that long wavelengths keep their digits.
        blackbody = std::pow(lambda0 / wavelength, 5) * std::expm1(x0) / std::expm1(x);
        dTemperature = (planckSlope(x) - planckSlope(x0)) / t; // of ln(blackbody)
    }
    if (law.line) {
        const double centre = terms[lawLineWavelength];
        const double fwhm = terms[lawLineFwhm];
        const double amplitude = terms[lawLineAmplitude];
        const double offset = wavelength - centre;
        const double profile = std::exp(-fourLn2 * offset * offset / (fwhm * fwhm));
        line = 1.0 + amplitude * profile;
        dAmplitude = profile;
        dCentre = amplitude * profile * 2.0 * fourLn2 * offset / (fwhm * fwhm);
        dFwhm = amplitude * profile * 2.0 * fourLn2 * offset * offset / (fwhm * fwhm * fwhm);
    }
    const double factor = power * blackbody * line;
    if (slopes) {
        slopes[lawIndex] = factor * dIndex;
        slopes[lawTemperature] = factor * dTemperature;
        const double continuum = power * blackbody;
        slopes[lawLineWavelength] = continuum * dCentre;
        slopes[lawLineFwhm] = continuum * dFwhm;
        slopes[lawLineAmplitude] = continuum * dAmplitude;
    }
    return factor;
}

} // namespace mirvo::model
