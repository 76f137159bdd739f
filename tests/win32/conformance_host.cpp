// The 32-bit conformance host: loads "zu Klarvex.dll" as a host does and checks
// it at the binary boundary. Everything is reached through the module's export
// directory, raw 32-bit words at fixed offsets and operation-table slots called
// by index; the only knowledge of our own declarations is the compiled layout
// table, against which the layout derived here is checked.
//
//   klarvex_conformance.exe [symbols-file]
//
// The symbols file gives the module-relative address of riseCoef (see
// module_symbols.cmake); without it the riseCoef checks fail.
#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "tests/support/expected_parameters.h"
#include "tests/win32/fake_host.h"
#include "tests/win32/state_layout.h"

using namespace klarvex::wintest;

// Calls fn(self, args...) in the __thiscall convention with argc words on the
// stack and reports how far ESP moved across the call: 0 when the callee
// removed exactly its arguments. The stack is restored either way.
extern "C" u32 __cdecl CallCheckingStack(const void* fn, void* self, int argc, const u32* args, i32* espDelta);
// The cdecl frame holds fn at 8, self at 12, argc at 16, args at 20 and espDelta at 24 from EBP.
// Words are pushed from args[argc - 1] down to args[0], so args[0] ends on top, where the callee
// looks for its first argument. EDI keeps the ESP from before the pushes and survives the call
// because the convention makes the callee preserve it. EAX is not touched after the call, so it
// carries the callee's result out. With argc 3, a callee that removes two words leaves a delta of
// -4; one that removes four leaves +4.
asm(R"(
  .text
  .globl _CallCheckingStack
_CallCheckingStack:
  pushl %ebp
  movl %esp, %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movl 16(%ebp), %ecx
  movl 20(%ebp), %esi
  movl %esp, %edi
1:
  testl %ecx, %ecx
  jz 2f
  decl %ecx
  pushl (%esi,%ecx,4)
  jmp 1b
2:
  movl 12(%ebp), %ecx
  call *8(%ebp)
  movl %esp, %edx
  subl %edi, %edx
  movl %edi, %esp
  movl 24(%ebp), %ebx
  movl %edx, (%ebx)
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret
)");

namespace {

// --- Report -------------------------------------------------------------------

int passes = 0;
int failures = 0;

// Prints one line per call, pass or fail, and hands ok back so that callers can stop before they
// use something that failed. The arguments are formatted in both cases, so they must be printable
// even when ok is false; text that may be null goes through Shown first.
bool Check(bool ok, const char* format, ...) {
  std::printf(ok ? "PASS  " : "FAIL  ");
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::printf("\n");
  // The conditional names one of the two counters itself, not a copy, so each call raises exactly
  // one of them. main derives its exit status from failures.
  ++(ok ? passes : failures);
  return ok;
}

// Null matches only null: with either side null the pointers are compared, which is true just when
// both are, and strcmp is never handed a null.
bool SameText(const char* a, const char* b) {
  if (!a || !b) return a == b;
  return std::strcmp(a, b) == 0;
}
// Needed wherever a pointer read from the module goes to %s, which has no defined result for null.
const char* Shown(const char* text) { return text ? text : "(null)"; }

// --- The module -----------------------------------------------------------------

struct Module {
  HMODULE handle = nullptr;
  // The same address as handle: an HMODULE from LoadLibraryA is where the image is mapped.
  // Relative addresses from the PE headers and the symbols file are added to it.
  const unsigned char* base = nullptr;
  // Stays 0 until CheckExportDirectory has read it from the optional header. Until then Contains
  // answers false for every pointer.
  u32 imageSize = 0;
  const void* (*getInfo)() = nullptr;
  void* (*createMachine)() = nullptr;
  // Module-relative address of riseCoef. 0 stands for unknown, which is free for that use because
  // offset 0 of the image is the DOS header.
  u32 riseCoefRva = 0;

  // A half-open range: the byte at base + imageSize is already outside. Only the first byte of an
  // object is tested, not its whole extent.
  bool Contains(const void* p) const {
    auto* byte = static_cast<const unsigned char*>(p);
    return byte >= base && byte < base + imageSize;
  }
  // Reads the variable in the loaded image afresh at each call, so it shows what the latest
  // InitProcessing stored. Callers test riseCoefRva for 0 first; with 0 this would read the start
  // of the DOS header as a double.
  double RiseCoef() const { return ValueAt<double>(base, riseCoefRva); }
};

// Filled in by LoadModule and read by the checks after it, which therefore have to run later.
Module module;

// The export directory of the loaded image, read from its PE headers.
void CheckExportDirectory() {
  const unsigned char* base = module.base;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  // The DOS signature is tested first, so nothing is read through nt, whose address comes from
  // e_lfanew, unless the image starts as a DOS header should. On failure the function returns with
  // imageSize still 0.
  if (!Check(dos->e_magic == IMAGE_DOS_SIGNATURE && nt->Signature == IMAGE_NT_SIGNATURE &&
                 nt->FileHeader.Machine == IMAGE_FILE_MACHINE_I386 &&
                 nt->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC,
             "module image is a 32-bit i386 PE image"))
    return;
  Check((nt->FileHeader.Characteristics & IMAGE_FILE_DLL) != 0, "module image is a DLL");
  // Set before the export checks, whose early return would otherwise leave Contains and the bound
  // on riseCoefRva without a size.
  module.imageSize = nt->OptionalHeader.SizeOfImage;

  const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (!Check(entry.VirtualAddress != 0 && entry.Size != 0, "module has an export directory")) return;
  const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
  const char* name = reinterpret_cast<const char*>(base + exports->Name);
  Check(std::strcmp(name, "zu Klarvex.dll") == 0, "export directory names the module \"%s\", want \"zu Klarvex.dll\"",
        name);
  // The exact counts catch an additional export, even one by ordinal alone, which the loop over
  // the names below would not show.
  Check(exports->NumberOfFunctions == 2 && exports->NumberOfNames == 2,
        "export directory holds %lu functions and %lu names, want 2 and 2",
        static_cast<unsigned long>(exports->NumberOfFunctions), static_cast<unsigned long>(exports->NumberOfNames));

  // Three tables are needed to resolve a name: names[i] and ordinals[i] run in parallel, and
  // ordinals[i] is the index into functions. That index is already zero-based, so the directory's
  // ordinal base is not subtracted.
  const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  const auto* ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
  const auto* functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
  const char* const wanted[2] = {"CreateMachine", "GetInfo"};  // the name table is sorted
  // Bounded by the table and by wanted, so a directory with more or fewer names than two is
  // reported by the count check above and not read past either end.
  for (DWORD i = 0; i < exports->NumberOfNames && i < 2; ++i) {
    const char* exported = reinterpret_cast<const char*>(base + names[i]);
    Check(std::strcmp(exported, wanted[i]) == 0, "export name %lu is \"%s\", want \"%s\" (undecorated)",
          static_cast<unsigned long>(i), exported, wanted[i]);
    const DWORD rva = functions[ordinals[i]];
    // In the PE format a function address that falls inside the export directory itself points to
    // the text of a forwarder, not to code. GetProcAddress resolves such a forwarder to another
    // module, hence the separate test.
    const bool forwarded = rva >= entry.VirtualAddress && rva < entry.VirtualAddress + entry.Size;
    Check(!forwarded && base + rva == reinterpret_cast<const unsigned char*>(GetProcAddress(module.handle, wanted[i])),
          "export \"%s\" is code in the module and is what GetProcAddress finds", wanted[i]);
  }
}

// riseCoef's module-relative address, from the symbols file.
void ReadSymbols(const char* path) {
  // Without a path, or with one that cannot be opened, riseCoefRva keeps its 0 and the check in
  // LoadModule reports it.
  if (!path) return;
  FILE* file = std::fopen(path, "r");
  if (!file) return;
  // One byte more than the 63 characters the scan below accepts, for the terminator.
  char name[64];
  unsigned long rva;
  // Each pass takes a name and a hexadecimal number. The loop ends at the end of the file or at
  // the first entry that does not have this form, so entries after a malformed one are not seen.
  // If riseCoef occurs twice, the later one counts.
  while (std::fscanf(file, "%63s %lx", name, &rva) == 2)
    if (std::strcmp(name, "riseCoef") == 0) module.riseCoefRva = static_cast<u32>(rva);
  std::fclose(file);
}

// Returns false only when the module or one of its two functions is missing, since nothing further
// can run then. A faulty export directory or missing symbols count as failures but let the
// remaining checks go ahead.
bool LoadModule(const char* symbolsPath) {
  module.handle = LoadLibraryA("zu Klarvex.dll");
  if (!Check(module.handle != nullptr, "LoadLibraryA(\"zu Klarvex.dll\") loads the module")) return false;
  module.base = reinterpret_cast<const unsigned char*>(module.handle);
  module.getInfo = reinterpret_cast<const void* (*)()>(reinterpret_cast<void*>(GetProcAddress(module.handle, "GetInfo")));
  module.createMachine =
      reinterpret_cast<void* (*)()>(reinterpret_cast<void*>(GetProcAddress(module.handle, "CreateMachine")));
  Check(module.getInfo && module.createMachine, "GetProcAddress finds GetInfo and CreateMachine");
  // Has to come before the riseCoef check below, which needs imageSize.
  CheckExportDirectory();
  ReadSymbols(symbolsPath);
  // The 8 is the size of the double: all of it has to lie in the image. For an image of 0x10000
  // bytes the highest address accepted is 0xFFF8.
  Check(module.riseCoefRva != 0 && module.riseCoefRva + 8 <= module.imageSize,
        "symbols file gives riseCoef inside the module (rva 0x%lx)", static_cast<unsigned long>(module.riseCoefRva));
  return module.getInfo && module.createMachine;
}

// --- The machine's layout, derived from the order of its members -----------------

// Words 0-6 are the host-visible fields and the mixer, 28 the embedded
// extension (two words); the state follows at 40, the first multiple of 8,
// since it holds doubles. Within the state the members follow in their
// declared order with their natural alignment.
struct Member {
  // A row of the layout table. Offsets count from the start of the machine, also for members of
  // the state, so they can be added straight to the machine pointer.
  const char* name;
  u32 offset;
  u32 size;
};
// The extension ends at 28 + 8 = 36; rounding up to a multiple of 8 gives 40 and leaves four bytes
// of padding.
constexpr u32 kState = 40;
// The order of the rows matters, because CheckLayoutAgainstCompiled compares row by row. Each
// offset follows from the one before: crest at 152 takes 4 bytes, so hilbertLeft starts at 156 and
// hilbertRight at 156 + 144 = 300. sideBuffer ends at 8648 + 2048 = 10696, the size of the state.
// The last row stands for the whole machine, 10736 bytes, and gives the snapshots below their
// length.
constexpr Member kLayout[] = {
    {"extension", 28, 8},
    {"state", kState, 10696},
    {"bypassMode", kState + 0, 4},
    {"deEssEnabled", kState + 4, 4},
    {"hpfPrevInLeft", kState + 8, 4},
    {"hpfPrevOutLeft", kState + 12, 4},
    {"hpfPrevInRight", kState + 16, 4},
    {"hpfPrevOutRight", kState + 20, 4},
    {"hpfGainIn", kState + 24, 4},
    {"hpfGainPrevIn", kState + 28, 4},
    {"hpfFeedback", kState + 32, 4},
    {"followerType", kState + 36, 4},
    {"slope", kState + 40, 8},
    {"thresholdLevel", kState + 48, 8},
    {"kneeStartLevel", kState + 56, 8},
    {"kneeStartScale", kState + 64, 8},
    {"attackCoef", kState + 72, 8},
    {"decayCoef", kState + 80, 8},
    {"envelope", kState + 88, 8},
    {"releaseLevel", kState + 96, 8},
    {"kneeWidth", kState + 104, 8},
    {"kneeStartRatio", kState + 112, 8},
    {"kneeCoefA", kState + 120, 8},
    {"kneeCoefB", kState + 128, 8},
    {"kneeCoefC", kState + 136, 8},
    {"makeupGain", kState + 144, 4},
    {"smoothingAmount", kState + 148, 4},
    {"crest", kState + 152, 4},
    {"hilbertLeft", kState + 156, 144},   // three arrays of 12 floats
    {"hilbertRight", kState + 300, 144},
    {"phaseBufferA", kState + 444, 4096},
    {"phaseBufferB", kState + 4540, 4096},
    {"params", kState + 8636, 12},
    {"sideBuffer", kState + 8648, 2048},
    {"machine", 0, kState + 10696},
};

// A name that is not in the table is a mistake in this program, not in the module, so it aborts
// instead of counting a failure. The search is linear and the reference stays valid, since the
// table is static.
const Member& MemberNamed(const char* name) {
  for (const Member& m : kLayout)
    if (std::strcmp(m.name, name) == 0) return m;
  std::printf("no member %s in the layout table\n", name);
  std::abort();
}
u32 OffsetOf(const char* name) { return MemberNamed(name).offset; }

// Compares both tables by position, names included. A member inserted in the middle of one of them
// therefore makes the rows after it fail as well; the first failing row is the one to look at.
void CheckLayoutAgainstCompiled() {
  const int count = static_cast<int>(sizeof kLayout / sizeof kLayout[0]);
  Check(kCompiledMachineLayoutCount == count, "compiled layout lists %d members, derived layout %d",
        kCompiledMachineLayoutCount, count);
  // Both counts limit the loop, so tables of different length are compared as far as they overlap.
  for (int i = 0; i < count && i < kCompiledMachineLayoutCount; ++i) {
    const CompiledMemberOffset& compiled = kCompiledMachineLayout[i];
    const Member& derived = kLayout[i];
    Check(std::strcmp(compiled.name, derived.name) == 0 && compiled.offset == derived.offset &&
              compiled.size == derived.size,
          "layout of %s: compiled offset %lu size %lu, derived %s offset %lu size %lu", compiled.name,
          static_cast<unsigned long>(compiled.offset), static_cast<unsigned long>(compiled.size), derived.name,
          static_cast<unsigned long>(derived.offset), static_cast<unsigned long>(derived.size));
  }
}

// T must be the member's real type. The size column is not consulted, so reading a double member
// as a float would go unnoticed here.
template <typename T>
T Read(void* machine, const char* member) {
  return ValueAt<T>(machine, OffsetOf(member));
}
template <typename T>
void Write(void* machine, const char* member, T value) {
  std::memcpy(static_cast<char*>(machine) + OffsetOf(member), &value, sizeof value);
}

// --- Parameter blocks --------------------------------------------------------------

struct Field {
  // One parameter in the 12-byte block: where it lies, whether it takes one byte or two, the
  // marker that means no new value, and its default. The marker is 255 for the one-byte fields and
  // 0 for the two-byte ones.
  const char* name;
  u32 offset;
  u32 width;
  u32 noValue;
  u32 defaultValue;
};
// The row number is the parameter index and has to agree with the enum further down. Decay starts
// at the odd offset 7, so the two-byte fields cannot be assumed aligned and SetField writes them
// byte by byte.
constexpr Field kFields[10] = {
    {"De-ess", 0, 1, 255, 0},   {"Follower", 1, 1, 255, 1}, {"Treshold", 2, 1, 255, 128},
    {"Ratio", 3, 1, 255, 15},   {"Knee", 4, 1, 255, 60},    {"Attack", 5, 2, 0, 400},
    {"Decay", 7, 2, 0, 2000},   {"AtckSmth", 9, 1, 255, 0}, {"Gain", 10, 1, 255, 0},
    {"Bypass", 11, 1, 255, 1},
};

// The ten fields fill bytes 0 to 11 without a gap. NoValues and Defaults rely on this: they start
// from an uninitialized block and set every field, which sets every byte.
struct Block {
  unsigned char bytes[12];
};

// Stores the low byte first: Attack 400 is 0x190, so byte 5 gets 0x90 and byte 6 gets 1. For a
// one-byte field the bits above the lowest eight are dropped.
void SetField(Block& block, int index, u32 value) {
  const Field& f = kFields[index];
  block.bytes[f.offset] = static_cast<unsigned char>(value & 0xff);
  if (f.width == 2) block.bytes[f.offset + 1] = static_cast<unsigned char>(value >> 8);
}
Block NoValues() {
  Block block;
  for (int i = 0; i < 10; ++i) SetField(block, i, kFields[i].noValue);
  return block;
}
Block Defaults() {
  Block block;
  for (int i = 0; i < 10; ++i) SetField(block, i, kFields[i].defaultValue);
  return block;
}
// Changes a single parameter: the other nine fields carry their markers, so a tick of this block
// leaves their settings as earlier ticks made them. A value equal to the field's own marker gives
// a block that changes nothing.
Block With(int index, u32 value) {
  Block block = NoValues();
  SetField(block, index, value);
  return block;
}
// Indices into kFields, so the order must be that of its rows.
enum { kDeEss, kFollower, kTreshold, kRatio, kKnee, kAttack, kDecay, kAtckSmth, kGain, kBypass };

void Tick(HostedMachine& host, const Block& block) { host.Tick(block.bytes); }

// --- Descriptor ---------------------------------------------------------------------

const char* TextAt(const void* record, u32 offset) {
  // The record holds a plain 32-bit word, which is a complete pointer in this 32-bit process. A
  // zero word comes back as null, which SameText and Shown accept.
  return reinterpret_cast<const char*>(static_cast<std::uintptr_t>(WordAt(record, offset)));
}
const void* PointerAt(const void* record, u32 offset) {
  return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(WordAt(record, offset)));
}

// Reads the MachineInfo record as fifteen 32-bit words, the numbers first, then the texts, then
// the parameter list it points to. Pointers also have to lie in the module's image, which tells
// static data from something allocated for the call.
void CheckDescription() {
  const void* info = module.getInfo();
  Check(info != nullptr && info == module.getInfo(), "GetInfo returns the same non-null address twice");
  if (!info) return;
  Check(module.Contains(info), "MachineInfo lies in the module's static data");
  // The -1 for word 7 is never compared: that word is the pointer to the parameter list, which the
  // loop skips and the code below it checks.
  const i32 wantWords[10] = {2, 15, 16, 0, 0, 10, 0, -1, 0, 0};
  const char* fieldNames[15] = {"kind", "versionCode", "flags", "reservedCountA", "reservedCountB",
                                "parameterCount", "extraParameterCount", "parameters", "extraCount", "extraList",
                                "name", "shortName", "author", "reservedPointerA", "reservedPointerB"};
  for (int i = 0; i < 10; ++i) {
    if (i == 7) continue;
    const i32 word = static_cast<i32>(WordAt(info, 4 * i));
    Check(word == wantWords[i], "MachineInfo word %d (%s) = %ld, want %ld", i, fieldNames[i],
          static_cast<long>(word), static_cast<long>(wantWords[i]));
  }
  Check(SameText(TextAt(info, 40), "zu Klarvex"), "MachineInfo word 10 (name) = \"%s\"", Shown(TextAt(info, 40)));
  Check(SameText(TextAt(info, 44), "Klarvex"), "MachineInfo word 11 (shortName) = \"%s\"", Shown(TextAt(info, 44)));
  const char* author = TextAt(info, 48);
  // The text itself is not prescribed; it has to be non-null, non-empty and inside the module. The
  // null test comes first because the next one reads through the pointer.
  Check(author && author[0] && module.Contains(author), "MachineInfo word 12 (author) = \"%s\", a static text",
        Shown(author));
  Check(WordAt(info, 52) == 0 && WordAt(info, 56) == 0, "MachineInfo words 13, 14 (reserved pointers) are null");
  Check(module.Contains(TextAt(info, 40)) && module.Contains(TextAt(info, 44)), "name texts are the module's static data");

  const void* list = PointerAt(info, 28);
  if (!Check(list && module.Contains(list), "MachineInfo word 7 (parameters) points into the module")) return;
  for (int i = 0; i < 10; ++i) {
    const void* p = PointerAt(list, 4 * i);
    // A bad entry is reported and skipped, since its words could not be read, and the other
    // descriptors are still checked.
    if (!Check(p && module.Contains(p), "parameter list entry %d points to a static descriptor", i)) continue;
    const klarvex::test::ExpectedParameter& want = klarvex::test::kExpectedParameters[i];
    const i32 kind = static_cast<i32>(WordAt(p, 0)), minimum = static_cast<i32>(WordAt(p, 12)),
              maximum = static_cast<i32>(WordAt(p, 16)), noValue = static_cast<i32>(WordAt(p, 20)),
              flags = static_cast<i32>(WordAt(p, 24)), defaultValue = static_cast<i32>(WordAt(p, 28));
    // All eight words of a descriptor count as one check. The message prints the values found, so
    // a failure has to be compared with kExpectedParameters to see which word is off.
    Check(kind == want.kind && SameText(TextAt(p, 4), want.name) && SameText(TextAt(p, 8), want.description) &&
              minimum == want.minimum && maximum == want.maximum && noValue == want.noValueMarker && flags == want.flags &&
              defaultValue == want.defaultValue,
          "descriptor %d: kind %ld name \"%s\" description \"%s\" range %ld..%ld no-value %ld flags %ld default %ld",
          i, static_cast<long>(kind), Shown(TextAt(p, 4)), Shown(TextAt(p, 8)), static_cast<long>(minimum),
          static_cast<long>(maximum), static_cast<long>(noValue), static_cast<long>(flags),
          static_cast<long>(defaultValue));
  }
}

// --- Construction, Attach, forwarding, destruction -----------------------------------

bool LogIs(const CallLog& log, const HostCall* want, int count) {
  // An overflowed log is refused even when its count fits, because calls beyond its capacity would
  // be lost from the comparison. The order of the calls counts too, since entry i is compared with
  // entry i.
  if (log.overflow || log.count != count) return false;
  for (int i = 0; i < count; ++i) {
    const HostCall& a = log.calls[i];
    const HostCall& b = want[i];
    if (a.object != b.object || a.slot != b.slot || a.argc != b.argc) return false;
    // Only the first argc words carry arguments; what the remaining entries hold does not matter.
    for (int k = 0; k < a.argc; ++k)
      if (a.args[k] != b.args[k]) return false;
  }
  return true;
}

void PrintLog(const CallLog& log) {
  for (int i = 0; i < log.count; ++i) {
    const HostCall& c = log.calls[i];
    std::printf("      %s slot %d (", c.object == kMixerObject ? "mixer" : "callbacks", c.slot);
    for (int k = 0; k < c.argc; ++k) std::printf(k ? ", 0x%lx" : "0x%lx", static_cast<unsigned long>(c.args[k]));
    std::printf(")\n");
  }
}

// Lists the recorded calls under the FAIL line only, so that a passing run stays one line per
// check.
bool CheckLog(const CallLog& log, const HostCall* want, int count, const char* what) {
  const bool ok = Check(LogIs(log, want, count), "%s", what);
  if (!ok) PrintLog(log);
  return ok;
}

// One call by index with a stack check; the result word and whether the
// callee removed exactly argc words.
struct Checked {
  u32 result;
  bool balanced;
};
// Takes the function from the object's own operation table and passes the object as self. args
// needs at least argc readable words; with argc 0 it is not read.
Checked CallSlot(void* object, int slot, int argc, const u32* args) {
  // Starts away from 0, so that balanced can only come from a delta the call has really written.
  i32 delta = 0x7fffffff;
  const u32 result = CallCheckingStack(TableOf(object)[slot], object, argc, args, &delta);
  return {result, delta == 0};
}

void CheckNewMachines() {
  HostedMachine a, b;
  if (!Check(a.Create(module.createMachine, 44100) && b.Create(module.createMachine, 44100),
             "CreateMachine returns two machines"))
    return;
  Check(a.machine != b.machine, "two machines are distinct");
  const u32 blockA = WordAt(a.machine, kParameterBlockField), blockB = WordAt(b.machine, kParameterBlockField);
  // The expected offset is 40 + 8636 = 8676. The message shows the distance found, which makes a
  // pointer to another member easy to recognize.
  Check(blockA == AddressOf(a.machine) + OffsetOf("params"),
        "new machine's parameterBlock (word 1) = machine + %lu, its own params",
        static_cast<unsigned long>(blockA - AddressOf(a.machine)));
  Check(blockA != blockB, "two machines have distinct parameter blocks");
  Check(WordAt(a.machine, kMixerField) == 0 && WordAt(b.machine, kMixerField) == 0, "new machine's mixer (word 6) is null");
  Check(module.Contains(TableOf(a.machine)) && TableOf(a.machine) == TableOf(b.machine),
        "machines share one operation table in the module");

  auto getExtension = [](void* m) { return SlotOf<GetExtensionOp>(m, 19)(m); };
  void* extension = getExtension(a.machine);
  Check(extension == static_cast<char*>(a.machine) + kExtensionOffset && getExtension(a.machine) == extension,
        "GetExtension (slot 19) returns machine + 28 at every call");
  Check(getExtension(b.machine) != extension, "two machines have distinct extensions");
  Check(module.Contains(TableOf(extension)), "the extension's operation table is in the module");

  // The machine never writes its parameter block: the host's bytes stay, in
  // little-endian order for the two 16-bit fields.
  Block defaults = Defaults();
  Tick(a, defaults);
  const unsigned char* bytes = ParameterBlockOf(a.machine);
  // The four bytes are the defaults split low byte first: Attack 400 = 1 x 256 + 144 and Decay
  // 2000 = 7 x 256 + 208. The memcmp then covers the whole block.
  Check(bytes[5] == 144 && bytes[6] == 1 && bytes[7] == 208 && bytes[8] == 7 &&
            std::memcmp(bytes, defaults.bytes, 12) == 0,
        "parameter block read back after ApplyParameters: Attack bytes %u,%u, Decay bytes %u,%u", bytes[5], bytes[6],
        bytes[7], bytes[8]);

  // Drops what creation and the tick may have recorded, so the count tested below belongs to the
  // destruction alone.
  a.log.Clear();
  // Kept as a number to compare with the result; after slot 0 has run, the memory behind it must
  // not be read.
  void* address = a.machine;
  const u32 one = 1;
  const Checked destroy = CallSlot(a.machine, 0, 1, &one);
  // The host object must not go on holding a machine that no longer exists. CheckAttach does the
  // same after its own destroy call.
  a.machine = nullptr;
  Check(destroy.result == AddressOf(address) && destroy.balanced && a.log.count == 0,
        "destroying an unattached machine returns its address, calls nothing, stack balanced");
}

void CheckAttach() {
  HostedMachine host;
  if (!host.Create(module.createMachine, 44100)) return;
  void* extension = SlotOf<GetExtensionOp>(host.machine, 19)(host.machine);
  host.log.Clear();
  const u32 seven = 7;
  Check(CallSlot(host.machine, 1, 1, &seven).balanced, "Attach (slot 1, 1 arg) leaves the stack balanced");
  // The sequence is part of what is checked, because LogIs compares by position. The argument 7
  // has to arrive at the mixer unchanged, and 0xffffffff is -1 as a 32-bit word.
  const HostCall want[3] = {{kCallbacksObject, 16, 2, {0xffffffffu, 0xffffffffu}},
                            {kCallbacksObject, 29, 1, {AddressOf(extension)}},
                            {kMixerObject, 8, 1, {7}}};
  CheckLog(host.log, want, 3, "Attach(7): callbacks slot 16 (-1, -1), callbacks slot 29 (extension), mixer slot 8 (7)");
  Check(host.mixer.machine == host.machine, "after Attach the mixer's second word is the machine");
  Check(WordAt(host.machine, kMixerField) == AddressOf(&host.mixer), "after Attach the machine's mixer (word 6) is the mixer");
  Check(WordAt(extension, 4) == AddressOf(&host.mixer), "after Attach the extension's second word is the mixer");

  host.log.Clear();
  void* address = host.machine;
  // The attached mixer belongs to the machine: destroying the machine destroys the mixer through
  // its slot 0, and the callbacks object gets no call.
  const HostCall destroyed[1] = {{kMixerObject, 0, 1, {1}}};
  const u32 one = 1;
  const Checked destroy = CallSlot(host.machine, 0, 1, &one);
  host.machine = nullptr;
  Check(destroy.result == AddressOf(address) && destroy.balanced,
        "destroying an attached machine (slot 0, flags 1) returns its address, stack balanced");
  CheckLog(host.log, destroyed, 1, "destroying an attached machine calls mixer slot 0 once with 1, nothing else");
}

void CheckForwarding() {
  HostedMachine host;
  if (!host.Create(module.createMachine, 44100)) return;
  host.Attach(0);
  void* machine = host.machine;
  void* extension = SlotOf<GetExtensionOp>(machine, 19)(machine);
  // Gives every mixer slot its own answer, 0xC0DE1111 for slot 1 up to 0xC0DE5555 for slot 5, so
  // an extension slot that forwards to the wrong mixer slot shows up in its result.
  for (int i = 1; i <= 5; ++i) host.mixer.results[i] = 0xC0DE0000u + 0x1111u * i;

  // Process and ProcessInOut pass the mixer's truth value on, both ways.
  for (u32 truth = 0; truth <= 1; ++truth) {
    host.mixer.results[6] = truth;
    host.mixer.results[7] = truth;
    host.log.Clear();
    // Three different words, so that swapped or repeated arguments cannot pass for the right ones.
    const bool processed = SlotOf<ProcessOp>(machine, 3)(machine, 0x11110001u, 0x22220002u, 0x33330003u);
    const HostCall wantProcess[1] = {{kMixerObject, 6, 3, {0x11110001u, 0x22220002u, 0x33330003u}}};
    Check(processed == (truth != 0), "Process (slot 3) returns the mixer's %s", truth ? "true" : "false");
    CheckLog(host.log, wantProcess, 1, "Process (slot 3) a, b, c calls mixer slot 6 with a, b, c");
    host.log.Clear();
    const bool inOut = SlotOf<ProcessInOutOp>(machine, 4)(machine, 0xA1u, 0xB2u, 0xC3u, 0xD4u);
    const HostCall wantInOut[1] = {{kMixerObject, 7, 4, {0xA1u, 0xB2u, 0xC3u, 0xD4u}}};
    Check(inOut == (truth != 0), "ProcessInOut (slot 4) returns the mixer's %s", truth ? "true" : "false");
    CheckLog(host.log, wantInOut, 1, "ProcessInOut (slot 4) calls mixer slot 7 with its four arguments");
  }
  host.log.Clear();
  SlotOf<OneArgOp>(machine, 6)(machine, 0x5EED0006u);
  const HostCall wantSlot9[1] = {{kMixerObject, 9, 1, {0x5EED0006u}}};
  CheckLog(host.log, wantSlot9, 1, "machine slot 6 calls mixer slot 9 with its argument");

  // The other operations the host and the mixer call, with their exact
  // argument counts: each callee removes exactly its arguments.
  host.mixer.results[6] = host.mixer.results[7] = 0;
  static float idle[4] = {1, 2, 3, 4};
  // Sample address, count and mode. Mode 0 is idle, so slots 21 and 22 can be called here for
  // their stack behaviour without processing audio.
  const u32 idleBlock[3] = {AddressOf(idle), 4, 0};
  const u32 words[4] = {0x10u, 0x20u, 0x30u, 0x40u};
  const struct {
    int slot, argc;
    const u32* args;
  } others[] = {{2, 0, words}, {3, 3, words}, {4, 4, words}, {6, 1, words}, {19, 0, words},
                {21, 3, idleBlock}, {22, 3, idleBlock}, {23, 1, words}};
  for (const auto& o : others)
    Check(CallSlot(machine, o.slot, o.argc, o.args).balanced, "machine slot %d (%d args) leaves the stack balanced", o.slot,
          o.argc);

  // The extension's forwarders, through the stack-checking call.
  struct Forward {
    int slot, mixerSlot, argc;
  };
  // Extension slot, mixer slot and argument count. The two numberings do not run in step: slot 6
  // goes to mixer slot 5, but slot 8 to mixer slot 4.
  const Forward forwards[5] = {{3, 1, 2}, {4, 2, 1}, {5, 3, 2}, {6, 5, 3}, {8, 4, 2}};
  for (const Forward& f : forwards) {
    // The top byte marks the position and the low bits the slot: slot 6 gets 0x0A000006,
    // 0x0B000006 and 0x0C000006. A word out of place can thus be traced from the printed log.
    const u32 args[3] = {0x0A000000u + f.slot, 0x0B000000u + f.slot, 0x0C000000u + f.slot};
    host.log.Clear();
    const Checked call = CallSlot(extension, f.slot, f.argc, args);
    HostCall want{kMixerObject, f.mixerSlot, f.argc, {args[0], args[1], args[2], 0}};
    // An operation with fewer than three arguments must not appear to expect the others, so the
    // surplus entries are cleared.
    for (int k = f.argc; k < 4; ++k) want.args[k] = 0;
    Check(call.balanced && call.result == host.mixer.results[f.mixerSlot],
          "extension slot %d returns mixer slot %d's 0x%lx (got 0x%lx), stack balanced", f.slot, f.mixerSlot,
          static_cast<unsigned long>(host.mixer.results[f.mixerSlot]), static_cast<unsigned long>(call.result));
    char what[96];
    std::snprintf(what, sizeof what, "extension slot %d calls mixer slot %d with its %d arguments", f.slot, f.mixerSlot,
                  f.argc);
    CheckLog(host.log, &want, 1, what);
  }
}

// Every slot with a default body: its exact argument count leaves the stack
// balanced, it answers its constant whatever the arguments, and it calls no host
// operation.
void CheckDefaultSlots() {
  // Builds one list of slots from a table and a run of like entries, then calls each repeatedly
  // with changing arguments. The results are gathered into a single check per slot.
  HostedMachine host;
  if (!host.Create(module.createMachine, 44100)) return;
  host.Attach(0);
  void* machine = host.machine;
  void* extension = SlotOf<GetExtensionOp>(machine, 19)(machine);

  enum Answer { kNone, kFalse, kZero, kMinusOne };
  struct Slot {
    bool onExtension;
    int slot, argc;
    Answer answer;
  };
  // Room for 64; the 19 entries of the table and the 32 extension slots from 10 to 41 make 51.
  // Nothing tests the bound, so longer lists need a larger array.
  Slot slots[64];
  int count = 0;
  const Slot machineSlots[] = {{false, 5, 0, kNone},      {false, 7, 0, kNone},   {false, 8, 1, kNone},
                               {false, 9, 1, kNone},      {false, 10, 1, kNone},  {false, 11, 1, kFalse},
                               {false, 12, 3, kNone},     {false, 13, 1, kNone},  {false, 15, 0, kZero},
                               {false, 16, 3, kFalse},    {false, 17, 0, kNone},  {false, 18, 1, kMinusOne},
                               {false, 20, 1, kNone},     {false, 24, 1, kNone},  {true, 0, 1, kZero},
                               {true, 1, 1, kFalse},      {true, 2, 2, kNone},    {true, 7, 3, kNone},
                               {true, 9, 3, kFalse}};
  for (const Slot& s : machineSlots) slots[count++] = s;
  for (int s = 10; s <= 41; ++s) slots[count++] = {true, s, 0, kNone};

  // Zero, all bits set, the sign bit alone and the largest positive value are among them, so an
  // answer that depends on an argument has a chance to show. Rows are three words long, the
  // largest argc in the list.
  const u32 argumentSets[3][3] = {{0, 0, 0}, {0xffffffffu, 0x80000000u, 1}, {0xDEADBEEFu, 7, 0x7fffffffu}};
  for (int i = 0; i < count; ++i) {
    const Slot& s = slots[i];
    void* object = s.onExtension ? extension : machine;
    bool balanced = true, answered = true;
    u32 lastResult = 0;
    host.log.Clear();
    for (int round = 0; round < 200; ++round) {
      const Checked call = CallSlot(object, s.slot, s.argc, argumentSets[round % 3]);
      // Once false, these stay false, so a single bad round out of the 200 fails the slot
      // whichever round it was.
      balanced = balanced && call.balanced;
      lastResult = call.result;
      switch (s.answer) {
        case kNone: break;
        // A bool comes back in the low byte of EAX, and the upper 24 bits may hold anything, so
        // they are masked off. The integer answers below use the whole register.
        case kFalse: answered = answered && (call.result & 0xffu) == 0; break;
        case kZero: answered = answered && call.result == 0; break;
        case kMinusOne: answered = answered && call.result == 0xffffffffu; break;
      }
    }
    // Indexed by Answer, so the order has to follow that enum. For a slot that answers nothing,
    // the value printed beside it is just what EAX held.
    const char* answerText[] = {"nothing", "false", "0", "-1"};
    Check(balanced && answered && host.log.count == 0,
          "%s slot %d (%d args): stack balanced, answers %s (last 0x%lx), no host call", s.onExtension ? "extension" : "machine",
          s.slot, s.argc, answerText[s.answer], static_cast<unsigned long>(lastResult));
  }
}

// --- Value texts ---------------------------------------------------------------------

void CheckValueTexts() {
  HostedMachine one, two;
  if (!one.Create(module.createMachine, 44100) || !two.Create(module.createMachine, 48000)) return;
  struct Text {
    u32 index;
    i32 value;
    const char* text;
  };
  // The numbers show the scales: Treshold 127 is (127 - 128) / 2 = -0.5 dB, and Ratio 15 is 1 + 15
  // / 10 = 2.50:1. Values past a range are formatted where a formula applies and give null where a
  // word would be needed. The last two indices have the top bit set, so a signed comparison with
  // the parameter count would take them for valid ones.
  const Text texts[] = {
      {0, 0, "Off"},       {0, 1, "21.11 Hz"},   {0, 64, "632.46 Hz"}, {0, 128, "20000.00 Hz"},
      {1, 0, "Peak"},      {1, 1, "Hilbert"},    {1, 2, nullptr},      {1, -1, nullptr},        {2, 0, "-64.0 dB"},
      {2, 127, "-0.5 dB"}, {2, 128, "0.0 dB"},   {2, 255, "63.5 dB"},  {3, 0, "1.00:1"},        {3, 15, "2.50:1"},
      {3, 240, "25.00:1"}, {3, 250, "26.00:1"},  {4, 60, "6.0 dB"},    {4, 200, "20.0 dB"},     {5, 1, "0.1 ms"},
      {5, 400, "40.0 ms"}, {6, 2000, "200.0 ms"}, {6, 15000, "1500.0 ms"}, {7, 0, nullptr},     {7, 64, nullptr},
      {7, 128, nullptr},   {8, 0, "0 dB"},       {8, 127, "127 dB"},   {8, -5, "-5 dB"},        {9, 0, "Envelope"},
      {9, 1, "Off"},       {9, 2, "On"},         {9, 3, nullptr},      {10, 0, nullptr},        {10, 1, nullptr},
      {0xffffffffu, 0, nullptr}, {0x80000000u, 1, nullptr},
  };
  for (const Text& t : texts) {
    const u32 args[2] = {t.index, static_cast<u32>(t.value)};
    const Checked call = CallSlot(one.machine, 14, 2, args);
    const char* text = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(call.result));
    // Compared before the next call is made, because a formatted text lasts only until the next
    // one is written.
    Check(call.balanced && SameText(text, t.text), "DescribeParameterValue(%lu, %ld) = \"%s\", want \"%s\"",
          static_cast<unsigned long>(t.index), static_cast<long>(t.value), Shown(text), Shown(t.text));
  }
  // The shared text buffer: a second formatted text on another machine shows
  // through the first pointer; a fixed word or null leaves it alone.
  DescribeOp describeOne = SlotOf<DescribeOp>(one.machine, 14), describeTwo = SlotOf<DescribeOp>(two.machine, 14);
  const char* first = describeOne(one.machine, 2, 0);
  const char* second = describeTwo(two.machine, 8, 127);
  // Equal pointers prove the buffer is shared between machines, and the text proves the first
  // result was overwritten. A host that wants to keep a text has to copy it before asking for
  // another.
  Check(first == second && SameText(first, "127 dB"), "two machines format into one buffer: first pointer now shows \"%s\"",
        Shown(first));
  const char* word = describeOne(one.machine, 1, 1);
  const char* none = describeOne(one.machine, 7, 3);
  Check(word != first && none == nullptr && SameText(first, "127 dB"),
        "a fixed word and a null result leave the buffer at \"%s\"", Shown(first));
  Check(module.Contains(word), "fixed words are the module's static texts");
}

// --- Parameter application ----------------------------------------------------------------

enum Kind { kInt, kFloat, kDouble };
// One expected member value, held as a double whatever the member's type. An entry left
// zero-filled has a null member, which the table of cases uses to mean no further expectation.
struct Expect {
  const char* member;
  Kind kind;
  double value;
  double tolerance;  // 0: exact
};

// Reads the member in its own type and also reports it through actual for the message. A NaN fails
// either form of comparison, since both == and <= are false for it.
bool Matches(void* machine, const Expect& e, double* actual) {
  switch (e.kind) {
    case kInt: {
      const i32 v = Read<i32>(machine, e.member);
      *actual = v;
      return v == static_cast<i32>(e.value);
    }
    case kFloat: {
      const float v = Read<float>(machine, e.member);
      *actual = v;
      // For an exact match the expected decimal is first rounded to float; comparing it as a
      // double would fail for values like 0.9971545 that float cannot hold. With a tolerance the
      // difference is taken in double.
      return e.tolerance == 0 ? v == static_cast<float>(e.value) : __builtin_fabs(v - e.value) <= e.tolerance;
    }
    case kDouble: {
      const double v = Read<double>(machine, e.member);
      *actual = v;
      return e.tolerance == 0 ? v == e.value : __builtin_fabs(v - e.value) <= e.tolerance;
    }
  }
  return false;
}

void CheckExpect(void* machine, const Expect& e, const char* context) {
  double actual = 0;
  const bool ok = Matches(machine, e, &actual);
  if (e.tolerance == 0)
    Check(ok, "%s: %s = %.17g, want exactly %.17g", context, e.member, actual, e.value);
  else
    Check(ok, "%s: %s = %.17g, want %.17g within %g", context, e.member, actual, e.value, e.tolerance);
}

void CheckDefaultsApplied(i32 rate, const Expect* expects, int count) {
  HostedMachine host;
  if (!host.Create(module.createMachine, rate)) return;
  Tick(host, Defaults());
  char context[64];
  std::snprintf(context, sizeof context, "defaults at %ld Hz", static_cast<long>(rate));
  for (int i = 0; i < count; ++i) CheckExpect(host.machine, expects[i], context);

  // A tick in which every field holds its no-value marker changes nothing.
  const Block none = NoValues();
  // The markers are written straight into the block before the snapshot is taken. If they arrived
  // with the tick instead, the block's own twelve bytes would differ and the comparison would fail
  // for a reason that is not the machine's.
  std::memcpy(ParameterBlockOf(host.machine), none.bytes, 12);
  // Larger than the 10736 bytes of the machine; a machine that outgrows it needs a larger array
  // here and in CheckInitProcessing.
  static unsigned char before[16384];
  const u32 size = OffsetOf("machine") + MemberNamed("machine").size;
  std::memcpy(before, host.machine, size);
  SlotOf<ApplyParametersOp>(host.machine, 2)(host.machine);
  Check(std::memcmp(before, host.machine, size) == 0, "%s: a tick of no-value markers changes no byte of the machine",
        context);
}

void CheckParameterApplication() {
  // Several values can be recomputed from others. Ratio 15 is 2.5:1, so slope is 1 / 2.5 = 0.4 and
  // kneeCoefB is (1 + 0.4) / 2 = 0.7. hpfGainIn is (1 + hpfFeedback) / 2 and hpfGainPrevIn its
  // negative. Treshold 128 is 0 dB, so thresholdLevel is 1 and kneeStartLevel equals
  // kneeStartRatio.
  const Expect at44100[] = {
      {"followerType", kInt, 1, 0},
      {"deEssEnabled", kInt, 0, 0},
      {"hpfFeedback", kFloat, 0.9971545338630676, 0},
      {"hpfGainIn", kFloat, 0.9985772967338562, 0},
      {"hpfGainPrevIn", kFloat, -0.9985772967338562, 0},
      {"thresholdLevel", kDouble, 1.0, 0},
      {"slope", kDouble, 0.4, 0},
      {"kneeWidth", kDouble, 1.99549206180, 5e-12},
      {"kneeStartRatio", kDouble, 0.13348637521266937, 0},
      {"kneeStartLevel", kDouble, 0.13348637521266937, 0},
      {"kneeStartScale", kDouble, 7.491401264037685, 0},
      {"kneeCoefA", kDouble, -0.0751694295715, 5e-14},
      {"kneeCoefB", kDouble, 0.7, 0},
      {"kneeCoefC", kDouble, -0.299323809270, 5e-13},
      {"attackCoef", kDouble, 6.133317947387695e-5, 0},
      {"decayCoef", kDouble, 1.2278556823730469e-5, 0},
      {"smoothingAmount", kFloat, 0, 0},
      {"makeupGain", kFloat, 1.0, 0},
      {"bypassMode", kInt, 1, 0},
  };
  CheckDefaultsApplied(44100, at44100, sizeof at44100 / sizeof at44100[0]);
  // Starts as a copy and replaces the five values that depend on the sample rate. This also checks
  // that the curve, smoothing, gain and mode values are the same at both rates.
  Expect at48000[sizeof at44100 / sizeof at44100[0]];
  std::memcpy(at48000, at44100, sizeof at44100);
  for (Expect& e : at48000) {
    if (!std::strcmp(e.member, "hpfFeedback")) e.value = 0.9973854422569275;
    if (!std::strcmp(e.member, "hpfGainIn")) e.value = 0.9986926913261414;
    if (!std::strcmp(e.member, "hpfGainPrevIn")) e.value = -0.9986926913261414;
    if (!std::strcmp(e.member, "attackCoef")) e.value = 5.632638931274414e-5;
    if (!std::strcmp(e.member, "decayCoef")) e.value = 1.1265277862548828e-5;
  }
  CheckDefaultsApplied(48000, at48000, sizeof at48000 / sizeof at48000[0]);

  // Single parameters at the ends of their ranges, and beyond, applied at
  // 44100 Hz on top of the defaults.
  struct Case {
    // A parameter, its value and up to three expectations; places not given are zero-filled and
    // skipped by the loop.
    int index;
    u32 value;
    Expect expect[3];
  };
  // Levels follow 10^(dB / 20): Treshold 0 is -64 dB, giving 0.000630957, and Gain 6 gives
  // 1.99526. Attack 1 and Decay 1 share one coefficient, as both mean 0.1 ms. Follower 2 and
  // Bypass 3 have no value text, yet they are expected to be stored as they are.
  const Case cases[] = {
      {kDeEss, 64, {{"hpfFeedback", kFloat, 0.9138309955596924, 0}, {"deEssEnabled", kInt, 1, 0}}},
      {kDeEss, 128, {{"hpfFeedback", kFloat, 0.05787225812673569, 0}, {"hpfGainIn", kFloat, 0.5289361476898193, 0},
                     {"hpfGainPrevIn", kFloat, -0.5289361476898193, 0}}},
      {kTreshold, 0, {{"thresholdLevel", kDouble, 0.000630957275204, 5e-16},
                      {"kneeStartLevel", kDouble, 0.13348637521266937 * 0.000630957275204, 5e-16}}},
      {kTreshold, 127, {{"thresholdLevel", kDouble, 0.944060875476, 5e-13}}},
      {kRatio, 0, {{"slope", kDouble, 1.0, 0}, {"kneeCoefA", kDouble, 0, 0}, {"kneeCoefB", kDouble, 1, 0}}},
      {kRatio, 240, {{"slope", kDouble, 0.04, 0}}},
      {kRatio, 250, {{"slope", kDouble, 1.0 / 26, 0}}},
      {kKnee, 0, {{"kneeWidth", kDouble, 1.00011513588, 5e-12}, {"kneeStartRatio", kDouble, 0.3584428131580353, 0}}},
      {kKnee, 200, {{"kneeWidth", kDouble, 10.0011517020, 5e-11},
                    {"kneeStartRatio", kDouble, 4.4218028051545843e-5, 0}}},
      {kAttack, 1, {{"attackCoef", kDouble, 0.02426809072494507, 0}}},
      {kDecay, 1, {{"decayCoef", kDouble, 0.02426809072494507, 0}}},
      {kAttack, 5000, {{"attackCoef", kDouble, 4.887580871582031e-6, 0}}},
      {kDecay, 15000, {{"decayCoef", kDouble, 1.6093254089355469e-6, 0}}},
      {kAtckSmth, 128, {{"smoothingAmount", kFloat, 1.0, 0}}},
      {kGain, 6, {{"makeupGain", kFloat, 1.9952623844146729, 0}}},
      {kGain, 127, {{"makeupGain", kFloat, 2238721.75, 0}}},
      {kFollower, 2, {{"followerType", kInt, 2, 0}}},
      {kBypass, 3, {{"bypassMode", kInt, 3, 0}}},
  };
  HostedMachine host;
  if (!host.Create(module.createMachine, 44100)) return;
  for (const Case& c : cases) {
    // One machine serves all cases, so the defaults are applied first to undo what the case before
    // changed. The second tick then alters one parameter alone.
    Tick(host, Defaults());
    Tick(host, With(c.index, c.value));
    char context[64];
    std::snprintf(context, sizeof context, "%s %lu at 44100 Hz", kFields[c.index].name, static_cast<unsigned long>(c.value));
    for (const Expect& e : c.expect)
      if (e.member) CheckExpect(host.machine, e, context);
  }
  // Ratio 0: the curve constant vanishes exactly.
  Tick(host, With(kRatio, 0));
  // Done apart because slope, kneeCoefA and kneeCoefB already take the three places of the Ratio 0
  // case. With a slope of 1 the curve is a straight line, so its constant is 0.
  CheckExpect(host.machine, {"kneeCoefC", kDouble, 0, 0}, "Ratio 0");
}

// --- InitProcessing and riseCoef --------------------------------------------------------

void CheckInitProcessing() {
  // Holds only while no machine in this process has run InitProcessing, since the variable
  // outlives the machines. Without the symbol the check fails and the message shows -1.
  Check(module.riseCoefRva != 0 && module.RiseCoef() == 0.0, "riseCoef is 0 before any InitProcessing (%.17g)",
        module.riseCoefRva ? module.RiseCoef() : -1.0);
  HostedMachine host;
  if (!host.Create(module.createMachine, 44100)) return;
  host.Attach(0);
  host.mixer.drive = true;
  Tick(host, Defaults());
  // The de-esser has to be on for its filter state to move, and the shortest attack lets the
  // envelope climb within one block.
  Block fast = With(kDeEss, 90);
  SetField(fast, kAttack, 1);
  Tick(host, fast);
  // Leave every state that InitProcessing resets away from its reset value.
  float loud[256];
  // Samples run from -26500 to 27500. The added 500 keeps them away from 0 even where i % 7 is 3,
  // which is so for the last one: 255 % 7 = 3 gives 500.
  for (int i = 0; i < 256; ++i) loud[i] = (i % 7 - 3) * 9000.0f + 500.0f;
  host.Process(loud, 256, 3);
  Check(host.mixer.initCalls == 1 && host.mixer.lastInitResult == 0,
        "the first Process reaches InitProcessing through the mixer once, which answers 0");
  // Guards the test itself: if the loud block left these members at their reset values, the checks
  // below would pass without any reset taking place.
  Check(Read<double>(host.machine, "envelope") != 0 && Read<double>(host.machine, "releaseLevel") != 1.0 &&
            Read<float>(host.machine, "crest") != 0 && Read<float>(host.machine, "hpfPrevInLeft") != 0,
        "a loud block moves envelope, releaseLevel, crest and the de-esser state");

  static unsigned char before[16384];
  const u32 size = OffsetOf("machine") + MemberNamed("machine").size;
  const struct {
    i32 rate;
    double riseCoef;
  } rates[] = {{22050, 0.38369089365005493}, {44100, 0.21860086917877197}, {48000, 0.202836811542511},
               {96000, 0.10706448554992676}};
  for (const auto& r : rates) {
    // The rate is given through the host's timing record. The argument of slot 23 is an arbitrary
    // word, and the expected riseCoef follows the timing record, not that word.
    host.timing.sampleRate = r.rate;
    std::memcpy(before, host.machine, size);
    const u32 argument = 0xABCD0000u + r.rate;
    const Checked call = CallSlot(host.machine, 23, 1, &argument);
    Check(call.balanced && call.result == 0, "InitProcessing (slot 23) at %ld Hz: stack balanced, result %ld",
          static_cast<long>(r.rate), static_cast<long>(call.result));
    if (module.riseCoefRva)
      Check(module.RiseCoef() == r.riseCoef, "riseCoef at %ld Hz = %.17g, want %.17g", static_cast<long>(r.rate),
            module.RiseCoef(), r.riseCoef);
    // Only the reset members change.
    const char* reset[] = {"envelope", "releaseLevel", "crest", "hpfPrevInLeft", "hpfPrevOutLeft", "hpfPrevInRight",
                           "hpfPrevOutRight"};
    for (const char* name : reset) {
      const Member& m = MemberNamed(name);
      // Copies the freshly reset members into the snapshot. After that the memcmp can succeed only
      // if all the other bytes of the machine are as they were before the call.
      std::memcpy(before + m.offset, static_cast<char*>(host.machine) + m.offset, m.size);
    }
    Check(Read<double>(host.machine, "envelope") == 0 && Read<double>(host.machine, "releaseLevel") == 1.0 &&
              Read<float>(host.machine, "crest") == 0 && Read<float>(host.machine, "hpfPrevInLeft") == 0 &&
              Read<float>(host.machine, "hpfPrevOutLeft") == 0 && Read<float>(host.machine, "hpfPrevInRight") == 0 &&
              Read<float>(host.machine, "hpfPrevOutRight") == 0 && std::memcmp(before, host.machine, size) == 0,
          "InitProcessing at %ld Hz resets envelope 0, releaseLevel 1, crest 0, de-esser 0 and changes nothing else",
          static_cast<long>(r.rate));
    // Moves the states away from their reset values again, so that the next rate in the list has
    // something to reset.
    host.Process(loud, 256, 3);
  }
  // riseCoef belongs to the process: the latest InitProcessing of any machine wins.
  HostedMachine first, second;
  if (!first.Create(module.createMachine, 44100) || !second.Create(module.createMachine, 48000)) return;
  // The order decides the outcome: 44100 first, then 48000, so the value expected below is the one
  // listed for 48000 Hz above.
  SlotOf<InitProcessingOp>(first.machine, 23)(first.machine, 0);
  SlotOf<InitProcessingOp>(second.machine, 23)(second.machine, 0);
  if (module.riseCoefRva)
    Check(module.RiseCoef() == 0.202836811542511, "machines at 44100 then 48000 Hz leave riseCoef %.17g for both",
          module.RiseCoef());
}

// --- Blocks through the mixer ---------------------------------------------------------------

void CheckBlocks(bool stereo) {
  const char* kind = stereo ? "stereo" : "mono";
  HostedMachine host;
  if (!host.Create(module.createMachine, 44100)) return;
  host.mixer.stereo = stereo;
  host.mixer.drive = true;
  host.Attach(0);
  Tick(host, Defaults());
  Tick(host, With(kGain, 6));
  // 256 stereo frames and 512 mono frames are both 512 samples, so one buffer and one comparison
  // length serve both kinds.
  const int frames = stereo ? 256 : 512;
  const int samples = 512;
  static float input[512], buffer[512];
  // i * 37 % 201 lies between 0 and 200, so the samples stay within -125 and 125. With the default
  // knee the curve begins at about 0.1335 of full scale, near 4374 on a scale of 32768.
  for (int i = 0; i < samples; ++i) input[i] = static_cast<float>((i * 37 % 201) - 100) * 1.25f;  // far below the knee

  // Idle modes leave the buffer alone and answer by mode; the mixer runs
  // InitProcessing once, before the first block.
  const struct {
    i32 mode;
    bool result;
  } idle[] = {{0, false}, {1, true}, {2, false}};
  for (const auto& m : idle) {
    std::memcpy(buffer, input, sizeof buffer);
    const bool result = host.Process(buffer, frames, m.mode);
    Check(result == m.result && std::memcmp(buffer, input, sizeof buffer) == 0,
          "%s idle block mode %ld: buffer untouched, result %s", kind, static_cast<long>(m.mode), result ? "true" : "false");
  }
  // Below the knee start with no attack smoothing each sample comes out as
  // input x makeupGain, rounded to single precision.
  const float gain = Read<float>(host.machine, "makeupGain");
  // Modes 7 and -1 must behave like 3: a mode other than 0, 1 and 2 is a processing mode, negative
  // ones included.
  for (i32 mode : {3, 7, -1}) {
    // The block is processed in place, so the input is restored for each mode; otherwise the gain
    // would pile up from one to the next.
    std::memcpy(buffer, input, sizeof buffer);
    const bool result = host.Process(buffer, frames, mode);
    int wrong = -1;
    // Stops at the first sample that differs. The product of two floats fits a double exactly, so
    // the conversion back to float is the only rounding and the comparison can demand equality.
    for (int i = 0; i < samples && wrong < 0; ++i)
      if (buffer[i] != static_cast<float>(static_cast<double>(input[i]) * gain)) wrong = i;
    Check(result && wrong < 0, "%s block mode %ld: result true, every sample = input x makeupGain %.9g%s", kind,
          static_cast<long>(mode), gain, wrong < 0 ? "" : " (a sample differs)");
  }
  // The six are the three idle blocks and the three processed ones. An idle block counts as the
  // first block, so InitProcessing has already run when mode 3 arrives.
  Check(host.mixer.initCalls == 1, "%s: InitProcessing ran once for %d blocks", kind, 6);
  Check(Read<double>(host.machine, "releaseLevel") == 1.0, "%s: releaseLevel stays 1.0 below the knee", kind);
}

// --- A failed allocation ---------------------------------------------------------------

// Takes the whole msvcrt heap, which the module's allocations share with this
// process, then asks for a machine. Nothing here allocates or prints while the
// heap is exhausted.
void CheckAllocationFailure() {
  // Static, so that neither the stack nor the heap under test has to supply the space for the
  // 65536 pointers.
  static void* blocks[1 << 16];
  int count = 0;
  // Keeps taking blocks of one size until malloc refuses, then halves the size, from 256 MiB down
  // to 4 bytes. This fills the large gaps first and the small ones after them. The loop also ends
  // when the pointer table is full.
  for (std::size_t size = std::size_t(1) << 28; size >= 4 && count < (1 << 16); ) {
    void* p = std::malloc(size);
    if (p)
      blocks[count++] = p;
    else
      size /= 2;
  }
  void* machine = module.createMachine();
  // The memory goes back before anything is reported, because printing may itself need the heap.
  for (int i = 0; i < count; ++i) std::free(blocks[i]);
  Check(machine == nullptr, "CreateMachine returns null when the heap is exhausted (%d blocks held)", count);
  if (machine) SlotOf<DestroyOp>(machine, 0)(machine, 1);
  // Shows that the failed attempt left the module able to create machines.
  void* again = module.createMachine();
  Check(again != nullptr, "CreateMachine returns a machine once the heap is free again");
  if (again) SlotOf<DestroyOp>(again, 0)(again, 1);
}

}  // namespace

int main(int argc, char** argv) {
  // Without buffering each line is out as soon as it is printed, so if the module crashes the
  // process, the last line shows how far the checks had come.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (!LoadModule(argc > 1 ? argv[1] : nullptr)) {
    std::printf("%d passed, %d failed\n", passes, failures);
    return 1;
  }
  CheckLayoutAgainstCompiled();
  CheckInitProcessing();  // first: riseCoef must still hold its load-time value
  CheckDescription();
  CheckNewMachines();
  CheckAttach();
  CheckForwarding();
  CheckDefaultSlots();
  CheckValueTexts();
  CheckParameterApplication();
  CheckBlocks(false);
  CheckBlocks(true);
  CheckAllocationFailure();
  std::printf("%d passed, %d failed\n", passes, failures);
  // A single failed check makes the exit status 1, the same status as a module that could not be
  // loaded.
  return failures == 0 ? 0 : 1;
}
