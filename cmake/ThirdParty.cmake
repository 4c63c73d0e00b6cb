# Header-only libraries from the package archive.
#
# nlohmann-json lives in /usr/include beside the Linux system headers, which
# the MinGW build must never see, so it is reached through a folder of its
# own made at configure time. cpp-httplib is used as the single header from
# the archive's source package (scripts/lib/httplib-source.sh puts it there):
# the binary package only has declarations and a Linux library.
set(QORVEX_THIRD_PARTY_INCLUDE ${CMAKE_BINARY_DIR}/third_party/include)
set(QORVEX_HTTPLIB_DIR /usr/local/src/qorvex/cpp-httplib CACHE PATH "Folder holding the single-header httplib.h")
file(MAKE_DIRECTORY ${QORVEX_THIRD_PARTY_INCLUDE})

foreach(link nlohmann=/usr/include/nlohmann httplib.h=${QORVEX_HTTPLIB_DIR}/httplib.h)
  string(REPLACE "=" ";" pair ${link})
  list(GET pair 0 name)
  list(GET pair 1 target)
  if(NOT EXISTS ${target})
    message(FATAL_ERROR "${target} not found; run scripts/setup")
  endif()
  file(CREATE_LINK ${target} ${QORVEX_THIRD_PARTY_INCLUDE}/${name} SYMBOLIC)
endforeach()

add_library(qorvex_json INTERFACE)
target_include_directories(qorvex_json SYSTEM INTERFACE ${QORVEX_THIRD_PARTY_INCLUDE})

add_library(qorvex_httplib INTERFACE)
target_include_directories(qorvex_httplib SYSTEM INTERFACE ${QORVEX_THIRD_PARTY_INCLUDE})
if(WIN32)
  target_link_libraries(qorvex_httplib INTERFACE ws2_32 crypt32)
else()
  find_package(Threads REQUIRED)
  target_link_libraries(qorvex_httplib INTERFACE Threads::Threads)
endif()

# Boost.Beast and Boost.Asio (header-only; Boost.System is header-only too)
# for the supplied web server. Like nlohmann-json, reached through a folder
# holding only a link to the boost headers.
if(WIN32)
  set(QORVEX_BOOST_INCLUDE ${CMAKE_BINARY_DIR}/third_party/boost-include)
  if(NOT EXISTS /usr/include/boost/beast.hpp)
    message(FATAL_ERROR "/usr/include/boost/beast.hpp not found; run scripts/setup")
  endif()
  file(MAKE_DIRECTORY ${QORVEX_BOOST_INCLUDE})
  file(CREATE_LINK /usr/include/boost ${QORVEX_BOOST_INCLUDE}/boost SYMBOLIC)
  add_library(qorvex_beast INTERFACE)
  target_include_directories(qorvex_beast SYSTEM INTERFACE ${QORVEX_BOOST_INCLUDE})
  target_compile_definitions(qorvex_beast INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW)
  target_link_libraries(qorvex_beast INTERFACE ws2_32 mswsock)
endif()

# libsodium, for the signatures of the content server's lists: natively the
# archive's libsodium-dev; for Windows the archive's source of the same
# version, cross-built and kept by scripts/setup (scripts/lib/libsodium-mingw.sh),
# linked statically.
if(WIN32)
  set(QORVEX_SODIUM_DIR /usr/local/src/qorvex/libsodium-mingw64 CACHE PATH
      "Prefix of libsodium cross-built for Windows")
  if(NOT EXISTS ${QORVEX_SODIUM_DIR}/lib/libsodium.a)
    message(FATAL_ERROR "${QORVEX_SODIUM_DIR}/lib/libsodium.a not found; run scripts/setup")
  endif()
  add_library(qorvex_sodium STATIC IMPORTED)
  set_target_properties(qorvex_sodium PROPERTIES
    IMPORTED_LOCATION ${QORVEX_SODIUM_DIR}/lib/libsodium.a
    INTERFACE_INCLUDE_DIRECTORIES ${QORVEX_SODIUM_DIR}/include
    INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC
    # Its random numbers come from the system's generator in advapi32.
    INTERFACE_LINK_LIBRARIES advapi32)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(sodium REQUIRED IMPORTED_TARGET libsodium)
  add_library(qorvex_sodium INTERFACE)
  target_link_libraries(qorvex_sodium INTERFACE PkgConfig::sodium)
endif()
