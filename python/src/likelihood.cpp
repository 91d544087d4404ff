// The compiled log-likelihood of mirvo.sample: chi2 of a fit's data and
// model at many parameter vectors at once, over threads without the GIL.
#include "bindings.h"
#include "call_guard.h"

#include "app/fit_model.h"
#include "app/threads.h"
#include "fit/fit.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

namespace py = pybind11;

namespace mirvo::python {
namespace {

// The fitting core's Likelihood on a file's points chosen as `mirvo fit`
// chooses them and a model file's free parameters.
class Likelihood {
  public:
    Likelihood(const std::string &dataPath, const std::string &modelText,
               const std::string &modelLabel, const std::vector<std::string> &use,
               const std::string &insname, int targetId, double minWavelength, double maxWavelength,
               int threads) {
        app::Result<fit::Model> model = app::parseModelFile(modelText, modelLabel);
        if (!model) throw Failure(model.message());
        fit::DataSet data =
            selectFile(dataPath, use, insname, targetId, minWavelength, maxWavelength).data;
        mirvo::Error error;
        core_ = fit::Likelihood::make(std::move(data), std::move(*model), fit::Smearing::none,
                                      threads > 0 ? threads : app::defaultThreads(), error);
        if (!core_) throw Failure(modelLabel + ": " + error.message);
    }

    int dimension() const { return core_->freeCount(); }
    std::vector<std::string> names() const { return core_->names(); }
    std::vector<double> start() const { return core_->start(); }

    // chi2 of every row of `theta` (n x dimension); +inf outside the bounds.
    // No library state is used, so the interpreter is unlocked.
    py::array_t<double> chi2(py::array_t<double, py::array::c_style | py::array::forcecast> theta) {
        if (theta.ndim() != 2 || theta.shape(1) != dimension())
            throw Failure("the parameters are an array of shape (n, " +
                          std::to_string(dimension()) + ")");
        const auto n = static_cast<std::size_t>(theta.shape(0));
        py::array_t<double> out(static_cast<py::ssize_t>(n));
        const double *in = theta.data();
        double *result = out.mutable_data();
        {
            py::gil_scoped_release release;
            core_->chi2(in, n, result);
        }
        return out;
    }

  private:
    std::unique_ptr<fit::Likelihood> core_;
};

} // namespace

void defineLikelihood(py::module_ &m) {
    py::class_<Likelihood>(m, "Likelihood")
        .def(py::init<const std::string &, const std::string &, const std::string &,
                      const std::vector<std::string> &, const std::string &, int, double, double,
                      int>())
        .def_property_readonly("dimension", &Likelihood::dimension)
        .def_property_readonly("names", &Likelihood::names)
        .def_property_readonly("start", &Likelihood::start)
        .def("chi2", &Likelihood::chi2);
}

} // namespace mirvo::python
