# The libFuzzer build: every library is compiled with coverage instrumentation and the
# sanitizers, so the targets in scanner/tests/fuzz see into all of the code they call.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "VANTREL_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++-14)")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
# libstdc++ 12's std::expected needs more of C++20 than clang 14 has: the header is offered
# only with full concepts support, and its special members are chosen by constraints, which
# clang 14 cannot do. This build uses a copy of the header without both (clang14_expected.py).
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  find_file(VANTREL_LIBSTDCXX_EXPECTED expected
            PATHS /usr/include/c++/12 NO_DEFAULT_PATH NO_CACHE REQUIRED)
  set(compat "${CMAKE_BINARY_DIR}/clang14-compat")
  file(MAKE_DIRECTORY "${compat}")
  execute_process(
    COMMAND python3 "${CMAKE_SOURCE_DIR}/scanner/tests/fuzz/clang14_expected.py"
            "${VANTREL_LIBSTDCXX_EXPECTED}" "${compat}/expected"
    COMMAND_ERROR_IS_FATAL ANY)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-isystem${compat}>)
endif()
