# Where the libFuzzer runtime is, for the fuzz targets of the tests.

# ovrin_find_libfuzzer(<variable>): the libFuzzer runtime archive, asked of every
# clang found (newest first) and then looked for in the LLVM installations;
# a path given in <variable> beforehand is kept. Empty when none is found.
function(ovrin_find_libfuzzer variable)
  if(${variable} AND EXISTS "${${variable}}")
    return()
  endif()
  set(found "")
  set(clangs "")
  file(GLOB versioned /usr/bin/clang-[0-9]* /usr/lib/llvm-*/bin/clang)
  list(SORT versioned COMPARE NATURAL ORDER DESCENDING)
  find_program(OVRIN_CLANG NAMES clang)
  foreach(candidate ${OVRIN_CLANG} ${versioned})
    if(found OR NOT EXISTS "${candidate}")
      continue()
    endif()
    foreach(name libclang_rt.fuzzer-x86_64.a libclang_rt.fuzzer.a)
      execute_process(COMMAND ${candidate} --rtlib=compiler-rt -print-file-name=${name}
                      OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(NOT found AND IS_ABSOLUTE "${path}" AND EXISTS "${path}")
        set(found "${path}")
      endif()
      execute_process(COMMAND ${candidate} -print-runtime-dir
                      OUTPUT_VARIABLE dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(NOT found AND IS_DIRECTORY "${dir}" AND EXISTS "${dir}/${name}")
        set(found "${dir}/${name}")
      endif()
    endforeach()
  endforeach()
  if(NOT found)
    file(GLOB archives
         /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a
         /usr/lib/llvm-*/lib/clang/*/lib/x86_64*-linux-gnu/libclang_rt.fuzzer.a
         /usr/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a
         /usr/lib/clang/*/lib/x86_64*-linux-gnu/libclang_rt.fuzzer.a
         /usr/local/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a
         /usr/local/lib/clang/*/lib/x86_64*-linux-gnu/libclang_rt.fuzzer.a)
    list(SORT archives COMPARE NATURAL ORDER DESCENDING)
    list(LENGTH archives count)
    if(count GREATER 0)
      list(GET archives 0 found)
    endif()
  endif()
  set(${variable} "${found}" CACHE FILEPATH "The libFuzzer runtime archive" FORCE)
endfunction()
