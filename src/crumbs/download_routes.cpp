// GET /api/crumbs/file (one crumb as an attachment) and POST /api/crumbs/stage (crumbs written
// into the staging folder, optionally put on the clipboard as a file list).
#include <filesystem>

#include "api/media.h"
#include "crumbs/crumb_midi.h"
#include "crumbs/downloads.h"
#include "crumbs/kit_routes.h"
#include "crumbs_core/midi.h"
#include "platform/clipboard.h"
#include "platform/fs_ops.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"

namespace wrenly::crumbs {
namespace fs = std::filesystem;
using util::Json;

namespace {

// The three columns both routes need; a null resolved_path becomes empty, which usable_sample
// treats as a missing sample.
struct CrumbRow {
  std::string kind, name, resolved_path;
};

// Gives none when no row has the id, which callers answer as crumb_not_found.
std::optional<CrumbRow> read_crumb(Connection& c, int64_t id) {
  auto st = c.db.prepare("SELECT kind, name, resolved_path FROM crumb WHERE id = ?");
  st.bind(1, id);
  if (!st.step()) return std::nullopt;
  return CrumbRow{std::string(st.column_text(0)), std::string(st.column_text(1)),
                  st.column_is_null(2) ? "" : std::string(st.column_text(2))};
}

// A positive integer id, or none.
std::optional<int64_t> positive_id(const Json& value) {
  int64_t id = 0;
  // Accepts an integer, a float with no fractional part (3.0 gives 3, 3.5 gives none), or a string
  // that parses after trimming (" 7 " gives 7); null, arrays and other values give none.
  if (value.is_number_integer()) id = value.get<int64_t>();
  else if (value.is_number_float() && value.get<double>() == static_cast<double>(static_cast<int64_t>(value.get<double>())))
    id = static_cast<int64_t>(value.get<double>());
  else if (!value.is_string() || !util::parse_int64(util::trim(value.get<std::string>()), id)) return std::nullopt;
  // Zero and negatives are rejected like non-numbers, so "0" and -4 both give none.
  return id > 0 ? std::optional<int64_t>(id) : std::nullopt;
}

// The sample file when it exists and the media sandbox allows it.
bool usable_sample(const std::string& path) { return !path.empty() && util::file_exists(path) && api::is_allowed_audio_path(path); }

// The MIDI bytes of a crumb, or the failure reason ("crumb_not_found", "preview_unavailable",
// "midi_unavailable").
struct MidiOutcome {
  std::string bytes;
  std::string failure;
};

// NotFound becomes crumb_not_found and Unavailable becomes preview_unavailable; an exception from
// midi_bytes is logged and becomes midi_unavailable. Success carries an empty failure string,
// which is what callers test.
MidiOutcome crumb_midi_bytes(Connection& c, int64_t id, const std::string& name) {
  const auto notes = crumb_midi(c, id);
  if (const auto* failure = std::get_if<CrumbMidiFailure>(&notes))
    return {"", *failure == CrumbMidiFailure::NotFound ? "crumb_not_found" : "preview_unavailable"};
  const CrumbMidi& m = std::get<CrumbMidi>(notes);
  try {
    return {midi_bytes(m.notes, m.ppq, m.tempo, name), ""};
  } catch (const std::exception& e) {
    util::log_runtime(std::string("Crumb MIDI could not be written: ") + e.what(), "error");
    return {"", "midi_unavailable"};
  }
}

// Sample crumbs are served from disk through file_response, which may answer 206 for a range; MIDI
// crumbs are rendered in memory. Both come as attachments that are not cached.
web::Response get_file(const web::Request& req) {
  if (auto refusal = crumbs_route_refusal()) return *refusal;
  // The query value is wrapped as a JSON string, so positive_id takes its string branch: "12"
  // gives 12, while "abc" or "0" answer 400.
  const auto id = positive_id(Json(req.query_param("id")));
  if (!id) return web::error_response(400, "bad_request");
  auto c = crumbs_route_connect();
  const auto row = read_crumb(*c, *id);
  if (!row) return web::error_response(404, "crumb_not_found");
  const std::string filename = crumbs_download_name(row->name, row->kind, row->resolved_path);
  if (row->kind != "midi") {
    if (!usable_sample(row->resolved_path)) return web::error_response(404, "sample_missing");
    auto opened = api::open_media(row->resolved_path, api::is_allowed_audio_path);
    // A Response from open_media means the file was refused or could not be opened; the route
    // answers its own 404 instead.
    if (std::holds_alternative<web::Response>(opened)) return web::error_response(404, "sample_missing");
    const api::MediaFile& m = std::get<api::MediaFile>(opened);
    web::Response res = web::file_response(req, m.file, row->resolved_path, web::guess_content_type(row->resolved_path), "no-store");
    // The attachment header is added only to a full or partial body, so error answers from
    // file_response are not labelled as downloads.
    if (res.status == 200 || res.status == 206) res.set_header("Content-Disposition", attachment_disposition(filename));
    return res;
  }
  MidiOutcome midi = crumb_midi_bytes(*c, *id, row->name);
  // Missing crumb gives 404, a preview the project can no longer give gives 409, and a MIDI
  // writing failure gives 500.
  if (midi.failure == "crumb_not_found") return web::error_response(404, midi.failure);
  if (midi.failure == "preview_unavailable") return web::error_response(409, midi.failure);
  if (!midi.failure.empty()) return web::error_response(500, midi.failure);
  web::Response res;
  res.content_type = "audio/midi";
  res.set_header("Content-Disposition", attachment_disposition(filename));
  res.set_header("Cache-Control", "no-store");
  // The server states the body's length itself; a second Content-Length header breaks clients.
  res.body = std::move(midi.bytes);
  return res;
}

// Writes one crumb into the staging folder; answers its path or the reason it was skipped.
struct StageOutcome {
  std::string path;
  std::string reason;
};

void write_all(const std::string& path, const std::string& bytes) {
  // The "x" mode fails when the file already exists, so a staged file is never overwritten; after
  // a short write or a failed close the partial file is removed before throwing.
  std::FILE* f = util::open_file(path, "wbx");
  if (!f) throw std::runtime_error("Could not create " + path);
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !ok) {
    std::error_code ec;
    fs::remove(util::to_path(path), ec);
    throw std::runtime_error("Could not write " + path);
  }
}

// Names come from crumbs_stage_target with the request's claimed set, so two crumbs with the same
// download name become "name.ext" and "name (2).ext". Any exception, from creating the folder to
// copying or writing, is logged and becomes write_failed rather than ending the request.
StageOutcome stage_write(Connection& c, int64_t id, const std::string& folder, std::set<std::string>& claimed) {
  const auto row = read_crumb(c, id);
  if (!row) return {"", "crumb_not_found"};
  try {
    fs::create_directories(util::to_path(folder));
    const std::string filename = crumbs_download_name(row->name, row->kind, row->resolved_path);
    if (row->kind != "midi") {
      if (!usable_sample(row->resolved_path)) return {"", "sample_missing"};
      // A name is claimed only after the sample proved usable, so a skipped crumb reserves
      // nothing.
      const std::string target = crumbs_stage_target(folder, filename, claimed);
      const platform::FsResult r = platform::copy_file_no_replace(row->resolved_path, target);
      if (!r.ok) throw std::runtime_error(r.error);
      // Dated now, so pruning takes the files staged longest ago first.
      util::set_mtime(target, util::now_epoch());
      return {target, ""};
    }
    // The MIDI bytes are built before claiming a name, for the same reason.
    MidiOutcome midi = crumb_midi_bytes(c, id, row->name);
    if (!midi.failure.empty()) return {"", midi.failure};
    const std::string target = crumbs_stage_target(folder, filename, claimed);
    write_all(target, midi.bytes);
    return {target, ""};
  } catch (const std::exception& e) {
    util::log_runtime(std::string("Crumb could not be staged: ") + e.what(), "error");
    return {"", "write_failed"};
  }
}

// Invalid ids are dropped silently, while valid ids beyond CRUMBS_STAGE_MAX_ITEMS are reported as
// too_many: 70 valid ids stage the first 64 and report 6 skips.
web::Response post_stage(const web::Request& req) {
  if (auto refusal = crumbs_route_refusal()) return *refusal;
  const Json& body = req.json();
  // Without an "ids" key a single "id" is wrapped in an array; a missing id becomes [null], which
  // positive_id drops, so the answer is 400.
  const Json ids = body.contains("ids") ? body["ids"] : Json::array({body.value("id", Json())});
  std::vector<int64_t> wanted;
  Json skipped = Json::array();
  if (ids.is_array()) {
    for (const Json& value : ids) {
      const auto id = positive_id(value);
      if (!id) continue;
      if (wanted.size() < CRUMBS_STAGE_MAX_ITEMS) wanted.push_back(*id);
      else skipped.push_back({{"id", *id}, {"reason", "too_many"}});
    }
  }
  if (wanted.empty()) return web::error_response(400, "bad_request");
  const std::string folder = crumbs_stage_dir();
  auto c = crumbs_route_connect();
  std::set<std::string> claimed;
  std::vector<std::string> paths;
  Json written_skips = Json::array();
  for (int64_t id : wanted) {
    StageOutcome out = stage_write(*c, id, folder, claimed);
    if (out.path.empty()) written_skips.push_back({{"id", id}, {"reason", out.reason}});
    else paths.push_back(out.path);
  }
  // Write failures come first in the skip list, followed by the too_many entries.
  for (Json& s : skipped) written_skips.push_back(std::move(s));
  // When nothing was written the answer is 409 and still lists every skip reason.
  if (paths.empty()) return web::json_response({{"ok", false}, {"error", "nothing_staged"}, {"skipped", written_skips}}, 409);
  // Pruning runs after writing and spares this request's paths, so new files survive even when the
  // folder holds more than CRUMBS_STAGE_KEEP files.
  crumbs_stage_prune(folder, CRUMBS_STAGE_KEEP, std::set<std::string>(paths.begin(), paths.end()));
  bool on_clipboard = false;
  // A clipboard failure is logged and only sets "clipboard" to false; the staged paths are still
  // answered.
  if (util::truthy(body.value("clipboard", Json(false)))) {
    std::string error;
    on_clipboard = platform::set_clipboard_files(paths, &error);
    if (!on_clipboard && !error.empty()) util::log_runtime("Crumb clipboard copy failed: " + error, "error");
  }
  return web::ok_response({{"paths", paths}, {"folder", folder}, {"clipboard", on_clipboard}, {"skipped", written_skips}});
}

}  // namespace

void register_download_routes(web::Router& router) {
  router.get("/api/crumbs/file", get_file);
  router.post("/api/crumbs/stage", post_stage);
}

}  // namespace wrenly::crumbs
