# package_zip: build/<preset>/qorvex-server-<version>-win64.zip, the files an
# operator needs, laid out as the install folder holds them:
#
#   qorvex_server.exe        the program
#   nginx/ZUT_nginx.exe      the local web server
#   nginx/conf/...           its configuration
#   nginx/html/index.html    the starter page of the web root
#   操作手册.txt              the operator guide (docs/操作手册.md)
#
# Not built by default: cmake --build --preset win64 --target package_zip.
# Included from the top-level CMakeLists.txt after every subdirectory, so the
# targets and the list of files the build puts into dist/ are known.

set(QORVEX_PACKAGE_NAME qorvex-server-${PROJECT_VERSION}-win64)
set(QORVEX_PACKAGE_ZIP ${CMAKE_BINARY_DIR}/${QORVEX_PACKAGE_NAME}.zip)
set(QORVEX_PACKAGE_GUIDE ${CMAKE_SOURCE_DIR}/docs/操作手册.md)

set(stage ${CMAKE_BINARY_DIR}/package/${QORVEX_PACKAGE_NAME})
set(dist ${CMAKE_BINARY_DIR}/dist)

# Configuration and pages that the build copies into dist/nginx/.
get_property(dist_files GLOBAL PROPERTY QORVEX_DIST_FILES)

set(copy_commands)
set(copy_depends)
foreach(file ${dist_files})
  get_filename_component(folder ${stage}/${file} DIRECTORY)
  list(APPEND copy_commands
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${CMAKE_COMMAND} -E copy ${dist}/${file} ${stage}/${file})
  list(APPEND copy_depends ${dist}/${file})
endforeach()

# The zip's entry names are UTF-8 (flagged as such in the archive); the
# archive library converts names through the locale, so it runs under a
# UTF-8 one whatever the build shell's is.
set(utf8 ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8)

add_custom_command(OUTPUT ${QORVEX_PACKAGE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/nginx
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:qorvex_server> ${stage}/qorvex_server.exe
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:zut_nginx> ${stage}/nginx/ZUT_nginx.exe
  ${copy_commands}
  # Notepad on older Windows needs CR LF and reads UTF-8 reliably only with a BOM.
  COMMAND ${utf8} ${CMAKE_COMMAND} -DIN=${QORVEX_PACKAGE_GUIDE} -DOUT=${stage}/操作手册.txt
          -P ${CMAKE_SOURCE_DIR}/cmake/WindowsText.cmake
  COMMAND ${CMAKE_COMMAND} -E rm -f ${QORVEX_PACKAGE_ZIP}
  COMMAND ${utf8} ${CMAKE_COMMAND} -E chdir ${stage}
          ${CMAKE_COMMAND} -E tar cf ${QORVEX_PACKAGE_ZIP} --format=zip --
          qorvex_server.exe nginx 操作手册.txt
  DEPENDS qorvex_server zut_nginx ${copy_depends} ${QORVEX_PACKAGE_GUIDE}
          ${CMAKE_SOURCE_DIR}/cmake/WindowsText.cmake
  COMMENT "Packing ${QORVEX_PACKAGE_NAME}.zip"
  VERBATIM)

add_custom_target(package_zip DEPENDS ${QORVEX_PACKAGE_ZIP})
add_dependencies(package_zip qorvex_server zut_nginx)
