# The comparator safety programs of this build's variant, built only on
# request (scripts/safety builds the target kurabe_safety):
#   kurabe-safety-<variant>            with the report programs' code generation
#   kurabe-safety-<variant>-sanitized  the checked build: under
#                                      AddressSanitizer, with the standard
#                                      library's own checks
# kurabe_add_safety_programs(NAME SOURCE) adds such a pair from another
# source; the tests build one from sorts of their own.

# The standard library's own checks, by the library the variant measures and
# its version, as the library's headers read them: libc++ up to 14 knows
# only _LIBCPP_DEBUG (0: its assertions, which include std::sort's check
# that the comparator is a strict weak order; 1 would need a library built
# with its debug database), 15 to 17 _LIBCPP_ENABLE_ASSERTIONS, and from 18
# on its hardening modes; libstdc++'s checks of a comparator
# (irreflexivity, in std::sort and the ordered containers) are part of its
# debug mode alone. KURABE_ORDER_CHECK says whether the checked build's
# library checks the comparator's order at all, for the run's information;
# a test plants a comparator that breaks the order and sees the check fire.
if(KURABE_STDLIB STREQUAL "libc++")
    include(CheckCXXSourceCompiles)
    foreach(version 18 15)
        check_cxx_source_compiles("#include <version>
            #if _LIBCPP_VERSION < ${version}0000
            #error older
            #endif
            int main() {}" KURABE_LIBCXX_AT_LEAST_${version})
    endforeach()
    if(KURABE_LIBCXX_AT_LEAST_18)
        set(KURABE_LIBRARY_CHECKS _LIBCPP_HARDENING_MODE=_LIBCPP_HARDENING_MODE_DEBUG)
        set(KURABE_ORDER_CHECK true)
    elseif(KURABE_LIBCXX_AT_LEAST_15)
        # std::sort's order check is in the debug mode of these, which
        # needs a library built for it.
        set(KURABE_LIBRARY_CHECKS _LIBCPP_ENABLE_ASSERTIONS=1)
        set(KURABE_ORDER_CHECK false)
    else()
        set(KURABE_LIBRARY_CHECKS _LIBCPP_DEBUG=0)
        set(KURABE_ORDER_CHECK true)
    endif()
else()
    set(KURABE_LIBRARY_CHECKS _GLIBCXX_DEBUG)
    set(KURABE_ORDER_CHECK true)
endif()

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
