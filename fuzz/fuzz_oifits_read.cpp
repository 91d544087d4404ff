// The OIFITS reader on arbitrary bytes, read from memory. A file is either
// refused with one line that names it, or read into tables whose every
// vector has the size its row and channel counts promise and whose station
// positions point into their array.

#include "fuzz_support.h"

#include "read/oifits_read.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using mirvo::fuzz::require;
using namespace mirvo::oifits;

// Checks what the three data table kinds share. The order matters: require aborts on the first
// failure, so each check may index with what earlier ones established, as the channel count does
// with the wavelength link.
void checkCommon(const OiFits &file, const DataTable &t) {
    require(t.wavelength >= 0 && static_cast<std::size_t>(t.wavelength) < file.wavelengths.size(),
            "wavelength link");
    require(t.channels == file.wavelengths[t.wavelength].effWave.size(), "channel count");
    require(t.effWave.size() == t.channels && t.effBand.size() == t.channels, "wavelength copy");
    require(t.targetId.size() == t.rows && t.time.size() == t.rows && t.mjd.size() == t.rows &&
                t.intTime.size() == t.rows,
            "row columns");
    // Station columns are flat, k entries per row: 4 rows of 3 stations need 12 entries in both
    // vectors.
    const std::size_t k = static_cast<std::size_t>(t.stationsPerRow);
    require(t.staIndex.size() == t.rows * k && t.station.size() == t.rows * k, "station columns");
    require(t.flag.size() == t.rows * t.channels, "flag column");
    for (std::uint8_t f : t.flag)
        require(f <= 1, "flag value");
    // A negative link means the table has no array, so there is no position to resolve and every
    // entry must be -1.
    if (t.array < 0) {
        for (int s : t.station)
            require(s == -1, "station without array");
        return;
    }
    require(static_cast<std::size_t>(t.array) < file.arrays.size(), "array link");
    const Array &a = file.arrays[t.array];
    // station holds positions in a.stations, staIndex the numbers those entries carry: staIndex 7
    // with station 2 needs a.stations[2].index to be 7. The equal sizes checked above keep
    // staIndex[i] in range.
    for (std::size_t i = 0; i < t.station.size(); ++i) {
        require(t.station[i] >= 0 && static_cast<std::size_t>(t.station[i]) < a.stations.size(),
                "station position");
        require(a.stations[t.station[i]].index == t.staIndex[i], "station mapping");
    }
}

// An optional column is either absent or complete: with n = 6, sizes 0 and 6 pass and 5 fails.
void sized(const std::vector<double> &v, std::size_t n, bool optional, const char *what) {
    require(v.size() == n || (optional && v.empty()), what);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    mirvo::Result<OiFits> read = mirvo::oifits::read("fuzz.fits", data, size);
    if (!read) {
        const std::string &message = read.message();
        // rfind from position 0 can match only at the start, so this is a prefix test.
        require(message.rfind("fuzz.fits: ", 0) == 0, "message names the file");
        require(message.find('\n') == std::string::npos, "message is one line");
        return 0;
    }
    const OiFits &file = *read;
    for (const Vis &t : file.vis) {
        checkCommon(file, t);
        const std::size_t n = t.rows * t.channels;
        for (auto *v : {&t.visAmp, &t.visAmpErr, &t.visPhi, &t.visPhiErr})
            sized(*v, n, false, "OI_VIS channel column");
        // Each optional column is judged by itself, so one may be empty while another is full.
        for (auto *v : {&t.rVis, &t.rVisErr, &t.iVis, &t.iVisErr})
            sized(*v, n, true, "OI_VIS optional column");
        // Coordinates are per row, not per channel: 5 rows of 4 channels have 20 amplitudes but 5
        // u values.
        sized(t.u, t.rows, false, "UCOORD");
        sized(t.v, t.rows, false, "VCOORD");
    }
    for (const Vis2 &t : file.vis2) {
        checkCommon(file, t);
        sized(t.vis2Data, t.rows * t.channels, false, "VIS2DATA");
        sized(t.vis2Err, t.rows * t.channels, false, "VIS2ERR");
        sized(t.u, t.rows, false, "UCOORD");
    }
    for (const T3 &t : file.t3) {
        checkCommon(file, t);
        sized(t.t3Phi, t.rows * t.channels, false, "T3PHI");
        sized(t.u2, t.rows, false, "U2COORD");
    }
    // Covers wavelength tables that no data table links to as well.
    for (const Wavelength &w : file.wavelengths)
        require(!w.effWave.empty() && w.effBand.size() == w.effWave.size(), "wavelength table");
    return 0;
}
