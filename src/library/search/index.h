#pragma once

// One generation of the full-text index: a SQLite database "index.db" in the generation folder,
// with a writer connection that keeps one transaction open between commits and a reader
// connection that sees only what was committed. Tables:
//
//   docs(id, tier, text, tags, colors, places)
//                              every indexed pin: its text, which text table holds its words and
//                              its exact terms (JSON arrays), all a delete needs
//   text_0 .. text_7           FTS5 tables of the words ("cjk_char" tokenizer, positions kept),
//                              one per length class of the text (see `text_tier`)
//   tags/colors/places(term, id)  exact terms, one row per term and pin
//   meta(key, value)           the operation stamp and whether the generation is complete (and,
//                              while a rebuild fills it, that its exact terms are still to come)
//
// Relevance: a hit whose text is shorter ranks higher (the query's words are more of it), which
// is what BM25 gives when every term counts once; pins of one length class rank newest first.
// Keeping the classes apart makes a top-k read stop after k hits however common the words are.
//
// A generation is complete once a commit has marked it so: the first, empty generation of a new
// folder and every rebuilt generation at its switch. Only complete generations are served.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "library/error/error.h"
#include "library/search/id_queries.h"
#include "library/search/search_terms.h"
#include "library/search/writer_lock.h"
#include "library/store/connection.h"
#include "library/store/pin.h"

namespace tuvel_library::search {

// A search returns at most this many pin ids, best first.
inline constexpr std::size_t kTopHits = 10'000;
inline constexpr int kTextTiers = 8;

// The length class of a text of `tokens` tokens: 0 for up to 4, then one class per doubling, the
// last one for more than 256.
int text_tier(std::size_t tokens);

class Index {
 public:
  enum class Mode {
    OpenOrCreate,  // keep what the folder holds, create an empty index when it holds none
    Fresh,         // start empty whatever the folder holds; for a rebuild, whose exact terms
                   // are written to their tables all at once by `commit_complete`
  };

  // Opens or creates generation `id` in the index folder. The generation's writer lock is taken
  // first: when another writer holds it, this is an Indexing error and nothing is touched. A
  // folder without an index, or (after "Error open index: ..." at error level) with a damaged
  // one, gets a new empty index and the folder's rebuild marker.
  static std::expected<std::unique_ptr<Index>, error::Error> open(
      const std::filesystem::path& folder, std::int32_t id, Mode mode = Mode::OpenOrCreate);
  // Whether generation `id` holds a complete index (a damaged one does not); reads it without
  // taking its writer lock. A database that cannot be read for another reason is an error.
  static std::expected<bool, error::Error> is_complete_at(const std::filesystem::path& folder,
                                                          std::int32_t id);

  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;
  ~Index();

  std::int32_t id() const { return id_; }
  bool is_complete() const;
  // Whether the words of this generation were cut by the earlier tokenizer (the character ending
  // an ASCII run swallowed). Deleting a document needs the words it was indexed with, so such a
  // generation may serve searches but must take no write.
  bool has_earlier_tokens() const { return earlier_tokens_; }

  // Replaces the pin's document (delete by id, then add); gives the add's operation stamp.
  std::expected<std::uint64_t, error::Error> index_pin(const models::Pin& pin);
  // Replaces the documents of all these pins, all or none: a failure leaves none of them
  // written. Of two pins with one id the later one stays. One savepoint holds them all, because
  // each savepoint makes FTS5 write its pending words out as a segment of their own, which a
  // savepoint per pin made the largest cost of a rebuild; and they are written in ascending id
  // order, because so does every row id below the one before it.
  std::expected<void, error::Error> index_pins(std::span<const models::Pin> pins);
  // Deletes the pin's document, if any; gives the operation stamp.
  std::expected<std::uint64_t, error::Error> delete_pin(std::int64_t pin_id);
  // Makes every write since the last commit visible to searches; gives the commit's stamp. A
  // failed commit loses those writes, so it also marks the folder for a rebuild.
  std::expected<std::uint64_t, error::Error> commit();
  // A commit that also marks the generation complete.
  std::expected<std::uint64_t, error::Error> commit_complete();

  // The ids of the pins that hold every term, best first, at most kTopHits. No terms, no hits.
  std::expected<std::vector<std::int64_t>, error::Error> search(const SearchTerms& terms) const;

 private:
  struct Writer {
    store::Connection conn;
    bool in_transaction = false;
    std::uint64_t stamp = 0;
    bool complete = false;
    bool terms_later = false;  // the exact terms wait in docs for the completing commit
  };
  struct Reader {
    store::Connection conn;
    IdQueries ids{conn.handle()};  // declared after the connection: finalised before it closes
  };

  Index(std::filesystem::path folder, std::int32_t id, WriterLock lock);

  std::expected<std::uint64_t, error::Error> commit_marking(bool complete);
  std::expected<void, error::Error> begin_if_needed();
  // After a failed statement: when SQLite rolled the open transaction back, the writes since the
  // last commit are gone and the folder is marked for a rebuild.
  void note_failure();

  std::filesystem::path folder_;
  std::int32_t id_;
  WriterLock lock_;
  bool earlier_tokens_ = false;

  mutable std::mutex writer_mutex_;
  std::unique_ptr<Writer> writer_;
  mutable std::mutex reader_mutex_;
  std::unique_ptr<Reader> reader_;
};

}  // namespace tuvel_library::search
