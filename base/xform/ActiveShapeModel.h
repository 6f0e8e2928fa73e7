#pragma once

#include <base/numerics/DirectionSet.h>
#include <base/numerics/Vector.h>

#include <system/SmartPointer.h>

namespace plix
{

/// Point distribution model: the mean of a set of training shapes (vectors of one length, such as concatenated
/// point coordinates) and their principal modes of variation with the variances.
///
/// The modes come from the eigen-decomposition of the samples' Gram matrix rather than of the covariance of the
/// coordinates: the work grows with the number of samples, which is small, not with the shape length. Mode i has
/// the length of its standard deviation, so that Generate takes weights in standard deviations. S samples span at
/// most S - 1 directions about their mean; modes beyond the samples' span are zero vectors with variance 0, which
/// Decompose gives weight 0 and leaves out of the density.
class ActiveShapeModel
{
public:
  typedef ActiveShapeModel Self;
  typedef SmartPointer<Self> SmartPtr;

  /// An empty model.
  ActiveShapeModel();

  /// Adopts the parts of an existing model: the shape length is the mean's, the number of modes that of the set.
  ActiveShapeModel( const Vector<double>::SmartPtr& mean, const DirectionSet::SmartPtr& modes,
                    const Vector<double>::SmartPtr& modeVariances );

  unsigned int GetNumberOfPoints() const { return m_NumberOfPoints; }
  unsigned int GetNumberOfModes() const { return m_NumberOfModes; }
  const Vector<double>::SmartPtr& GetMean() const { return m_Mean; }
  const DirectionSet::SmartPtr& GetModes() const { return m_Modes; }
  const Vector<double>::SmartPtr& GetModeVariances() const { return m_ModeVariances; }

  /// Builds the model from numberOfSamples arrays of numberOfPoints values, with the numberOfModes strongest modes
  /// (at most one per sample; more draw a warning).
  void Construct( const double* const* trainingSet, const unsigned int numberOfSamples, const unsigned int numberOfPoints,
                  const unsigned int numberOfModes );

  /// Zero mean, modes and variances of the given sizes.
  void Allocate( const unsigned int numberOfPoints, const unsigned int numberOfModes );

  /// The mean plus weight i times mode i, written to the output or, for null, to a new array that the caller
  /// releases with Memory::ArrayC::Delete. Null weights give the mean.
  double* Generate( double* output, const double* weights ) const;

  /// The density of the shape under the model, the product over the modes of the normal density of its weight; the
  /// weights (the coordinates of shape - mean along the unit mode directions, in shape units) go to the array when
  /// given. Divided by the square roots of the variances they are Generate's weights. A shape of another length
  /// throws plix::Exception.
  float Decompose( const Vector<double>* shape, double* weights = nullptr ) const;

protected:
  unsigned int m_NumberOfPoints;
  Vector<double>::SmartPtr m_Mean;
  unsigned int m_NumberOfModes;
  DirectionSet::SmartPtr m_Modes;

  /// In decreasing order.
  Vector<double>::SmartPtr m_ModeVariances;
};

} // namespace plix
