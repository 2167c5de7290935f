# cmake -DDIR=<folder> -DOUT=<file.cpp> -DSYMBOL=<function> -DBROTLI=<brotli> -P embed_assets.cmake
# Writes a C++ source holding every file under DIR as a brotli stream, and the table of them.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${DIR}" "${DIR}/*")
list(SORT files)
if(NOT files)
  message(FATAL_ERROR "no files to embed in ${DIR}")
endif()

set(work "${OUT}.d")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")
set(blobs "")
set(table "")
set(index 0)
foreach(rel IN LISTS files)
  if(NOT rel MATCHES "^[A-Za-z0-9._/-]+$")
    message(FATAL_ERROR "cannot embed ${DIR}/${rel}: unexpected character in the name")
  endif()
  string(REGEX MATCH "[^.]*$" ext "${rel}")
  string(TOLOWER "${ext}" ext)
  set(types_html "text/html; charset=utf-8")
  set(types_js "text/javascript; charset=utf-8")
  set(types_mjs "text/javascript; charset=utf-8")
  set(types_css "text/css; charset=utf-8")
  set(types_json "application/json")
  set(types_svg "image/svg+xml")
  set(types_png "image/png")
  set(types_jpg "image/jpeg")
  set(types_ico "image/x-icon")
  set(types_woff2 "font/woff2")
  set(types_woff "font/woff")
  set(types_wasm "application/wasm")
  set(types_txt "text/plain; charset=utf-8")
  if(DEFINED types_${ext})
    set(type "${types_${ext}}")
  else()
    set(type "application/octet-stream")
  endif()

  execute_process(COMMAND "${BROTLI}" -c -q 11 "${DIR}/${rel}"
    OUTPUT_FILE "${work}/${index}.br" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "brotli failed on ${DIR}/${rel}")
  endif()
  file(SIZE "${DIR}/${rel}" raw_size)
  file(SIZE "${work}/${index}.br" packed_size)
  file(READ "${work}/${index}.br" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(APPEND blobs "const unsigned char blob${index}[] = {${hex}};\n")
  string(APPEND table "    {\"/${rel}\", \"${type}\", blob${index}, ${packed_size}, ${raw_size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(REMOVE_RECURSE "${work}")

file(WRITE "${OUT}.new" "// Generated from ${DIR}; do not edit.
#include \"platform/gtk/embedded_assets.h\"

namespace {
${blobs}
const k7::platform::gtk::EmbeddedAsset kAssets[] = {
${table}};
}  // namespace

k7::platform::gtk::EmbeddedAssets ${SYMBOL}() { return kAssets; }
")
execute_process(COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${OUT}.new" "${OUT}")
file(REMOVE "${OUT}.new")
