# How a lab program is put together: from groups of algorithms, each
# compiled in objects of its own (see lab/group.hpp), and the one lab main.
# The project's build makes the report's group, the contenders' group and
# the lab programs of them; the build of a lab program with a user's sorts
# (cmake/user_sorts) makes a group per sort and links the project's
# objects. Both include this file after cmake/target_defaults.cmake.

find_package(nlohmann_json 3 REQUIRED)

# The library contenders, from Debian's packages (scripts/setup installs
# them): Boost.Sort and ips4o are headers only; oneTBB and Highway's vqsort
# are linked.
find_package(Boost 1.74 REQUIRED)
find_package(TBB REQUIRED)
find_package(hwy REQUIRED)
# Parallel ips4o and the GNU parallel mode run on OpenMP (libgomp with GCC,
# libomp with Clang); ips4o's 16-byte compare-and-swap comes from
# libatomic.
find_package(OpenMP REQUIRED COMPONENTS CXX)
function(kurabe_link_contenders target)
    target_link_libraries(${target} PRIVATE Boost::headers TBB::tbb hwy::hwy_contrib hwy::hwy
                                            OpenMP::OpenMP_CXX atomic)
endfunction()

string(TOLOWER "${KURABE_VARIANT}" kurabe_lab_preset)

# The flags of the lab's objects in one mode: the timed cells, and the rest
# of the program, get the same code generation as the report programs, so
# that the lab's cells time what the report's do. The counted ones are never
# timed and count the same at any level; -O0 builds them at a fraction of
# the cost.
function(kurabe_lab_mode_options target mode)
    if(mode STREQUAL "counted")
        target_compile_options(${target} PRIVATE -O0 -fstack-clash-protection)
    else()
        target_compile_options(${target} PRIVATE -O2 -fstack-clash-protection)
    endif()
endfunction()

# kurabe_add_lab_group(GROUP SOURCE [CONTENDERS] [OPTIONS flag...])
# Compiles SOURCE once per mode into the object libraries
# kurabe-lab-<preset>-GROUP-timed and -counted, each defining
# GROUP_group_<mode>(), and sets KURABE_LAB_GROUP_<mode>_GROUP to their
# objects for kurabe_add_lab_program. The objects are built only for a
# program that links them. OPTIONS come after the project's own flags.
function(kurabe_add_lab_group group source)
    cmake_parse_arguments(PARSE_ARGV 2 arg "CONTENDERS" "" "OPTIONS")
    foreach(mode timed counted)
        set(part kurabe-lab-${kurabe_lab_preset}-${group}-${mode})
        add_library(${part} OBJECT ${source})
        set_target_properties(${part} PROPERTIES EXCLUDE_FROM_ALL TRUE)
        kurabe_target_defaults(${part})
        if(arg_CONTENDERS)
            kurabe_link_contenders(${part})
        endif()
        if(mode STREQUAL "counted")
            set(counting 1)
        else()
            set(counting 0)
        endif()
        target_compile_definitions(${part} PRIVATE KURABE_LAB_COUNTING=${counting}
                                                   KURABE_LAB_GROUP_FUNCTION=${group}_group_${mode})
        kurabe_lab_mode_options(${part} ${mode})
        target_compile_options(${part} PRIVATE ${arg_OPTIONS})
        set(KURABE_LAB_GROUP_${mode}_${group} $<TARGET_OBJECTS:${part}> PARENT_SCOPE)
    endforeach()
endfunction()

# kurabe_add_lab_program(PROGRAM MAIN objects... GROUPS group... [CONTENDERS]
#                        [EXCLUDE_FROM_ALL] [OUTPUT_DIRECTORY dir])
# The lab program of the lab main's objects and the groups, run in the
# order given: a source that lists them is written for it. The timed
# objects come first on the link line, so that an inline function both
# modes emit keeps its -O2 body. CONTENDERS links the contenders' libraries.
function(kurabe_add_lab_program program)
    cmake_parse_arguments(PARSE_ARGV 1 arg "CONTENDERS;EXCLUDE_FROM_ALL" "OUTPUT_DIRECTORY"
                          "MAIN;GROUPS")
    set(declarations "")
    set(groups "")
    set(timed "")
    set(counted "")
    foreach(group IN LISTS arg_GROUPS)
        string(APPEND declarations
               "lab_group ${group}_group_timed();\nlab_group ${group}_group_counted();\n")
        string(APPEND groups "\n            in_both_modes(${group}_group_timed(), "
                             "${group}_group_counted()),")
        list(APPEND timed ${KURABE_LAB_GROUP_timed_${group}})
        list(APPEND counted ${KURABE_LAB_GROUP_counted_${group}})
    endforeach()
    set(list_source ${CMAKE_CURRENT_BINARY_DIR}/${program}-groups.cpp)
    file(CONFIGURE OUTPUT ${list_source} CONTENT
"// Written by the build: the groups of ${program}, in the order it runs them.

#include <vector>

#include \"lab/group.hpp\"

${declarations}
std::vector<lab_group> lab_groups() {
    return {${groups}
    };
}
")
    if(arg_EXCLUDE_FROM_ALL)
        add_executable(${program} EXCLUDE_FROM_ALL)
    else()
        add_executable(${program})
    endif()
    target_sources(${program} PRIVATE ${arg_MAIN} ${list_source} ${timed} ${counted})
    kurabe_target_defaults(${program})
    target_link_libraries(${program} PRIVATE nlohmann_json::nlohmann_json)
    if(arg_CONTENDERS)
        kurabe_link_contenders(${program})
    endif()
    kurabe_lab_mode_options(${program} timed)
    if(arg_OUTPUT_DIRECTORY)
        set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                                                    ${arg_OUTPUT_DIRECTORY})
    endif()
endfunction()
