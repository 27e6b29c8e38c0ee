# The Debian package (scripts/package makes it with `cpack -G DEB`): the
# executable and its resources/ under /opt/ombrel, a command in /usr/bin, and
# what a desktop needs to list it in its menu. The install rules are laid out
# for the package's root, so CPack installs them below "/".
set(OMBREL_PACKAGE_MAINTAINER "The Ombrel developers <maintainers@ombrel.app>" CACHE STRING
    "Maintainer named in the Debian package")

set(_opt "opt/ombrel")
set(_share "usr/share")
set(_pkg "${CMAKE_BINARY_DIR}/package")
set(_src "${PROJECT_SOURCE_DIR}/packaging/linux")

# The package version is the program's own; a drift between the two would
# have the package manager and the updater disagree about what is installed.
file(STRINGS "${PROJECT_SOURCE_DIR}/src/config/app_config.cpp" _version_line REGEX "version_text = \"")
if(_version_line MATCHES "version_text = \"([^\"]+)\"" AND NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "the program says version ${CMAKE_MATCH_1}, the project ${PROJECT_VERSION}: make them equal")
endif()

# GTK names the window's class after the program name (the identifier) with
# its first letter raised; the desktop entry must say the same so a desktop
# ties the window to its menu entry.
set(OMBREL_WM_CLASS "Com.ombrel.desktop")
string(TIMESTAMP OMBREL_PACKAGE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP OMBREL_PACKAGE_DATE_RFC2822 "%a, %d %b %Y %H:%M:%S +0000" UTC)

configure_file("${_src}/com.ombrel.desktop.desktop" "${_pkg}/com.ombrel.desktop.desktop" @ONLY)
configure_file("${_src}/com.ombrel.desktop.metainfo.xml" "${_pkg}/com.ombrel.desktop.metainfo.xml" @ONLY)
configure_file("${_src}/ombrel.1" "${_pkg}/ombrel.1" @ONLY)
configure_file("${_src}/changelog" "${_pkg}/changelog" @ONLY)
file(CREATE_LINK "/${_opt}/ombrel" "${_pkg}/ombrel" SYMBOLIC)

# Compressed without a time stamp or file name, as Debian wants its manual
# pages and changelogs.
find_program(OMBREL_GZIP gzip REQUIRED)
foreach(_doc ombrel.1 changelog)
  add_custom_command(
    OUTPUT "${_pkg}/${_doc}.gz"
    COMMAND "${OMBREL_GZIP}" -n -9 -c "${_pkg}/${_doc}" > "${_pkg}/${_doc}.gz"
    DEPENDS "${_pkg}/${_doc}")
  list(APPEND _docs_gz "${_pkg}/${_doc}.gz")
endforeach()
add_custom_target(ombrel_package_docs ALL DEPENDS ${_docs_gz})

# --- /opt/ombrel: the program and its resources ------------------------------
# A package without its server would install and then fail at every start.
install(CODE "
  if(NOT EXISTS \"${CMAKE_BINARY_DIR}/resources/server/server.js\")
    message(FATAL_ERROR \"${CMAKE_BINARY_DIR}/resources/server holds no staged server: run scripts/stage-demo first\")
  endif()")
# The process supervisor the server is started through stands beside the program.
install(TARGETS ombrel ombrel_supervisor RUNTIME DESTINATION "${_opt}")
# resources/ as scripts/stage-demo left it, less what only building the npm
# packages needed: better-sqlite3's sources and the intermediate files of its
# native module (the module itself is kept).
# Also left out: the npm packages' hidden files (their own tool settings, npm's
# caches and command links), which nothing reads at run time.
install(DIRECTORY "${CMAKE_BINARY_DIR}/resources/" DESTINATION "${_opt}/resources"
        REGEX "/node_modules/(.*/)?\\.[^/]+$" EXCLUDE
        REGEX "/node_modules/better-sqlite3/(deps|src)$" EXCLUDE
        REGEX "/node_modules/better-sqlite3/build/[^/]+$" EXCLUDE)
install(FILES "${CMAKE_BINARY_DIR}/resources/server/node_modules/better-sqlite3/build/Release/better_sqlite3.node"
        DESTINATION "${_opt}/resources/server/node_modules/better-sqlite3/build/Release"
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# Scripts keep their execute bit (npm's files arrive with arbitrary ones, and
# the folder is installed without them).
install(CODE "set(OMBREL_NODE_MODULES \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${_opt}/resources/server/node_modules\")")
install(CODE [[
  file(GLOB_RECURSE _scripts "${OMBREL_NODE_MODULES}/*.js")
  foreach(_file IN LISTS _scripts)
    file(READ "${_file}" _head LIMIT 2 HEX)
    if(_head STREQUAL "2321")  # "#!"
      file(CHMOD "${_file}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                        WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()
]])
# CPack strips the targets it installs, not other files: strip the module the same way.
install(CODE "
  execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment --remove-section=.note
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${_opt}/resources/server/node_modules/better-sqlite3/build/Release/better_sqlite3.node\"
    COMMAND_ERROR_IS_FATAL ANY)")

# --- the command, the menu entry, icons, metainfo, documentation -------------
install(FILES "${_pkg}/ombrel" DESTINATION "usr/bin")
install(FILES "${_pkg}/com.ombrel.desktop.desktop" DESTINATION "${_share}/applications")
install(FILES "${_pkg}/com.ombrel.desktop.metainfo.xml" DESTINATION "${_share}/metainfo")
foreach(_icon IN ITEMS "32x32:32x32.png" "128x128:128x128.png" "128x128@2:128x128@2x.png" "scalable:icon.svg")
  string(REPLACE ":" ";" _icon "${_icon}")
  list(GET _icon 0 _size)
  list(GET _icon 1 _file)
  get_filename_component(_ext "${_file}" LAST_EXT)
  install(FILES "${PROJECT_SOURCE_DIR}/icons/${_file}" DESTINATION "${_share}/icons/hicolor/${_size}/apps"
          RENAME "com.ombrel.desktop${_ext}")
endforeach()
install(FILES "${_pkg}/ombrel.1.gz" DESTINATION "${_share}/man/man1")
install(CODE "
  set(NODE_MODULES \"${CMAKE_BINARY_DIR}/resources/server/node_modules\")
  set(OUTPUT \"${_pkg}/copyright\")
  set(PROJECT_COPYRIGHT \"${_src}/copyright\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/PackageCopyright.cmake\")")
install(FILES "${_pkg}/copyright" "${_pkg}/changelog.gz" DESTINATION "${_share}/doc/ombrel")
# /opt/<package> is where the filesystem hierarchy puts add-on software from
# outside the distribution, which this package is; lintian's rule against
# /opt is for the distribution's own packages.
install(FILES "${_src}/lintian-overrides" DESTINATION "${_share}/lintian/overrides" RENAME ombrel)

# --- CPack ---------------------------------------------------------------------
# The native module of the server's npm packages is built for the Node.js on
# this machine, and loads only in a Node.js of the same major version.
find_program(OMBREL_NODE node REQUIRED)
execute_process(COMMAND "${OMBREL_NODE}" -p "process.versions.node.split('.')[0]"
                OUTPUT_VARIABLE _node_major OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
math(EXPR _node_next "${_node_major} + 1")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ombrel)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The Ombrel developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Local-first personal portfolio tracker")
set(CPACK_PACKAGE_DESCRIPTION
    "Ombrel keeps track of investment holdings on the user's own computer:\nthe portfolio lives in a SQLite database in the user's data folder, and\na local web application shows it in a desktop window.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${OMBREL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${OMBREL_RELEASE_REPOSITORY}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The updater loads libcurl at run time (libcurl.so.4, which dpkg-shlibdeps
# cannot see), from Debian's libcurl4.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "nodejs (>= ${_node_major}), nodejs (<< ${_node_next}), libcurl4")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# cpack refuses to package any build but the Release build with the "deb" mark.
configure_file("${PROJECT_SOURCE_DIR}/cmake/PackageCheck.cmake.in" "${_pkg}/PackageCheck.cmake" @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${_pkg}/PackageCheck.cmake")
include(CPack)
