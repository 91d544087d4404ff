// The compiled log-likelihood of mirvo.sample: chi2 of a fit's data and
// model at many parameter vectors at once, over threads without the GIL.
#include "bindings.h"
#include "call_guard.h"

#include "app/fit_model.h"
#include "app/threads.h"
#include "fit/pool.h"

#include <cmath>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

namespace py = pybind11;

namespace mirvo::python {
namespace {

class Likelihood {
  public:
    Likelihood(const std::string &dataPath, const std::string &modelText,
               const std::string &modelLabel, const std::vector<std::string> &use,
               const std::string &insname, int targetId, double minWavelength, double maxWavelength,
               int threads)
        : data_(selectFile(dataPath, use, insname, targetId, minWavelength, maxWavelength).data),
          threads_(threads > 0 ? threads : app::defaultThreads()) {
        app::Result<fit::Model> model = app::parseModelFile(modelText, modelLabel);
        if (!model) throw Failure(model.message());
        model_ = std::move(*model);
        // Free parameters in the fit's covariance order: by component, then
        // by position.
        for (std::size_t c = 0; c < model_.components.size(); ++c)
            for (int k = 0; k < fit::parameterCount(model_.components[c].kind); ++k)
                if (model_.components[c].parameters[k].free) free_.push_back({c, k});
    }

    int dimension() const { return static_cast<int>(free_.size()); }

    // chi2 of every row of `theta` (n x dimension); +inf outside the bounds.
    py::array_t<double> chi2(py::array_t<double, py::array::c_style | py::array::forcecast> theta) {
        if (theta.ndim() != 2 || theta.shape(1) != dimension())
            throw Failure("the parameters are an array of shape (n, " +
                          std::to_string(dimension()) + ")");
        const long long n = theta.shape(0);
        py::array_t<double> out(n);
        const double *in = theta.data();
        double *result = out.mutable_data();
        {
            py::gil_scoped_release release;
            fit::forEachItem(n, n < 4 ? 1 : threads_,
                             [&](long long i) { result[i] = chi2Of(in + i * dimension()); });
        }
        return out;
    }

  private:
    double chi2Of(const double *theta) const {
        fit::Model model = model_;
        for (std::size_t j = 0; j < free_.size(); ++j) {
            fit::Parameter &p = model.components[free_[j].first].parameters[free_[j].second];
            if (!(theta[j] >= p.lower && theta[j] <= p.upper)) return INFINITY;
            p.value = theta[j];
        }
        double sum = 0;
        for (double r : fit::residuals(data_, model))
            sum += r * r;
        return std::isfinite(sum) ? sum : INFINITY;
    }

    fit::DataSet data_;
    fit::Model model_;
    std::vector<std::pair<std::size_t, int>> free_;
    int threads_;
};

} // namespace

void defineLikelihood(py::module_ &m) {
    py::class_<Likelihood>(m, "Likelihood")
        .def(py::init<const std::string &, const std::string &, const std::string &,
                      const std::vector<std::string> &, const std::string &, int, double, double,
                      int>())
        .def_property_readonly("dimension", &Likelihood::dimension)
        .def("chi2", &Likelihood::chi2);
}

} // namespace mirvo::python
