#pragma once

#include <base/image/UniformVolume.h>

#include <array>
#include <cstddef>

namespace plix
{

/// The MagphanEMR051 phantom, a test object of 165 spheres inside a 200 mm cube, and a synthetic image of it.
///
/// The sphere table shipped here is a stand-in, not the phantom's real layout: the real positions, sizes and
/// grey values are not available to this system. The stand-in follows a stated rule so that images and tests
/// are reproducible: sphere i (0 to 164) lies on a 5 x 3 x 11 lattice, x fastest, at x = -72 + 36 (i mod 5),
/// y = -48 + 48 ((i / 5) mod 3), z = -80 + 16 (i / 15) mm, with diameter 6 + 2 (i mod 4) mm and grey value
/// 100 + 10 i; it is named "sphere" followed by i + 1 in three digits. Every sphere lies inside the cube and at
/// least 4 mm from every other. Never instantiated.
class MagphanEMR051
{
public:
  static constexpr size_t NumberOfSpheres = 165;

  /// One sphere of the phantom, in "RAS" coordinates with the phantom centre at the origin.
  struct SphereEntryType
  {
    char m_Name[16];
    double m_Diameter;
    double m_CenterLocation[3];
    /// A figure of the sphere that the system does not use; 0 in the stand-in.
    double m_Reserved;
    int m_GreyValue;
  };

  static const std::array<SphereEntryType, NumberOfSpheres> SphereTable;

  /// A signed 16-bit image of the spheres on the 200 mm cube around the phantom centre, floor(200 / resolution)
  /// + 1 voxels per axis of the given spacing (mm) from -100 mm, in space "RAS". Sphere i has the value i + 1
  /// with labels, else its grey value; later spheres overwrite earlier ones. A resolution that is not a finite
  /// positive number, or so fine that the grid cannot be held, throws plix::Exception.
  static UniformVolume::SmartPtr GetPhantomImage( const double resolution = 1.0, const bool labels = false );
};

} // namespace plix
