/*
 * Copies a fit, its data selection and its paths into one JSON object. The shorter fitReport
 * builds the complete report of the fit alone. The one with extras starts from that report,
 * replaces the derived entries by ones with bootstrap spreads and adds the bootstrap section if
 * there was one, then adds the warnings.
 */
#include "app/fit_report.h"

#include "fit/derived.h"

#include <cmath>

namespace mirvo::app {
namespace {

using nlohmann::json;

// A fixed parameter has no error keys at all, so a reader has to look at "free" before asking for
// them.
json parameterEntry(const fit::ParameterResult &p) {
    json entry = {
        {"name", p.name}, {"component", p.component + 1}, {"free", p.free}, {"value", p.value}};
    if (p.free) {
        entry["error"] = p.error;
        entry["scaled_error"] = p.scaledError;
        entry["at_bound"] = p.atBound;
    }
    return entry;
}

// Each list is first set to an empty array, so that a fit with nothing to put in it still writes
// [] under its key.
void addParameters(json &report, const fit::FitResult &r) {
    report["parameters"] = json::array();
    for (const fit::ParameterResult &p : r.parameters)
        report["parameters"].push_back(parameterEntry(p));
    report["free_parameters"] = json::array();
    // freeParameters holds indices into r.parameters, not names or positions.
    for (int i : r.freeParameters)
        report["free_parameters"].push_back(r.parameters[i].name);
    report["covariance"] = json::array();
    for (const std::vector<double> &row : r.covariance)
        report["covariance"].push_back(row);
    report["correlations"] = json::array();
    // first and second index r.parameters directly, without passing through freeParameters.
    for (const fit::Correlation &c : r.correlations)
        report["correlations"].push_back({{"first", r.parameters[c.first].name},
                                          {"second", r.parameters[c.second].name},
                                          {"value", c.value}});
}

// Delta magnitude of a flux ratio: how much fainter the companion is.
double deltaMagnitude(double ratio) {
    // A ratio of 0.01 gives 5 and a ratio of 1 gives 0; a companion brighter than the first
    // component comes out negative. A ratio of 0 gives infinity and a negative one NaN.
    return -2.5 * std::log10(ratio);
}

void addDerived(json &report, const fit::FitResult &r, const fit::BootstrapResult *bootstrap) {
    // Assigning a new array discards earlier entries, which lets the report with extras call this
    // a second time without duplicates.
    report["derived"] = json::array();
    const std::vector<fit::Offset> offsets = fit::offsetsOf(r);
    for (std::size_t o = 0; o < offsets.size(); ++o) {
        const fit::Offset &offset = offsets[o];
        json entry = {{"component", offset.component + 1},
                      {"name", "source[" + std::to_string(offset.component + 1) + "]"}};
        for (int q = 0; q < fit::derivedCount; ++q) {
            entry[fit::derivedNames[q]] = offset.value[q];
            entry[std::string(fit::derivedNames[q]) + "_error"] = offset.error[q];
        }
        // Relies on index 2 of the derived quantities being the flux ratio; reordering them would
        // change this silently.
        entry["delta_mag"] = deltaMagnitude(offset.value[2]);
        // Bootstrap offsets are matched to the fit's by their order. An offset beyond the
        // bootstrap's list simply gets no "bootstrap" key.
        if (bootstrap && o < bootstrap->offsets.size())
            for (int q = 0; q < fit::derivedCount; ++q)
                entry["bootstrap"][fit::derivedNames[q]] = spreadEntry(bootstrap->offsets[o][q]);
        report["derived"].push_back(entry);
    }
}

// extras.bootstrap must not be null; the caller tests it.
void addBootstrap(json &report, const fit::FitResult &r, const FitExtras &extras) {
    const fit::BootstrapResult &b = *extras.bootstrap;
    json entry = {{"samples", b.samples},         {"failed", b.failed},
                  {"groups", b.groups},           {"by", extras.bootstrapBy},
                  {"seed", extras.bootstrapSeed}, {"parameters", json::array()}};
    for (std::size_t j = 0; j < b.parameters.size(); ++j) {
        json p = spreadEntry(b.parameters[j]);
        // Spread j belongs to the j-th free parameter: with freeParameters {0, 2, 5}, spread 1
        // takes the name of r.parameters[2].
        p["name"] = r.parameters[r.freeParameters[j]].name;
        entry["parameters"].push_back(p);
    }
    entry["correlation"] = b.correlation;
    entry["values"] = b.values;
    report["bootstrap"] = entry;
}

} // namespace

json spreadEntry(const fit::Spread &s) {
    // Each inner pair starts with a string, so nlohmann::json builds an object here and not an
    // array of arrays.
    return {{"mean", s.mean},
            {"std", s.standardDeviation},
            {"p16", s.p16},
            {"p50", s.p50},
            {"p84", s.p84}};
}

json fitReport(const fit::SelectedData &s, const fit::FitResult &r, const std::vector<std::string> &dataPaths,
               const std::string &modelPath, const FitExtras &extras) {
    json report = fitReport(s, r, dataPaths, modelPath);
    if (extras.bootstrap) {
        // Runs again after the shorter fitReport has already called it with no bootstrap; this
        // result replaces that one.
        addDerived(report, r, extras.bootstrap);
        addBootstrap(report, r, extras);
    }
    report["warnings"] = extras.warnings;
    return report;
}

json fitReport(const fit::SelectedData &s, const fit::FitResult &r,
               const std::vector<std::string> &dataPaths, const std::string &modelPath) {
    json report;
    // The type depends on the count: one path is a string, any other number a list, so readers
    // must accept both.
    report["data"] = dataPaths.size() == 1 ? json(dataPaths.front()) : json(dataPaths);
    report["files"] = json::array();
    for (const fit::FilePoints &f : s.files) {
        json points;
        for (int o = 0; o < fit::observableCount; ++o)
            points[fit::observableNames[o]] = f.points[o];
        report["files"].push_back({{"path", f.path}, {"points", points}});
    }
    report["model"] = modelPath;
    report["target"] = {{"id", s.targetId}, {"name", s.targetName}};
    report["instruments"] = s.instruments;
    for (int o = 0; o < fit::observableCount; ++o) {
        // report["points"] and report["left_out"] start as null and become objects at their first
        // key.
        report["points"][fit::observableNames[o]] = r.pointsPer[o];
        report["left_out"][fit::observableNames[o]] = s.leftOut[o];
    }
    report["points_used"] = r.points;
    report["data_correlations"] = {{"tables", s.correlationTables},
                                   {"points", r.correlatedPoints},
                                   {"groups", r.correlatedGroups}};
    report["degrees_of_freedom"] = r.degreesOfFreedom;
    report["chi2"] = r.chi2;
    report["reduced_chi2"] = r.reducedChi2;
    report["smearing"] = r.smearing == fit::Smearing::band ? "band" : "none";
    report["converged"] = r.converged;
    report["solver_reason"] = r.solverReason;
    report["iterations"] = r.iterations;
    report["residual_evaluations"] = r.residualEvaluations;
    report["jacobian_evaluations"] = r.jacobianEvaluations;
    report["starts"] = r.starts;
    report["starts_at_best"] = r.startsAtBest;
    report["errors"] = "1 sigma from the covariance of the fit; scaled_error multiplies error by "
                       "sqrt(reduced_chi2)";
    report["covariance_singular"] = r.covarianceSingular;
    addParameters(report, r);
    addDerived(report, r, nullptr);
    return report;
}

} // namespace mirvo::app
