# The lab program of this build's toolchain variant, kurabe-lab-<variant in
# lower case>: every algorithm, element type and input pattern in one program.
string(TOLOWER "${KURABE_VARIANT}" kurabe_lab_preset)
set(KURABE_LAB_PROGRAM kurabe-lab-${kurabe_lab_preset})
add_executable(${KURABE_LAB_PROGRAM} ${PROJECT_SOURCE_DIR}/programs/lab_main.cpp)
find_package(nlohmann_json 3 REQUIRED)

# The library contenders, from Debian's packages (scripts/setup installs
# them): Boost.Sort and ips4o are headers only; oneTBB and Highway's vqsort
# are linked.
find_package(Boost 1.74 REQUIRED)
find_package(TBB REQUIRED)
find_package(hwy REQUIRED)
# The Debian package versions the contenders were built from, for the
# manifest: KURABE_CONTENDER_PACKAGES holds PACKAGE=VERSION items.
set(KURABE_CONTENDER_PACKAGES "")
foreach(package libboost-dev libtbb-dev libips4o-dev libhwy-dev)
    execute_process(COMMAND dpkg-query -W -f=\${Version} ${package}
                    OUTPUT_VARIABLE version RESULT_VARIABLE failed ERROR_QUIET)
    if(failed OR version STREQUAL "")
        set(version "unknown")
    endif()
    list(APPEND KURABE_CONTENDER_PACKAGES "${package}=${version}")
endforeach()
function(kurabe_link_contenders target)
    target_link_libraries(${target} PRIVATE Boost::headers TBB::tbb hwy::hwy_contrib hwy::hwy)
endfunction()

# The cells of every element type, timed and counted, each mode in an object
# library of its own: the instantiations are nearly all the lab's build. The
# timed ones, and the rest of the program, get the same code generation as
# the report programs, so that the lab's cells time what the report's do.
# The counted ones are never timed and count the same at any level; -O0
# builds them at a fraction of the cost. Timed objects come first on the
# link line, so that an inline function both kinds emit keeps its -O2 body.
set(kurabe_lab_parts "")
foreach(counting 0 1)
    if(counting)
        set(part ${KURABE_LAB_PROGRAM}-counted)
        set(optimisation -O0)
    else()
        set(part ${KURABE_LAB_PROGRAM}-timed)
        set(optimisation -O2)
    endif()
    add_library(${part} OBJECT ${PROJECT_SOURCE_DIR}/programs/lab_cells.cpp)
    kurabe_target_defaults(${part})
    target_link_libraries(${part} PRIVATE nlohmann_json::nlohmann_json)
    kurabe_link_contenders(${part})
    target_compile_definitions(${part} PRIVATE KURABE_LAB_COUNTING=${counting})
    target_compile_options(${part} PRIVATE ${optimisation} -fstack-clash-protection)
    list(APPEND kurabe_lab_parts $<TARGET_OBJECTS:${part}>)
endforeach()
target_sources(${KURABE_LAB_PROGRAM} PRIVATE ${kurabe_lab_parts})

kurabe_target_defaults(${KURABE_LAB_PROGRAM})
target_link_libraries(${KURABE_LAB_PROGRAM} PRIVATE nlohmann_json::nlohmann_json)
kurabe_link_contenders(${KURABE_LAB_PROGRAM})
target_compile_options(${KURABE_LAB_PROGRAM} PRIVATE -O2 -fstack-clash-protection)
set_target_properties(${KURABE_LAB_PROGRAM} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KURABE_BIN_DIR})

# kurabe-lab-options, in the build folder: checks a lab command line as the
# lab program would, and builds in moments, so that a runner can refuse a
# mistake before the lab's long build.
add_executable(kurabe_lab_options ${PROJECT_SOURCE_DIR}/programs/lab_options_main.cpp)
kurabe_target_defaults(kurabe_lab_options)
kurabe_link_contenders(kurabe_lab_options)
set_target_properties(kurabe_lab_options PROPERTIES OUTPUT_NAME kurabe-lab-options)
