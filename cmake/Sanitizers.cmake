# Address and undefined-behaviour sanitizers for the native build. Applied
# globally so GoogleTest and the project link against the same runtime.
option(QORVEX_SANITIZE "Build with AddressSanitizer and UBSan (native only)" OFF)
if(QORVEX_SANITIZE)
  if(WIN32)
    message(FATAL_ERROR "QORVEX_SANITIZE is for the native build")
  endif()
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
