#pragma once

#include <cstddef>

namespace plix
{

/// ALGLIB's Student t distribution, pooled two-sample t-test and incomplete beta integral, behind plain
/// declarations: ALGLIB's headers stay in the .cpp file.
///
/// Arguments ALGLIB rejects surface as plix::Exception (see AlglibInterop::Run); callers that run in worker tasks
/// check their degrees of freedom first, since nothing may be thrown there.
namespace AlglibStatistics
{

/// Integral of Student's t density with k >= 1 degrees of freedom from minus infinity to a finite t.
double StudentTDistribution( const int k, const double t );

/// Pooled-variance two-sample t-test of x (n values) and y (m values): p values of the two-tailed, left-tailed
/// and right-tailed hypotheses. A value that is not finite makes all three not-a-number.
void StudentTTest2( const double* x, const size_t n, const double* y, const size_t m, double& bothTails, double& leftTail,
                    double& rightTail );

/// Regularised incomplete beta integral I_x(a, b), a and b positive, x in [0, 1].
double IncompleteBeta( const double a, const double b, const double x );

} // namespace AlglibStatistics

} // namespace plix
