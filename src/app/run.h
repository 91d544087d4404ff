// The two runs of the program that end in a file: simulate an observation,
// or convert a UV table, each from a checked observation to a finished
// OIFITS file and the report that describes it. The program prints the
// report; the Python package returns it. Both call the library the way a
// host does, so neither may run while another conversion is under way in
// the same process.
#ifndef MIRVO_APP_RUN_H
#define MIRVO_APP_RUN_H

#include "app/adf.h"
#include "app/like.h"
#include "app/like_structure.h"
#include "app/observation.h"
#include "app/result.h"
#include "app/uvtable.h"

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mirvo::app {

struct RunReport {
    std::vector<std::string> stations; // names, simulations only
    int stationCount = 0;
    int baselines = 0;
    int timeGroups = 0;
    int channels = 0;
    double firstWavelength = 0, lastWavelength = 0; // micrometres
    int rows = 0;
    int closures = 0;
    double tableBytes = 0; // the UV table in memory
    std::string instrument;
    bool noise = false;          // the instrument name turns the noise routines on
    bool perturbed = false;      // and they draw every value around its exact one
    double integrationTime = 0;  // seconds per row
    double noiseTime = 0;        // seconds the noise model integrates
    bool noiseTimeApart = false; // noise.totalobstime given apart from the rows' time
    // Lowest and highest altitude of the target, degrees; simulations only.
    std::optional<std::pair<double, double>> altitudes;
    std::vector<std::string> warnings; // one line each, the run went on
    std::string output;
    int oifitsVersion = 1;
    std::string coverage; // simulate --like: "REAL.fits (N rows, INSNAME, TARGET)"
};

// How a run failed: its input was refused before the library saw it, or
// the library's conversion (or the move of its file into place) failed.
enum class RunFailure { badInput, conversion };

struct RunResult {
    Result<RunReport> report;
    RunFailure failure = RunFailure::badInput; // read only when !report
};

// How a caller may stop a run from another thread: once `stop` is set, the
// run ends as a failure ("stopped") and writes nothing, even when its
// conversion has finished (its file is then staged beside the output and
// never moved into place).
struct RunControl {
    const std::atomic<bool> *stop = nullptr;
};
inline constexpr const char *runStoppedMessage = "the run was stopped; nothing was written";

// Refuses an output that is one of the files a run reads: the observation
// file, its array file and model images, and any `extra` (the file whose
// coverage is taken).
Status outputApartFromInputs(const Observation &observation, const std::string &output,
                             std::vector<std::string> extra = {});

// Reads the stations of an Array Description File; at least one.
Result<std::vector<Station>> readStations(const std::string &adfPath);

// `observation` has passed requireForSimulate. Noise parameters the
// observation does not give keep the library's current values.
RunResult simulateToFile(const Observation &observation, const std::string &output,
                         const RunControl &control = {});

// `observation` has passed requireForConvert; `tableName` names the table in
// messages. Fills the observation's channel count from the table.
RunResult convertToFile(Observation observation, const UvTable &table, const std::string &tableName,
                        const std::string &output, const RunControl &control = {});

// `observation` has passed requireForLike: its source simulated on the
// coverage of a real file. The stations come from the file's OI_ARRAY
// (through a temporary Array Description File) or from --adf.
RunResult simulateLikeToFile(Observation observation, const Coverage &coverage,
                             const std::string &output, const RunControl &control = {});

// Where the errors of a simulation on a real file's structure come from:
// the noise model, or the file (each point's error times `scale`; points
// without a usable error in the file keep the model's).
struct LikeErrors {
    bool fromFile = false;
    double scale = 1.0;
};

// `observation` has passed requireForLike: its source simulated on the
// structure of a real file, every kept table's rows with their own
// coordinates, stations, times and flags. With noise and randomizeoutput
// every value is drawn around its exact one: tables in the file's order,
// rows in order, channels in order; with the file's errors one draw per
// V^2, and for OI_VIS and OI_T3 the amplitude's then the phase's.
// Once `control.stop` is set the run ends and nothing is written.
RunResult simulateOnStructure(Observation observation, const LikeStructure &structure,
                              const LikeErrors &errors, const std::string &output,
                              const RunControl &control = {});

} // namespace mirvo::app

#endif
