/*
 * Turns an OIFITS file already read into memory into a Coverage, and a Coverage into the UV table
 * of a source model. coverageOf runs its choices in a fixed order (table kind, instrument, target,
 * array, station numbers, channels, rows), since later steps read what earlier ones left in the
 * shared Coverage and in the list of tables; the first step that fails ends it with an error.
 * likeTable then goes through the gathered rows and evaluates the model channel by channel, adding
 * image sources last. The station text written for the user and the station numbers used in the
 * rows both follow the row order of OI_ARRAY, so the two must stay in step.
 */
#include "app/like.h"

#include "app/geometry.h"
#include "app/image_source.h"
#include "app/text.h"
#include "read/targets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <utility>

namespace mirvo::app {
namespace {

namespace oi = mirvo::oifits;

// The Array Description File holds four name characters.
constexpr std::size_t adfNameLength = 4;

// Cuts first and trims afterwards, so a cut that ends on a blank loses it: "AB1 north" becomes
// "AB1 " and then "AB1". Names have to pass through here before they are compared with those of an
// Array Description File.
std::string adfName(const std::string &name) {
    return trim(name.substr(0, std::min(name.size(), adfNameLength)));
}

// The shortest decimal form that reads back as the same double.
std::string shortest(double value) {
    // Seventeen significant digits bring back any finite double, so the last pass leaves a correct
    // text even without the break. For 1234567 six digits give 1.23457e+06, which reads back as
    // 1234570, and the seventh digit gives 1234567. A NaN equals nothing, so the caller checks for
    // finite values first.
    char text[40];
    for (int digits = 6; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}

// A data table with its baseline columns, OI_VIS or OI_VIS2 alike.
struct Source {
    // These point into the OiFits being read, which must outlive the Source and keep its table
    // vectors unchanged. The baseline columns belong to the derived table types, hence the
    // separate pointers beside the common base.
    const oi::DataTable *table;
    const std::vector<double> *u, *v;
};

} // namespace

std::string tableLocation(const oi::OiFits &file, const oi::DataTable &t) {
    return file.path + ": HDU " + std::to_string(t.hdu) + " (" + t.extname + ")";
}

// Stops at the first problem: a replaced section, then a missing instrument, then a missing
// source. One key of a section is enough to count it as given.
Status requireForLike(const Observation &obs, const std::string &likePath) {
    struct Replaced {
        bool present;
        const char *section;
        const char *what;
    };
    const Replaced replaced[] = {
        {obs.adfPath || obs.arrayName || obs.arrayCenter || !obs.stations.empty(), "array",
         "the stations"},
        {obs.nightMJD || !obs.hourAngles.empty() || obs.minAltitude, "observation",
         "the rows and their times"},
        {obs.targetName || obs.raDegrees || obs.decDegrees || obs.equinox, "target", "the target"},
        {obs.refChannel || obs.refWavelength || obs.wavelengthStep || obs.channels, "spectrum",
         "the wavelengths"},
    };
    for (const Replaced &r : replaced)
        if (r.present)
            return Error{obs.path + ": section [" + r.section + "] is given, but with --like " +
                         r.what + " come from " + likePath + "; remove the section"};
    // simulateOnStructure dereferences the instrument without testing it, so it has to be set by
    // then.
    if (!obs.instrument) return Error{obs.path + ": missing key 'instrument.name'"};
    // Image sources alone are enough; only an observation with neither kind is refused.
    if (obs.source.empty() && obs.images.empty())
        return Error{obs.path + ": the source needs at least one [[source]] table"};
    return success();
}

// Writes one line per station in row order, so line k + 1 is station number k + 1. stationNumbers
// counts on this when it numbers the same stations itself; skipping or sorting rows here would
// break the match.
Result<std::string> arrayDescription(const oi::Array &array, const std::string &path) {
    const std::string where = path + ": HDU " + std::to_string(array.hdu) + " (OI_ARRAY)";
    if (array.stations.empty()) return Error{where + ": the array has no stations"};
    // Maps each shortened name to the row that first took it, so that a clash can name both rows.
    // "North1" and "North2" both become "Nort" and are refused.
    std::map<std::string, std::size_t> seen;
    std::string text;
    for (std::size_t k = 0; k < array.stations.size(); ++k) {
        const oi::Station &s = array.stations[k];
        const std::string name = adfName(s.name);
        if (name.empty())
            return Error{where + ": row " + std::to_string(k + 1) + ": STA_NAME is empty"};
        // Each station takes exactly one line, which a line end inside the name would break in
        // two.
        if (name.find_first_of("\t\r\n") != std::string::npos)
            return Error{where + ": row " + std::to_string(k + 1) + ": STA_NAME " +
                         quoteText(s.name) + " holds a tab or line end"};
        const auto [at, fresh] = seen.emplace(name, k);
        if (!fresh)
            return Error{where + ": STA_NAME " + quoteText(array.stations[at->second].name) +
                         " (row " + std::to_string(at->second + 1) + ") and " + quoteText(s.name) +
                         " (row " + std::to_string(k + 1) + ") both become " + quoteText(name) +
                         " in the four characters an Array Description File holds"};
        // Comes before the formatting because a NaN would otherwise be printed as a word among the
        // coordinates.
        for (double c : s.xyz)
            if (!std::isfinite(c))
                return Error{where + ": row " + std::to_string(k + 1) + ": STAXYZ of station " +
                             quoteText(s.name) + " is not a number"};
        // Four name characters, three numbers of at most 24 characters, three blanks and the line
        // end make 80, well within the buffer.
        char line[160];
        std::snprintf(line, sizeof line, "%-4s %s %s %s\n", name.c_str(),
                      shortest(s.xyz[0]).c_str(), shortest(s.xyz[1]).c_str(),
                      shortest(s.xyz[2]).c_str());
        text += line;
    }
    return text;
}

namespace {

// The tables of the chosen kind.
Result<std::vector<Source>> sourcesOf(const oi::OiFits &file, const LikeOptions &options,
                                      const std::string &extname) {
    // On success the list has at least one entry. chooseInstrument takes the first INSNAME and
    // chooseArray the first table without testing again.
    std::vector<Source> sources;
    if (options.fromVis)
        for (const oi::Vis &t : file.vis)
            sources.push_back({&t, &t.u, &t.v});
    else
        for (const oi::Vis2 &t : file.vis2)
            sources.push_back({&t, &t.u, &t.v});
    // The hint about --from vis appears only when OI_VIS tables exist to fall back on.
    if (sources.empty())
        return Error{file.path + ": no " + extname + " table to take the coverage from" +
                     (!options.fromVis && !file.vis.empty() ? " (it has OI_VIS: --from vis)" : "")};
    return sources;
}

// Picks the instrument and keeps its tables only.
Status chooseInstrument(const oi::OiFits &file, const LikeOptions &options, Coverage &cov,
                        std::vector<Source> &sources) {
    // A set, so several tables of one instrument count once and need no --insname.
    std::set<std::string> insnames;
    for (const Source &s : sources)
        insnames.insert(s.table->insname);
    if (options.insname) {
        if (!insnames.count(*options.insname))
            return Error{file.path + ": no " + cov.extname + " table has INSNAME " +
                         quoteText(*options.insname) + " (it has " + quotedList(insnames) + ")"};
        cov.insname = *options.insname;
    } else if (insnames.size() > 1) {
        return Error{file.path + ": " + cov.extname + " tables of several instruments (" +
                     quotedList(insnames) + "): choose one with --insname"};
    } else {
        // Exactly one name is left here, as sourcesOf has refused an empty list and the branch
        // above several names.
        cov.insname = *insnames.begin();
    }
    // The chosen name comes from these same tables, so at least one survives and sources.front()
    // stays valid for the later steps.
    sources.erase(std::remove_if(sources.begin(), sources.end(),
                                 [&](const Source &s) { return s.table->insname != cov.insname; }),
                  sources.end());
    return success();
}

// The TARGET_IDs of the rows to take: by name or TARGET_ID, the rows of one
// name being one target.
Result<std::set<int>> chooseTargetIds(const oi::OiFits &file, const LikeOptions &options,
                                      const Coverage &cov, const std::vector<Source> &sources) {
    // Collected from the instrument's remaining tables only, so a target seen just by another
    // instrument cannot be chosen.
    std::set<int> ids;
    for (const Source &s : sources)
        ids.insert(s.table->targetId.begin(), s.table->targetId.end());
    // An exact TARGET_ID takes precedence over options.target and gives a set of one, even when
    // other rows carry the same name under another number.
    if (options.targetId) {
        if (!ids.count(*options.targetId))
            return Error{file.path + ": no " + cov.extname + " row of INSNAME " +
                         quoteText(cov.insname) + " has TARGET_ID " +
                         std::to_string(*options.targetId)};
        return std::set<int>{*options.targetId};
    }
    const oi::TargetChoice choice = oi::chooseTarget(file, ids, options.target, "--target");
    if (!choice.error.empty()) return Error{choice.error};
    // With no rows there were no TARGET_IDs to choose from; refusing here lets coverageOf take the
    // first element of the set.
    if (choice.ids.empty())
        return Error{file.path + ": the " + cov.extname + " tables of INSNAME " +
                     quoteText(cov.insname) + " have no rows"};
    return choice.ids;
}

// The target's name and position, from its OI_TARGET row.
Status takeTarget(const oi::OiFits &file, int targetId, Coverage &cov) {
    const oi::Target *target = file.target(targetId);
    if (!target)
        return Error{file.path + ": TARGET_ID " + std::to_string(targetId) +
                     " has no row in OI_TARGET"};
    // A position is required, while a missing equinox is replaced below.
    if (!std::isfinite(target->ra) || !std::isfinite(target->dec))
        return Error{file.path + ": HDU " + std::to_string(target->hdu) +
                     " (OI_TARGET): RAEP0 or DECEP0 of target " + quoteText(target->name) +
                     " is null"};
    cov.targetName = target->name;
    cov.ra = target->ra;
    cov.dec = target->dec;
    // A null, zero or negative equinox becomes 2000.
    cov.equinox = std::isfinite(target->equinox) && target->equinox > 0 ? target->equinox : 2000.0;
    return success();
}

// The OI_ARRAY every table of the instrument uses (the same one for all),
// or null when the file has none and --adf gives the stations.
Result<const oi::Array *> chooseArray(const oi::OiFits &file, const LikeOptions &options,
                                      const std::vector<Source> &sources, Coverage &cov) {
    const oi::DataTable &first = *sources.front().table;
    // Both the resolved array and its name are compared: tables without an OI_ARRAY all have a
    // negative array position, and then only ARRNAME can tell them apart.
    for (const Source &s : sources)
        if (s.table->array != first.array || s.table->arrname != first.arrname)
            return Error{tableLocation(file, *s.table) + ": ARRNAME " +
                         quoteText(s.table->arrname) + " differs from " + quoteText(first.arrname) +
                         " of HDU " + std::to_string(first.hdu) + "; the coverage needs one array"};
    // A negative position means that no OI_ARRAY was found. The null pointer is then a valid
    // result, but only with --adf, so the later steps may rely on having an array or a station
    // file.
    const oi::Array *array = first.array >= 0 ? &file.arrays[first.array] : nullptr;
    if (!array && !options.adfPath)
        return Error{
            file.path + ": no OI_ARRAY" +
            (first.arrname.empty() ? std::string() : " named " + quoteText(first.arrname)) +
            " gives the stations; supply them with --adf FILE"};
    cov.arrayName = array ? array->name : first.arrname.empty() ? "UNKNOWN" : first.arrname;
    // A coordinate that is null becomes 0 on its own, without touching the other two; with no
    // array the centre keeps its initial zeros.
    if (array)
        for (std::size_t k = 0; k < 3; ++k)
            cov.centre[k] = std::isfinite(array->centre[k]) ? array->centre[k] : 0.0;
    return array;
}

// Station numbers of the Array Description File, for every array position
// (with an OI_ARRAY) or STA_INDEX (without one); the stations themselves in
// cov.stations.
using StationNumbers = std::map<int, int>;
// The meaning of the keys depends on `array`, and coverageRow has to look up with the same kind of
// key. Without --adf the array must not be null, which chooseArray ensures.
Result<StationNumbers> stationNumbers(const oi::OiFits &file, const LikeOptions &options,
                                      const oi::Array *array, Coverage &cov) {
    StationNumbers numberOf;
    if (!options.adfPath) {
        // Run before the numbering for its checks too: the loop below takes names and coordinates
        // over without testing them again.
        Result<std::string> text = arrayDescription(*array, file.path);
        if (!text) return text.error();
        cov.adfText = *text;
        for (std::size_t k = 0; k < array->stations.size(); ++k) {
            Station s;
            // Counts from 1 in array order, the same order as the lines of cov.adfText.
            s.index = static_cast<int>(k) + 1;
            s.line = s.index;
            s.name = adfName(array->stations[k].name);
            s.xyz = array->stations[k].xyz;
            s.coordinatesRead = 3;
            cov.stations.push_back(s);
            numberOf[static_cast<int>(k)] = s.index;
        }
        return numberOf;
    }
    cov.adfPath = *options.adfPath;
    // options.adf has to be set whenever adfPath is.
    cov.stations = *options.adf;
    if (array) {
        // A station of the array that the given file lacks simply gets no number. It becomes an
        // error in coverageRow only if a chosen row uses it, so unused stations may be absent from
        // the file.
        for (std::size_t k = 0; k < array->stations.size(); ++k) {
            const std::string name = adfName(array->stations[k].name);
            for (const Station &s : cov.stations)
                if (s.name == name) {
                    numberOf[static_cast<int>(k)] = s.index;
                    break;
                }
        }
    } else {
        // Each number maps to itself, which makes the lookup in coverageRow a test that the
        // STA_INDEX exists.
        for (const Station &s : cov.stations)
            numberOf[s.index] = s.index;
    }
    return numberOf;
}

// The channels as the file gives them, in any order and spacing.
Status channelTable(const oi::OiFits &file, const oi::DataTable &first, Coverage &cov) {
    // The first table stands for all of them, since chooseInstrument has left only tables of one
    // INSNAME.
    const std::string wavelengthTable = file.path + ": HDU " +
                                        std::to_string(file.wavelengths[first.wavelength].hdu) +
                                        " (OI_WAVELENGTH " + quoteText(cov.insname) + ")";
    cov.channels = static_cast<int>(first.effWave.size());
    for (std::size_t c = 0; c < first.effWave.size(); ++c) {
        const double w = first.effWave[c];
        // A band column shorter than the wavelengths counts as 0 for the channels it lacks.
        const double band = c < first.effBand.size() ? first.effBand[c] : 0.0;
        // Written as !(w > 0) so that a NaN is refused as well; the second test catches infinity.
        if (!(w > 0) || !std::isfinite(w))
            return Error{wavelengthTable + ": channel " + std::to_string(c + 1) +
                         ": EFF_WAVE is not a positive number"};
        // The columns are single precision: the floats come back exactly.
        cov.effWave.push_back(static_cast<float>(w));
        // Unlike a wavelength, a null band is no reason to refuse the file: it becomes 0.
        cov.effBand.push_back(std::isfinite(band) ? static_cast<float>(band) : 0.0f);
    }
    return success();
}

// The rows being gathered by time stamp: groups in the order of their first
// row, rows in file order within a group.
struct Gathering {
    // groups, baselines and origins share the group index and grow together; origins also matches
    // groups row by row. Rows at times A, B, A give the groups {A, A} and {B}.
    std::vector<std::vector<CoverageRow>> groups;
    std::vector<std::set<std::pair<int, int>>> baselines;
    std::vector<std::vector<std::pair<std::size_t, int>>> origins; // (row, hdu) of each row
    // Keyed by the date and time as the UV table's floats, so two rows are simultaneous exactly
    // when the table would show the same time for both, even if their MJDs differ in the last
    // digits.
    std::map<std::pair<float, float>, std::size_t> groupOf;
    std::set<int> used;
};

// The baseline, time and stations of row r of a table; `at` names the row.
Result<CoverageRow> coverageRow(const Source &s, std::size_t r, const oi::Array *array,
                                const StationNumbers &numberOf, const LikeOptions &options,
                                const Coverage &cov, const std::string &at) {
    // Checks one row completely before it is gathered, so the rows in cov.rows have finite
    // baselines, a plausible time and two different known stations.
    const oi::DataTable &t = *s.table;
    CoverageRow row;
    row.u = (*s.u)[r];
    row.v = (*s.v)[r];
    row.mjd = t.mjd[r];
    if (!std::isfinite(row.u) || !std::isfinite(row.v) || std::fabs(row.u) > 1e8 ||
        std::fabs(row.v) > 1e8)
        return Error{at + ": UCOORD or VCOORD is null or not a baseline"};
    if (!isObservingMjd(row.mjd))
        return Error{at + ": MJD " + formatNumber(row.mjd) +
                     " is null or outside the years 1900 to 2200 (15020 to 124957)"};
    // A time a simulation could not be given either: INT_TIME is read as an
    // observation file's integration time is.
    if (std::isfinite(t.intTime[r]) && t.intTime[r] != 0) {
        const Status time = checkIntegrationTime(t.intTime[r]);
        if (!time) return Error{at + ": INT_TIME " + time.message()};
    }
    std::tie(row.date, row.time) = tableDateTime(row.mjd);
    int numbers[2];
    for (int k = 0; k < 2; ++k) {
        // Each row has two entries side by side: row 3 has its stations at 6 and 7. With an array
        // the key is a position in it, without one the bare STA_INDEX, as stationNumbers has
        // filled the map.
        const int key = array ? t.station[2 * r + k] : t.staIndex[2 * r + k];
        const auto found = numberOf.find(key);
        if (found == numberOf.end()) {
            if (array)
                return Error{at + ": station " + quoteText(array->stations[key].name) +
                             " is not in " + *options.adfPath};
            return Error{at + ": STA_INDEX " + std::to_string(key) + " is not a station of " +
                         *options.adfPath + " (" + std::to_string(cov.stations.size()) +
                         " stations)"};
        }
        numbers[k] = found->second;
    }
    // Compared after the mapping, so two entries of the file that lead to the same station number
    // are refused as well.
    if (numbers[0] == numbers[1]) return Error{at + ": both ends of the baseline are one station"};
    // The order of the file is kept, because the signs of u and v belong to it. Only the search
    // for repeated baselines sorts the pair.
    row.station1 = numbers[0];
    row.station2 = numbers[1];
    return row;
}

// The refusal of a time stamp that holds a baseline twice, naming the
// earlier row.
Error repeatedBaseline(const Gathering &g, std::size_t group, const std::pair<int, int> &pair,
                       const CoverageRow &row, const Coverage &cov, const std::string &at) {
    // Called only when the pair is already in the group's set, so the loop finds a match and this
    // start value is replaced if need be. The new row has not been added yet, hence the match is
    // the earlier one.
    std::size_t earlier = 0;
    for (std::size_t k = 0; k < g.groups[group].size(); ++k)
        if (std::pair<int, int>(
                std::minmax(g.groups[group][k].station1, g.groups[group][k].station2)) == pair)
            earlier = k;
    const auto name = [&](int number) {
        for (const Station &st : cov.stations)
            if (st.index == number) return st.name;
        return std::to_string(number);
    };
    char mjd[64];
    std::snprintf(mjd, sizeof mjd, "%.8f", row.mjd);
    return Error{at + ": the time stamp MJD " + mjd + " holds baseline " + name(pair.first) + "-" +
                 name(pair.second) + " twice (also row " +
                 std::to_string(g.origins[group][earlier].first + 1) + " of HDU " +
                 std::to_string(g.origins[group][earlier].second) +
                 "); simultaneous rows must be different baselines"};
}

// Gathers the target's rows of every table by time stamp into cov.rows.
Status gatherRows(const oi::OiFits &file, const std::vector<Source> &sources,
                  const std::set<int> &targetIds, const oi::Array *array,
                  const StationNumbers &numberOf, const LikeOptions &options, Coverage &cov) {
    Gathering g;
    for (const Source &s : sources) {
        const oi::DataTable &t = *s.table;
        for (std::size_t r = 0; r < t.rows; ++r) {
            // Skipped before any check, so a null value in another target's row does not stop the
            // run.
            if (!targetIds.count(t.targetId[r])) continue;
            const std::string at = tableLocation(file, t) + ": row " + std::to_string(r + 1);
            Result<CoverageRow> read = coverageRow(s, r, array, numberOf, options, cov, at);
            if (!read) return read.error();
            const CoverageRow &row = *read;
            g.used.insert(row.station1);
            g.used.insert(row.station2);

            // emplace offers the next free group number but leaves an existing entry alone: with
            // two groups, a new time gets index 2, while a known one returns the index it already
            // had.
            const auto [it, fresh] =
                g.groupOf.emplace(std::make_pair(row.date, row.time), g.groups.size());
            // All three grow at once, otherwise the group index would no longer fit each of them.
            if (fresh) {
                g.groups.emplace_back();
                g.baselines.emplace_back();
                g.origins.emplace_back();
            }
            const std::size_t group = it->second;
            // Sorted, so that 1-2 and 2-1 count as the same baseline. The declared type copies the
            // numbers, where std::minmax itself returns references.
            const std::pair<int, int> pair = std::minmax(row.station1, row.station2);
            if (!g.baselines[group].insert(pair).second)
                return repeatedBaseline(g, group, pair, row, cov, at);
            g.groups[group].push_back(row);
            g.origins[group].emplace_back(r, t.hdu);
            // Keeps the first positive INT_TIME among the kept rows and skips zeros and nulls
            // before it; 0 remains when none has one.
            if (cov.integrationTime == 0 && std::isfinite(t.intTime[r]) && t.intTime[r] > 0)
                cov.integrationTime = t.intTime[r];
        }
    }
    // Puts the rows of one time next to each other, in order of first appearance. The groups are
    // not sorted by MJD.
    for (std::vector<CoverageRow> &rows : g.groups)
        cov.rows.insert(cov.rows.end(), rows.begin(), rows.end());
    cov.timeGroups = static_cast<int>(g.groups.size());
    cov.stationsUsed = static_cast<int>(g.used.size());
    return success();
}

} // namespace

Result<Coverage> coverageOf(const oi::OiFits &file, const LikeOptions &options) {
    Coverage cov;
    cov.path = file.path;
    cov.extname = options.fromVis ? "OI_VIS" : "OI_VIS2";
    Result<std::vector<Source>> sources = sourcesOf(file, options, cov.extname);
    if (!sources) return sources.error();
    if (Status chosen = chooseInstrument(file, options, cov, *sources); !chosen)
        return chosen.error();
    const Result<std::set<int>> targetIds = chooseTargetIds(file, options, cov, *sources);
    if (!targetIds) return targetIds.error();
    // The set is ordered, so when several TARGET_IDs share the name, the lowest one gives the
    // position.
    if (Status taken = takeTarget(file, *targetIds->begin(), cov); !taken) return taken.error();
    const Result<const oi::Array *> array = chooseArray(file, options, *sources, cov);
    if (!array) return array.error();
    const Result<StationNumbers> numberOf = stationNumbers(file, options, *array, cov);
    if (!numberOf) return numberOf.error();
    if (Status channels = channelTable(file, *sources->front().table, cov); !channels)
        return channels.error();
    if (Status rows = gatherRows(file, *sources, *targetIds, *array, *numberOf, options, cov);
        !rows)
        return rows.error();
    return cov;
}

// The channel count and the rows come from `cov`, but the wavelengths and bands are read from
// `obs`, so the caller must have described the same channels there.
Result<UvTable> likeTable(const Observation &obs, const Coverage &cov, SourceRoutine model) {
    UvTable table;
    const int channels = cov.channels;
    table.rowLength = uvRowLength(channels);
    // The product is formed in double, so the comparison itself cannot wrap around before it
    // refuses a table beyond the range of a 32-bit int.
    if (static_cast<double>(cov.rows.size()) * table.rowLength > 2147483647.0)
        return Error{cov.path + ": " + std::to_string(cov.rows.size()) + " rows of " +
                     std::to_string(channels) + " channels are more than a UV table holds"};
    std::vector<double> cyclesPerMetre(channels);
    // Turns metres of baseline into cycles per milliarcsecond. At 2 micrometres the factor is
    // about 4.848e-9 / 2e-6 = 0.002424, so 100 m give 0.2424.
    for (int c = 0; c < channels; ++c)
        cyclesPerMetre[c] = milliarcsecond / (channelWavelength(obs, c) * 1.0e-6);
    table.values.reserve(cov.rows.size() * static_cast<std::size_t>(table.rowLength));
    std::vector<std::array<double, 2>> uvRows; // metres, for the image sources
    const SourceModel source(obs.source, model);
    // Without smearing, a plain source is evaluated once per channel at the row's own point;
    // otherwise the call goes through a track and a bandwidth.
    const bool plain = source.plain() && obs.smearing == Smearing::none;
    // Each channel's band, metres: the file's EFF_BAND, or the axis step.
    std::vector<double> bandwidth(channels, 0.0);
    // Absolute value, since a descending axis has a negative step: -0.05 micrometres gives a band
    // of 5e-8 m. Without smearing the bands stay 0.
    if (obs.smearing != Smearing::none)
        for (int c = 0; c < channels; ++c)
            bandwidth[c] = std::fabs(static_cast<std::size_t>(c) < obs.channelBand.size()
                                         ? static_cast<double>(obs.channelBand[c])
                                         : obs.wavelengthStep.value_or(0.0) * 1e-6);
    // The observation's own integration time wins over the file's; only time smearing uses it.
    const double exposure = obs.integrationTime.value_or(cov.integrationTime);
    const double reach = source.extent();
    double shortest = std::numeric_limits<double>::infinity();
    // The blue edge of the bluest band, where a given baseline reaches its highest spatial
    // frequency. A channel at 1.6 micrometres with a band of 0.05 gives 1.575e-6 m.
    for (int c = 0; c < channels; ++c)
        shortest = std::min(shortest, channelWavelength(obs, c) * 1e-6 - 0.5 * bandwidth[c]);
    const double declination = cov.dec * 3.14159265358979323846 / 180.0;
    // Station 2 minus station 1, in the order of the row. Numbers come from cov.stations by way of
    // the map, so both are found for gathered rows; a zero vector would stand for an unknown one.
    const auto baselineOf = [&](const CoverageRow &row) {
        std::array<double, 3> b{};
        const Station *one = nullptr, *two = nullptr;
        for (const Station &s : cov.stations) {
            if (s.index == row.station1) one = &s;
            if (s.index == row.station2) two = &s;
        }
        if (one && two)
            for (int k = 0; k < 3; ++k)
                b[k] = two->xyz[k] - one->xyz[k];
        return b;
    };
    std::vector<model::TrackPoint> track;
    for (const CoverageRow &row : cov.rows) {
        // Only smearing in time needs several points along the exposure; the other cases take the
        // single point of the row.
        if (!plain)
            track =
                obs.smearing == Smearing::bandTime
                    ? exposureTrack(row.u, row.v, uRate(baselineOf(row), row.u, row.v, declination),
                                    std::sin(declination), exposure, reach, shortest)
                    : std::vector<model::TrackPoint>{{row.u, row.v, 1.0}};
        // One entry per table row, in the same order, so that addImageSources can match them.
        uvRows.push_back({row.u, row.v});
        // u and v are narrowed to float for the table only; the model below still works with the
        // doubles.
        const float leading[uvLeadingColumns] = {static_cast<float>(row.u),
                                                 static_cast<float>(row.v),
                                                 0.0f,
                                                 row.date,
                                                 row.time,
                                                 static_cast<float>(row.station1),
                                                 static_cast<float>(row.station2)};
        table.values.insert(table.values.end(), leading, leading + uvLeadingColumns);
        for (int c = 0; c < channels; ++c) {
            const auto [re, im] =
                plain ? source.at(row.u * cyclesPerMetre[c], row.v * cyclesPerMetre[c])
                      : source.channel(track, channelWavelength(obs, c) * 1e-6, bandwidth[c]);
            // Tested as doubles before the cast: the limit lies just under the largest float,
            // about 3.4e38, so the stored cells stay finite.
            if (!std::isfinite(re) || !std::isfinite(im) || std::fabs(re) > 3.0e38 ||
                std::fabs(im) > 3.0e38) {
                char mjd[64];
                std::snprintf(mjd, sizeof mjd, "%.8f", row.mjd);
                return Error{obs.path +
                             ": the source model gives a visibility that is not a finite number "
                             "at MJD " +
                             mjd + ", channel " + std::to_string(c + 1)};
            }
            const float cell[uvColumnsPerChannel] = {static_cast<float>(re), static_cast<float>(im),
                                                     1.0f};
            table.values.insert(table.values.end(), cell, cell + uvColumnsPerChannel);
        }
    }
    // Comes last because it works on the finished rows of the table.
    const Status images = addImageSources(obs, uvRows, table);
    if (!images) return images.error();
    return table;
}

} // namespace mirvo::app
