// The catalogue in SQLite: volumes, members with an FTS5 index over their
// names and descriptions, and the restore queue.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "tape/tape.h"

namespace tape {
namespace {

// Runs at every open, hence IF NOT EXISTS throughout. members_fts keeps just the index and takes
// its text from members, so the triggers must keep the two in step; the delete trigger passes the
// old text because FTS5 needs it to find the entries to remove. There is no update trigger: change
// a member's name or description by deleting and inserting the row. The queue copies label, tape
// file and path instead of a member id, since indexing a volume again gives its members new rows.
// NOCASE makes caller names match whatever their ASCII case.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS volumes(
  id INTEGER PRIMARY KEY,
  label TEXT NOT NULL,
  tape_file INTEGER NOT NULL,
  path TEXT NOT NULL,
  fingerprint TEXT NOT NULL,
  members INTEGER NOT NULL,
  bytes INTEGER NOT NULL,
  indexed_at INTEGER NOT NULL,
  UNIQUE(label, tape_file));
CREATE TABLE IF NOT EXISTS members(
  id INTEGER PRIMARY KEY,
  volume_id INTEGER NOT NULL REFERENCES volumes(id),
  path TEXT NOT NULL,
  name TEXT NOT NULL,
  size INTEGER NOT NULL,
  mtime INTEGER NOT NULL,
  description TEXT NOT NULL,
  UNIQUE(volume_id, path));
CREATE VIRTUAL TABLE IF NOT EXISTS members_fts USING fts5(
  name, description, content='members', content_rowid='id',
  tokenize='unicode61 remove_diacritics 2', prefix='1 2 3');
CREATE TRIGGER IF NOT EXISTS members_ai AFTER INSERT ON members BEGIN
  INSERT INTO members_fts(rowid, name, description) VALUES (new.id, new.name, new.description);
END;
CREATE TRIGGER IF NOT EXISTS members_ad AFTER DELETE ON members BEGIN
  INSERT INTO members_fts(members_fts, rowid, name, description)
    VALUES ('delete', old.id, old.name, old.description);
END;
CREATE TABLE IF NOT EXISTS queue(
  id INTEGER PRIMARY KEY,
  caller TEXT NOT NULL COLLATE NOCASE,
  volume_label TEXT NOT NULL,
  tape_file INTEGER NOT NULL,
  path TEXT NOT NULL,
  name TEXT NOT NULL,
  size INTEGER NOT NULL,
  requested_at INTEGER NOT NULL,
  state INTEGER NOT NULL DEFAULT 0,
  reason TEXT NOT NULL DEFAULT '',
  done_at INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS queue_caller ON queue(caller, state);
)sql";

// The order is fixed by the column numbers in memberRow, and a query using it must name its tables
// m and v.
constexpr const char* kMemberColumns =
    "m.id, m.volume_id, v.label, v.tape_file, m.path, m.name, m.size, m.mtime, m.description";

// sqlite3_errmsg reports on the latest call on the connection, so call this before any other use
// of db. Catalogue::open strips the "catalogue: " prefix by its length.
[[noreturn]] void fail(sqlite3* db, const std::string& what) {
  throw Error("catalogue: " + what + ": " + (db ? sqlite3_errmsg(db) : "cannot open"));
}

// One prepared statement, finalised at scope end.
class Stmt {
 public:
  // SQLite keeps its own copy of the SQL, so callers may pass the c_str() of a temporary string.
  Stmt(sqlite3* db, const char* sql) : db_(db) {
    // On failure s_ stays null, so nothing is left to finalise even though the destructor will not
    // run.
    if (sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK) fail(db, "prepare");
  }
  // A copy would finalise the same statement twice.
  Stmt(const Stmt&) = delete;
  ~Stmt() { sqlite3_finalize(s_); }
  // Parameters count from 1, while the columns read by i64 and text count from 0. Returning *this
  // allows chained binds.
  Stmt& bind(int i, int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so v need not outlive the call.
  Stmt& bind(int i, const std::string& v) {
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // True while there is a row.
  bool step() {
    // For a statement that writes, this call does the writing. Anything but a row or the end
    // throws, including a lock still held after the busy timeout or a broken constraint.
    const int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_, "step");
  }
  // SQLite refuses new bindings on a statement that has been stepped and not reset, so a reused
  // statement needs this between rounds.
  void reset() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  int64_t i64(int c) const { return sqlite3_column_int64(s_, c); }
  std::string text(int c) const {
    // Text is fetched before its length, so that the byte count is that of the UTF-8 form. A NULL
    // column gives an empty string.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, c));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(s_, c))) : std::string();
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* s_ = nullptr;
};

void exec(sqlite3* db, const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    // The message belongs to SQLite: it is copied, then freed before the throw, which would
    // otherwise leak it.
    const std::string m = msg ? msg : "?";
    sqlite3_free(msg);
    throw Error(std::string("catalogue: ") + m);
  }
}

Member memberRow(const Stmt& s) {
  Member m;
  m.id = s.i64(0);
  m.volumeId = s.i64(1);
  m.volumeLabel = s.text(2);
  m.tapeFile = static_cast<int>(s.i64(3));
  m.path = s.text(4);
  m.name = s.text(5);
  m.size = s.i64(6);
  m.mtime = s.i64(7);
  m.description = s.text(8);
  return m;
}

// Reads the columns in the order of kVolumeColumns; change both together.
Volume volumeRow(const Stmt& s) {
  Volume v;
  v.id = s.i64(0);
  v.label = s.text(1);
  v.ref.tapeFile = static_cast<int>(s.i64(2));
  v.ref.path = s.text(3);
  v.fingerprint = s.text(4);
  v.members = s.i64(5);
  v.bytes = s.i64(6);
  v.indexedAt = s.i64(7);
  return v;
}

constexpr const char* kVolumeColumns =
    "id, label, tape_file, path, fingerprint, members, bytes, indexed_at";

// Follows the order of kRequestColumns. The state is stored as the enumerator's number, so
// renumbering Request::State would change what existing rows mean.
Request requestRow(const Stmt& s) {
  Request r;
  r.id = s.i64(0);
  r.caller = s.text(1);
  r.volumeLabel = s.text(2);
  r.tapeFile = static_cast<int>(s.i64(3));
  r.path = s.text(4);
  r.name = s.text(5);
  r.size = s.i64(6);
  r.requestedAt = s.i64(7);
  r.state = static_cast<Request::State>(s.i64(8));
  r.reason = s.text(9);
  r.doneAt = s.i64(10);
  return r;
}

// Expects a query that asked for limit + 1 rows. The extra row is not returned and just shows that
// another page exists: with limit 20, a 21st row sets more, and the page still holds 20.
Page pageOf(Stmt& s, int limit) {
  Page p;
  while (s.step()) {
    if (static_cast<int>(p.members.size()) == limit) {
      p.more = true;
      break;
    }
    p.members.push_back(memberRow(s));
  }
  return p;
}

// The caller's words as an FTS5 query: each run of letters and digits (or
// of UTF-8 bytes) a quoted prefix term, all of them required. Nothing the
// caller types can reach FTS5's own syntax.
std::string matchQuery(std::string_view words) {
  // For example, foo-bar 2 becomes "foo"* "bar"* "2"*, and FTS5 requires all terms set side by
  // side. A typed quote is a separator and cannot end the quoting, and a word such as OR is
  // searched as text.
  std::string q;
  std::string term;
  auto flush = [&] {
    if (term.empty()) return;
    if (!q.empty()) q += ' ';
    q += '"' + term + "\"*";
    term.clear();
  };
  for (char ch : words) {
    // Plain char may be signed, and then the test for 0x80 and above would fail without the cast.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80)
      term += ch;
    else
      flush();
  }
  // The last word has no separator after it to flush it.
  flush();
  return q;
}

// Rolls back at scope end unless commit succeeded, so an exception between the two leaves the
// database as it was. IMMEDIATE takes the write lock at the start, so waiting for another writer
// happens before any work is done.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) { exec(db_, "BEGIN IMMEDIATE"); }
  Transaction(const Transaction&) = delete;
  ~Transaction() {
    // Calls SQLite directly because exec throws, and an exception leaving a destructor ends the
    // program.
    if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void commit() {
    exec(db_, "COMMIT");
    // Set after COMMIT has succeeded; if that throws, the destructor still rolls back.
    done_ = true;
  }

 private:
  sqlite3* db_;
  bool done_ = false;
};

}  // namespace

const char* stateName(Request::State s) {
  switch (s) {
    case Request::State::Waiting: return "waiting";
    case Request::State::Ready: return "ready";
    case Request::State::Failed: return "failed";
    case Request::State::Collected: return "collected";
  }
  // Reached when a stored number matches no enumerator, since requestRow casts it unchecked.
  return "?";
}

// A non-empty setting wins. Otherwise the file sits in the door's directory: "." gives plain
// KVTAPE.DB, "/bbs" gives /bbs/KVTAPE.DB.
std::string cataloguePath(const pc::Settings& settings, const std::string& doorDir) {
  if (settings.tapeCatalogue && !settings.tapeCatalogue->empty()) return *settings.tapeCatalogue;
  return doorDir == "." ? std::string("KVTAPE.DB") : doorDir + "/KVTAPE.DB";
}

Catalogue Catalogue::open(const std::string& path, bool create) {
  // Checked first so that a missing catalogue gets a message that says how to make one.
  struct stat st {};
  if (!create && ::stat(path.c_str(), &st) != 0)
    throw Error("catalogue " + path + " does not exist (kvtape index makes it)");
  sqlite3* db = nullptr;
  // NOMUTEX turns off SQLite's locking of the connection, so one Catalogue must not be used by two
  // threads at once.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    // A failed open can still return a handle: its message is copied first, then the handle is
    // closed.
    const std::string msg = db ? sqlite3_errmsg(db) : "cannot open";
    sqlite3_close(db);
    throw Error("catalogue " + path + ": " + msg);
  }
  // From here c owns the connection, so a throw below closes it.
  Catalogue c(db);
  sqlite3_busy_timeout(db, kBusyMs);
  try {
    // WAL: readers never wait for a writer and see the last commit.
    exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON");
    exec(db, kSchema);
  } catch (const Error& e) {
    // Drops the 11 characters of the prefix that exec put there, so the word appears once; sizeof
    // counts the terminator too, hence the - 1.
    throw Error("catalogue " + path + ": " +
                std::string(e.what()).substr(sizeof "catalogue: " - 1));
  }
  return c;
}

// The source is left null so that its destructor does not close the connection.
Catalogue::Catalogue(Catalogue&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
// The swap hands the old connection to o, whose destructor closes it.
Catalogue& Catalogue::operator=(Catalogue&& o) noexcept {
  std::swap(db_, o.db_);
  return *this;
}
Catalogue::~Catalogue() {
  if (db_) sqlite3_close(db_);
}

// Both forms list by member id, not by relevance, so successive offsets walk one fixed order while
// the catalogue is unchanged. An input of "--" finds nothing, while a blank one lists everything.
Page Catalogue::search(std::string_view words, int64_t offset, int limit) const {
  const std::string q = matchQuery(words);
  if (q.empty()) {
    // No words: the whole catalogue, or nothing when the words were all
    // separators (a search that cannot match anything).
    if (words.find_first_not_of(" \t") != std::string_view::npos) return {};
    Stmt s(db_, (std::string("SELECT ") + kMemberColumns +
                 " FROM members m JOIN volumes v ON v.id = m.volume_id"
                 " ORDER BY m.id LIMIT ?1 OFFSET ?2")
                    .c_str());
    s.bind(1, limit + 1).bind(2, offset);
    return pageOf(s, limit);
  }
  Stmt s(db_, (std::string("SELECT ") + kMemberColumns +
               " FROM members_fts f JOIN members m ON m.id = f.rowid"
               " JOIN volumes v ON v.id = m.volume_id"
               " WHERE members_fts MATCH ?1 ORDER BY f.rowid LIMIT ?2 OFFSET ?3")
                  .c_str());
  // One row beyond the page, for pageOf to detect.
  s.bind(1, q).bind(2, limit + 1).bind(3, offset);
  return pageOf(s, limit);
}

Page Catalogue::browse(int64_t volumeId, int64_t offset, int limit) const {
  Stmt s(db_, (std::string("SELECT ") + kMemberColumns +
               " FROM members m JOIN volumes v ON v.id = m.volume_id"
               " WHERE m.volume_id = ?1 ORDER BY m.path LIMIT ?2 OFFSET ?3")
                  .c_str());
  s.bind(1, volumeId).bind(2, limit + 1).bind(3, offset);
  return pageOf(s, limit);
}

std::optional<Member> Catalogue::member(int64_t id) const {
  Stmt s(db_, (std::string("SELECT ") + kMemberColumns +
               " FROM members m JOIN volumes v ON v.id = m.volume_id WHERE m.id = ?1")
                  .c_str());
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  return memberRow(s);
}

// Finds a member by the same three values a queued request stores, which stay valid when indexing
// again changes the ids. The UNIQUE constraints allow one match at most.
std::optional<Member> Catalogue::memberAt(const std::string& label, int tapeFile,
                                          const std::string& path) const {
  Stmt s(db_, (std::string("SELECT ") + kMemberColumns +
               " FROM members m JOIN volumes v ON v.id = m.volume_id"
               " WHERE v.label = ?1 AND v.tape_file = ?2 AND m.path = ?3")
                  .c_str());
  s.bind(1, label).bind(2, tapeFile).bind(3, path);
  if (!s.step()) return std::nullopt;
  return memberRow(s);
}

std::vector<Volume> Catalogue::volumes() const {
  Stmt s(db_, (std::string("SELECT ") + kVolumeColumns + " FROM volumes ORDER BY label, tape_file")
                  .c_str());
  std::vector<Volume> out;
  while (s.step()) out.push_back(volumeRow(s));
  return out;
}

std::optional<Volume> Catalogue::volume(int64_t id) const {
  Stmt s(db_, (std::string("SELECT ") + kVolumeColumns + " FROM volumes WHERE id = ?1").c_str());
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  return volumeRow(s);
}

std::optional<Volume> Catalogue::volumeNamed(const std::string& label, int tapeFile) const {
  Stmt s(db_, (std::string("SELECT ") + kVolumeColumns +
               " FROM volumes WHERE label = ?1 AND tape_file = ?2")
                  .c_str());
  s.bind(1, label).bind(2, tapeFile);
  if (!s.step()) return std::nullopt;
  return volumeRow(s);
}

// Replaces a volume's whole member list in one transaction, so readers see the old list or the new
// one. The volume row keeps its id if the label and tape file are known; the members get new rows.
// The counts come from the list, not from v. A path that occurs twice breaks the UNIQUE
// constraint, and the throw restores the old list.
int64_t Catalogue::replaceVolume(const Volume& v, std::vector<Member> members) {
  // Inserting in path order makes ids rise with the path, which gives search, sorted by id, that
  // order within a volume.
  std::sort(members.begin(), members.end(),
            [](const Member& a, const Member& b) { return a.path < b.path; });
  int64_t bytes = 0;
  for (const auto& m : members) bytes += m.size;
  Transaction t(db_);
  int64_t id = 0;
  {
    // RETURNING gives the id whether the row was inserted or updated. The inner scope finalises
    // this statement, which stops at its row, before COMMIT; a write still pending would make that
    // fail.
    Stmt s(db_,
           "INSERT INTO volumes(label, tape_file, path, fingerprint, members, bytes, indexed_at)"
           " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"
           " ON CONFLICT(label, tape_file) DO UPDATE SET path = excluded.path,"
           " fingerprint = excluded.fingerprint, members = excluded.members,"
           " bytes = excluded.bytes, indexed_at = excluded.indexed_at"
           " RETURNING id");
    s.bind(1, v.label)
        .bind(2, v.ref.tapeFile)
        .bind(3, v.ref.path)
        .bind(4, v.fingerprint)
        .bind(5, static_cast<int64_t>(members.size()))
        .bind(6, bytes)
        .bind(7, v.indexedAt ? v.indexedAt : static_cast<int64_t>(std::time(nullptr)));
    if (!s.step()) fail(db_, "volume");
    id = s.i64(0);
  }
  // The delete trigger takes the old names and descriptions out of the search index at the same
  // time.
  Stmt(db_, "DELETE FROM members WHERE volume_id = ?1").bind(1, id).step();
  // Prepared once and reused for all members.
  Stmt ins(db_,
           "INSERT INTO members(volume_id, path, name, size, mtime, description)"
           " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  for (const auto& m : members) {
    ins.bind(1, id)
        .bind(2, m.path)
        .bind(3, m.name)
        .bind(4, m.size)
        .bind(5, m.mtime)
        .bind(6, m.description);
    ins.step();
    ins.reset();
  }
  t.commit();
  return id;
}

// Stores copies of the member's fields, so the request outlives the member row. The state is left
// to the column's default of 0.
int64_t Catalogue::addRequest(const std::string& caller, const Member& m) {
  Stmt s(db_,
         "INSERT INTO queue(caller, volume_label, tape_file, path, name, size, requested_at)"
         " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) RETURNING id");
  s.bind(1, caller)
      .bind(2, m.volumeLabel)
      .bind(3, m.tapeFile)
      .bind(4, m.path)
      .bind(5, m.name)
      .bind(6, m.size)
      .bind(7, static_cast<int64_t>(std::time(nullptr)));
  if (!s.step()) fail(db_, "queue");
  return s.i64(0);
}

constexpr const char* kRequestColumns =
    "id, caller, volume_label, tape_file, path, name, size, requested_at, state, reason, done_at";

// An empty caller means all callers and a missing state, bound as -1, means all states. The
// numbered parameters let one bound value serve both halves of each test.
std::vector<Request> Catalogue::requests(const std::string& caller,
                                         std::optional<Request::State> state) const {
  Stmt s(db_, (std::string("SELECT ") + kRequestColumns +
               " FROM queue WHERE (?1 = '' OR caller = ?1) AND (?2 < 0 OR state = ?2) ORDER BY id")
                  .c_str());
  s.bind(1, caller).bind(2, state ? static_cast<int64_t>(*state) : -1);
  std::vector<Request> out;
  while (s.step()) out.push_back(requestRow(s));
  return out;
}

std::optional<Request> Catalogue::request(int64_t id) const {
  Stmt s(db_, (std::string("SELECT ") + kRequestColumns + " FROM queue WHERE id = ?1").c_str());
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  return requestRow(s);
}

namespace {
// Sets the state whatever it was before. An id that is not in the queue changes no row and raises
// no error.
void setState(sqlite3* db, int64_t id, Request::State st, const std::string& reason) {
  Stmt s(db, "UPDATE queue SET state = ?2, reason = ?3, done_at = ?4 WHERE id = ?1");
  s.bind(1, id)
      .bind(2, static_cast<int64_t>(st))
      .bind(3, reason)
      .bind(4, static_cast<int64_t>(std::time(nullptr)));
  s.step();
}
}  // namespace

// The empty reason clears one left by an earlier failure.
void Catalogue::markReady(int64_t id) { setState(db_, id, Request::State::Ready, ""); }
void Catalogue::markFailed(int64_t id, const std::string& reason) {
  setState(db_, id, Request::State::Failed, reason);
}
// done_at is overwritten here, so it now holds the time of collection and no longer the time the
// file became ready.
void Catalogue::markCollected(int64_t id) { setState(db_, id, Request::State::Collected, ""); }

}  // namespace tape
