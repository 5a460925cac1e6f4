# The Windows build's libraries (scripts/win-deps), as imported targets with the names the
# Linux build uses, so that the folders' CMake files link the same names on both targets.
function(kx_win_library target)
  cmake_parse_arguments(KX "" "HEADER" "NAMES;LINK;DEFINES" ${ARGN})
  set(libs)
  foreach(name ${KX_NAMES})
    # A library of an earlier recipe may be gone from the cache: look again.
    if(KX_LIB_${name} AND NOT EXISTS "${KX_LIB_${name}}")
      unset(KX_LIB_${name} CACHE)
    endif()
    find_library(KX_LIB_${name} NAMES ${name} REQUIRED)
    list(APPEND libs ${KX_LIB_${name}})
  endforeach()
  if(KX_INC_${target} AND NOT EXISTS "${KX_INC_${target}}/${KX_HEADER}")
    unset(KX_INC_${target} CACHE)
  endif()
  find_path(KX_INC_${target} ${KX_HEADER} REQUIRED)
  list(GET libs 0 first)
  list(REMOVE_AT libs 0)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${first}
    INTERFACE_INCLUDE_DIRECTORIES ${KX_INC_${target}}
    INTERFACE_LINK_LIBRARIES "${libs};${KX_LINK}"
    INTERFACE_COMPILE_DEFINITIONS "${KX_DEFINES}")
endfunction()

kx_win_library(ZLIB::ZLIB NAMES z HEADER zlib.h)
kx_win_library(OpenSSL::Crypto NAMES crypto HEADER openssl/evp.h LINK ws2_32 crypt32 bcrypt)
kx_win_library(OpenSSL::SSL NAMES ssl HEADER openssl/ssl.h LINK OpenSSL::Crypto)
kx_win_library(PkgConfig::LIBCURL NAMES curl HEADER curl/curl.h DEFINES CURL_STATICLIB
               LINK OpenSSL::SSL ws2_32 crypt32 bcrypt wldap32)
kx_win_library(PkgConfig::JSONCPP NAMES jsoncpp HEADER json/json.h)
kx_win_library(PkgConfig::LIBZIP NAMES zip HEADER zip.h LINK ZLIB::ZLIB)
kx_win_library(PkgConfig::PUGIXML NAMES pugixml HEADER pugixml.hpp)
kx_win_library(GTest::gtest NAMES gtest HEADER gtest/gtest.h)
kx_win_library(GTest::gtest_main NAMES gtest_main HEADER gtest/gtest.h LINK GTest::gtest)
find_package(Threads REQUIRED)

# Everything static: the C and C++ runtimes and winpthreads go into each program, which then
# needs only the system's DLLs.
add_link_options(-static -static-libgcc -static-libstdc++)
# UTF-16 text is char16_t, never the Windows headers' TCHAR; nothing above win32/ includes
# <windows.h>, but the libraries' own headers (libcurl's winsock2.h) may: keep them small.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)


# Tests of the Windows build run under Wine, in one booted prefix of this build
# (scripts/wine-prefix) that the fixture "wine" makes before the first and stops after the
# last; each program runs under an X server of its own (xvfb-run), so that windows can show.
# The tests run one at a time: they share the prefix's registry and named objects.
set(KX_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine/prefix)
set(KX_WINE_ENVIRONMENT "WINEPREFIX=${KX_WINE_PREFIX}" "WINEDEBUG=-all"
    "WINEDLLOVERRIDES=mscoree,mshtml=")
# A Linux path as the prefix's Z: drive shows it.
function(kx_wine_path out path)
  string(REPLACE "/" "\\" windows "${path}")
  set(${out} "Z:${windows}" PARENT_SCOPE)
endfunction()
kx_wine_path(KX_WINE_BIN_DIR ${CMAKE_BINARY_DIR}/bin)

# Once for the whole build: if(TEST) sees only the current folder's tests.
function(kx_wine_fixture)
  get_property(defined GLOBAL PROPERTY KX_WINE_FIXTURE)
  if(defined)
    return()
  endif()
  set_property(GLOBAL PROPERTY KX_WINE_FIXTURE ON)
  add_test(NAME wine_prefix COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-prefix ${KX_WINE_PREFIX})
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
  add_test(NAME wine_stop COMMAND sh -c "wineserver -k; exit 0")
  set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine
                       ENVIRONMENT "${KX_WINE_ENVIRONMENT}")
endfunction()

# kx_wine_tests(NAME SOURCES files... DEPS libraries...): one GoogleTest program for Windows,
# run under Wine as one test.
function(kx_wine_tests name)
  cmake_parse_arguments(KX "" "" "SOURCES;DEPS" ${ARGN})
  kx_wine_fixture()
  add_executable(${name} ${KX_SOURCES})
  target_link_libraries(${name} PRIVATE ${KX_DEPS} GTest::gtest_main)
  add_test(NAME ${name} COMMAND xvfb-run -a -s "-screen 0 1280x800x24" wine $<TARGET_FILE:${name}>)
  # A program that crashes can still end with status 0 under Wine (seen when it crashed after
  # some tests had run): Wine's report of the crash fails the test.
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine RESOURCE_LOCK wine_prefix
                       ENVIRONMENT "${KX_WINE_ENVIRONMENT};KX_BIN_DIR=${KX_WINE_BIN_DIR}"
                       FAIL_REGULAR_EXPRESSION "wine: Unhandled|Unhandled exception:"
                       TIMEOUT 600)
endfunction()

# A 64-bit program or DLL of the same sources, for what stands in for a 64-bit program: the
# build's compiler makes 32-bit code only, so the x86_64 one compiles each source and links
# them, statically, with the system's import libraries named by LINK.
#   kx_win64(TARGET OUTPUT name SOURCES files... [LINK libraries...] [LINK_OPTIONS options...])
# A .def file among the sources gives a DLL's exports.
find_program(KX_MINGW64_CXX x86_64-w64-mingw32-g++-posix REQUIRED)
function(kx_win64 target)
  cmake_parse_arguments(KX "" "OUTPUT" "SOURCES;LINK;LINK_OPTIONS" ${ARGN})
  set(output ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${KX_OUTPUT})
  set(flags -std=c++20 -O2 -g -Wall -Wextra -Wno-unused-parameter
            -Wno-missing-field-initializers -I${CMAKE_SOURCE_DIR})
  set(inputs)
  foreach(source ${KX_SOURCES})
    get_filename_component(source ${source} ABSOLUTE)
    if(source MATCHES "\\.def$")
      list(APPEND inputs ${source})
      continue()
    endif()
    file(RELATIVE_PATH name ${CMAKE_SOURCE_DIR} ${source})
    set(object ${CMAKE_CURRENT_BINARY_DIR}/${target}.dir/${name}.obj)
    get_filename_component(folder ${object} DIRECTORY)
    add_custom_command(OUTPUT ${object}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
      COMMAND ${KX_MINGW64_CXX} ${flags} -MD -MF ${object}.d -c ${source} -o ${object}
      DEPENDS ${source}
      DEPFILE ${object}.d
      COMMENT "Building 64-bit object ${name}.obj"
      VERBATIM)
    list(APPEND inputs ${object})
  endforeach()
  list(TRANSFORM KX_LINK PREPEND -l)
  add_custom_command(OUTPUT ${output}
    COMMAND ${KX_MINGW64_CXX} -static ${KX_LINK_OPTIONS} ${inputs} -o ${output} ${KX_LINK}
    DEPENDS ${inputs}
    COMMENT "Linking 64-bit ${KX_OUTPUT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()
