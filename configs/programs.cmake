# The programs of each toolchain variant: one per element configuration it
# sorts, named kurabe-<element>-<variant in lower case>. One line per variant
# that builds fewer than all of them; the names are those of the element
# configuration table in bench/element_types.hpp.
set(KURABE_ELEMENTS_A small pointer double)
set(KURABE_ELEMENTS_B large small pointer double)
set(KURABE_ELEMENTS_C large double)

# Every element configuration, read from its table, for the variants without
# a line above.
file(STRINGS ${PROJECT_SOURCE_DIR}/bench/element_types.hpp KURABE_ALL_ELEMENTS
     REGEX "^    static constexpr const char\\* name = \"[a-z0-9_]+\";$")
list(TRANSFORM KURABE_ALL_ELEMENTS REPLACE "^.*\"([a-z0-9_]+)\";$" "\\1")
if(NOT KURABE_ALL_ELEMENTS)
    message(FATAL_ERROR "found no element configuration names in bench/element_types.hpp")
endif()

# Adds the programs of this build's variant, and lists their names in
# KURABE_VARIANT_PROGRAMS and their NAME=ELEMENT pairs, for the manifest, in
# KURABE_MANIFEST_PROGRAMS.
function(kurabe_add_programs variant)
    string(TOLOWER "${variant}" preset)
    if(DEFINED KURABE_ELEMENTS_${variant})
        set(elements ${KURABE_ELEMENTS_${variant}})
    else()
        set(elements ${KURABE_ALL_ELEMENTS})
    endif()

    set(names "")
    set(manifest_programs "")
    foreach(element IN LISTS elements)
        set(name kurabe-${element}-${preset})
        add_executable(${name} ${PROJECT_SOURCE_DIR}/configs/program_main.cpp)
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
