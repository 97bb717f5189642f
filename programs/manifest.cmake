# The variant's manifest, build/bin/manifest-<preset>.json: what the suite
# runners learn the variant from (its toolchain, the algorithm table, the
# report programs, the lab programs and the safety programs). These targets
# write it, each with its own programs only, so that scripts/bench need not
# wait for the lab's long compile nor scripts/lab for the nine report
# programs:
#   kurabe_programs  the report programs and the manifest
#   kurabe_lab       the lab program and the manifest
#   kurabe_lab_contenders  the lab program with the library contenders and
#                    the manifest; not part of the default build
#   kurabe_safety    the two safety programs and the manifest, on request
# The manifest names a program whether or not it is built yet; the runners
# say so of a program that is missing.
add_executable(kurabe-manifest ${PROJECT_SOURCE_DIR}/programs/manifest_main.cpp)
kurabe_target_defaults(kurabe-manifest)
find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(kurabe-manifest PRIVATE nlohmann_json::nlohmann_json)

string(TOLOWER "${KURABE_VARIANT}" kurabe_manifest_preset)
set(KURABE_MANIFEST ${KURABE_BIN_DIR}/manifest-${kurabe_manifest_preset}.json)
add_custom_command(
    OUTPUT ${KURABE_MANIFEST}
    COMMAND kurabe-manifest --output ${KURABE_MANIFEST} --build-dir ${CMAKE_BINARY_DIR}
            --compiler ${CMAKE_CXX_COMPILER} --lab-program ${KURABE_LAB_PROGRAM}
            --safety-program ${KURABE_SAFETY_PROGRAM}
            --contender-packages "${KURABE_CONTENDER_PACKAGES}"
            ${KURABE_MANIFEST_PROGRAMS}
    DEPENDS kurabe-manifest
    COMMENT "Writing the manifest of variant ${KURABE_VARIANT}"
    VERBATIM)
# One target owns the command; the two below only depend on it, as Ninja
# wants one rule per output.
add_custom_target(kurabe_manifest DEPENDS ${KURABE_MANIFEST})

add_custom_target(kurabe_programs ALL)
add_dependencies(kurabe_programs kurabe_manifest ${KURABE_VARIANT_PROGRAMS})
add_custom_target(kurabe_lab ALL)
add_dependencies(kurabe_lab kurabe_manifest ${KURABE_LAB_PROGRAM})
add_custom_target(kurabe_lab_contenders)
add_dependencies(kurabe_lab_contenders kurabe_manifest ${KURABE_LAB_CONTENDERS_PROGRAM})
add_custom_target(kurabe_safety)
add_dependencies(kurabe_safety kurabe_manifest ${KURABE_SAFETY_PROGRAM}
                 ${KURABE_SAFETY_PROGRAM}-sanitized)
