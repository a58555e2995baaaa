// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/ThrowTrace.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <typeinfo>

#include <QFileInfo>

#if defined(__linux__) && defined(__GLIBC__)
#define VOLTRACE_THROW_TRACE 1
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#endif

namespace voltrace {

#ifdef VOLTRACE_THROW_TRACE

namespace {

constexpr int kMaxFrames = 64;
// A failure thrown while another is being handled (a clean-up that throws and
// catches its own) must not cost the first one its chain; a few recent throws
// per thread are kept, keyed by the thrown object.
constexpr int kKept = 4;
// Frames of the recording itself: capture() and the runtime hook.
constexpr int kOwnFrames = 2;

struct Recorded {
    const void* object = nullptr;
    void* frames[kMaxFrames];
    int count = 0;
};

struct ThreadRecord {
    Recorded kept[kKept];
    int next = 0;
    int latest = -1;
};

thread_local ThreadRecord thread_record;

QString demangled(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> plain(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && plain ? QString::fromUtf8(plain.get()) : QString::fromUtf8(name);
}

QString frameLine(void* address) {
    // A return address points just past its call; one byte back lies inside
    // the calling function even when the call is the function's last word.
    void* const inside = static_cast<char*>(address) - 1;
    Dl_info info{};
    if (dladdr(inside, &info) == 0) {
        return QStringLiteral("  at 0x%1").arg(reinterpret_cast<quintptr>(address), 0, 16);
    }
    const QString module =
        info.dli_fname ? QFileInfo(QString::fromLocal8Bit(info.dli_fname)).fileName() : QString();
    if (info.dli_sname && info.dli_saddr) {
        const quintptr offset =
            reinterpret_cast<quintptr>(address) - reinterpret_cast<quintptr>(info.dli_saddr);
        return QStringLiteral("  at %1 + 0x%2 in %3")
            .arg(demangled(info.dli_sname))
            .arg(offset, 0, 16)
            .arg(module);
    }
    const quintptr offset =
        reinterpret_cast<quintptr>(address) - reinterpret_cast<quintptr>(info.dli_fbase);
    return QStringLiteral("  at %1 + 0x%2").arg(module).arg(offset, 0, 16);
}

} // namespace

__attribute__((noinline)) void ThrowTrace::capture(const void* object) {
    ThreadRecord& record = thread_record;
    Recorded& slot = record.kept[record.next];
    slot.object = object;
    slot.count = backtrace(slot.frames, kMaxFrames);
    record.latest = record.next;
    record.next = (record.next + 1) % kKept;
}

void ThrowTrace::forget(const void* object) {
    for (Recorded& slot : thread_record.kept) {
        if (slot.object == object) {
            slot.object = nullptr;
            slot.count = 0;
        }
    }
}

QStringList ThrowTrace::callChain(const void* object) {
    const ThreadRecord& record = thread_record;
    const Recorded* found = nullptr;
    // Newest first: the memory of a failure long handled is reused for the
    // next one thrown, so an older record may carry the same address.
    for (int age = 0; object && !found && record.latest >= 0 && age < kKept; ++age) {
        const Recorded& slot = record.kept[(record.latest - age + kKept) % kKept];
        if (slot.count > 0 && slot.object == object) {
            found = &slot;
        }
    }
    QStringList lines;
    if (!found) {
        return lines;
    }
    for (int i = kOwnFrames; i < found->count; ++i) {
        lines.append(frameLine(found->frames[i]));
    }
    return lines;
}

bool ThrowTrace::available() {
    return true;
}

void ThrowTrace::prepare() {
    // glibc loads the unwinder on the first backtrace.
    void* frames[2];
    backtrace(frames, 2);
    // The runtime's own functions are looked up once, before any failure.
    std::exception_ptr warm_up = std::make_exception_ptr(0);
    (void)warm_up;
}

const void* ThrowTrace::thrownObject() {
#if defined(__GLIBCXX__)
    // libstdc++'s exception_ptr holds exactly the thrown object's address,
    // the one its throw was given.
    static_assert(sizeof(std::exception_ptr) == sizeof(void*));
    const std::exception_ptr current = std::current_exception();
    const void* object = nullptr;
    std::memcpy(&object, &current, sizeof(object));
    return object;
#else
    return nullptr;
#endif
}

#else

void ThrowTrace::capture(const void*) {}

void ThrowTrace::forget(const void*) {}

QStringList ThrowTrace::callChain(const void*) {
    return {};
}

bool ThrowTrace::available() {
    return false;
}

void ThrowTrace::prepare() {}

const void* ThrowTrace::thrownObject() {
    return nullptr;
}

#endif

} // namespace voltrace

#ifdef VOLTRACE_THROW_TRACE

// Every throw of the program passes here first: the stack is recorded while it
// still holds the calls that led to the failure, then the C++ runtime's own
// throw takes over.
namespace __cxxabiv1 {
extern "C" {
void __cxa_throw(void* object, std::type_info* type, void(_GLIBCXX_CDTOR_CALLABI* destroy)(void*)) {
    using RuntimeThrow = void (*)(void*, std::type_info*, void(_GLIBCXX_CDTOR_CALLABI*)(void*));
    static const RuntimeThrow runtime_throw =
        reinterpret_cast<RuntimeThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
    voltrace::ThrowTrace::capture(object);
    if (!runtime_throw) {
        std::abort();
    }
    runtime_throw(object, type, destroy);
    __builtin_unreachable();
}

// Every failure object is made here, whether it is then thrown or held as an
// exception_ptr without a throw. Its address may be one an earlier, handled
// failure had: that failure's record must not stand for the new one.
void* __cxa_allocate_exception(size_t size) _GLIBCXX_NOTHROW {
    using RuntimeAllocate = void* (*)(size_t);
    static const RuntimeAllocate runtime_allocate =
        reinterpret_cast<RuntimeAllocate>(dlsym(RTLD_NEXT, "__cxa_allocate_exception"));
    if (!runtime_allocate) {
        std::abort();
    }
    void* object = runtime_allocate(size);
    voltrace::ThrowTrace::forget(object);
    return object;
}
}
} // namespace __cxxabiv1

#endif
