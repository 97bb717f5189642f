# Runs the standard library check of configure twice with the compiler and
# flags of a variant: naming the library the variant uses, it passes; naming
# the other, it fails with one line that names both.
#   cmake -DCOMPILER=... -DFLAGS=... -DSTDLIB=... -DWORK_DIR=... -DSOURCE_DIR=... -P this
cmake_minimum_required(VERSION 3.25)

if(STDLIB STREQUAL "libc++")
    set(other "libstdc++")
else()
    set(other "libc++")
endif()

function(configure_with stdlib result_var output_var)
    file(REMOVE_RECURSE ${WORK_DIR}/${stdlib})
    execute_process(
        COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/${stdlib} -G Ninja
                -DCMAKE_CXX_COMPILER=${COMPILER} "-DCMAKE_CXX_FLAGS=${FLAGS}"
                -DKURABE_STDLIB=${stdlib}
        RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    set(${result_var} ${result} PARENT_SCOPE)
    set(${output_var} "${output}" PARENT_SCOPE)
endfunction()

configure_with(${STDLIB} result output)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the variant's own library ${STDLIB} was refused:\n${output}")
endif()

configure_with(${other} result output)
if(result EQUAL 0)
    message(FATAL_ERROR "a variant naming ${other} configured with a compiler that uses ${STDLIB}")
endif()
string(REPLACE "+" "\\+" other_pattern "${other}")
string(REPLACE "+" "\\+" stdlib_pattern "${STDLIB}")
if(NOT output MATCHES
   "variant T names ${other_pattern}[^\n]* but its compiler uses ${stdlib_pattern}[^\n]*replaced it\\?\n")
    message(FATAL_ERROR "no one line naming ${other} and ${STDLIB}:\n${output}")
endif()
