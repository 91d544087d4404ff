#include "app/fit_report.h"

namespace mirvo::app {
namespace {

using nlohmann::json;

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

void addParameters(json &report, const fit::FitResult &r) {
    report["parameters"] = json::array();
    for (const fit::ParameterResult &p : r.parameters)
        report["parameters"].push_back(parameterEntry(p));
    report["free_parameters"] = json::array();
    for (int i : r.freeParameters)
        report["free_parameters"].push_back(r.parameters[i].name);
    report["covariance"] = json::array();
    for (const std::vector<double> &row : r.covariance)
        report["covariance"].push_back(row);
    report["correlations"] = json::array();
    for (const fit::Correlation &c : r.correlations)
        report["correlations"].push_back({{"first", r.parameters[c.first].name},
                                          {"second", r.parameters[c.second].name},
                                          {"value", c.value}});
}

} // namespace

json fitReport(const fit::SelectedData &s, const fit::FitResult &r, const std::string &dataPath,
               const std::string &modelPath) {
    json report;
    report["data"] = dataPath;
    report["model"] = modelPath;
    report["target"] = {{"id", s.targetId}, {"name", s.targetName}};
    report["instruments"] = s.instruments;
    for (int o = 0; o < fit::observableCount; ++o) {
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
    return report;
}

} // namespace mirvo::app
