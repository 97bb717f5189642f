# The standard library's own checks, by the library the variant measures and
# its version, as the library's headers read them, in two sets:
#   KURABE_LIBRARY_CHECKS     the safety table's checked build: every check
#                             the library has for a comparator
#   KURABE_UNIT_TEST_CHECKS   the unit tests: the library's assertions, in a
#                             form that keeps its containers' layout, since
#                             the tests link Debian's GoogleTest build
# libc++ up to 14 knows only _LIBCPP_DEBUG (0: its assertions, which include
# std::sort's check that the comparator is a strict weak order; 1 would need
# a library built with its debug database), 15 to 17
# _LIBCPP_ENABLE_ASSERTIONS, and from 18 on its hardening modes. libstdc++'s
# checks of a comparator (irreflexivity, in std::sort and the ordered
# containers) are part of its debug mode alone, which changes the
# containers' layout; its assertions are _GLIBCXX_ASSERTIONS.
# KURABE_ORDER_CHECK says whether the checked build's library checks the
# comparator's order at all, for the safety table's run information; a
# test plants a comparator that breaks the order and sees the check fire.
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
        set(KURABE_UNIT_TEST_CHECKS _LIBCPP_HARDENING_MODE=_LIBCPP_HARDENING_MODE_EXTENSIVE)
        set(KURABE_ORDER_CHECK true)
    elseif(KURABE_LIBCXX_AT_LEAST_15)
        # std::sort's order check is in the debug mode of these, which
        # needs a library built for it.
        set(KURABE_LIBRARY_CHECKS _LIBCPP_ENABLE_ASSERTIONS=1)
        set(KURABE_UNIT_TEST_CHECKS _LIBCPP_ENABLE_ASSERTIONS=1)
        set(KURABE_ORDER_CHECK false)
    else()
        set(KURABE_LIBRARY_CHECKS _LIBCPP_DEBUG=0)
        set(KURABE_UNIT_TEST_CHECKS _LIBCPP_DEBUG=0)
        set(KURABE_ORDER_CHECK true)
    endif()
else()
    set(KURABE_LIBRARY_CHECKS _GLIBCXX_DEBUG)
    set(KURABE_UNIT_TEST_CHECKS _GLIBCXX_ASSERTIONS)
    set(KURABE_ORDER_CHECK true)
endif()
