# The pictures and icons live in the executable as resources. Resource
# objects inside a static library would never be pulled in by the linker, so
# each executable that shows windows compiles the script itself.
set(QORVEX_ASSETS_DIR ${CMAKE_SOURCE_DIR}/assets)

function(qorvex_add_assets target)
  target_sources(${target} PRIVATE ${QORVEX_ASSETS_DIR}/assets.rc)
  set_property(SOURCE ${QORVEX_ASSETS_DIR}/assets.rc APPEND PROPERTY OBJECT_DEPENDS
    ${QORVEX_ASSETS_DIR}/AssetIds.h)
endfunction()
