#include "crumbs/crumb_midi.h"

#include "crumbs_core/configure.h"
#include "crumbs_core/kit_export.h"
#include "util/fs.h"

namespace wrenly::crumbs {

std::variant<CrumbMidi, CrumbMidiFailure> crumb_midi(Connection& c, int64_t crumb_id) {
  auto st = c.db.prepare(
      "SELECT c.kind, c.pattern_iid, c.scope, c.rack_channel, p.path, p.tempo "
      "FROM crumb c JOIN project p ON p.project_key = c.project_key WHERE c.id = ?");
  st.bind(1, crumb_id);
  if (!st.step() || st.column_text(0) != "midi" || st.column_is_null(1)) return CrumbMidiFailure::NotFound;
  CrumbIdentity id;
  id.kind = "midi";
  id.pattern_iid = st.column_int(1);
  id.scope = st.column_opt<std::string>(2);
  id.rack_channel = st.column_opt<int64_t>(3);
  const std::string path(st.column_text(4));
  const auto stored_tempo = st.column_opt<double>(5);
  if (!util::file_exists(path)) return CrumbMidiFailure::Unavailable;
  try {
    const flp::Project project = parse_project(path);
    if (project.ppq <= 0) return CrumbMidiFailure::Unavailable;
    CrumbMidi out;
    out.notes = export_notes(project, id);
    out.ppq = project.ppq;
    out.tempo = project.tempo ? util::Json(*project.tempo) : stored_tempo ? util::Json(*stored_tempo) : util::Json();
    return out;
  } catch (const std::exception&) {
    return CrumbMidiFailure::Unavailable;
  }
}

}  // namespace wrenly::crumbs
