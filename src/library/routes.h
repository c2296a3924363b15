// Library routes: /api/tags, /api/genre_tags, /api/cloud_backup/list, /verify, /restore.
// A successful restore fires app::Hook::LibrarySaved after the update lock is released: the library
// was replaced as a whole, so cached rows must be rebuilt. Ordinary saves do not fire it.
#pragma once

#include "web/http.h"

namespace wrenly::library {

void register_routes(web::Router& router);
// At start-up the library is read on a thread of its own ("WrenlyLibraryWarmLoad"), beside the saved
// list, so the window's first answer does not wait for it.
void register_hooks();

}  // namespace wrenly::library
