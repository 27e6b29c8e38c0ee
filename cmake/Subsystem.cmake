# ombrel_subsystem(<name> <dir> [extra globs...]) makes the static library
# ombrel_<name> from every .cpp file directly in <dir>, with src/ on the
# include path.
function(ombrel_subsystem name dir)
  file(GLOB _sources CONFIGURE_DEPENDS "${dir}/*.cpp" ${ARGN})
  if(NOT _sources)
    # A subsystem whose sources are still to come links as an empty library.
    set(_empty "${CMAKE_CURRENT_BINARY_DIR}/ombrel_${name}_empty.cpp")
    file(WRITE "${_empty}" "")
    set(_sources "${_empty}")
  endif()
  add_library(ombrel_${name} STATIC ${_sources})
  target_include_directories(ombrel_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(ombrel_${name} PRIVATE ombrel_warnings)
endfunction()
