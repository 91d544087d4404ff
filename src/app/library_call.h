// The program's use of the library: the same exported calls a host makes.
#ifndef MIRVO_APP_LIBRARY_CALL_H
#define MIRVO_APP_LIBRARY_CALL_H

#include "app/observation.h"
#include "app/result.h"
#include "app/uvtable.h"
#include "common/instrument.h"

#include <string>

namespace mirvo::app {

// The conversion's rule for the instrument name that leaves noise off.
using mirvo::isNoiseFree;
using mirvo::noiseFreeInstrument;

// The one observing time of a row: instrument.integration_time, which the
// noise model integrates for too unless noise.totalobstime is given apart.
// Without either the row takes the noise model's current total time (300 s
// at load), so that no row has an integration time of 0.
struct ObservingTimes {
    double integration;   // seconds per row (INT_TIME)
    double noise;         // seconds the noise model integrates (totalobstime)
    bool noiseGivenApart; // noise.totalobstime is in the file
};
ObservingTimes observingTimes(const Observation &observation);

// Every settable noise parameter at the value the noise model holds now.
std::vector<NoiseSetting> currentNoiseSettings();

// Sets the noise model from the observation: every parameter the file
// gives, the library's current values for the others, and the seed of the
// library's generator. `stationCount` stands in for nbtel and the spectral
// set-up's central wavelength for lambda when the file gives neither.
// Fails when the observing wavelength lies in no photometric band, which
// the set-up would refuse.
Status applyNoiseSettings(const Observation &observation, int stationCount, int channels);

// True when the noise model, as set, perturbs every value by a random draw
// of its error (randomizeoutput), not only gives the errors.
bool noisePerturbsValues();

// The independent closure triplets the conversion will find, group by group.
int countClosures(const UvTable &table);

// Lets the library print its informational lines (noise set-up
// parameters, progress) or silences them; its failure lines always print.
void setLibraryPrinting(bool on);

// Runs do_conversion_uvt_oifits_; true when it reports success.
bool convert(const UvTable &table, const Observation &observation, const std::string &outputPath);

class StreamedSimulation;

// The same conversion of a simulation's rows built as they are written
// (the library's row-source entry); false too when a row failed, which
// the simulation then names.
bool convert(const StreamedSimulation &simulation, const Observation &observation,
             const std::string &outputPath);

} // namespace mirvo::app

#endif
