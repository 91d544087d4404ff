#include "bindings.h"
#include "call_guard.h"

#include "app/fit_model.h"
#include "fit/fit.h"
#include "model/kinds.h"
#include "read/oifits_read.h"

#include <algorithm>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

namespace py = pybind11;

namespace mirvo::python {
namespace {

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

py::dict resultDict(const fit::FitResult &r, const fit::SelectedData &selected) {
    py::dict d;
    d["components"] = components(r.best);
    py::list parameters;
    for (const fit::ParameterResult &p : r.parameters) {
        py::dict pd;
        pd["name"] = p.name;
        pd["free"] = p.free;
        pd["value"] = p.value;
        pd["error"] = p.error;
        pd["scaled_error"] = p.scaledError;
        parameters.append(pd);
    }
    d["parameters"] = parameters;
    d["free"] = r.freeParameters;
    const auto n = static_cast<py::ssize_t>(r.freeParameters.size());
    py::array_t<double> covariance({n, n});
    for (py::ssize_t i = 0; i < n; ++i)
        for (py::ssize_t j = 0; j < n; ++j)
            covariance.mutable_at(i, j) =
                i < static_cast<py::ssize_t>(r.covariance.size()) &&
                        j < static_cast<py::ssize_t>(r.covariance[i].size())
                    ? r.covariance[i][j]
                    : std::numeric_limits<double>::quiet_NaN();
    d["covariance"] = covariance;
    d["covariance_singular"] = r.covarianceSingular;
    d["chi2"] = r.chi2;
    d["reduced_chi2"] = r.reducedChi2;
    d["points"] = r.points;
    d["degrees_of_freedom"] = r.degreesOfFreedom;
    py::dict per, leftOut;
    for (int k = 0; k < fit::observableCount; ++k) {
        per[fit::observableNames[k]] = r.pointsPer[k];
        leftOut[fit::observableNames[k]] = selected.leftOut[k];
    }
    d["points_per"] = per;
    d["left_out"] = leftOut;
    d["starts"] = r.starts;
    d["starts_at_best"] = r.startsAtBest;
    d["converged"] = r.converged;
    d["solver_reason"] = r.solverReason;
    d["iterations"] = r.iterations;
    d["instruments"] = selected.instruments;
    d["target_id"] = selected.targetId;
    d["target"] = selected.targetName;
    py::list files;
    for (const fit::FilePoints &f : selected.files) {
        py::dict points;
        for (int k = 0; k < fit::observableCount; ++k)
            points[fit::observableNames[k]] = f.points[k];
        py::dict file;
        file["path"] = f.path;
        file["points_per"] = points;
        files.append(file);
    }
    d["files"] = files;
    return d;
}

// The data file's points chosen as `mirvo fit` chooses them, the model
// file's free parameters fitted by the same core.
py::dict fitFile(const std::vector<std::string> &dataPaths, const std::string &modelText,
                 const std::string &modelLabel, const std::vector<std::string> &use,
                 const std::string &insname, int targetId, const std::string &target,
                 double minWavelength, double maxWavelength, int threads, int maxIterations) {
    fit::Selection selection;
    if (!use.empty()) {
        selection.use.fill(false);
        for (const std::string &name : use) {
            const auto found =
                std::find(fit::observableNames.begin(), fit::observableNames.end(), name);
            if (found == fit::observableNames.end())
                throw Failure("'" + name + "' is not an observable (v2, t3phi, t3amp, visamp)");
            selection.use[found - fit::observableNames.begin()] = true;
        }
    }
    selection.insname = insname;
    selection.targetId = targetId;
    selection.target = target;
    selection.minWavelength = minWavelength;
    selection.maxWavelength = maxWavelength;
    app::Result<fit::Model> model = app::parseModelFile(modelText, modelLabel);
    if (!model) throw Failure(model.message());

    fit::Options options;
    options.threads = std::max(1, threads);
    options.maxIterations = maxIterations;
    std::optional<fit::SelectedData> selected;
    fit::FitOutcome outcome;
    {
        LibraryCall call;
        std::vector<oifits::OiFits> files(dataPaths.size());
        std::vector<const oifits::OiFits *> given;
        for (std::size_t k = 0; k < dataPaths.size(); ++k) {
            try {
                files[k] = oifits::readOifits(dataPaths[k]);
            } catch (const oifits::ReadError &e) {
                throw Failure(e.what());
            }
            given.push_back(&files[k]);
        }
        fit::SelectionOutcome chosen = fit::selectData(given, selection);
        if (!chosen.selected) throw Failure(chosen.error);
        selected = std::move(chosen.selected);
        outcome = fit::fitModel(selected->data, *model, options);
    }
    if (!outcome.result) throw Failure(modelLabel + ": " + outcome.error);
    return resultDict(*outcome.result, *selected);
}

} // namespace

void defineFit(py::module_ &m) {
    m.def("fit", &fitFile);
}

} // namespace mirvo::python
