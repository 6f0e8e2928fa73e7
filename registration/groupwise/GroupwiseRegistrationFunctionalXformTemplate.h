#pragma once

// The groupwise functionals by transformation type: the affine and the B-spline specialisation.
#include <registration/groupwise/GroupwiseRegistrationFunctionalXformTemplate_Affine.h>
#include <registration/groupwise/GroupwiseRegistrationFunctionalXformTemplate_SplineWarp.h>
