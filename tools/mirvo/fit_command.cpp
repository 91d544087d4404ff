#include "fit_command.h"

#include "app/fit_model.h"
#include "app/fit_report.h"
#include "app/fit_selection.h"
#include "app/library_call.h"
#include "app/like.h"
#include "app/output.h"
#include "app/run.h"
#include "app/text.h"
#include "app/threads.h"
#include "commands.h"
#include "read/oifits_read.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>

namespace mirvo::cli {

// The program is a face of the application core and uses its names as
// they are.
using namespace mirvo::app;
namespace {

constexpr std::size_t correlationsShown = 5;

int fail(const std::string &message) {
    reportError(message);
    return exitBadInput;
}

std::string number(double value) {
    return std::isfinite(value) ? formatNumber(value) : std::string("-");
}

// Errors to four significant digits: enough to read the value's precision.
std::string errorText(double value) {
    if (!std::isfinite(value)) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

struct Report {
    const FitOptions &options;
    const fit::SelectedData &selected;
    const fit::FitResult &result;
};

std::string formatText(const Report &report) {
    const fit::FitResult &r = report.result;
    const fit::SelectedData &s = report.selected;
    std::string out;
    const auto line = [&](const char *label, const std::string &text) {
        char head[16];
        std::snprintf(head, sizeof head, "%-13s", label);
        out += head + text + "\n";
    };
    std::string instruments;
    for (const std::string &name : s.instruments)
        instruments += (instruments.empty() ? "" : ", ") + name;
    line("data", report.options.data + " (target " +
                     (s.targetName.empty() ? std::to_string(s.targetId) : quoteText(s.targetName)) +
                     ", " + (s.instruments.size() == 1 ? "instrument " : "instruments ") +
                     instruments + ")");
    std::string points, leftOut;
    for (int o = 0; o < fit::observableCount; ++o) {
        if (r.pointsPer[o] > 0)
            points += (points.empty() ? "" : ", ") + std::string(fit::observableNames[o]) + " " +
                      std::to_string(r.pointsPer[o]);
        if (s.leftOut[o] > 0)
            leftOut += (leftOut.empty() ? "" : ", ") + std::string(fit::observableNames[o]) + " " +
                       std::to_string(s.leftOut[o]);
    }
    if (!leftOut.empty()) points += " (left out, flagged or null: " + leftOut + ")";
    line("points", points);
    if (r.correlatedGroups > 0) {
        std::string tables;
        for (const std::string &name : s.correlationTables)
            tables += (tables.empty() ? "" : ", ") + quoteText(name);
        line("correlated", std::to_string(r.correlatedPoints) + " points in " +
                               std::to_string(r.correlatedGroups) +
                               (r.correlatedGroups == 1 ? " group" : " groups") +
                               " correlated by OI_CORR " + tables + ", residuals whitened");
    }
    if (r.starts > 1)
        line("starts", std::to_string(r.starts) + " from the grid, " +
                           std::to_string(r.startsAtBest) + " reached the best minimum");
    line("solver", std::string(r.converged ? "converged" : "did not converge") + " after " +
                       std::to_string(r.iterations) + " iterations (" + r.solverReason + ")");
    line("chi2", number(r.chi2) + " for " + std::to_string(r.points) + " points and " +
                     std::to_string(r.points - r.degreesOfFreedom) + " free parameters");
    line("reduced chi2", number(r.reducedChi2));
    out += "\n";

    std::size_t width = 9;
    for (const fit::ParameterResult &p : r.parameters)
        width = std::max(width, p.name.size());
    char row[256];
    std::snprintf(row, sizeof row, "%-*s  %16s  %14s  %14s\n", static_cast<int>(width), "parameter",
                  "value", "error", "scaled error");
    out += row;
    for (const fit::ParameterResult &p : r.parameters) {
        if (p.free)
            std::snprintf(row, sizeof row, "%-*s  %16s  %14s  %14s%s\n", static_cast<int>(width),
                          p.name.c_str(), formatNumber(p.value).c_str(), errorText(p.error).c_str(),
                          errorText(p.scaledError).c_str(), p.atBound ? "  at its bound" : "");
        else
            std::snprintf(row, sizeof row, "%-*s  %16s  %14s\n", static_cast<int>(width),
                          p.name.c_str(), formatNumber(p.value).c_str(), "fixed");
        out += row;
    }
    out += "Errors are 1 sigma from the covariance of the fit, from the data's error bars;\n"
           "the scaled error multiplies them by sqrt(reduced chi2) = " +
           errorText(std::sqrt(r.reducedChi2)) + ".\n";
    if (r.covarianceSingular)
        out += "The covariance is singular: the data do not constrain every free parameter "
               "(errors shown as -).\n";
    if (!r.correlations.empty()) {
        out += "\nlargest correlations\n";
        for (std::size_t k = 0; k < r.correlations.size() && k < correlationsShown; ++k) {
            const fit::Correlation &c = r.correlations[k];
            std::snprintf(row, sizeof row, "  %-*s  %-*s  %+.3f\n", static_cast<int>(width),
                          r.parameters[c.first].name.c_str(), static_cast<int>(width),
                          r.parameters[c.second].name.c_str(), c.value);
            out += row;
        }
    }
    return out;
}

// Writes a text file in full under a temporary name, then moves it into
// place.
Status writeText(StagedOutput &staged, const std::string &text) {
    {
        std::ofstream out(staged.temporaryPath(), std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) return Error{staged.path() + ": cannot be written"};
    }
    return staged.commit();
}

// The fitted model simulated without noise on the coverage of the data
// file, as `mirvo simulate --like` does.
int simulateBest(const FitOptions &options, const oifits::OiFits &file,
                 const fit::FitResult &result) {
    Observation observation;
    observation.path = options.model;
    observation.instrument = "NONE";
    // The fit's visibility is normalised by the sum of the fluxes, a
    // simulation's is not: the fluxes go in divided by their sum.
    double total = 0;
    for (const fit::Component &c : result.best.components)
        total += c.parameters[2].value;
    if (!(total > 0)) return fail("option --simulate: the best model's fluxes add up to 0");
    for (const fit::Component &c : result.best.components) {
        Component component;
        component.kind = findComponentKind(c.kind);
        component.x = c.parameters[0].value;
        component.y = c.parameters[1].value;
        component.flux = c.parameters[2].value / total;
        for (int k = 0; k < 3; ++k)
            component.shape[k] = c.parameters[3 + k].value;
        observation.source.push_back(component);
    }
    LikeOptions like;
    like.targetId = options.targetId;
    if (!options.insname.empty()) like.insname = options.insname;
    Result<Coverage> coverage = coverageOf(file, like);
    if (!coverage) return fail("option --simulate: " + coverage.message());
    setLibraryPrinting(false);
    const RunResult run = simulateLikeToFile(std::move(observation), *coverage, options.simulate);
    if (!run.report) {
        reportError(run.report.message());
        return run.failure == RunFailure::conversion ? exitConversionFailed : exitBadInput;
    }
    std::printf("\nsimulated    %s, the best model without noise on the coverage of %s\n",
                options.simulate.c_str(), run.report->coverage.c_str());
    std::fflush(stdout);
    return exitSuccess;
}

} // namespace

int runFit(const FitOptions &options) {
    fit::Selection selection;
    Result<std::array<bool, fit::observableCount>> use = parseObservables(options.use);
    if (!use) return fail("option --use: " + use.message());
    selection.use = *use;
    selection.insname = options.insname;
    selection.correlations = options.correlations != "off";
    if (options.targetId) {
        if (*options.targetId < 0) return fail("option --target-id must not be negative");
        selection.targetId = *options.targetId;
    }
    if (!options.wavelength.empty()) {
        if (options.wavelength.size() != 2 || !(options.wavelength[0] <= options.wavelength[1]) ||
            !(options.wavelength[0] >= 0) || !std::isfinite(options.wavelength[1]))
            return fail("option --wavelength needs MIN,MAX in micrometres, MIN not above MAX");
        selection.minWavelength = options.wavelength[0] * 1e-6;
        selection.maxWavelength = options.wavelength[1] * 1e-6;
    }

    Result<std::string> text = readWholeFile(options.model);
    if (!text) return fail(text.message());
    Result<fit::Model> model = parseModelFile(*text, options.model);
    if (!model) return fail(model.message());

    // Every output is checked before the fit, so that a bad path costs
    // nothing.
    std::unique_ptr<StagedOutput> json, best;
    for (auto [path, staged] : {std::pair{&options.json, &json}, {&options.output, &best}}) {
        if (path->empty()) continue;
        Result<std::unique_ptr<StagedOutput>> created = StagedOutput::create(*path);
        if (!created) return fail(created.message());
        *staged = std::move(*created);
    }
    if (!options.simulate.empty()) {
        Result<std::unique_ptr<StagedOutput>> writable = StagedOutput::create(options.simulate);
        if (!writable) return fail(writable.message());
    }

    oifits::OiFits file;
    try {
        file = oifits::readOifits(options.data);
    } catch (const oifits::ReadError &e) {
        return fail(e.what());
    }
    fit::SelectionOutcome selected = fit::selectData(file, selection);
    if (!selected.selected) return fail(selected.error.message);

    fit::Options fitOptions;
    fitOptions.threads = options.threads > 0 ? options.threads : defaultThreads();
    fitOptions.maxIterations = options.maxIterations;
    fit::FitOutcome outcome = fit::fitModel(selected.selected->data, *model, fitOptions);
    if (!outcome.result) return fail(options.model + ": " + outcome.error.message);
    const fit::FitResult &result = *outcome.result;

    const Report report{options, *selected.selected, result};
    std::fputs(formatText(report).c_str(), stdout);
    std::fflush(stdout);
    if (json) {
        const std::string text =
            fitReport(*selected.selected, result, options.data, options.model).dump(2) + "\n";
        const Status written = writeText(*json, text);
        if (!written) return fail(written.message());
    }
    if (best) {
        const Status written =
            writeText(*best, formatBestModel(result, options.data, options.model));
        if (!written) return fail(written.message());
    }
    if (!options.simulate.empty()) {
        const int status = simulateBest(options, file, result);
        if (status != exitSuccess) return status;
    }
    if (!result.converged) {
        reportError("the fit did not converge: " + result.solverReason);
        return exitConversionFailed;
    }
    return exitSuccess;
}

} // namespace mirvo::cli
