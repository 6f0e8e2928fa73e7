#pragma once

#include <base/numerics/Matrix2D.h>
#include <base/numerics/TypedArray.h>

#include <cstddef>
#include <vector>

namespace plix
{

/// One linear model, given by a design matrix of observations by parameters, fitted at every pixel of a stack of
/// images: observation i of a pixel is its value in image i.
///
/// The design matrix is decomposed once, for the full model and for each model with one parameter left out, so
/// that the work per pixel is back-substitution. Each fit yields per parameter a map of the coefficients and a
/// map of t statistics (from the explained variance lost when the parameter is left out, so never negative: the
/// sign is in the coefficient), and a map of the model's F statistic.
class GeneralLinearModel
{
public:
  /// nData rows of nParameters values each, row by row. Throws plix::Exception with fewer observations than
  /// parameters or without parameters.
  GeneralLinearModel( const size_t nParameters, const size_t nData, const double* designMatrix );

  /// Fits the model at every pixel; y holds one array per observation, each with the pixel count of the first.
  /// A pixel with a padded or non-finite observation is padding in every map. With normalizeParameters the
  /// coefficient maps hold each coefficient times its column's standard deviation (not for constant columns).
  /// Ended early by the progress report, the pixels not reached are padding. Replaces the maps of an earlier fit.
  void FitModel( const std::vector<TypedArray::SmartPtr>& y, const bool normalizeParameters = true );

  size_t GetNumberOfParameters() const { return m_NParameters; }
  size_t GetNumberOfData() const { return m_NData; }

  /// Standard deviation of a design column (divisor: the number of observations) when positive, else 1.
  double GetNormFactor( const size_t parameter ) const;

  double GetVariableMean( const size_t parameter ) const { return m_VariableMean.at( parameter ); }
  double GetVariableSD( const size_t parameter ) const { return m_VariableSD.at( parameter ); }

  /// Correlation coefficients of the design columns (0 with a constant column).
  Matrix2D<double> GetCorrelationMatrix() const;

  /// @name Maps of the last fit (null before the first)
  ///@{
  TypedArray::SmartPtr GetModel( const size_t parameter ) const { return m_Model.at( parameter ); }
  TypedArray::SmartPtr GetTStat( const size_t parameter ) const { return m_TStat.at( parameter ); }
  TypedArray::SmartPtr GetFStat() const { return m_FStat; }
  ///@}

private:
  size_t m_NParameters;
  size_t m_NData;

  /// m_NData rows of m_NParameters columns.
  Matrix2D<double> m_DesignMatrix;

  /// Decomposition of the design matrix: left factor, right factor and singular values (negligible ones set to 0).
  Matrix2D<double> m_U;
  Matrix2D<double> m_V;
  std::vector<double> m_W;

  /// The same for the design matrix without column k, in entry k.
  std::vector<Matrix2D<double>> m_Up;
  std::vector<Matrix2D<double>> m_Vp;
  std::vector<std::vector<double>> m_Wp;

  std::vector<double> m_VariableMean;
  std::vector<double> m_VariableSD;

  std::vector<TypedArray::SmartPtr> m_Model;
  std::vector<TypedArray::SmartPtr> m_TStat;
  TypedArray::SmartPtr m_FStat;

  /// The buffers of the maps, which the worker tasks write.
  std::vector<float*> m_ModelData;
  std::vector<float*> m_TStatData;
  float* m_FStatData = nullptr;

  /// Column statistics and all decompositions.
  void LeastSquares();

  /// New float maps of the given pixel count for the coefficients, t and F statistics, with padding values set.
  void InitResults( const size_t numberOfPixels );

  /// Fits the pixels [begin, end); scratch holds the per-worker buffers.
  class Scratch;
  void FitPixels( const std::vector<const TypedArray*>& y, const bool normalizeParameters, const size_t begin, const size_t end,
                  Scratch& scratch ) const;
};

} // namespace plix
