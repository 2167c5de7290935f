# k7_add_win32_resources(TARGET): gives a Windows program of this product its version resource (product name and
# file description "V7 Izova Rozezed", file and product version 0.1.1, the maker's name as company) and its
# application manifest (Common Controls 6.0.0.0). Both deliverables call it; needs the RC language enabled.
set(K7_COMPANY_NAME "Izova" CACHE STRING "Maker's name, written as the company into the version resource")
set(K7_WIN32_RESOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/win32")

function(k7_add_win32_resources target)
  set(K7_PRODUCT_NAME "V7 Izova Rozezed")
  set(K7_VERSION "0.1.1")
  set(K7_VERSION_COMMAS "0,1,1,0")
  set(K7_WIN32_MANIFEST "${K7_WIN32_RESOURCE_DIR}/app.manifest")
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc")
  configure_file("${K7_WIN32_RESOURCE_DIR}/version.rc.in" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
  set_property(SOURCE "${rc}" APPEND PROPERTY OBJECT_DEPENDS "${K7_WIN32_MANIFEST}")
endfunction()
