# The lab programs of this build's toolchain variant: kurabe-lab-<variant in
# lower case> runs the report's algorithms on every element type and input
# pattern; kurabe-lab-<variant>-contenders runs the library contenders as
# well, and is built only on request (scripts/lab builds it when a run asks
# for a contender). The two share the lab main's objects and those of the
# report's algorithms.
include(${PROJECT_SOURCE_DIR}/cmake/lab_programs.cmake)
set(KURABE_LAB_PROGRAM kurabe-lab-${kurabe_lab_preset})
set(KURABE_LAB_CONTENDERS_PROGRAM ${KURABE_LAB_PROGRAM}-contenders)

# The Debian package versions the contenders were built from, for the
# manifest: KURABE_CONTENDER_PACKAGES holds PACKAGE=VERSION items.
set(KURABE_CONTENDER_PACKAGES "")
foreach(package libboost-dev libtbb-dev libips4o-dev libhwy-dev pdqsort-dev)
    execute_process(COMMAND dpkg-query -W -f=\${Version} ${package}
                    OUTPUT_VARIABLE version RESULT_VARIABLE failed ERROR_QUIET)
    if(failed OR version STREQUAL "")
        set(version "unknown")
    endif()
    list(APPEND KURABE_CONTENDER_PACKAGES "${package}=${version}")
endforeach()

add_library(${KURABE_LAB_PROGRAM}-main OBJECT ${PROJECT_SOURCE_DIR}/programs/lab_main.cpp)
kurabe_target_defaults(${KURABE_LAB_PROGRAM}-main)
target_link_libraries(${KURABE_LAB_PROGRAM}-main PRIVATE nlohmann_json::nlohmann_json)
kurabe_lab_mode_options(${KURABE_LAB_PROGRAM}-main timed)

kurabe_add_lab_group(report ${PROJECT_SOURCE_DIR}/programs/lab_cells.cpp)
kurabe_add_lab_group(contenders ${PROJECT_SOURCE_DIR}/programs/lab_contender_cells.cpp CONTENDERS)
kurabe_add_lab_program(${KURABE_LAB_PROGRAM}
    MAIN $<TARGET_OBJECTS:${KURABE_LAB_PROGRAM}-main> GROUPS report
    OUTPUT_DIRECTORY ${KURABE_BIN_DIR})
kurabe_add_lab_program(${KURABE_LAB_CONTENDERS_PROGRAM}
    MAIN $<TARGET_OBJECTS:${KURABE_LAB_PROGRAM}-main> GROUPS report contenders CONTENDERS
    EXCLUDE_FROM_ALL OUTPUT_DIRECTORY ${KURABE_BIN_DIR})

# What the build of a lab program with a user's sorts links from this one.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/lab-objects.cmake CONTENT
"set(KURABE_LAB_MAIN_OBJECTS \"$<TARGET_OBJECTS:${KURABE_LAB_PROGRAM}-main>\")
set(KURABE_LAB_GROUP_timed_report \"${KURABE_LAB_GROUP_timed_report}\")
set(KURABE_LAB_GROUP_counted_report \"${KURABE_LAB_GROUP_counted_report}\")
set(KURABE_LAB_GROUP_timed_contenders \"${KURABE_LAB_GROUP_timed_contenders}\")
set(KURABE_LAB_GROUP_counted_contenders \"${KURABE_LAB_GROUP_counted_contenders}\")
")

# kurabe-lab-options, in the build folder: checks a lab command line as the
# lab program would, and builds in moments, so that a runner can refuse a
# mistake before the lab's long build.
add_executable(kurabe_lab_options ${PROJECT_SOURCE_DIR}/programs/lab_options_main.cpp)
kurabe_target_defaults(kurabe_lab_options)
kurabe_link_contenders(kurabe_lab_options)
set_target_properties(kurabe_lab_options PROPERTIES OUTPUT_NAME kurabe-lab-options)
