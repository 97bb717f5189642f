#ifndef KURABE_LAB_DATA_HPP
#define KURABE_LAB_DATA_HPP

// A user's data as an input pattern: a file of keys in the lab's binary
// form, mapped read-only, whose runs are slices of the keys in file order.
// Numbers are their element type's bytes, little-endian, one after another;
// strings are lines, each ended by '\n'. The runner writes the file once
// from whatever the user had (scripts/kurabe/data/userdata.py); the cells'
// child processes share the mapping with the lab.
// A data set runs on its own type and, when asked, on any other whose key
// holds every one of its keys exactly: data_element and key_refusal below
// are what decides.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/records.hpp"

// What --data names: the element type the keys are, the file and the
// pattern's name.
struct data_source {
    std::string type;
    std::string path;
    std::string name;
};

namespace lab_data_detail {

enum class data_kind { floating, uint32, uint64, int64, lines };

// The element types a data file can hold, and the width of each number.
struct data_type_info {
    const char* name;
    std::size_t width; // 0 for lines
    data_kind kind;
};

inline constexpr data_type_info data_types[] = {{"double", 8, data_kind::floating},
                                                {"uint32", 4, data_kind::uint32},
                                                {"uint64", 8, data_kind::uint64},
                                                {"int64", 8, data_kind::int64},
                                                {"string", 0, data_kind::lines}};

inline const data_type_info* data_type_named(const std::string& name) {
    for (const data_type_info& info : data_types) {
        if (name == info.name) return &info;
    }
    return nullptr;
}

// A read-only mapping of a whole file, unmapped with its owner.
class mapped_file {
public:
    mapped_file() = default;
    mapped_file(const mapped_file&) = delete;
    mapped_file& operator=(const mapped_file&) = delete;
    ~mapped_file() {
        if (bytes_ != nullptr) ::munmap(bytes_, size_);
    }

    // Maps path; on failure returns why.
    std::string map(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::strerror(errno);
        struct stat status {};
        std::string error;
        if (::fstat(fd, &status) != 0) {
            error = std::strerror(errno);
        } else if (status.st_size > 0) {
            size_ = static_cast<std::size_t>(status.st_size);
            void* bytes = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
            if (bytes == MAP_FAILED) {
                error = std::strerror(errno);
                size_ = 0;
            } else {
                bytes_ = bytes;
            }
        }
        ::close(fd);
        return error;
    }

    const unsigned char* bytes() const { return static_cast<const unsigned char*>(bytes_); }
    std::size_t size() const { return size_; }

private:
    void* bytes_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace lab_data_detail

// One data set, mapped: its keys and, for lines, where each starts, and
// what of the keys decides which other types hold them.
struct lab_data {
    data_source source;
    lab_data_detail::data_kind kind = lab_data_detail::data_kind::lines;
    std::size_t width = 0;
    std::uint64_t length = 0; // keys
    std::unique_ptr<lab_data_detail::mapped_file> file;
    std::vector<std::uint64_t> line_starts; // for lines: length + 1 offsets
    bool negative = false;                  // a key below zero, or a double with its sign bit set
    std::uint64_t largest = 0; // whole numbers: the largest key, 0 when none is positive
    bool float_exact = true;   // doubles: every key is a float's value
};

namespace lab_data_detail {

template <class Number>
Number number_at(const unsigned char* bytes, std::uint64_t index) {
    Number number;
    std::memcpy(&number, bytes + index * sizeof number, sizeof number);
    return number;
}

// Calls visit with key `index` of the data as the data's own type holds it.
template <class Visit>
void visit_data_key(const lab_data& data, std::uint64_t index, Visit&& visit) {
    const unsigned char* const bytes = data.file->bytes();
    switch (data.kind) {
    case data_kind::floating:
        visit(number_at<double>(bytes, index));
        return;
    case data_kind::uint32:
        visit(number_at<std::uint32_t>(bytes, index));
        return;
    case data_kind::uint64:
        visit(number_at<std::uint64_t>(bytes, index));
        return;
    case data_kind::int64:
        visit(number_at<std::int64_t>(bytes, index));
        return;
    case data_kind::lines: {
        const std::uint64_t start = data.line_starts[index];
        const std::uint64_t end = data.line_starts[index + 1] - 1;
        visit(std::string_view(reinterpret_cast<const char*>(bytes) + start, end - start));
        return;
    }
    }
}

// Notes the sign, largest key and float exactness of a file of numbers.
inline void survey_numbers(lab_data& data) {
    for (std::uint64_t i = 0; i < data.length; ++i) {
        visit_data_key(data, i, [&data](auto key) {
            using Number = decltype(key);
            if constexpr (std::is_floating_point_v<Number>) {
                data.negative = data.negative || std::signbit(key);
                // Checked against the range first: a double beyond a
                // float's range has no float to convert to.
                data.float_exact = data.float_exact && std::fabs(key) <= FLT_MAX &&
                                   static_cast<double>(static_cast<float>(key)) == key;
            } else if constexpr (std::is_integral_v<Number>) {
                if constexpr (std::is_signed_v<Number>) {
                    if (key < 0) {
                        data.negative = true;
                        return;
                    }
                }
                if (static_cast<std::uint64_t>(key) > data.largest) {
                    data.largest = static_cast<std::uint64_t>(key);
                }
            }
        });
    }
}

} // namespace lab_data_detail

// The data sets of a run, mapped before the first cell; the children that
// run the cells inherit them.
inline std::vector<lab_data> lab_data_sets;

// Maps the data named; on failure returns one line naming the file.
inline std::string load_data(const data_source& source, lab_data& data) {
    const lab_data_detail::data_type_info* info = lab_data_detail::data_type_named(source.type);
    if (info == nullptr) return "--data: the lab cannot read " + source.type + " keys";
    data.source = source;
    data.kind = info->kind;
    data.width = info->width;
    data.file = std::make_unique<lab_data_detail::mapped_file>();
    const std::string error = data.file->map(source.path);
    if (!error.empty()) return "--data: " + source.path + ": " + error;
    const unsigned char* bytes = data.file->bytes();
    const std::size_t size = data.file->size();
    if (data.width != 0) {
        if (size % data.width != 0) {
            return "--data: " + source.path + ": " + std::to_string(size) +
                   " bytes are not a whole number of " + source.type + " keys";
        }
        data.length = size / data.width;
        lab_data_detail::survey_numbers(data);
        return "";
    }
    if (size != 0 && bytes[size - 1] != '\n') {
        return "--data: " + source.path + ": the last line has no end";
    }
    data.line_starts.push_back(0);
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] == '\n') data.line_starts.push_back(i + 1);
    }
    data.length = data.line_starts.size() - 1;
    return "";
}

// How an element of the lab is made from a key of data: the type the key
// becomes (void for an element type that takes no data) and where it goes.
// This and key_refusal are all there is to which types hold which data.
// A record's id is the key's position in its run, as for the generated
// patterns, so that a stable sort's check sees equal keys in input order.
template <class T>
struct data_element {
    using key = void;
};

namespace lab_data_detail {

template <class T>
struct number_from_data {
    using key = T;
    static void make(T& slot, T key, std::uint32_t) { slot = key; }
};

template <class Record>
struct record_from_data {
    using key = float;
    static void make(Record& slot, float key, std::uint32_t id) { slot = Record(key, id); }
};

} // namespace lab_data_detail

template <>
struct data_element<double> : lab_data_detail::number_from_data<double> {};
template <>
struct data_element<std::uint32_t> : lab_data_detail::number_from_data<std::uint32_t> {};
template <>
struct data_element<std::uint64_t> : lab_data_detail::number_from_data<std::uint64_t> {};
template <>
struct data_element<std::int64_t> : lab_data_detail::number_from_data<std::int64_t> {};
template <>
struct data_element<SmallSmpClass> : lab_data_detail::record_from_data<SmallSmpClass> {};
template <>
struct data_element<LargeSmpClass> : lab_data_detail::record_from_data<LargeSmpClass> {};

template <>
struct data_element<LargeSmpClass*> {
    using key = float;
    static void make(LargeSmpClass*& slot, float key, std::uint32_t id) {
        slot = smp_class_mgr.add(LargeSmpClass(key, id));
    }
};

template <>
struct data_element<key_value64> {
    using key = std::uint64_t;
    static void make(key_value64& slot, std::uint64_t key, std::uint32_t id) {
        slot.key = key;
        slot.payload = id;
    }
};

template <>
struct data_element<std::string> {
    using key = std::string_view;
    static void make(std::string& slot, std::string_view line, std::uint32_t) { slot = line; }
};

// Whether the lab makes elements of T from data; a counted wrapper's come
// from its bare element's.
template <class T>
constexpr bool made_from_data = !std::is_void_v<typename data_element<T>::key>;

namespace lab_data_detail {

// Why keys of the data do not all become Key exactly and in the order the
// element's comparator and key image give, or "" when they do. Whole
// numbers are judged by the data's largest key, so a data set fits a type
// as far as its own keys go; a floating key holds every whole number up to
// 2^digits. The key images of double and of the records' float keys are
// their raw bits, which order a negative key after the others: negative
// keys go on a signed integer type alone.
template <class Key>
std::string key_refusal(const lab_data& data) {
    constexpr bool lines = std::is_same_v<Key, std::string_view>;
    if constexpr (lines) {
        if (data.kind != data_kind::lines) return "the data's keys are numbers: not lines";
    } else {
        if (data.kind == data_kind::lines) return "the data's keys are lines: not numbers";
        constexpr bool floating = std::is_floating_point_v<Key>;
        const bool doubles = data.kind == data_kind::floating;
        if (doubles && !floating) return "the data's keys are doubles: not whole numbers";
        if (data.negative && floating) {
            return "the data has negative keys: the key image puts them last";
        }
        if (data.negative && std::is_unsigned_v<Key>) return "the data has negative keys";
        if (doubles) {
            return sizeof(Key) < sizeof(double) && !data.float_exact
                       ? "the data's keys are not all exact as a float"
                       : "";
        }
        if constexpr (floating) {
            constexpr int digits = std::numeric_limits<Key>::digits;
            if (data.largest > std::uint64_t{1} << digits) {
                return "the data's keys reach " + std::to_string(data.largest) + ": past 2^" +
                       std::to_string(digits) + " where whole numbers stop being exact";
            }
        } else {
            constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<Key>::max());
            if (data.largest > most) {
                return "the data's keys reach " + std::to_string(data.largest) + ": above " +
                       std::to_string(most);
            }
        }
    }
    return "";
}

} // namespace lab_data_detail

// Why elements of T, the lab's type called element_type, cannot be made
// from the data, or "" when they can. A data set always runs on its own
// type, as it is.
template <class T>
std::string data_refusal(const lab_data& data, const std::string& element_type) {
    if (element_type == data.source.type) return "";
    if constexpr (made_from_data<T>) {
        return lab_data_detail::key_refusal<typename data_element<T>::key>(data);
    } else {
        return "the lab makes no " + element_type + " elements from data";
    }
}

// The first key of run k of a batch of runs of count keys: slice after
// slice in file order, starting again from the front where the next would
// not fit.
inline std::uint64_t data_slice_start(const lab_data& data, std::uint32_t count, std::uint32_t k) {
    return std::uint64_t{k} * count % (data.length - count + 1);
}

// The element of key `index` of the data, with id as a record's id.
template <class T>
void make_data_element(T& slot, const lab_data& data, std::uint64_t index, std::uint32_t id) {
    static_assert(made_from_data<T>, "a type the lab makes from data");
    using Key = typename data_element<T>::key;
    lab_data_detail::visit_data_key(data, index, [&](auto value) {
        if constexpr (std::is_arithmetic_v<decltype(value)> == std::is_arithmetic_v<Key>) {
            data_element<T>::make(slot, static_cast<Key>(value), id);
        }
    });
}

#endif
