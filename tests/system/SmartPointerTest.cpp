/*
 * Tests shared ownership through reference-counted pointers: copying, assignment, conversion,
 * dynamic casts, the shared null pointer and concurrent use. Two numbers are watched together: the
 * reference count tells how many pointers share a counter, and Counted::Live tells whether the
 * object still exists. Inner blocks end the life of some pointers so that the effect of their
 * release can be checked.
 */
#include <system/SmartPointer.h>
#include <system/ThreadPoolGCD.h>

#include <gtest/gtest.h>

#include <vector>

namespace
{

/// Counts live objects so tests can see exactly when deletion happens.
class Counted
{
public:
  static int Live;
  Counted() { ++Live; }
  // Virtual so that a Derived can be deleted through a Counted pointer, and so that Counted is
  // polymorphic, as dynamic_cast from it requires.
  virtual ~Counted() { --Live; }
};
int Counted::Live = 0;

class Derived : public Counted
{
};

class Other : public Counted
{
};

class SmartPointerTest : public ::testing::Test
{
protected:
  // The counter is static and outlives each test, so an object left behind by one test must not
  // distort the next.
  void SetUp() override { Counted::Live = 0; }
};

} // namespace

TEST_F( SmartPointerTest, DefaultPointerIsNullWithItsOwnCount )
{
  plix::SmartPointer<Counted> ptr;
  EXPECT_EQ( nullptr, ptr.GetConstPtr() );
  EXPECT_FALSE( ptr );
  // A null pointer counts itself just as an owning one does.
  EXPECT_EQ( 1u, ptr.GetReferenceCount() );
}

TEST_F( SmartPointerTest, CopiesCountAndDeleteOnceWhenTheLastGoes )
{
  {
    plix::SmartPointer<Counted> first( new Counted );
    {
      plix::SmartPointer<Counted> second = first;
      EXPECT_EQ( 2u, first.GetReferenceCount() );
      EXPECT_EQ( first, second );
    }
    EXPECT_EQ( 1u, first.GetReferenceCount() );
    EXPECT_EQ( 1, Counted::Live );
  }
  EXPECT_EQ( 0, Counted::Live );
}

TEST_F( SmartPointerTest, SelfAssignmentChangesNothing )
{
  plix::SmartPointer<Counted> ptr( new Counted );
  // Assigning through a reference makes source and destination the same object. Releasing the old
  // value before taking the new one would delete the object here.
  const plix::SmartPointer<Counted>& alias = ptr;
  ptr = alias;
  EXPECT_EQ( 1u, ptr.GetReferenceCount() );
  EXPECT_EQ( 1, Counted::Live );
}

TEST_F( SmartPointerTest, AssignmentReleasesTheOldObject )
{
  plix::SmartPointer<Counted> a( new Counted );
  plix::SmartPointer<Counted> b( new Counted );
  ASSERT_EQ( 2, Counted::Live );
  // Only a owned its first object, so that one is deleted at once.
  a = b;
  EXPECT_EQ( 1, Counted::Live );
  EXPECT_EQ( 2u, b.GetReferenceCount() );
}

TEST_F( SmartPointerTest, FailedDynamicCastIsNullButSharesTheCounter )
{
  plix::SmartPointer<Counted> source( new Derived );
  {
    plix::SmartPointer<Other> wrong = plix::SmartPointer<Other>::DynamicCastFrom( source );
    EXPECT_FALSE( wrong );
    // The failed cast holds a reference although it points to nothing; its end must give back that
    // reference without deleting the object.
    EXPECT_EQ( 2u, source.GetReferenceCount() );
  }
  EXPECT_EQ( 1u, source.GetReferenceCount() );
  EXPECT_EQ( 1, Counted::Live );

  plix::SmartPointer<Derived> right = plix::SmartPointer<Derived>::DynamicCastFrom( source );
  EXPECT_TRUE( right );
  EXPECT_EQ( 2u, source.GetReferenceCount() );

  plix::SmartConstPointer<Derived> rightConst = plix::SmartConstPointer<Derived>::DynamicCastFrom( source );
  EXPECT_EQ( right.GetConstPtr(), rightConst.GetConstPtr() );
  EXPECT_EQ( 3u, source.GetReferenceCount() );
}

TEST_F( SmartPointerTest, DerivedConvertsToBaseAndIsDeletedOnceThroughTheBase )
{
  {
    plix::SmartPointer<Derived> derived( new Derived );
    plix::SmartPointer<Counted> base = derived;
    plix::SmartConstPointer<Counted> constBase = derived;
    EXPECT_EQ( 3u, derived.GetReferenceCount() );
    EXPECT_EQ( static_cast<const Counted*>( derived.GetConstPtr() ), base.GetConstPtr() );
  }
  EXPECT_EQ( 0, Counted::Live );
}

TEST_F( SmartPointerTest, NullIsOneObjectWhoseCopiesShareItsCounter )
{
  plix::SmartPointer<Counted>& null = plix::SmartPointer<Counted>::Null();
  EXPECT_EQ( &null, &plix::SmartPointer<Counted>::Null() );
  // Other null pointers may share this counter, so the checks are relative to its value at this
  // point.
  const unsigned before = null.GetReferenceCount();
  {
    plix::SmartPointer<Counted> copy = null;
    EXPECT_FALSE( copy );
    EXPECT_EQ( before + 1, null.GetReferenceCount() );
  }
  EXPECT_EQ( before, null.GetReferenceCount() );
}

namespace
{

struct CopyTask
{
  plix::SmartPointer<Counted> m_Shared;
};

void
CopyManyTimes( void* args, const size_t, const size_t, const size_t, const size_t )
{
  const CopyTask& task = *static_cast<const CopyTask*>( args );
  // The copies stay alive together until the function returns, so each task adds 2000 references
  // and then gives them back.
  std::vector<plix::SmartPointer<Counted>> copies;
  for ( int i = 0; i < 2000; ++i )
    copies.push_back( task.m_Shared );
}

} // namespace

TEST_F( SmartPointerTest, ConcurrentCopiesLeaveTheCountExact )
{
  plix::ThreadPoolGCD pool( 8 );
  plix::SmartPointer<Counted> shared( new Counted );
  {
    std::vector<CopyTask> tasks( 64, CopyTask{ shared } );
    // One reference in each of the 64 tasks, plus shared itself.
    ASSERT_EQ( 65u, shared.GetReferenceCount() );
    pool.Run( CopyManyTimes, tasks );
    // 128000 copies have been made and released by now; a single lost increment or decrement would
    // show as a different count.
    EXPECT_EQ( 65u, shared.GetReferenceCount() );
  }
  EXPECT_EQ( 1u, shared.GetReferenceCount() );
  // Replaces the last owner by a null pointer, which deletes the object.
  shared = plix::SmartPointer<Counted>();
  EXPECT_EQ( 0, Counted::Live );
}
