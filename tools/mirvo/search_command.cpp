/*
 * Runs the companion search from checked options to printed report and output files. runSearch
 * turns the options into a selection, an optional primary model and staged outputs, then pools the
 * observables of the data files into one DataSet and hands that to fit::searchCompanion. The
 * single result feeds both the text on stdout, built by formatText, and the requested files.
 * Control runs straight down, and a step that fails returns through fail, so later steps can rely
 * on earlier ones having succeeded.
 */
#include "search_command.h"

#include "app/fit_model.h"
#include "app/fit_selection.h"
#include "app/output.h"
#include "app/search_report.h"
#include "app/text.h"
#include "app/threads.h"
#include "commands.h"
#include "read/oifits_read.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>

namespace mirvo::cli {

using namespace mirvo::app;
namespace {

// Significance at and above which the report calls the companion detected.
constexpr double detectedSigma = 5.0, hintSigma = 3.0;

// Returns the exit status so that a caller can report and leave in one statement; failed writes
// take this path too, with the same status as bad input.
int fail(const std::string &message) {
    reportError(message);
    return exitBadInput;
}

// A value that is not finite becomes "-", so an undefined error or magnitude still gives a
// readable line. With the default format 12.3456 becomes "12.35".
std::string number(double value, const char *format = "%.4g") {
    if (!std::isfinite(value)) return "-";
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Points are appended in file order, with no merging or removal of duplicates: a file given twice
// counts twice.
void appendData(fit::DataSet &into, const fit::DataSet &more) {
    into.vis2.insert(into.vis2.end(), more.vis2.begin(), more.vis2.end());
    into.visAmp.insert(into.visAmp.end(), more.visAmp.begin(), more.visAmp.end());
    into.t3Phi.insert(into.t3Phi.end(), more.t3Phi.begin(), more.t3Phi.end());
    into.t3Amp.insert(into.t3Amp.end(), more.t3Amp.begin(), more.t3Amp.end());
}

std::string formatText(const SearchOptions &options, const fit::DataSet &data,
                       const fit::SearchResult &r) {
    std::string out;
    const auto line = [&](const char *label, const std::string &text) {
        appendReportLine(out, label, text);
    };
    std::string files;
    for (const std::string &f : options.data)
        files += (files.empty() ? "" : ", ") + f;
    // Indexed together with fit::observableNames below, so the entries must keep the order of
    // those names, one for each observable.
    const std::size_t counts[] = {data.vis2.size(), data.visAmp.size(), data.t3Phi.size(),
                                  data.t3Amp.size()};
    std::string points;
    for (int o = 0; o < fit::observableCount; ++o)
        if (counts[o] > 0)
            points += (points.empty() ? "" : ", ") + std::string(fit::observableNames[o]) + " " +
                      std::to_string(counts[o]);
    line("data", files + " (" + points + ")");
    // runSearch has refused negative values, so an extent or step that is not above 0 is exactly
    // 0, meaning derived from the data.
    line("field", "radius " + number(r.extent) + " mas" +
                      (options.extent > 0 ? " (given" : " (lambda/B_min") + "; lambda/B_min " +
                      number(r.scale.widestFringe) + " mas, bandwidth smearing from " +
                      number(r.scale.smearingRadius) + " mas), step " + number(r.step) + " mas (" +
                      (options.step > 0 ? "given; " : "") +
                      "lambda/(4 B_max) = " + number(r.scale.step) + " mas), " +
                      std::to_string(r.positions) + " positions");
    std::string primary;
    // Fixed parameters are left out; if none is free, the line ends after the reduced chi2,
    // without the semicolon.
    for (const fit::ParameterResult &p : r.primary.parameters)
        if (p.free) primary += " " + p.name + " " + number(p.value) + " +- " + number(p.error);
    line("primary", "chi2 " + number(r.primary.chi2, "%.2f") + " (reduced " +
                        number(r.primary.reducedChi2) + ")" + (primary.empty() ? "" : ";") +
                        primary);
    // The values are read as separation, position angle and flux ratio, in that order. A flux
    // ratio of 0.01 gives dmag 5; a ratio of 0 or below has no finite magnitude and prints "-".
    const fit::Offset &c = r.companion;
    line("companion", "separation " + number(c.value[0]) + " +- " + number(c.error[0]) +
                          " mas, PA " + number(c.value[1]) + " +- " + number(c.error[1]) +
                          " deg, flux ratio " + number(c.value[2]) + " +- " + number(c.error[2]) +
                          " (dmag " + number(-2.5 * std::log10(c.value[2])) + ")");
    // The companion's parameters come last in the combined model, so x and y are found from the
    // end, however many the primary has. The index is unsigned: the model must have at least three
    // parameters.
    const std::size_t n = r.best.parameters.size();
    line("", "x " + number(r.best.parameters[n - 3].value) + " +- " +
                 number(r.best.parameters[n - 3].error) + ", y " +
                 number(r.best.parameters[n - 2].value) + " +- " +
                 number(r.best.parameters[n - 2].error) + " mas (east, north of the primary)");
    line("chi2", number(r.best.chi2, "%.2f") + " (reduced " + number(r.best.reducedChi2) + "), " +
                     number(r.deltaChi2, "%.2f") + " below the primary alone" +
                     (r.chi2Scale > 1 ? " (divided by the reduced chi2 " + number(r.chi2Scale) + ")"
                                      : std::string()));
    // The verdict compares the unrounded value: 4.96 prints as "5.0 sigma" but is still a hint. A
    // NaN fails both comparisons and reads as no detection.
    line("significance", number(r.significance, "%.1f") + " sigma, for the " +
                             std::to_string(r.candidates) + " places the search tried (" +
                             number(r.localSignificance, "%.1f") + " sigma at that place alone): " +
                             (r.significance >= detectedSigma ? "a detection"
                              : r.significance >= hintSigma   ? "a hint, not a detection"
                                                              : "no detection"));
    // The first curve fills the 3 sigma column and the second the 5 sigma one; both need an entry
    // for each radius.
    if (!r.limits.empty()) {
        out += "\ndetection limits: flux ratio (dmag) of a companion detected at\n";
        out += "  radius (mas)      3 sigma              5 sigma\n";
        for (std::size_t i = 0; i < r.radius.size(); ++i) {
            char row[128];
            const double l3 = r.limits[0].curve[i], l5 = r.limits[1].curve[i];
            std::snprintf(row, sizeof row, "  %10.3g   %9.3g (%5.2f)   %9.3g (%5.2f)\n",
                          r.radius[i], l3, -2.5 * std::log10(l3), l5, -2.5 * std::log10(l5));
            out += row;
        }
    }
    return out;
}

} // namespace

// Cheap checks come first: options, model and output paths are all settled before any data file is
// read.
int runSearch(const SearchOptions &options) {
    fit::Selection selection;
    Result<std::array<bool, fit::observableCount>> use = parseObservables(options.use);
    if (!use) return fail("option --use: " + use.message());
    selection.use = *use;
    selection.insname = options.insname;
    if (options.targetId) {
        if (*options.targetId < 0) return fail("option --target-id must not be negative");
        selection.targetId = *options.targetId;
    }
    // Zero passes, as it asks for the value from the data. The finiteness test is needed because
    // NaN is not less than 0.
    if (options.extent < 0 || options.step < 0 || !std::isfinite(options.extent) ||
        !std::isfinite(options.step))
        return fail("options --extent and --step take positive milliarcseconds");

    // Stays empty without a model file, since the default primary needs the scale of the data,
    // known only after loading.
    std::optional<fit::Model> primary;
    if (!options.model.empty()) {
        Result<std::string> text = readWholeFile(options.model);
        if (!text) return fail(text.message());
        Result<fit::Model> model = parseModelFile(*text, options.model);
        if (!model) return fail(model.message());
        primary = std::move(*model);
    }

    // Created before the search, so a path that cannot be opened fails before the long work. A
    // pointer left null means that output was not asked for.
    std::unique_ptr<StagedOutput> json, maps, best;
    for (auto [path, staged] :
         {std::pair{&options.json, &json}, {&options.maps, &maps}, {&options.output, &best}}) {
        if (path->empty()) continue;
        Result<std::unique_ptr<StagedOutput>> created = StagedOutput::create(*path);
        if (!created) return fail(created.message());
        *staged = std::move(*created);
    }

    fit::DataSet data;
    // The same selection applies to each file, and one file that fails to read or select ends the
    // run.
    for (const std::string &path : options.data) {
        Result<oifits::OiFits> file = oifits::read(path);
        if (!file) return fail(file.message());
        fit::SelectionOutcome selected = fit::selectData(*file, selection);
        if (!selected.selected) return fail(selected.error.message);
        appendData(data, selected.selected->data);
    }
    if (!primary) {
        const std::optional<fit::FieldScale> scale = fit::fieldScaleOf(data);
        if (!scale) return fail("the data have no baseline longer than 0: nothing to search");
        primary = fit::defaultPrimary(*scale);
    }

    fit::SearchOptions searchOptions;
    searchOptions.extent = options.extent;
    searchOptions.step = options.step;
    searchOptions.limits = options.limits;
    searchOptions.threads = options.threads > 0 ? options.threads : defaultThreads();
    searchOptions.maxIterations = options.maxIterations;
    const fit::SearchOutcome outcome = fit::searchCompanion(data, *primary, searchOptions);
    const std::string label = options.model.empty() ? "a uniform disk" : options.model;
    if (!outcome.result) return fail(label + ": " + outcome.error.message);
    const fit::SearchResult &result = *outcome.result;

    // The report is printed before any file is written, so a failed write does not lose it. Files
    // are committed one by one: if the maps fail, the JSON is already in place and the model is
    // not written.
    std::fputs(formatText(options, data, result).c_str(), stdout);
    std::fflush(stdout);
    if (json) {
        // Names and paths need not be UTF-8: a byte that is not becomes
        // U+FFFD instead of ending the program.
        const Status written =
            json->commitText(searchReport(result, options.data, label)
                                 .dump(1, ' ', false, nlohmann::json::error_handler_t::replace) +
                             "\n");
        if (!written) return fail(written.message());
    }
    if (maps) {
        // The maps are written to the temporary path first and committed only if that succeeded;
        // either failure ends in the same check.
        Status written = writeSearchMaps(result, maps->temporaryPath());
        if (written) written = maps->commit();
        if (!written) return fail(written.message());
    }
    if (best) {
        const Status written =
            best->commitText(formatBestModel(result.best, options.data.front(), label));
        if (!written) return fail(written.message());
    }
    return exitSuccess;
}

} // namespace mirvo::cli
