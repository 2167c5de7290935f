# cmake -DSRC=<ui folder> -DDST=<copy> -P copy_ui.cmake: mirrors the front end's sources, without its
# installed packages and build output.
file(MAKE_DIRECTORY "${DST}")
file(COPY "${SRC}/" DESTINATION "${DST}"
  PATTERN "node_modules" EXCLUDE
  PATTERN "dist" EXCLUDE)
