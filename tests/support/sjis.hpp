/*
 * Each call opens its own iconv descriptor, converts the whole string in one step and throws
 * std::runtime_error if the conversion cannot be opened or iconv reports an error.
 */
#ifndef KURABE_TESTS_SUPPORT_SJIS_HPP
#define KURABE_TESTS_SUPPORT_SJIS_HPP

// Conversions between UTF-8 and code page 932 through the C library's
// iconv, independent of the program's own Shift_JIS table.

#include <iconv.h>

#include <stdexcept>
#include <string>

inline std::string iconv_convert(const std::string& input, const char* from, const char* to) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
    std::string output(input.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(input.data());
    std::size_t in_left = input.size();
    char* out = output.data();
    std::size_t out_left = output.size();
    const std::size_t converted = iconv(cd, &in, &in_left, &out, &out_left);
    // Closed before the result is tested, so that the throw below does not leak the descriptor.
    iconv_close(cd);
    if (converted == static_cast<std::size_t>(-1)) throw std::runtime_error("iconv failed");
    // Drops the unused tail: "あ" is 3 bytes in UTF-8, so the buffer has 22; CP932 needs 2,
    // out_left is 20 and the size becomes 2.
    output.resize(output.size() - out_left);
    return output;
}

inline std::string utf8_to_cp932(const std::string& utf8) {
    return iconv_convert(utf8, "UTF-8", "CP932");
}

inline std::string cp932_to_utf8(const std::string& sjis) {
    return iconv_convert(sjis, "CP932", "UTF-8");
}

#endif
