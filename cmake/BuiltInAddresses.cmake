# The services' addresses and the publisher's keys built into the program,
# in one generated header, BuiltInAddresses.h. Placeholders until the real
# services are known; a release sets them (cmake --preset win64
# -DQORVEX_CONTENT_SERVER_BASE=...), and QORVEX_ACCOUNT_API_BASE,
# QORVEX_CONTENT_SERVER_BASE, QORVEX_CHART_SCRIPT_URL and
# QORVEX_CONTENT_PUBLIC_KEYS in the environment override them at run time.
set(QORVEX_ACCOUNT_API_BASE "http://account.qorvex.invalid/" CACHE STRING
    "Built-in account API base URL (plain HTTP, ending in a slash)")
set(QORVEX_CONTENT_SERVER_BASE "http://content.qorvex.invalid" CACHE STRING
    "Built-in content server base URL (plain HTTP, no trailing slash)")
set(QORVEX_CHART_SCRIPT_URL "http://echarts.baidu.com/gallery/vendors/echarts/echarts-all-3.js" CACHE STRING
    "Built-in address of the charting script (ECharts version 3, full build)")
set(QORVEX_CONTENT_PUBLIC_KEYS "" CACHE STRING
    "minisign public keys (the base64 line of each .pub file) that the content server's lists must be signed with, separated by ';'; empty: lists are taken unsigned")

# A key line with a typo would make every list fail its check at run time:
# it is refused here, when it can still be put right.
foreach(key IN LISTS QORVEX_CONTENT_PUBLIC_KEYS)
  string(STRIP "${key}" key)
  if(key STREQUAL "")
    continue()
  endif()
  if(NOT key MATCHES "^RW[A-Za-z0-9+/]+$")
    message(FATAL_ERROR "QORVEX_CONTENT_PUBLIC_KEYS: '${key}' is not a minisign public key line (the second line of a .pub file, starting with RW)")
  endif()
  string(LENGTH "${key}" length)
  if(NOT length EQUAL 56)
    message(FATAL_ERROR "QORVEX_CONTENT_PUBLIC_KEYS: '${key}' is ${length} characters long; a minisign public key line has 56")
  endif()
endforeach()

set(QORVEX_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/BuiltInAddresses.h.in ${QORVEX_GENERATED_DIR}/BuiltInAddresses.h @ONLY)
