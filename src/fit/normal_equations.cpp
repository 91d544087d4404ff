#include "fit/normal_equations.h"
#include "fit/pool.h"

#include <ceres/ceres.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace mirvo::fit {
namespace {

using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Blocks summed together by one thread before their sum joins the others:
// some 16 000 points with the fit's blocks of 256, enough that handing out
// runs costs nothing beside evaluating them, few enough that every thread
// gets many runs. Fixed, so that the order of the sums is.
constexpr std::size_t blocksPerRun = 64;

// The sums of blocks [first, last).
NormalSums sumOf(const RowBlocks &rows, const double *theta, bool jacobian, std::size_t first,
                 std::size_t last) {
    const int p = rows.freeCount();
    NormalSums sums;
    if (jacobian) {
        sums.normal = Eigen::MatrixXd::Zero(p, p);
        sums.gradient = Eigen::VectorXd::Zero(p);
    }
    std::vector<double> r, j;
    for (std::size_t b = first; b < last; ++b) {
        const int n = rows.rowsOf(b);
        r.resize(static_cast<std::size_t>(n));
        if (jacobian) j.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(p));
        rows.evaluate(theta, b, r.data(), jacobian ? j.data() : nullptr);
        const Eigen::Map<const Eigen::VectorXd> residuals(r.data(), n);
        sums.squares += residuals.squaredNorm();
        if (jacobian) {
            const Eigen::Map<const RowMatrix> J(j.data(), n, p);
            sums.normal.noalias() += J.transpose() * J;
            sums.gradient.noalias() += J.transpose() * residuals;
        }
    }
    return sums;
}

class NormalEquationsCost final : public ceres::CostFunction {
  public:
    NormalEquationsCost(const RowBlocks &rows, int threads) : rows_(rows), threads_(threads) {
        set_num_residuals(rows.freeCount() + 1);
        mutable_parameter_block_sizes()->push_back(rows.freeCount());
    }

    bool Evaluate(double const *const *parameters, double *residuals,
                  double **jacobians) const override {
        const int p = rows_.freeCount();
        const bool withJacobian = jacobians != nullptr && jacobians[0] != nullptr;
        const NormalSums sums = normalSums(rows_, parameters[0], withJacobian, threads_);
        if (!sums.finite) return false;
        Eigen::Map<Eigen::VectorXd> f(residuals, p + 1);
        if (!withJacobian) {
            // Only the cost is asked for: any residuals of that norm do.
            f.setZero();
            f[p] = std::sqrt(sums.squares);
            return true;
        }
        Eigen::Map<RowMatrix> J(jacobians[0], p + 1, p);
        J.setZero();
        Eigen::VectorXd z(p);
        // Pivots below rounding of the largest entries: no factor to trust.
        const double floor = sums.normal.trace() * p * std::numeric_limits<double>::epsilon();
        const Eigen::LLT<Eigen::MatrixXd> llt(sums.normal);
        const Eigen::MatrixXd lower = llt.matrixL();
        if (llt.info() == Eigen::Success && lower.diagonal().array().square().minCoeff() > floor) {
            // J^T J = L L^T: R = L^T, and R^-T J^T r = L^-1 J^T r.
            J.topRows(p) = lower.transpose();
            z = lower.triangularView<Eigen::Lower>().solve(sums.gradient);
        } else {
            // A parameter the data do not constrain leaves J^T J singular:
            // J^T J = V diag(lambda) V^T, R = diag(sqrt(lambda)) V^T. J^T r
            // has no part along an eigenvector of eigenvalue 0 (J v = 0
            // there), so that part of R^-T J^T r is 0.
            const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(sums.normal);
            const Eigen::VectorXd &lambda = eigen.eigenvalues();
            const Eigen::VectorXd projected = eigen.eigenvectors().transpose() * sums.gradient;
            for (int i = 0; i < p; ++i) {
                const bool kept = lambda[i] > floor;
                const double root = kept ? std::sqrt(lambda[i]) : 0.0;
                J.row(i) = root * eigen.eigenvectors().col(i).transpose();
                z[i] = kept ? projected[i] / root : 0.0;
            }
        }
        f.head(p) = z;
        f[p] = std::sqrt(std::max(0.0, sums.squares - z.squaredNorm()));
        return f.allFinite() && J.allFinite();
    }

  private:
    const RowBlocks &rows_;
    int threads_;
};

} // namespace

bool takesNormalEquations(long long rows, int freeCount, long long denseJacobianBytes) {
    const double bytes = static_cast<double>(rows) * static_cast<double>(freeCount) * 8.0;
    return bytes > static_cast<double>(denseJacobianBytes);
}

NormalSums normalSums(const RowBlocks &rows, const double *theta, bool jacobian, int threads) {
    const std::size_t blocks = rows.blockCount();
    const std::size_t runs = (blocks + blocksPerRun - 1) / blocksPerRun;
    std::vector<NormalSums> partial(std::max<std::size_t>(runs, 1));
    forEachItem(static_cast<long long>(runs), threads, [&](long long k) {
        const std::size_t first = static_cast<std::size_t>(k) * blocksPerRun;
        partial[static_cast<std::size_t>(k)] =
            sumOf(rows, theta, jacobian, first, std::min(blocks, first + blocksPerRun));
    });
    if (runs == 0) partial[0] = sumOf(rows, theta, jacobian, 0, 0);
    NormalSums total = std::move(partial[0]);
    for (std::size_t k = 1; k < runs; ++k) {
        total.squares += partial[k].squares;
        if (jacobian) {
            total.normal += partial[k].normal;
            total.gradient += partial[k].gradient;
        }
    }
    total.finite = std::isfinite(total.squares) &&
                   (!jacobian || (total.normal.allFinite() && total.gradient.allFinite()));
    return total;
}

ceres::CostFunction *normalEquationsCost(const RowBlocks &rows, int threads) {
    return new NormalEquationsCost(rows, std::max(1, threads));
}

} // namespace mirvo::fit
