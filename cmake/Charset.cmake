# Sources are UTF-8; every narrow string literal of the Windows program is
# GBK (code page 936), the text encoding of its files, messages and log.
# GB18030 is GBK for every character GBK has, and unlike GBK it can also
# encode the odd symbol in the standard headers (the micro sign of <chrono>).
# Clang only knows UTF-8 here, so portable core sources spell any non-ASCII
# byte as an escape and never rely on this flag.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-finput-charset=UTF-8 -fexec-charset=GB18030)
endif()
