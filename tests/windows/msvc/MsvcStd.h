// What MSVC's headers would declare for the test host: the exception classes
// with the MSVC runtime's x64 layout, type_info, and the few C runtime
// functions it calls. The runtime DLLs define the functions.
#ifndef KELTIMING_TESTS_MSVCSTD_H
#define KELTIMING_TESTS_MSVCSTD_H

using size_t = decltype(sizeof 0);
struct FILE;

extern "C" {
FILE* __acrt_iob_func(unsigned index);
int fputs(const char* text, FILE* stream);
int fflush(FILE* stream);
int strcmp(const char* a, const char* b);
size_t strlen(const char* text);
void* memcpy(void* to, const void* from, size_t size);
void* memset(void* to, int value, size_t size);
void free(void* block);
}

// The exception classes' deleting destructors refer to it (LibraryAllocations.cpp).
void operator delete(void* block) noexcept;

inline FILE* stdout() { return __acrt_iob_func(1); }

struct __std_exception_data {
    const char* _What;
    bool _DoFree;
};
struct alignas(16) __type_info_node {
    unsigned long long header[2]; // a lock-free list of the undecorated names
};
inline __type_info_node typeInfoNames{};

extern "C" {
void __std_exception_copy(const __std_exception_data* from, __std_exception_data* to);
void __std_exception_destroy(__std_exception_data* data);
const char* __std_type_info_name(const void* data, __type_info_node* root);
}

// typeid yields this; its vtable, which the runtime DLLs do not export, is
// defined by the host.
class type_info {
public:
    type_info(const type_info&) = delete;
    type_info& operator=(const type_info&) = delete;
    virtual ~type_info();
    const char* name() const { return __std_type_info_name(&undecorated_, &typeInfoNames); }

private:
    mutable const char* undecorated_;
    const char decorated_[1];
};

namespace std {

using ::type_info;

class exception {
public:
    exception() noexcept : data_{} {}
    explicit exception(const char* message) noexcept : data_{}
    {
        const __std_exception_data from{message, true};
        __std_exception_copy(&from, &data_);
    }
    exception(const exception& other) noexcept : data_{} { __std_exception_copy(&other.data_, &data_); }
    exception& operator=(const exception& other) noexcept
    {
        if (this != &other) {
            __std_exception_destroy(&data_);
            __std_exception_copy(&other.data_, &data_);
        }
        return *this;
    }
    virtual ~exception() noexcept { __std_exception_destroy(&data_); }
    virtual const char* what() const { return data_._What != nullptr ? data_._What : "Unknown exception"; }

private:
    __std_exception_data data_;
};

class logic_error : public exception {
public:
    using exception::exception;
};

class invalid_argument : public logic_error {
public:
    using logic_error::logic_error;
};

class bad_alloc : public exception {
public:
    bad_alloc() noexcept : exception() {}
};

} // namespace std

static_assert(sizeof(std::exception) == 24, "MSVC's x64 layout");

#endif
