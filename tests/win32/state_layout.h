// Offsets of the compressor's state members inside a machine, as the Windows
// compiler lays out our own declarations. Kept in a separate object so that the
// conformance host itself sees nothing of those declarations: it derives its own
// offsets from the member order and checks them against this table.
#pragma once

#include <cstdint>

struct CompiledMemberOffset {
  const char* name;
  std::uint32_t offset;  // from the machine's address
  std::uint32_t size;
};

extern "C" const CompiledMemberOffset kCompiledMachineLayout[];
extern "C" const int kCompiledMachineLayoutCount;
