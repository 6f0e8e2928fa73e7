#pragma once

#include <io/image/Study.h>

#include <base/xform/AffineXform.h>
#include <base/xform/WarpXform.h>
#include <base/xform/Xform.h>

#include <system/SmartConstPointer.h>
#include <system/SmartPointer.h>

#include <cstddef>
#include <map>
#include <string>

namespace plix
{

/// The links of one study: for every linked study, the transformations that lead from this study (the
/// reference) to it (the floating study), several to one study in the order they were added.
typedef std::multimap<Study::SmartPtr, Xform::SmartPtr> StudyToXform;

/// Studies and the registrations between them.
///
/// Studies, and the linked studies of each, are ordered by the addresses of the study objects, not by path or
/// name; every walk over a list, writing it included, goes in that order. No inverse links are made.
class StudyList : public std::map<Study::SmartPtr, StudyToXform>
{
public:
  typedef StudyList Self;
  typedef SmartPointer<Self> SmartPtr;
  typedef SmartConstPointer<Self> SmartConstPtr;

  /// The study at a position in the list's order, or null past the end.
  const Study* GetStudy( const size_t index ) const;
  Study::SmartPtr GetStudy( const size_t index );

  /// The study with exactly this path, or null; an empty path finds nothing.
  const Study* FindStudyPath( const std::string& path ) const;

  /// As above; with create set, a missing study is made as a bare study of the path (no name, no
  /// description) and added.
  Study::SmartPtr FindStudyPath( const std::string& path, const bool create );

  /// The first study in list order with this name, or null; an empty name finds nothing.
  const Study* FindStudyName( const std::string& name ) const;

  /// Adds the study without links, unless it is null or its path is in the list already.
  void AddStudy( const Study::SmartPtr& study );

  /// A new study of the path, renamed name<1>, name<2>, ... while its name is taken, added and returned; null
  /// for an empty path or a path that is in the list already.
  Study::SmartPtr AddStudy( const std::string& path );

  /// Links from a study to another: the affine transformation first, then the warp, each when given. The
  /// study gets an entry if it has none; the linked study is not added. Nothing happens when either study is null.
  void AddXform( const Study::SmartPtr& study, const Study::SmartPtr& linkedStudy, const AffineXform::SmartPtr& affineXform,
                 const WarpXform::SmartPtr& warpXform = WarpXform::SmartPtr::Null() );

  /// As above between the studies of two paths, both made and added when missing.
  void AddXform( const std::string& studyPath, const std::string& linkedStudyPath, const AffineXform::SmartPtr& affineXform,
                 const WarpXform::SmartPtr& warpXform = WarpXform::SmartPtr::Null() );

  /// Removes the study and its own links; links of other studies to it stay.
  void DeleteStudy( const Study* study );

private:
  /// The entry of the study with exactly this path, or the end.
  const_iterator FindPath( const std::string& path ) const;
};

} // namespace plix
