# The compile settings every program of a variant shares, from the
# variant's KURABE_* settings; the project's build includes this, and so
# does the build of a lab program with a user's sorts, which must compile
# them exactly as the project's own.
get_filename_component(KURABE_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# Compiles through ccache when it is installed: every test run builds the
# same sources again, in this folder and in others (the revisions of an
# A/B run, the builds with a planted slowdown), and a source compiled
# before with the same flags then costs a lookup. Paths in the source tree
# are hashed relative to the build folder, so that another clone, or a
# revision's worktree, finds what this one compiled. KURABE_CCACHE=OFF, or
# a launcher of one's own, leaves it out.
option(KURABE_CCACHE "Compile through ccache when it is installed" ON)
find_program(KURABE_CCACHE_PROGRAM ccache)
if(KURABE_CCACHE AND KURABE_CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER
   AND NOT DEFINED ENV{CMAKE_CXX_COMPILER_LAUNCHER})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${KURABE_SOURCE_DIR}
                                    ${KURABE_CCACHE_PROGRAM})
endif()

include(${KURABE_SOURCE_DIR}/core/element_types.cmake)
list(TRANSFORM KURABE_ELEMENT_TYPES APPEND _element OUTPUT_VARIABLE kurabe_element_definitions)
list(JOIN kurabe_element_definitions "," kurabe_element_definitions)

function(kurabe_target_defaults target)
    target_include_directories(${target} PRIVATE ${KURABE_SOURCE_DIR})
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
    separate_arguments(layout_flags UNIX_COMMAND "${KURABE_LAYOUT_FLAGS}")
    target_compile_options(${target} PRIVATE ${layout_flags})
    if(KURABE_SANITIZE)
        set(sanitize 1)
    else()
        set(sanitize 0)
    endif()
    if(KURABE_RUNNER_TESTS)
        set(runner_tests 1)
    else()
        set(runner_tests 0)
    endif()
    target_compile_definitions(${target} PRIVATE
        KURABE_VARIANT='${KURABE_VARIANT}'
        KURABE_STDLIB="${KURABE_STDLIB}"
        KURABE_STABLE_SORT="${KURABE_STABLE_SORT}"
        KURABE_STACK_BYTES=${KURABE_STACK_BYTES}
        KURABE_SANITIZE=${sanitize}
        KURABE_RUNNER_TESTS=${runner_tests}
        KURABE_ELEMENT_TYPES=${kurabe_element_definitions})
    if(KURABE_PLANT)
        string(REPLACE ":" ";" plant "${KURABE_PLANT}")
        list(GET plant 0 plant_algorithm)
        list(GET plant 1 plant_percent)
        target_compile_definitions(${target} PRIVATE
            KURABE_PLANT_ALGORITHM="${plant_algorithm}"
            KURABE_PLANT_SLOWDOWN=${plant_percent})
    endif()
    find_package(Threads REQUIRED)
    target_link_libraries(${target} PRIVATE Threads::Threads)
endfunction()

