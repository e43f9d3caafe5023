# Identity fixed when the program is built: the version, the build identifier
# (12 hex digits of the source revision, a hyphen, the revision's commit time
# as 11 decimal digits) and the crew-centre addresses chosen for this build.
set(ACARS_APP_VERSION "2.8.98" CACHE STRING "Version text of the program")
set(ACARS_DEFAULT_URL "https://crew.norvane.app" CACHE STRING "Default crew-centre base address (https, no trailing slash)")
set(ACARS_OLD_URL_1 "https://quorvant.app/crew" CACHE STRING "First former crew-centre base address")
set(ACARS_OLD_URL_2 "https://www.quorvant.app/crew" CACHE STRING "Second former crew-centre base address")

set(_build_dir ${PROJECT_BINARY_DIR}/generated/acars/base)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.hpp.in ${_build_dir}/build_settings.hpp @ONLY)

# The revision changes without a new configure, so the identifier is written on
# every build; the header is only touched when its text changes.
find_package(Git QUIET)
add_custom_target(acars_build_id
  COMMAND ${CMAKE_COMMAND}
          -DGIT=${GIT_EXECUTABLE} -DSRC=${PROJECT_SOURCE_DIR}
          -DOUT=${_build_dir}/build_id.hpp
          -P ${CMAKE_CURRENT_LIST_DIR}/build_id.cmake
  BYPRODUCTS ${_build_dir}/build_id.hpp
  COMMENT "Stamping the build identifier"
  VERBATIM)
