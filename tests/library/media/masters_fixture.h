#pragma once

// A library context for the master-file, import, export and file-hash jobs: a real database, a
// scheduler (nothing runs what it queues), a thumbnail store, a file-hash store, an event bus
// whose events the test reads back, a masters folder in a fresh folder and a fake image host on
// 127.0.0.1.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fakes/net/http_server.h"
#include "library/context/context.h"
#include "library/event_loop/event.h"
#include "library/jobs/job.h"
#include "library/jobs/job_outcome.h"
#include "library/media/picture_files.h"
#include "library/store/library_db.h"
#include "rpc/peer.h"

namespace tuvel_library::testing {

class MastersFixture : public LibraryDb {
 protected:
  MastersFixture();
  ~MastersFixture() override;

  // The context with the account holder signed in or not.
  void sign_in();

  // Runs the job through job dispatch as the current task (cascade on).
  jobs::JobResult run(const jobs::Job& job);

  std::filesystem::path root() const { return context_->master_root(); }
  std::filesystem::path master_of(const models::Pin& pin) const {
    return root() / pin.master_path();
  }
  // A pin with a file name, optionally known to the service (remote id, bucket and key).
  models::Pin make_pin(std::int64_t id, bool remote);
  models::Pin store(const models::Pin& pin);
  std::optional<models::Pin> pin(std::int64_t id);
  std::int64_t add_board(const std::string& title, bool fetch_master);
  // The picture at the pin's master path.
  void put_master(const models::Pin& pin, const tuvel_test::media::Data& bytes);

  // The image host serves `bytes` as JPEG at "/" + key.
  void serve(const std::string& key, const std::string& bytes);

  // The jobs queued since the last call: "<job text> p<priority>", in order.
  std::vector<std::string> queued();
  // The events published, waiting up to 5 s for at least `count` of them.
  std::vector<event_loop::Event> events(std::size_t count);
  // The (total, done) pairs of the task progress events among them.
  std::vector<std::pair<std::int32_t, std::int32_t>> progress(std::size_t count);

  static std::string text(const tuvel_test::media::Data& bytes) {
    return std::string(bytes.begin(), bytes.end());
  }
  // The names of the entries of a folder, sorted.
  static std::vector<std::string> names(const std::filesystem::path& folder);

  const tuvel_test::media::Data jpeg_ =
      tuvel_test::media::jpeg_bytes(tuvel_test::media::test_picture(40, 30));
  tuvel_test::net::FakeHttpServer host_;
  std::optional<jobs::Scheduler> scheduler_;
  tuvel_rpc::RawPeer core_;
  std::optional<Context> context_;
  std::vector<event_loop::Event> events_;

 private:
  void build(bool signed_in);
};

}  // namespace tuvel_library::testing
