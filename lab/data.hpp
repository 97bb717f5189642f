#ifndef KURABE_LAB_DATA_HPP
#define KURABE_LAB_DATA_HPP

// A user's data as an input pattern: a file of keys in the lab's binary
// form, mapped read-only, whose runs are slices of the keys in file order.
// Numbers are their element type's bytes, little-endian, one after another;
// strings are lines, each ended by '\n'. The runner writes the file once
// from whatever the user had (scripts/kurabe/data/userdata.py); the cells'
// child processes share the mapping with the lab.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

// What --data names: the element type the keys are, the file and the
// pattern's name.
struct data_source {
    std::string type;
    std::string path;
    std::string name;
};

namespace lab_data_detail {

// The element types a data file can hold, and the width of each number.
struct data_type_info {
    const char* name;
    std::size_t width; // 0 for lines
};

inline constexpr data_type_info data_types[] = {{"double", 8},
                                                {"uint32", 4},
                                                {"uint64", 8},
                                                {"int64", 8},
                                                {"string", 0}};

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

// One data set, mapped: its keys and, for lines, where each starts.
struct lab_data {
    data_source source;
    std::size_t width = 0;
    std::uint64_t length = 0; // keys
    std::unique_ptr<lab_data_detail::mapped_file> file;
    std::vector<std::uint64_t> line_starts; // for lines: length + 1 offsets
};

// The data sets of a run, mapped before the first cell; the children that
// run the cells inherit them.
inline std::vector<lab_data> lab_data_sets;

// Maps the data named; on failure returns one line naming the file.
inline std::string load_data(const data_source& source, lab_data& data) {
    const lab_data_detail::data_type_info* info = lab_data_detail::data_type_named(source.type);
    if (info == nullptr) return "--data: the lab cannot read " + source.type + " keys";
    data.source = source;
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

// Whether the lab makes elements of T from data: the types a data file can
// hold, and counted wrappers of them.
template <class T>
constexpr bool made_from_data = std::is_same_v<T, double> || std::is_same_v<T, std::uint32_t> ||
                                std::is_same_v<T, std::uint64_t> ||
                                std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::string>;

// The first key of run k of a batch of runs of count keys: slice after
// slice in file order, starting again from the front where the next would
// not fit.
inline std::uint64_t data_slice_start(const lab_data& data, std::uint32_t count, std::uint32_t k) {
    return std::uint64_t{k} * count % (data.length - count + 1);
}

// The element of key `index` of the data.
template <class T>
void make_data_element(T& slot, const lab_data& data, std::uint64_t index) {
    static_assert(made_from_data<T>, "a type a data file can hold");
    if constexpr (std::is_same_v<T, std::string>) {
        const std::uint64_t start = data.line_starts[index];
        const std::uint64_t end = data.line_starts[index + 1] - 1;
        slot.assign(reinterpret_cast<const char*>(data.file->bytes()) + start, end - start);
    } else {
        std::memcpy(&slot, data.file->bytes() + index * sizeof(T), sizeof(T));
    }
}

#endif
