# Stops the configure step with one line unless the C++ compiler, with the
# flags of the preset, uses the standard library the preset names in
# KURABE_STDLIB: libstdc++, or libc++ of the compiler's own major version.
# A package from another variant can replace a library under a compiler
# that still works, and the variant would then measure a library it does
# not name.
function(kurabe_check_stdlib variant stdlib)
    set(probe ${CMAKE_BINARY_DIR}/kurabe_stdlib_probe.cpp)
    file(WRITE ${probe} "#include <cstddef>\n")
    separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
    execute_process(
        COMMAND ${CMAKE_CXX_COMPILER} ${flags} -std=c++17 -E -dM ${probe}
        OUTPUT_VARIABLE macros ERROR_VARIABLE errors RESULT_VARIABLE status)
    set(found "no standard library")
    if(status EQUAL 0)
        if(macros MATCHES "#define _LIBCPP_VERSION ([0-9]+)")
            set(number ${CMAKE_MATCH_1})
            # major * 1000 + minor up to release 15, major * 10000 + ... after
            if(number GREATER_EQUAL 100000)
                math(EXPR major "${number} / 10000")
            else()
                math(EXPR major "${number} / 1000")
            endif()
            set(found "libc++ ${major}")
        elseif(macros MATCHES "#define __GLIBCXX__ ")
            set(found "libstdc++")
        endif()
    endif()
    string(REGEX MATCH "^[0-9]+" compiler_major "${CMAKE_CXX_COMPILER_VERSION}")
    if(stdlib STREQUAL "libc++")
        set(expected "libc++ ${compiler_major}")
    elseif(stdlib STREQUAL "libstdc++")
        set(expected "libstdc++")
    else()
        message(FATAL_ERROR "KURABE_STDLIB is libstdc++ or libc++, not '${stdlib}'")
    endif()
    if(NOT found STREQUAL expected)
        # The leading blank keeps CMake from wrapping the line.
        message(FATAL_ERROR " variant ${variant} names ${expected} for "
                "${CMAKE_CXX_COMPILER_ID} ${compiler_major}, but its compiler uses ${found}: "
                "has a package of another variant replaced it?")
    endif()
endfunction()
