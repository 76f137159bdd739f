/*
 * Renders many files in one run. PlanBatch turns the inputs into items, each with its output path
 * and perhaps a problem of its own, and RenderBatch makes a job of each and runs them on several
 * threads through RunEach. Index i means the same file in the items, jobs, results and album
 * states, so workers fill separate slots without a lock, while reporting stays in the calling
 * thread and in order. Album mode takes two passes, since its shared gain needs the measurements
 * first. A file that fails is counted and the rest go on.
 */
#include "render/batch.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "render/formats.h"
#include "render/job_stages.h"
#include "render/json_report.h"
#include "render/output_plan.h"
#include "render/progress.h"
#include "render/render_files.h"
#include "render/render_job.h"
#include "render/stream_stages.h"
#include "render/summary.h"
#include "render/output_target.h"

namespace klarvex::render {

namespace {

// stat follows symbolic links, so a link to a folder counts as a folder. A path that cannot be
// examined counts as none.
bool IsFolder(const std::string& path) {
  struct stat about {};
  return stat(path.c_str(), &about) == 0 && S_ISDIR(about.st_mode);
}

// A folder of "." adds nothing and a trailing slash is not doubled: "out/" and "a.wav" give
// "out/a.wav". An empty name gives the folder itself, which is how Collect opens its root.
std::string Joined(const std::string& folder, const std::string& name) {
  if (name.empty()) return folder;
  if (folder.empty() || folder == ".") return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// A file's identity, or none when nothing is there yet.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool exists = false;
  // The order leaves exists out, so all paths with nothing there compare equal, as device 0 and
  // inode 0. PlanBatch therefore looks at exists before it stores an identity or accepts a match.
  bool operator<(const Identity& other) const {
    return device != other.device ? device < other.device : inode < other.inode;
  }
};

Identity IdentityOf(const std::string& path) {
  struct stat about {};
  if (stat(path.c_str(), &about) != 0) return {};
  return {about.st_dev, about.st_ino, true};
}

// The audio files of a folder, by name, and (recursive) those of its
// subfolders, each as its path below the folder; never those of the
// batch's own output folder (skipped), which would render earlier outputs again.
void Collect(const std::string& root, const std::string& below, bool recursive, const Identity& skipped,
             std::vector<std::string>* found) {
  DIR* dir = opendir(Joined(root, below).c_str());
  // A folder that cannot be opened adds no files and raises no error here; PlanBatch fails only if
  // the whole input folder yields nothing.
  if (!dir) return;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // This drops "." and ".." along with the hidden names; without it the recursion would enter
    // the folder itself and its parent.
    if (name.empty() || name[0] == '.') continue;
    names.push_back(name);
  }
  // Closed before descending, so one directory is open at a time however deep the tree goes.
  closedir(dir);
  // readdir promises no order. Sorting fixes the order of the items, and so that of the reports
  // and which of two clashing files keeps the output.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string relative = below.empty() ? name : below + "/" + name;
    if (IsFolder(Joined(root, relative))) {
      const Identity folder = IdentityOf(Joined(root, relative));
      if (recursive && !(folder.device == skipped.device && folder.inode == skipped.inode))
        Collect(root, relative, recursive, skipped, found);
    } else if (IsAudioFileName(name)) {
      found->push_back(relative);
    }
  }
}

// Makes a folder and those above it that are missing.
Status MakeFolders(const std::string& path) {
  if (path.empty() || IsFolder(path)) return {};
  const auto slash = path.find_last_of('/');
  // For "a/b/c" this makes "a", then "a/b", before the last part. A slash at position 0 ends the
  // recursion, since the root needs no making.
  if (slash != std::string::npos && slash > 0)
    if (Status made = MakeFolders(path.substr(0, slash)); !made.ok()) return made;
  // EEXIST is no failure: for "out/" the recursion has just made "out", and another process may
  // have made the folder since the check.
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
    return Status::Error("cannot make the folder '" + path + "': " + std::strerror(errno));
  return {};
}

// Gives the output name the first extension of a forced type; without one the name stays as it is.
std::string Renamed(const std::string& name, const OutputType* type) {
  if (!type) return name;
  const auto slash = name.find_last_of('/');
  const auto dot = name.find_last_of('.');
  // The dot must lie inside the last part of the path and not begin it. "a/b.flac" loses ".flac",
  // but "take.1/mix" (dot at 4, slash at 6) and "a/.x" (dot at 2, slash at 1) keep their whole
  // name and get the extension added.
  const bool hasExtension = dot != std::string::npos && dot != 0 && (slash == std::string::npos || dot > slash + 1);
  return (hasExtension ? name.substr(0, dot) : name) + "." + type->extensions[0];
}

}  // namespace

// Returns an error only for what stops the whole batch: an output folder that cannot be made, or
// an input folder without audio files. Trouble with a single file goes into its item's problem,
// and the item stays in the list so that it is reported in its place.
Status PlanBatch(const Options& options, const OutputType* type, std::vector<BatchItem>* items) {
  std::vector<std::pair<std::string, std::string>> pairs;  // input, output below the folder
  // Made before its identity is taken: a folder that is not there yet has none, and Collect could
  // not recognise it.
  if (Status made = MakeFolders(options.outputDir); !made.ok()) return made;
  const Identity outputFolder = IdentityOf(options.outputDir);
  for (const std::string& input : options.inputs) {
    if (IsFolder(input)) {
      std::vector<std::string> found;
      Collect(input, "", options.recursive, outputFolder, &found);
      if (found.empty())
        return Status::Error("the folder '" + input + "' has no audio files" +
                             (options.recursive ? "" : " (--recursive takes its subfolders too)"));
      for (const std::string& relative : found) pairs.emplace_back(Joined(input, relative), relative);
    } else {
      pairs.emplace_back(input, NameOf(input));
    }
  }

  // Filled from all pairs before any output is checked, so an output that would replace a later
  // input is caught too. The key is device and inode, so other spellings and links to the same
  // file match.
  std::map<Identity, std::string> inputs;
  for (const auto& [input, relative] : pairs)
    if (const Identity id = IdentityOf(input); id.exists) inputs.emplace(id, input);
  std::map<std::string, std::string> outputs;  // resolved output path, the input that has it
  for (const auto& [input, relative] : pairs) {
    BatchItem item{input, Joined(options.outputDir, Renamed(relative, type)), {}};
    const auto slash = item.output.find_last_of('/');
    if (slash != std::string::npos)
      if (Status made = MakeFolders(item.output.substr(0, slash)); !made.ok()) item.problem = made;
    const Identity existing = IdentityOf(item.output);
    if (const auto clash = inputs.find(existing); existing.exists && clash != inputs.end()) {
      item.problem = Status::Error("'" + item.output + "' is the input '" + clash->second +
                                   "': a batch never replaces an input (give another -o DIR)");
    } else if (item.problem.ok()) {
      OutputTarget target;
      // Two inputs "a/x.wav" and "b/x.wav" given as files both lead to "x.wav" in the output
      // folder: the first keeps it and the second gets the problem. A path that does not resolve
      // is compared as written.
      const std::string key = ResolveOutput(item.output, &target).ok() ? target.path : item.output;
      if (const auto taken = outputs.find(key); taken != outputs.end())
        item.problem = Status::Error("'" + item.output + "' is already the output of '" + taken->second + "'");
      else
        outputs.emplace(key, input);
    }
    items->push_back(item);
  }
  return {};
}

namespace {

// each(i) for every item, on `jobs` threads; done(i) in the caller's thread,
// in the order of the items, as each is done.
void RunEach(size_t count, size_t jobs, const std::function<void(size_t)>& each,
             const std::function<void(size_t)>& done) {
  std::vector<char> finished(count, 0);
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<size_t> next{0};
  auto work = [&] {
    // Terminating signals go to the main thread alone, whose handler removes
    // every temporary file.
    BlockTerminatingSignals();
    // fetch_add hands out each index once, and a thread that finishes early takes the next one.
    // The work itself runs outside the lock.
    for (size_t i; (i = next.fetch_add(1)) < count;) {
      each(i);
      std::lock_guard<std::mutex> lock(mutex);
      finished[i] = 1;
      changed.notify_all();
    }
  };
  std::vector<std::thread> workers;
  for (size_t i = 0; i < jobs; ++i) workers.emplace_back(work);
  for (size_t i = 0; i < count; ++i) {
    // If item 1 finishes before item 0, its report waits until item 0 is done. Taking the mutex
    // also makes what each(i) wrote visible here, and it is released before done(i) so that
    // reporting holds up no worker.
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return finished[i] != 0; });
    lock.unlock();
    done(i);
  }
  for (std::thread& worker : workers) worker.join();
}

}  // namespace

int RenderBatch(const Options& options, const host::ModuleExports& module, const frontend::Settings& settings) {
  std::vector<BatchItem> items;
  if (Status planned = PlanBatch(options, ForcedType(options), &items); !planned.ok())
    return Fail(planned, kRenderError);
  Reports reports;
  if (Status opened = OpenReports(options, false, &reports); !opened.ok()) return Fail(opened, kUsageError);
  // The JSON is planned before any render, against every input and output.
  OutputPlan json;
  int jsonIndex = -1;
  if (!options.json.empty()) {
    std::vector<std::string> inputs;
    int ignored = -1;
    for (const BatchItem& item : items) {
      inputs.push_back(item.input);
      // Items already refused are left out, as their output may be an input or belong to another
      // item. The audio outputs are added for the comparison alone; only the JSON entry is created
      // from this plan.
      if (item.problem.ok())
        if (Status planned = json.Add(OutputPlan::Role::kAudio, "output", item.output, &ignored); !planned.ok())
          return Fail(planned, kRenderError);
    }
    if (Status planned = json.Add(OutputPlan::Role::kReport, "JSON report", options.json, &jsonIndex); !planned.ok())
      return Fail(planned, kRenderError);
    if (Status apart = json.CheckApart(inputs, false); !apart.ok()) return Fail(apart, kUsageError);
    if (Status created = json.Create(jsonIndex); !created.ok()) return Fail(created, kRenderError);
  }

  // The bar's length, from every input's header: only for a bar that can be shown.
  std::int64_t totalFrames = 0;
  if (Progress::CanShow(!options.quiet))
    for (const BatchItem& item : items)
      if (item.problem.ok()) totalFrames += std::max<std::int64_t>(0, FramesOf(item.input));
  Progress progress(!options.quiet, totalFrames, 48000);

  // No more files at once than there are files. With 3 files and 8 usable cores 3 run together,
  // and a job that came with 8 threads keeps 8 / 3 = 2; the share never falls below 1.
  const size_t jobs = std::min<size_t>(items.size(), options.jobs > 0 ? options.jobs : UsableCores());
  std::vector<Job> batchJobs(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    Job& job = batchJobs[i] = BaseJob(options, settings);
    // The cores shared out between the files rendered at once.
    job.threads = std::max(1, job.threads / static_cast<int>(jobs));
    job.levelsForWarningsOnly = options.quiet && options.json.empty() && options.plot.empty() && !job.target;
    job.input = items[i].input;
    job.output = items[i].output;
    job.progress = &progress;
  }
  // Every job is built from the same options and settings, so the first one's target speaks for
  // all.
  if (options.album && !batchJobs.front().target)
    return Fail(Status::Error("--album shares the gain of a loudness target: give one with --loudness"), kUsageError);
  std::vector<JobResult> results(items.size());
  const auto start = std::chrono::steady_clock::now();
  // failed and audioSeconds change only in report, which RunEach calls in this thread, so they
  // need no lock.
  size_t failed = 0;
  double audioSeconds = 0;
  // One line per file, in the order given, as each is done.
  auto report = [&](size_t i) {
    const JobResult& result = results[i];
    if (!result.status.ok()) {
      ++failed;
      progress.Print(stderr, "klarvex-render: " + items[i].input + ": " + result.status.message());
      return;
    }
    // This runs in quiet mode too, so a successful result must carry its levels whatever
    // levelsForWarningsOnly says.
    audioSeconds += static_cast<double>(result.levels->frames()) / result.levels->sampleRate();
    for (const std::string& warning : result.warnings)
      progress.Print(stderr, "klarvex-render: " + items[i].input + ": warning: " + warning);
    if (!options.quiet)
      progress.Print(reports.text, BatchLine(items[i].input, items[i].output, *result.levels, result.inputLoudness,
                                             result.outputLoudness) +
                                       (result.delivery ? "; " + DeliveryText(*result.delivery) : ""));
  };
  if (!options.album) {
    RunEach(items.size(), jobs, [&](size_t i) {
      if (items[i].problem.ok()) results[i] = RunJob(module, batchJobs[i]);
      else results[i].status = items[i].problem;
    }, report);
  } else {
    // Every file rendered and measured first, each to its scratch file; then
    // the one gain from all of them as one programme, and every file
    // delivered through it.
    std::vector<std::unique_ptr<JobState>> states(items.size());
    // Each file holds its input, its output and its scratch file open until
    // the second pass: as many descriptors as the system lets us have.
    if (rlimit files; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
      // A process may raise its soft limit as far as the hard one. If that fails, the batch goes
      // on with the limit it has.
      files.rlim_cur = files.rlim_max;
      setrlimit(RLIMIT_NOFILE, &files);
    }
    // A refused item leaves its state null, which the second pass relies on to tell it apart.
    // Nothing is reported yet, since no file is finished.
    RunEach(items.size(), jobs, [&](size_t i) {
      if (!items[i].problem.ok()) return;
      states[i] = std::make_unique<JobState>(module, batchJobs[i]);
      for (const JobStage& stage : MeasuringStages())
        if (Status done = stage.run(*states[i]); !done.ok()) {
          // The error stays in the state, which keeps this file out of the shared loudness and
          // peak below.
          states[i]->result.status = std::move(done);
          break;
        }
    }, [](size_t) {});
    std::vector<const LoudnessMeter*> meters;
    // The highest peak of all files counts, as one gain moves them all: peaks of -3.2 and -0.8
    // dBTP give -0.8. The first pass has joined its threads, so the states can be read without a
    // lock.
    double peakDbtp = -std::numeric_limits<double>::infinity();
    for (const auto& state : states)
      if (state && state->result.status.ok()) {
        meters.push_back(state->outputLoudness ? &*state->outputLoudness : nullptr);
        peakDbtp = std::max(peakDbtp, state->result.outputLoudness.truePeakDbtp);
      }
    Delivery album = PlanDelivery(*batchJobs.front().target, LoudnessMeter::IntegratedOver(meters), peakDbtp);
    album.album = true;
    // With no meters every file has failed, and a warning about the gain would concern nothing.
    if (const auto warning = DeliveryWarning(album); warning && !meters.empty()) Warn("the batch: " + *warning);
    RunEach(items.size(), jobs, [&](size_t i) {
      if (!states[i]) {
        results[i].status = items[i].problem;
        return;
      }
      if (states[i]->result.status.ok()) {
        // Set before the delivering stages run, so that they find the shared gain in place of one
        // for this file alone.
        states[i]->albumDelivery = album;
        results[i] = RunStagesOf(*states[i], DeliveringStages());
      } else {
        results[i] = std::move(states[i]->result);
      }
      // Only after results[i] has been filled from the state. Freeing each state here, and not
      // after the pass, gives back descriptors and scratch space as the batch proceeds.
      states[i].reset();  // its files closed, its scratch gone
    }, report);
  }
  progress.Finish();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!options.quiet)
    std::fprintf(reports.text, "%zu files: %zu rendered, %zu failed; %.1f s of audio in %.2f s, %zu at once\n",
                 items.size(), items.size() - failed, failed, audioSeconds, seconds, jobs);

  if (jsonIndex >= 0) {
    host::EmbeddedHost host(module, {});
    const Job around = BaseJob(options, settings);  // the controls and the key, the same for every file
    std::string text = "[";
    // Failed and refused files get an entry too, in the order of the items.
    for (size_t i = 0; i < items.size(); ++i)
      text += std::string(i ? ",\n " : "") + JsonObject(host, around.settings, {items[i].input, items[i].output, &results[i], &around});
    text += "]\n";
    if (Status written = WriteText(json.file(jsonIndex).fd(), text, options.json); !written.ok())
      return Fail(written, kRenderError);
    // Committed only after the whole text has been written; a failed write returns before this.
    if (Status committed = json.file(jsonIndex).Commit(); !committed.ok()) return Fail(committed, kRenderError);
  }
  // One failed file is enough for the error code, even though the others were rendered and the
  // JSON was written.
  return failed ? kRenderError : 0;
}

}  // namespace klarvex::render
