# The sources of this target: a *_windows.cc twin replaces its namesake on Windows and is
# left out elsewhere.
function(kx_target_sources out)
  cmake_parse_arguments(KX "" "" "WINDOWS_EXCLUDE" ${ARGN})
  set(sources ${KX_UNPARSED_ARGUMENTS})
  if(WIN32)
    foreach(source ${sources})
      if(source MATCHES "^(.*)_windows\\.cc$")
        list(REMOVE_ITEM sources "${CMAKE_MATCH_1}.cc")
      endif()
    endforeach()
    foreach(excluded ${KX_WINDOWS_EXCLUDE})
      list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
    endforeach()
  else()
    list(FILTER sources EXCLUDE REGEX "_windows\\.cc$")
  endif()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# Each folder is one static library of its *.cc files (tests excluded) and one
# GoogleTest executable of its *_test.cc files, so adding a file needs no CMake edit.
# A file NAME_windows.cc is NAME.cc's twin in the Windows build, which builds it in NAME.cc's
# place; WINDOWS_EXCLUDE names the files the Windows build leaves out (the window's).
function(kx_library name)
  cmake_parse_arguments(KX "" "" "DEPS;WINDOWS_EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  list(FILTER sources EXCLUDE REGEX "(_test|_main)\\.cc$")
  kx_target_sources(sources ${sources} WINDOWS_EXCLUDE ${KX_WINDOWS_EXCLUDE})
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${KX_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${KX_DEPS})
  endif()
endfunction()

# DIR: the folder of the tests, when it is not the current one.
function(kx_tests name)
  cmake_parse_arguments(KX "" "DIR" "DEPS" ${ARGN})
  if(NOT KX_DIR)
    set(KX_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${KX_DIR}/*_test.cc)
  # The Windows build runs the tests of Windows' own behaviour only (win32/windows.cmake).
  if(NOT sources OR WIN32)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${KX_DEPS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "KX_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()

# Links a resource section into a program: kx_resources(target ENTRIES args...) where the
# arguments are rescomp's (TYPE:NAME=FILE, --version TYPE:NAME=V, --text TYPE:NAME=T).
function(kx_resources target)
  cmake_parse_arguments(KX "" "" "ENTRIES;DEPENDS" ${ARGN})
  set(blob ${CMAKE_CURRENT_BINARY_DIR}/${target}.kxres)
  add_custom_command(OUTPUT ${blob}
    COMMAND rescomp ${blob} ${KX_ENTRIES}
    DEPENDS rescomp ${KX_DEPENDS}
    COMMENT "Resources of ${target}"
    VERBATIM)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cc)
  file(WRITE ${source}.in
    "// Generated: the resource section of ${target}.\n"
    "__asm__(\".section .kxrsrc,\\\"a\\\",@progbits\\n\"\n"
    "        \".balign 16\\n\"\n"
    "        \".global kx_resource_blob_begin\\n\"\n"
    "        \"kx_resource_blob_begin:\\n\"\n"
    "        \".incbin \\\"${blob}\\\"\\n\"\n"
    "        \".global kx_resource_blob_end\\n\"\n"
    "        \"kx_resource_blob_end:\\n\"\n"
    "        \".previous\\n\");\n")
  configure_file(${source}.in ${source} COPYONLY)
  set_source_files_properties(${source} PROPERTIES OBJECT_DEPENDS ${blob})
  target_sources(${target} PRIVATE ${source} ${blob})
endfunction()

# A shipped program carries no debug sections: they stay beside it in PROGRAM.debug (found by
# debuggers through the debug link). uninstall.exe copies itself at every start, so its size
# is start-up time. STRIP: objcopy's option for what goes (--strip-debug, --strip-all).
function(kx_ship_without_debug target strip)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} ${strip} --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug
            $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
