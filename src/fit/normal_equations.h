// Fits of very many points through their normal equations.
//
// The solver's usual problem holds the whole Jacobian (one row of doubles
// per residual) and factors it by QR: for tens of millions of points that
// is gigabytes. Here the solver sees one residual block of p + 1 residuals
// instead, for p free parameters:
//
//   residuals  [R^-T J^T r ; sqrt(max(0, |r|^2 - |R^-T J^T r|^2))]
//   Jacobian   [R ; 0]                    with R^T R = J^T J,
//
// r the residuals of every point and J their Jacobian. Their half sum of
// squares is the fit's cost |r|^2 / 2, the Jacobian's transpose times them
// the gradient J^T r, and the Jacobian's product with itself the normal
// matrix J^T J: the cost, the gradient and the Gauss-Newton model the
// solver works with are those of the whole problem, so its steps, its
// bounds and its stopping rules are too. Only J^T J, J^T r and |r|^2 are
// formed, summed over blocks of points on worker threads, and an evaluation
// without the Jacobian needs only |r|^2.
#ifndef MIRVO_FIT_NORMAL_EQUATIONS_H
#define MIRVO_FIT_NORMAL_EQUATIONS_H

#include <Eigen/Dense>

#include <cstddef>

namespace ceres {
class CostFunction;
}

namespace mirvo::fit {

// The residuals of a fit in blocks: each block's residuals (whitened where
// its points are correlated) and, when asked, its Jacobian rows
// (row-major, freeCount() columns), computed from any thread.
class RowBlocks {
  public:
    virtual ~RowBlocks() = default;
    virtual int freeCount() const = 0;
    virtual std::size_t blockCount() const = 0;
    virtual int rowsOf(std::size_t block) const = 0;
    virtual void evaluate(const double *theta, std::size_t block, double *residuals,
                          double *jacobian) const = 0;
};

// Whether a fit of `rows` residuals and `freeCount` free parameters goes
// through its normal equations: when its Jacobian, rows x freeCount
// doubles, would take more than `denseJacobianBytes`.
bool takesNormalEquations(long long rows, int freeCount, long long denseJacobianBytes);

struct NormalSums {
    double squares = 0;       // |r|^2
    Eigen::MatrixXd normal;   // J^T J; empty when the Jacobian was not asked for
    Eigen::VectorXd gradient; // J^T r; empty likewise
    bool finite = true;       // every residual (and Jacobian entry) a finite number
};

// The sums over every block at theta. Blocks are summed in runs of fixed
// length, each run by one thread, and the runs in their order: the sums do
// not depend on the number of threads.
NormalSums normalSums(const RowBlocks &rows, const double *theta, bool jacobian, int threads);

// The solver's residual block over every row of `rows` (which it refers
// to), evaluated on up to `threads` threads. Its evaluation fails where a
// residual is not finite, as the blocks of the whole problem do.
ceres::CostFunction *normalEquationsCost(const RowBlocks &rows, int threads);

} // namespace mirvo::fit

#endif
