// The companion search: a primary model plus a point companion whose
// position runs over a grid of the field. At every grid position the
// companion's flux ratio (and the primary's free parameters) are fitted
// with the position held, which gives the chi2 map; the lowest local minima
// of the map are then refined by a fit with the position free too, and the
// lowest is the best companion. Its significance against the primary alone
// is the chi2 difference as a number of Gaussian sigma, corrected for the
// number of places searched.
//
// Units: positions (x along u, east; y along v, north) and sizes in
// milliarcseconds; the flux ratio is the companion's flux over the sum of
// the primary's fluxes.
#ifndef MIRVO_FIT_SEARCH_H
#define MIRVO_FIT_SEARCH_H

#include "fit/derived.h"
#include "fit/fit.h"

#include <optional>
#include <string>
#include <vector>

namespace mirvo::fit {

// The scales of the data's (u, v) coverage, milliarcseconds.
struct FieldScale {
    double finestFringe = 0;           // the smallest lambda / B
    double widestFringe = 0;           // the largest lambda / B
    double spectralResolution = 0;     // lambda / delta lambda between channels; 0: one channel
    double smearingRadius = unbounded; // spectralResolution * finestFringe
    double step = 0;                   // the default grid step: finestFringe / 4
    double extent = 0;                 // the default field radius: widestFringe, capped by smearing
};

// Refused: no baseline longer than 0.
std::optional<FieldScale> fieldScaleOf(const DataSet &data);

// The default primary: a uniform disk at the centre, flux 1, its diameter
// free from 0 to 3 widest fringes, started at a quarter of the finest.
Model defaultPrimary(const FieldScale &scale);

struct SearchOptions {
    double extent = 0; // field radius, mas; 0: the scale's
    double step = 0;   // grid step, mas; 0: the scale's
    bool limits = false;
    int threads = 1;
    int maxIterations = 100;
};

// The flux ratio of a companion that would be detected at `sigma` at each
// position, from the chi2 it would add to the best primary alone (without
// noise, the primary's free parameters fitted again, to first order).
struct DetectionLimit {
    double sigma = 3;
    std::vector<double> map; // as the chi2 map
    // Medians over rings of the field, by radius (the ring's middle).
    std::vector<double> curve;
};

struct SearchResult {
    FieldScale scale;
    double extent = 0, step = 0;
    std::vector<double> axis; // grid positions along x and along y, mas
    // axis.size()^2 values, row iy then column ix (y = axis[iy], x =
    // axis[ix]); NaN outside the ring from one step to the extent.
    std::vector<double> chi2, ratio, ratioError;
    FitResult primary;    // the primary alone
    FitResult best;       // primary and companion, the companion last
    Offset companion;     // its separation, position angle and flux ratio
    int positions = 0;    // grid positions fitted
    int candidates = 0;   // local minima of the map (the lowest 12 are refined)
    double chi2Scale = 1; // the best fit's reduced chi2 when above 1: divides chi2 differences
    double deltaChi2 = 0; // primary's chi2 - best chi2, divided by chi2Scale
    double localSignificance = 0;       // sigma at the best position alone
    double significance = 0;            // sigma after the correction for `candidates` places
    std::vector<double> radius;         // of the limits' curves, mas
    std::vector<DetectionLimit> limits; // at 3 and 5 sigma, when asked
};

struct SearchOutcome {
    std::optional<SearchResult> result;
    Error error; // why there is no result
};

// Refused: the primary's own refusals by the fitting core, a field without
// grid positions, steps or extents that are not positive, more than a
// million positions.
SearchOutcome searchCompanion(const DataSet &data, const Model &primary,
                              const SearchOptions &options);

// The number of Gaussian sigma (two-sided) of a chi2 improvement `delta`
// by a companion of free flux at one place, among `places` independent
// places searched. Accurate for improvements far beyond double precision's
// tail probabilities.
double significanceOf(double delta, int places);

// The chi2 improvement whose significanceOf is `sigma`.
double deltaChi2For(double sigma, int places);

} // namespace mirvo::fit

#endif
