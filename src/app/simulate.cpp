#include "app/simulate.h"

#include "app/adf_check.h"
#include "app/geometry.h"
#include "app/image_source.h"
#include "app/sky.h"
#include "app/text.h"
#include "app/threads.h"
#include "parallel/in_parts.h"
#include "parallel/pool.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace mirvo::app {
namespace {

constexpr float secondsPerDay = 86400.0f;
constexpr double maxCoordinate = 1.0e8; // metres

} // namespace

std::pair<float, float> tableDateTime(double mjd) {
    double day = std::floor(mjd);
    float seconds = static_cast<float>((mjd - day) * 86400.0);
    if (seconds >= secondsPerDay) {
        day += 1.0;
        seconds = 0.0f;
    }
    return {static_cast<float>(day), seconds};
}

namespace {

// Edit distance between two names, a change of case counting a third of
// another edit, so that "w1" finds "W1" before "W2".
double nameDistance(const std::string &a, const std::string &b) {
    std::vector<double> previous(b.size() + 1), current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        previous[j] = static_cast<double>(j);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = static_cast<double>(i);
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const char x = a[i - 1], y = b[j - 1];
            const double change = x == y ? 0.0
                                  : std::tolower(static_cast<unsigned char>(x)) ==
                                          std::tolower(static_cast<unsigned char>(y))
                                      ? 1.0 / 3.0
                                      : 1.0;
            current[j] =
                std::min({previous[j] + 1.0, current[j - 1] + 1.0, previous[j - 1] + change});
        }
        std::swap(previous, current);
    }
    return previous[b.size()];
}

// "; did you mean 'W1'? (stations: ...)": the closest name when it is close
// enough to be a slip, then the names the file holds.
std::string stationHint(const std::vector<Station> &adf, const std::string &name) {
    constexpr std::size_t maxListed = 40;
    const Station *closest = nullptr;
    double best = 0.0;
    std::string names;
    std::size_t listed = 0;
    for (const Station &s : adf) {
        if (s.name.empty()) continue;
        if (listed < maxListed)
            names += (listed ? " " : "") + s.name;
        else if (listed == maxListed)
            names += " ...";
        ++listed;
        const double d = nameDistance(name, s.name);
        if (!closest || d < best) {
            closest = &s;
            best = d;
        }
    }
    std::string hint;
    if (closest && best <= std::max<double>(1.0, 0.5 * static_cast<double>(name.size())))
        hint = "; did you mean " + quoteText(closest->name) + "?";
    if (listed > 0) hint += " (stations: " + names + ")";
    return hint;
}

std::string signedTenths(double value) {
    return (value >= 0 ? "+" : "") + formatNumber(std::round(value * 10.0) / 10.0);
}

} // namespace

namespace {

std::vector<int> kindsOf(const std::vector<Component> &source) {
    std::vector<int> kinds;
    for (const Component &comp : source)
        kinds.push_back(comp.kind->code);
    return kinds;
}

std::vector<model::Laws> lawsOf(const std::vector<Component> &source) {
    std::vector<model::Laws> laws;
    for (const Component &comp : source)
        laws.push_back(comp.laws);
    return laws;
}

} // namespace

SourceModel::SourceModel(const std::vector<Component> &source, SourceRoutine model)
    : composite_(kindsOf(source), model.routine, lawsOf(source)) {
    for (const Component &comp : source) {
        model::Parameters p{comp.x, comp.y, comp.flux, comp.shape[0], comp.shape[1], comp.shape[2]};
        std::copy(comp.lawTerms.begin(), comp.lawTerms.end(), p.begin() + model::maxParameters);
        par_.push_back(p);
    }
    if (model.builtIn && plain()) values_.emplace(kindsOf(source), par_);
}

std::array<double, 2> SourceModel::at(double u, double v) const {
    const std::complex<double> sum = values_ ? values_->sum(u, v) : composite_.sum(par_, u, v);
    return {sum.real(), sum.imag()};
}

std::array<double, 2> SourceModel::channel(const std::vector<model::TrackPoint> &track,
                                           double wavelength, double bandwidth) const {
    const std::complex<double> value =
        composite_.scaled(par_, track.data(), track.size(), wavelength, bandwidth);
    return {value.real(), value.imag()};
}

Status checkAltitudes(const Observation &obs, const std::vector<double> &altitudes) {
    const double limit = obs.minAltitude.value_or(defaultMinAltitude);
    std::size_t below = 0, lowest = 0;
    for (std::size_t k = 0; k < altitudes.size(); ++k) {
        if (altitudes[k] < limit) ++below;
        if (altitudes[k] < altitudes[lowest]) lowest = k;
    }
    if (below == 0) return success();
    const double latitude = siteOf(*obs.arrayCenter).latitude;
    const AboveAltitude above = hoursAboveAltitude(latitude, *obs.decDegrees, limit);
    std::string window;
    if (above.kind == AboveAltitude::never)
        window = "it never rises to " + formatNumber(limit) + " deg there";
    else
        window = "it stands above " + formatNumber(limit) + " deg from hour angle " +
                 signedTenths(-above.limitHours) + " to " + signedTenths(above.limitHours) + " h";
    return Error{obs.path + ": key 'observation.hour_angles': " + std::to_string(below) + " of " +
                 std::to_string(altitudes.size()) +
                 " hour angles put the target below the minimum altitude of " +
                 formatNumber(limit) + " deg (lowest " + signedTenths(altitudes[lowest]) +
                 " deg at hour angle " + formatNumber(obs.hourAngles[lowest]) +
                 " h); seen from latitude " + signedTenths(latitude) + " deg at declination " +
                 signedTenths(*obs.decDegrees) + " deg, " + window +
                 " (observation.min_altitude sets the limit)"};
}

std::string overlapWarning(const Observation &obs, double integrationTime) {
    std::vector<double> hours = obs.hourAngles;
    std::sort(hours.begin(), hours.end());
    for (std::size_t k = 1; k < hours.size(); ++k) {
        // Hour angles advance at the sidereal rate.
        const double seconds = (hours[k] - hours[k - 1]) * 3600.0 / siderealRate;
        if (seconds < integrationTime)
            return obs.path + ": hour angles " + formatNumber(hours[k - 1]) + " and " +
                   formatNumber(hours[k]) + " h lie " +
                   formatNumber(std::round(seconds * 10) / 10) +
                   " s apart, less than the integration time of " + formatNumber(integrationTime) +
                   " s: their rows overlap in time";
    }
    return {};
}

std::string daylightWarning(const Observation &obs, const std::vector<double> &sunAltitudes) {
    std::size_t inDaylight = 0;
    double highest = -90.0;
    for (double altitude : sunAltitudes) {
        if (altitude > 0.0) ++inDaylight;
        highest = std::max(highest, altitude);
    }
    if (inDaylight == 0) return {};
    std::string warning = obs.path + ": " + std::to_string(inDaylight) + " of " +
                          std::to_string(sunAltitudes.size()) +
                          " hour angles fall in daylight (the Sun up to " + signedTenths(highest) +
                          " deg high)";
    if (obs.raAsNumber)
        warning += "; target.ra = " + formatNumber(*obs.raDegrees) +
                   " is degrees, for hours write \"" + formatNumber(*obs.raDegrees) + "h\"";
    return warning;
}

CataloguePlace cataloguePlaceOf(const Observation &obs) {
    return {*obs.raDegrees,         *obs.decDegrees,         obs.equinox.value_or(2000.0),
            obs.pmRa.value_or(0.0), obs.pmDec.value_or(0.0), obs.parallax.value_or(0.0)};
}

Observer observerOf(const Observation &obs) {
    return {*obs.arrayCenter, obs.dut1.value_or(0.0)};
}

Result<std::vector<Station>> chooseStations(const std::vector<Station> &adf,
                                            const std::vector<StationChoice> &choices,
                                            const std::string &observationPath,
                                            const std::string &adfPath) {
    std::vector<Station> chosen;
    if (choices.empty()) {
        chosen = adf;
    } else {
        for (const StationChoice &choice : choices) {
            if (choice.index > 0) {
                if (choice.index > static_cast<int>(adf.size()))
                    return Error{observationPath + ": key 'array.stations': station " +
                                 std::to_string(choice.index) + " is not in " + adfPath + " (" +
                                 std::to_string(adf.size()) + " stations)"};
                chosen.push_back(adf[choice.index - 1]);
                continue;
            }
            const Station *found = nullptr;
            for (const Station &s : adf) {
                if (s.name != choice.name) continue;
                if (found)
                    return Error{observationPath + ": key 'array.stations': station name " +
                                 quoteText(choice.name) + " is on lines " +
                                 std::to_string(found->line) + " and " + std::to_string(s.line) +
                                 " of " + adfPath + "; choose it by number"};
                found = &s;
            }
            if (!found)
                return Error{observationPath + ": key 'array.stations': no station named " +
                             quoteText(choice.name) + " in " + adfPath +
                             stationHint(adf, choice.name)};
            chosen.push_back(*found);
        }
    }
    std::set<int> seen;
    for (const Station &s : chosen) {
        if (!seen.insert(s.index).second)
            return Error{observationPath + ": key 'array.stations': station " + quoteText(s.name) +
                         " (number " + std::to_string(s.index) + ") is chosen twice"};
        if (isBlankStation(s)) return Error{blankStationMessage(s, adfPath)};
        if (s.coordinatesRead < 3)
            return Error{adfPath + ":" + std::to_string(s.line) + ": station " + quoteText(s.name) +
                         " needs X Y Z in metres after its four-character name"};
        // Coordinates beyond a planet's size are not a station's.
        for (double c : s.xyz)
            if (!(std::fabs(c) <= maxCoordinate))
                return Error{adfPath + ":" + std::to_string(s.line) + ": station " +
                             quoteText(s.name) + " has a coordinate beyond 1e8 m or not a number"};
    }
    if (chosen.size() < 2)
        return Error{adfPath + ": an observation needs at least two stations, the file has " +
                     std::to_string(chosen.size())};
    return chosen;
}

namespace {

// Threads for the table's values: the default count, and one for a table
// too small to gain from more.
int tableThreads(double cells) {
    constexpr double cellsPerThread = 65536;
    const int most = defaultThreads();
    return static_cast<int>(std::clamp(cells / cellsPerThread, 1.0, static_cast<double>(most)));
}

// work(first, last) over [0, count) on `threads` threads, this one among
// them; with threads 0 or less, as many as `cells` of work call for. More
// parts than threads, so that a thread that ends early takes another part.
template <class Work> void inThreads(int count, int threads, double cells, const Work &work) {
    threads = threads > 0 ? threads : tableThreads(cells);
    if (threads > 1) {
        WorkerPool pool(threads - 1);
        const UsingPool scope(pool);
        inParts(count, 4 * threads, work);
    } else {
        work(0, count);
    }
}

// Finding a time group's moment costs about as much as this many cells of
// the table.
constexpr double momentCells = 400;

// Where the first value that is not a finite float lies, in the order the
// rows are built: row, then channel.
class FirstFailure {
  public:
    static constexpr int none = std::numeric_limits<int>::max();

    // Rows after the first failure found so far need no values.
    bool before(int row) const { return row < row_.load(std::memory_order_relaxed); }
    // A row fails once at most: its thread stops at the first failing channel.
    void found(int row, int channel) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (row < row_.load(std::memory_order_relaxed)) {
            row_.store(row, std::memory_order_relaxed);
            channel_ = channel;
        }
    }
    int row() const { return row_.load(); }
    int channel() const { return channel_; }

  private:
    std::atomic<int> row_{none};
    int channel_ = 0;
    std::mutex mutex_;
};

} // namespace

// What builds the table's rows: each row from its time group and baseline
// alone, so that any rows may be built in any order, on any thread.
class TableRows {
  public:
    TableRows(const Observation &obs, const std::vector<Station> &stations,
              std::vector<Moment> moments, std::vector<std::pair<float, float>> groupStamps,
              SourceRoutine model)
        : obs_(obs), stations_(stations), moments_(std::move(moments)),
          groupStamps_(std::move(groupStamps)), channels_(*obs.channels),
          longitude_(longitudeOf(*obs.arrayCenter)), source_(obs.source, model) {
        // Spatial frequency per metre of baseline, in cycles per
        // milliarcsecond, for every channel: the model takes frequencies in
        // cycles per unit of its offsets and sizes.
        cyclesPerMetre_.resize(static_cast<std::size_t>(channels_));
        for (int c = 0; c < channels_; ++c)
            cyclesPerMetre_[c] = milliarcsecond / (channelWavelength(obs, c) * 1.0e-6);
        const std::size_t n = stations.size();
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = i + 1; j < n; ++j) {
                Pair p{i, j, {}};
                for (int k = 0; k < 3; ++k)
                    p.baseline[k] = stations[j].xyz[k] - stations[i].xyz[k];
                pairs_.push_back(p);
            }
        // A source without laws and without smearing keeps the plain sum,
        // so that its tables stay what they have always been.
        plain_ = source_.plain() && obs.smearing == Smearing::none;
        bandwidth_ = obs.smearing == Smearing::none
                         ? 0.0
                         : std::fabs(obs.wavelengthStep.value_or(0.0)) * 1e-6;
        exposure_ = obs.integrationTime.value_or(0.0);
        reach_ = source_.extent();
        double shortest = channelWavelength(obs, 0);
        for (int c = 1; c < channels_; ++c)
            shortest = std::min(shortest, channelWavelength(obs, c));
        shortest_ = shortest * 1e-6 - 0.5 * bandwidth_;
    }

    int baselines() const { return static_cast<int>(pairs_.size()); }

    // Row r's leading values, and its (u, v) in metres.
    std::array<double, 2> leading(int r, float *out) const {
        const Placed p = place(r);
        const float leading[uvLeadingColumns] = {static_cast<float>(p.uvw.u),
                                                 static_cast<float>(p.uvw.v),
                                                 static_cast<float>(p.uvw.w),
                                                 groupStamps_[p.group].first,
                                                 groupStamps_[p.group].second,
                                                 static_cast<float>(stations_[p.pair->i].index),
                                                 static_cast<float>(stations_[p.pair->j].index)};
        std::copy(leading, leading + uvLeadingColumns, out);
        return {p.uvw.u, p.uvw.v};
    }

    // Row r whole into out (its leading values, then re, im, weight per
    // channel), its (u, v) in metres into uv when given; the first channel
    // whose value is not a finite float, or -1. `track` is the caller's
    // scratch space.
    int build(int r, float *out, std::vector<model::TrackPoint> &track,
              std::array<double, 2> *uv = nullptr) const {
        const Placed p = place(r);
        if (uv != nullptr) *uv = {p.uvw.u, p.uvw.v};
        const Uvw &uvw = p.uvw;
        const Sighting &seen = moments_[p.group].target;
        const float leading[uvLeadingColumns] = {static_cast<float>(uvw.u),
                                                 static_cast<float>(uvw.v),
                                                 static_cast<float>(uvw.w),
                                                 groupStamps_[p.group].first,
                                                 groupStamps_[p.group].second,
                                                 static_cast<float>(stations_[p.pair->i].index),
                                                 static_cast<float>(stations_[p.pair->j].index)};
        out = std::copy(leading, leading + uvLeadingColumns, out);
        // The exposure's track: u moves at X = cos(dec) w - sin(dec) v
        // metres per radian of hour angle.
        if (!plain_)
            track = obs_.smearing == Smearing::bandTime
                        ? exposureTrack(uvw.u, uvw.v,
                                        std::cos(seen.declination) * uvw.w -
                                            std::sin(seen.declination) * uvw.v,
                                        std::sin(seen.declination), exposure_, reach_, shortest_)
                        : std::vector<model::TrackPoint>{{uvw.u, uvw.v, 1.0}};
        for (int c = 0; c < channels_; ++c, out += uvColumnsPerChannel) {
            const double uc = uvw.u * cyclesPerMetre_[c], vc = uvw.v * cyclesPerMetre_[c];
            const auto [re, im] =
                plain_ ? source_.at(uc, vc)
                       : source_.channel(track, channelWavelength(obs_, c) * 1e-6, bandwidth_);
            if (!std::isfinite(re) || !std::isfinite(im) || std::fabs(re) > 3.0e38 ||
                std::fabs(im) > 3.0e38)
                return c;
            out[0] = static_cast<float>(re);
            out[1] = static_cast<float>(im);
            out[2] = 1.0f;
        }
        return -1;
    }

    // The refusal of row r's channel c.
    Error failure(int r, int channel) const {
        const Pair &pair = pairs_[static_cast<std::size_t>(r % baselines())];
        return Error{obs_.path +
                     ": the source model gives a visibility that is "
                     "not a finite number at hour angle " +
                     formatNumber(obs_.hourAngles[static_cast<std::size_t>(r / baselines())]) +
                     " h, baseline " + quoteText(stations_[pair.i].name) + "-" +
                     quoteText(stations_[pair.j].name) + ", channel " +
                     std::to_string(channel + 1)};
    }

  private:
    struct Pair {
        std::size_t i, j;
        std::array<double, 3> baseline; // metres, from station i to station j
    };
    struct Placed {
        std::size_t group;
        const Pair *pair;
        Uvw uvw;
    };
    Placed place(int r) const {
        const std::size_t g = static_cast<std::size_t>(r / baselines());
        const Pair &pair = pairs_[static_cast<std::size_t>(r % baselines())];
        const Sighting &seen = moments_[g].target;
        return {g, &pair,
                projectBaseline(pair.baseline, seen.hourAngle, seen.declination, longitude_)};
    }

    const Observation &obs_;
    const std::vector<Station> &stations_;
    const std::vector<Moment> moments_;
    const std::vector<std::pair<float, float>> groupStamps_;
    const int channels_;
    const double longitude_;
    const SourceModel source_;
    std::vector<double> cyclesPerMetre_;
    std::vector<Pair> pairs_;
    bool plain_ = true;
    double bandwidth_ = 0, exposure_ = 0, reach_ = 0, shortest_ = 0;
};

namespace {

// Everything of a simulation before its rows: the moments, the checks of
// the altitudes and the rows' time stamps, the warnings. `repeated` is the
// first time group whose stamp repeats another's (or the count of groups):
// only the groups before it are built.
struct Prepared {
    Simulation sim;
    std::unique_ptr<TableRows> rows;
    std::size_t repeated = 0;
    std::vector<double> sunAltitudes;
};

Result<Prepared> prepare(const Observation &obs, const std::vector<Station> &stations,
                         SourceRoutine model, int threads) {
    Prepared prepared;
    Simulation &sim = prepared.sim;
    sim.stations = stations;
    const int channels = *obs.channels;
    const int rowLength = uvRowLength(channels);
    const std::size_t n = stations.size();
    sim.baselines = static_cast<int>(n * (n - 1) / 2);
    sim.timeGroups = static_cast<int>(obs.hourAngles.size());
    const double rows = static_cast<double>(sim.baselines) * sim.timeGroups;
    if (rows * rowLength > 2147483647.0)
        return Error{obs.path + ": the simulated table would hold " + formatNumber(rows) +
                     " rows of " + std::to_string(rowLength) + " values, too many"};

    // Every time group's moment: the target at its apparent hour angle.
    // Each takes the Earth's orientation and motion afresh, the costly part
    // of a long night, so the groups are spread over the threads too.
    const CataloguePlace target = cataloguePlaceOf(obs);
    const Observer observer = observerOf(obs);
    const double transit =
        transitNearMidnight(target, observer, static_cast<double>(*obs.nightMJD));
    std::vector<Moment> moments(obs.hourAngles.size());
    const auto findMoments = [&](int first, int last) {
        for (int g = first; g < last; ++g)
            moments[g] = momentAtHourAngle(target, observer, transit, obs.hourAngles[g]);
    };
    const int groups = static_cast<int>(moments.size());
    inThreads(groups, threads, groups * momentCells, findMoments);
    for (const Moment &m : moments)
        sim.altitudes.push_back(m.target.altitude);
    const Status high = checkAltitudes(obs, sim.altitudes);
    if (!high) return Error{high.message()};

    // Every time group's time stamp, up to the first that repeats another:
    // its refusal comes after any failing value of the groups before it.
    std::set<std::pair<float, float>> stamps;
    std::vector<std::pair<float, float>> groupStamps;
    prepared.repeated = obs.hourAngles.size();
    for (std::size_t g = 0; g < moments.size(); ++g) {
        const std::pair<float, float> stamp = tableDateTime(moments[g].mjd);
        if (!stamps.insert(stamp).second) {
            prepared.repeated = g;
            break;
        }
        prepared.sunAltitudes.push_back(moments[g].sunAltitude);
        groupStamps.push_back(stamp);
    }
    prepared.rows = std::make_unique<TableRows>(obs, stations, std::move(moments),
                                                std::move(groupStamps), model);
    return prepared;
}

Error repeatedStamp(const Observation &obs, std::size_t repeated) {
    return Error{obs.path + ": key 'observation.hour_angles': hour angle " +
                 formatNumber(obs.hourAngles[repeated]) +
                 " h falls on the time stamp of another one; space them further apart"};
}

} // namespace

Result<Simulation> simulate(const Observation &obs, const std::vector<Station> &stations,
                            SourceRoutine model, int threads) {
    Result<Prepared> prepared = prepare(obs, stations, model, threads);
    if (!prepared) return prepared.error();
    Simulation sim = std::move(prepared->sim);
    const TableRows &rows = *prepared->rows;
    const int channels = *obs.channels;
    const int rowLength = uvRowLength(channels);
    // Rows are independent: each is computed whole by one thread, from its
    // time group and baseline alone.
    const int built = static_cast<int>(prepared->repeated) * sim.baselines;
    sim.table.rowLength = rowLength;
    sim.table.values.resize(static_cast<std::size_t>(built) * rowLength);
    std::vector<std::array<double, 2>> uvRows(built); // metres, for the image sources
    FirstFailure failure;
    const auto buildRows = [&](int first, int last) {
        std::vector<model::TrackPoint> track;
        for (int r = first; r < last && failure.before(r); ++r) {
            const int c = rows.build(r, sim.table.row(r), track, &uvRows[r]);
            if (c >= 0) {
                failure.found(r, c);
                return;
            }
        }
    };
    inThreads(built, threads, static_cast<double>(built) * channels, buildRows);
    if (failure.row() != FirstFailure::none) return rows.failure(failure.row(), failure.channel());
    if (prepared->repeated < obs.hourAngles.size()) return repeatedStamp(obs, prepared->repeated);

    const Status images = addImageSources(obs, uvRows, sim.table);
    if (!images) return images.error();
    const std::string daylight = daylightWarning(obs, prepared->sunAltitudes);
    if (!daylight.empty()) sim.warnings.push_back(daylight);
    return sim;
}

// ---------------------------------------------------------------- in slices

struct StreamedSimulation::Failure {
    FirstFailure first;
};

StreamedSimulation::StreamedSimulation() = default;
StreamedSimulation::~StreamedSimulation() = default;
StreamedSimulation::StreamedSimulation(StreamedSimulation &&) noexcept = default;

bool StreamedSimulation::fill(int first, int count, float *out) const {
    std::vector<model::TrackPoint> track;
    for (int k = 0; k < count; ++k) {
        const int r = first + k;
        const int c = rows_->build(r, out + static_cast<std::size_t>(k) * rowLength_, track);
        if (c >= 0) {
            failure_->first.found(r, c);
            return false;
        }
    }
    return true;
}

bool StreamedSimulation::failed() const {
    return failure_->first.row() != FirstFailure::none;
}

Error StreamedSimulation::failure() const {
    // The conversion stops at the first slice that fails, but slices are
    // built out of order: a row before the one found may not have been
    // built. Those rows are built again, without keeping them, so that the
    // refusal names the first failing value as the whole table's would.
    const int found = failure_->first.row();
    FirstFailure earlier;
    const auto check = [&](int first, int last) {
        std::vector<float> row(static_cast<std::size_t>(rowLength_));
        std::vector<model::TrackPoint> track;
        for (int r = first; r < last && earlier.before(r); ++r) {
            const int c = rows_->build(r, row.data(), track);
            if (c >= 0) {
                earlier.found(r, c);
                return;
            }
        }
    };
    inThreads(found, threads_, static_cast<double>(found) * channels_, check);
    if (earlier.row() != FirstFailure::none)
        return rows_->failure(earlier.row(), earlier.channel());
    return rows_->failure(found, failure_->first.channel());
}

bool buildsInSlices(const Observation &obs) {
    return obs.images.empty();
}

Result<StreamedSimulation> simulateInSlices(const Observation &obs,
                                            const std::vector<Station> &stations,
                                            SourceRoutine model, int threads) {
    // A table of image sources sums every row's transforms at once; one
    // whose stamps repeat is refused after its earlier rows are checked:
    // both take the whole table.
    if (!obs.images.empty()) return Error{"image sources take the whole table"};
    Result<Prepared> prepared = prepare(obs, stations, model, threads);
    if (!prepared) return prepared.error();
    if (prepared->repeated < obs.hourAngles.size()) {
        Result<Simulation> whole = simulate(obs, stations, model, threads);
        if (!whole) return whole.error();
        return repeatedStamp(obs, prepared->repeated);
    }
    StreamedSimulation streamed;
    streamed.sim = std::move(prepared->sim);
    Simulation &sim = streamed.sim;
    const int channels = *obs.channels;
    streamed.channels_ = channels;
    streamed.rowLength_ = uvRowLength(channels);
    streamed.threads_ = threads;
    streamed.rowCount_ = sim.timeGroups * sim.baselines;
    streamed.failure_ = std::make_unique<StreamedSimulation::Failure>();
    // The leading values of every row: all the conversion reads before it
    // asks for the rows themselves.
    sim.table.rowLength = uvLeadingColumns;
    sim.table.values.resize(static_cast<std::size_t>(streamed.rowCount_) * uvLeadingColumns);
    const TableRows &rows = *prepared->rows;
    inThreads(streamed.rowCount_, threads, static_cast<double>(streamed.rowCount_),
              [&](int first, int last) {
                  for (int r = first; r < last; ++r)
                      rows.leading(r, sim.table.row(r));
              });
    // The spectrum of a source without images: its components' flux.
    double flux = 0;
    for (const Component &c : obs.source)
        flux += c.flux;
    sim.table.spectrum.assign(static_cast<std::size_t>(channels), flux);
    const std::string daylight = daylightWarning(obs, prepared->sunAltitudes);
    if (!daylight.empty()) sim.warnings.push_back(daylight);
    streamed.rows_ = std::move(prepared->rows);
    return streamed;
}

} // namespace mirvo::app
