# The archive tests write their crafted archives with libarchive itself.
target_link_libraries(${target} PRIVATE PkgConfig::ARCHIVE)
