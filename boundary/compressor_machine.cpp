/*
 * Builds compressor machines and the operation table through which the host drives them. Creation
 * allocates one object, points it at the shared constant table and at its own parameter block, and
 * returns its base part. Later calls arrive with that base pointer, which is cast back to the
 * whole machine so that its state can be handed to the processing code. Applying parameters and
 * starting processing read the sample rate through the base's timing pointer, which must be valid
 * by then.
 */
#include "boundary/compressor_machine.h"

#include <cstdlib>
#include <new>

#include "display/describe_value.h"

namespace klarvex {
namespace {

void KLX_OP ApplyParametersOp(MachineBase* self) {
  CompressorMachine* m = AsCompressor(self);
  ApplyParameters(m->state, m->state.params, self->timing->sampleRate);
}

const char* KLX_OP DescribeParameterValueOp(MachineBase*, std::uint32_t index, std::int32_t value) {
  return DescribeParameterValue(index, value);
}

MachineExtension* KLX_OP GetExtension(MachineBase* self) { return &AsCompressor(self)->extension; }

bool KLX_OP ProcessMonoOp(MachineBase* self, float* samples, std::int32_t count, std::int32_t mode) {
  return ProcessMono(AsCompressor(self)->state, samples, count, mode);
}

bool KLX_OP ProcessStereoOp(MachineBase* self, float* samples, std::int32_t count, std::int32_t mode) {
  return ProcessStereo(AsCompressor(self)->state, samples, count, mode);
}

// The argument is not used; a host that reads a result finds 0.
std::int32_t KLX_OP InitProcessingOp(MachineBase* self, HostWord) {
  InitProcessing(AsCompressor(self)->state, self->timing->sampleRate);
  return 0;
}

constexpr MixingMachineOps CompressorOps() {
  MixingMachineOps ops{};
  // The base table is copied first because the assignments below replace single entries of it;
  // copied later, it would undo them.
  ops.base = kMachineBaseOps;
  ops.base.destroy = DestroyMixingMachine;
  ops.base.attach = Attach;
  ops.base.applyParameters = ApplyParametersOp;
  ops.base.process = ForwardProcess;
  ops.base.processInOut = ForwardProcessInOut;
  ops.base.slot6 = ForwardSlot6;
  ops.base.describeParameterValue = DescribeParameterValueOp;
  ops.getExtension = GetExtension;
  ops.slot20 = DoNothing1;
  ops.processMono = ProcessMonoOp;
  ops.processStereo = ProcessStereoOp;
  ops.initProcessing = InitProcessingOp;
  ops.slot24 = DoNothing1;
  return ops;
}

}  // namespace

constinit const MixingMachineOps kCompressorMachineOps = CompressorOps();

CompressorMachine* NewCompressorMachine() {
  void* memory = std::malloc(sizeof(CompressorMachine));
  if (!memory) return nullptr;
  // Default-initialisation leaves every member as the steps below set it.
  auto* m = new (memory) CompressorMachine;
  m->mixing.mixer = nullptr;
  m->extension.ops = &kMachineExtensionOps;
  m->mixing.base.ops = &kCompressorMachineOps.base;
  // The block lies inside the machine, so values written through this pointer are what
  // ApplyParametersOp reads. A byte copy of the machine would still point into the original.
  m->mixing.base.parameterBlock = &m->state.params;
  DesignHilbert(m->state.hilbertLeft);
  DesignHilbert(m->state.hilbertRight);
  // Our own choice beyond that: defined values that keep every computation finite.
  m->extension.mixer = nullptr;
  InitialiseCompressorState(m->state, DefaultParameterBlock());
  return m;
}

const MachineInfo* MachineDescription() { return &kMachineInfo; }

MachineBase* CreateCompressorMachine() {
  CompressorMachine* machine = NewCompressorMachine();
  // Null is tested first because reaching for a member through a null pointer is undefined.
  return machine ? &machine->mixing.base : nullptr;
}

}  // namespace klarvex
