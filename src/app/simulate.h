// Builds the UV table of a simulated observation: every hour angle one
// time group holding every baseline of the observing stations, with the
// source model's visibility in every channel.
#ifndef MIRVO_APP_SIMULATE_H
#define MIRVO_APP_SIMULATE_H

#include "app/adf.h"
#include "app/observation.h"
#include "app/result.h"
#include "app/sky.h"
#include "app/uvtable.h"
#include "model/composite.h"
#include "model/values.h"

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace mirvo::app {

// The source-model routine, with the library's calling convention: kind,
// parameter count, u and v in cycles per milliarcsecond, the parameters
// (x, y in milliarcseconds, flux, shape), the value (re, im) and one
// (re, im) derivative pair per parameter.
using ModelRoutine = model::Routine;

// A table's model routine, and whether it is the library's model_: then a
// channel that needs neither laws nor smearing takes its value from the
// value-only evaluator (model/values.h), model_'s values bit for bit without
// the derivative pairs a table does not need.
struct SourceRoutine {
    SourceRoutine(ModelRoutine routine, bool builtIn = false)
        : routine(routine), builtIn(builtIn) {}
    ModelRoutine routine;
    bool builtIn;
};

// The observing stations, in the order the observation lists them (or the
// file's order when it lists none). Each must exist, be unambiguous and
// have its three coordinates.
Result<std::vector<Station>> chooseStations(const std::vector<Station> &adf,
                                            const std::vector<StationChoice> &choices,
                                            const std::string &observationPath,
                                            const std::string &adfPath);

// Date and time of day as the UV table stores them: a whole MJD and the
// seconds since its 0 h, both as floats. A time that rounds up to a full day
// moves to 0 h of the next one.
std::pair<float, float> tableDateTime(double mjd);

// A source's components as the model routine takes them, formed once for
// the many points of a table. Calls from several threads at once are safe
// when the routine's are.
class SourceModel {
  public:
    SourceModel(const std::vector<Component> &source, SourceRoutine model);

    // The visibility (re, im) at u, v in cycles per milliarcsecond: the sum
    // of the components' values. Only for a source without laws in
    // wavelength (plain()).
    std::array<double, 2> at(double u, double v) const;

    // No laws in wavelength: at() gives a channel's value without smearing.
    bool plain() const { return !composite_.chromatic(); }

    // A channel's value: the visibility at `wavelength` (metres), or
    // averaged over the band and the track (u, v in metres), normalised by
    // the spectrum and scaled by the fluxes at their reference wavelengths.
    std::array<double, 2> channel(const std::vector<model::TrackPoint> &track, double wavelength,
                                  double bandwidth) const;

    // The source's extent in milliarcseconds, for the nodes of a track.
    double extent() const { return composite_.extent(par_); }

  private:
    model::Composite composite_;
    std::vector<model::Parameters> par_;
    std::optional<model::Values> values_; // model_'s, for a source without laws
};

struct Simulation {
    UvTable table;
    std::vector<Station> stations;
    int baselines = 0;
    int timeGroups = 0;
    std::vector<double> altitudes;     // degrees, one per time group
    std::vector<std::string> warnings; // the run goes on
};

// The lowest altitude the target may be observed at when the observation
// does not set observation.min_altitude, degrees.
inline constexpr double defaultMinAltitude = 20.0;

// Refuses an observation with a time group below the minimum altitude; the
// message gives the hour-angle range where the target stands high enough.
// `altitudes` holds one altitude (degrees) per hour angle of the
// observation.
Status checkAltitudes(const Observation &observation, const std::vector<double> &altitudes);

// A warning when two hour angles lie closer in time than the integration
// time (seconds), so that their rows overlap; empty otherwise.
std::string overlapWarning(const Observation &observation, double integrationTime);

// A warning when rows fall while the Sun is up; `sunAltitudes` holds the
// Sun's altitude (degrees) at every hour angle. Empty otherwise.
std::string daylightWarning(const Observation &observation,
                            const std::vector<double> &sunAltitudes);

// The target's catalogue place and the site with its clock, as the
// observation gives them (it has passed requireForSimulate).
CataloguePlace cataloguePlaceOf(const Observation &observation);
Observer observerOf(const Observation &observation);

// `observation` has passed requireForSimulate. The table's values are
// computed on `threads` threads (0: as many as the machine has, up to 8);
// the table, and the first failing value a refusal names, are the same
// whatever their number. `model` is called from all of them at once.
Result<Simulation> simulate(const Observation &observation, const std::vector<Station> &stations,
                            SourceRoutine model, int threads = 0);

class TableRows;

// A simulation whose table is built a slice of rows at a time, as the
// conversion asks for them, so that it is never held whole: sim.table holds
// only the seven leading values of every row (and the spectrum), fill()
// builds whole rows. The same rows as simulate()'s, bit for bit. It refers
// to the observation and the stations it was made from, which must outlive
// it.
class StreamedSimulation {
  public:
    StreamedSimulation();
    ~StreamedSimulation();
    StreamedSimulation(StreamedSimulation &&) noexcept;

    Simulation sim;

    int rowLength() const { return rowLength_; }
    int rowCount() const { return rowCount_; }
    int channels() const { return channels_; }

    // Rows first .. first + count - 1 whole into rows (rowLength() values
    // each); false at a value that is not a finite float. Safe from several
    // threads at once, each on rows of its own.
    bool fill(int first, int count, float *rows) const;

    // Whether fill() has met a failing value, and then the refusal naming
    // the first of the table, as simulate() names it.
    bool failed() const;
    Error failure() const;

  private:
    friend Result<StreamedSimulation>
    simulateInSlices(const Observation &, const std::vector<Station> &, SourceRoutine, int);
    struct Failure;
    std::unique_ptr<TableRows> rows_;
    std::unique_ptr<Failure> failure_;
    int rowLength_ = 0;
    int rowCount_ = 0;
    int channels_ = 0;
    int threads_ = 0;
};

// Whether the observation's table is built in slices as it is written
// (simulateInSlices): every table but one with image components, whose
// transforms take every row at once.
bool buildsInSlices(const Observation &observation);

// simulate() in slices, for a source without image components (whose
// transforms take every row at once; it fails on one).
Result<StreamedSimulation> simulateInSlices(const Observation &observation,
                                            const std::vector<Station> &stations,
                                            SourceRoutine model, int threads = 0);

} // namespace mirvo::app

#endif
