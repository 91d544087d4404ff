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

} // namespace

SelectionOutcome selectData(const oifits::OiFits &file, const Selection &selection) {
    SelectionOutcome outcome;
    SelectedData out;

    // The target: the one asked for, or the file's only one.
    std::set<int> ids;
    for (const oifits::Target &t : file.targets)
        ids.insert(t.id);
    std::set<int> targetIds; // empty: every row
    if (selection.targetId >= 0) {
        if (!ids.count(selection.targetId)) {
            std::string list;
            for (int id : ids)
                list += (list.empty() ? "" : ", ") + std::to_string(id);
            outcome.error.message = file.path + ": no target has TARGET_ID " +
                                    std::to_string(selection.targetId) + " (the file holds " +
                                    (list.empty() ? std::string("none") : list) + ")";
            return outcome;
        }
        out.targetId = selection.targetId;
        targetIds = {selection.targetId};
    } else if (!ids.empty()) {
        // By name or TARGET_ID; rows of one name are one target.
        const oifits::TargetChoice choice = oifits::chooseTarget(
            file, ids,
            selection.target.empty() ? std::nullopt : std::optional<std::string>(selection.target),
            "--target");
        if (!choice.error.empty()) {
            outcome.error.message = choice.error;
            return outcome;
        }
        targetIds = choice.ids;
        out.targetId = *targetIds.begin();
    } else {
        out.targetId = -1; // no OI_TARGET: every row
    }
    if (const oifits::Target *t = file.target(out.targetId)) out.targetName = t->name;

    std::set<std::string> instruments;
    const auto addTable = [&](const oifits::DataTable &t) { instruments.insert(t.insname); };
    for (const auto &t : file.vis2)
        addTable(t);
    for (const auto &t : file.vis)
        addTable(t);
    for (const auto &t : file.t3)
        addTable(t);
    if (!selection.insname.empty() && !instruments.count(selection.insname)) {
        outcome.error.message =
            file.path + ": no data table has INSNAME '" + selection.insname + "' (the file holds " +
            (instruments.empty() ? std::string("none") : listOf(instruments)) + ")";
        return outcome;
    }

    // Files hold wavelengths in single precision: a bound typed as 2.1 um
    // takes the channel stored as 2.0999999 um.
    const double minWavelength = selection.minWavelength * (1.0 - wavelengthSlack);
    const double maxWavelength = selection.maxWavelength * (1.0 + wavelengthSlack);
    std::vector<std::string> gave;
    const auto chosen = [&](const oifits::DataTable &t) {
        return selection.insname.empty() || t.insname == selection.insname;
    };

    // A range that takes no channel at all is most often one in the wrong
    // unit; say so rather than count the points it leaves out.
    double shortest = HUGE_VAL, longest = -HUGE_VAL;
    bool inRange = false;
    const auto channels = [&](const oifits::DataTable &t) {
        if (!chosen(t)) return;
        for (std::size_t c = 0; c < t.channels; ++c) {
            const double w = t.effWave[c];
            shortest = std::min(shortest, w);
            longest = std::max(longest, w);
            inRange = inRange || (w >= minWavelength && w <= maxWavelength);
        }
    };
    for (const auto &t : file.vis2)
        channels(t);
    for (const auto &t : file.vis)
        channels(t);
    for (const auto &t : file.t3)
        channels(t);
    if (!inRange && shortest <= longest) {
        outcome.error.message =
            file.path + ": no channel lies within the wavelength range " +
            metresAndMicrometres(selection.minWavelength, selection.maxWavelength) +
            "; the data's channels run from " + metresAndMicrometres(shortest, longest);
        return outcome;
    }
    CorrelationPlaces correlations(file, selection.correlations);
    // Rows of the target, channels in the wavelength range; `take` is called
    // for each (row, channel) that remains.
    const auto forEachPoint = [&](const oifits::DataTable &t, auto &&take) {
        if (!chosen(t)) return;
        bool any = false;
        for (std::size_t r = 0; r < t.rows; ++r) {
            if (!targetIds.empty() && !targetIds.count(t.targetId[r])) continue;
            for (std::size_t c = 0; c < t.channels; ++c) {
                const double w = t.effWave[c];
                // Counted whatever the range asked for: no range can hold it.
                if (!usableWavelength(w)) {
                    take(r, c, true);
                    continue;
                }
                if (!(w >= minWavelength && w <= maxWavelength)) continue;
                any = true;
                take(r, c, t.flag[t.at(r, c)] != 0);
            }
        }
        if (any && std::find(gave.begin(), gave.end(), t.insname) == gave.end())
            gave.push_back(t.insname);
    };

    // The points that pass the target and wavelength choice, reserved at
    // once: a vector grown by doubling would hold up to twice its points
    // through the fit, and three times while it moves.
    const auto candidates = [&](const auto &tables) {
        std::size_t n = 0;
        for (const oifits::DataTable &t : tables) {
            if (!chosen(t)) continue;
            std::size_t rows = 0, inRange = 0;
            for (std::size_t r = 0; r < t.rows; ++r)
                rows += out.targetId < 0 || t.targetId[r] == out.targetId;
            for (std::size_t c = 0; c < t.channels; ++c) {
                const double w = t.effWave[c];
                inRange += usableWavelength(w) && w >= minWavelength && w <= maxWavelength;
            }
            n += rows * inRange;
        }
        return n;
    };
    if (selection.use[vis2]) out.data.vis2.reserve(candidates(file.vis2));
    if (selection.use[visAmp]) out.data.visAmp.reserve(candidates(file.vis));
    if (selection.use[t3Phi]) out.data.t3Phi.reserve(candidates(file.t3));
    if (selection.use[t3Amp]) out.data.t3Amp.reserve(candidates(file.t3));

    if (selection.use[vis2])
        for (const oifits::Vis2 &t : file.vis2)
            forEachPoint(t, [&](std::size_t r, std::size_t c, bool flagged) {
                const double value = t.vis2Data[t.at(r, c)], error = t.vis2Err[t.at(r, c)];
                if (flagged || !usable(value, error) || !usableCoordinate(t.u[r]) ||
                    !usableCoordinate(t.v[r])) {
                    ++out.leftOut[vis2];
                    return;
                }
                correlations.add(t, t.corrVis2Data, "VIS2DATA", r, c,
                                 {vis2, static_cast<int>(out.data.vis2.size())});
                out.data.vis2.push_back({t.u[r], t.v[r], t.effWave[c], value, error, bandOf(t, c)});
                out.times[vis2].push_back(stampOf(t, r));
            });
    if (selection.use[visAmp])
        for (const oifits::Vis &t : file.vis) {
            if (!chosen(t)) continue;
            if (!t.ampType.empty() && t.ampType != "absolute") {
                outcome.error.message = where(file, t) + " has AMPTYP '" + t.ampType +
                                        "'; only absolute VISAMP can be fitted (leave out visamp)";
                return outcome;
            }
            forEachPoint(t, [&](std::size_t r, std::size_t c, bool flagged) {
                const double value = t.visAmp[t.at(r, c)], error = t.visAmpErr[t.at(r, c)];
                if (flagged || !usable(value, error) || !usableCoordinate(t.u[r]) ||
                    !usableCoordinate(t.v[r])) {
                    ++out.leftOut[visAmp];
                    return;
                }
                correlations.add(t, t.corrVisAmp, "VISAMP", r, c,
                                 {visAmp, static_cast<int>(out.data.visAmp.size())});
                out.data.visAmp.push_back(
                    {t.u[r], t.v[r], t.effWave[c], value, error, bandOf(t, c)});
                out.times[visAmp].push_back(stampOf(t, r));
            });
        }
    for (const oifits::T3 &t : file.t3) {
        const bool phase = selection.use[t3Phi], amplitude = selection.use[t3Amp];
        if (!phase && !amplitude) break;
        forEachPoint(t, [&](std::size_t r, std::size_t c, bool flagged) {
            const bool uv = usableCoordinate(t.u1[r]) && usableCoordinate(t.v1[r]) &&
                            usableCoordinate(t.u2[r]) && usableCoordinate(t.v2[r]);
            const auto take = [&](Observable o, double value, double error,
                                  std::vector<ClosurePoint> &into, const std::vector<int> &corrIndx,
                                  const char *column) {
                if (flagged || !uv || !usable(value, error)) {
                    ++out.leftOut[o];
                    return;
                }
                correlations.add(t, corrIndx, column, r, c, {o, static_cast<int>(into.size())});
                into.push_back(
                    {t.u1[r], t.v1[r], t.u2[r], t.v2[r], t.effWave[c], value, error, bandOf(t, c)});
                out.times[o].push_back(stampOf(t, r));
            };
            if (phase)
                take(t3Phi, t.t3Phi[t.at(r, c)], t.t3PhiErr[t.at(r, c)], out.data.t3Phi,
                     t.corrT3Phi, "T3PHI");
            if (amplitude)
                take(t3Amp, t.t3Amp[t.at(r, c)], t.t3AmpErr[t.at(r, c)], out.data.t3Amp,
                     t.corrT3Amp, "T3AMP");
        });
    }

    const std::array<std::size_t, observableCount> counts = {
        out.data.vis2.size(), out.data.visAmp.size(), out.data.t3Phi.size(), out.data.t3Amp.size()};
    std::size_t total = 0;
    for (std::size_t n : counts)
        total += n;
    if (total == 0) {
        outcome.error.message = file.path + ": no usable data point for the chosen observables (";
        std::string names;
        for (int o = 0; o < observableCount; ++o)
            if (selection.use[o])
                names += (names.empty() ? "" : ", ") + std::string(observableNames[o]);
        outcome.error.message += names + "), target, instruments and wavelengths";
        return outcome;
    }
    outcome.error.message = correlations.group(out.data, out.correlationTables);
    if (!outcome.error.message.empty()) return outcome;
    out.instruments = gave;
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
    if (each.target.empty() && each.targetId < 0) {
        const oifits::OiFits *named = nullptr;
        for (const oifits::OiFits *file : files) {
            std::set<int> ids;
            for (const oifits::Target &t : file->targets)
                ids.insert(t.id);
            const oifits::TargetChoice choice =
                oifits::chooseTarget(*file, ids, std::nullopt, "--target");
            if (!choice.error.empty()) {
                outcome.error.message = choice.error;
                return outcome;
            }
            if (choice.name.empty()) continue;
            if (named == nullptr) {
                named = file;
                each.target = choice.name;
            } else if (!oifits::sameTargetName(each.target, choice.name)) {
                outcome.error.message = named->path + " holds target '" + each.target + "' and " +
                                        file->path + " target '" + choice.name +
                                        "': one fit takes one target; choose it with --target";
                return outcome;
            }
        }
    }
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
        const std::array<std::size_t, observableCount> before = {
            all.data.vis2.size(), all.data.visAmp.size(), all.data.t3Phi.size(),
            all.data.t3Amp.size()};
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

} // namespace mirvo::fit
