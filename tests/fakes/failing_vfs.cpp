/*
 * Wraps SQLite's default file layer in one that can make writes and syncs fail on demand. install
 * registers the wrapper as the new default, x_open places the system's file behind a header of its
 * own, and the x_ functions forward each call to that inner file. Just x_write and x_sync ask
 * fails first, which compares the call with the fault set by arm. Fault and counters are
 * process-wide behind one mutex, so they apply to all connections that use the layer.
 */
#include "fakes/failing_vfs.h"

#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>

namespace tuvel_test {
namespace {

// Connections on several threads can reach this at once, so each access holds the mutex. seen
// counts the calls that match the armed fault, failures those that were made to fail.
struct State {
  std::mutex mutex;
  std::optional<VfsFault> fault;
  int seen = 0;
  int failures = 0;
};

State& state() {
  static State s;
  return s;
}

// Whether this call fails, counting it when it matches the armed fault.
bool fails(VfsFault::Call call, const std::string& path, int& code) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.fault || s.fault->call != call || path.find(s.fault->file) == std::string::npos) {
    return false;
  }
  ++s.seen;
  // With nth = 2, the first matching call passes and the second fails. The third fails too if
  // stays is true and passes otherwise, though seen still counts it.
  if (s.seen < s.fault->nth || (s.seen > s.fault->nth && !s.fault->stays)) return false;
  ++s.failures;
  code = s.fault->code;
  return true;
}

sqlite3_vfs* base_vfs = nullptr;
// SQLite keeps the pointer it is given at registration, so this object has to live as long as the
// process.
sqlite3_vfs shim_vfs;

// The layer's file: its own header, then the system layer's file in the same allocation.
struct File {
  // The header must come first: SQLite knows the file just as a sqlite3_file pointer, which the
  // functions below cast back to File.
  sqlite3_file header;
  sqlite3_file* real;
  // SQLite supplies this memory raw and no constructor runs on it, so the string is allocated in
  // x_open and freed in x_close.
  std::string* path;
};

sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }
const std::string& path_of(sqlite3_file* f) { return *reinterpret_cast<File*>(f)->path; }

int x_close(sqlite3_file* f) {
  File* file = reinterpret_cast<File*>(f);
  // The system's file lies in memory owned by SQLite, so it is closed but not freed.
  const int rc = file->real->pMethods->xClose(file->real);
  delete file->path;
  file->path = nullptr;
  return rc;
}
int x_read(sqlite3_file* f, void* out, int n, sqlite3_int64 at) {
  return real(f)->pMethods->xRead(real(f), out, n, at);
}
int x_write(sqlite3_file* f, const void* data, int n, sqlite3_int64 at) {
  int code = SQLITE_OK;
  // An injected failure returns before the system layer is called, so nothing of this write
  // reaches the file.
  if (fails(VfsFault::Call::Write, path_of(f), code)) return code;
  return real(f)->pMethods->xWrite(real(f), data, n, at);
}
int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
  return real(f)->pMethods->xTruncate(real(f), size);
}
int x_sync(sqlite3_file* f, int flags) {
  int code = SQLITE_OK;
  if (fails(VfsFault::Call::Sync, path_of(f), code)) return code;
  return real(f)->pMethods->xSync(real(f), flags);
}
int x_file_size(sqlite3_file* f, sqlite3_int64* size) {
  return real(f)->pMethods->xFileSize(real(f), size);
}
int x_lock(sqlite3_file* f, int level) { return real(f)->pMethods->xLock(real(f), level); }
int x_unlock(sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); }
int x_check_reserved_lock(sqlite3_file* f, int* out) {
  return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int x_file_control(sqlite3_file* f, int op, void* arg) {
  return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int x_sector_size(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
int x_device_characteristics(sqlite3_file* f) {
  return real(f)->pMethods->xDeviceCharacteristics(real(f));
}
int x_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
int x_shm_unmap(sqlite3_file* f, int delete_flag) {
  return real(f)->pMethods->xShmUnmap(real(f), delete_flag);
}
int x_fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
  return real(f)->pMethods->xFetch(real(f), at, n, out);
}
int x_unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) {
  return real(f)->pMethods->xUnfetch(real(f), at, p);
}

// Version 3 methods with the shared-memory and mapping calls; a file whose system methods are of
// an older version gets a copy that says so.
const sqlite3_io_methods kMethods = {
    3,
    x_close,
    x_read,
    x_write,
    x_truncate,
    x_sync,
    x_file_size,
    x_lock,
    x_unlock,
    x_check_reserved_lock,
    x_file_control,
    x_sector_size,
    x_device_characteristics,
    x_shm_map,
    x_shm_lock,
    x_shm_barrier,
    x_shm_unmap,
    x_fetch,
    x_unfetch,
};
// Both are filled by install before the layer is registered. SQLite uses the shared-memory calls
// from version 2 on and the mapping calls from version 3 on.
sqlite3_io_methods methods_v1;
sqlite3_io_methods methods_v2;

int x_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  File* file = reinterpret_cast<File*>(f);
  // With null methods SQLite does not call xClose after a failed open, which suits the early
  // return below, where no path has been allocated.
  file->header.pMethods = nullptr;
  // file + 1 is the first byte after File, where szOsFile has reserved room for the system's own
  // structure.
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  const int rc = base_vfs->xOpen(base_vfs, name, file->real, flags, out_flags);
  if (rc != SQLITE_OK || file->real->pMethods == nullptr) return rc;
  // SQLite passes a null name for temporary files. They get an empty path, which a fault naming
  // some text never matches.
  file->path = new std::string(name != nullptr ? name : "");
  const int version = file->real->pMethods->iVersion;
  // Claiming a higher version than the system's file has would let SQLite make calls that the
  // inner file may not provide.
  file->header.pMethods = version >= 3 ? &kMethods : version == 2 ? &methods_v2 : &methods_v1;
  return rc;
}

}  // namespace

void FailingVfs::install() {
  static std::once_flag once;
  std::call_once(once, [] {
    // This lookup must come before the registration, or it would find the wrapper itself and
    // x_open would call itself without end. A throw in here leaves the flag unset, so the next
    // install tries again.
    base_vfs = sqlite3_vfs_find(nullptr);
    if (base_vfs == nullptr) throw std::runtime_error("no default SQLite file layer");
    methods_v1 = kMethods;
    methods_v1.iVersion = 1;
    methods_v2 = kMethods;
    methods_v2.iVersion = 2;
    shim_vfs = *base_vfs;
    shim_vfs.zName = "tuvel-failing";
    // SQLite allocates this many bytes for each file, so the sum must cover both the wrapper's
    // part and the system's.
    shim_vfs.szOsFile = static_cast<int>(sizeof(File)) + base_vfs->szOsFile;
    shim_vfs.pAppData = nullptr;
    shim_vfs.xOpen = x_open;
    shim_vfs.pNext = nullptr;
    // The other calls (delete, access, full path, randomness, time) are the system layer's own:
    // it ignores the layer pointer it is given except for its own fields, which are copied.
    if (sqlite3_vfs_register(&shim_vfs, 1) != SQLITE_OK) {
      throw std::runtime_error("cannot register the failing SQLite file layer");
    }
  });
}

void FailingVfs::arm(VfsFault fault) {
  std::lock_guard lock(state().mutex);
  state().fault = std::move(fault);
  // Counting restarts with each arming, so nth ignores writes made earlier.
  state().seen = 0;
  state().failures = 0;
}

void FailingVfs::clear() {
  std::lock_guard lock(state().mutex);
  // The counters are kept, so failures can still be read after a fault's scope has ended.
  state().fault.reset();
}

int FailingVfs::failures() {
  std::lock_guard lock(state().mutex);
  return state().failures;
}

}  // namespace tuvel_test
