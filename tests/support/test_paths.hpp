#pragma once
// Folders and built programs the tests reach. Their absolute paths live in one
// small generated file per test binary, so every other test object is the same
// in every clone of the repository and the compiler cache can share it.

namespace acars::test_paths {

// The repository's root folder.
const char* source_dir();
// This test binary's data folder, tests/<subsystem>/data.
const char* test_data();
// The build folder.
const char* binary_dir();
// A program built for these tests by its CMake name, or nullptr when this build has none.
const char* built(const char* name);

}  // namespace acars::test_paths

#define ACARS_SOURCE_DIR (::acars::test_paths::source_dir())
#define ACARS_TEST_DATA (::acars::test_paths::test_data())
#define ACARS_BINARY_DIR (::acars::test_paths::binary_dir())
