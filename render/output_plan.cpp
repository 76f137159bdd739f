/*
 * Collects the outputs of a job, tells whether they collide, opens them and commits them in a
 * fixed order. Add and AddScratch append an entry and hand back its position, which the caller
 * then uses for target, file and Create. Entries are appended and never removed here, so an index
 * stays valid for the life of the plan. CheckApart compares only what has been added by then, so
 * it belongs after the last Add and before files are opened.
 */
#include "render/output_plan.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace klarvex::render {

namespace {

// Each folder an output goes into is swept of stale temporaries once a run.
void SweepOnce(const std::string& folder) {
  // Shared by every plan in the process. The lock is held through the sweep itself, so a thread
  // that finds its folder already listed knows that the sweep has finished.
  static std::mutex mutex;
  static std::set<std::string> swept;
  std::lock_guard<std::mutex> lock(mutex);
  if (swept.insert(folder).second) SweepStaleTemporaries(folder);
}

}  // namespace

// On failure nothing is appended and *index is left as it was. On success *index is the size
// before the append, which is the new entry's position.
Status OutputPlan::Add(Role role, const std::string& what, const std::string& given, int* index) {
  auto planned = std::make_unique<Planned>();
  planned->role = role;
  planned->what = what;
  if (Status resolved = ResolveOutput(given, &planned->target); !resolved.ok()) return resolved;
  if (planned->target.kind == OutputTarget::Kind::kFile) SweepOnce(FolderOf(planned->target.path));
  *index = size();
  outputs_.push_back(std::move(planned));
  return {};
}

Status OutputPlan::AddScratch(int audio, int* index) {
  auto planned = std::make_unique<Planned>();
  planned->role = Role::kScratch;
  planned->what = "scratch file";
  // Starts as a copy of the audio's target, so a scratch file for a regular output lies in the
  // same folder.
  planned->target = target(audio);
  if (planned->target.kind != OutputTarget::Kind::kFile) {
    const char* folder = std::getenv("TMPDIR");
    // A stream has no folder to lie beside. Clearing the target drops its stream kind and
    // descriptor, which leaves a plain file under TMPDIR, or under /tmp when that is unset or
    // empty: TMPDIR=/var/tmp gives /var/tmp/klarvex-render.
    planned->target = {};
    planned->target.given = "scratch file";
    planned->target.path = std::string(folder && *folder ? folder : "/tmp") + "/klarvex-render";
    SweepOnce(FolderOf(planned->target.path));
  }
  planned->target.exists = false;  // never replaced: nothing to check of what is there
  *index = size();
  outputs_.push_back(std::move(planned));
  return {};
}

Status OutputPlan::CheckApart(const std::vector<std::string>& inputs, bool audioMayReplaceInput) const {
  for (size_t i = 0; i < outputs_.size(); ++i) {
    const Planned& output = *outputs_[i];
    if (output.role == Role::kScratch) continue;  // beside an output, never on one
    const std::string named = "the " + output.what + " '" + output.target.given + "'";
    // Looks only at earlier outputs, so each pair is compared once and the message names the later
    // one first.
    for (size_t j = 0; j < i; ++j) {
      const Planned& other = *outputs_[j];
      if (other.role == Role::kScratch) continue;
      if (!SameTarget(other.target, output.target)) continue;
      const bool stream = output.target.kind == OutputTarget::Kind::kStream;
      return Status::Error(named + " and the " + other.what + " '" + other.target.given + "' are " +
                           (stream ? "one stream: two outputs cannot share it" : "the same file"));
    }
    if (audioMayReplaceInput && output.role == Role::kAudio) continue;
    for (const std::string& input : inputs)
      if (IsInput(output.target, input)) return Status::Error(named + " and the input '" + input + "' are the same file");
  }
  return {};
}

Status OutputPlan::Create(int index, bool streamable) {
  return file(index).Create(target(index), true, streamable);
}

// Stops at the first failure. Reports committed before it stay committed, but the audio has not
// been touched yet.
Status OutputPlan::Commit() {
  // Every file on the disk first: a failure there leaves every old file.
  for (const auto& planned : outputs_)
    if (planned->role != Role::kScratch)
      if (Status synced = planned->file.Sync(); !synced.ok()) return synced;
  // The roles are the outer loop, so the audio comes last whatever order the outputs were added
  // in.
  for (const Role role : {Role::kReport, Role::kAudio})  // scratch files are abandoned with the plan
    for (const auto& planned : outputs_)
      if (planned->role == role)
        if (Status committed = planned->file.Commit(); !committed.ok()) return committed;
  return {};
}

// A write may take only part of the text, as pipes often do, so the rest is offered again from
// where it stopped. Empty text succeeds without a write.
Status WriteText(int fd, const std::string& text, const std::string& given) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as a failure too, or the loop could spin without progress.
    if (written <= 0) return Status::Error("cannot write '" + given + "': " + std::strerror(errno));
    done += static_cast<size_t>(written);
  }
  return {};
}

}  // namespace klarvex::render
