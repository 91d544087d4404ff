// Fits through their normal equations: the solver's residual block against
// the whole problem's residuals and Jacobian formed here, and fits taken
// that way against the same fits with the whole Jacobian.
#include "fit/fit.h"
#include "fit/normal_equations.h"
#include "support/fit_parameters.h"

#include <ceres/ceres.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace mirvo::fit;
using mirvo::testing::component;
using mirvo::testing::fixed;
using mirvo::testing::freeAt;

// r_i = a exp(-b t_i) + c - y_i over blocks of the given sizes, with
// Jacobian columns (exp(-b t), -a t exp(-b t), 1); or with a fourth
// parameter no residual depends on; or r_i = a + c + exp(-b t_i) - y_i,
// where a and c enter only as their sum.
struct Curve final : RowBlocks {
    enum Form { independent, unusedParameter, onlyTheirSum };
    Form form = independent;
    std::vector<int> sizes;
    double bad = 0; // a residual of this value at row 3 when not 0

    int freeCount() const override { return form == unusedParameter ? 4 : 3; }
    std::size_t blockCount() const override { return sizes.size(); }
    int rowsOf(std::size_t block) const override { return sizes[block]; }
    int firstRow(std::size_t block) const {
        int first = 0;
        for (std::size_t b = 0; b < block; ++b)
            first += sizes[b];
        return first;
    }
    // Row i: its residual and Jacobian row.
    double row(const double *theta, int i, double *jacobian) const {
        const double t = 0.1 * i, y = 2.0 * std::exp(-0.7 * t) + 0.5 + 0.01 * std::sin(3.0 * i);
        const double a = theta[0], b = theta[1], c = theta[2];
        const double e = std::exp(-b * t);
        if (form == onlyTheirSum) {
            // a and c enter only as a + c: two columns alike.
            if (jacobian) {
                jacobian[0] = 1.0;
                jacobian[1] = -t * e;
                jacobian[2] = 1.0;
            }
            return a + c + e - y;
        }
        if (jacobian) {
            jacobian[0] = e;
            jacobian[1] = -a * t * e;
            jacobian[2] = 1.0;
            if (form == unusedParameter) jacobian[3] = 0.0;
        }
        if (bad != 0 && i == 3) return bad;
        return a * e + c - y;
    }
    void evaluate(const double *theta, std::size_t block, double *residuals,
                  double *jacobian) const override {
        const int first = firstRow(block), p = freeCount();
        for (int k = 0; k < sizes[block]; ++k)
            residuals[k] = row(theta, first + k, jacobian ? jacobian + k * p : nullptr);
    }
};

TEST(NormalEquations, GiveTheWholeProblemsCostGradientAndNormalMatrix) {
    struct Case {
        const char *name;
        Curve::Form form;
        std::vector<int> sizes;
    };
    const Case cases[] = {
        {"independent columns", Curve::independent, {5, 7, 1, 20}},
        // Singular J^T J: the factor comes from its eigenvectors.
        {"a parameter no residual depends on", Curve::unusedParameter, {9, 4}},
        {"two parameters entering as their sum", Curve::onlyTheirSum, {3, 3, 3, 3, 3}},
        // More blocks than one thread's run, on several threads.
        {"many blocks", Curve::independent, std::vector<int>(300, 2)},
    };
    const double theta[] = {1.7, 0.9, 0.3, 5.0};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Curve curve;
        curve.form = c.form;
        curve.sizes = c.sizes;
        const int p = curve.freeCount();
        int n = 0;
        for (int s : c.sizes)
            n += s;
        // The whole problem, row by row.
        Eigen::MatrixXd J(n, p);
        Eigen::VectorXd r(n);
        for (int i = 0; i < n; ++i) {
            std::vector<double> row(static_cast<std::size_t>(p));
            r[i] = curve.row(theta, i, row.data());
            for (int j = 0; j < p; ++j)
                J(i, j) = row[static_cast<std::size_t>(j)];
        }
        const Eigen::MatrixXd normal = J.transpose() * J;
        const Eigen::VectorXd gradient = J.transpose() * r;
        const double scale = normal.norm();

        const std::unique_ptr<ceres::CostFunction> cost(normalEquationsCost(curve, 3));
        ASSERT_EQ(cost->num_residuals(), p + 1);
        std::vector<double> f(static_cast<std::size_t>(p + 1)),
            jf(static_cast<std::size_t>((p + 1) * p));
        const double *parameters[] = {theta};
        double *jacobians[] = {jf.data()};
        ASSERT_TRUE(cost->Evaluate(parameters, f.data(), jacobians));
        const Eigen::Map<Eigen::VectorXd> fv(f.data(), p + 1);
        const Eigen::Map<Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> Jc(
            jf.data(), p + 1, p);
        EXPECT_NEAR(fv.squaredNorm(), r.squaredNorm(), 1e-12 * r.squaredNorm());
        EXPECT_LT((Jc.transpose() * fv - gradient).norm(), 1e-12 * scale);
        EXPECT_LT((Jc.transpose() * Jc - normal).norm(), 1e-12 * scale);
        EXPECT_TRUE(Jc.row(p).isZero(0.0)) << "the last residual has no derivative";

        // Without the Jacobian: only the cost.
        ASSERT_TRUE(cost->Evaluate(parameters, f.data(), nullptr));
        EXPECT_NEAR(fv.squaredNorm(), r.squaredNorm(), 1e-12 * r.squaredNorm());

        // Sums that do not depend on the number of threads.
        const NormalSums one = normalSums(curve, theta, true, 1);
        const NormalSums four = normalSums(curve, theta, true, 4);
        EXPECT_EQ(one.squares, four.squares);
        EXPECT_TRUE(one.normal == four.normal);
        EXPECT_TRUE(one.gradient == four.gradient);
    }

    // A residual that is not a number fails the evaluation, with or
    // without the Jacobian, as the whole problem's blocks do.
    for (const double bad : {std::nan(""), HUGE_VAL}) {
        Curve curve;
        curve.sizes = {4, 4};
        curve.bad = bad;
        const std::unique_ptr<ceres::CostFunction> cost(normalEquationsCost(curve, 2));
        std::vector<double> f(4), jf(12);
        const double *parameters[] = {theta};
        double *jacobians[] = {jf.data()};
        EXPECT_FALSE(cost->Evaluate(parameters, f.data(), jacobians)) << bad;
        EXPECT_FALSE(cost->Evaluate(parameters, f.data(), nullptr)) << bad;
    }
}

TEST(NormalEquations, ChosenByTheJacobiansSize) {
    // 256 MiB of doubles: 33 554 432 rows of one parameter.
    const long long limit = 256LL << 20;
    EXPECT_FALSE(takesNormalEquations(33554432LL, 1, limit));
    EXPECT_TRUE(takesNormalEquations(33554433LL, 1, limit));
    EXPECT_TRUE(takesNormalEquations(36480000LL, 3, limit));
    EXPECT_FALSE(takesNormalEquations(1680, 5, limit));
    EXPECT_TRUE(takesNormalEquations(10, 1, 0));
}

constexpr double pi = 3.14159265358979323846;

// V^2 and closure phases of `truth` with Gaussian noise, on baselines from
// a fixed draw: `tracks` of three telescopes, `channels` wavelengths.
DataSet observed(const Model &truth, int tracks, int channels, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> baseline(-120.0, 120.0);
    std::normal_distribution<double> noise(0.0, 1.0);
    DataSet data;
    for (int k = 0; k < tracks; ++k) {
        const double u1 = baseline(random), v1 = baseline(random);
        const double u2 = baseline(random), v2 = baseline(random);
        for (int c = 0; c < channels; ++c) {
            const double w = 1.6e-6 + 0.05e-6 * c;
            for (const auto &[u, v] : {std::pair{u1, v1}, {u2, v2}, {-u1 - u2, -v1 - v2}}) {
                const auto V = modelVisibility(truth, u, v, w);
                const double v2true = V[0] * V[0] + V[1] * V[1];
                data.vis2.push_back({u, v, w, v2true + 0.01 * noise(random), 0.01});
            }
            double phase = 0;
            for (const auto &[u, v] : {std::pair{u1, v1}, {u2, v2}, {-u1 - u2, -v1 - v2}}) {
                const auto V = modelVisibility(truth, u, v, w);
                phase += std::atan2(V[1], V[0]);
            }
            phase = std::remainder(phase * 180.0 / pi, 360.0);
            data.t3Phi.push_back({u1, v1, u2, v2, w, phase + 0.5 * noise(random), 0.5});
        }
    }
    return data;
}

TEST(NormalEquations, FitAsTheWholeJacobianDoes) {
    // A binary of a disk and a point: ratio, separation, position angle
    // and the disk's diameter.
    const auto binaryModel = [](double ratio, double separation, double pa) {
        Model m;
        m.components = {component(12, {fixed(0), fixed(0), fixed(1), freeAt(ratio, 0.0, 1.0),
                                       freeAt(separation, 1.0, 30.0), freeAt(pa)})};
        return m;
    };
    const auto disk = [](double diameter, double upper) {
        Model m;
        m.components = {component(4, {fixed(0), fixed(0), fixed(1), freeAt(diameter, 0.1, upper)})};
        return m;
    };
    struct Case {
        const char *name;
        Model truth, start;
        bool correlated = false;
        int threads = 1;
    };
    Model unconstrained = disk(2.0, 20.0);
    // A second disk without flux: nothing depends on its diameter.
    unconstrained.components.push_back(
        component(4, {fixed(0), fixed(0), fixed(0), freeAt(1.0, 0.1, 10.0)}));
    const Case cases[] = {
        {"a binary from near its truth", binaryModel(0.4, 6.5, 70.0), binaryModel(0.45, 6.2, 73.0)},
        {"on four threads", binaryModel(0.4, 6.5, 70.0), binaryModel(0.45, 6.2, 73.0), false, 4},
        // The truth lies beyond the bound: the fit ends on it.
        {"a disk held at its upper bound", disk(3.0, 20.0), disk(2.0, 2.5)},
        {"a correlated group", disk(3.0, 20.0), disk(2.0, 20.0), true},
        {"a parameter the data do not constrain", disk(3.0, 20.0), unconstrained},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DataSet data = observed(c.truth, 12, 10, 7);
        if (c.correlated) {
            // Channels 0-2 of the first track's first baseline, correlated.
            const double rho = 0.4;
            data.correlated.push_back({{{vis2, 0}, {vis2, 3}, {vis2, 6}},
                                       {1.0, rho, rho * rho, rho, 1.0, rho, rho * rho, rho, 1.0}});
        }
        Options dense;
        dense.threads = c.threads;
        Options normal = dense;
        normal.denseJacobianBytes = 0;
        const FitOutcome a = fitModel(data, c.start, dense);
        const FitOutcome b = fitModel(data, c.start, normal);
        ASSERT_TRUE(a.result) << a.error.message;
        ASSERT_TRUE(b.result) << b.error.message;
        const FitResult &x = *a.result, &y = *b.result;
        EXPECT_FALSE(x.normalEquations);
        EXPECT_TRUE(y.normalEquations);
        EXPECT_EQ(x.converged, y.converged);
        EXPECT_NEAR(y.chi2, x.chi2, 1e-9 * x.chi2);
        EXPECT_EQ(x.covarianceSingular, y.covarianceSingular);
        EXPECT_EQ(x.correlatedPoints, y.correlatedPoints);
        ASSERT_EQ(x.parameters.size(), y.parameters.size());
        for (std::size_t i = 0; i < x.parameters.size(); ++i) {
            const ParameterResult &p = x.parameters[i], &q = y.parameters[i];
            SCOPED_TRACE(p.name);
            EXPECT_NEAR(q.value, p.value, 1e-9 * std::max(1.0, std::fabs(p.value)));
            EXPECT_EQ(p.atBound, q.atBound);
            if (std::isnan(p.error))
                EXPECT_TRUE(std::isnan(q.error));
            else
                EXPECT_NEAR(q.error, p.error, 1e-7 * p.error);
        }
    }
}

} // namespace
