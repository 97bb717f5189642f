#ifndef KURABE_CORE_TOOLCHAIN_HPP
#define KURABE_CORE_TOOLCHAIN_HPP

// The compiler and standard library this translation unit is built with, as
// their own macros tell.

#include <string>

struct compiler_facts {
    std::string id; // GCC or Clang
    int major;
    std::string version; // major.minor.patch
    std::string banner;  // the compiler's own version text, with its name
};

struct library_facts {
    std::string name;    // libstdc++ or libc++
    std::string version; // libc++'s version number; libstdc++'s release and date
    std::string number;  // the one number the library's version macro holds
};

inline compiler_facts probe_compiler() {
#if defined(__clang__)
    return {"Clang", __clang_major__,
            std::to_string(__clang_major__) + "." + std::to_string(__clang_minor__) + "." +
                std::to_string(__clang_patchlevel__),
            "clang " __clang_version__};
#elif defined(__GNUC__)
    return {"GCC", __GNUC__,
            std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." +
                std::to_string(__GNUC_PATCHLEVEL__),
            "gcc " __VERSION__};
#else
    return {"unknown", 0, "unknown", "unknown"};
#endif
}

inline library_facts probe_library() {
#if defined(_LIBCPP_VERSION)
    return {"libc++", std::to_string(_LIBCPP_VERSION), std::to_string(_LIBCPP_VERSION)};
#elif defined(__GLIBCXX__)
    return {"libstdc++",
            std::to_string(_GLIBCXX_RELEASE) + " (" + std::to_string(__GLIBCXX__) + ")",
            std::to_string(__GLIBCXX__)};
#else
    return {"unknown", "unknown", ""};
#endif
}

#endif
