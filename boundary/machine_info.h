// The description the host reads through GetInfo: one MachineInfo record and
// the ten ParameterInfo descriptors it points to. All of it is constant data,
// initialised at compile time, shared by every machine.
#pragma once

#include <cstdint>

#include "boundary/parameter_block.h"

namespace klarvex {

struct ParameterInfo {
  std::int32_t kind;  // field width in the ParameterBlock: 2 one byte, 3 two bytes
  const char* name;
  const char* description;
  std::int32_t minimum;
  std::int32_t maximum;
  std::int32_t noValueMarker;
  std::int32_t flags;
  std::int32_t defaultValue;
};

struct MachineInfo {
  std::int32_t kind;
  std::int32_t versionCode;
  std::int32_t flags;
  std::int32_t reservedCountA;
  std::int32_t reservedCountB;
  std::int32_t parameterCount;
  std::int32_t extraParameterCount;
  const ParameterInfo* const* parameters;
  std::int32_t extraCount;
  const void* extraList;
  const char* name;
  const char* shortName;
  const char* author;
  const void* reservedPointerA;
  const void* reservedPointerB;
};

inline constexpr std::int32_t kByteParameter = 2;
inline constexpr std::int32_t kWordParameter = 3;

// Indices into the parameter list, the ParameterBlock and DescribeParameterValue.
enum ParameterIndex : std::uint32_t {
  kDeEss = 0,
  kFollower = 1,
  kTreshold = 2,
  kRatio = 3,
  kKnee = 4,
  kAttack = 5,
  kDecay = 6,
  kAtckSmth = 7,
  kGain = 8,
  kBypass = 9,
};

extern const MachineInfo kMachineInfo;
extern const ParameterInfo* const kParameterList[kParameterCount];

// The default value of every parameter, as a block the host could write.
ParameterBlock DefaultParameterBlock();

#if defined(_WIN32) && defined(__i386__)
// The host reads these records word by word; pin their layout.
static_assert(sizeof(ParameterInfo) == 32);
static_assert(offsetof(ParameterInfo, kind) == 0);
static_assert(offsetof(ParameterInfo, name) == 4);
static_assert(offsetof(ParameterInfo, description) == 8);
static_assert(offsetof(ParameterInfo, minimum) == 12);
static_assert(offsetof(ParameterInfo, maximum) == 16);
static_assert(offsetof(ParameterInfo, noValueMarker) == 20);
static_assert(offsetof(ParameterInfo, flags) == 24);
static_assert(offsetof(ParameterInfo, defaultValue) == 28);
static_assert(sizeof(MachineInfo) == 60);
static_assert(offsetof(MachineInfo, kind) == 0);
static_assert(offsetof(MachineInfo, versionCode) == 4);
static_assert(offsetof(MachineInfo, flags) == 8);
static_assert(offsetof(MachineInfo, reservedCountA) == 12);
static_assert(offsetof(MachineInfo, reservedCountB) == 16);
static_assert(offsetof(MachineInfo, parameterCount) == 20);
static_assert(offsetof(MachineInfo, extraParameterCount) == 24);
static_assert(offsetof(MachineInfo, parameters) == 28);
static_assert(offsetof(MachineInfo, extraCount) == 32);
static_assert(offsetof(MachineInfo, extraList) == 36);
static_assert(offsetof(MachineInfo, name) == 40);
static_assert(offsetof(MachineInfo, shortName) == 44);
static_assert(offsetof(MachineInfo, author) == 48);
static_assert(offsetof(MachineInfo, reservedPointerA) == 52);
static_assert(offsetof(MachineInfo, reservedPointerB) == 56);
#endif

}  // namespace klarvex
