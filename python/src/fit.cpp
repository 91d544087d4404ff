#include "bindings.h"
#include "call_guard.h"

#include "app/fit_model.h"
#include "app/fit_report.h"
#include "app/fit_selection.h"
#include "app/threads.h"
#include "fit/fit.h"
#include "model/kinds.h"
#include "read/oifits_read.h"

#include <algorithm>
#include <pybind11/stl.h>

namespace py = pybind11;

namespace mirvo::python {
namespace {

// The fitted components as dicts of a model file's keys, for mirvo.Model.
py::list components(const fit::Model &model) {
    py::list out;
    for (const fit::Component &c : model.components) {
        const ComponentKind *kind = findComponentKind(c.kind);
        py::dict d;
        d["kind"] = kind ? kind->name : "point";
        for (int k = 0; k < fit::parameterCount(c.kind); ++k)
            d[kind ? parameterKey(*kind, k) : positionFluxKeys[k]] = c.parameters[k].value;
        out.append(d);
    }
    return out;
}

// A JSON value as Python's: objects become dicts, arrays lists. Numbers
// that are not finite stay floats (the JSON file writes them as null).
py::object toPython(const nlohmann::json &value) {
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
        return py::str(value.get_ref<const std::string &>());
    case nlohmann::json::value_t::boolean:
        return py::bool_(value.get<bool>());
    case nlohmann::json::value_t::number_integer:
        return py::int_(value.get<long long>());
    case nlohmann::json::value_t::number_unsigned:
        return py::int_(value.get<unsigned long long>());
    case nlohmann::json::value_t::number_float:
        return py::float_(value.get<double>());
    default:
        return py::none();
    }
}

fit::Selection selection(const std::vector<std::string> &use, const std::string &insname,
                         int targetId, double minWavelength, double maxWavelength,
                         bool correlations) {
    app::Result<std::array<bool, fit::observableCount>> observables = app::parseObservables(use);
    if (!observables) throw Failure(observables.message());
    fit::Selection chosen;
    chosen.use = *observables;
    chosen.insname = insname;
    chosen.targetId = targetId;
    chosen.minWavelength = minWavelength;
    chosen.maxWavelength = maxWavelength;
    chosen.correlations = correlations;
    return chosen;
}

// The data file's points chosen as `mirvo fit` chooses them, the model
// file's free parameters fitted by the same core: the report `mirvo fit
// --json` writes, as a dict, and the fitted components.
py::tuple fitFile(const std::string &dataPath, const std::string &modelText,
                  const std::string &modelLabel, const std::vector<std::string> &use,
                  const std::string &insname, int targetId, double minWavelength,
                  double maxWavelength, int threads, int maxIterations, bool correlations) {
    const fit::Selection chosen =
        selection(use, insname, targetId, minWavelength, maxWavelength, correlations);
    app::Result<fit::Model> model = app::parseModelFile(modelText, modelLabel);
    if (!model) throw Failure(model.message());

    fit::Options options;
    options.threads = threads > 0 ? threads : app::defaultThreads();
    options.maxIterations = maxIterations;
    std::optional<fit::SelectedData> selected;
    fit::FitOutcome outcome;
    {
        LibraryCall call;
        const oifits::OiFits file = readOifitsFile(dataPath);
        fit::SelectionOutcome found = fit::selectData(file, chosen);
        if (!found.selected) throw Failure(found.error.message);
        selected = std::move(found.selected);
        outcome = fit::fitModel(selected->data, *model, options);
    }
    if (!outcome.result) throw Failure(modelLabel + ": " + outcome.error.message);
    const nlohmann::json report = app::fitReport(*selected, *outcome.result, dataPath, modelLabel);
    return py::make_tuple(toPython(report), components(outcome.result->best));
}

} // namespace

void defineFit(py::module_ &m) {
    m.def("fit", &fitFile);
    m.attr("image_not_fitted") = app::imageNotFitted;
}

} // namespace mirvo::python
