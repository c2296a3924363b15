// Internals of the library store shared between its source files and its tests.
#pragma once

#include "library/library.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace wrenly::library::detail {

// A document as read from a file: the parsed value and the order of its `beats` members as written
// (a plain Json object is sorted by key; an ordered one looks keys up linearly, which a 10,000-beat
// file cannot afford).
struct RawDocument {
  Json data;
  std::vector<std::string> beat_order;
};
// Parses a document file's text (a leading byte-order mark is allowed); throws std::runtime_error
// "invalid JSON: ..." when it does not parse.
RawDocument parse_raw_document(std::string_view text);
// The normalised document, records in written order.
Document shape_raw_document(const RawDocument& raw);
// Schema migration of a raw document (same rules as migrate_data).
void migrate_raw_document(RawDocument& raw);

// A stored record's text read into a normalised record; false when it is not a JSON object.
bool beat_meta_from_text(std::string_view text, BeatMeta& out);
// The fast path of beat_meta_from_text: the text read straight into typed fields, not yet
// normalised. False when a value has another type than this program writes or the text does not
// parse; the record is then read through a parsed value.
bool read_record_text(std::string_view text, BeatMeta& out);

// Values held to the Limits of a field (library/beat_fields.h).
// An edited text: trimmed, then cut.
std::string limited_text(std::string_view text, const Limits& limits);
// A stored text: as an edited one, and trimmed again after the cut, so normalising twice changes
// nothing.
std::string stored_text(std::string_view text, const Limits& limits);
// Keeps max_items elements of a list, the first or the last ones.
void keep_items(std::vector<std::string>& list, const Limits& limits);
// Drops the empty texts of a list (the blank ones with drop_blank), then keeps max_items of them.
void drop_empty_and_keep_items(std::vector<std::string>& list, const Limits& limits);

// A migration step turns a version-v document into a version-(v+1) one.
using MigrationStep = std::function<OrderedJson(OrderedJson)>;
using MigrationRegistry = std::map<int, MigrationStep>;
// The steps this build knows (none at schema version 3).
const MigrationRegistry& data_migrations();
// migrate_data with a given registry; db_file and data_file are the candidates for the safety copy.
OrderedJson migrate_data_with(OrderedJson data, const MigrationRegistry& registry, const std::string& db_file,
                              const std::string& data_file);
// The version number of a raw document (missing, null, empty or unreadable: 0).
int document_version(const OrderedJson& data);
// Whether any registered step applies to a document of version found.
bool migration_needed(int found, const MigrationRegistry& registry);

// The clock of the store (tuning or the system clock).
util::Clock& store_clock();

// Writes text to folder/prefix + local stamp + ".json" (a taken name gets "-2", "-3", ...) through a
// temporary file beside it; answers the path. Throws on failure (the temporary file is removed).
std::string write_stamped_json(const std::string& folder, std::string_view prefix, const std::string& text,
                               double wall);

// Forgets the cached document, the diff baseline and the notice, as a restart of the program would.
void forget_store_state();

// Called by the store when its user-data folder changes (tests point the process at new folders).
void reset_cloud_backup_state();

}  // namespace wrenly::library::detail
