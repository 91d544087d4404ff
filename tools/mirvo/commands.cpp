/*
 * Carries out the program's subcommands: each run function takes its parsed options, works through
 * the application core and returns the exit code. Simulate and convert first build an Observation,
 * let command-line options override it, check that it is complete, and then hand the run to
 * withProgress, whose result finish turns into a report and an exit code. A simulation modelled on
 * an existing file branches off to runSimulateLike. The new and adf commands fill temporary files
 * through StagedOutput and commit them only after the writing succeeded, while info only reads and
 * prints.
 */
#include "commands.h"

#include "app/adf.h"
#include "app/angles.h"
#include "app/interrupts.h"
#include "app/library_call.h"
#include "app/like.h"
#include "app/observation.h"
#include "app/output.h"
#include "app/run.h"
#include "app/template.h"
#include "app/text.h"
#include "app/units.h"
#include "app/uvtable.h"
#include "library_lines.h"
#include "oifits_info.h"
#include "progress.h"

#include <mirvo/conversion.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace mirvo::cli {

// The program is a face of the application core and uses its names as
// they are.
using namespace mirvo::app;
namespace {

// Reports the message and yields the exit code in one expression, so a command can leave with
// return fail(...). It stands for bad input; a failed conversion gets its own code in finish.
int fail(const std::string &message) {
    reportError(message);
    return exitBadInput;
}

// The noise line: off, or the instrument and whether the values themselves
// were perturbed or only given their errors.
std::string describeNoise(const RunReport &r) {
    if (!r.noise) return "none";
    return "instrument " + r.instrument +
           (r.perturbed ? ", values perturbed by their errors"
                        : ", errors only, values not perturbed");
}

// The report of a finished run, the same lines for both commands.
void printReport(const RunReport &r) {
    std::string stations = std::to_string(r.stationCount);
    // The names follow the count only when the report carries them, as in "3 (A B C)".
    if (!r.stations.empty()) {
        stations += " (";
        for (std::size_t k = 0; k < r.stations.size(); ++k)
            stations += (k ? " " : "") + r.stations[k];
        stations += ")";
    }
    std::printf("stations     %s\n", stations.c_str());
    std::printf("baselines    %d\n", r.baselines);
    std::printf("time groups  %d\n", r.timeGroups);
    if (r.channels == 1)
        std::printf("channels     1 (%.6g um)\n", r.firstWavelength);
    else
        std::printf("channels     %d (%.6g to %.6g um)\n", r.channels, r.firstWavelength,
                    r.lastWavelength);
    std::printf("rows         %d\n", r.rows);
    std::printf("closures     %d\n", r.closures);
    if (r.altitudes)
        std::printf("altitude     %.1f to %.1f deg\n", r.altitudes->first, r.altitudes->second);
    // The strings built in the arguments live until the whole printf call has ended, so their
    // c_str() pointers are valid while it prints. The second part appears only for a run with
    // noise whose noise time is set apart from the integration time.
    std::printf(
        "integration  %s s per row%s\n", formatNumber(r.integrationTime).c_str(),
        r.noise && r.noiseTimeApart
            ? (", errors for " + formatNumber(r.noiseTime) + " s (noise.totalobstime)").c_str()
            : "");
    // The table is the run's one large allocation: worth knowing when it
    // comes near the machine's memory.
    if (r.tableBytes > 1000000000.0)
        std::printf("uv table     %.2f GB in memory\n", r.tableBytes / 1e9);
    std::printf("noise        %s\n", describeNoise(r).c_str());
    if (!r.coverage.empty()) std::printf("coverage     from %s\n", r.coverage.c_str());
    std::printf("written      %s (OIFITS %d)\n", r.output.c_str(), r.oifitsVersion);
    // Standard output is usually buffered when redirected; flushing here keeps the report in order
    // with messages sent to standard error afterwards.
    std::fflush(stdout);
}

// Runs the conversion with the progress bar on standard error, cleared
// before the report is printed, and with -v the library's lines labelled.
template <class Run> RunResult withProgress(bool quiet, bool verbose, Run run) {
    setLibraryPrinting(verbose);
    const LabelledLibraryLines labels(verbose);
    ProgressBar bar(stderr, ProgressBar::showOnStandardError(quiet));
    // The library is handed the address of a local object, so the function must be unset again
    // before bar goes out of scope; a later call would reach a dead object.
    mirvoSetProgressFunction(ProgressBar::report, &bar);
    // The result is held in a variable so that the progress function can be unset between the run
    // and the return. The bar and the labels are destroyed on return, before finish prints
    // anything.
    RunResult result = run();
    mirvoSetProgressFunction(nullptr, nullptr);
    return result;
}

// Takes the result after withProgress has returned. Without a report the run failed, and
// run.failure chooses the code: exitConversionFailed for a conversion, exitBadInput for anything
// else. Warnings do not change the exit code.
int finish(const RunResult &run) {
    if (!run.report) {
        reportError(run.report.message());
        return run.failure == RunFailure::conversion ? exitConversionFailed : exitBadInput;
    }
    for (const std::string &warning : run.report->warnings)
        reportError("warning: " + warning);
    printReport(*run.report);
    return exitSuccess;
}

// Needs options.like to be set, since it is dereferenced untested; runSimulate calls this only in
// that case. obs is taken by value because whichever branch runs moves it on into the simulation.
int runSimulateLike(const SimulateOptions &options, Observation obs) {
    const std::string &like = *options.like;
    const Status complete = requireForLike(obs, like);
    if (!complete) return fail(complete.message());
    Result<oifits::OiFits> read = oifits::read(like);
    if (!read) return fail(read.message());
    // file refers into read, so read has to stay in scope while the structure or the coverage is
    // worked out from it.
    const oifits::OiFits &file = *read;
    LikeOptions choice;
    choice.fromVis = options.from == "vis";
    choice.targetId = options.targetId;
    choice.target = options.target;
    choice.insnames = options.insnames;
    // Either --from vis or --adf leads past this branch to the single-table route below. Only here
    // may several instruments be chosen, or the errors be taken from the file.
    if (!choice.fromVis && !options.adf) {
        // The file's own structure: every instrument, array, row and
        // triangle it holds.
        Result<LikeStructure> structure = likeStructure(file, choice);
        if (!structure) return fail(structure.message());
        LikeErrors errors;
        errors.fromFile = options.errors == "like";
        errors.scale = options.errorScale;
        // The lambda captures by reference and moves obs away, so it may run only once and only
        // while this function is active; withProgress calls it once, before returning.
        return finish(withProgress(options.quiet, options.verbose, [&] {
            return simulateOnStructure(std::move(obs), *structure, errors, options.output);
        }));
    }
    // Rows of one table kind through the conversion, as a UV table.
    if (options.insnames.size() > 1)
        return fail("option --insname: with --from vis or --adf the rows come from one "
                    "instrument; give --insname once");
    if (options.errors == "like")
        return fail("option --errors like takes the file's own tables; leave out --from vis "
                    "and --adf");
    // At most one name can be left after the test above. With none given, choice.insname keeps its
    // default and coverageOf decides with that.
    if (!options.insnames.empty()) choice.insname = options.insnames.front();
    // Declared outside the if because choice.adf keeps a pointer to it, which must still be valid
    // when coverageOf is called.
    std::vector<Station> adf;
    if (options.adf) {
        Result<std::vector<Station>> stations = readStations(*options.adf);
        if (!stations) return fail(stations.message());
        adf = std::move(*stations);
        choice.adfPath = options.adf;
        choice.adf = &adf;
    }
    Result<Coverage> coverage = coverageOf(file, choice);
    if (!coverage) return fail(coverage.message());
    return finish(withProgress(options.quiet, options.verbose, [&] {
        return simulateLikeToFile(std::move(obs), *coverage, options.output);
    }));
}

} // namespace

int runSimulate(const SimulateOptions &options) {
    // Created before any other step and held to the end of the function, so that its lifetime
    // spans the whole run.
    const InterruptCleanup cleanup({options.output});
    Result<std::string> text = readWholeFile(options.observation);
    if (!text) return fail(text.message());
    Result<Observation> obs = parseObservation(*text, options.observation);
    if (!obs) return fail(obs.message());
    // Applied before the branch on options.like, so that both kinds of simulation get the version
    // from the command line. The value is narrowed to int only after the check has passed.
    if (options.oifits) {
        const Status version = checkOifitsVersion(*options.oifits);
        if (!version) return fail("option --oifits " + version.message());
        obs->oifitsVersion = static_cast<int>(*options.oifits);
    }
    // The two routes have different needs, so each checks completeness with its own function:
    // requireForLike there, requireForSimulate here.
    if (options.like) return runSimulateLike(options, std::move(*obs));
    const Status complete = requireForSimulate(*obs);
    if (!complete) return fail(complete.message());

    return finish(withProgress(options.quiet, options.verbose,
                               [&] { return simulateToFile(*obs, options.output); }));
}

int runConvert(const ConvertOptions &options) {
    const InterruptCleanup cleanup({options.output});
    Observation obs;
    // The configuration file is optional. Without one, obs starts from its defaults and the
    // options have to supply the rest.
    if (!options.config.empty()) {
        Result<std::string> text = readWholeFile(options.config);
        if (!text) return fail(text.message());
        Result<Observation> parsed = parseObservation(*text, options.config);
        if (!parsed) return fail(parsed.message());
        obs = std::move(*parsed);
    }

    // Options given on the command line win over the file.
    const auto check = [](const std::string &option, const Status &status) {
        // A lambda cannot return from runConvert, so it reports the problem and hands back a bool;
        // the caller then returns exitBadInput itself.
        if (!status) reportError("option " + option + " " + status.message());
        return status.ok();
    };
    if (options.adf) obs.adfPath = *options.adf;
    if (options.arrayName) {
        if (!check("--array-name", checkArrayName(*options.arrayName))) return exitBadInput;
        obs.arrayName = *options.arrayName;
    }
    // Both options end up in obs.arrayCenter, so with both given the site would silently replace
    // the centre.
    if (!options.arrayCenter.empty() && !options.site.empty())
        return fail("options --array-center and --site both place the array; give one");
    if (!options.arrayCenter.empty()) {
        // The count is tested before the elements are used, as operator[] does not check its
        // index.
        if (options.arrayCenter.size() != 3)
            return fail("option --array-center needs three numbers X,Y,Z in metres");
        const std::array<double, 3> xyz = {options.arrayCenter[0], options.arrayCenter[1],
                                           options.arrayCenter[2]};
        const Status centre = checkArrayCentre(xyz);
        if (!centre)
            return fail("option --array-center " + centre.message() +
                        "; for a latitude, longitude and altitude give --site LAT,LON,ALT");
        obs.arrayCenter = xyz;
    }
    if (!options.site.empty()) {
        if (options.site.size() != 3)
            return fail("option --site needs LAT,LON,ALT: degrees, degrees east, metres");
        // A latitude has the same form and range as a declination, so it shares the parser: "-24
        // 30 0" gives -24.5, and anything beyond 90 degrees either way is refused.
        Result<double> lat = parseDeclination(options.site[0]);
        if (!lat) return fail("option --site: latitude: " + lat.message());
        Result<double> lon = parseQuantity(options.site[1], Dimension::angle);
        if (!lon) return fail("option --site: longitude " + lon.message());
        Result<double> alt = parseQuantity(options.site[2], Dimension::length);
        if (!alt) return fail("option --site: altitude " + alt.message());
        const Site site{*lat, *lon, *alt};
        if (!check("--site", checkSite(site))) return exitBadInput;
        // The site is converted to geocentric X Y Z, so the rest of the run sees one form of
        // position whichever option was given.
        obs.arrayCenter = geocentricOf(site);
    }
    if (options.target) {
        if (!check("--target", checkTargetName(*options.target))) return exitBadInput;
        obs.targetName = *options.target;
    }
    if (options.ra) {
        Result<double> ra = parseRightAscension(*options.ra);
        if (!ra) return fail("option --ra: " + ra.message());
        obs.raDegrees = *ra;
    }
    if (options.dec) {
        Result<double> dec = parseDeclination(*options.dec);
        if (!dec) return fail("option --dec: " + dec.message());
        obs.decDegrees = *dec;
    }
    if (options.equinox) {
        if (!check("--equinox", checkEquinox(*options.equinox))) return exitBadInput;
        obs.equinox = *options.equinox;
    }
    if (options.refChannel) obs.refChannel = *options.refChannel;
    if (options.refWavelength) {
        // Text and value are judged separately: parseQuantity reads the number and its unit, then
        // checkWavelength tests the result. obs is changed only when both succeed.
        Result<double> w = parseQuantity(*options.refWavelength, Dimension::wavelength);
        if (!w) return fail("option --ref-wavelength " + w.message());
        if (!check("--ref-wavelength", checkWavelength(*w))) return exitBadInput;
        obs.refWavelength = *w;
    }
    if (options.step) {
        Result<double> w = parseQuantity(*options.step, Dimension::wavelength);
        if (!w) return fail("option --step " + w.message());
        obs.wavelengthStep = *w;
    }
    if (options.instrument) {
        if (!check("--instrument", checkInstrumentName(*options.instrument))) return exitBadInput;
        obs.instrument = *options.instrument;
    }
    // Must come after the file and the option have been applied, as it fills the gap only when
    // neither named an instrument.
    if (!obs.instrument) obs.instrument = app::noiseFreeInstrument;
    if (options.integrationTime) {
        Result<double> t = parseQuantity(*options.integrationTime, Dimension::duration);
        if (!t) return fail("option --integration-time " + t.message());
        if (!check("--integration-time", checkIntegrationTime(*t))) return exitBadInput;
        obs.integrationTime = *t;
    }
    if (options.oifits) {
        const Status version = checkOifitsVersion(*options.oifits);
        if (!version) return fail("option --oifits " + version.message());
        obs.oifitsVersion = static_cast<int>(*options.oifits);
    }
    if (options.seed) {
        // The range is tested before the cast because unsigned arithmetic wraps: with a 32-bit
        // unsigned, -1 would become 4294967295 and 4294967296 would become 0, each a valid seed
        // the user did not ask for.
        if (*options.seed < 0 || *options.seed > 4294967295LL)
            return fail("option --seed must lie between 0 and 4294967295");
        obs.seed = static_cast<unsigned>(*options.seed);
    }
    // Completeness can be judged only now, after the file, the options and the default instrument
    // have been merged; a value missing from the file may have come from an option.
    const Status complete = requireForConvert(obs);
    if (!complete) return fail(complete.message());

    // Compares the output with both inputs before the table is read, so an output that clashes
    // with one is refused before anything is written. The configuration path is empty when none
    // was given.
    const Status apart = checkOutputApart(options.output, {options.table, options.config});
    if (!apart) return fail(apart.message());
    // A positive row length selects the binary reader; 0 or less means a text table.
    Result<UvTable> table = options.rowLength > 0
                                ? readBinaryUvTable(options.table, options.rowLength)
                                : readTextUvTable(options.table);
    if (!table) return fail(table.message());

    return finish(withProgress(options.quiet, options.verbose, [&] {
        return convertToFile(std::move(obs), *table, options.table, options.output);
    }));
}

int runNew(const NewOptions &options) {
    namespace fs = std::filesystem;
    const InterruptCleanup cleanup({options.observation});
    const fs::path observation(options.observation);
    fs::path adf = observation;
    // "night.toml" gets "night.adf" beside it. If the observation itself ends in .adf the two
    // paths would be equal, so the extension is appended instead: "night.adf" gives
    // "night.adf.adf".
    adf.replace_extension(".adf");
    if (adf == observation) adf += ".adf";
    for (const fs::path &p : {observation, adf}) {
        std::error_code error;
        // symlink_status does not follow links, so a link whose target is gone still counts as
        // existing. Only a definite not_found lets the command go on, and both paths are tested
        // before either file is staged.
        if (fs::symlink_status(p, error).type() != fs::file_type::not_found)
            return fail(p.string() + ": already exists; mirvo new writes new files only");
    }
    // Both files go under temporary names first, and into place together.
    Result<std::unique_ptr<StagedOutput>> stagedObs = StagedOutput::create(observation.string());
    if (!stagedObs) return fail(stagedObs.message());
    Result<std::unique_ptr<StagedOutput>> stagedAdf = StagedOutput::create(adf.string());
    if (!stagedAdf) return fail(stagedAdf.message());
    // The template gets bare file names without folders; both files are created in the same
    // folder, since only the extension differs.
    const std::string text = observationTemplate(observation.filename().string(),
                                                 adf.filename().string(), currentNoiseSettings());
    const std::string array = templateArray();
    const std::pair<StagedOutput *, const std::string *> files[] = {{stagedObs->get(), &text},
                                                                    {stagedAdf->get(), &array}};
    for (const auto &[staged, content] : files) {
        std::ofstream out(staged->temporaryPath(), std::ios::binary);
        out << *content;
        out.close();
        // Tested after close because buffered data may reach the disk only then, so a full disk
        // can show up this late. A failed open is caught here too, as the stream stays in a failed
        // state.
        if (!out) return fail(staged->path() + ": cannot write");
    }
    // Both files have been written completely before the first commit. The array goes first, so if
    // its commit fails the observation is not put in place without it.
    for (StagedOutput *staged : {stagedAdf->get(), stagedObs->get()}) {
        const Status moved = staged->commit();
        if (!moved) return fail(moved.message());
    }
    std::printf("wrote        %s (an observation of a binary star, every key explained)\n"
                "             %s (its four-station array)\n"
                "run it with  mirvo simulate %s -o %s\n",
                observation.string().c_str(), adf.string().c_str(), observation.string().c_str(),
                fs::path(observation).replace_extension(".fits").string().c_str());
    return exitSuccess;
}

int runInfo(const InfoOptions &options) {
    // Every file is summarised; one that cannot be read is reported and the
    // others still shown.
    int status = exitSuccess;
    for (std::size_t k = 0; k < options.files.size(); ++k) {
        const std::string &file = options.files[k];
        Result<OifitsSummary> summary = readOifitsSummary(file);
        if (!summary) {
            // A later success does not reset the status: with three files of which only the first
            // is unreadable, the other two are shown and the command still returns exitBadInput.
            status = fail(summary.message());
            continue;
        }
        if (k > 0) std::fputs("\n", stdout);
        std::fputs(formatOifitsSummary(*summary, file).c_str(), stdout);
        // Flushed after each file so that summaries and error messages keep the order of the files
        // when both streams go to the same place.
        std::fflush(stdout);
    }
    return status;
}

int runAdf(const AdfOptions &options) {
    const InterruptCleanup cleanup({options.output});
    // Done before the file is read, so that the source of the stations cannot be chosen as the
    // output.
    const Status apart = checkOutputApart(options.output, {options.file});
    if (!apart) return fail(apart.message());
    Result<oifits::OiFits> read = oifits::read(options.file);
    if (!read) return fail(read.message());
    const oifits::OiFits &file = *read;
    if (file.arrays.empty()) return fail(options.file + ": no OI_ARRAY table");
    const oifits::Array *array = nullptr;
    std::string names;
    for (const oifits::Array &a : file.arrays) {
        names += (names.empty() ? "" : ", ") + quoteText(a.name);
        // With --arrname the name must match exactly; without it an array is taken only if it is
        // the only one. The loop does not stop at a match, because names has to list every array
        // for the error message. array points into file and stays valid as long as read does.
        if (options.arrname ? a.name == *options.arrname : file.arrays.size() == 1) array = &a;
    }
    if (!array)
        return fail(options.file +
                    (options.arrname ? ": no OI_ARRAY named " + quoteText(*options.arrname)
                                     : std::string(": several OI_ARRAY tables")) +
                    " (it has " + names + "); choose one with --arrname");
    Result<std::string> text = arrayDescription(*array, options.file);
    if (!text) return fail(text.message());

    Result<std::unique_ptr<StagedOutput>> staged = StagedOutput::create(options.output);
    if (!staged) return fail(staged.message());
    {
        // The block ends the stream's life before the commit, so the temporary file is no longer
        // open when it is put in place.
        std::ofstream out((*staged)->temporaryPath(), std::ios::binary | std::ios::trunc);
        out << *text;
        out.close();
        if (!out) return fail(options.output + ": cannot write the Array Description File");
    }
    const Status moved = (*staged)->commit();
    if (!moved) return fail(moved.message());
    // The standard allows a centre of 0 where the site is not known; a
    // simulation then needs the site from the observation file.
    if (array->centre[0] == 0 && array->centre[1] == 0 && array->centre[2] == 0)
        reportError("warning: " + options.file + ": OI_ARRAY " + quoteText(array->name) +
                    " gives its centre as 0 0 0, no site; give the site in the observation file "
                    "as [array] site = { latitude, longitude, altitude }");
    std::printf("stations     %zu (", array->stations.size());
    // Each name is cut to four characters and trimmed, the width of the name field in the written
    // file: "STA01" is shown as "STA0".
    for (std::size_t k = 0; k < array->stations.size(); ++k)
        std::printf("%s%s", k ? " " : "", trim(array->stations[k].name.substr(0, 4)).c_str());
    std::printf(")\n");
    // Ten significant digits keep millimetres on coordinates of several thousand kilometres:
    // 1234567.891 is printed whole, where plain %g would give 1.23457e+06.
    std::printf("array        %s, centre %.10g %.10g %.10g m (give it as [array] center: an "
                "Array Description File holds only the stations)\n",
                array->name.c_str(), array->centre[0], array->centre[1], array->centre[2]);
    std::printf("written      %s\n", options.output.c_str());
    return exitSuccess;
}

} // namespace mirvo::cli
