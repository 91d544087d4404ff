// A real file's own structure for `mirvo simulate --like`: every
// instrument, array, data row and triangle the file holds for one target,
// the model's observables on the rows' own coordinates and channels, and
// the file written back with those values in place of the observed ones.
#ifndef MIRVO_APP_LIKE_STRUCTURE_H
#define MIRVO_APP_LIKE_STRUCTURE_H

#include "app/like.h"
#include "app/observation.h"
#include "app/result.h"
#include "app/simulate.h"
#include "read/oifits_read.h"

#include <complex>
#include <set>
#include <string>
#include <vector>

namespace mirvo::app {

enum class ObservableKind { vis, vis2, t3 };

// A data table of the file and the rows of the target it keeps.
struct LikeTable {
    ObservableKind kind;
    const oifits::DataTable *table;
    std::vector<std::size_t> rows; // 0-based, in file order
};

struct LikeStructure {
    const oifits::OiFits *file = nullptr;
    std::set<int> targetIds;                // the target's rows: one name may have several
    const oifits::Target *target = nullptr; // the first of them
    std::vector<std::string> insnames;      // kept, in the order of their first table
    std::vector<LikeTable> tables;          // OI_VIS, OI_VIS2 and OI_T3 with rows, in HDU order
    std::vector<std::string> notSimulated;  // other tables, left out: "OI_FLUX (HDU 7)"
    std::vector<std::string> stations;      // STA_NAME (or STA_INDEX) of the rows, file order
    int baselines = 0;                      // distinct station pairs of OI_VIS2 and OI_VIS rows
    int timeStamps = 0;                     // distinct MJDs
    int simultaneous = 0;                   // most stations at one MJD
    int channels = 0;                       // of the kept instruments together
    double shortest = 0, longest = 0;       // micrometres
    std::size_t zeroIntTimeRows = 0;        // rows whose INT_TIME is 0 or null
    double integrationTime = 0;             // seconds, the first positive INT_TIME
};

// The target (by name or TARGET_ID; refused with the list when there are
// several and none is chosen), the instruments (`insnames`, or all), and
// every table's rows of the target; each row's coordinates, MJD and
// wavelengths must be numbers.
Result<LikeStructure> likeStructure(const oifits::OiFits &file, const LikeOptions &options);

// A table's observables, rows x channels each: V^2 and its error; the
// amplitude, phase (degrees) and their errors of OI_VIS and OI_T3.
struct Observables {
    std::vector<double> value, error;
    std::vector<double> phase, phaseError;
};

// The model's complex visibility at each (u, v) (metres) in each channel
// of the table (uv.size() x channels), images included.
Result<std::vector<std::complex<double>>>
modelVisibilities(const Observation &observation, const oifits::DataTable &table,
                  const std::vector<std::array<double, 2>> &uv, ModelRoutine model);

// Writes the file at `path`: its primary header with `history` added, then
// its OI_TARGET, OI_ARRAY and OI_WAVELENGTH tables and the kept data tables
// in the file's order, each with only the target's rows (and, for
// OI_TARGET, the target's), the observables replaced by `values` (one per
// kept table). Everything else of a kept table (coordinates, times,
// stations, flags, keywords) is copied as it is.
Status writeLikeFile(const LikeStructure &structure, const std::vector<Observables> &values,
                     const std::string &path, const std::string &history);

} // namespace mirvo::app

#endif
