# Warnings and sanitizers apply to our own targets only, never to outside code.
function(acars_target_options target)
  set_property(GLOBAL APPEND PROPERTY ACARS_OWN_TARGETS ${target})
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(NOT ACARS_SANITIZE)
    # One section per function and object: the programs' links drop what nothing reaches and
    # can put the start's code together (acars_startup_order).
    target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 reports std::string appends as overlapping copies at -O3 (a known false positive).
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(ACARS_SANITIZE)
    string(REPLACE ";" "," _san "${ACARS_SANITIZE}")
    target_compile_options(${target} PRIVATE -fsanitize=${_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    target_link_options(${target} PRIVATE -fsanitize=${_san})
    # Clang's vptr check probes the object's memory through a pipe, so it reports a false fault
    # wherever the descriptor table is full, which the local servers' tests fill on purpose.
    if("undefined" IN_LIST ACARS_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      target_compile_options(${target} PRIVATE -fno-sanitize=vptr)
    endif()
    # GCC warns that TSan cannot model the fences inside Boost.Asio; that is Asio's code.
    if("thread" IN_LIST ACARS_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-tsan)
    endif()
  endif()
endfunction()

# With ACARS_UNITY a target compiles as one unit: the headers are read, and the JSON and
# sanitizer code each file instantiates is made and optimised, once per target instead of once
# per file. One unit for a whole library costs about 30 % less than units of eight files. The
# files listed after the target stay out of the unit.
function(acars_unity target)
  if(ACARS_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    foreach(f IN LISTS ARGN)
      set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/${f} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endforeach()
  endif()
endfunction()

# acars_library(<subsystem> [DEPS targets...] [ALONE files...])
# One static library per subsystem folder, from every .cpp in it (sub-folders
# listed in EXTRA_DIRS join too). Target name: acars_<subsystem>.
# ALONE lists files that stay out of the unity units, because a file-local
# helper of theirs shares its name with another file's.
function(acars_library sub)
  cmake_parse_arguments(ARG "" "" "DEPS;EXTRA_DIRS;EXTRA_SOURCES;ALONE" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(d IN LISTS ARG_EXTRA_DIRS)
    file(GLOB _more CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${d}/*.cpp)
    list(APPEND _src ${_more})
  endforeach()
  add_library(acars_${sub} STATIC ${_src} ${ARG_EXTRA_SOURCES})
  # Includes are written from the repository root: #include "acars/common/json.hpp".
  target_include_directories(acars_${sub} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(acars_${sub} PUBLIC ${ARG_DEPS})
  acars_target_options(acars_${sub})
  acars_fuzz_coverage(acars_${sub})
  acars_unity(acars_${sub} ${ARG_ALONE})
endfunction()

# With ACARS_FUZZ the libraries carry libFuzzer's coverage counters, so the fuzz targets of the
# same build can steer by them; the tests and tools that link them run the counters idle.
function(acars_fuzz_coverage target)
  if(ACARS_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# acars_test_paths(<name> <data folder> [PROGRAMS targets...]): the object library
# <name>_paths, which defines tests/support/test_paths.hpp for one binary.
# Absolute paths go into this one small file, never into -D values, so that
# every other object compiles the same in any clone and the compiler cache
# shares it.
function(acars_test_paths name data)
  cmake_parse_arguments(ARG "" "" "PROGRAMS" ${ARGN})
  set(_built "")
  foreach(prog IN LISTS ARG_PROGRAMS)
    string(APPEND _built "  if (std::strcmp(name, \"${prog}\") == 0) return \"$<TARGET_FILE:${prog}>\";\n")
  endforeach()
  set(_paths ${CMAKE_CURRENT_BINARY_DIR}/${name}_paths.cpp)
  file(GENERATE OUTPUT ${_paths} CONTENT "// Written by CMake for ${name}.
#include <cstring>

#include \"tests/support/test_paths.hpp\"

namespace acars::test_paths {
const char* source_dir() { return \"${PROJECT_SOURCE_DIR}\"; }
const char* test_data() { return \"${data}\"; }
const char* binary_dir() { return \"${PROJECT_BINARY_DIR}\"; }
const char* built(const char* name) {
${_built}  (void)name;
  return nullptr;
}
}  // namespace acars::test_paths
")
  add_library(${name}_paths OBJECT ${_paths})
  target_include_directories(${name}_paths PRIVATE ${PROJECT_SOURCE_DIR})
  acars_target_options(${name}_paths)
endfunction()

# acars_test(<subsystem> [DEPS targets...] [THREADS files...] [PROGRAMS targets...] [ALONE files...]
#            [WAITING tests...])
# GoogleTest binaries from every *_test.cpp in the folder: test_<subsystem>, and
# test_<subsystem>_threads from the files listed in THREADS (their tests start
# threads, or run one of our programs that does). Only the thread binaries are
# built and run again under TSan (scripts/test reads build/<preset>/thread_tests.txt);
# their ctest label is "threads", the others' the subsystem name.
# PROGRAMS are built before the tests and found with test_paths::built(<name>).
# ALONE: as for acars_library.
# WAITING names tests that spend most of their time waiting on real time (a
# whole flight, a poll, a back-off) with a core idle: scripts/test runs them
# beside the others instead of in a core's slot.
function(acars_test sub)
  cmake_parse_arguments(ARG "" "" "DEPS;THREADS;PROGRAMS;ALONE;WAITING" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  set(_threads "")
  foreach(f IN LISTS ARG_THREADS)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${f})
      message(FATAL_ERROR "test_${sub}: THREADS names ${f}, which is not in tests/${sub}")
    endif()
    list(APPEND _threads ${CMAKE_CURRENT_SOURCE_DIR}/${f})
  endforeach()
  list(REMOVE_ITEM _src ${_threads})
  acars_test_paths(test_${sub} ${CMAKE_CURRENT_SOURCE_DIR}/data PROGRAMS ${ARG_PROGRAMS})

  set(_targets "")
  if(_src)
    _acars_test_binary(test_${sub} ${sub} "${_src}" "${ARG_WAITING}")
    list(APPEND _targets test_${sub})
  endif()
  if(_threads)
    # Each thread-test binary joins the daemon threads its tests leave before it exits.
    list(APPEND _threads ${PROJECT_SOURCE_DIR}/tests/support/daemons_joined.cpp)
    _acars_test_binary(test_${sub}_threads threads "${_threads}" "${ARG_WAITING}")
    list(APPEND _targets test_${sub}_threads)
    set_property(GLOBAL APPEND PROPERTY ACARS_THREAD_TESTS test_${sub}_threads)
  endif()
  foreach(t IN LISTS _targets)
    target_link_libraries(${t} PRIVATE test_${sub}_paths ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    foreach(prog IN LISTS ARG_PROGRAMS)
      add_dependencies(${t} ${prog})
    endforeach()
    acars_unity(${t} ${ARG_ALONE})
  endforeach()
endfunction()

function(_acars_test_binary target label sources waiting)
  add_executable(${target} ${sources})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  acars_target_options(${target})
  acars_executable_options(${target})
  # Test code itself needs no optimisation; the libraries it drives keep theirs.
  target_compile_options(${target} PRIVATE -O0)
  # Nor UBSan's checks, which took a third of an unoptimised test unit's compile;
  # the libraries keep them, and ASan still watches the test code's memory.
  if("undefined" IN_LIST ACARS_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
  # Each ctest test runs one suite's cases (scripts/test gives each a "cpu" slot of its resource
  # spec, a slot a core), except the WAITING ones, which run alone in a "waits" slot and start
  # first. Without a resource spec ctest ignores both.
  list(JOIN waiting ":" _waiting)
  set(_tests ${CMAKE_CURRENT_BINARY_DIR}/${target}_tests.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D TEST_BINARY=$<TARGET_FILE:${target}> -D TEST_FILE=${_tests}
            -D LABEL=${label} -D WORKING_DIR=${PROJECT_BINARY_DIR} -D WAITING=${_waiting}
            -P ${PROJECT_SOURCE_DIR}/cmake/AcarsDiscover.cmake
    BYPRODUCTS ${_tests}
    VERBATIM)
  set(_include ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  # A binary a build left out still shows under its label, so a stage that selects by label
  # leaves it out too.
  file(WRITE ${_include} "if(EXISTS [==[${_tests}]==])\n  include([==[${_tests}]==])\nelse()\n  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n  set_tests_properties(${target}_NOT_BUILT PROPERTIES LABELS ${label})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_include})
endfunction()

# Sanitizer builds link their programs without position independence: a test
# binary starts once per test, and relocating a PIE of this size took about
# half of each start.
function(acars_executable_options target)
  if(ACARS_SANITIZE)
    target_link_options(${target} PRIVATE -no-pie)
  endif()
endfunction()

# acars_startup_order(<program> <file>): the functions a start of <program> runs, listed in
# <file> (mangled names, one a line), are linked together at the front of its code. The pages a
# start touches are then few and close, so the program's resident code stays small; a name the
# program no longer has is skipped, so a stale list costs memory, never behaviour. Unused
# functions are dropped too. bench/startup_order remakes the list.
function(acars_startup_order target file)
  if(ACARS_SANITIZE)
    return()
  endif()
  target_link_options(${target} PRIVATE -Wl,--gc-sections -Wl,--symbol-ordering-file=${file}
                      -Wl,--no-warn-symbol-ordering)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${file})
endfunction()

# acars_executable(<name> SOURCES ... DEPS ...): a program or tool of ours.
function(acars_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  acars_target_options(${name})
  acars_executable_options(${name})
endfunction()

# acars_fuzz(<name> SOURCES ... DEPS ...): a libFuzzer target fuzz_<name>;
# scripts/test runs each for a bounded time, seeded from tests/fuzz/corpus/<name>.
function(acars_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(fuzz_${name} ${ARG_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
  target_include_directories(fuzz_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  acars_target_options(fuzz_${name})
  acars_fuzz_coverage(fuzz_${name})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# Outside headers that nearly every unit reads; parsing them took about 5 s of a core per unit.
set(ACARS_SHARED_HEADERS
    <algorithm> <array> <atomic> <chrono> <condition_variable> <deque> <filesystem> <fstream>
    <functional> <map> <memory> <mutex> <optional> <set> <span> <sstream> <string> <string_view>
    <thread> <utility> <variant> <vector> <boost/asio/io_context.hpp> <boost/asio/ip/tcp.hpp>
    <boost/asio/ip/udp.hpp> <nlohmann/json.hpp> <spdlog/spdlog.h>)

# The targets whose compile requirements reach <target>, into <out>: what it links, then what
# those pass on at any depth (not what they link privately or only for linking).
function(_acars_links_closure target out)
  set(_seen "")
  get_target_property(_todo ${target} LINK_LIBRARIES)
  if(NOT _todo)
    set(_todo "")
  endif()
  while(_todo)
    list(POP_FRONT _todo _t)
    if(_t IN_LIST _seen OR _t MATCHES "^\\$<LINK_ONLY:")
      continue()
    endif()
    # Imported targets are seen only in the folder that found them: named, not followed.
    list(APPEND _seen ${_t})
    if(NOT TARGET ${_t})
      continue()
    endif()
    get_target_property(_ilibs ${_t} INTERFACE_LINK_LIBRARIES)
    if(_ilibs)
      list(APPEND _todo ${_ilibs})
    endif()
  endwhile()
  set(${out} ${_seen} PARENT_SCOPE)
endfunction()

# With ACARS_PCH, every target of ours that uses the common library reads those headers from one
# precompiled header made for its exact compile options (clang refuses a header made with other
# optimisation, sanitizers or position independence), so each set is parsed once a build. The
# preset that compiles each file on its own leaves this off: there a missing #include must show.
function(acars_share_precompiled_headers)
  if(NOT ACARS_PCH)
    return()
  endif()
  get_property(_targets GLOBAL PROPERTY ACARS_OWN_TARGETS)
  set(_families "")
  foreach(t IN LISTS _targets)
    get_target_property(_type ${t} TYPE)
    if(NOT _type MATCHES "^(STATIC_LIBRARY|EXECUTABLE|OBJECT_LIBRARY)$")
      continue()
    endif()
    _acars_links_closure(${t} _closure)
    if(NOT acars_common IN_LIST _closure AND NOT t STREQUAL "acars_common")
      continue()
    endif()
    set(_pic OFF)
    set(_gtest OFF)
    foreach(_l IN LISTS _closure)
      if(_l MATCHES "^Qt6?::")
        set(_pic ON)
      elseif(_l MATCHES "^GTest::")
        set(_gtest ON)
      endif()
    endforeach()
    get_target_property(_options ${t} COMPILE_OPTIONS)
    if(NOT _options)
      set(_options "")
    endif()
    string(MD5 _key "${_options}|${_pic}|${_gtest}")
    string(SUBSTRING ${_key} 0 8 _key)
    set(_family acars_pch_${_key})
    if(NOT _family IN_LIST _families)
      list(APPEND _families ${_family})
      set(_empty ${PROJECT_BINARY_DIR}/generated/acars_pch.cpp)
      if(NOT EXISTS ${_empty})
        file(WRITE ${_empty} "// The precompiled headers' own unit.\n")
      endif()
      add_library(${_family} OBJECT ${_empty})
      set_target_properties(${_family} PROPERTIES COMPILE_OPTIONS "${_options}")
      # What the common library passes on (its definitions among them), without the library.
      get_target_property(_common_deps acars_common LINK_LIBRARIES)
      target_link_libraries(${_family} PRIVATE ${_common_deps})
      set(_headers ${ACARS_SHARED_HEADERS})
      if(_pic)
        find_package(Qt6 REQUIRED COMPONENTS Core)
        target_link_libraries(${_family} PRIVATE Qt6::Core)
      endif()
      if(_gtest)
        target_link_libraries(${_family} PRIVATE GTest::gtest)
        list(APPEND _headers <gtest/gtest.h>)
      endif()
      # The compiler cache can then key on the header's contents instead of its time.
      target_compile_options(${_family} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
      target_precompile_headers(${_family} PRIVATE ${_headers})
    endif()
    if(NOT t STREQUAL _family)
      target_precompile_headers(${t} REUSE_FROM ${_family})
    endif()
  endforeach()
endfunction()
