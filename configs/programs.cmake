# The nine programs: name, element configuration, toolchain variant.
set(KURABE_PROGRAMS
    "kurabe-small-a|small_record_config|A"
    "kurabe-pointer-a|pointer_config|A"
    "kurabe-double-a|double_config|A"
    "kurabe-large-b|large_record_config|B"
    "kurabe-small-b|small_record_config|B"
    "kurabe-pointer-b|pointer_config|B"
    "kurabe-double-b|double_config|B"
    "kurabe-large-c|large_record_config|C"
    "kurabe-double-c|double_config|C"
)

# Adds the programs of one toolchain variant and lists their names in
# KURABE_VARIANT_PROGRAMS.
function(kurabe_add_programs variant)
    set(names "")
    foreach(row IN LISTS KURABE_PROGRAMS)
        string(REPLACE "|" ";" fields "${row}")
        list(GET fields 0 name)
        list(GET fields 1 config)
        list(GET fields 2 program_variant)
        if(program_variant STREQUAL variant)
            add_executable(${name} ${PROJECT_SOURCE_DIR}/configs/program_main.cpp)
            kurabe_target_defaults(${name})
            target_compile_definitions(${name} PRIVATE KURABE_ELEMENT_CONFIG=${config})
            target_compile_options(${name} PRIVATE -O2 -fstack-clash-protection)
            set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KURABE_BIN_DIR})
            list(APPEND names ${name})
        endif()
    endforeach()
    set(KURABE_VARIANT_PROGRAMS ${names} PARENT_SCOPE)
endfunction()
