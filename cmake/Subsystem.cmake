# ombrel_subsystem(<name> <dir>) makes the static library ombrel_<name> from
# every .cpp file directly in <dir>, with src/ on the include path.
function(ombrel_subsystem name dir)
  file(GLOB _sources CONFIGURE_DEPENDS "${dir}/*.cpp" ${ARGN})
  add_library(ombrel_${name} STATIC ${_sources})
  target_include_directories(ombrel_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(ombrel_${name} PRIVATE ombrel_warnings)
endfunction()
