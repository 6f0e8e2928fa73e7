#pragma once

#include <segmentation/biasfield/EntropyMinimizationIntensityCorrectionFunctionalBase.h>

#include <base/xform/Polynomial.h>

#include <system/ThreadPoolGCD.h>

#include <algorithm>
#include <array>
#include <cstddef>

namespace plix
{

/// Entropy-minimisation bias correction with polynomial bias fields: the additive field of degree NOrderAdd and
/// the multiplicative field of degree NOrderMul (each 0 to 4) in the voxel's normalised grid position.
///
/// Each non-constant monomial has one parameter. The parameters are relative to a normalisation of their
/// monomial over the foreground (mean and mean absolute deviation), so the additive field has mean 0 and the
/// multiplicative field intensity-weighted mean 1 over the foreground whatever the parameters, and a parameter
/// keeps its meaning in a functional of higher degree on the same image and mask. The parameter vector holds the
/// additive parameters first.
///
/// Instances are made by CreateEntropyMinimizationIntensityCorrectionFunctional.
template <unsigned int NOrderAdd, unsigned int NOrderMul>
class EntropyMinimizationIntensityCorrectionFunctional : public EntropyMinimizationIntensityCorrectionFunctionalBase
{
public:
  typedef EntropyMinimizationIntensityCorrectionFunctional<NOrderAdd, NOrderMul> Self;
  typedef EntropyMinimizationIntensityCorrectionFunctionalBase Superclass;
  typedef SmartPointer<Self> SmartPtr;

  typedef Polynomial<static_cast<int>( NOrderAdd ), double> PolynomialTypeAdd;
  typedef Polynomial<static_cast<int>( NOrderMul ), double> PolynomialTypeMul;

  /// Monomials of each field, the constant included; the constant takes no parameter.
  static constexpr size_t NumberOfMonomialsAdd = PolynomialTypeAdd::NumberOfMonomials;
  static constexpr size_t NumberOfMonomialsMul = PolynomialTypeMul::NumberOfMonomials;
  static constexpr size_t NumberOfParametersAdd = NumberOfMonomialsAdd - 1;
  static constexpr size_t NumberOfParametersMul = NumberOfMonomialsMul - 1;

  /// All parameters 0; the monomial scratch has one row per worker of the global pool.
  EntropyMinimizationIntensityCorrectionFunctional();
  ~EntropyMinimizationIntensityCorrectionFunctional() override;

  /// Takes a copy of v (of ParamVectorDim() elements) and derives the polynomial coefficients from it.
  void SetParamVector( ParameterVectorType& v ) override;

  void GetParamVector( ParameterVectorType& v ) override { v = m_ParameterVector; }

  /// The value at v and in g, per parameter, the difference of the values one step above and one step below
  /// (not divided by the distance), or 0 when neither beats the value at v or the step is 0. Each trial
  /// recomputes only the field of its parameter; the additive field is rebuilt from v before the
  /// multiplicative trials, so every entry is the difference of two true evaluations. The functional is left
  /// at the last trial.
  ReturnType EvaluateWithGradient( ParameterVectorType& v, ParameterVectorType& g, const double step = 1 ) override;

  size_t ParamVectorDim() const override { return NumberOfParametersAdd + NumberOfParametersMul; }

  /// (input range width / 256) times the parameter's step scale times step.
  double GetParamStep( const size_t idx, const double mmStep = 1 ) const override;

  size_t GetNumberOfMonomialsAdd() const override { return NumberOfParametersAdd; }
  size_t GetNumberOfMonomialsMul() const override { return NumberOfParametersMul; }

  void UpdateCorrectionFactors() override;

  void UpdateBiasFields( const bool foregroundOnly = true ) override;
  void UpdateBiasFieldAdd( const bool foregroundOnly = true ) override;
  void UpdateBiasFieldMul( const bool foregroundOnly = true ) override;

private:
  /// Degree of the monomials evaluated when both fields are updated at once.
  static constexpr int MaxOrder = static_cast<int>( std::max( NOrderAdd, NOrderMul ) );

  /// Monomials evaluated per voxel at most.
  static constexpr size_t MonomialsWidth = std::max( NumberOfMonomialsAdd, NumberOfMonomialsMul );

  /// Distance between the scratch rows of two workers: whole cache lines (8 doubles) plus one, so that no two
  /// workers ever write into the same line whatever the alignment of the block.
  static constexpr size_t MonomialsStride = ( MonomialsWidth + 7 ) / 8 * 8 + 8;

  /// Task record of the field updates.
  typedef ThreadParameters<Self> FieldThreadParameters;

  ParameterVectorType m_ParameterVector;

  /// Per monomial (entry 0, the constant, unused): step scales, coefficients (parameter times correction factor),
  /// means over the foreground (intensity-weighted for the multiplicative field) and correction factors (inverse
  /// mean absolute deviations).
  std::array<double, NumberOfMonomialsAdd> m_StepScaleAdd{};
  std::array<double, NumberOfMonomialsMul> m_StepScaleMul{};
  std::array<double, NumberOfMonomialsAdd> m_CoefficientsAdd{};
  std::array<double, NumberOfMonomialsMul> m_CoefficientsMul{};
  std::array<double, NumberOfMonomialsAdd> m_MeansAdd{};
  std::array<double, NumberOfMonomialsAdd> m_CorrectionFactorsAdd{};
  std::array<double, NumberOfMonomialsMul> m_MeansMul{};
  std::array<double, NumberOfMonomialsMul> m_CorrectionFactorsMul{};

  /// Workers of the global pool when the object was made; the pool is never resized.
  size_t m_NumberOfThreads;

  /// m_NumberOfThreads rows of MonomialsStride values; a task writes only the row of the worker running it.
  double* m_MonomialsVec;

  /// Additive field value for the monomials at one voxel.
  double AdditiveValue( const double* const monomials ) const
  {
    double add = 0;
    for ( size_t i = 1; i < NumberOfMonomialsAdd; ++i )
      add += m_CoefficientsAdd[i] * ( monomials[i] - m_MeansAdd[i] );
    return add;
  }

  /// Multiplicative field value for the monomials at one voxel.
  double MultiplicativeValue( const double* const monomials ) const
  {
    double mul = 0;
    for ( size_t i = 1; i < NumberOfMonomialsMul; ++i )
      mul += m_CoefficientsMul[i] * ( monomials[i] - m_MeansMul[i] );
    return 1 + mul;
  }

  /// Runs a field task over 4T - 3 tasks of the global pool.
  void RunFieldTasks( ThreadPoolGCD::TaskFunction taskFunction );

  /// The field update of one task: a block of whole slices, the last task taking what the block size leaves.
  template <bool TForegroundOnly, bool TUpdateAdd, bool TUpdateMul>
  static void UpdateFieldsTask( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx, const size_t threadCnt );

  static void UpdateBiasFieldsThreadFunc( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx,
                                          const size_t threadCnt );
  static void UpdateBiasFieldsAllThreadFunc( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx,
                                             const size_t threadCnt );
  static void UpdateBiasFieldAddThreadFunc( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx,
                                            const size_t threadCnt );
  static void UpdateBiasFieldAddAllThreadFunc( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx,
                                               const size_t threadCnt );
  static void UpdateBiasFieldMulThreadFunc( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx,
                                            const size_t threadCnt );
  static void UpdateBiasFieldMulAllThreadFunc( void* args, const size_t taskIdx, const size_t taskCnt, const size_t threadIdx,
                                               const size_t threadCnt );
};

/// A new functional with additive degree polynomialDegreeAdd and multiplicative degree NOrderMul. An additive
/// degree above 4 prints an error and ends the process with exit code 1.
template <unsigned int NOrderMul>
EntropyMinimizationIntensityCorrectionFunctionalBase::SmartPtr
CreateEntropyMinimizationIntensityCorrectionFunctional( const unsigned int polynomialDegreeAdd );

/// A new functional of the two degrees (0 to 4). A degree above 4 prints an error and ends the process with
/// exit code 1.
EntropyMinimizationIntensityCorrectionFunctionalBase::SmartPtr
CreateEntropyMinimizationIntensityCorrectionFunctional( const unsigned int polynomialDegreeAdd, const unsigned int polynomialDegreeMul );

/// As above, seeded with the parameters of a previous functional (may be null) on the same image and mask:
/// the parameters of the monomials both have are copied, the others start at 0. So a correction can be refined
/// from low to high degree.
EntropyMinimizationIntensityCorrectionFunctionalBase::SmartPtr CreateEntropyMinimizationIntensityCorrectionFunctional(
    const unsigned int polynomialDegreeAdd, const unsigned int polynomialDegreeMul,
    const EntropyMinimizationIntensityCorrectionFunctionalBase::SmartPtr& oldFunctional );

} // namespace plix
