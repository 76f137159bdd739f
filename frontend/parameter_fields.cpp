/*
 * Reads and writes settings by table index, so that callers need not know whether a value sits in
 * the machine's packed block or in the controls array. SetValue and GetValue choose the place, and
 * SetField and GetField find a block field from the widths before it.
 */
#include "frontend/parameter_fields.h"

#include <cstdint>
#include <cstring>

#include "frontend/parameter_units.h"

namespace klarvex::frontend {
namespace {

std::size_t FieldWidth(ParameterIndex index) { return kParameterList[index]->kind == kWordParameter ? 2 : 1; }

// The block is packed in index order, so a field starts where the ones before
// it end.
std::size_t FieldOffset(ParameterIndex index) {
  // Fields before it of widths 1, 1 and 2 put a field at byte 4. Changing a width or the order
  // moves every later field.
  std::size_t offset = 0;
  for (std::uint32_t i = 0; i < index; ++i) offset += FieldWidth(static_cast<ParameterIndex>(i));
  return offset;
}

unsigned char* FieldAt(ParameterBlock& block, ParameterIndex index) {
  return reinterpret_cast<unsigned char*>(&block) + FieldOffset(index);
}

}  // namespace

void SetField(ParameterBlock& block, ParameterIndex index, int value) {
  if (FieldWidth(index) == 2) {
    const auto word = static_cast<std::uint16_t>(value);
    // Copying bytes works at any address; a packed word may start at an odd one.
    std::memcpy(FieldAt(block, index), &word, sizeof word);
  } else {
    // Only the low eight bits are kept, so 256 would be stored as 0.
    const auto byte = static_cast<std::uint8_t>(value);
    std::memcpy(FieldAt(block, index), &byte, sizeof byte);
  }
}

int GetField(const ParameterBlock& block, ParameterIndex index) {
  const unsigned char* at = reinterpret_cast<const unsigned char*>(&block) + FieldOffset(index);
  if (FieldWidth(index) == 2) {
    std::uint16_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
  }
  return *at;
}

ParameterBlock TickWith(std::initializer_list<std::pair<ParameterIndex, int>> values) {
  ParameterBlock block = kNoValues;
  // If an index is given twice, the later value stays.
  for (const auto& [index, value] : values) SetField(block, index, value);
  return block;
}

void SetValue(Settings& settings, EntryIndex index, int raw) {
  if (IsMachineParameter(index)) SetField(settings.machine, static_cast<ParameterIndex>(index), raw);
  else settings.controls[index - kParameterCount] = raw;
}

int GetValue(const Settings& settings, EntryIndex index) {
  if (IsMachineParameter(index)) return GetField(settings.machine, static_cast<ParameterIndex>(index));
  // Control indexes continue after the machine's, so kLookahead, the second control, is
  // controls[1].
  return settings.controls[index - kParameterCount];
}

Settings DefaultSettings() {
  Settings settings;
  for (const Parameter& parameter : Parameters()) SetValue(settings, parameter.index, RawSteps(parameter.index).defaultValue);
  return settings;
}

bool ControlsNeutral(const Settings& settings) {
  // Neutral is not always zero: the mix is neutral at 100.
  for (const Parameter& control : Controls())
    if (GetValue(settings, control.index) != RawSteps(control.index).neutral) return false;
  return true;
}

}  // namespace klarvex::frontend
