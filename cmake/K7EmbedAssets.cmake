# Embedding the web front end into the overlay program.
set(K7_EMBED_ASSETS_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_assets.cmake")
set(K7_COPY_UI_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/copy_ui.cmake")

# k7_embed_assets(TARGET <library> DIR <folder> SYMBOL <function> [DEPENDS <files>...])
# At build time compresses every file under DIR with brotli and compiles the streams into the static library
# TARGET, which defines `k7::platform::gtk::EmbeddedAssets SYMBOL()` (paths "/<file relative to DIR>").
function(k7_embed_assets)
  cmake_parse_arguments(A "" "TARGET;DIR;SYMBOL" "DEPENDS" ${ARGN})
  find_program(K7_BROTLI brotli REQUIRED)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${A_TARGET}.cpp")
  add_custom_command(OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" "-DDIR=${A_DIR}" "-DOUT=${out}" "-DSYMBOL=${A_SYMBOL}" "-DBROTLI=${K7_BROTLI}"
            -P "${K7_EMBED_ASSETS_SCRIPT}"
    DEPENDS ${A_DEPENDS} "${K7_EMBED_ASSETS_SCRIPT}"
    COMMENT "Compressing and embedding ${A_DIR}"
    VERBATIM)
  add_library(${A_TARGET} STATIC "${out}")
  target_link_libraries(${A_TARGET} PUBLIC k7_platform_gtk)
endfunction()

# k7_build_ui(<dist folder variable> <stamp variable>)
# Builds ui/ with `npm ci && npm run build` in a copy under the build folder; the stamp file is newer than
# every input after a successful build.
function(k7_build_ui dist_var stamp_var)
  find_program(K7_NPM npm REQUIRED)
  set(src "${CMAKE_SOURCE_DIR}/ui")
  set(work "${CMAKE_BINARY_DIR}/ui-build")
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS "${src}/src/*" "${src}/public/*")
  file(GLOB top_files LIST_DIRECTORIES false CONFIGURE_DEPENDS "${src}/*")
  list(APPEND inputs ${top_files})
  set(lock_files "${src}/package.json")
  if(EXISTS "${src}/package-lock.json")
    list(APPEND lock_files "${src}/package-lock.json")
  endif()
  set(copy "${CMAKE_COMMAND}" "-DSRC=${src}" "-DDST=${work}" -P "${K7_COPY_UI_SCRIPT}")
  add_custom_command(OUTPUT "${work}/npm-ci.stamp"
    COMMAND ${copy}
    COMMAND "${CMAKE_COMMAND}" -E chdir "${work}" "${K7_NPM}" ci --no-audit --no-fund --loglevel=error
    COMMAND "${CMAKE_COMMAND}" -E touch "${work}/npm-ci.stamp"
    DEPENDS ${lock_files} "${K7_COPY_UI_SCRIPT}"
    COMMENT "Installing the front end's packages"
    VERBATIM)
  add_custom_command(OUTPUT "${work}/build.stamp"
    COMMAND ${copy}
    COMMAND "${CMAKE_COMMAND}" -E chdir "${work}" "${K7_NPM}" run build --silent
    COMMAND "${CMAKE_COMMAND}" -E touch "${work}/build.stamp"
    DEPENDS "${work}/npm-ci.stamp" ${inputs}
    COMMENT "Building the front end"
    VERBATIM)
  set(${dist_var} "${work}/dist" PARENT_SCOPE)
  set(${stamp_var} "${work}/build.stamp" PARENT_SCOPE)
endfunction()
