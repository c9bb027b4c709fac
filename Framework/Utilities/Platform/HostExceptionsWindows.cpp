// The library's errors in the form the calling host catches.
//
// The library is built with mingw-w64 GCC, whose C++ exceptions only GCC-built
// frames can catch. Code built against the MSVC C++ runtime catches MSVC C++
// exceptions instead: SEH exceptions raised by _CxxThrowException that point
// at records describing the thrown object's type and its bases. Those records
// hold 32-bit offsets from the base of the image that raises the exception, so
// they live here, in this image, built once on first use. The types are
// matched by their decorated names, so these records stand for the host's own
// std::exception, std::logic_error, std::invalid_argument and std::bad_alloc.
#include "Platform/HostExceptions.h"

#include <windows.h>

#include <cxxabi.h>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

// The linker places it at the start of this image (its DOS header).
extern "C" const unsigned char __ImageBase[];

// msvcrt's; the same as vcruntime140's, and the one this image already links.
extern "C" [[noreturn]] __declspec(dllimport) void __cdecl _CxxThrowException(void* object, const void* throwInfo);

namespace kel::platform {

namespace {

// The object a host catches: the x64 layout of MSVC's std::exception, which
// every one of the four types shares (they add no members).
struct MsvcException {
    const void* const* vtable;
    const char* what;
    bool ownsWhat; // `what` was allocated for this object
};
static_assert(sizeof(MsvcException) == 24 && offsetof(MsvcException, ownsWhat) == 16);

// Messages live on the process heap: that is where the MSVC runtime's own
// malloc allocates (vcruntime140 and ucrtbase), so a host that destroys a copy
// itself frees it where it came from.
char* copyText(const char* text) noexcept
{
    const std::size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, size));
    if (copy != nullptr)
        std::memcpy(copy, text, size);
    return copy;
}

void freeText(const char* text) noexcept
{
    if (text != nullptr)
        HeapFree(GetProcessHeap(), 0, const_cast<char*>(text));
}

// The members the MSVC runtime and the host call. On x64 a member function's
// `this` comes first like any argument, so plain functions serve.
void destroyException(MsvcException* self) noexcept
{
    if (self->ownsWhat)
        freeText(self->what);
    self->what = nullptr;
    self->ownsWhat = false;
}

// Objects of this layout are only ever made by this file or by the MSVC
// runtime copying one into storage of its own (a by-value catch, an
// exception_ptr), never by `new`, so there is never anything to delete.
void* deletingDestructor(MsvcException* self, unsigned /*flags*/) noexcept
{
    destroyException(self);
    return self;
}

const char* whatOf(const MsvcException* self) noexcept
{
    return self->what != nullptr ? self->what : "Unknown exception";
}

// As MSVC's std::exception copies: the copy owns a message of its own; when
// there is no memory for it, it has none.
void copyException(MsvcException* to, const MsvcException* from) noexcept
{
    to->vtable = from->vtable;
    to->what = from->ownsWhat && from->what != nullptr ? copyText(from->what) : from->what;
    to->ownsWhat = from->ownsWhat && to->what != nullptr;
}

// The records, laid out as the MSVC x64 runtime reads them. Offsets ("rva")
// are from this image's base.
struct TypeDescriptor {
    const void* typeInfoVtable; // unused by catching; left null
    void* undecoratedName;      // filled in by the runtime when a host asks
    char name[32];
};

struct CatchableType {
    std::uint32_t properties;
    std::int32_t type;
    std::int32_t memberOffset, virtualBaseTable, virtualBaseOffset;
    std::int32_t size;
    std::int32_t copy;
};

struct ThrowInfo {
    std::uint32_t attributes;
    std::int32_t destroy;
    std::int32_t forwardCompat;
    std::int32_t catchableTypes;
};

// For typeid and dynamic_cast in the host: the object's vtable is preceded by
// a pointer to its class's complete object locator.
struct BaseClassDescriptor {
    std::int32_t type;
    std::uint32_t containedBases;
    std::int32_t memberOffset, virtualBaseTable, virtualBaseOffset;
    std::uint32_t attributes;
    std::int32_t hierarchy;
};

struct ClassHierarchyDescriptor {
    std::uint32_t signature;
    std::uint32_t attributes;
    std::uint32_t baseCount;
    std::int32_t bases;
};

struct CompleteObjectLocator {
    std::uint32_t signature;
    std::uint32_t offset;
    std::uint32_t constructorOffset;
    std::int32_t type;
    std::int32_t hierarchy;
    std::int32_t self;
};

struct VirtualTable {
    const CompleteObjectLocator* locator;
    const void* slots[2]; // the deleting destructor, what()
};

enum Kind { exceptionKind, logicErrorKind, invalidArgumentKind, badAllocKind, kindCount };

constexpr int maxChain = 3;

// Each kind with its bases, most derived first.
constexpr Kind chains[kindCount][maxChain] = {
    {exceptionKind},
    {logicErrorKind, exceptionKind},
    {invalidArgumentKind, logicErrorKind, exceptionKind},
    {badAllocKind, exceptionKind},
};
constexpr int chainLengths[kindCount] = {1, 2, 3, 2};
constexpr const char* decoratedNames[kindCount] = {
    ".?AVexception@std@@",
    ".?AVlogic_error@std@@",
    ".?AVinvalid_argument@std@@",
    ".?AVbad_alloc@std@@",
};

std::int32_t rva(const void* address) noexcept
{
    return static_cast<std::int32_t>(static_cast<const unsigned char*>(address) - __ImageBase);
}

template <class Function>
std::int32_t rvaOfFunction(Function* function) noexcept
{
    return rva(reinterpret_cast<const void*>(function));
}

struct Records {
    TypeDescriptor types[kindCount];
    CatchableType catchable[kindCount];
    struct {
        std::int32_t count;
        std::int32_t types[maxChain];
    } catchableArrays[kindCount];
    ThrowInfo throwInfos[kindCount];
    BaseClassDescriptor baseDescriptors[kindCount];
    std::int32_t baseArrays[kindCount][maxChain];
    ClassHierarchyDescriptor hierarchies[kindCount];
    CompleteObjectLocator locators[kindCount];
    VirtualTable vtables[kindCount];

    Records() noexcept
    {
        constexpr std::uint32_t hasHierarchy = 0x40;
        for (int kind = 0; kind < kindCount; ++kind) {
            const int length = chainLengths[kind];
            types[kind] = {};
            std::strcpy(types[kind].name, decoratedNames[kind]);
            catchable[kind] = {0, rva(&types[kind]), 0, -1, 0, sizeof(MsvcException),
                               rvaOfFunction(&copyException)};
            baseDescriptors[kind] = {rva(&types[kind]), static_cast<std::uint32_t>(length - 1),
                                     0, -1, 0, hasHierarchy, rva(&hierarchies[kind])};
            catchableArrays[kind].count = length;
            for (int i = 0; i < maxChain; ++i) {
                const bool used = i < length;
                catchableArrays[kind].types[i] = used ? rva(&catchable[chains[kind][i]]) : 0;
                baseArrays[kind][i] = used ? rva(&baseDescriptors[chains[kind][i]]) : 0;
            }
            throwInfos[kind] = {0, rvaOfFunction(&destroyException), 0, rva(&catchableArrays[kind])};
            hierarchies[kind] = {0, 0, static_cast<std::uint32_t>(length), rva(&baseArrays[kind])};
            locators[kind] = {1, 0, 0, rva(&types[kind]), rva(&hierarchies[kind]), rva(&locators[kind])};
            vtables[kind] = {&locators[kind],
                             {reinterpret_cast<const void*>(&deletingDestructor),
                              reinterpret_cast<const void*>(&whatOf)}};
        }
    }
};

Records& records() noexcept
{
    static Records built;
    return built;
}

// The exception being handled, as the MSVC object of the matching kind. Only
// the library's own kinds are translated; anything else is thrown on as is.
struct Translated {
    MsvcException object;
    Kind kind;
};

Translated translateCurrent()
{
    Translated out{{nullptr, nullptr, false}, exceptionKind};
    const char* message = nullptr;
    try {
        throw;
    } catch (const std::bad_alloc& error) {
        // Its text is static; nothing to allocate when memory has run out.
        out.kind = badAllocKind;
        out.object.what = error.what();
    } catch (const std::invalid_argument& error) {
        out.kind = invalidArgumentKind;
        message = error.what();
    } catch (const std::logic_error& error) {
        out.kind = logicErrorKind;
        message = error.what();
    } catch (const std::exception& error) {
        message = error.what();
    }
    if (message != nullptr) {
        out.object.what = copyText(message);
        out.object.ownsWhat = true;
        if (out.object.what == nullptr) {
            out.kind = badAllocKind;
            out.object.what = std::bad_alloc().what();
            out.object.ownsWhat = false;
        }
    }
    out.object.vtable = records().vtables[out.kind].slots;
    return out;
}

// Which runtime's exceptions the host catches, from the frames above this
// image: the first one with an exception handler that is C++ decides.

const char* const msvcFrameHandlers[] = {
    "__CxxFrameHandler", "__CxxFrameHandler2", "__CxxFrameHandler3", "__CxxFrameHandler4"};

HMODULE moduleAt(const void* address) noexcept
{
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<const char*>(address), &module);
    return module;
}

// Where the code at `address` leads: an import thunk (jmp through the import
// table) is followed to the function it jumps to.
const void* thunkTarget(const void* address) noexcept
{
    const auto* code = static_cast<const unsigned char*>(address);
    if (code[0] == 0x48) // a REX prefix some linkers write
        ++code;
    if (code[0] != 0xFF || code[1] != 0x25)
        return address;
    std::int32_t displacement;
    std::memcpy(&displacement, code + 2, sizeof displacement);
    const void* target;
    std::memcpy(&target, code + 6 + displacement, sizeof target);
    return target;
}

// Whether `function` is exported by its module under one of `names`.
template <std::size_t count>
bool isExportedAs(const void* function, const char* const (&names)[count]) noexcept
{
    HMODULE module = moduleAt(function);
    if (module == nullptr)
        return false;
    for (const char* name : names) {
        if (reinterpret_cast<const void*>(GetProcAddress(module, name)) == function)
            return true;
    }
    return false;
}

const IMAGE_NT_HEADERS64* headersOf(const unsigned char* moduleBase) noexcept
{
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(moduleBase);
    return reinterpret_cast<const IMAGE_NT_HEADERS64*>(moduleBase + dos->e_lfanew);
}

// Whether a module imports an MSVC C++ frame handler by name, as every module
// built against the MSVC runtime DLLs does.
bool importsMsvcFrameHandler(DWORD64 moduleBase) noexcept
{
    const auto* base = reinterpret_cast<const unsigned char*>(moduleBase);
    const IMAGE_DATA_DIRECTORY& imports =
        headersOf(base)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.Size == 0)
        return false;
    for (const auto* dll = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         dll->Name != 0; ++dll) {
        // The names; the other table holds addresses once the module is loaded.
        if (dll->OriginalFirstThunk == 0)
            continue;
        for (const auto* entry = reinterpret_cast<const IMAGE_THUNK_DATA64*>(base + dll->OriginalFirstThunk);
             entry->u1.AddressOfData != 0; ++entry) {
            if (IMAGE_SNAP_BY_ORDINAL64(entry->u1.Ordinal))
                continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + entry->u1.AddressOfData);
            for (const char* name : msvcFrameHandlers) {
                if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) == 0)
                    return true;
            }
        }
    }
    return false;
}

enum class Verdict { msvc, gcc, notCxx };

Verdict judgeHandler(const void* handler, DWORD64 frameModule) noexcept
{
    const void* target = thunkTarget(handler);
    if (isExportedAs(target, msvcFrameHandlers))
        return Verdict::msvc;
    static const char* const plainSeh[] = {"__C_specific_handler"};
    if (isExportedAs(target, plainSeh))
        return Verdict::notCxx; // __try/__except in C: says nothing about C++
    // A handler linked into the frame's own module (GCC's personality routine
    // in a static mingw-w64 program, MSVC's /GS variants of its frame
    // handler): the module's imports tell which runtime it was built against.
    return importsMsvcFrameHandler(frameModule) ? Verdict::msvc : Verdict::gcc;
}

bool hostCatchesMsvcForm() noexcept
{
    const DWORD64 imageBegin = reinterpret_cast<DWORD64>(__ImageBase);
    const DWORD64 imageEnd = imageBegin + headersOf(__ImageBase)->OptionalHeader.SizeOfImage;

    CONTEXT context;
    RtlCaptureContext(&context);
    for (int frame = 0; frame < 256; ++frame) {
        const DWORD64 pc = context.Rip;
        DWORD64 moduleBase = 0;
        PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(pc, &moduleBase, nullptr);
        // Every x64 function that calls another has unwind data; without it
        // the walk cannot go on, and nothing has spoken for MSVC.
        if (function == nullptr)
            return false;
        void* handlerData = nullptr;
        DWORD64 establisher = 0;
        const auto handler = RtlVirtualUnwind(UNW_FLAG_EHANDLER, moduleBase, pc, function, &context,
                                              &handlerData, &establisher, nullptr);
        if (handler == nullptr || (pc >= imageBegin && pc < imageEnd))
            continue;
        switch (judgeHandler(reinterpret_cast<const void*>(handler), moduleBase)) {
        case Verdict::msvc:
            return true;
        case Verdict::gcc:
            return false;
        case Verdict::notCxx:
            break;
        }
    }
    return false;
}

} // namespace

void rethrowForHost()
{
    if (!hostCatchesMsvcForm())
        throw;
    Translated error = translateCurrent();
    // The MSVC exception leaves through the caller's catch clause, and GCC's
    // unwinder runs no cleanup for a foreign exception, so the library's own
    // exception is ended here: it is freed now. Should the clause's cleanup
    // run after all, it finds nothing caught and does nothing.
    abi::__cxa_end_catch();
    // The object stays in this frame until the host's catch is done with it:
    // the MSVC runtime runs the catch before it unwinds the stack, and then
    // calls destroyException.
    _CxxThrowException(&error.object, &records().throwInfos[error.kind]);
}

} // namespace kel::platform
