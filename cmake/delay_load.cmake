# Delay-loaded libraries, as the Windows linker's /DELAYLOAD makes them: the program starts
# without loading them, and the first call of one of their functions loads the library.
# A process that never calls into them (uninstall.exe's first process only copies itself and
# starts the copy) never pays for loading them and their own dependencies.
#
#   kx_delay_load(TARGET SOURCES source... LINK library... LIBRARIES soname...)
#
# TARGET is linked once more as TARGET_imports from the same sources and libraries; the
# functions it imports from the named libraries get a stub each, and the resolver the stubs
# call at a first call (delay_load.cc beside this file) is added to TARGET with them. TARGET
# is linked with --as-needed, so the libraries drop out of its needs. A library whose data
# the program uses cannot be delay-loaded: the build then fails and says so. Only x86-64 has
# stubs; elsewhere TARGET links as usual.
#
# Run as a script (cmake -P), the file writes the stubs:
#   -DPROGRAM=file -DLIBRARIES=soname,soname -DNM=nm -DCOMPILER=c++ -DOUTPUT=stubs.S

if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(KX_DELAY_LOAD_SCRIPT ${CMAKE_CURRENT_LIST_FILE})
  set(KX_DELAY_LOAD_RESOLVER ${CMAKE_CURRENT_LIST_DIR}/delay_load.cc)

  function(kx_delay_load target)
    cmake_parse_arguments(KX "" "" "SOURCES;LINK;LIBRARIES" ${ARGN})
    if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
      return()
    endif()
    set(probe ${target}_imports)
    add_executable(${probe} ${KX_SOURCES})
    target_link_libraries(${probe} PRIVATE ${KX_LINK})
    set_target_properties(${probe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    string(REPLACE ";" "," libraries "${KX_LIBRARIES}")
    set(stubs ${CMAKE_CURRENT_BINARY_DIR}/${target}_delay_load.S)
    add_custom_command(OUTPUT ${stubs}
      COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${probe}> -DLIBRARIES=${libraries}
              -DNM=${CMAKE_NM} -DCOMPILER=${CMAKE_CXX_COMPILER} -DOUTPUT=${stubs}
              -P ${KX_DELAY_LOAD_SCRIPT}
      DEPENDS ${probe} ${KX_DELAY_LOAD_SCRIPT}
      COMMENT "Delay-load stubs of ${target}"
      VERBATIM)
    target_sources(${target} PRIVATE ${stubs} ${KX_DELAY_LOAD_RESOLVER})
    target_link_options(${target} PRIVATE -Wl,--as-needed)
  endfunction()
  return()
endif()

# ---- The stub writer --------------------------------------------------------------------

# The dynamic symbols nm lists for `file` with `option`.
function(read_dynamic_symbols option file out)
  execute_process(COMMAND ${NM} -D ${option} ${file}
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "delay load: nm cannot read ${file}")
  endif()
  set(${out} "${symbols}" PARENT_SCOPE)
endfunction()

read_dynamic_symbols(--undefined-only ${PROGRAM} imports)
# Strong imports only ("U name@version"); weak ones may stay unresolved.
string(REGEX MATCHALL "U [^\n]+" imports "${imports}")

string(REPLACE "," ";" LIBRARIES "${LIBRARIES}")
set(library_index 0)
set(stub_index 0)
set(text "")
set(data "")
set(strings "")
foreach(soname IN LISTS LIBRARIES)
  execute_process(COMMAND ${COMPILER} -print-file-name=${soname}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "delay load: ${soname} is not installed")
  endif()
  read_dynamic_symbols(--defined-only ${path} exports)
  string(APPEND exports "\n")
  set(used FALSE)
  foreach(import IN LISTS imports)
    string(REGEX REPLACE "^U ([^@]+).*$" "\\1" name "${import}")
    set(version "")
    if(import MATCHES "@([^@]+)$")
      set(version "${CMAKE_MATCH_1}")
    endif()
    string(REGEX REPLACE "([][+.*?^$()|\\\\])" "\\\\\\1" pattern "${name}")
    if(NOT exports MATCHES "\n[0-9a-fA-F]+ ([A-Za-z]) ${pattern}(@[^\n]*)?\n")
      continue()
    endif()
    if(NOT CMAKE_MATCH_1 MATCHES "^[TWi]$")
      message(FATAL_ERROR "delay load: the program uses data of ${soname} (${name}); "
                          "it cannot be delay-loaded")
    endif()
    set(used TRUE)
    set(n ${stub_index})
    math(EXPR stub_index "${stub_index} + 1")
    string(APPEND text
      "  .globl ${name}\n  .hidden ${name}\n  .type ${name},@function\n"
      "${name}:\n  jmpq *.Lslot${n}(%rip)\n"
      ".Lthunk${n}:\n  leaq .Limport${n}(%rip), %r11\n  jmp .Lresolve\n"
      "  .size ${name}, .-${name}\n")
    string(APPEND data
      ".Lslot${n}:\n  .quad .Lthunk${n}\n"
      ".Limport${n}:\n  .quad .Llibrary${library_index}, .Lname${n}, .Lversion${n}, "
      ".Lslot${n}, .Lhandle${library_index}\n")
    string(APPEND strings ".Lname${n}:\n  .asciz \"${name}\"\n"
                          ".Lversion${n}:\n  .asciz \"${version}\"\n")
  endforeach()
  if(used)
    string(APPEND data ".Lhandle${library_index}:\n  .quad 0\n")
    string(APPEND strings ".Llibrary${library_index}:\n  .asciz \"${soname}\"\n")
  endif()
  math(EXPR library_index "${library_index} + 1")
endforeach()

# The common thunk keeps every argument register (and %al, the vector count of a variadic
# call) across the resolver, then jumps to the function with the caller's frame untouched.
file(WRITE ${OUTPUT}.new
"// Generated from the imports of ${PROGRAM}.
  .text
  .p2align 4
.Lresolve:
  .cfi_startproc
  pushq %rbp
  .cfi_def_cfa_offset 16
  .cfi_offset %rbp, -16
  movq %rsp, %rbp
  .cfi_def_cfa_register %rbp
  pushq %rdi
  pushq %rsi
  pushq %rdx
  pushq %rcx
  pushq %r8
  pushq %r9
  pushq %rax
  pushq %r10
  subq $128, %rsp
  movdqu %xmm0, 0(%rsp)
  movdqu %xmm1, 16(%rsp)
  movdqu %xmm2, 32(%rsp)
  movdqu %xmm3, 48(%rsp)
  movdqu %xmm4, 64(%rsp)
  movdqu %xmm5, 80(%rsp)
  movdqu %xmm6, 96(%rsp)
  movdqu %xmm7, 112(%rsp)
  movq %r11, %rdi
  call KxDelayLoadResolve
  movq %rax, %r11
  movdqu 0(%rsp), %xmm0
  movdqu 16(%rsp), %xmm1
  movdqu 32(%rsp), %xmm2
  movdqu 48(%rsp), %xmm3
  movdqu 64(%rsp), %xmm4
  movdqu 80(%rsp), %xmm5
  movdqu 96(%rsp), %xmm6
  movdqu 112(%rsp), %xmm7
  addq $128, %rsp
  popq %r10
  popq %rax
  popq %r9
  popq %r8
  popq %rcx
  popq %rdx
  popq %rsi
  popq %rdi
  popq %rbp
  .cfi_def_cfa %rsp, 8
  jmpq *%r11
  .cfi_endproc
${text}
  .data
  .p2align 3
${data}
  .section .rodata.str1.1,\"aMS\",@progbits,1
${strings}
  .section .note.GNU-stack,\"\",@progbits
")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
message(STATUS "delay load: ${stub_index} functions")
