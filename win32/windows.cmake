# kxwin32 on Windows: the program's own parts of win32/, which Windows does not ship (the
# command-line rules, the C runtime's formatting, the ATL part), the Windows meaning of what
# only the stand-in has, and thin *_windows.cc bridges to the system C runtime; linked with
# the system's import libraries.
add_library(kxwin32 STATIC
            kernel32/command_line.cc
            kernel32/threads_windows.cc
            machine/standin_windows.cc
            msvcrt/case_windows.cc
            msvcrt/crt.cc
            msvcrt/stdio_windows.cc)
target_link_libraries(kxwin32 PUBLIC kernel32 advapi32 user32 shell32 shlwapi ole32 oleaut32
                      version iphlpapi wbemuuid uuid Threads::Threads)

# The tests of Windows' own behaviour, built from the same sources as the stand-in's and run
# under Wine against the system's DLLs (the *_standin_test.cc files stay Linux tests). Their
# place (tests/support/scratch.cc) is the system itself: a scratch folder and key per test.
add_library(kxwintesting STATIC ${CMAKE_SOURCE_DIR}/tests/support/scratch.cc)
target_link_libraries(kxwintesting PUBLIC kxwin32 GTest::gtest)
kx_wine_tests(win32_kernel32_tests DEPS kxwin32 kxwintesting
              SOURCES kernel32/files_test.cc kernel32/file_handles_test.cc)
kx_wine_tests(win32_iphlpapi_tests DEPS kxwin32 kxwintesting SOURCES iphlpapi/adapters_test.cc)
kx_wine_tests(win32_kernel32_sync_tests DEPS kxwin32 kxwintesting
              SOURCES kernel32/sync_test.cc kernel32/names_test.cc kernel32/pipes_test.cc)
kx_wine_tests(win32_advapi32_tests DEPS kxwin32 kxwintesting
              SOURCES advapi32/registry_test.cc)
kx_wine_tests(win32_version_tests DEPS kxwin32 kxwintesting
              SOURCES version/version_test.cc version/version_test.rc)
# The child program of the process tests and a module for it to load (win32/CMakeLists.txt
# builds the same two for Linux).
add_executable(kxchild_exe kernel32/child_main.cc)
target_link_libraries(kxchild_exe PRIVATE kxwin32)
set_target_properties(kxchild_exe PROPERTIES OUTPUT_NAME kxchild)
add_library(kxchildmodule MODULE kernel32/child_module.cc)
set_target_properties(kxchildmodule PROPERTIES PREFIX "" SUFFIX ".dll"
                      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
kx_wine_tests(win32_kernel32_process_tests DEPS kxwin32 kxwintesting
              SOURCES kernel32/processes_test.cc kernel32/sysinfo_test.cc kernel32/nls_test.cc)
add_dependencies(win32_kernel32_process_tests kxchild_exe kxchildmodule)
kx_wine_tests(win32_msvcrt_tests DEPS kxwin32 kxwintesting
              SOURCES msvcrt/crt_test.cc)
kx_wine_tests(win32_user32_tests DEPS kxwin32 kxwintesting
              SOURCES user32/message_test.cc user32/window_test.cc user32/dialog_test.cc)
