// The target that builds the test programs' shared precompiled header
// (test_pch.h); it has no tests of its own and is never run.
