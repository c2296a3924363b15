#include "crumbs/crumb_midi.h"

#include "crumbs_core/preview.h"

namespace wrenly::crumbs {

// The preview's notes, so what the page plays is what a download or a staged file holds.
std::variant<CrumbMidi, CrumbMidiFailure> crumb_midi(Connection& c, int64_t crumb_id) {
  try {
    const Preview p = build_preview(c, crumb_id);
    CrumbMidi out;
    out.notes.assign(p.notes.begin(), p.notes.end());
    out.ppq = p.ppq;
    out.tempo = p.tempo ? util::Json(*p.tempo) : util::Json();
    return out;
  } catch (const PreviewNotFound&) {
    return CrumbMidiFailure::NotFound;
  } catch (const PreviewUnavailable&) {
    return CrumbMidiFailure::Unavailable;
  }
}

}  // namespace wrenly::crumbs
