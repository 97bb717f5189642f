# The report programs: one per element type and variant in the table below,
# named kurabe-<element>-<variant in lower case>. A variant without a line
# builds the default line's.
set(KURABE_REPORT_PROGRAMS_A small pointer double)
set(KURABE_REPORT_PROGRAMS_B large small pointer double)
set(KURABE_REPORT_PROGRAMS_C large double)
set(KURABE_REPORT_PROGRAMS_DEFAULT small large pointer double)

# Adds the programs of this build's variant, and lists their names in
# KURABE_VARIANT_PROGRAMS and their NAME=ELEMENT pairs, for the manifest, in
# KURABE_MANIFEST_PROGRAMS.
function(kurabe_add_programs variant)
    string(TOLOWER "${variant}" preset)
    if(DEFINED KURABE_REPORT_PROGRAMS_${variant})
        set(elements ${KURABE_REPORT_PROGRAMS_${variant}})
    else()
        set(elements ${KURABE_REPORT_PROGRAMS_DEFAULT})
    endif()

    set(names "")
    set(manifest_programs "")
    foreach(element IN LISTS elements)
        if(NOT element IN_LIST KURABE_ELEMENT_TYPES)
            message(FATAL_ERROR "report program of variant ${variant}: no element type '${element}'")
        endif()
        set(name kurabe-${element}-${preset})
        add_executable(${name} ${PROJECT_SOURCE_DIR}/programs/program_main.cpp)
        kurabe_target_defaults(${name})
        target_compile_definitions(${name} PRIVATE KURABE_ELEMENT="${element}")
        target_compile_options(${name} PRIVATE -O2 -fstack-clash-protection)
        set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KURABE_BIN_DIR})
        list(APPEND names ${name})
        list(APPEND manifest_programs ${name}=${element})
    endforeach()

    set(KURABE_VARIANT_PROGRAMS ${names} PARENT_SCOPE)
    set(KURABE_MANIFEST_PROGRAMS ${manifest_programs} PARENT_SCOPE)
endfunction()
