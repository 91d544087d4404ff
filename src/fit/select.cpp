#include "fit/fit.h"

#include "read/oifits_read.h"
#include "read/targets.h"

#include <climits>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <set>

namespace mirvo::fit {
namespace {

// Relative to the bound: rounding to single precision shifts a value by at most about 6e-8 of
// itself, so 1e-6 covers it and stays far below a channel's width.
constexpr double wavelengthSlack = 1e-6;

// Points the fit cannot weigh are left out and counted, never fitted: one
// of them would make every residual, and so the whole fit, non-finite.
// Coordinates beyond this (metres) are no baseline on or near the Earth.
constexpr double longestBaseline = 1e8;
// Wavelengths (metres) from far ultraviolet to radio.
constexpr double shortestWavelength = 1e-9, longestWavelength = 1.0;

bool usableCoordinate(double x) {
    return std::isfinite(x) && std::fabs(x) <= longestBaseline;
}

bool usableWavelength(double w) {
    return std::isfinite(w) && w >= shortestWavelength && w <= longestWavelength;
}

bool usable(double value, double error) {
    return std::isfinite(value) && std::isfinite(error) &&
           error >= minimumRelativeError * std::max(std::fabs(value), 1.0);
}

// A row's time stamp; tables built without one give every row 0.
double stampOf(const oifits::DataTable &t, std::size_t row) {
    return row < t.mjd.size() ? t.mjd[row] : 0.0;
}

std::string listOf(const std::set<std::string> &names) {
    std::string list;
    for (const std::string &name : names)
        list += (list.empty() ? "'" : ", '") + name + "'";
    return list;
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// A wavelength range in metres and, since people think of channels in
// micrometres, in micrometres too: a bound given in the wrong unit shows.
std::string metresAndMicrometres(double low, double high) {
    if (!std::isfinite(high)) return "from " + number(low) + " m (" + number(low * 1e6) + " um) up";
    return number(low) + " to " + number(high) + " m (" + number(low * 1e6) + " to " +
           number(high * 1e6) + " um)";
}

std::string where(const oifits::OiFits &file, const oifits::DataTable &table) {
    return file.path + ": HDU " + std::to_string(table.hdu) + " (" + table.extname + ")";
}

// The channel's EFF_BAND, 0 where the table has none.
double bandOf(const oifits::DataTable &t, std::size_t c) {
    return c < t.effBand.size() && std::isfinite(t.effBand[c]) ? t.effBand[c] : 0.0;
}

// The places in the file's OI_CORR tables of the points taken, and the
// groups of correlated points they make.
class CorrelationPlaces {
  public:
    CorrelationPlaces(const oifits::OiFits &file, bool on) : file_(file), on_(on) {}

    // Records the point just taken from row r, channel c of table t, whose
    // column's CORRINDX values are `corrIndx` (empty: none).
    void add(const oifits::DataTable &t, const std::vector<int> &corrIndx, const char *column,
             std::size_t r, std::size_t c, PointRef point) {
        if (!on_ || !error_.empty() || t.corrname.empty() || corrIndx.empty()) return;
        if (corrIndx[r] == INT_MIN) return; // a null index: an independent value
        int k = 0;
        while (k < static_cast<int>(file_.corr.size()) && file_.corr[k].name != t.corrname)
            ++k;
        if (k == static_cast<int>(file_.corr.size())) {
            error_ = where(file_, t) + " names CORRNAME '" + t.corrname +
                     "', which no OI_CORR of the file holds (--correlations off ignores it)";
            return;
        }
        const oifits::Corr &corr = file_.corr[k];
        const long long index = static_cast<long long>(corrIndx[r]) + static_cast<long long>(c);
        if (index < 1 || index > corr.ndata) {
            error_ = where(file_, t) + ": row " + std::to_string(r + 1) + ": CORRINDX_" + column +
                     " " + std::to_string(corrIndx[r]) + " puts channel " + std::to_string(c + 1) +
                     " at " + std::to_string(index) + ", outside 1 to NDATA " +
                     std::to_string(corr.ndata) + " of OI_CORR '" + corr.name + "'";
            return;
        }
        places_.push_back({k, index, point});
    }

    // The groups of points that correlations join, into `data`; the names
    // of the OI_CORR tables that gave them into `names`. Returns the first
    // fault, empty when none.
    std::string group(DataSet &data, std::vector<std::string> &names) {
        if (!error_.empty()) return error_;
        for (std::size_t k = 0; k < file_.corr.size(); ++k) {
            std::map<long long, int> at; // OI_CORR index -> place
            for (std::size_t p = 0; p < places_.size(); ++p) {
                if (places_[p].corr != static_cast<int>(k)) continue;
                const auto [it, fresh] = at.emplace(places_[p].index, static_cast<int>(p));
                if (!fresh)
                    return corrWhere(k) + ": two data values are placed at index " +
                           std::to_string(places_[p].index);
            }
            if (at.empty()) continue;
            if (std::string fault = checkRows(k); !fault.empty()) return fault;
            if (std::string fault = groupOf(k, at, data); !fault.empty()) return fault;
            names.push_back(file_.corr[k].name);
        }
        return {};
    }

  private:
    struct Place {
        int corr;
        long long index;
        PointRef point;
    };

    std::string corrWhere(std::size_t k) const {
        return file_.path + ": HDU " + std::to_string(file_.corr[k].hdu) + " (OI_CORR '" +
               file_.corr[k].name + "')";
    }

    std::string checkRows(std::size_t k) const {
        const oifits::Corr &corr = file_.corr[k];
        for (std::size_t r = 0; r < corr.corr.size(); ++r) {
            const std::string row = corrWhere(k) + ": row " + std::to_string(r + 1) + ": ";
            for (const int index : {corr.iIndx[r], corr.jIndx[r]})
                if (index < 1 || index > corr.ndata)
                    return row + "index " +
                           (index == INT_MIN ? std::string("null") : std::to_string(index)) +
                           " outside 1 to NDATA " + std::to_string(corr.ndata);
            if (corr.iIndx[r] == corr.jIndx[r])
                return row + "IINDX and JINDX are both " + std::to_string(corr.iIndx[r]);
            if (!(std::fabs(corr.corr[r]) <= 1.0))
                return row + "CORR " + number(corr.corr[r]) + " is not a correlation in [-1, 1]";
        }
        return {};
    }

    // Joins the places of OI_CORR k that its rows correlate, and adds each
    // group of two or more with its correlation matrix.
    std::string groupOf(std::size_t k, const std::map<long long, int> &at, DataSet &data) const {
        const oifits::Corr &corr = file_.corr[k];
        std::vector<int> parent(places_.size());
        std::iota(parent.begin(), parent.end(), 0);
        const auto root = [&](int p) {
            while (parent[p] != p)
                p = parent[p] = parent[parent[p]];
            return p;
        };
        std::vector<std::array<int, 2>> pairs;
        std::vector<double> values;
        for (std::size_t r = 0; r < corr.corr.size(); ++r) {
            const auto i = at.find(corr.iIndx[r]), j = at.find(corr.jIndx[r]);
            if (i == at.end() || j == at.end() || corr.corr[r] == 0.0) continue;
            pairs.push_back({i->second, j->second});
            values.push_back(corr.corr[r]);
            parent[root(i->second)] = root(j->second);
        }
        std::map<int, std::vector<int>> members; // root -> places, in index order
        for (const auto &[index, p] : at)
            members[root(p)].push_back(p);
        std::vector<int> position(places_.size(), -1), groupOfPlace(places_.size(), -1);
        const std::size_t first = data.correlated.size();
        for (const auto &[r, places] : members) {
            if (places.size() < 2) continue;
            CorrelatedPoints group;
            for (std::size_t m = 0; m < places.size(); ++m) {
                position[places[m]] = static_cast<int>(m);
                groupOfPlace[places[m]] = static_cast<int>(data.correlated.size());
                group.points.push_back(places_[places[m]].point);
            }
            const std::size_t n = places.size();
            group.correlation.assign(n * n, 0.0);
            for (std::size_t m = 0; m < n; ++m)
                group.correlation[m * n + m] = 1.0;
            data.correlated.push_back(std::move(group));
        }
        for (std::size_t e = 0; e < pairs.size(); ++e) {
            const auto [i, j] = pairs[e];
            CorrelatedPoints &group = data.correlated[static_cast<std::size_t>(groupOfPlace[i])];
            const std::size_t n = group.points.size();
            const std::size_t a = static_cast<std::size_t>(position[i]);
            const std::size_t b = static_cast<std::size_t>(position[j]);
            group.correlation[a * n + b] = group.correlation[b * n + a] = values[e];
        }
        for (std::size_t g = first; g < data.correlated.size(); ++g) {
            const CorrelatedPoints &group = data.correlated[g];
            const Eigen::Index n = static_cast<Eigen::Index>(group.points.size());
            const Eigen::Map<const Eigen::MatrixXd> c(group.correlation.data(), n, n);
            const Eigen::LLT<Eigen::MatrixXd> llt(c);
            // As the fit requires: a factor near singular would turn
            // rounding into residuals.
            if (llt.info() != Eigen::Success ||
                !(Eigen::MatrixXd(llt.matrixL()).diagonal().minCoeff() > 1e-7))
                return corrWhere(k) + ": the correlations of the " + std::to_string(n) +
                       " values used are not positive definite";
        }
        return {};
    }

    const oifits::OiFits &file_;
    bool on_;
    std::string error_;
    std::vector<Place> places_;
};

// What a file's headers decide for a selection: its target rows, the
// instruments and the wavelength range.
struct Choice {
    std::set<int> targetIds; // empty: every row
    int targetId = 0;
    std::string targetName;
    double minWavelength = 0, maxWavelength = 0; // with the single-precision slack
};

bool chosenTable(const Selection &selection, const oifits::DataTable &t) {
    return selection.insname.empty() || t.insname == selection.insname;
}

// The target, instruments and wavelength range of one file, from its
// headers alone; returns the first refusal, empty when none.
std::string choose(const oifits::OiFits &file, const Selection &selection, Choice &choice) {
    // The target: the one asked for, or the file's only one.
    std::set<int> ids;
    for (const oifits::Target &t : file.targets)
        ids.insert(t.id);
    if (selection.targetId >= 0) {
        if (!ids.count(selection.targetId)) {
            std::string list;
            for (int id : ids)
                list += (list.empty() ? "" : ", ") + std::to_string(id);
            return file.path + ": no target has TARGET_ID " + std::to_string(selection.targetId) +
                   " (the file holds " + (list.empty() ? std::string("none") : list) + ")";
        }
        choice.targetId = selection.targetId;
        choice.targetIds = {selection.targetId};
    } else if (!ids.empty()) {
        // By name or TARGET_ID; rows of one name are one target.
        const oifits::TargetChoice chosen = oifits::chooseTarget(
            file, ids,
            selection.target.empty() ? std::nullopt : std::optional<std::string>(selection.target),
            "--target");
        if (!chosen.error.empty()) return chosen.error;
        choice.targetIds = chosen.ids;
        choice.targetId = *choice.targetIds.begin();
    } else {
        choice.targetId = -1; // no OI_TARGET: every row
    }
    if (const oifits::Target *t = file.target(choice.targetId)) choice.targetName = t->name;

    std::set<std::string> instruments;
    const auto addTable = [&](const oifits::DataTable &t) { instruments.insert(t.insname); };
    for (const auto &t : file.vis2)
        addTable(t);
    for (const auto &t : file.vis)
        addTable(t);
    for (const auto &t : file.t3)
        addTable(t);
    if (!selection.insname.empty() && !instruments.count(selection.insname))
        return file.path + ": no data table has INSNAME '" + selection.insname +
               "' (the file holds " +
               (instruments.empty() ? std::string("none") : listOf(instruments)) + ")";

    // Files hold wavelengths in single precision: a bound typed as 2.1 um
    // takes the channel stored as 2.0999999 um.
    choice.minWavelength = selection.minWavelength * (1.0 - wavelengthSlack);
    choice.maxWavelength = selection.maxWavelength * (1.0 + wavelengthSlack);

    // A range that takes no channel at all is most often one in the wrong
    // unit; say so rather than count the points it leaves out.
    double shortest = HUGE_VAL, longest = -HUGE_VAL;
    bool inRange = false;
    const auto channels = [&](const oifits::DataTable &t) {
        if (!chosenTable(selection, t)) return;
        for (std::size_t c = 0; c < t.channels; ++c) {
            const double w = t.effWave[c];
            shortest = std::min(shortest, w);
            longest = std::max(longest, w);
            inRange = inRange || (w >= choice.minWavelength && w <= choice.maxWavelength);
        }
    };
    for (const auto &t : file.vis2)
        channels(t);
    for (const auto &t : file.vis)
        channels(t);
    for (const auto &t : file.t3)
        channels(t);
    if (!inRange && shortest <= longest)
        return file.path + ": no channel lies within the wavelength range " +
               metresAndMicrometres(selection.minWavelength, selection.maxWavelength) +
               "; the data's channels run from " + metresAndMicrometres(shortest, longest);

    if (selection.use[visAmp])
        for (const oifits::Vis &t : file.vis)
            if (chosenTable(selection, t) && !t.ampType.empty() && t.ampType != "absolute")
                return where(file, t) + " has AMPTYP '" + t.ampType +
                       "'; only absolute VISAMP can be fitted (leave out visamp)";
    return {};
}

// The points of a file's chosen tables, or of blocks of their rows, added
// to `out` after those it holds.
class Taker {
  public:
    Taker(const Selection &selection, const Choice &choice, SelectedData &out,
          CorrelationPlaces *correlations)
        : selection_(selection), choice_(choice), out_(out), correlations_(correlations) {}

    void take(const oifits::Vis2 &t) {
        if (!selection_.use[vis2]) return;
        forEachPoint(t, gave_[0], [&](std::size_t r, std::size_t c, bool flagged) {
            const double value = t.vis2Data[t.at(r, c)], error = t.vis2Err[t.at(r, c)];
            if (flagged || !usable(value, error) || !usableCoordinate(t.u[r]) ||
                !usableCoordinate(t.v[r])) {
                ++out_.leftOut[vis2];
                return;
            }
            if (correlations_)
                correlations_->add(t, t.corrVis2Data, "VIS2DATA", r, c,
                                   {vis2, static_cast<int>(out_.data.vis2.size())});
            out_.data.vis2.push_back({t.u[r], t.v[r], t.effWave[c], value, error, bandOf(t, c)});
            stamp(vis2, t, r);
        });
    }

    void take(const oifits::Vis &t) {
        if (!selection_.use[visAmp]) return;
        forEachPoint(t, gave_[1], [&](std::size_t r, std::size_t c, bool flagged) {
            const double value = t.visAmp[t.at(r, c)], error = t.visAmpErr[t.at(r, c)];
            if (flagged || !usable(value, error) || !usableCoordinate(t.u[r]) ||
                !usableCoordinate(t.v[r])) {
                ++out_.leftOut[visAmp];
                return;
            }
            if (correlations_)
                correlations_->add(t, t.corrVisAmp, "VISAMP", r, c,
                                   {visAmp, static_cast<int>(out_.data.visAmp.size())});
            out_.data.visAmp.push_back({t.u[r], t.v[r], t.effWave[c], value, error, bandOf(t, c)});
            stamp(visAmp, t, r);
        });
    }

    void take(const oifits::T3 &t) {
        const bool phase = selection_.use[t3Phi], amplitude = selection_.use[t3Amp];
        if (!phase && !amplitude) return;
        forEachPoint(t, gave_[2], [&](std::size_t r, std::size_t c, bool flagged) {
            const bool uv = usableCoordinate(t.u1[r]) && usableCoordinate(t.v1[r]) &&
                            usableCoordinate(t.u2[r]) && usableCoordinate(t.v2[r]);
            const auto take = [&](Observable o, double value, double error,
                                  std::vector<ClosurePoint> &into, const std::vector<int> &corrIndx,
                                  const char *column) {
                if (flagged || !uv || !usable(value, error)) {
                    ++out_.leftOut[o];
                    return;
                }
                if (correlations_)
                    correlations_->add(t, corrIndx, column, r, c,
                                       {o, static_cast<int>(into.size())});
                into.push_back(
                    {t.u1[r], t.v1[r], t.u2[r], t.v2[r], t.effWave[c], value, error, bandOf(t, c)});
                stamp(o, t, r);
            };
            if (phase)
                take(t3Phi, t.t3Phi[t.at(r, c)], t.t3PhiErr[t.at(r, c)], out_.data.t3Phi,
                     t.corrT3Phi, "T3PHI");
            if (amplitude)
                take(t3Amp, t.t3Amp[t.at(r, c)], t.t3AmpErr[t.at(r, c)], out_.data.t3Amp,
                     t.corrT3Amp, "T3AMP");
        });
    }

    // The instruments that gave points, those of OI_VIS2 first, then of
    // OI_VIS and OI_T3, each once.
    std::vector<std::string> instruments() const {
        std::vector<std::string> all;
        for (const std::vector<std::string> &kind : gave_)
            for (const std::string &name : kind)
                if (std::find(all.begin(), all.end(), name) == all.end()) all.push_back(name);
        return all;
    }

  private:
    // Rows of the target, channels in the wavelength range; `take` is
    // called for each (row, channel) that remains.
    template <class Take>
    void forEachPoint(const oifits::DataTable &t, std::vector<std::string> &gave,
                      const Take &take) const {
        if (!chosenTable(selection_, t)) return;
        bool any = false;
        for (std::size_t r = 0; r < t.rows; ++r) {
            if (!choice_.targetIds.empty() && !choice_.targetIds.count(t.targetId[r])) continue;
            for (std::size_t c = 0; c < t.channels; ++c) {
                const double w = t.effWave[c];
                // Counted whatever the range asked for: no range can hold it.
                if (!usableWavelength(w)) {
                    take(r, c, true);
                    continue;
                }
                if (!(w >= choice_.minWavelength && w <= choice_.maxWavelength)) continue;
                any = true;
                take(r, c, t.flag[t.at(r, c)] != 0);
            }
        }
        if (any && std::find(gave.begin(), gave.end(), t.insname) == gave.end())
            gave.push_back(t.insname);
    }

    void stamp(Observable o, const oifits::DataTable &t, std::size_t r) {
        if (selection_.times) out_.times[o].push_back(stampOf(t, r));
    }

    const Selection &selection_;
    const Choice &choice_;
    SelectedData &out_;
    CorrelationPlaces *correlations_;
    std::array<std::vector<std::string>, 3> gave_;
};

// Room for the points that pass the target and wavelength choice, reserved
// at once: a vector grown by doubling would hold up to twice its points
// through the fit, and three times while it moves. `exact`: the tables'
// rows are at hand and only the target's are counted; else every row is,
// the room past the points never being touched.
struct Room {
    std::array<std::size_t, observableCount> points{};

    template <class Tables>
    std::size_t of(const Tables &tables, const Selection &selection, const Choice &choice,
                   bool exact) {
        std::size_t n = 0;
        for (const oifits::DataTable &t : tables) {
            if (!chosenTable(selection, t)) continue;
            std::size_t rows = 0, inRange = 0;
            if (exact)
                for (std::size_t r = 0; r < t.rows; ++r)
                    rows += choice.targetId < 0 || t.targetId[r] == choice.targetId;
            else
                rows = t.rows;
            for (std::size_t c = 0; c < t.channels; ++c) {
                const double w = t.effWave[c];
                inRange +=
                    usableWavelength(w) && w >= choice.minWavelength && w <= choice.maxWavelength;
            }
            n += rows * inRange;
        }
        return n;
    }

    void add(const oifits::OiFits &file, const Selection &selection, const Choice &choice,
             bool exact) {
        if (selection.use[vis2]) points[vis2] += of(file.vis2, selection, choice, exact);
        if (selection.use[visAmp]) points[visAmp] += of(file.vis, selection, choice, exact);
        if (selection.use[t3Phi]) points[t3Phi] += of(file.t3, selection, choice, exact);
        if (selection.use[t3Amp]) points[t3Amp] += of(file.t3, selection, choice, exact);
    }

    void reserve(SelectedData &out, const Selection &selection) const {
        out.data.vis2.reserve(points[vis2]);
        out.data.visAmp.reserve(points[visAmp]);
        out.data.t3Phi.reserve(points[t3Phi]);
        out.data.t3Amp.reserve(points[t3Amp]);
        if (selection.times)
            for (int o = 0; o < observableCount; ++o)
                out.times[o].reserve(points[o]);
    }
};

// The refusal of a file that gave no point, from the points it gave by
// observable; empty when it gave some.
std::string noPoints(const oifits::OiFits &file, const Selection &selection,
                     const std::array<std::size_t, observableCount> &counts) {
    std::size_t total = 0;
    for (std::size_t n : counts)
        total += n;
    if (total != 0) return {};
    std::string message = file.path + ": no usable data point for the chosen observables (";
    std::string names;
    for (int o = 0; o < observableCount; ++o)
        if (selection.use[o])
            names += (names.empty() ? "" : ", ") + std::string(observableNames[o]);
    return message + names + "), target, instruments and wavelengths";
}

std::array<std::size_t, observableCount> sizesOf(const DataSet &data) {
    return {data.vis2.size(), data.visAmp.size(), data.t3Phi.size(), data.t3Amp.size()};
}

// Without a target named, every file's only target must bear one name:
// `each` is given it. Returns the first refusal, empty when none.
std::string matchTargets(const std::vector<const oifits::OiFits *> &files, Selection &each) {
    if (!each.target.empty() || each.targetId >= 0) return {};
    const oifits::OiFits *named = nullptr;
    for (const oifits::OiFits *file : files) {
        std::set<int> ids;
        for (const oifits::Target &t : file->targets)
            ids.insert(t.id);
        const oifits::TargetChoice choice =
            oifits::chooseTarget(*file, ids, std::nullopt, "--target");
        if (!choice.error.empty()) return choice.error;
        if (choice.name.empty()) continue;
        if (named == nullptr) {
            named = file;
            each.target = choice.name;
        } else if (!oifits::sameTargetName(each.target, choice.name)) {
            return named->path + " holds target '" + each.target + "' and " + file->path +
                   " target '" + choice.name +
                   "': one fit takes one target; choose it with --target";
        }
    }
    return {};
}

// Whether the selection takes correlations from a file's OI_CORR tables:
// a chosen table of an observable used names one.
bool usesCorrelations(const oifits::OiFits &file, const Selection &selection) {
    if (!selection.correlations) return false;
    const auto names = [&](const auto &tables, bool used) {
        for (const oifits::DataTable &t : tables)
            if (used && chosenTable(selection, t) && !t.corrname.empty()) return true;
        return false;
    };
    return names(file.vis2, selection.use[vis2]) || names(file.vis, selection.use[visAmp]) ||
           names(file.t3, selection.use[t3Phi] || selection.use[t3Amp]);
}

} // namespace

SelectionOutcome selectData(const oifits::OiFits &file, const Selection &selection) {
    SelectionOutcome outcome;
    SelectedData out;
    Choice choice;
    outcome.error.message = choose(file, selection, choice);
    if (!outcome.error.message.empty()) return outcome;
    out.targetId = choice.targetId;
    out.targetName = choice.targetName;

    Room room;
    room.add(file, selection, choice, true);
    room.reserve(out, selection);
    CorrelationPlaces correlations(file, selection.correlations);
    Taker taker(selection, choice, out, &correlations);
    for (const oifits::Vis2 &t : file.vis2)
        taker.take(t);
    for (const oifits::Vis &t : file.vis)
        taker.take(t);
    for (const oifits::T3 &t : file.t3)
        taker.take(t);

    const std::array<std::size_t, observableCount> counts = sizesOf(out.data);
    outcome.error.message = noPoints(file, selection, counts);
    if (!outcome.error.message.empty()) return outcome;
    outcome.error.message = correlations.group(out.data, out.correlationTables);
    if (!outcome.error.message.empty()) return outcome;
    out.instruments = taker.instruments();
    FilePoints points{file.path, {}};
    for (int o = 0; o < observableCount; ++o)
        points.points[o] = static_cast<int>(counts[o]);
    out.files.push_back(points);
    outcome.selected = std::move(out);
    return outcome;
}

SelectionOutcome selectData(const std::vector<const oifits::OiFits *> &files,
                            const Selection &selection) {
    if (files.size() == 1) return selectData(*files.front(), selection);
    SelectionOutcome outcome;
    Selection each = selection;
    outcome.error.message = matchTargets(files, each);
    if (!outcome.error.message.empty()) return outcome;
    SelectedData all;
    for (const oifits::OiFits *file : files) {
        SelectionOutcome one = selectData(*file, each);
        if (!one.selected) return one;
        SelectedData &s = *one.selected;
        if (all.files.empty()) {
            all.targetId = s.targetId;
            all.targetName = s.targetName;
        }
        const auto append = [](auto &into, const auto &from) {
            into.insert(into.end(), from.begin(), from.end());
        };
        // The file's correlated groups name its points by their index among
        // its own; they follow the points of the files before it.
        const std::array<std::size_t, observableCount> before = sizesOf(all.data);
        for (CorrelatedPoints &group : s.data.correlated) {
            for (PointRef &point : group.points)
                point.index += static_cast<int>(before[point.observable]);
            all.data.correlated.push_back(std::move(group));
        }
        for (const std::string &name : s.correlationTables)
            all.correlationTables.push_back(file->path + ": " + name);
        for (int o = 0; o < observableCount; ++o)
            append(all.times[o], s.times[o]);
        append(all.data.vis2, s.data.vis2);
        append(all.data.visAmp, s.data.visAmp);
        append(all.data.t3Phi, s.data.t3Phi);
        append(all.data.t3Amp, s.data.t3Amp);
        for (int o = 0; o < observableCount; ++o)
            all.leftOut[o] += s.leftOut[o];
        for (const std::string &name : s.instruments)
            if (std::find(all.instruments.begin(), all.instruments.end(), name) ==
                all.instruments.end())
                all.instruments.push_back(name);
        append(all.files, s.files);
    }
    outcome.selected = std::move(all);
    return outcome;
}

SelectionOutcome selectData(const std::vector<std::string> &paths, const Selection &selection) {
    SelectionOutcome outcome;
    if (paths.empty()) {
        outcome.error.message = "no data file to select points from";
        return outcome;
    }
    // The headers first: the choices they decide, and the room for the
    // points of every file, are made before any row is read.
    std::vector<oifits::OiFits> headers;
    headers.reserve(paths.size());
    for (const std::string &path : paths) {
        Result<oifits::OiFits> header = oifits::stream(path, oifits::Blocks{});
        if (!header) {
            outcome.error.message = header.message();
            return outcome;
        }
        headers.push_back(std::move(*header));
    }
    // Correlations come from OI_CORR rows, which a stream does not hold:
    // such files are read whole, as they have always been.
    bool whole = false;
    for (const oifits::OiFits &header : headers)
        whole = whole || usesCorrelations(header, selection);
    if (whole) {
        std::vector<oifits::OiFits> files;
        files.reserve(paths.size());
        std::vector<const oifits::OiFits *> given;
        for (const std::string &path : paths) {
            Result<oifits::OiFits> file = oifits::read(path);
            if (!file) {
                outcome.error.message = file.message();
                return outcome;
            }
            files.push_back(std::move(*file));
            given.push_back(&files.back());
        }
        return selectData(given, selection);
    }

    Selection each = selection;
    std::vector<const oifits::OiFits *> given;
    for (const oifits::OiFits &header : headers)
        given.push_back(&header);
    if (headers.size() > 1) {
        outcome.error.message = matchTargets(given, each);
        if (!outcome.error.message.empty()) return outcome;
    }
    std::vector<Choice> choices(headers.size());
    Room room;
    for (std::size_t k = 0; k < headers.size(); ++k) {
        outcome.error.message = choose(headers[k], each, choices[k]);
        if (!outcome.error.message.empty()) return outcome;
        room.add(headers[k], each, choices[k], false);
    }
    SelectedData all;
    all.targetId = choices.front().targetId;
    all.targetName = choices.front().targetName;
    room.reserve(all, each);
    for (std::size_t k = 0; k < headers.size(); ++k) {
        const std::array<std::size_t, observableCount> before = sizesOf(all.data);
        Taker taker(each, choices[k], all, nullptr);
        // Every kind of table is read, used or not, so that a file is
        // refused for the same faults as when it is read whole.
        oifits::Blocks blocks;
        blocks.vis2 = [&](const oifits::Vis2 &t) { taker.take(t); };
        blocks.vis = [&](const oifits::Vis &t) { taker.take(t); };
        blocks.t3 = [&](const oifits::T3 &t) { taker.take(t); };
        const Result<oifits::OiFits> streamed = oifits::stream(paths[k], blocks);
        if (!streamed) {
            outcome.error.message = streamed.message();
            return outcome;
        }
        std::array<std::size_t, observableCount> counts = sizesOf(all.data);
        for (int o = 0; o < observableCount; ++o)
            counts[o] -= before[o];
        outcome.error.message = noPoints(headers[k], each, counts);
        if (!outcome.error.message.empty()) return outcome;
        for (const std::string &name : taker.instruments())
            if (std::find(all.instruments.begin(), all.instruments.end(), name) ==
                all.instruments.end())
                all.instruments.push_back(name);
        FilePoints points{headers[k].path, {}};
        for (int o = 0; o < observableCount; ++o)
            points.points[o] = static_cast<int>(counts[o]);
        all.files.push_back(points);
    }
    outcome.selected = std::move(all);
    return outcome;
}

} // namespace mirvo::fit
