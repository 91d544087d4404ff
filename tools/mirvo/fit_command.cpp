/*
 * Runs one model fit from checked options to written results and returns the exit status. runFit
 * validates the options, parses the model, claims the output paths, selects the data points, fits,
 * optionally bootstraps, then prints the text report and writes the requested files. The format
 * functions build that report as strings from the finished results and do no fitting themselves.
 * simulateBest turns the fitted components back into an observation and simulates it on the
 * coverage of the file that was fitted. The order matters: outputs are checked before the costly
 * fit, points are selected before the files' values are released, and a fit that did not converge
 * stops before the best model or the simulation is written.
 */
#include "fit_command.h"

#include "app/fit_model.h"
#include "app/fit_report.h"
#include "app/fit_selection.h"
#include "app/fit_warnings.h"
#include "app/interrupts.h"
#include "app/library_call.h"
#include "app/like.h"
#include "app/output.h"
#include "app/run.h"
#include "app/text.h"
#include "app/threads.h"
#include "commands.h"
#include "fit/bootstrap.h"
#include "fit/derived.h"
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

// Caps both correlation tables, the one of the covariance and the one of the bootstrap, so that a
// model with many free parameters does not flood the report.
constexpr std::size_t correlationsShown = 5;

// Lets a check print its message and leave in one statement. It fits failures of input, options
// and writing; a fit that did not converge returns exitConversionFailed instead and must not go
// through here.
int fail(const std::string &message) {
    reportError(message);
    return exitBadInput;
}

// For the chi2 lines: NaN or infinity prints as a dash, the same sign errorText uses for an error
// that has no value.
std::string number(double value) {
    return std::isfinite(value) ? formatNumber(value) : std::string("-");
}

// Errors to four significant digits: enough to read the value's precision.
std::string errorText(double value) {
    // Errors are not finite when the fit could not determine them, as with a singular covariance,
    // and the report's closing note refers to this dash. A finite 0.0123456 prints as 0.01235.
    if (!std::isfinite(value)) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

// Joins the paths with a comma and a space, unescaped. formatText passes the result through
// printable before showing it, while the best model's text receives it as it is.
std::string dataFiles(const FitOptions &options) {
    std::string files;
    for (const std::string &path : options.data)
        files += (files.empty() ? "" : ", ") + path;
    return files;
}

// Borrows everything it shows: the options, the selection and the fit result must outlive it. A
// null bootstrap means none was asked for, and the bootstrap parts of the report are then left
// out.
struct Report {
    const FitOptions &options;
    const fit::SelectedData &selected;
    const fit::FitResult &result;
    const fit::BootstrapResult *bootstrap = nullptr;
};

// The bootstrap's spread beside the covariance errors, and its largest
// correlations.
std::string formatBootstrap(const fit::FitResult &r, const fit::BootstrapResult &b,
                            const std::string &by, std::size_t width) {
    // The unit drawn follows the same three cases as the choice in runFit: "row" and "file" are
    // named, and any other text counts as time stamps. The two must be changed together, or the
    // report would name a different grouping from the one used.
    std::string out =
        "\nbootstrap    " + std::to_string(b.samples) + " fits of the data drawn by " + by + " (" +
        std::to_string(b.groups) + " " +
        (by == "row"    ? "points"
         : by == "file" ? "files"
                        : "time stamps") +
        ")" + (b.failed ? ", " + std::to_string(b.failed) + " did not converge" : "") + "\n";
    // The header and the rows share one layout of widths, with the first column as wide as the
    // longest parameter name, so a change to one format string needs the same change in the other.
    char row[256];
    std::snprintf(row, sizeof row, "%-*s  %14s  %12s  %12s  %14s  %14s  %14s\n",
                  static_cast<int>(width), "parameter", "mean", "std", "error", "16%", "50%",
                  "84%");
    out += row;
    // The bootstrap's parameters count the free ones alone, while r.parameters also holds the
    // fixed ones; freeParameters maps between them. With freeParameters {0, 2}, j = 1 is the
    // spread of r.parameters[2], not of r.parameters[1].
    for (std::size_t j = 0; j < b.parameters.size(); ++j) {
        const fit::Spread &s = b.parameters[j];
        const fit::ParameterResult &p = r.parameters[r.freeParameters[j]];
        std::snprintf(row, sizeof row, "%-*s  %14s  %12s  %12s  %14s  %14s  %14s\n",
                      static_cast<int>(width), p.name.c_str(), formatNumber(s.mean).c_str(),
                      errorText(s.standardDeviation).c_str(), errorText(p.error).c_str(),
                      formatNumber(s.p16).c_str(), formatNumber(s.p50).c_str(),
                      formatNumber(s.p84).c_str());
        out += row;
    }
    std::vector<fit::Correlation> largest;
    // Takes the pairs above the diagonal, since the matrix is symmetric and its diagonal says
    // nothing: three free parameters give the pairs 0-1, 0-2 and 1-2. Values that are not finite
    // are dropped here because a NaN would break the ordering the sort below relies on.
    for (std::size_t a = 0; a < b.correlation.size(); ++a)
        for (std::size_t c = a + 1; c < b.correlation.size(); ++c)
            if (std::isfinite(b.correlation[a][c]))
                largest.push_back({r.freeParameters[a], r.freeParameters[c], b.correlation[a][c]});
    // Ordered by magnitude, so -0.9 comes before +0.5; the sign is still printed. Equal magnitudes
    // keep the parameters' order, which keeps the report the same from run to run.
    std::stable_sort(largest.begin(), largest.end(), [](const auto &x, const auto &y) {
        return std::fabs(x.value) > std::fabs(y.value);
    });
    if (!largest.empty()) out += "largest bootstrap correlations\n";
    for (std::size_t k = 0; k < largest.size() && k < correlationsShown; ++k) {
        std::snprintf(row, sizeof row, "  %-*s  %-*s  %+.3f\n", static_cast<int>(width),
                      r.parameters[largest[k].first].name.c_str(), static_cast<int>(width),
                      r.parameters[largest[k].second].name.c_str(), largest[k].value);
        out += row;
    }
    return out;
}

// Separation, position angle and flux ratio of every offset component.
std::string formatDerived(const fit::FitResult &r, const fit::BootstrapResult *b) {
    // With no offset component there is nothing to compare with the first source, and the empty
    // string makes the whole section disappear, heading included.
    const std::vector<fit::Offset> offsets = fit::offsetsOf(r);
    if (offsets.empty()) return {};
    std::string out = "\nrelative to source[1]   separation (mas)        PA (deg E of N)   "
                      "     flux ratio (dmag)\n";
    for (std::size_t o = 0; o < offsets.size(); ++o) {
        const fit::Offset &f = offsets[o];
        char row[256];
        // The component index counts from 0 and the label from 1, so index 1 prints as source[2].
        // The last figure is the flux ratio in magnitudes: a ratio of 0.01 gives -2.5 *
        // log10(0.01) = 5, a component five magnitudes fainter than the first.
        std::snprintf(row, sizeof row,
                      "  source[%d]%12s  %10s +- %-9s  %10s +- %-9s  %9s +- %-9s (%.3g)\n",
                      f.component + 1, "", formatNumber(f.value[0]).c_str(),
                      errorText(f.error[0]).c_str(), formatNumber(f.value[1]).c_str(),
                      errorText(f.error[1]).c_str(), formatNumber(f.value[2]).c_str(),
                      errorText(f.error[2]).c_str(), -2.5 * std::log10(f.value[2]));
        out += row;
        // The bootstrap's offsets are matched to the fit's by position, so both lists must keep
        // the same component order. The size test leaves out the bootstrap line for an offset it
        // has no spread for.
        if (b && o < b->offsets.size()) {
            const auto &s = b->offsets[o];
            std::snprintf(
                row, sizeof row, "  %-19s  %10s +- %-9s  %10s +- %-9s  %9s +- %-9s\n",
                "  bootstrap", formatNumber(s[0].mean).c_str(),
                errorText(s[0].standardDeviation).c_str(), formatNumber(s[1].mean).c_str(),
                errorText(s[1].standardDeviation).c_str(), formatNumber(s[2].mean).c_str(),
                errorText(s[2].standardDeviation).c_str());
            out += row;
        }
    }
    return out;
}

// Builds the whole report before anything is printed: labelled lines about the data and the solver
// first, then the parameter table, the notes on its errors, the correlations, the bootstrap and
// the derived quantities.
std::string formatText(const Report &report) {
    const fit::FitResult &r = report.result;
    const fit::SelectedData &s = report.selected;
    std::string out;
    // Appends to the same string as the tables below, so the order of the calls is the order of
    // the report.
    const auto line = [&](const char *label, const std::string &text) {
        appendReportLine(out, label, text);
    };
    std::string instruments;
    for (const std::string &name : s.instruments)
        instruments += (instruments.empty() ? "" : ", ") + printable(name);
    line("data", printable(dataFiles(report.options)) + " (target " +
                     (s.targetName.empty() ? std::to_string(s.targetId) : quoteText(s.targetName)) +
                     ", " + (s.instruments.size() == 1 ? "instrument " : "instruments ") +
                     instruments + ")");
    std::string points, leftOut;
    for (int o = 0; o < fit::observableCount; ++o) {
        // Observables without a fitted point are not listed, and those with points left out are
        // gathered apart. An observable whose points were all left out thus still shows up, in the
        // parentheses.
        if (r.pointsPer[o] > 0)
            points += (points.empty() ? "" : ", ") + std::string(fit::observableNames[o]) + " " +
                      std::to_string(r.pointsPer[o]);
        if (s.leftOut[o] > 0)
            leftOut += (leftOut.empty() ? "" : ", ") + std::string(fit::observableNames[o]) + " " +
                       std::to_string(s.leftOut[o]);
    }
    if (!leftOut.empty()) points += " (left out, flagged, null or out of range: " + leftOut + ")";
    line("points", points);
    // With a single file these counts would repeat the line above. The empty label keeps the file
    // lines in the text column under "points".
    if (s.files.size() > 1)
        for (const fit::FilePoints &f : s.files) {
            std::string counts;
            for (int o = 0; o < fit::observableCount; ++o)
                if (f.points[o] > 0)
                    counts += (counts.empty() ? "" : ", ") + std::string(fit::observableNames[o]) +
                              " " + std::to_string(f.points[o]);
            line("", printable(f.path) + ": " + counts);
        }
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
    if (r.smearing == fit::Smearing::band)
        line("smearing", "band: each channel's model averaged over its EFF_BAND");
    // The number of free parameters is recovered from the degrees of freedom: 120 points with 115
    // degrees of freedom give 5.
    line("chi2", number(r.chi2) + " for " + std::to_string(r.points) + " points and " +
                     std::to_string(r.points - r.degreesOfFreedom) + " free parameters");
    line("reduced chi2", number(r.reducedChi2));
    out += "\n";

    // Starts at 9, the length of the heading "parameter", so that the heading fits even when the
    // names are shorter. The same width is handed to the bootstrap table to line it up.
    std::size_t width = 9;
    for (const fit::ParameterResult &p : r.parameters)
        width = std::max(width, p.name.size());
    char row[256];
    std::snprintf(row, sizeof row, "%-*s  %16s  %14s  %14s\n", static_cast<int>(width), "parameter",
                  "value", "error", "scaled error");
    out += row;
    for (const fit::ParameterResult &p : r.parameters) {
        // A fixed parameter has no error of its own: the word "fixed" takes the error column and
        // the scaled column stays empty. A free one that ended on its limit is marked, since its
        // error is then to be read with care.
        if (p.free)
            std::snprintf(row, sizeof row, "%-*s  %16s  %14s  %14s%s\n", static_cast<int>(width),
                          p.name.c_str(), formatNumber(p.value).c_str(), errorText(p.error).c_str(),
                          errorText(p.scaledError).c_str(), p.atBound ? "  at its bound" : "");
        else
            std::snprintf(row, sizeof row, "%-*s  %16s  %14s\n", static_cast<int>(width),
                          p.name.c_str(), formatNumber(p.value).c_str(), "fixed");
        out += row;
    }
    // A reduced chi2 of 4 doubles the errors, as the factor is sqrt(4) = 2. When it is not finite,
    // the factor prints as a dash like the errors do.
    out += "Errors are 1 sigma from the covariance of the fit, from the data's error bars;\n"
           "the scaled error multiplies them by sqrt(reduced chi2) = " +
           errorText(std::sqrt(r.reducedChi2)) + ".\n";
    if (r.covarianceSingular)
        out += "The covariance is singular: the data do not constrain every free parameter "
               "(errors shown as -).\n";
    // Printed in the order the fit gives them. Unlike the bootstrap's, they are not sorted here,
    // so the heading relies on that order.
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
    if (report.bootstrap)
        out += formatBootstrap(r, *report.bootstrap, report.options.bootstrapBy, width);
    out += formatDerived(r, report.bootstrap);
    return out;
}

// Once the points are selected, they hold all the fit needs of the file's
// values; --simulate needs only its coverage (rows, stations, times,
// wavelengths). The values, errors and flags go, so that the fit does not
// hold the data twice.
void releaseChannelValues(oifits::OiFits &file) {
    // Swapping with an empty temporary gives the memory back, where clear() would keep the
    // capacity and the data would still be held during the fit. The flags are swapped separately
    // below because they are bytes, not doubles.
    const auto release = [](std::vector<double> &column) { std::vector<double>().swap(column); };
    for (oifits::Vis &t : file.vis) {
        for (auto *column : {&t.visAmp, &t.visAmpErr, &t.visPhi, &t.visPhiErr, &t.rVis, &t.rVisErr,
                             &t.iVis, &t.iVisErr})
            release(*column);
        std::vector<std::uint8_t>().swap(t.flag);
    }
    for (oifits::Vis2 &t : file.vis2) {
        release(t.vis2Data);
        release(t.vis2Err);
        std::vector<std::uint8_t>().swap(t.flag);
    }
    for (oifits::T3 &t : file.t3) {
        for (auto *column : {&t.t3Amp, &t.t3AmpErr, &t.t3Phi, &t.t3PhiErr})
            release(*column);
        std::vector<std::uint8_t>().swap(t.flag);
    }
}

// The fitted model simulated without noise on the coverage of the data
// file: its OI_VIS2 rows of one instrument, with the channels as the file
// gives them, as `mirvo simulate --like` takes them with --adf.
int simulateBest(const FitOptions &options, const oifits::OiFits &file,
                 const fit::FitResult &result) {
    // Built in memory instead of parsed from a file; the path is the model's, the file these
    // sources derive from.
    Observation observation;
    observation.path = options.model;
    observation.instrument = noiseFreeInstrument;
    // The fit's visibility is normalised by the sum of the fluxes, a
    // simulation's is not: the fluxes go in divided by their sum.
    double total = 0;
    for (const fit::Component &c : result.best.components)
        total += c.parameters[2].value;
    // Written as a negated comparison so that a NaN total is refused along with zero and negative
    // ones, before the division below.
    if (!(total > 0)) return fail("option --simulate: the best model's fluxes add up to 0");
    for (const fit::Component &c : result.best.components) {
        Component component;
        component.kind = findComponentKind(c.kind);
        // The fit keeps a component's parameters in a fixed order: x, y and flux at 0 to 2, the
        // three shape values at 3 to 5, and the terms of the laws from model::maxParameters on.
        // Changing that order on the fit's side means changing these indices.
        component.x = c.parameters[0].value;
        component.y = c.parameters[1].value;
        // Fluxes of 1 and 0.25 add up to 1.25 and go in as 0.8 and 0.2, which keeps their ratio.
        component.flux = c.parameters[2].value / total;
        for (int k = 0; k < 3; ++k)
            component.shape[k] = c.parameters[3 + k].value;
        component.laws = c.laws;
        for (std::size_t k = 0; k < component.lawTerms.size(); ++k)
            component.lawTerms[k] = c.parameters[model::maxParameters + k].value;
        observation.source.push_back(component);
    }
    // The model simulated as it was fitted.
    if (result.smearing == fit::Smearing::band) observation.smearing = Smearing::band;
    // Carries over the target and instrument choices of the fit, so that the coverage comes from
    // the same part of the file. Options that were not given stay unset.
    LikeOptions like;
    like.targetId = options.targetId;
    if (!options.target.empty()) like.target = options.target;
    if (!options.insname.empty()) like.insname = options.insname;
    // Through the conversion, as a UV table: its errors are the model's
    // without noise, one sigma for V^2 and propagated for the closures, where
    // a copy of the file's structure would carry the file's own.
    Result<Coverage> coverage = coverageOf(file, like);
    if (!coverage) return fail("option --simulate: " + coverage.message());
    setLibraryPrinting(false);
    const RunResult run = simulateLikeToFile(std::move(observation), *coverage, options.simulate);
    // A failed conversion keeps its own exit status; other failures count as bad input, as
    // elsewhere in this command.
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

// Returns exitBadInput when an option, the model, the data, the fit or bootstrap itself, or a
// write fails, and exitConversionFailed when the fit ran but did not converge or the simulation's
// conversion failed.
int runFit(const FitOptions &options) {
    // A named local, so that it lives until the function returns and covers the fit as well as the
    // writing.
    const InterruptCleanup cleanup({options.json, options.output, options.simulate});
    fit::Selection selection;
    Result<std::array<bool, fit::observableCount>> use = parseObservables(options.use);
    if (!use) return fail("option --use: " + use.message());
    selection.use = *use;
    selection.insname = options.insname;
    selection.target = options.target;
    selection.correlations = options.correlations != "off";
    if (options.targetId) {
        if (*options.targetId < 0) return fail("option --target-id must not be negative");
        selection.targetId = *options.targetId;
    }
    if (!options.wavelength.empty()) {
        // The comparisons are negated so that NaN fails them. Testing the upper limit for infinity
        // is enough, because the lower one cannot exceed it. Valid limits go from micrometres to
        // metres: 1.5,1.8 becomes 1.5e-6 and 1.8e-6.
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
    // None may be an input, nor another output: each would destroy the other.
    std::vector<std::string> taken = options.data;
    taken.push_back(options.model);
    // Accepted outputs join the list in turn, so the second is compared with the first and the
    // third with both, besides the data files and the model.
    for (const std::string *path : {&options.json, &options.output, &options.simulate}) {
        if (path->empty()) continue;
        const Status apart = checkOutputApart(*path, taken);
        if (!apart) return fail(apart.message());
        taken.push_back(*path);
    }
    // Both stay null when their option is absent, and the tests near the end use that to decide
    // what to write. They are created here but receive their text after the fit.
    std::unique_ptr<StagedOutput> json, best;
    for (auto [path, staged] : {std::pair{&options.json, &json}, {&options.output, &best}}) {
        if (path->empty()) continue;
        Result<std::unique_ptr<StagedOutput>> created = StagedOutput::create(*path);
        if (!created) return fail(created.message());
        *staged = std::move(*created);
    }
    if (!options.simulate.empty()) {
        if (options.data.size() > 1)
            return fail("option --simulate takes the coverage of one data file; fit one file, "
                        "or leave out --simulate");
        // Created just to learn whether the path can be written, and dropped at the end of this
        // block; simulateLikeToFile is given the path itself later.
        Result<std::unique_ptr<StagedOutput>> writable = StagedOutput::create(options.simulate);
        if (!writable) return fail(writable.message());
    }

    // Bootstraps draw the points of one time stamp together.
    selection.times = options.bootstrap > 0;
    // --simulate needs the file's coverage after the fit: it is read whole
    // and keeps its rows. Otherwise the points are selected as the files
    // are read, a block of rows at a time.
    std::vector<oifits::OiFits> files;
    fit::SelectionOutcome selected;
    if (options.simulate.empty()) {
        selected = fit::selectData(options.data, selection);
    } else {
        // Sized once before the loop because `given` keeps pointers to the elements: growing the
        // vector while reading would move them and leave those pointers dangling.
        files.resize(options.data.size());
        std::vector<const oifits::OiFits *> given;
        for (std::size_t k = 0; k < options.data.size(); ++k) {
            Result<oifits::OiFits> loaded = oifits::read(options.data[k]);
            if (!loaded) return fail(loaded.message());
            files[k] = std::move(*loaded);
            given.push_back(&files[k]);
        }
        selected = fit::selectData(given, selection);
    }
    if (!selected.selected) return fail(selected.error.message);
    // Has to follow the selection, which reads these values. Without --simulate the vector is
    // empty and nothing happens.
    for (oifits::OiFits &file : files)
        releaseChannelValues(file);

    fit::Options fitOptions;
    // A thread count of zero or less means the default. The bootstrap reuses the number settled
    // here.
    fitOptions.threads = options.threads > 0 ? options.threads : defaultThreads();
    fitOptions.maxIterations = options.maxIterations;
    fitOptions.smearing = options.smearing == "band" ? fit::Smearing::band : fit::Smearing::none;
    fit::FitOutcome outcome = fit::fitModel(selected.selected->data, *model, fitOptions);
    if (!outcome.result) return fail(options.model + ": " + outcome.error.message);
    const fit::FitResult &result = *outcome.result;

    FitExtras extras;
    // Declared outside the block below because extras and the report keep a pointer to its value
    // until the end of the function.
    std::optional<fit::BootstrapResult> bootstrapped;
    if (options.bootstrap > 0) {
        const fit::ResampleBy by = options.bootstrapBy == "row"    ? fit::ResampleBy::row
                                   : options.bootstrapBy == "file" ? fit::ResampleBy::file
                                                                   : fit::ResampleBy::time;
        // Uses the iteration limit and smearing of the main fit, so that the spread describes the
        // same fit as the covariance errors printed beside it.
        fit::BootstrapOptions bootstrapOptions;
        bootstrapOptions.samples = options.bootstrap;
        bootstrapOptions.seed = options.seed;
        bootstrapOptions.threads = fitOptions.threads;
        bootstrapOptions.maxIterations = options.maxIterations;
        bootstrapOptions.smearing = fitOptions.smearing;
        fit::BootstrapOutcome b =
            fit::bootstrap(selected.selected->data, fit::groupsOf({&*selected.selected}, by),
                           *model, result, bootstrapOptions);
        // Comes before any printing, so a bootstrap that fails ends the command without a report
        // or a JSON file, although the main fit succeeded.
        if (!b.result) return fail("option --bootstrap: " + b.error.message);
        bootstrapped = std::move(b.result);
        extras.bootstrap = &*bootstrapped;
        extras.bootstrapBy = options.bootstrapBy;
        extras.bootstrapSeed = options.seed;
    }
    extras.warnings = fitWarnings(selected.selected->data, *model, result);

    Report report{options, *selected.selected, result};
    report.bootstrap = extras.bootstrap;
    // Flushed before the warnings go to standard error, so that they follow the report when both
    // streams reach the same terminal.
    std::fputs(formatText(report).c_str(), stdout);
    std::fflush(stdout);
    for (const std::string &warning : extras.warnings)
        std::fprintf(stderr, "warning: %s\n", warning.c_str());
    std::fflush(stderr);
    if (json) {
        // Names and paths come from files and need not be UTF-8: a byte
        // that is not becomes U+FFFD instead of ending the program.
        const std::string text =
            fitReport(*selected.selected, result, options.data, options.model, extras)
                .dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
            "\n";
        // Written before the test for convergence, so a fit that did not converge still leaves its
        // JSON.
        const Status written = json->commitText(text);
        if (!written) return fail(written.message());
    }
    // The best values of a fit that did not converge are no result: they
    // are not written as a model or simulated (the JSON says why).
    if (!result.converged) {
        // Names the requested files that will not appear: with both options given it reads
        // "best.toml and sim.fits not written", and with neither the clause is dropped.
        std::string skipped;
        for (const std::string *path : {&options.output, &options.simulate})
            if (!path->empty()) skipped += (skipped.empty() ? "" : " and ") + *path;
        reportError("the fit did not converge: " + result.solverReason +
                    (skipped.empty() ? "" : "; " + skipped + " not written"));
        return exitConversionFailed;
    }
    if (best) {
        const Status written =
            best->commitText(formatBestModel(result, dataFiles(options), options.model));
        if (!written) return fail(written.message());
    }
    if (!options.simulate.empty()) {
        // The check on --simulate has already refused several data files, so the first one is the
        // file that was fitted. Its values are gone by now, but its rows and wavelengths remain.
        const int status = simulateBest(options, files.front(), result);
        if (status != exitSuccess) return status;
    }
    return exitSuccess;
}

} // namespace mirvo::cli
