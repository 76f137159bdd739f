#include "render/output_plan.h"

#include <cstdlib>

namespace klarvex::render {

Status OutputPlan::Add(Role role, const std::string& given, int* index) {
  auto planned = std::make_unique<Planned>();
  planned->role = role;
  if (Status resolved = ResolveOutput(given, &planned->target); !resolved.ok()) return resolved;
  *index = size();
  outputs_.push_back(std::move(planned));
  return {};
}

Status OutputPlan::AddScratch(int audio, int* index) {
  auto planned = std::make_unique<Planned>();
  planned->role = Role::kScratch;
  planned->target = target(audio);
  if (planned->target.kind != OutputTarget::Kind::kFile) {
    const char* folder = std::getenv("TMPDIR");
    planned->target = {};
    planned->target.given = "scratch file";
    planned->target.path = std::string(folder && *folder ? folder : "/tmp") + "/klarvex-render";
  }
  planned->target.exists = false;  // never replaced: nothing to check of what is there
  *index = size();
  outputs_.push_back(std::move(planned));
  return {};
}

Status OutputPlan::CheckApart(const std::string& input) const {
  for (const auto& report : outputs_) {
    if (report->role != Role::kReport) continue;
    for (const auto& audio : outputs_)
      if (audio->role == Role::kAudio)
        if (Status apart = CheckPlotIsItsOwnFile(report->target, audio->target, input); !apart.ok()) return apart;
  }
  return {};
}

Status OutputPlan::Create(int index, bool streamable) {
  return file(index).Create(target(index), true, streamable);
}

Status OutputPlan::Commit() {
  for (const auto& planned : outputs_)
    if (planned->role == Role::kScratch) planned->file.Abandon();
  for (const Role role : {Role::kReport, Role::kAudio})
    for (const auto& planned : outputs_)
      if (planned->role == role)
        if (Status committed = planned->file.Commit(); !committed.ok()) return committed;
  return {};
}

}  // namespace klarvex::render
