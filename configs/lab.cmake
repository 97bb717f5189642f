# The lab program of this build's toolchain variant, kurabe-lab-<variant in
# lower case>: every algorithm, element type and input pattern in one program.
string(TOLOWER "${KURABE_VARIANT}" kurabe_lab_preset)
set(KURABE_LAB_PROGRAM kurabe-lab-${kurabe_lab_preset})
add_executable(${KURABE_LAB_PROGRAM} ${PROJECT_SOURCE_DIR}/configs/lab_main.cpp)
kurabe_target_defaults(${KURABE_LAB_PROGRAM})
find_package(nlohmann_json 3 REQUIRED)
target_link_libraries(${KURABE_LAB_PROGRAM} PRIVATE nlohmann_json::nlohmann_json)
# The same code generation as the report programs, so that the lab's cells
# time what the report's do.
target_compile_options(${KURABE_LAB_PROGRAM} PRIVATE -O2 -fstack-clash-protection)
set_target_properties(${KURABE_LAB_PROGRAM} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KURABE_BIN_DIR})
