# vantrel_module(NAME folder [SOURCES ...] [EXCLUDE ...] DEPS ...)
# Builds one static library from the .cpp files of a subsystem folder. Platform files are
# picked by suffix: *_windows.cpp on Windows, *_linux.cpp and *_posix.cpp elsewhere.
# Files ending in main.cpp are programs and never part of a library.
function(vantrel_module name folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;EXCLUDE;DEPS" ${ARGN})
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${folder}/*.cpp")
  endif()
  foreach(src IN LISTS sources)
    get_filename_component(file "${src}" NAME)
    if(file MATCHES "main\\.cpp$" OR file IN_LIST ARG_EXCLUDE)
      list(REMOVE_ITEM sources "${src}")
    elseif(WIN32 AND file MATCHES "_(linux|posix)\\.cpp$")
      list(REMOVE_ITEM sources "${src}")
    elseif(NOT WIN32 AND file MATCHES "_windows\\.cpp$")
      list(REMOVE_ITEM sources "${src}")
    endif()
  endforeach()
  if(NOT sources)
    # A subsystem whose code has not landed yet still gives its dependents the include path.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${VANTREL_SOURCE_ROOT}")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${VANTREL_SOURCE_ROOT}")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# GCC 12 at -O3 reports out-of-bounds, overlapping and uninitialised accesses inside libstdc++'s
# vector and string code once it is inlined into test and benchmark code that builds byte
# buffers and case tables, where none happens. Those targets leave these warnings out; the
# programs' own code is still compiled with them as errors.
function(vantrel_without_o3_false_warnings target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow
                           -Wno-stringop-overread -Wno-restrict -Wno-maybe-uninitialized)
  endif()
endfunction()

# vantrel_test(NAME folder DEPS ...): one GoogleTest binary from every *_test.cpp of a folder
# (platform tests picked by suffix as in vantrel_module).
function(vantrel_test name folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${folder}/*_test.cpp" "${folder}/*_test_support.cpp")
  # Tests of platform parts follow the same suffixes as the code (foo_linux_test.cpp).
  foreach(src IN LISTS sources)
    get_filename_component(file "${src}" NAME)
    if(WIN32 AND file MATCHES "_(linux|posix)_test(_support)?\\.cpp$")
      list(REMOVE_ITEM sources "${src}")
    elseif(NOT WIN32 AND file MATCHES "_windows_test(_support)?\\.cpp$")
      list(REMOVE_ITEM sources "${src}")
    endif()
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/scanner/tests")
  vantrel_without_o3_false_warnings(${name})
  target_compile_definitions(${name} PRIVATE
    VANTREL_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/scanner/tests/data"
    VANTREL_BUILD_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES
      ENVIRONMENT "VANTREL_FIXTURES=${CMAKE_BINARY_DIR}/fixtures"
      FIXTURES_REQUIRED images)
endfunction()
