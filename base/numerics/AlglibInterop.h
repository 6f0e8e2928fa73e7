#pragma once

#include <base/numerics/Matrix2D.h>
#include <base/numerics/SymmetricMatrix.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace alglib
{
class real_2d_array;
} // namespace alglib

namespace plix
{

/// Glue between this library's matrices and ALGLIB, for the source files that call ALGLIB.
///
/// Declared without ALGLIB's own headers, whose macros clash with other headers; only .cpp files include those.
namespace AlglibInterop
{

/// Runs a call into ALGLIB. An ALGLIB error (bad sizes, values that are not finite) becomes a plix::Exception
/// whose text is the operation followed by ALGLIB's message, so that it can be caught like any library error.
void Run( const std::string& operation, const std::function<void()>& call );

/// The leading rows x columns block of a matrix, as an ALGLIB array of that shape.
template <class T> void ToAlglib( const Matrix2D<T>& from, const size_t rows, const size_t columns, alglib::real_2d_array& to );

/// The leading rows x columns block of an ALGLIB array, into a matrix resized to that shape.
void FromAlglib( const alglib::real_2d_array& from, const size_t rows, const size_t columns, Matrix2D<double>& to );

/// Eigen-decomposition of a symmetric matrix, copied in full, with ALGLIB telling which triangle to read.
/// Eigenvalues come in ascending order, eigenvector j in column j. A decomposition that does not converge is
/// reported as a warning on the error console and its results are kept as they are.
template <class T>
void SymmetricEigenDecomposition( const SymmetricMatrix<T>& matrix, const bool readUpperTriangle, std::vector<T>& eigenvalues,
                                  Matrix2D<double>& eigenvectors );

} // namespace AlglibInterop

} // namespace plix
