// The helper of the library as it ships: the real factories. (The tests'
// build of the library replaces this one file to watch and fail them.)
#include "QvtCoreDLL/DLLInitHelper.h"

// Made first and destroyed last of the library's static objects, so that
// the factories outlive every other one.
__attribute__((init_priority(101))) CDLLInitHelper gDLLInitHelper(CoreFactories());
