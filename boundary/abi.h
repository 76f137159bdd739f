// The binary conventions of the host's operation tables.
//
// On 32-bit Windows every operation of an object the host sees is a member
// function in the __thiscall convention: the object in ECX, the arguments on
// the stack, removed by the callee. We spell each operation as a free function
// whose first parameter is the object, marked KLX_OP, and place it in a table of
// plain function pointers; the host indexes that table by slot. Natively there
// is no such convention and the object is simply the first argument.
#pragma once

#include <cstdint>

#if defined(_WIN32) && defined(__i386__)
#define KLX_OP __attribute__((thiscall))
#define KLX_EXPORT extern "C"
#else
#define KLX_OP
#define KLX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace klarvex {

// One argument or result word whose meaning belongs to the host: 32 bits on the
// module's own target, wide enough for a pointer on the native one.
using HostWord = std::uintptr_t;

}  // namespace klarvex
