# The tests make WAL databases and hold locks with SQLite directly, and apply
# the demo migrations to the seed database the build makes.
target_link_libraries(${target} PRIVATE PkgConfig::SQLITE3)
if(TARGET demo_seed)
  add_dependencies(${target} demo_seed)
endif()
