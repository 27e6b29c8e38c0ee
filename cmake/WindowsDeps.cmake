# The libraries of the Windows build, from the prefix scripts/build-windows-deps
# makes, under the names the Linux build gets from pkg-config, so the rest of the
# build is the same for both.
if(NOT OMBREL_WIN_DEPS OR NOT EXISTS "${OMBREL_WIN_DEPS}/.complete")
  message(FATAL_ERROR "OMBREL_WIN_DEPS must name a prefix made by scripts/build-windows-deps")
endif()
set(_lib "${OMBREL_WIN_DEPS}/lib")
set(_inc "${OMBREL_WIN_DEPS}/include")

function(_ombrel_win_library name)
  add_library(PkgConfig::${name} INTERFACE IMPORTED GLOBAL)
  set_target_properties(PkgConfig::${name} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_inc}")
  target_link_libraries(PkgConfig::${name} INTERFACE ${ARGN})
endfunction()

_ombrel_win_library(SQLITE3 "${_lib}/libsqlite3.a")
_ombrel_win_library(SODIUM "${_lib}/libsodium.a")
target_compile_definitions(PkgConfig::SODIUM INTERFACE SODIUM_STATIC=1)
_ombrel_win_library(ARCHIVE "${_lib}/libarchive.a" "${_lib}/libz.a" bcrypt)
target_compile_definitions(PkgConfig::ARCHIVE INTERFACE LIBARCHIVE_STATIC=1)
_ombrel_win_library(BROTLIDEC "${_lib}/libbrotlidec.a" "${_lib}/libbrotlicommon.a")
_ombrel_win_library(CURL "${_lib}/libcurl.a" ws2_32 crypt32 secur32 bcrypt advapi32 normaliz wldap32 iphlpapi)
target_compile_definitions(PkgConfig::CURL INTERFACE CURL_STATICLIB=1)
set(CURL_INCLUDE_DIRS "${_inc}")

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_inc}")
