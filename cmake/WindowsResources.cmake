# ombrel_windows_resources(<target>): links the version block, the icon group
# 32512 and the common-controls manifest into <target>. The product name, the
# version and the company (the package name) are read from the configuration
# (src/config/app_config.cpp), so the resources cannot drift from it.
function(_ombrel_config_value field out)
  file(STRINGS "${PROJECT_SOURCE_DIR}/src/config/app_config.cpp" _line REGEX "c\\.${field} = \"")
  string(REGEX REPLACE ".*c\\.${field} = \"([^\"]*)\".*" "\\1" _value "${_line}")
  if(_value STREQUAL "" OR _value MATCHES ";")
    message(FATAL_ERROR "cannot read ${field} from src/config/app_config.cpp")
  endif()
  set(${out} "${_value}" PARENT_SCOPE)
endfunction()

function(ombrel_windows_resources target)
  _ombrel_config_value(product_name OMBREL_RC_PRODUCT)
  _ombrel_config_value(version_text OMBREL_RC_VERSION)
  _ombrel_config_value(package_name OMBREL_RC_COMPANY)
  if(NOT OMBREL_RC_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)")
    message(FATAL_ERROR "version ${OMBREL_RC_VERSION} is not major.minor.patch")
  endif()
  set(OMBREL_RC_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
  set(OMBREL_RC_ICON "${PROJECT_SOURCE_DIR}/icons/icon.ico")
  set(OMBREL_RC_MANIFEST "${PROJECT_SOURCE_DIR}/cmake/windows/ombrel.manifest")
  set(_rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/windows/ombrel.rc.in" "${_rc}" @ONLY)
  target_sources(${target} PRIVATE "${_rc}")
  set_source_files_properties("${_rc}" PROPERTIES OBJECT_DEPENDS "${OMBREL_RC_ICON};${OMBREL_RC_MANIFEST}")
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
endfunction()
