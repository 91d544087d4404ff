/*
 * Fits a model file's free parameters to the points selected from OIFITS files and hands Python
 * the report and the fitted components. Arguments and model text are checked first, then reading,
 * selection and fit run as one interruptible job under a LibraryCall, and an optional bootstrap
 * starts from that fit's result. Python objects are built only once the interpreter is locked
 * again. The selection, JSON and component helpers also stand alone behind bindings.h, and
 * refusals leave as a Failure.
 */
#include "bindings.h"
#include "call_guard.h"

#include "app/fit_model.h"
#include "app/fit_report.h"
#include "app/fit_selection.h"
#include "app/fit_warnings.h"
#include "app/threads.h"
#include "fit/bootstrap.h"
#include "fit/fit.h"
#include "model/kinds.h"
#include "read/oifits_read.h"

#include <algorithm>
#include <pybind11/stl.h>

namespace py = pybind11;

namespace mirvo::python {

// The fitted components as dicts of a model file's keys, for mirvo.Model.
py::list components(const fit::Model &model) {
    py::list out;
    for (const fit::Component &c : model.components) {
        const ComponentKind *kind = findComponentKind(c.kind);
        py::dict d;
        d["kind"] = kind ? kind->name : "point";
        for (int k = 0; k < fit::parameterCount(c.kind); ++k) {
            const char *key = kind ? parameterKey(*kind, k) : positionFluxKeys[k];
            // Slots 0 and 1, the position, carry no law. The laws start at slot 2, the flux, so
            // slot 2 reads laws[0] and slot 3 reads laws[1]. A slot without an active law is
            // written as a plain number, not a dict.
            const model::Law *law = k >= 2 ? &c.laws[k - 2] : nullptr;
            if (!law || !law->any()) {
                d[key] = c.parameters[k].value;
                continue;
            }
            // A value with its law, as a model file writes it.
            const auto term = [&](int t) { return c.parameters[model::lawSlot(k, t)].value; };
            py::dict entry;
            entry["value"] = c.parameters[k].value;
            if (law->power) entry["index"] = term(model::lawIndex);
            if (law->blackbody) entry["temperature"] = term(model::lawTemperature);
            if (law->line) {
                py::dict line;
                line["wavelength"] = term(model::lawLineWavelength);
                line["fwhm"] = term(model::lawLineFwhm);
                line["amplitude"] = term(model::lawLineAmplitude);
                entry["line"] = line;
            }
            // A line has its own wavelength, so the reference is written only for a power or
            // blackbody term; a value with a line alone has no ref_wavelength key.
            if (law->power || law->blackbody) entry["ref_wavelength"] = law->refWavelength;
            d[key] = entry;
        }
        out.append(d);
    }
    return out;
}

// A JSON value as Python's: objects become dicts, arrays lists. Numbers
// that are not finite stay floats (the JSON file writes them as null).
py::object toPython(const nlohmann::json &value) {
    // Calls itself for nested values and creates Python objects throughout, so the interpreter
    // must be locked. Whatever has no case of its own, null included, becomes None.
    switch (value.type()) {
    case nlohmann::json::value_t::object: {
        py::dict d;
        for (const auto &[key, item] : value.items())
            d[py::str(key)] = toPython(item);
        return std::move(d);
    }
    case nlohmann::json::value_t::array: {
        py::list l;
        for (const nlohmann::json &item : value)
            l.append(toPython(item));
        return std::move(l);
    }
    case nlohmann::json::value_t::string:
        return text(value.get_ref<const std::string &>());
    case nlohmann::json::value_t::boolean:
        return py::bool_(value.get<bool>());
    case nlohmann::json::value_t::number_integer:
        return py::int_(value.get<long long>());
    // Kept apart from the signed case so that integers above the range of long long, such as a
    // large seed, arrive unchanged.
    case nlohmann::json::value_t::number_unsigned:
        return py::int_(value.get<unsigned long long>());
    case nlohmann::json::value_t::number_float:
        return py::float_(value.get<double>());
    default:
        return py::none();
    }
}

namespace {

// Turns the arguments from Python into the core's selection. Unknown observable names are refused
// here, before a caller takes the library lock or opens a file.
fit::Selection selection(const std::vector<std::string> &use, const std::string &insname,
                         int targetId, const std::string &target, double minWavelength,
                         double maxWavelength, bool correlations = true) {
    app::Result<std::array<bool, fit::observableCount>> observables = app::parseObservables(use);
    if (!observables) throw Failure(observables.message());
    fit::Selection chosen;
    chosen.use = *observables;
    chosen.insname = insname;
    chosen.targetId = targetId;
    chosen.target = target;
    chosen.minWavelength = minWavelength;
    chosen.maxWavelength = maxWavelength;
    chosen.correlations = correlations;
    return chosen;
}

} // namespace

fit::SelectedData selectFile(const std::string &path, const std::vector<std::string> &use,
                             const std::string &insname, int targetId, double minWavelength,
                             double maxWavelength) {
    // The empty target leaves the choice to targetId, and correlations stay at their default, on.
    const fit::Selection chosen =
        selection(use, insname, targetId, "", minWavelength, maxWavelength);
    // Held from the read to the return. A Failure thrown below unwinds through it, so the
    // interpreter is locked again by the time the exception is translated for Python.
    LibraryCall call;
    const oifits::OiFits file = readOifitsFile(path);
    fit::SelectionOutcome found = fit::selectData(file, chosen);
    if (!found.selected) throw Failure(found.error.message);
    return std::move(*found.selected);
}

namespace {

// The data files' points chosen as `mirvo fit` chooses them (fitted
// together, targets matched by name), the model file's free parameters
// fitted by the same core: the report `mirvo fit --json` writes, as a dict,
// and the fitted components.
py::tuple fitFile(const std::vector<std::string> &dataPaths, const std::string &modelText,
                  const std::string &modelLabel, const std::vector<std::string> &use,
                  const std::string &insname, int targetId, const std::string &target,
                  double minWavelength, double maxWavelength, int threads, int maxIterations,
                  int bootstrapSamples, const std::string &bootstrapBy, unsigned long long seed,
                  const std::string &smearing, bool correlations) {
    // Refused before any file is read, since the choice further down would treat every word but
    // "band" as none.
    if (smearing != "none" && smearing != "band")
        throw Failure("smearing is \"" + smearing + "\"; give \"none\" or \"band\"");
    const fit::Selection chosen =
        selection(use, insname, targetId, target, minWavelength, maxWavelength, correlations);
    app::Result<fit::Model> model = app::parseModelFile(modelText, modelLabel);
    if (!model) throw Failure(model.message());

    fit::Options options;
    options.threads = threads > 0 ? threads : app::defaultThreads();
    options.maxIterations = maxIterations;
    options.smearing = smearing == "band" ? fit::Smearing::band : fit::Smearing::none;
    // Declared outside the locked block because the bootstrap, the warnings and the report still
    // need the selected points after the files read inside it are gone.
    std::optional<fit::SelectedData> selected;
    fit::FitOutcome outcome;
    std::atomic<bool> stop{false};
    // The fit gets the same flag that runInterruptibly sets when a signal handler raises; this is
    // how Ctrl-C reaches it.
    options.stop = &stop;
    bool interrupted = false;
    {
        LibraryCall call;
        // This body runs on a worker thread without the interpreter, so it must not touch Python
        // objects. A Failure thrown in it is carried back and rethrown on the calling thread.
        interrupted = runInterruptibly(stop, [&] {
            std::vector<oifits::OiFits> files;
            files.reserve(dataPaths.size());
            for (const std::string &path : dataPaths)
                files.push_back(readOifitsFile(path));
            // Pointers are taken only once the vector is full, because adding a file could move
            // the earlier ones.
            std::vector<const oifits::OiFits *> given;
            for (const oifits::OiFits &file : files)
                given.push_back(&file);
            fit::SelectionOutcome found = fit::selectData(given, chosen);
            if (!found.selected) throw Failure(found.error.message);
            selected = std::move(found.selected);
            outcome = fit::fitModel(selected->data, *model, options);
        });
    }
    // Tested before the outcome, which an interrupted run may have left empty or partial. The
    // block above has ended, so the interpreter is locked again, as throwing the pending exception
    // requires.
    if (interrupted) throw py::error_already_set();
    if (!outcome.result) throw Failure(modelLabel + ": " + outcome.error.message);
    app::FitExtras extras;
    std::optional<fit::BootstrapResult> bootstrapped;
    if (bootstrapSamples > 0) {
        // The position of the name in the list is cast to the enumerator below, so resampleByNames
        // must keep the order of ResampleBy.
        const auto by =
            std::find(fit::resampleByNames.begin(), fit::resampleByNames.end(), bootstrapBy);
        if (by == fit::resampleByNames.end())
            throw Failure("bootstrap_by is 'time', 'row' or 'file', not '" + bootstrapBy + "'");
        // Threads, iteration limit and smearing repeat those of the main fit, so that the samples
        // are fitted under the same settings.
        fit::BootstrapOptions b;
        b.samples = bootstrapSamples;
        b.seed = seed;
        b.threads = options.threads;
        b.maxIterations = maxIterations;
        b.smearing = options.smearing;
        fit::BootstrapOutcome done;
        {
            // Only the interpreter is unlocked here; the library lock and the stop flag take no
            // part in this step.
            py::gil_scoped_release release;
            done = fit::bootstrap(
                selected->data,
                fit::groupsOf({&*selected},
                              static_cast<fit::ResampleBy>(by - fit::resampleByNames.begin())),
                *model, *outcome.result, b);
        }
        if (!done.result) throw Failure("bootstrap: " + done.error.message);
        bootstrapped = std::move(done.result);
        // A pointer, not a copy: bootstrapped has to outlive the report built from extras.
        extras.bootstrap = &*bootstrapped;
        extras.bootstrapBy = bootstrapBy;
        extras.bootstrapSeed = seed;
    }
    extras.warnings = app::fitWarnings(selected->data, *model, *outcome.result);
    const nlohmann::json report =
        app::fitReport(*selected, *outcome.result, dataPaths, modelLabel, extras);
    return py::make_tuple(toPython(report), components(outcome.result->best));
}

} // namespace

void defineFit(py::module_ &m) {
    // No argument names or defaults are registered, so Python passes every argument by position
    // and a change of order here must be matched by the caller.
    m.def("fit", &fitFile);
    m.attr("image_not_fitted") = app::imageNotFitted;
}

} // namespace mirvo::python
