# The services' addresses built into the program, in one generated header,
# BuiltInAddresses.h. Placeholders until the real services are known; a
# release sets them (cmake --preset win64 -DQORVEX_CONTENT_SERVER_BASE=...),
# and QORVEX_ACCOUNT_API_BASE, QORVEX_CONTENT_SERVER_BASE and
# QORVEX_CHART_SCRIPT_URL in the environment override them at run time.
set(QORVEX_ACCOUNT_API_BASE "http://account.qorvex.invalid/" CACHE STRING
    "Built-in account API base URL (plain HTTP, ending in a slash)")
set(QORVEX_CONTENT_SERVER_BASE "http://content.qorvex.invalid" CACHE STRING
    "Built-in content server base URL (plain HTTP, no trailing slash)")
set(QORVEX_CHART_SCRIPT_URL "http://echarts.baidu.com/gallery/vendors/echarts/echarts-all-3.js" CACHE STRING
    "Built-in address of the charting script (ECharts version 3, full build)")
set(QORVEX_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/BuiltInAddresses.h.in ${QORVEX_GENERATED_DIR}/BuiltInAddresses.h @ONLY)
