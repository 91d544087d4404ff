// mirvo.search: the companion search of `mirvo search` over the same core.
#include "bindings.h"
#include "call_guard.h"

#include "app/fit_model.h"
#include "app/search_report.h"
#include "app/threads.h"
#include "fit/search.h"

#include <pybind11/stl.h>

namespace py = pybind11;

namespace mirvo::python {
namespace {

// Joins the lists end to end, keeping file order and leaving `more` unchanged. The two must be
// different objects, as a vector cannot insert a range of itself.
void append(fit::DataSet &into, const fit::DataSet &more) {
    into.vis2.insert(into.vis2.end(), more.vis2.begin(), more.vis2.end());
    into.visAmp.insert(into.visAmp.end(), more.visAmp.begin(), more.visAmp.end());
    into.t3Phi.insert(into.t3Phi.end(), more.t3Phi.begin(), more.t3Phi.end());
    into.t3Amp.insert(into.t3Amp.end(), more.t3Amp.begin(), more.t3Amp.end());
}

// The report `mirvo search --json` writes, as a dict, and the best
// primary-and-companion model's components; `mapsPath`, when not empty,
// receives the FITS maps.
py::tuple searchFiles(const std::vector<std::string> &paths, const std::string &modelText,
                      const std::string &modelLabel, const std::vector<std::string> &use,
                      const std::string &insname, int targetId, double extent, double step,
                      bool limits, int threads, int maxIterations, const std::string &mapsPath) {
    fit::DataSet data;
    for (const std::string &path : paths)
        append(data, selectFile(path, use, insname, targetId, 0, fit::unbounded).data);
    fit::Model primary;
    if (!modelText.empty()) {
        app::Result<fit::Model> model = app::parseModelFile(modelText, modelLabel);
        if (!model) throw Failure(model.message());
        primary = std::move(*model);
    } else {
        // The default primary is sized from the joined data, so this has to come after the loading
        // loop.
        const std::optional<fit::FieldScale> scale = fit::fieldScaleOf(data);
        if (!scale) throw Failure("the data have no baseline longer than 0: nothing to search");
        primary = fit::defaultPrimary(*scale);
    }
    fit::SearchOptions options;
    options.extent = extent;
    options.step = step;
    options.limits = limits;
    // Zero or a negative count picks the default; 3 stays 3.
    options.threads = threads > 0 ? threads : app::defaultThreads();
    options.maxIterations = maxIterations;
    fit::SearchOutcome outcome;
    {
        // Other Python threads can run during the search, so nothing in this block may touch a
        // Python object. The lock is taken back at the closing brace, also when the search throws,
        // before the report is built.
        py::gil_scoped_release release;
        outcome = fit::searchCompanion(data, primary, options);
    }
    // Checked before the dereferences below, which need a result.
    if (!outcome.result) throw Failure(modelLabel + ": " + outcome.error.message);
    // The maps are written before the report is returned, so a failed write raises and the caller
    // gets no report, though the search has finished.
    if (!mapsPath.empty()) {
        const app::Status written = app::writeSearchMaps(*outcome.result, mapsPath);
        if (!written) throw Failure(written.message());
    }
    return py::make_tuple(toPython(app::searchReport(*outcome.result, paths, modelLabel)),
                          components(outcome.result->best.best));
}

} // namespace

// The twelve arguments have no names or defaults here, so the Python caller must pass all of them
// by position, in the order searchFiles declares them.
void defineSearch(py::module_ &m) {
    m.def("search", &searchFiles);
}

} // namespace mirvo::python
