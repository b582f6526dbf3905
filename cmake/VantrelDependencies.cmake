# Third-party libraries, all from Debian packages (or, for the Windows build, from Debian
# source packages cross-built into a prefix by scripts/windows/).
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(ZLIB REQUIRED)

# The HTTP client of the remote session: libcurl on Linux, the system's WinHTTP on Windows.
add_library(vantrel_http_client INTERFACE)
if(WIN32)
  target_link_libraries(vantrel_http_client INTERFACE winhttp)
else()
  find_package(CURL REQUIRED)
  target_link_libraries(vantrel_http_client INTERFACE CURL::libcurl)
endif()

# The phone, web and scanner picture decoders, found through pkg-config. The Windows build links
# them as static archives (with what they need in turn), except the LGPL-licensed HEVC decoder,
# which stays a DLL beside the programs so that it can be replaced.
find_package(PkgConfig REQUIRED)
function(vantrel_pkg_library name)
  pkg_check_modules(${name} REQUIRED ${ARGN})
  add_library(${name} INTERFACE)
  if(WIN32)
    target_include_directories(${name} INTERFACE ${${name}_STATIC_INCLUDE_DIRS})
    target_link_directories(${name} INTERFACE ${${name}_STATIC_LIBRARY_DIRS})
    target_link_libraries(${name} INTERFACE ${${name}_STATIC_LIBRARIES})
  else()
    target_include_directories(${name} INTERFACE ${${name}_INCLUDE_DIRS})
    target_link_directories(${name} INTERFACE ${${name}_LIBRARY_DIRS})
    target_link_libraries(${name} INTERFACE ${${name}_LIBRARIES})
  endif()
endfunction()
vantrel_pkg_library(vantrel_webp libwebp libwebpdemux)
vantrel_pkg_library(vantrel_dav1d dav1d)
vantrel_pkg_library(vantrel_tiff libtiff-4)
pkg_check_modules(vantrel_de265_pc REQUIRED libde265)
add_library(vantrel_de265 INTERFACE)
target_include_directories(vantrel_de265 INTERFACE ${vantrel_de265_pc_INCLUDE_DIRS})
target_link_directories(vantrel_de265 INTERFACE ${vantrel_de265_pc_LIBRARY_DIRS})
target_link_libraries(vantrel_de265 INTERFACE ${vantrel_de265_pc_LIBRARIES})

find_path(GIF_INCLUDE_DIR gif_lib.h REQUIRED)
find_library(GIF_LIBRARY NAMES gif REQUIRED)
add_library(vantrel_gif INTERFACE)
target_include_directories(vantrel_gif INTERFACE ${GIF_INCLUDE_DIR})
target_link_libraries(vantrel_gif INTERFACE ${GIF_LIBRARY})

if(NOT EXISTS "${VANTREL_HTTPLIB_DIR}/httplib.h")
  message(FATAL_ERROR "cpp-httplib's single header httplib.h is not in ${VANTREL_HTTPLIB_DIR}. "
    "Fetch it from Debian's source package with scripts/fetch-httplib.sh (as root; it puts it "
    "in build/third_party/httplib, where a plain configure looks), or pass "
    "-DVANTREL_HTTPLIB_DIR=<folder holding httplib.h>.")
endif()
add_library(vantrel_httplib INTERFACE)
target_include_directories(vantrel_httplib SYSTEM INTERFACE "${VANTREL_HTTPLIB_DIR}")
target_link_libraries(vantrel_httplib INTERFACE Threads::Threads)
# The library's backlog of 5 lets a burst of connections (a page's polls, several tabs) wait
# for seconds in the kernel's retransmission back-off before the server even sees them.
target_compile_definitions(vantrel_httplib INTERFACE CPPHTTPLIB_LISTEN_BACKLOG=512)
if(WIN32)
  target_link_libraries(vantrel_httplib INTERFACE ws2_32 crypt32)
endif()

if(VANTREL_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(VANTREL_BUILD_BENCH)
  find_package(benchmark QUIET)
endif()
