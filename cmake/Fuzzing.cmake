# Fuzzing: clang's libFuzzer over the portable core, with both sanitizers.
option(QORVEX_FUZZ "Build the libFuzzer targets (clang, native only)" OFF)
if(QORVEX_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()
