# The image tests write their PNG, JPEG and ICO files with gdk-pixbuf itself.
target_link_libraries(${target} PRIVATE PkgConfig::GTK3)
