// kvtape: the retrieval service. The sysop's commands (index, volumes,
// queue, process) work on the catalogue; started as MODULE1.EXE, MODULE2.EXE
// or MODULE3.EXE (or with list, restore, download) it is the caller's
// program behind the door's L, R and D.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "module/module.h"
#include "pc/env.h"
#include "tape/describe.h"
#include "tape/tape.h"

namespace {

// Turns the command line into one run over the tape catalogue, or hands it to a caller's module
// program when the program's name or first word asks for one. Indexing fills the catalogue with
// volumes and their members, and the listing commands print from it. Processing takes the waiting
// requests, looks up volume and member for each, and restores them grouped by volume into the
// ready directory. A request's state in the catalogue carries the work from one run to the next.
// Reports go to stdout; errors and the progress bar go to stderr.
constexpr const char* kUsage =
    "usage: kvtape index [--label LABEL] VOLUME [[--label LABEL] VOLUME]...\n"
    "       kvtape volumes\n"
    "       kvtape queue [--all]\n"
    "       kvtape process\n"
    "       kvtape list | restore | download     (the door's MODULE1-3)\n"
    "       kvtape --help | --version\n"
    "A VOLUME is an archive file, or TAPE@N: tape file N of a tape drive or tape image.\n"
    "The catalogue is $KVTAPE_CATALOGUE, else KVTAPE.DB in the current directory.\n";

// kFailed also covers a partly successful run: one volume not indexed or one request failed is
// enough. kUsageError means the command line was not understood.
enum Exit { kOk = 0, kFailed = 1, kUsageError = 2 };

// Each unit is kept until the number reaches ten of the next, and the shift rounds down: 10239
// prints as "10239 B", 10240 as "10 KB".
std::string size(int64_t bytes) {
  char buf[32];
  if (bytes < 10 * 1024)
    std::snprintf(buf, sizeof buf, "%lld B", static_cast<long long>(bytes));
  else if (bytes < 10ll * 1024 * 1024)
    std::snprintf(buf, sizeof buf, "%lld KB", static_cast<long long>(bytes >> 10));
  else if (bytes < 10ll * 1024 * 1024 * 1024)
    std::snprintf(buf, sizeof buf, "%lld MB", static_cast<long long>(bytes >> 20));
  else
    std::snprintf(buf, sizeof buf, "%lld GB", static_cast<long long>(bytes >> 30));
  return buf;
}

std::string when(int64_t t) {
  if (t == 0) return "-";
  const time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  localtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

std::string count(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A negative number means the volume has no tape file number; 0 is a real one and is printed.
std::string fileColumn(int tapeFile) { return tapeFile < 0 ? "-" : std::to_string(tapeFile); }

// The progress bar of an index run, on a terminal only.
class Bar {
 public:
  explicit Bar(std::string label) : label_(std::move(label)), on_(::isatty(STDERR_FILENO)) {}
  // Also runs when indexing throws, so the bar is wiped before the handler prints its error on the
  // same terminal.
  ~Bar() { clear(); }
  void operator()(uint64_t done, uint64_t total) {
    if (!on_) return;
    const time_t now = std::time(nullptr);
    // With no total known the percentage is -1, and the line shows only the amount read.
    const int pct = total ? static_cast<int>(done * 100 / total) : -1;
    // Redraws only when the percentage or the second has changed, so frequent calls cost little
    // terminal output.
    if (pct == pct_ && now == shown_) return;
    pct_ = pct;
    shown_ = now;
    std::string line = "\r" + label_ + " ";
    if (total) {
      // Each of the 25 cells stands for 4 percent: 57 gives 14 '#' and 11 '-'. The clamp keeps 25
      // - fill from wrapping around if done ever exceeds total.
      const size_t fill = static_cast<size_t>(std::clamp(pct, 0, 100)) / 4;
      line.append("[").append(fill, '#').append(25 - fill, '-').append("] ");
      line.append(std::to_string(pct)).append("% ");
    }
    line += size(static_cast<int64_t>(done)) + " read";
    // Blanks cover the tail of a longer previous line, since "\r" only moves the cursor back and
    // erases nothing.
    if (line.size() < width_) line += std::string(width_ - line.size(), ' ');
    width_ = line.size();
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }
  void clear() {
    if (!on_ || width_ == 0) return;
    std::fprintf(stderr, "\r%s\r", std::string(width_, ' ').c_str());
    width_ = 0;
  }

 private:
  std::string label_;
  bool on_;
  // Neither a percentage nor the -1 of an unknown total, so the first call always draws.
  int pct_ = -2;
  time_t shown_ = 0;
  size_t width_ = 0;
};

int runIndex(const std::vector<std::string>& args, const pc::Settings& settings) {
  struct Item {
    std::string label;
    std::string arg;
  };
  std::vector<Item> items;
  std::string label;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--label") {
      if (i + 1 >= args.size()) {
        std::fputs("kvtape: --label needs a label\n", stderr);
        return kUsageError;
      }
      // The next argument is taken as the label whatever it looks like, and it applies to the one
      // volume after it.
      label = args[++i];
      continue;
    }
    items.push_back({label, args[i]});
    label.clear();
  }
  // A label still held here had no volume after it; the run stops before the catalogue is opened.
  if (items.empty() || !label.empty()) {
    std::fputs(kUsage, stderr);
    return kUsageError;
  }
  const std::string path = tape::cataloguePath(settings);
  tape::Catalogue cat = tape::Catalogue::open(path, true);
  int failed = 0;
  for (const auto& item : items) {
    const tape::VolumeRef ref = tape::parseVolumeArg(item.arg);
    try {
      // Without a label the bar shows the file name: "/a/b.tar" gives "b.tar". With no slash,
      // rfind gives npos, and npos + 1 is 0, so the whole argument is kept.
      Bar bar(item.label.empty() ? item.arg.substr(item.arg.rfind('/') + 1) : item.label);
      tape::IndexResult r =
          tape::indexVolume(cat, ref, item.label, [&](uint64_t d, uint64_t t) { bar(d, t); });
      // The bar must be gone before the result is printed, as stdout and stderr may share a
      // terminal.
      bar.clear();
      std::printf("indexed %s (%s): %s, %s\n", r.volume.label.c_str(),
                  tape::volumeArg(r.volume.ref).c_str(),
                  count(r.volume.members, "member", "members").c_str(),
                  size(r.volume.bytes).c_str());
      for (const auto& n : r.notes) std::printf("  %s\n", n.c_str());
    } catch (const tape::Error& e) {
      // stdout may be buffered; flushing it first keeps the error after the lines of the volumes
      // already indexed.
      std::fflush(stdout);
      std::fprintf(stderr, "kvtape: not indexed: %s\n", e.what());
      ++failed;
    }
  }
  std::printf("catalogue %s: %zu of %s indexed\n", path.c_str(), items.size() - failed,
              count(static_cast<int64_t>(items.size()), "volume", "volumes").c_str());
  return failed ? kFailed : kOk;
}

int runVolumes(const pc::Settings& settings) {
  tape::Catalogue cat = tape::Catalogue::open(tape::cataloguePath(settings));
  const auto vols = cat.volumes();
  int on = 0;
  int64_t members = 0;
  std::printf("%-16s %4s  %-7s %8s %9s  %-16s  %s\n", "LABEL", "FILE", "STATE", "MEMBERS", "SIZE",
              "INDEXED", "WHERE");
  for (const auto& v : vols) {
    const bool up = tape::online(v.ref);
    on += up;
    members += v.members;
    std::printf("%-16s %4s  %-7s %8lld %9s  %-16s  %s\n", v.label.c_str(),
                fileColumn(v.ref.tapeFile).c_str(), up ? "online" : "offline",
                static_cast<long long>(v.members), size(v.bytes).c_str(), when(v.indexedAt).c_str(),
                v.ref.path.c_str());
  }
  std::printf("%s: %d online, %zu offline; %s\n",
              count(static_cast<int64_t>(vols.size()), "volume", "volumes").c_str(), on,
              vols.size() - on, count(members, "member", "members").c_str());
  return kOk;
}

int runQueue(bool all, const pc::Settings& settings) {
  tape::Catalogue cat = tape::Catalogue::open(tape::cataloguePath(settings));
  // Indexed by the state's numeric value; the totals line below relies on 0 to 3 being waiting,
  // ready, failed and collected.
  int counts[4] = {};
  int waitingOnline = 0;
  std::printf("%5s  %-9s %-20s %-16s %9s  %-16s  %s\n", "ID", "STATE", "CALLER", "VOLUME", "SIZE",
              "REQUESTED", "FILE");
  for (const auto& r : cat.requests()) {
    ++counts[static_cast<int>(r.state)];
    std::string vol = tape::volumeArg({r.volumeLabel, r.tapeFile});
    if (r.state == tape::Request::State::Waiting) {
      // The volume may have left the catalogue since the request was made; the request is then
      // listed without the online mark.
      auto v = cat.volumeNamed(r.volumeLabel, r.tapeFile);
      if (v && tape::online(v->ref)) {
        ++waitingOnline;
        vol += " (online)";
      }
    }
    // Skipped only after counting, so the totals include collected requests even without --all.
    if (r.state == tape::Request::State::Collected && !all) continue;
    std::printf("%5lld  %-9s %-20s %-16s %9s  %-16s  %s%s%s\n", static_cast<long long>(r.id),
                tape::stateName(r.state), r.caller.c_str(), vol.c_str(), size(r.size).c_str(),
                when(r.requestedAt).c_str(), r.path.c_str(), r.reason.empty() ? "" : ": ",
                r.reason.c_str());
  }
  std::printf(
      "%d waiting (%d on volumes online now: kvtape process restores them), %d ready, "
      "%d failed, %d collected\n",
      counts[0], waitingOnline, counts[1], counts[2], counts[3]);
  return kOk;
}

// A restore killed midway leaves its hidden temporary file in KVREADY.
// Only process runs write there, and a live one writes its file as it
// goes: one untouched for an hour is dead.
void sweepDeadRestores() {
  std::error_code ec;
  const auto now = std::filesystem::file_time_type::clock::now();
  // With the error code passed, a directory that cannot be opened gives an empty loop instead of
  // an exception.
  for (const auto& e : std::filesystem::directory_iterator(tape::kReadyDir, ec)) {
    const std::string name = e.path().filename();
    if (name.rfind(".kvtape-", 0) != 0 || !e.is_regular_file(ec)) continue;
    if (now - e.last_write_time(ec) > std::chrono::hours(1)) std::filesystem::remove(e.path(), ec);
  }
}

// Works in three passes: sort the waiting requests into failed, offline and restorable; restore
// volume by volume; then print the report. A request marked ready or failed is not picked up by a
// later run, while one left unmarked is tried again.
int runProcess(const pc::Settings& settings) {
  tape::Catalogue cat = tape::Catalogue::open(tape::cataloguePath(settings));
  const tape::RestoreLimits limits = tape::limitsFrom(settings);
  int ready = 0, failed = 0, waiting = 0;
  std::map<int64_t, std::string> lines;  // by request: the report, in the queue's order
  struct Group {
    tape::Volume volume;
    std::vector<tape::Request> requests;
    std::vector<tape::RestoreRequest> restores;
  };
  std::map<int64_t, Group> groups;  // by volume: each volume read once
  auto who = [](const tape::Request& r) {
    std::string w = std::to_string(r.id);
    return w.insert(0, 1, '#').append(" ").append(r.caller).append(": ").append(r.path);
  };
  for (const auto& r : cat.requests({}, tape::Request::State::Waiting)) {
    auto v = cat.volumeNamed(r.volumeLabel, r.tapeFile);
    // The member is looked up again now, because the catalogue may have changed since the request
    // was made.
    auto m = v ? cat.memberAt(r.volumeLabel, r.tapeFile, r.path) : std::nullopt;
    if (!v || !m) {
      cat.markFailed(r.id, "no longer in the catalogue");
      lines[r.id] = "failed   " + who(r) + ": no longer in the catalogue";
      ++failed;
      continue;
    }
    // Nothing is marked here, so the request stays waiting until a run finds the volume online.
    if (!tape::online(v->ref)) {
      lines[r.id] =
          "waiting  " + who(r) + ": " + v->label + " is offline (" + tape::volumeArg(v->ref) + ")";
      ++waiting;
      continue;
    }
    Group& g = groups[v->id];
    g.volume = *v;
    // requests and restores grow together, so index i means the same request in both and in the
    // results.
    g.requests.push_back(r);
    g.restores.push_back(tape::requestFor(*v, *m, tape::kReadyDir));
    // The request's number serves as the name, so two requests for files of the same name do not
    // collide: request 17 becomes "17".
    g.restores.back().asName = std::to_string(r.id);
  }
  if (!groups.empty()) ::mkdir(tape::kReadyDir, 0755);
  sweepDeadRestores();
  using S = tape::RestoreResult::Status;
  for (const auto& [id, g] : groups) {
    const auto results = tape::restoreMembers(g.restores, limits);
    for (size_t i = 0; i < results.size(); ++i) {
      const tape::Request& r = g.requests[i];
      const tape::RestoreResult& res = results[i];
      if (res.status == S::Restored || res.status == S::Exists) {
        // Exists: a run that stopped between the restore and the mark.
        cat.markReady(r.id);
        lines[r.id] =
            "ready    " + who(r) + " (" + size(r.size) + ") from " + tape::volumeArg(g.volume.ref);
        ++ready;
      } else if (res.status == S::Offline || res.status == S::WrongVolume) {
        // The volume could not be used this time, which says nothing against the request, so it
        // stays waiting.
        lines[r.id] = "waiting  " + who(r) + ": " + res.reason;
        ++waiting;
      } else {
        cat.markFailed(r.id, res.reason);
        lines[r.id] = "failed   " + who(r) + ": " + res.reason;
        ++failed;
      }
    }
  }
  // The map is ordered by request number, so the report does not follow the volume order of the
  // restores.
  for (const auto& [id, line] : lines) std::printf("%s\n", line.c_str());
  std::printf("%d restored for the callers' next visits, %d failed, %d still waiting\n", ready,
              failed, waiting);
  return failed ? kFailed : kOk;
}

// The role from the program's own name: MODULE1.EXE lists, and so on.
std::string roleOf(const char* argv0) {
  // With no slash the whole name is kept. A name that matches no module gives an empty role, which
  // main takes as a call with commands.
  std::string base = argv0 ? argv0 : "";
  base = tape::foldName(base.substr(base.rfind('/') + 1));
  if (base == "MODULE1.EXE" || base == "MODULE1") return "list";
  if (base == "MODULE2.EXE" || base == "MODULE2") return "restore";
  if (base == "MODULE3.EXE" || base == "MODULE3") return "download";
  return {};
}

// The caller's program behind the door's L, R or D. `argv` as the door's
// hand-over gives it: the program's path, then the board's arguments.
int callerRole(const std::string& role, const std::vector<std::string>& argv) {
  return kv::runModule(role == "list"      ? kv::LISTFILES
                       : role == "restore" ? kv::RESTOREFILES
                                           : kv::DOWNLOADFILES,
                       argv);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  // The program's name decides before any argument is looked at, so a module's arguments are never
  // taken for commands.
  const std::string role = roleOf(argv[0]);
  if (!role.empty()) return callerRole(role, std::vector<std::string>(argv, argv + argc));
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return kUsageError;
  }
  const std::string cmd = argv[1];
  std::vector<std::string> rest(argv + 2, argv + argc);
  const pc::Settings settings = pc::Settings::read(pc::RealEnv{});
  try {
    if (cmd == "--help") {
      std::fputs(kUsage, stdout);
      return kOk;
    }
    if (cmd == "--version") {
      std::puts("kvtape 2.4");
      return kOk;
    }
    if (cmd == "list" || cmd == "restore" || cmd == "download") {
      // "kvtape list ARGS": the word stands where a module's name would.
      std::vector<std::string> args{argv[0]};
      // "kvtape list A" passes on the program's path and "A", the same shape as a start under a
      // module's name.
      args.insert(args.end(), rest.begin(), rest.end());
      return callerRole(cmd, args);
    }
    if (cmd == "index") return runIndex(rest, settings);
    // Surplus arguments match no command and end in the unknown command message with exit code 2.
    if (cmd == "volumes" && rest.empty()) return runVolumes(settings);
    if (cmd == "queue" && (rest.empty() || (rest.size() == 1 && rest[0] == "--all")))
      return runQueue(!rest.empty(), settings);
    if (cmd == "process" && rest.empty()) return runProcess(settings);
  } catch (const tape::Error& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "kvtape: %s\n", e.what());
    return kFailed;
  }
  std::fprintf(stderr, "kvtape: unknown command '%s'\n%s", cmd.c_str(), kUsage);
  return kUsageError;
}
