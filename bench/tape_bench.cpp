// kvtapebench: the retrieval service's figures. A catalogue of a million
// members built here (never kept in the repository), searched by words as
// callers type them; and one member restored by kvtape's library against
// `bsdtar -x` of the same member from the same volume.
//
//   kvtapebench [--members N] [--queries N] [--runs N] [--restore-mb N] --work DIR
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tape/tape.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Fractional milliseconds on the steady clock, which a change of the system time does not move.
double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Takes the value at index p * n of the sorted copy, without interpolation: for 2000 times p99 is
// index 1980, and p 1.0 is held to 1999, the largest. v must hold at least one value.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

// For an even count this is the upper of the two middle values: four times give index 2, not an
// average.
double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

// The command's exit status, or 128 when it did not end by itself, for instance killed by a
// signal.
int sh(const std::string& cmd) {
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128;
}

// A vocabulary of made-up words, as descriptions on a board's tapes read.
std::vector<std::string> vocabulary(size_t n, std::mt19937& rng) {
  // Twenty syllables, matching the 0 to 19 that pick draws; change both together.
  static const char* syl[] = {"ka",  "to",  "ri", "mu",  "sen", "dor", "vel", "qua", "zi",  "lo",
                              "bar", "nex", "pi", "gra", "tor", "un",  "ex",  "sol", "mar", "ion"};
  std::vector<std::string> words;
  std::uniform_int_distribution<int> pick(0, 19), len(2, 4);
  // Two to four syllables make a word, so the shortest has four letters and the cuts to three or
  // four letters below are full length. Repeats are kept.
  while (words.size() < n) {
    std::string w;
    for (int i = len(rng); i > 0; --i) w += syl[pick(rng)];
    words.push_back(w);
  }
  return words;
}

void searchFigures(const std::string& work, int64_t members, int queries) {
  const std::string db = work + "/bench-catalogue.db";
  // The -wal and -shm files are SQLite's companions to the database. They go with it, since a log
  // left from an earlier run does not belong to the new file.
  fs::remove(db);
  fs::remove(db + "-wal");
  fs::remove(db + "-shm");
  // A fixed seed: with the same standard library and options, each run builds the same members and
  // asks the same words.
  std::mt19937 rng(42);
  const auto words = vocabulary(5000, rng);
  std::uniform_int_distribution<size_t> word(0, words.size() - 1);
  tape::Catalogue cat = tape::Catalogue::open(db, true);
  const auto built = Clock::now();
  // Ten volumes of a tenth each, as ten index runs.
  const int64_t per = members / 10;
  // Each volume gets a tenth by whole division: 1000000 members make ten of 100000, and 1005 would
  // make ten of 100.
  for (int v = 0; v < 10; ++v) {
    std::vector<tape::Member> ms;
    ms.reserve(static_cast<size_t>(per));
    for (int64_t i = 0; i < per; ++i) {
      tape::Member m;
      char name[32];
      std::snprintf(name, sizeof name, "%s%05lld.ZIP", words[word(rng)].substr(0, 3).c_str(),
                    static_cast<long long>(i % 100000));
      // The index at the end keeps paths apart within a volume even when words repeat or the five
      // digits wrap: i = 7 with "kato" gives area7/kat00007.ZIP7.
      m.path = "area" + std::to_string(i % 50) + "/" + name + std::to_string(i);
      m.name = m.path.substr(m.path.rfind('/') + 1);
      m.size = static_cast<int64_t>(rng() % 5000000);
      m.mtime = 760000000 + static_cast<int64_t>(rng() % 100000000);
      for (int k = 0; k < 8; ++k) m.description += (k ? " " : "") + words[word(rng)];
      ms.push_back(std::move(m));
    }
    tape::Volume vol;
    vol.label = "BENCH" + std::to_string(v);
    // No such tar is made; these volumes exist just in the catalogue.
    vol.ref = {work + "/BENCH" + std::to_string(v) + ".tar"};
    vol.fingerprint = "-";
    cat.replaceVolume(vol, std::move(ms));
  }
  const double buildMs = msSince(built);

  // What callers type: one word, two words, a word's first letters, one
  // letter (the widest prefix), and a word no member has.
  static const char* kinds[] = {"one word", "two words", "four letters", "one letter", "no match"};
  // byKind and kinds share the order of the switch on q % 5 below, so a new kind of query has to
  // be added in all three.
  std::vector<double> times, firstPage, byKind[5];
  size_t hits = 0;
  // A second handle on the file, opened once the volumes are in; cat stays open beside it.
  tape::Catalogue reader = tape::Catalogue::open(db);
  for (int q = 0; q < queries; ++q) {
    std::string words2;
    switch (q % 5) {
      case 0: words2 = words[word(rng)]; break;
      case 1: words2 = words[word(rng)] + " " + words[word(rng)]; break;
      case 2: words2 = words[word(rng)].substr(0, 4); break;
      case 3: words2 = words[word(rng)].substr(0, 1); break;
      // No syllable has two q's together, so "qqq" starts no word or file name built above.
      default: words2 = "qqq" + std::to_string(q);
    }
    // The clock starts after the query text is made, so the time is the search alone.
    const auto t = Clock::now();
    const tape::Page p = reader.search(words2, 0, 20);
    times.push_back(msSince(t));
    byKind[q % 5].push_back(times.back());
    // Counts the members on the returned page, not all that match.
    hits += p.members.size();
  }
  // Goes round the volumes as numbers 1 to 10, which relies on a new catalogue numbering them so.
  // 2000 queries give 200 of these.
  for (int q = 0; q < queries / 10; ++q) {
    const auto t = Clock::now();
    reader.browse(1 + q % 10, 0, 20);
    firstPage.push_back(msSince(t));
  }
  std::printf("| search, %lld members: p50 | %.3f | ms | - |  |\n", static_cast<long long>(members),
              percentile(times, 0.5));
  std::printf("| search, %lld members: p99 | %.3f | ms | < 50 | %s |\n",
              static_cast<long long>(members), percentile(times, 0.99),
              percentile(times, 0.99) < 50 ? "met" : "**missed**");
  std::printf("| search: largest | %.3f | ms | - |  |\n", percentile(times, 1.0));
  for (int k = 0; k < 5; ++k)
    std::printf("| search p99, %s | %.3f | ms | - |  |\n", kinds[k], percentile(byKind[k], 0.99));
  std::printf("| a volume's first page of 20: p99 | %.3f | ms | - |  |\n",
              percentile(firstPage, 0.99));
  std::printf("| searches run, members found per search | %d, %.1f |  | - |  |\n", queries,
              static_cast<double>(hits) / queries);
  std::printf("| catalogue built (10 index runs' writes) | %.1f | s | - |  |\n", buildMs / 1000);
  // Both handles are still open, so part of the data may sit in the write-ahead log; its size is
  // added when it is there.
  std::printf("| catalogue file | %.0f | MB | - |  |\n",
              static_cast<double>(fs::file_size(db) +
                                  (fs::exists(db + "-wal") ? fs::file_size(db + "-wal") : 0)) /
                  1e6);
}

void restoreFigures(const std::string& work, int runs, int mb) {
  const std::string src = work + "/restore-src";
  fs::create_directories(src);
  // Random bytes: neither side may win by compression.
  if (sh("head -c " + std::to_string(mb) + "M /dev/urandom > " + src + "/BIG.BIN") != 0) return;
  const std::string volumes[] = {work + "/restore.tar", work + "/restore.tgz"};
  sh("bsdtar -cf " + volumes[0] + " -C " + src + " BIG.BIN");
  sh("bsdtar -czf " + volumes[1] + " -C " + src + " BIG.BIN");
  // Both volumes hold the member by now, so the loose copy can go before the timing.
  fs::remove(src + "/BIG.BIN");
  // bsdtar's own start (a process, its libraries, an empty archive), to read
  // its times without it as well: the library call has none.
  const std::string empty = work + "/empty.tar";
  sh("bsdtar -cf " + empty + " -T /dev/null");
  std::vector<double> starts;
  for (int i = 0; i < 5; ++i) {
    const auto t = Clock::now();
    sh("bsdtar -xf " + empty + " -C " + work);
    starts.push_back(msSince(t));
  }
  const double start = median(starts);
  fs::remove(empty);
  for (const std::string& vol : volumes) {
    std::vector<double> bsdtar, kvtape;
    const std::string out = work + "/restore-out";
    for (int i = 0; i <= runs; ++i) {  // run 0 warms the page cache
      fs::remove_all(out);
      fs::create_directories(out);
      auto t = Clock::now();
      sh("bsdtar -xf " + vol + " -C " + out + " BIG.BIN");
      const double b = msSince(t);
      // The directory is emptied again between the two, so the library also writes a new file and
      // not over bsdtar's.
      fs::remove_all(out);
      fs::create_directories(out);
      tape::RestoreRequest req;
      req.ref = {vol};
      req.memberPath = "BIG.BIN";
      req.dir = out;
      // The clock is restarted after the request is filled in, so just the library call is timed.
      t = Clock::now();
      const auto r = tape::restoreMember(req, {});
      const double k = msSince(t);
      if (!r.ok()) {
        std::fprintf(stderr, "kvtapebench: restore failed: %s\n", r.reason.c_str());
        return;
      }
      if (i == 0) continue;
      bsdtar.push_back(b);
      kvtape.push_back(k);
    }
    const std::string name = fs::path(vol).filename();
    // bsdtar's time over the library's, so above 1 the library is faster: 1000 ms against 1250 ms
    // is 0.80 and misses the 0.9.
    const double share = median(bsdtar) / median(kvtape);
    // mb counts units of 1048576 bytes, while the rate is in millions of bytes per second: 256 in
    // 500 ms prints as 537.
    std::printf("| restore %d MB from %s: kvtape | %.0f | MB/s | - |  |\n", mb, name.c_str(),
                mb * 1048.576 / median(kvtape));
    std::printf("| restore %d MB from %s: bsdtar -x | %.0f | MB/s | - |  |\n", mb, name.c_str(),
                mb * 1048.576 / median(bsdtar));
    // Takes the start off bsdtar's side alone, a stricter test: 500 ms each with a 20 ms start
    // gives 0.96 in place of 1.00.
    const double bare = (median(bsdtar) - start) / median(kvtape);
    std::printf("| restore from %s: share of bsdtar -x (medians of %d) | %.2f |  | >= 0.9 | %s |\n",
                name.c_str(), runs, share, share >= 0.9 ? "met" : "**missed**");
    std::printf(
        "| restore from %s: share of bsdtar -x less its start (%.1f ms) | %.2f |  | >= 0.9 | %s "
        "|\n",
        name.c_str(), start, bare, bare >= 0.9 ? "met" : "**missed**");
  }
  fs::remove_all(work + "/restore-out");
  for (const auto& v : volumes) fs::remove(v);
}

}  // namespace

int main(int argc, char** argv) {
  int64_t members = 1000000;
  int queries = 2000, runs = 5, mb = 256;
  std::string work;
  // Options come in name and value pairs. A last name without a value is not read, and an unknown
  // name is passed over with its value.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--members")
      members = std::atoll(argv[i + 1]);
    else if (a == "--queries")
      queries = std::atoi(argv[i + 1]);
    else if (a == "--runs")
      runs = std::atoi(argv[i + 1]);
    else if (a == "--restore-mb")
      mb = std::atoi(argv[i + 1]);
    else if (a == "--work")
      work = argv[i + 1];
  }
  if (work.empty()) {
    std::fputs(
        "usage: kvtapebench [--members N] [--queries N] [--runs N] [--restore-mb N] --work DIR\n",
        stderr);
    return 2;
  }
  fs::create_directories(work);
  // The heading of one Markdown table whose rows both functions print to standard output; errors
  // go to stderr and stay out of it.
  std::printf("| figure | value | unit | target | |\n|---|---:|---|---|---|\n");
  try {
    searchFigures(work, members, queries);
    // --restore-mb 0 leaves the restore figures out, and with them the need for bsdtar.
    if (mb > 0) restoreFigures(work, runs, mb);
  } catch (const tape::Error& e) {
    std::fprintf(stderr, "kvtapebench: %s\n", e.what());
    return 1;
  }
  return 0;
}
