// The program's observation-file reader (TOML) on arbitrary bytes, then
// the steps the program takes with a file it accepted: the checks for
// simulate and convert and, for small observations, the simulated UV table
// on a four-station array with the library's source model.

#include "fuzz_support.h"

#include "app/adf.h"
#include "app/observation.h"
#include "app/simulate.h"

#include "mirvo/model.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

using mirvo::fuzz::require;

namespace {

const std::vector<mirvo::app::Station> &fourStations() {
    static const std::vector<mirvo::app::Station> stations = mirvo::app::parseArrayDescription(
        "N1  0.0 0.0 0.0\nN2  40.0 0.0 0.0\nN3  0.0 60.0 0.0\nN4  -30.0 -20.0 5.0\n");
    return stations;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const auto observation = mirvo::app::parseObservation(text, "fuzz/obs.toml");
    if (!observation) {
        require(!observation.message().empty(), "a message");
        return 0;
    }
    const mirvo::app::Observation &obs = *observation;
    (void)mirvo::app::requireForConvert(obs);
    if (!mirvo::app::requireForSimulate(obs)) return 0;

    const auto stations =
        mirvo::app::chooseStations(fourStations(), obs.stations, obs.path, "four.adf");
    if (!stations) return 0;
    // The work grows with hour angles x channels x components; a run keeps
    // to small observations.
    const double work = static_cast<double>(obs.hourAngles.size()) * *obs.channels *
                        static_cast<double>(obs.source.size());
    if (work > 20000) return 0;
    const auto sim = mirvo::app::simulate(obs, *stations, model_);
    if (!sim) return 0;
    const mirvo::app::UvTable &t = sim->table;
    require(t.rowLength == 7 + 3 * *obs.channels, "simulated row length");
    require(t.rowCount() == sim->baselines * sim->timeGroups, "a row per baseline and time");
    for (float v : t.values)
        require(std::isfinite(v), "simulated values are finite");
    return 0;
}
