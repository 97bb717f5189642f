# The comparator safety programs of this build's variant, built only on
# request (scripts/safety builds the target kurabe_safety):
#   kurabe-safety-<variant>            with the report programs' code generation
#   kurabe-safety-<variant>-sanitized  the checked build: under
#                                      AddressSanitizer, with the standard
#                                      library's own checks
# kurabe_add_safety_programs(NAME SOURCE) adds such a pair from another
# source; the tests build one from sorts of their own.

function(kurabe_add_safety_programs name source)
    set(sanitize -fsanitize=address -fno-omit-frame-pointer)
    foreach(build release sanitized)
        if(build STREQUAL "release")
            set(target ${name})
        else()
            set(target ${name}-sanitized)
        endif()
        add_executable(${target} EXCLUDE_FROM_ALL ${source})
        kurabe_target_defaults(${target})
        target_compile_definitions(${target} PRIVATE KURABE_SAFETY_PROGRAM="${target}")
        if(build STREQUAL "release")
            target_compile_options(${target} PRIVATE -O2 -fstack-clash-protection)
        else()
            # -O1 keeps the sanitizer's reports readable at a fraction of
            # -O0's run time.
            target_compile_options(${target} PRIVATE -O1 -g ${sanitize})
            target_link_options(${target} PRIVATE ${sanitize})
            target_compile_definitions(${target} PRIVATE ${KURABE_LIBRARY_CHECKS}
                KURABE_LIBRARY_CHECKS="${KURABE_LIBRARY_CHECKS}" KURABE_ORDER_CHECK=${KURABE_ORDER_CHECK})
        endif()
        set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ARGN})
    endforeach()
endfunction()

string(TOLOWER "${KURABE_VARIANT}" kurabe_safety_preset)
set(KURABE_SAFETY_PROGRAM kurabe-safety-${kurabe_safety_preset})
kurabe_add_safety_programs(${KURABE_SAFETY_PROGRAM} ${PROJECT_SOURCE_DIR}/programs/safety_main.cpp
                           ${KURABE_BIN_DIR})
foreach(target ${KURABE_SAFETY_PROGRAM} ${KURABE_SAFETY_PROGRAM}-sanitized)
    kurabe_link_contenders(${target})
endforeach()
