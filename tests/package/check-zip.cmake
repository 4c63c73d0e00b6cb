# cmake -DBUILD_DIR=... -DZIP=... -DSERVER_EXE=... -DWEBSERVER_EXE=...
#       -DSOURCE_DIR=... -DWORK_DIR=... -P check-zip.cmake
#
# Builds the target package_zip afresh, lists the zip's entries and checks
# that it holds exactly the files an operator needs, each byte for byte the
# file it was made from.
cmake_minimum_required(VERSION 3.25)

foreach(var BUILD_DIR ZIP SERVER_EXE WEBSERVER_EXE SOURCE_DIR WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()

set(failures 0)
macro(fail text)
  message(SEND_ERROR "${text}")
  math(EXPR failures "${failures} + 1")
endmacro()

# Entry names are UTF-8; the archive library converts them through the locale.
set(utf8 ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8)
set(guide_name "操作手册.txt")

# 1. The zip is what the target makes.
file(REMOVE "${ZIP}")
execute_process(COMMAND ${CMAKE_COMMAND} --build "${BUILD_DIR}" --target package_zip
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building package_zip failed (${rc}):\n${out}")
endif()
if(NOT EXISTS "${ZIP}")
  message(FATAL_ERROR "package_zip did not make ${ZIP}")
endif()

# 2. Its entries: exactly these files (folders aside).
execute_process(COMMAND ${utf8} ${CMAKE_COMMAND} -E tar tf "${ZIP}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE listing ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot list ${ZIP}: ${err}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(files)
foreach(line IN LISTS lines)
  if(line STREQUAL "" OR line MATCHES "/$")
    continue()
  endif()
  list(APPEND files "${line}")
endforeach()
message(STATUS "entries of ${ZIP}:\n  ${listing}")

set(required
  qorvex_server.exe
  nginx/ZUT_nginx.exe
  nginx/conf/nginx.conf
  nginx/conf/mime.types
  nginx/conf/server.ini
  nginx/html/index.html
  ${guide_name})
foreach(entry IN LISTS required)
  if(NOT entry IN_LIST files)
    fail("missing from the zip: ${entry}")
  endif()
endforeach()
foreach(entry IN LISTS files)
  if(NOT entry IN_LIST required)
    fail("not expected in the zip: ${entry}")
  endif()
endforeach()

# 3. Each entry is the file it was made from.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
execute_process(COMMAND ${utf8} ${CMAKE_COMMAND} -E tar xf "${ZIP}"
  WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot extract ${ZIP}: ${err}")
endif()

set(sources
  "qorvex_server.exe|${SERVER_EXE}"
  "nginx/ZUT_nginx.exe|${WEBSERVER_EXE}"
  "nginx/conf/nginx.conf|${SOURCE_DIR}/webservice/webserver/conf/nginx.conf"
  "nginx/conf/mime.types|${SOURCE_DIR}/webservice/webserver/conf/mime.types"
  "nginx/conf/server.ini|${SOURCE_DIR}/webservice/webserver/conf/server.ini"
  "nginx/html/index.html|${SOURCE_DIR}/webservice/webserver/html/index.html")
foreach(pair IN LISTS sources)
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 entry)
  list(GET pair 1 source)
  if(EXISTS "${WORK_DIR}/${entry}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK_DIR}/${entry}" "${source}"
      RESULT_VARIABLE differ)
    if(NOT differ EQUAL 0)
      fail("${entry} in the zip differs from ${source}")
    endif()
  endif()
endforeach()

# The operator guide: the text of docs/操作手册.md, for Notepad: a UTF-8 byte
# order mark and CR LF line ends.
set(guide "${WORK_DIR}/${guide_name}")
if(EXISTS "${guide}")
  file(READ "${guide}" head LIMIT 3 HEX)
  if(NOT head STREQUAL "efbbbf")
    fail("${guide_name} does not start with a UTF-8 byte order mark (${head})")
  endif()
  # Bytes as "xx " tokens, so that a match always starts at a byte.
  file(READ "${guide}" bytes HEX)
  string(REGEX REPLACE "(..)" "\\1 " bytes "${bytes}")
  string(REPLACE "0d 0a " "" bytes "${bytes}")
  if(bytes MATCHES "(^| )0a ")
    fail("${guide_name} has a line that does not end in CR LF")
  endif()
  # file(READ) gives the text without its carriage returns.
  file(READ "${guide}" text)
  string(ASCII 239 187 191 bom)
  string(REGEX REPLACE "^${bom}" "" text "${text}")
  file(READ "${SOURCE_DIR}/docs/操作手册.md" expected)
  if(NOT text STREQUAL expected)
    fail("${guide_name} is not the text of docs/操作手册.md")
  endif()
  if(NOT text MATCHES "启动WEB服务成功" OR NOT text MATCHES "20061")
    fail("${guide_name} lacks the log lines or the port")
  endif()
endif()

# 4. The guide's Chinese name is stored as UTF-8 and flagged so (general
# purpose bit 11 of its central directory record), so that unzip tools show
# it right whatever their code page.
file(READ "${ZIP}" zip_hex HEX)
file(WRITE "${WORK_DIR}/name.txt" "${guide_name}")
file(READ "${WORK_DIR}/name.txt" name_hex HEX)
string(FIND "${zip_hex}" "${name_hex}" at REVERSE)
if(at LESS 92)
  fail("${guide_name} not found in the zip's directory")
else()
  # The name starts 46 bytes into the record; the flags are bytes 8 and 9.
  math(EXPR record "${at} - 92")
  string(SUBSTRING "${zip_hex}" ${record} 8 signature)
  math(EXPR flags_at "${record} + 16")
  string(SUBSTRING "${zip_hex}" ${flags_at} 4 flags)
  string(SUBSTRING "${flags}" 2 2 high)
  math(EXPR utf8_flag "0x${high} & 0x08")
  if(NOT signature STREQUAL "504b0102" OR utf8_flag EQUAL 0)
    fail("${guide_name} is not flagged as a UTF-8 name (record ${signature}, flags ${flags})")
  endif()
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} check(s) of ${ZIP} failed")
endif()
message(STATUS "${ZIP}: every check passed")
