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

# The phone, web and scanner picture decoders: libwebp, dav1d, libtiff and libde265 (HEVC).
# Linux takes them from pkg-config. The Windows build links the static archives of the prefix,
# each before what it needs, and libde265, which is LGPL-licensed, through its import library:
# it stays a DLL beside the programs, which a user can replace with a build of their own.
add_library(vantrel_picture_decoders INTERFACE)
if(WIN32)
  set(picture_libraries)
  foreach(archive webpdemux webp dav1d tiff)
    find_library(VANTREL_${archive}_ARCHIVE NAMES lib${archive}.a REQUIRED)
    list(APPEND picture_libraries "${VANTREL_${archive}_ARCHIVE}")
  endforeach()
  find_library(VANTREL_DE265_IMPORT NAMES libde265.dll.a REQUIRED)
  find_file(VANTREL_DE265_DLL NAMES libde265.dll PATH_SUFFIXES bin REQUIRED)
  find_path(VANTREL_PICTURE_INCLUDE_DIR webp/decode.h REQUIRED)
  target_include_directories(vantrel_picture_decoders INTERFACE "${VANTREL_PICTURE_INCLUDE_DIR}")
  target_link_libraries(vantrel_picture_decoders INTERFACE
    ${picture_libraries} "${VANTREL_DE265_IMPORT}" JPEG::JPEG ZLIB::ZLIB)
  # Every program and test binary finds the DLL beside it.
  foreach(dir scanner scanner/tests)
    file(COPY "${VANTREL_DE265_DLL}" DESTINATION "${CMAKE_BINARY_DIR}/${dir}")
  endforeach()
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(vantrel_picture_pc REQUIRED libwebp libwebpdemux dav1d libtiff-4 libde265)
  target_include_directories(vantrel_picture_decoders INTERFACE ${vantrel_picture_pc_INCLUDE_DIRS})
  target_link_directories(vantrel_picture_decoders INTERFACE ${vantrel_picture_pc_LIBRARY_DIRS})
  target_link_libraries(vantrel_picture_decoders INTERFACE ${vantrel_picture_pc_LIBRARIES})
endif()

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
