# cmake -DIN=<file> -DOUT=<file> -P WindowsText.cmake
# Copies a UTF-8 text file for Windows readers: CR LF line ends and a UTF-8
# byte order mark, so that Notepad on every Windows version shows it right.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED IN OR NOT DEFINED OUT)
  message(FATAL_ERROR "usage: cmake -DIN=<file> -DOUT=<file> -P WindowsText.cmake")
endif()
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
string(ASCII 239 187 191 bom)
if(NOT text MATCHES "^${bom}")
  string(PREPEND text "${bom}")
endif()
file(WRITE "${OUT}" "${text}")
